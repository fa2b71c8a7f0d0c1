// listener.h: the daemon's listeners (local socket, TCP). Thread-safe.

#ifndef FRAMEWORK_TRANSPORT_LISTENER_H_
#define FRAMEWORK_TRANSPORT_LISTENER_H_

#include <cstdint>
#include <string>

namespace krv {

// Stops the TCP listener and frees its TLS context (sessions go on).
void StopTcpListener();
// Stops both listeners and ends every session.
void StopAllListeners();

}  // namespace krv

#endif  // FRAMEWORK_TRANSPORT_LISTENER_H_
