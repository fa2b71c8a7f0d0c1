// listener.cc: accept loops of the local socket and of TCP, and the
// exported calls that start and stop them. Accepted clients go to the
// session registry (session_hub.h), which admits or refuses them.
//
// The accept loops wait in 1-second rounds so a stop is noticed without
// closing a descriptor another thread is blocked on (a shutdown of the
// listening socket wakes them sooner). At the descriptor limit a loop
// refuses one client through a reserved descriptor and pauses instead of
// retrying at once.

#include "listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <mutex>
#include <thread>

#include "krv_wire.h"
#include "pelk.h"
#include "pelk_transport.h"
#include "session.h"
#include "session_hub.h"
#include "stream.h"
#include "tls_context.h"

namespace krv {
namespace {

// Connections the kernel queues for accept: a burst of clients waits there
// instead of being turned away (the kernel caps it at somaxconn).
constexpr int kListenBacklog = 4096;
// Pauses of the accept loop while the process has no descriptor left.
constexpr int kFirstPauseMilliseconds = 50;
constexpr int kLongestPauseMilliseconds = 1000;
// How long a refusal at the descriptor limit waits for the client's first bytes.
constexpr int kRefuseNowMilliseconds = 100;

struct Listener {
  int fd = -1;
  std::thread thread;
  std::atomic<bool> stop{false};
};

struct Server {
  std::mutex mutex;                 // guards everything below but the atomics
  Listener local;
  Listener tcp;
  std::string socketPath;
  SSL_CTX* tls = nullptr;           // owned; sessions hold their own references
  bool mandatory = false;
  std::atomic<bool> legacy{true};
  std::atomic<uint32_t> wireVersion{KRV_WIRE_VERSION};
  std::atomic<uint32_t> streamWindow{PELK_TRANSPORT_STREAM_WINDOW};
  std::atomic<bool> chains{true};
  int reserve = -1;                 // a descriptor kept for refusals at the limit
};

Server& server() {
  static Server* s = new Server;  // never destroyed: threads may outlive exit paths
  return *s;
}

bool PeerIsRoot(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == 0;
}

// The daemon's signals belong to its main thread (its request loop acts on
// them); listener, waiting-room and session threads, and the agent work they
// start, inherit this mask. SIGPIPE stays blocked: a gone peer is a write error.
void BlockDaemonSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGALRM, SIGHUP, SIGCHLD, SIGPIPE, SIGXCPU, SIGXFSZ, SIGWINCH,
                SIGURG})
    sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Answers a client at once with "no more sessions" and closes it: what it
// sent first (TCP: its byte; local: its request frame) is read within a
// short bound so the close does not reset the answer away.
void RefuseNow(int fd, Via via) {
  pollfd p{fd, POLLIN, 0};
  uint8_t request[KRV_WIRE_HEADER_SIZE + 256];
  ssize_t got = 0;
  if (poll(&p, 1, kRefuseNowMilliseconds) > 0) got = recv(fd, request, sizeof request, MSG_DONTWAIT);
  if (via == Via::kTcp) {
    char answer = KRV_TCP_REFUSED;
    send(fd, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  } else if (got >= static_cast<ssize_t>(KRV_WIRE_HEADER_SIZE)) {
    FrameHeader h = DecodeHeader(request);
    if (h.type == KRV_FRAME_LIST || h.type == KRV_FRAME_BIND) {
      FrameHeader r;
      r.type = static_cast<uint16_t>(h.type + 1);
      r.result = KRV_ERR_REFUSED;
      uint8_t reply[KRV_WIRE_HEADER_SIZE];
      EncodeHeader(r, reply);
      send(fd, reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
  }
  shutdown(fd, SHUT_WR);
  close(fd);
}

// No descriptor is left: the reserve one lets the oldest waiting client be
// refused cleanly instead of timing out, then it is taken again.
void RefuseAtLimit(Listener* l, Via via) {
  Server& srv = server();
  std::lock_guard<std::mutex> lock(srv.mutex);  // both loops may be at the limit
  if (srv.reserve < 0) return;
  close(srv.reserve);
  srv.reserve = -1;
  int fd = accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) RefuseNow(fd, via);
  srv.reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool OutOfDescriptors(int e) { return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM; }

void AcceptLoop(Listener* l, Via via) {
  BlockDaemonSignals();
  int pause = 0;  // milliseconds; 0 while descriptors are there
  while (!l->stop.load()) {
    pollfd p{l->fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd = accept4(l->fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      if (!OutOfDescriptors(e)) continue;
      // Retrying at once would spin: the queue stays readable until a
      // descriptor frees. Refuse one client, then pause, longer each time.
      if (pause == 0)
        KRLogMessage(PELK_LOG_WARNING, "PELK", "No descriptor for a new session (%s): refusing",
                     std::strerror(e));
      RefuseAtLimit(l, via);
      pause = pause ? std::min(2 * pause, kLongestPauseMilliseconds) : kFirstPauseMilliseconds;
      poll(nullptr, 0, pause);
      continue;
    }
    pause = 0;
    if (via == Via::kLocal && !PeerIsRoot(fd)) {
      KRLogMessage(PELK_LOG_WARNING, "PELK", "local session refused: the peer is not root");
      close(fd);
      continue;
    }
    if (via == Via::kTcp) TuneTcpSocket(fd);
    auto* s = new (std::nothrow) DaemonSession(fd, via);
    if (!s) {
      close(fd);
      continue;
    }
    if (via == Via::kLocal) {
      s->peer = "local";
      s->policy.secure = true;  // the local socket never leaves the host
      s->phase = SessionPhase::kUnbound;
    } else {
      char text[INET_ADDRSTRLEN] = "?";
      inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
      s->peer = text;
      s->peerAddress = ntohl(addr.sin_addr.s_addr);
      s->phase = SessionPhase::kNegotiate;
      std::lock_guard<std::mutex> lock(server().mutex);
      s->tls = server().tls;
      if (s->tls) SSL_CTX_up_ref(s->tls);
      s->tlsMandatory = server().mandatory;
    }
    s->policy.legacyConnect = server().legacy.load();
    s->offerVersion = server().wireVersion.load();
    s->offerWindow = server().streamWindow.load();
    s->offerChains = server().chains.load();
    s->policy.peer = s->peer;
    AdmitSession(s);
  }
}

void StartListening(Listener* l, int fd, Via via) {
  Server& srv = server();
  {
    std::lock_guard<std::mutex> lock(srv.mutex);
    if (srv.reserve < 0) srv.reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  l->fd = fd;
  l->thread = std::thread(AcceptLoop, l, via);
}

void StopListener(Listener* l) {
  if (l->fd < 0) return;
  l->stop = true;
  shutdown(l->fd, SHUT_RDWR);  // wakes the accept loop's poll at once on Linux
  if (l->thread.joinable()) l->thread.join();
  close(l->fd);
  l->fd = -1;
  l->stop = false;
}

bool RemoveStaleSocket(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT;
  if (!S_ISSOCK(st.st_mode)) return false;  // never remove anything but a socket
  return unlink(path) == 0;
}

}  // namespace

void StopTcpListener() {
  Server& srv = server();
  StopListener(&srv.tcp);
  std::lock_guard<std::mutex> lock(srv.mutex);
  if (srv.tls) SSL_CTX_free(srv.tls);
  srv.tls = nullptr;
}

void StopAllListeners() {
  Server& srv = server();
  StopTcpListener();
  StopListener(&srv.local);
  {
    std::lock_guard<std::mutex> lock(srv.mutex);
    if (!srv.socketPath.empty()) {
      RemoveStaleSocket(srv.socketPath.c_str());
      srv.socketPath.clear();
    }
  }
  EndAllSessions();
}

}  // namespace krv

using krv::server;

extern "C" uint32_t PELKTransportListenLocal(const char* path) {
  krv::Server& srv = server();
  sockaddr_un addr{};
  if (!path || !*path || std::strlen(path) >= sizeof addr.sun_path) return PELK_ERR_INVALID_PARAMETER;
  if (srv.local.fd >= 0) return PELK_ERR_INVALID_PARAMETER;
  if (createDirPath(path) != 0 || !krv::RemoveStaleSocket(path)) return PELK_ERR_IO;
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return PELK_ERR_IO;
  // Created 0600 from the start: no moment in which others could connect.
  mode_t old = umask(0177);
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old);
  if (rc != 0 || chown(path, 0, 0) != 0 || chmod(path, 0600) != 0 || listen(fd, krv::kListenBacklog) != 0) {
    if (rc == 0) unlink(path);
    close(fd);
    return PELK_ERR_IO;
  }
  {
    std::lock_guard<std::mutex> lock(srv.mutex);
    srv.socketPath = path;
  }
  krv::StartListening(&srv.local, fd, krv::Via::kLocal);
  return PELK_OK;
}

extern "C" uint32_t PELKTransportListenTcp(const char* address, uint16_t port,
                                           const PELKTransportTls* tls, int32_t mandatory,
                                           uint16_t* boundPort) {
  krv::Server& srv = server();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (!address || inet_pton(AF_INET, address, &addr.sin_addr) != 1) return PELK_ERR_INVALID_PARAMETER;
  if (srv.tcp.fd >= 0) return PELK_ERR_INVALID_PARAMETER;
  if (mandatory && !tls) return PELK_ERR_REFUSED;  // nothing could ever be served

  SSL_CTX* ctx = nullptr;
  if (tls) {
    krv::TlsServerConfig c;
    c.certificateFile = tls->certificateFile ? tls->certificateFile : "";
    c.certificateDer = tls->certificateDer;
    c.privateKeyFile = tls->privateKeyFile ? tls->privateKeyFile : "";
    c.privateKeyDer = tls->privateKeyDer;
    c.passphrase = tls->passphrase;
    c.lowestVersion = tls->lowestVersion ? tls->lowestVersion : "";
    c.trustedFile = tls->trustedFile ? tls->trustedFile : "";
    c.trustedDer = tls->trustedDer;
    std::string error;
    ctx = krv::BuildServerTls(c, &error);
    if (!ctx) {
      KRLogMessage(PELK_LOG_FATAL, "PELK", "TLS set-up failed: %s", error.c_str());
      return PELK_ERR_REFUSED;
    }
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, krv::kListenBacklog) != 0) {
    if (fd >= 0) close(fd);
    if (ctx) SSL_CTX_free(ctx);
    return PELK_ERR_IO;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (boundPort) *boundPort = ntohs(addr.sin_port);
  {
    std::lock_guard<std::mutex> lock(srv.mutex);
    srv.tls = ctx;
    srv.mandatory = mandatory != 0;
  }
  krv::StartListening(&srv.tcp, fd, krv::Via::kTcp);
  return PELK_OK;
}

extern "C" void PELKTransportSetLegacyConnect(int32_t offered) { server().legacy = offered != 0; }

extern "C" void PELKTransportSetWireVersion(uint32_t highest) {
  server().wireVersion = highest < KRV_WIRE_VERSION_CALLS ? KRV_WIRE_VERSION_CALLS
                         : highest > KRV_WIRE_VERSION     ? KRV_WIRE_VERSION
                                                          : highest;
}

extern "C" void PELKTransportSetStreamWindow(uint32_t bytes) {
  server().streamWindow = bytes > KRV_WIRE_MAX_WINDOW ? KRV_WIRE_MAX_WINDOW : bytes;
}

extern "C" void PELKTransportSetChainedCalls(int32_t offered) { server().chains = offered != 0; }

extern "C" uint32_t PELKTransportSessionCount(void) { return krv::SessionCount(); }

extern "C" uint32_t PELKTransportShutdown(void) {
  krv::StopAllListeners();
  return PELK_OK;
}

extern "C" uint32_t PELKTransportStopTcp(void) {
  krv::StopTcpListener();
  return PELK_OK;
}
