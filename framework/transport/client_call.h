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
