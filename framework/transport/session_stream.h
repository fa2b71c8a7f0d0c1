// session_stream.h: the daemon's side of streamed reads (wire version 2):
// after a successful open for backup the session goes on reading the data
// set, in reads of the size agreed at the bind, and sends each read's
// outputs as a stream frame while the client keeps at most the window's
// bytes unconfirmed. The stream ends after a read that gave fewer bytes
// than asked or failed, and at the client's next call (which the daemon
// then serves as usual: the stream frames already sent come before its
// reply). Each read ahead is the call the client would have made: the same
// operation, handle and size, through the dispatcher's checks.
//
// Used by the session's thread only.

#ifndef FRAMEWORK_TRANSPORT_SESSION_STREAM_H_
#define FRAMEWORK_TRANSPORT_SESSION_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dispatcher.h"

namespace krv {

struct DaemonSession;

struct StreamedReads {
  uint32_t readSize = 0;   // agreed at the bind; 0: none
  uint32_t window = 0;
  bool active = false;     // a data set is being read ahead
  uint32_t connection = 0;
  uint32_t handle = 0;
  uint64_t sent = 0;       // payload bytes of this stream's frames sent
  uint64_t taken = 0;      // of those, the ones the client confirmed
  bool WindowOpen() const { return active && sent - taken < window; }
};

// The client confirmed `bytes` more (never past what was sent).
void TakeConfirmation(StreamedReads* reads, uint32_t bytes);

// After a call was answered into `frame` (reply header room at `replyAt`,
// its payload after it): a successful open for backup starts a stream and
// appends its first read's frame, so both leave in one write; the read's
// data is then in *tail, to be sent after the frame.
void StartStreamAfter(DaemonSession* session, uint32_t slot, uint32_t rc, const uint8_t* request,
                      size_t requestSize, std::vector<uint8_t>* frame, size_t replyAt,
                      ReplyTail* tail);

// Sends reads ahead while the window is open and the client is quiet.
// False when a write failed (the session is over).
bool StreamWhileQuiet(DaemonSession* session);

}  // namespace krv

#endif  // FRAMEWORK_TRANSPORT_SESSION_STREAM_H_
