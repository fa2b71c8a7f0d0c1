// qlp_requests.h: the answers of the QLP stand-in, one function per request.
// Takes a request's type and payload as read from the socket (already
// bounded by kMaxRequestPayload), returns the reply status and payload and a
// trace text. A malformed payload is answered kStatusBadRequest, never read
// out of bounds.
//
// Thread-safety: none; the caller holds the state lock.

#ifndef STANDINS_QLP_QLP_REQUESTS_H_
#define STANDINS_QLP_QLP_REQUESTS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "qlp_faults.h"
#include "qlp_state.h"

namespace qlp {

struct Reply {
  uint32_t status = 0;
  std::string payload;
  std::string detail;  // " key=value ..." for the trace
};

// The kind of a request (kKind*), judged from its type and payload.
uint32_t ClassifyRequest(uint32_t type, std::string_view payload);

// Answers one request. faults supplies the reply-shaping switches (cdata,
// emptyvolume, scancount); the transport switches are the caller's.
Reply AnswerRequest(State *state, uint32_t type, std::string_view payload,
                    const AppliedFaults &faults);

}  // namespace qlp

#endif  // STANDINS_QLP_QLP_REQUESTS_H_
