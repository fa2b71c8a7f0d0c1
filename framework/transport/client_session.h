// client_session.h: the client library's sessions with daemons and the
// handles it gives its callers.
//
// A session is one stream to one daemon, bound to one module. Callers see
// u32 handles: QZKRConnectToVORN hands out a session handle; a connect
// operation on it hands out a connection handle that stands for the
// agent's connection in that session (agent handles are per daemon, so
// the client never shows them). Both kinds live in one table guarded by
// one mutex; a session's own mutex lets one call at a time use its stream.

#ifndef FRAMEWORK_TRANSPORT_CLIENT_SESSION_H_
#define FRAMEWORK_TRANSPORT_CLIENT_SESSION_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_stream.h"
#include "krv_wire.h"
#include "stream.h"

namespace krv {

struct ClientSession {
  std::string host;                     // the daemon's host and the module's
  std::string displayName;              // display name: set once, at the bind
  std::mutex mutex;                     // held for a whole call
  std::unique_ptr<Stream> stream;       // guarded by mutex
  bool broken = false;                  // guarded by mutex: every call fails
  bool secure = false;                  // TLS or the local socket
  // Copies of the agent's scan buffers, per job number: [0] the scan
  // information, [1] the name list. Valid until the next call that
  // replaces them or the session's end. Guarded by mutex.
  std::map<uint32_t, std::array<std::vector<uint8_t>, 2>> held;
  std::vector<uint8_t> frame, reply;    // reused buffers, guarded by mutex
  // Calls sent without waiting that have not left yet: they go out ahead
  // of the session's next frame. Guarded by mutex.
  std::vector<uint8_t> outgoing;
  uint32_t version = 0;                 // the wire version bound with
  bool chains = false;                  // chained calls agreed (version 3)
  bool sendAhead = true;                // calls may go out without waiting
  ClientStreams streams;                // streamed reads; guarded by mutex
};

// The read size of the engines (one ReadDataSet of a backup), and a window
// that keeps a large data set's reads flowing while the caller writes out
// what it has.
constexpr uint32_t kDefaultStreamReadSize = 65535;
constexpr uint32_t kDefaultStreamWindow = 2u * 1024 * 1024;

// Where the client looks for daemons; tests point it at private places.
struct ClientEndpoints {
  std::string socketPath;          // the daemon's local socket
  uint16_t tcpPort = 413;
  std::string hostsFile = "/etc/hosts";
  bool preferLocal = true;         // local host names go to the local socket
  std::string trustedFile;         // daemon certificates; empty: system store
  std::string certificateFile;     // our certificate (PEM), when the daemon asks
  std::string privateKeyFile;
  // The wire version offered at the bind (a daemon that does not speak it
  // gets a bind of the next lower version), and the streamed reads asked
  // for with version 2 and 3: the size of each read ahead and the window of bytes sent
  // ahead and not yet taken; and whether a call whose result the caller
  // takes later goes out without waiting (any daemon version serves that).
  // KRV_WIRE_VERSION=1 in the environment makes the default endpoints go
  // call by call, each call waiting for its reply.
  uint32_t wireVersion = KRV_WIRE_VERSION;
  bool sendAhead = true;
  uint32_t streamReadSize = kDefaultStreamReadSize;
  uint32_t streamWindow = kDefaultStreamWindow;
};
void SetClientEndpoints(const ClientEndpoints& endpoints);
ClientEndpoints GetClientEndpoints();

// Opens a stream to the daemon of `host`: the local socket for this host
// when there is one, else TCP with TLS (or plain when allowPlain and the
// daemon refuses TLS). 0 or a failover code.
uint32_t OpenDaemonStream(const std::string& host, bool allowPlain,
                          std::unique_ptr<Stream>* stream, bool* secure);

// Opens the session's stream to its host and binds it to its display name
// (again, when the daemon ended the session before its login). 0, or the
// bind's or the link's code. REQUIRES: session->mutex held, or the session
// not shared yet.
uint32_t BindDaemonSession(ClientSession* session);

// Handles. NewHandle registers (session, agent connection); 0 for a
// session handle. Lookup fills the session and agent connection.
uint32_t NewHandle(std::shared_ptr<ClientSession> session, uint32_t agentConnection);
bool LookupHandle(uint32_t handle, std::shared_ptr<ClientSession>* session,
                  uint32_t* agentConnection);
// Forgets every handle of the session (its end).
void DropSessionHandles(const ClientSession* session);
// Forgets one handle; true when it was known.
bool DropHandle(uint32_t handle);

// Ends a session from the client's side: closes its stream, frees its
// copies and forgets its handles. REQUIRES: session->mutex held.
void EndSession(ClientSession* session);

// True for names of this host (its names, "localhost", loopback addresses).
bool IsLocalHost(const std::string& host);

}  // namespace krv

#endif  // FRAMEWORK_TRANSPORT_CLIENT_SESSION_H_
