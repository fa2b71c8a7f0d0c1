// stream.cc: see stream.h.

#include "stream.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace krv {
namespace {

// What a frame's payload buffer first grows by; then by what has arrived.
constexpr size_t kFirstFrameStep = 64 * 1024;

void SetIoTimeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// OpenSSL writes to the socket with plain write(), which raises SIGPIPE
// when the peer has gone; a client must not die of that. The signal is
// blocked around each TLS write and one it raised is taken back.
class NoSigPipe {
 public:
  NoSigPipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~NoSigPipe() {
    if (!wasPending_) {
      timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_, old_;
  bool wasPending_;
};

// True when a TLS call failed only because a signal interrupted its system
// call (glibc signals every thread when one changes the process's ids); the
// call is then repeated. A receive time-out (EAGAIN) is a failure.
bool Interrupted(SSL* ssl, int rc, int savedErrno) {
  int e = SSL_get_error(ssl, rc);
  if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_SYSCALL) return false;
  if (savedErrno != EINTR) return false;
  ERR_clear_error();
  return true;
}

std::string TlsError(const char* what) {
  std::string text = what;
  unsigned long e = ERR_get_error();
  if (e) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return text;
}

}  // namespace

Stream::~Stream() {
  if (ssl_) {
    // A close notify when the peer is still there; never wait for its answer.
    NoSigPipe guard;
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  if (fd_ >= 0) close(fd_);
}

bool Stream::HoldsWholeFrame() const {
  if (ssl_ || inEnd_ - inAt_ < KRV_WIRE_HEADER_SIZE) return false;
  return DecodeHeader(in_.get() + inAt_).length <= inEnd_ - inAt_ - KRV_WIRE_HEADER_SIZE;
}

bool Stream::Buffered() const { return inAt_ < inEnd_ || (ssl_ && SSL_pending(ssl_) > 0); }

void Stream::Shutdown() {
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

bool Stream::Handshake(bool server, std::string* error) {
  // The handshake is the one exchange that may be bounded: the peer has not
  // started any operation yet.
  SetIoTimeout(fd_, kHandshakeSeconds);
  int rc;
  {
    NoSigPipe guard;
    int e;
    do {
      errno = 0;
      rc = server ? SSL_accept(ssl_) : SSL_connect(ssl_);
      e = errno;
    } while (rc != 1 && Interrupted(ssl_, rc, e));
  }
  SetIoTimeout(fd_, 0);
  if (rc != 1) {
    if (error) *error = TlsError(server ? "TLS accept failed" : "TLS connect failed");
    SSL_free(ssl_);
    ssl_ = nullptr;
    return false;
  }
  return true;
}

bool Stream::AcceptTls(SSL_CTX* ctx, std::string* error) {
  // Bytes read ahead belong to no handshake: the peer spoke out of turn.
  if (inAt_ < inEnd_) {
    if (error) *error = "bytes before the TLS handshake";
    return false;
  }
  ssl_ = SSL_new(ctx);
  if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) {
    if (error) *error = TlsError("SSL_new failed");
    if (ssl_) SSL_free(ssl_);
    ssl_ = nullptr;
    return false;
  }
  return Handshake(true, error);
}

bool Stream::ConnectTls(SSL_CTX* ctx, const std::string& host, std::string* error) {
  if (inAt_ < inEnd_) {
    if (error) *error = "bytes before the TLS handshake";
    return false;
  }
  ssl_ = SSL_new(ctx);
  if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) {
    if (error) *error = TlsError("SSL_new failed");
    if (ssl_) SSL_free(ssl_);
    ssl_ = nullptr;
    return false;
  }
  // The certificate must name the host we meant to reach: its address for a
  // numeric host, else its name.
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
  in_addr a4;
  in6_addr a6;
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    SSL_set_tlsext_host_name(ssl_, host.c_str());
  }
  return Handshake(false, error);
}

size_t Stream::ReceiveSome(void* buf, size_t n) {
  for (;;) {
    if (ssl_) {
      size_t done = 0;
      errno = 0;
      int rc = SSL_read_ex(ssl_, buf, n, &done);
      if (rc == 1) return done;
      if (Interrupted(ssl_, rc, errno)) continue;
      ERR_clear_error();
      return 0;
    }
    ssize_t got = recv(fd_, buf, n, 0);
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? static_cast<size_t>(got) : 0;
  }
}

bool Stream::ReadExactAhead(void* buf, size_t n, size_t ahead) {
  uint8_t* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    if (inAt_ < inEnd_) {
      size_t take = std::min(n, inEnd_ - inAt_);
      std::memcpy(p, in_.get() + inAt_, take);
      inAt_ += take;
      p += take;
      n -= take;
      continue;
    }
    size_t got;
    if (n >= inSize_) {
      got = ReceiveSome(p, n);
      if (got == 0) return false;
      p += got;
      n -= got;
      continue;
    }
    if (!in_) in_.reset(new uint8_t[inSize_]);
    got = ReceiveSome(in_.get(), std::min(inSize_, std::max(n, ahead)));
    if (got == 0) return false;
    inAt_ = 0;
    inEnd_ = got;
  }
  return true;
}

bool Stream::WriteAll(const void* buf, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  while (n > 0) {
    ssize_t put;
    if (ssl_) {
      size_t done = 0;
      NoSigPipe guard;
      errno = 0;
      int rc = SSL_write_ex(ssl_, p, n, &done);
      if (rc != 1) {
        if (Interrupted(ssl_, rc, errno)) continue;
        ERR_clear_error();
        return false;
      }
      put = static_cast<ssize_t>(done);
    } else {
      // MSG_NOSIGNAL: a peer that went away is an error here, not a SIGPIPE.
      put = send(fd_, p, n, MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

bool Stream::WriteTwo(const void* a, size_t na, const void* b, size_t nb) {
  if (nb == 0) return WriteAll(a, na);
  if (na == 0) return WriteAll(b, nb);
  if (ssl_) return WriteAll(a, na) && WriteAll(b, nb);
  iovec iov[2] = {{const_cast<void*>(a), na}, {const_cast<void*>(b), nb}};
  int first = 0;
  while (first < 2) {
    msghdr m{};
    m.msg_iov = iov + first;
    m.msg_iovlen = static_cast<size_t>(2 - first);
    ssize_t put = sendmsg(fd_, &m, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    size_t left = static_cast<size_t>(put);
    while (first < 2 && left >= iov[first].iov_len) {
      left -= iov[first].iov_len;
      ++first;
    }
    if (first < 2) {
      iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return true;
}

bool Stream::ReadFrame(FrameHeader* header, std::vector<uint8_t>* payload, uint32_t limit) {
  return ReadHeader(header, limit) && ReadPayload(*header, payload);
}

bool Stream::ReadHeader(FrameHeader* header, uint32_t limit, size_t ahead) {
  uint8_t raw[KRV_WIRE_HEADER_SIZE];
  if (!ReadExactAhead(raw, sizeof raw, ahead)) return false;
  *header = DecodeHeader(raw);
  return header->length <= limit && header->length <= KRV_WIRE_MAX_PAYLOAD;
}

bool Stream::ReadPayload(const FrameHeader& header, std::vector<uint8_t>* payload, size_t have) {
  // The buffer grows with the bytes that came, at most doubling, so a header
  // alone cannot make the daemon reserve (and zero) the largest frame.
  // Room left from the session's earlier frames is used at once.
  const size_t length = header.length;
  if (have > length) return false;
  while (have < length) {
    size_t end = std::min(length, std::max({payload->size(), 2 * have, kFirstFrameStep}));
    if (payload->size() < end) payload->resize(end);
    if (!ReadExact(payload->data() + have, end - have)) return false;
    have = end;
  }
  payload->resize(length);
  return true;
}

bool Stream::WriteFrame(FrameHeader header, std::vector<uint8_t>* frame) {
  header.length = static_cast<uint32_t>(frame->size() - KRV_WIRE_HEADER_SIZE);
  EncodeHeader(header, frame->data());
  return WriteAll(frame->data(), frame->size());
}

void TuneTcpSocket(int fd) {
  int on = 1, idle = 60, interval = 10, count = 6;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace krv
