// listener.cc: accept loops of the local socket and of TCP, one thread per
// session, and the exported calls that start and stop them.
//
// The accept loops wait in 1-second rounds so a stop is noticed without
// closing a descriptor another thread is blocked on (a shutdown of the
// listening socket wakes them sooner). Sessions register
// their stream so a shutdown can wake them; the agent call a session may
// be in is never interrupted.

#include "listener.h"

#include <arpa/inet.h>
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

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "krv_wire.h"
#include "pelk.h"
#include "pelk_transport.h"
#include "session.h"
#include "stream.h"
#include "tls_context.h"

namespace krv {
namespace {

enum class Via { kLocal, kTcp };

struct Listener {
  int fd = -1;
  std::thread thread;
  std::atomic<bool> stop{false};
};

struct Server {
  std::mutex mutex;                 // guards everything below but the atomics
  std::condition_variable changed;  // a session ended
  Listener local;
  Listener tcp;
  std::string socketPath;
  SSL_CTX* tls = nullptr;           // owned; sessions hold their own references
  bool mandatory = false;
  std::set<Stream*> sessions;       // streams a shutdown may wake
  uint32_t running = 0;             // session threads not yet finished
  std::atomic<bool> legacy{true};
};

Server& server() {
  static Server* s = new Server;  // never destroyed: threads may outlive exit paths
  return *s;
}

// TCP: the client's first byte asks for TLS or plain; answer what we give.
bool Negotiate(Stream* s, bool* secure) {
  Server& srv = server();
  SSL_CTX* ctx;
  bool mandatory;
  {
    std::lock_guard<std::mutex> lock(srv.mutex);
    ctx = srv.tls;
    if (ctx) SSL_CTX_up_ref(ctx);
    mandatory = srv.mandatory;
  }
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> hold(ctx, SSL_CTX_free);
  timeval tv{kHandshakeSeconds, 0};
  setsockopt(s->fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char want = 0;
  if (!s->ReadExact(&want, 1)) return false;
  char answer = KRV_TCP_REFUSED;
  if (want == KRV_TCP_WANT_TLS && ctx) answer = KRV_TCP_WANT_TLS;
  if (want == KRV_TCP_WANT_PLAIN && !mandatory) answer = KRV_TCP_WANT_PLAIN;
  if (!s->WriteAll(&answer, 1) || answer == KRV_TCP_REFUSED) return false;
  *secure = answer == KRV_TCP_WANT_TLS;
  if (*secure) {
    std::string error;
    if (!s->AcceptTls(ctx, &error)) {
      KRLogMessage(PELK_LOG_WARNING, "PELK", "TLS session refused: %s", error.c_str());
      return false;
    }
  }
  return true;
}

void SessionThread(int fd, Via via) {
  Server& srv = server();
  auto stream = std::make_unique<Stream>(fd);
  Stream* raw = stream.get();
  {
    std::lock_guard<std::mutex> lock(srv.mutex);
    srv.sessions.insert(raw);
  }
  bool secure = via == Via::kLocal;  // the local socket never leaves the host
  if (via == Via::kLocal || Negotiate(stream.get(), &secure)) {
    SessionPolicy policy;
    policy.secure = secure;
    policy.legacyConnect = srv.legacy.load();
    ServeSession(stream.get(), policy);
  }
  {
    std::lock_guard<std::mutex> lock(srv.mutex);
    srv.sessions.erase(raw);  // from here on nobody else touches the stream
  }
  stream.reset();
  // Free this thread's OpenSSL state (its error queue) now, not in a key
  // destructor that may race the process's exit.
  OPENSSL_thread_stop();
  std::lock_guard<std::mutex> lock(srv.mutex);
  --srv.running;
  srv.changed.notify_all();
}

bool PeerIsRoot(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == 0;
}

// The daemon's signals belong to its main thread (its request loop acts on
// them); listener and session threads, and the agent work they start,
// inherit this mask. SIGPIPE stays blocked: a gone peer is a write error.
void BlockDaemonSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGALRM, SIGHUP, SIGCHLD, SIGPIPE, SIGXCPU, SIGXFSZ, SIGWINCH,
                SIGURG})
    sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void AcceptLoop(Listener* l, Via via) {
  BlockDaemonSignals();
  Server& srv = server();
  while (!l->stop.load()) {
    pollfd p{l->fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    int fd = accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (via == Via::kLocal && !PeerIsRoot(fd)) {
      KRLogMessage(PELK_LOG_WARNING, "PELK", "local session refused: the peer is not root");
      close(fd);
      continue;
    }
    if (via == Via::kTcp) TuneTcpSocket(fd);
    {
      std::lock_guard<std::mutex> lock(srv.mutex);
      if (srv.running >= kMaxSessions) {
        close(fd);
        continue;
      }
      ++srv.running;
    }
    try {
      std::thread(SessionThread, fd, via).detach();
    } catch (...) {
      close(fd);  // no thread: the client sees a closed link
      std::lock_guard<std::mutex> lock(srv.mutex);
      --srv.running;
    }
  }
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
  std::unique_lock<std::mutex> lock(srv.mutex);
  if (!srv.socketPath.empty()) {
    RemoveStaleSocket(srv.socketPath.c_str());
    srv.socketPath.clear();
  }
  for (Stream* s : srv.sessions) s->Shutdown();
  srv.changed.wait(lock, [&] { return srv.running == 0; });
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
  if (rc != 0 || chown(path, 0, 0) != 0 || chmod(path, 0600) != 0 || listen(fd, 128) != 0) {
    if (rc == 0) unlink(path);
    close(fd);
    return PELK_ERR_IO;
  }
  srv.local.fd = fd;
  {
    std::lock_guard<std::mutex> lock(srv.mutex);
    srv.socketPath = path;
  }
  srv.local.thread = std::thread(krv::AcceptLoop, &srv.local, krv::Via::kLocal);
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
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0) {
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
  srv.tcp.fd = fd;
  srv.tcp.thread = std::thread(krv::AcceptLoop, &srv.tcp, krv::Via::kTcp);
  return PELK_OK;
}

extern "C" void PELKTransportSetLegacyConnect(int32_t offered) { server().legacy = offered != 0; }

extern "C" uint32_t PELKTransportSessionCount(void) {
  krv::Server& srv = server();
  std::lock_guard<std::mutex> lock(srv.mutex);
  return srv.running;
}

extern "C" uint32_t PELKTransportShutdown(void) {
  krv::StopAllListeners();
  return PELK_OK;
}

extern "C" uint32_t PELKTransportStopTcp(void) {
  krv::StopTcpListener();
  return PELK_OK;
}
