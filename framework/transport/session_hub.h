// session_hub.h: every session the daemon holds, and the waiting room where
// sessions wait for their client without a thread.
//
// A session is admitted at accept (or refused: too many sessions, or too
// many from its peer), waits in the room's epoll set until its client sends
// something, is served by a worker thread for one step (session.h), and
// comes back to wait. The room ends a session whose phase outlives its
// deadline (negotiation and bind, or bind to login); a logged-in session
// waits as long as its client likes.
//
// Thread-safe: one mutex guards the registry and the waiting set.

#ifndef FRAMEWORK_TRANSPORT_SESSION_HUB_H_
#define FRAMEWORK_TRANSPORT_SESSION_HUB_H_

#include <cstdint>

#include "pelk_transport.h"
#include "session.h"

namespace krv {

// The limits in force (PELKTransportSetLimits changes them).
PELKTransportLimits CurrentLimits();

// Takes the accepted session: admitted (it waits for its client) or, past a
// limit, made to answer "no more sessions" and end. The session must be in
// its first phase (kNegotiate or kUnbound) with its peer filled in.
void AdmitSession(DaemonSession* session);

// Ends every session: the waiting ones at once, the served ones when their
// step sees the link shut down; returns when none is left.
void EndAllSessions();

// Sessions held now (waiting or served; refusals not counted).
uint32_t SessionCount();

}  // namespace krv

#endif  // FRAMEWORK_TRANSPORT_SESSION_HUB_H_
