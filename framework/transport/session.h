// session.h: one client session on the daemon: the TCP negotiation (TLS or
// plain), a bind to one module by its display name, the login, then one
// call at a time until the client releases, closes or dies.
//
// A session is served in steps. A step runs on a worker thread when the
// client has sent something; it reads and answers frames until the client
// goes quiet, then hands the session back to the waiting room
// (session_hub.h), which holds it with no thread until the next byte or the
// end of its phase. Until the login every phase has a bounded time; after
// it, calls wait as long as the operation takes (keepalive finds dead peers).
//
// A DaemonSession is used by one thread at a time: the worker of its step,
// or the waiting room while it waits.

#ifndef FRAMEWORK_TRANSPORT_SESSION_H_
#define FRAMEWORK_TRANSPORT_SESSION_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "session_stream.h"
#include "krv_wire.h"
#include "stream.h"

namespace krv {

using Clock = std::chrono::steady_clock;

// Largest payload a session may declare before its bind (a list request or
// a bind carries a version and a display name) and before its first login
// (a connect carries two texts and a credential of at most 64 KiB).
constexpr uint32_t kUnboundPayload = 4 * 1024;
constexpr uint32_t kUnauthenticatedPayload = 256 * 1024;

// How long a logged-in session's worker waits for the next call before the
// session waits without a thread: long enough for an engine's loop of
// reads, short enough that idle sessions cost no thread.
constexpr int kLingerMilliseconds = 1000;

// A session's read buffer: room for the frames of many small data sets a
// client sends ahead in one go (each held while read; see ServeCall).
constexpr size_t kSessionReadBuffer = 256 * 1024;

enum class Via : uint8_t { kLocal, kTcp };

enum class SessionPhase : uint8_t {
  kNegotiate,  // TCP: the first byte (TLS or plain) and the TLS handshake
  kUnbound,    // list requests and the bind
  kLogin,      // bound; no connection of the agent yet
  kServing,    // logged in: no time bound
  kRefuse,     // refused at accept: answer "no more sessions" and end
};

struct DaemonSession {
  DaemonSession(int fd, Via via)
      : stream(std::make_unique<Stream>(fd, kSessionReadBuffer)), via(via) {}

  std::unique_ptr<Stream> stream;
  Via via;
  uint32_t peerAddress = 0;     // TCP: the peer's IPv4 address, host order
  std::string peer;             // for the log: "local" or the address
  SessionPhase phase = SessionPhase::kUnbound;
  Clock::time_point deadline;   // the end of a phase before kServing
  SessionPolicy policy;
  SSL_CTX* tls = nullptr;       // TCP: a reference to the listener's context, or null
  bool tlsMandatory = false;    // TCP: plain sessions are refused
  ModuleRecord* module = nullptr;  // acquired at the bind, released at the end
  std::string displayName;
  std::unique_ptr<Dispatcher> dispatcher;
  std::vector<uint8_t> payload, frame;
  bool registered = false;      // known to the waiting room's epoll set
  // The wire versions: the highest this daemon speaks and the window it
  // grants at most (set at accept), and the version bound with.
  uint32_t offerVersion = KRV_WIRE_VERSION;
  uint32_t offerWindow = 0;
  bool offerChains = false;
  uint32_t version = 0;
  // Chained calls (version 3): agreed at the bind; the handle the last
  // open gave, and on which connection (valid: that open succeeded), and
  // whether a chained write to it failed.
  bool chains = false;
  struct {
    bool valid = false;
    uint32_t connection = 0;
    uint32_t handle = 0;
    bool writeFailed = false;
  } chain;
  // KRV_FRAME_STOP_CODE: the code, and whether a call answered it since.
  uint32_t stopCode = 0;
  bool stopped = false;
  StreamedReads reads;
  bool held = false;            // s->frame holds replies not sent yet; the
                                // next frame is read ahead whole
  uint32_t heldReplies = 0;     // how many
};

enum class StepResult : uint8_t { kWait, kEnd };

// Reads and answers frames while the client sends them. kWait: the client
// is quiet and the session waits for it (the phase's deadline holds);
// kEnd: the session is over (the caller ends it with EndSession).
StepResult ServeStep(DaemonSession* session);

// Releases everything the session holds (the agent's connections through
// the agent, the module's use count) and destroys it.
void FinishSession(DaemonSession* session);

// Fills the answer to a list request: u32 count, then the display names of
// the modules registered now.
void EncodeModuleList(Writer* out);

}  // namespace krv

#endif  // FRAMEWORK_TRANSPORT_SESSION_H_
