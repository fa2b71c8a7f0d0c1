// client_call.h: the client's side of one call: encode the caller's
// arguments by the operation's row, send them on the handle's session,
// apply the outputs the daemon sends back. Thread-safe; calls on one
// session are carried one at a time.

#ifndef FRAMEWORK_TRANSPORT_CLIENT_CALL_H_
#define FRAMEWORK_TRANSPORT_CLIENT_CALL_H_

#include <cstdint>
#include <type_traits>

#include "operation_table.h"

namespace krv {

// The caller's arguments of `slot`, one word each (see ArgWord).
uint32_t CallOperation(uint32_t slot, const ArgWord* words);

// Sends the call of `slot` without waiting for its reply: 0 once sent, or
// the code the call answers at once (KRV_ERR_EMPTY_SLOT for a call whose
// outputs the library must hold: only words may be written later). The
// session's next call reads the reply ahead of its own; the outputs reach
// the caller's words, which must stay valid until then, when the result is
// taken. `chained`: the call's second argument is replaced by the handle
// the connection's last open gives; when that open fails the call is not
// made and its result is KRV_ERR_SKIPPED (a daemon without chained calls
// gets the call once the open's reply is read).
uint32_t SendWithoutWaiting(uint32_t slot, const ArgWord* words, bool chained = false);
// The result of the oldest call of `slot` (kAnySlot: of any slot) sent
// without waiting on the handle's connection, read now if it has not come
// yet; 0 when none was.
constexpr uint32_t kAnySlot = 0xFFFFFFFFu;
// Once a call of the session answers `code` (0: none), the calls sent
// without waiting after it are not made (KRV_ERR_SKIPPED), until the next
// SetStopCode. 0, or KRV_ERR_EMPTY_SLOT when the session cannot hold calls
// back (no chained calls, or every call waits).
uint32_t SetStopCode(uint32_t handle, uint32_t code);
uint32_t TakeOwedResult(uint32_t handle, uint32_t slot);

template <typename T>
ArgWord ToWord(T v) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<uintptr_t>(v);
  else
    return static_cast<ArgWord>(static_cast<std::make_unsigned_t<T>>(v));
}

// Every QZKRTS call is one line: the slot and the caller's arguments.
template <typename... A>
uint32_t Call(uint32_t slot, A... args) {
  static_assert(sizeof...(A) <= kMaxOperationArgs, "too many arguments");
  ArgWord w[kMaxOperationArgs] = {ToWord(args)...};
  return CallOperation(slot, w);
}

}  // namespace krv

#endif  // FRAMEWORK_TRANSPORT_CLIENT_CALL_H_
