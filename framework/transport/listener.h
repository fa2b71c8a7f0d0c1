// listener.h: the daemon's listeners (local socket, TCP) and the threads
// of the sessions they accept. Thread-safe.

#ifndef FRAMEWORK_TRANSPORT_LISTENER_H_
#define FRAMEWORK_TRANSPORT_LISTENER_H_

#include <cstdint>
#include <string>

namespace krv {

// Sessions served at once; further clients are refused at accept.
constexpr uint32_t kMaxSessions = 1024;

// Stops the TCP listener and frees its TLS context (sessions go on).
void StopTcpListener();
// Stops both listeners and ends every session.
void StopAllListeners();

}  // namespace krv

#endif  // FRAMEWORK_TRANSPORT_LISTENER_H_
