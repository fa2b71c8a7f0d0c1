// session.h: one client session on the daemon: a bind to one module by its
// display name, then one call at a time until the client releases, closes
// or dies. Runs on its own thread; ServeSession returns when the session
// is over, after the session's connections are released and the module's
// use count lowered.

#ifndef FRAMEWORK_TRANSPORT_SESSION_H_
#define FRAMEWORK_TRANSPORT_SESSION_H_

#include <memory>

#include "dispatcher.h"
#include "stream.h"

namespace krv {

// Seconds a new session may take to bind before the daemon drops it, so
// idle connections cannot pin threads.
constexpr int kBindSeconds = 60;

void ServeSession(Stream* stream, SessionPolicy policy);

// Fills the answer to a list request: u32 count, then the display names of
// the modules registered now.
void EncodeModuleList(Writer* out);

}  // namespace krv

#endif  // FRAMEWORK_TRANSPORT_SESSION_H_
