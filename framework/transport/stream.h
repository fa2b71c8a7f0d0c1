// stream.h: one byte stream between a client and the daemon: a socket,
// plain or wrapped in TLS, that moves whole frames.
//
// A Stream owns its descriptor and TLS state and closes them when it is
// destroyed. Reads and writes block, and go on when a signal interrupts
// them; they end early only at a receive time-out the caller set on the
// socket (the TLS handshake sets its own; dead peers are found by
// keepalive). One thread uses a stream at a time, except Shutdown, which
// any thread may call to wake a blocked reader.

#ifndef FRAMEWORK_TRANSPORT_STREAM_H_
#define FRAMEWORK_TRANSPORT_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wire_codec.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace krv {

// Bound on the TLS handshake and on a client's connect.
constexpr int kHandshakeSeconds = 30;
constexpr int kConnectSeconds = 10;

class Stream {
 public:
  // The read buffer a client's stream takes: replies are short.
  static constexpr size_t kReadAhead = 16 * 1024;
  // Reading ahead as far as the buffer goes.
  static constexpr size_t kWholeBuffer = SIZE_MAX;

  // bufferSize: the read buffer's size (allocated at the first read). The
  // daemon's is large, so the calls a client sends ahead in one go are
  // taken with one receive and their replies leave together.
  explicit Stream(int fd, size_t bufferSize = kReadAhead) : fd_(fd), inSize_(bufferSize) {}
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int fd() const { return fd_; }
  bool secure() const { return ssl_ != nullptr; }
  // True when the stream (or TLS) holds bytes already read from the socket
  // but not yet delivered (the socket may then be quiet although a frame
  // is there).
  bool Buffered() const;
  // True when a whole frame was read ahead (plain links only): reading it
  // will not wait.
  bool HoldsWholeFrame() const;

  // TLS over the socket; false (with the reason in *error) when the
  // handshake fails, times out or the peer is not trusted.
  bool AcceptTls(SSL_CTX* ctx, std::string* error);
  // host: the name or address the peer's certificate must carry.
  bool ConnectTls(SSL_CTX* ctx, const std::string& host, std::string* error);

  bool ReadExact(void* buf, size_t n) { return ReadExactAhead(buf, n, kWholeBuffer); }
  // The same, pulling at most `ahead` bytes (or n) into the stream's buffer
  // when it must receive: a caller that reads a small header before a large
  // payload it wants straight in its own buffer asks for no more.
  bool ReadExactAhead(void* buf, size_t n, size_t ahead);
  bool WriteAll(const void* buf, size_t n);
  // a, then b, in one send where the link allows (no copy joins them).
  bool WriteTwo(const void* a, size_t na, const void* b, size_t nb);

  // A whole frame: *payload holds the header's length bytes. False on end
  // of stream, an error, or a header that declares more than `limit` (or
  // KRV_WIRE_MAX_PAYLOAD) bytes.
  bool ReadFrame(FrameHeader* header, std::vector<uint8_t>* payload,
                 uint32_t limit = KRV_WIRE_MAX_PAYLOAD);
  // The same in two steps: the header (false past the limits, as above),
  // then its payload, or the payload's first `have` bytes already read by
  // the caller into (*payload)[0, have).
  bool ReadHeader(FrameHeader* header, uint32_t limit = KRV_WIRE_MAX_PAYLOAD,
                  size_t ahead = kWholeBuffer);
  bool ReadPayload(const FrameHeader& header, std::vector<uint8_t>* payload, size_t have = 0);
  // frame holds KRV_WIRE_HEADER_SIZE reserved bytes, then the payload;
  // the header is written into them and the whole frame sent at once.
  bool WriteFrame(FrameHeader header, std::vector<uint8_t>* frame);

  // Wakes a thread blocked in a read of this stream (it then fails).
  void Shutdown();

 private:
  bool Handshake(bool server, std::string* error);
  // One receive of whatever has arrived, up to n bytes; 0 at end of stream
  // or on an error.
  size_t ReceiveSome(void* buf, size_t n);
  int fd_;
  SSL* ssl_ = nullptr;
  // Small reads (a frame's header, a call's arguments) are served from here,
  // so a frame usually costs one receive; large ones go straight to the
  // caller's buffer. Allocated at the first read.
  std::unique_ptr<uint8_t[]> in_;
  size_t inSize_;
  size_t inAt_ = 0, inEnd_ = 0;
};

// A frame buffer with the header room reserved.
inline void StartFrame(std::vector<uint8_t>* frame) {
  frame->clear();
  frame->resize(KRV_WIRE_HEADER_SIZE);
}

// Sets TCP keepalive (idle 60 s, then 6 probes 10 s apart) and no delay.
void TuneTcpSocket(int fd);

}  // namespace krv

#endif  // FRAMEWORK_TRANSPORT_STREAM_H_
