// client_session.cc: see client_session.h.

#include "client_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "krv_wire.h"
#include "pelk_transport.h"
#include "tls_context.h"

namespace krv {
namespace {

// Takes a host name to a bound session and keeps the handles that stand for it. Endpoint settings,
// the shared TLS context and the handle table sit behind one mutex, which is not held while
// connecting. BindDaemonSession drops any earlier stream, lets OpenDaemonStream try the local
// socket and then TCP, and offers wire versions from high to low. NewHandle and LookupHandle then
// make the session reachable, until EndSession closes the stream and removes its handles.
// EndSession takes the state mutex while its caller holds the session's, so never lock a session
// while holding the state mutex.
struct ClientState {
  std::mutex mutex;  // guards everything below
  ClientEndpoints endpoints;
  bool configured = false;
  SSL_CTX* tls = nullptr;  // built on first use for the endpoints in force
  // Handle to its session and agent connection, 0 for a session handle. The shared_ptr keeps a
  // session alive as long as a handle names it.
  std::map<uint32_t, std::pair<std::shared_ptr<ClientSession>, uint32_t>> handles;
  uint32_t nextHandle = 1;
};

ClientState& state() {
  static ClientState* s = new ClientState;  // never destroyed: used until exit
  return *s;
}

// An unset variable reads as an empty string, so the result can be compared or assigned without a
// null check.
const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// REQUIRES: state mutex held.
ClientEndpoints& Endpoints(ClientState& s) {
  // The environment is read once, at first use; later changes to it are not seen. Endpoints set
  // before that keep it from being read here at all.
  if (!s.configured) {
    s.endpoints.socketPath = PELK_TRANSPORT_SOCKET_PATH;
    s.endpoints.tcpPort = PELK_TRANSPORT_PORT;
    s.endpoints.trustedFile = Env("KRV_TRUSTED_CERTIFICATE");
    s.endpoints.certificateFile = Env("KRV_CLIENT_CERTIFICATE");
    s.endpoints.privateKeyFile = Env("KRV_CLIENT_KEY");
    const char* version = Env("KRV_WIRE_VERSION");
    if (std::strcmp(version, "1") == 0) {
      s.endpoints.wireVersion = KRV_WIRE_VERSION_CALLS;
      s.endpoints.sendAhead = false;
    }
    s.configured = true;
  }
  return s.endpoints;
}

// A TLS context with one reference for the caller, or null.
SSL_CTX* ClientTls() {
  ClientState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A failed build leaves the pointer null, so the next call tries again.
  if (!s.tls) {
    const ClientEndpoints& e = Endpoints(s);
    std::string error;
    s.tls = BuildClientTls(e.trustedFile, e.certificateFile, e.privateKeyFile, &error);
    if (!s.tls) return nullptr;
  }
  // Taken under the mutex, so SetClientEndpoints can release the state's own reference while the
  // caller is still using the context.
  SSL_CTX_up_ref(s.tls);
  return s.tls;
}

uint32_t CodeOfErrno(int e) {
  switch (e) {
    case ECONNREFUSED: return KRV_ERR_REFUSED;
    case ETIMEDOUT: return KRV_ERR_TIMED_OUT;
    default: return KRV_ERR_UNREACHABLE;
  }
}

// The local socket: a connect finding the daemon's queue full waits for
// room (within the bound) instead of failing at once with EAGAIN, which a
// non-blocking connect of a local socket answers.
uint32_t ConnectLocal(const sockaddr* addr, socklen_t len, int* fd) {
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return KRV_ERR_UNREACHABLE;
  timeval bound{kConnectSeconds, 0};
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  int rc;
  do rc = connect(s, addr, len);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // On a local socket an expired send timeout shows up as EAGAIN, which CodeOfErrno would report
    // as unreachable. The code is worked out before close, which may change errno.
    uint32_t code = errno == EAGAIN || errno == EINPROGRESS ? KRV_ERR_TIMED_OUT : CodeOfErrno(errno);
    close(s);
    return code;
  }
  // Zero means no limit; without this reset, later writes on the stream would inherit the connect
  // bound.
  timeval none{0, 0};
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  *fd = s;
  return 0;
}

// Connects within the bound; 0 with *fd, or a failover code.
uint32_t ConnectBounded(int family, const sockaddr* addr, socklen_t len, int* fd) {
  // Non-blocking, so that poll sets the time limit; a blocking connect would wait as long as the
  // kernel keeps retrying.
  int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return KRV_ERR_UNREACHABLE;
  int rc = connect(s, addr, len);
  if (rc != 0 && errno != EINPROGRESS) {
    uint32_t code = CodeOfErrno(errno);
    close(s);
    return code;
  }
  if (rc != 0) {
    pollfd p{s, POLLOUT, 0};
    int ready;
    do ready = poll(&p, 1, kConnectSeconds * 1000);
    while (ready < 0 && errno == EINTR);
    if (ready == 0) { close(s); return KRV_ERR_TIMED_OUT; }
    int err = 0;
    socklen_t elen = sizeof err;
    // POLLOUT is raised for a failed connect as well as a completed one; SO_ERROR tells them
    // apart.
    getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &elen);
    if (ready < 0 || err != 0) { close(s); return CodeOfErrno(err ? err : errno); }
  }
  // Back to blocking mode: the receive timeout OpenTcp sets has no effect on a non-blocking
  // socket.
  fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK);
  *fd = s;
  return 0;
}

uint32_t OpenLocal(const std::string& path, std::unique_ptr<Stream>* stream) {
  sockaddr_un addr{};
  // The terminating zero must fit too: on Linux, where sun_path has 108 bytes, the longest path
  // taken is 107.
  if (path.size() >= sizeof addr.sun_path) return KRV_ERR_UNREACHABLE;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = -1;
  uint32_t rc = ConnectLocal(reinterpret_cast<sockaddr*>(&addr), sizeof addr, &fd);
  if (rc) return rc;
  *stream = std::make_unique<Stream>(fd);
  return 0;
}

// One TCP attempt asking for `want`; 0, or a code. *answer gets the
// daemon's byte when it answered.
uint32_t OpenTcp(const std::string& host, uint16_t port, char want,
                 std::unique_ptr<Stream>* stream, char* answer) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list)
    return KRV_ERR_UNREACHABLE;
  uint32_t rc = KRV_ERR_UNREACHABLE;
  int fd = -1;
  // The first address that connects wins. If none does, the code returned is that of the last one
  // tried, and each attempt has its own time bound.
  for (addrinfo* a = list; a; a = a->ai_next) {
    rc = ConnectBounded(a->ai_family, a->ai_addr, a->ai_addrlen, &fd);
    if (rc == 0) break;
  }
  freeaddrinfo(list);
  if (rc) return rc;
  TuneTcpSocket(fd);
  auto s = std::make_unique<Stream>(fd);
  timeval tv{kHandshakeSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // One byte each way comes before any frame or TLS: the client names what it wants and the daemon
  // agrees by echoing it. The answer is stored even on a mismatch, so OpenDaemonStream can
  // recognise an explicit refusal.
  if (!s->WriteAll(&want, 1) || !s->ReadExact(answer, 1)) return KRV_ERR_LINK_LOST;
  tv.tv_sec = 0;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (*answer != want) return KRV_ERR_REFUSED;
  if (want == KRV_TCP_WANT_TLS) {
    SSL_CTX* ctx = ClientTls();
    if (!ctx) return KRV_ERR_REFUSED;
    std::string error;
    bool ok = s->ConnectTls(ctx, host, &error);
    SSL_CTX_free(ctx);
    if (!ok) return KRV_ERR_REFUSED;
  }
  *stream = std::move(s);
  return 0;
}

}  // namespace

// Affects streams opened from now on. Dropping the TLS context makes the next ClientTls build one
// from the new certificate files.
void SetClientEndpoints(const ClientEndpoints& endpoints) {
  ClientState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.endpoints = endpoints;
  s.configured = true;
  if (s.tls) SSL_CTX_free(s.tls);  // sessions keep their own references
  s.tls = nullptr;
}

// Returns a copy, so callers can go on to slow connects without holding the mutex.
ClientEndpoints GetClientEndpoints() {
  ClientState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return Endpoints(s);
}

bool IsLocalHost(const std::string& host) {
  if (strcasecmp(host.c_str(), "localhost") == 0) return true;
  in_addr a;
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return false;
  if (strcasecmp(host.c_str(), name) == 0) return true;
  // The name up to its first dot matches too: on a host named node1.example.com, "node1" is local
  // but "node1.other.org" is not.
  char* dot = std::strchr(name, '.');
  if (dot) *dot = '\0';
  return strcasecmp(host.c_str(), name) == 0;
}

uint32_t OpenDaemonStream(const std::string& host, bool allowPlain,
                          std::unique_ptr<Stream>* stream, bool* secure) {
  ClientEndpoints e = GetClientEndpoints();
  // A failed local open is not reported; the call goes on to TCP.
  if (e.preferLocal && IsLocalHost(host) && OpenLocal(e.socketPath, stream) == 0) {
    *secure = true;
    return 0;
  }
  // Stays 0 when the daemon never answered, so a dead link or a failed TLS handshake does not lead
  // to a plain attempt.
  char answer = 0;
  uint32_t rc = OpenTcp(host, e.tcpPort, KRV_TCP_WANT_TLS, stream, &answer);
  if (rc == 0) {
    *secure = true;
    return 0;
  }
  // A daemon without TLS: only what carries no credential may go plain.
  if (allowPlain && answer == KRV_TCP_REFUSED) {
    rc = OpenTcp(host, e.tcpPort, KRV_TCP_WANT_PLAIN, stream, &answer);
    *secure = false;
  }
  return rc;
}

namespace {

// One bind on the session's stream: 0, or the daemon's or the link's code.
uint32_t Bind(ClientSession* session, uint32_t version, const ClientEndpoints& e) {
  StartFrame(&session->frame);
  Writer out(&session->frame);
  out.U32(version);
  out.Text(session->displayName);
  // From version 2 the bind carries the wanted read size and window, and the reply must carry two
  // matching words after its flags.
  if (version >= 2) {
    out.U32(e.streamReadSize);
    out.U32(e.streamWindow);
  }
  FrameHeader h, rh;
  h.type = KRV_FRAME_BIND;
  if (!session->stream->WriteFrame(h, &session->frame) ||
      !session->stream->ReadFrame(&rh, &session->reply) || rh.type != KRV_FRAME_BIND_REPLY)
    return KRV_ERR_LINK_LOST;
  if (rh.result) return rh.result;
  Reader in(session->reply.data(), session->reply.size());
  uint32_t flags = 0, readSize = 0, window = 0;
  if (!in.U32(&flags)) return KRV_ERR_LINK_LOST;
  if (version >= 2 && (!in.U32(&readSize) || !in.U32(&window))) return KRV_ERR_LINK_LOST;
  // The daemon's view of the link decides: a session it holds insecure
  // never carries a credential.
  session->secure = session->secure && (flags & KRV_SESSION_SECURE);
  session->version = version;
  session->chains = version >= 3 && (flags & KRV_SESSION_CHAINS);
  // Leaves readSize at 0, which means no streamed reads, unless the daemon's terms pass the check
  // below.
  ResetStreams(&session->streams);
  // Streams of another read size than asked, or past what a frame holds,
  // are not taken: the session goes call by call.
  if ((flags & KRV_SESSION_STREAMS) && readSize == e.streamReadSize && readSize != 0 &&
      readSize <= KRV_WIRE_MAX_DATA && window != 0 && window <= KRV_WIRE_MAX_WINDOW) {
    session->streams.readSize = readSize;
    session->streams.window = window;
  }
  return 0;
}

}  // namespace

uint32_t BindDaemonSession(ClientSession* session) {
  session->stream.reset();
  ResetStreams(&session->streams);
  // Plain TCP is not allowed here, since the session may go on to carry a login.
  uint32_t rc = OpenDaemonStream(session->host, false, &session->stream, &session->secure);
  if (rc) return rc;
  ClientEndpoints e = GetClientEndpoints();
  session->sendAhead = e.sendAhead;
  bool secure = session->secure;
  // A daemon of a lower version refuses the bind as unknown and waits for
  // another.
  for (uint32_t v = std::min(e.wireVersion, KRV_WIRE_VERSION); v > KRV_WIRE_VERSION_CALLS; --v) {
    rc = Bind(session, v, e);
    // Only a refusal of the version leads to a lower offer, on the same stream; success or any
    // other code ends the loop. Offering 3 with KRV_WIRE_VERSION_CALLS at 1 tries 3, then 2, then
    // 1 in the final bind.
    if (rc != KRV_ERR_BAD_REQUEST) return rc;
    session->secure = secure;
  }
  return Bind(session, KRV_WIRE_VERSION_CALLS, e);
}

uint32_t NewHandle(std::shared_ptr<ClientSession> session, uint32_t agentConnection) {
  ClientState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  uint32_t h;
  // The counter may wrap: after 0xFFFFFFFF it gives 0, which is skipped, and then any number still
  // in use is passed over.
  do {
    h = s.nextHandle++;
  } while (h == 0 || s.handles.count(h));
  s.handles[h] = {std::move(session), agentConnection};
  return h;
}

// The session is copied out under the mutex, so it stays alive for the caller even if its handle
// is dropped meanwhile. On false the outputs are untouched.
bool LookupHandle(uint32_t handle, std::shared_ptr<ClientSession>* session,
                  uint32_t* agentConnection) {
  ClientState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.handles.find(handle);
  if (it == s.handles.end()) return false;
  *session = it->second.first;
  *agentConnection = it->second.second;
  return true;
}

// Matches by session address, so the session handle and its connection handles go together. This
// may release the table's last reference, so a caller still using the session or its mutex needs a
// shared_ptr of its own.
void DropSessionHandles(const ClientSession* session) {
  ClientState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::erase_if(s.handles, [&](const auto& kv) { return kv.second.first.get() == session; });
}

void EndSession(ClientSession* session) {
  // Calls that looked the session up earlier may still wait for its mutex; this flag tells them it
  // has ended.
  session->broken = true;
  session->stream.reset();
  session->held.clear();
  session->outgoing.clear();
  ResetStreams(&session->streams);
  DropSessionHandles(session);
}

// Removes just this table entry; the session's stream and other handles are left as they are.
bool DropHandle(uint32_t handle) {
  ClientState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.handles.erase(handle) != 0;
}

}  // namespace krv
