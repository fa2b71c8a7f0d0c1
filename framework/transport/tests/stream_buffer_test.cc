// stream_buffer_test.cc: frames read through the stream's read buffer come
// out whole and in order however the bytes arrive, the stream says when it
// holds a frame the socket no longer shows, and bytes read ahead are never
// handed to a TLS handshake.

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "stream.h"
#include "wire_codec.h"

namespace {

struct Pair {
  int writer = -1;
  krv::Stream* reader = nullptr;
  explicit Pair(size_t bufferSize = krv::Stream::kReadAhead) {
    int fds[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    writer = fds[0];
    reader = new krv::Stream(fds[1], bufferSize);
  }
  ~Pair() {
    delete reader;
    if (writer >= 0) close(writer);
  }
};

std::vector<uint8_t> Frame(uint16_t slot, size_t length) {
  std::vector<uint8_t> f;
  krv::StartFrame(&f);
  for (size_t i = 0; i < length; ++i) f.push_back(static_cast<uint8_t>(i * 7 + slot));
  krv::FrameHeader h{};
  h.type = KRV_FRAME_CALL;
  h.slot = slot;
  h.length = static_cast<uint32_t>(length);
  krv::EncodeHeader(h, f.data());
  return f;
}

// Frames of many sizes (around and past a client's and the daemon's read
// buffer) written back to back in one go, then dribbled a few bytes at a
// time.
TEST(StreamBuffer, FramesComeOutWholeInOrder) {
  const size_t sizes[] = {0,     1,  15,     4096,       16 * 1024 - 12, 16 * 1024,     16 * 1024 + 1,
                          65535, 3,  200000, 256 * 1024 - 12, 256 * 1024, 256 * 1024 + 1, 7};
  for (size_t buffer : {krv::Stream::kReadAhead, size_t{256 * 1024}})
  for (size_t chunk : {size_t{0}, size_t{5}}) {
    Pair p(buffer);
    std::vector<uint8_t> all;
    uint16_t slot = 1;
    for (size_t n : sizes) {
      std::vector<uint8_t> f = Frame(slot++, n);
      all.insert(all.end(), f.begin(), f.end());
    }
    std::thread writer([&] {
      size_t step = chunk == 0 ? all.size() : chunk;
      for (size_t at = 0; at < all.size(); at += step)
        ASSERT_GT(write(p.writer, all.data() + at, std::min(step, all.size() - at)), 0);
    });
    slot = 1;
    std::vector<uint8_t> payload;
    for (size_t n : sizes) {
      krv::FrameHeader h;
      ASSERT_TRUE(p.reader->ReadFrame(&h, &payload))
          << "frame of " << n << ", chunk " << chunk << ", buffer " << buffer;
      std::vector<uint8_t> want = Frame(slot++, n);
      EXPECT_EQ(h.slot, slot - 1);
      ASSERT_EQ(payload.size(), n);
      EXPECT_TRUE(std::equal(payload.begin(), payload.end(), want.begin() + KRV_WIRE_HEADER_SIZE));
    }
    writer.join();
    EXPECT_FALSE(p.reader->Buffered());
    close(p.writer);
    p.writer = -1;
    krv::FrameHeader h;
    EXPECT_FALSE(p.reader->ReadFrame(&h, &payload)) << "end of stream";
  }
}

// Two small frames in one write: after the first the socket is drained, so
// only the stream can tell that the second is there (a waiting session
// would otherwise never be woken for it).
TEST(StreamBuffer, BufferedFrameIsReported) {
  Pair p;
  std::vector<uint8_t> a = Frame(1, 10), b = Frame(2, 20);
  a.insert(a.end(), b.begin(), b.end());
  ASSERT_EQ(static_cast<ssize_t>(a.size()), write(p.writer, a.data(), a.size()));
  krv::FrameHeader h;
  std::vector<uint8_t> payload;
  ASSERT_TRUE(p.reader->ReadFrame(&h, &payload));
  EXPECT_TRUE(p.reader->Buffered());
  ASSERT_TRUE(p.reader->ReadFrame(&h, &payload));
  EXPECT_EQ(h.slot, 2);
  EXPECT_FALSE(p.reader->Buffered());
}

// A peer that sends more than the one negotiation byte before the TLS
// handshake is refused rather than having the extra bytes lost.
TEST(StreamBuffer, BytesBeforeHandshakeAreRefused) {
  Pair p;
  const char bytes[] = "Txyz";
  ASSERT_EQ(4, write(p.writer, bytes, 4));
  char want = 0;
  ASSERT_TRUE(p.reader->ReadExact(&want, 1));
  EXPECT_EQ(want, 'T');
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  ASSERT_NE(ctx, nullptr);
  std::string error;
  EXPECT_FALSE(p.reader->AcceptTls(ctx, &error));
  EXPECT_NE(error.find("before the TLS handshake"), std::string::npos) << error;
  EXPECT_FALSE(p.reader->secure());
  SSL_CTX_free(ctx);
}

}  // namespace
