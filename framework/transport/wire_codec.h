// wire_codec.h: little-endian encoding of frame headers and payloads.
//
// Writer appends to a byte vector. Reader decodes [data, data + size) and
// never reads past it: every getter reports failure instead, and once a
// getter failed the reader stays failed, so a caller may decode a whole
// payload and test ok() once at the end.
//
// Not thread-safe; one writer or reader per thread.

#ifndef FRAMEWORK_TRANSPORT_WIRE_CODEC_H_
#define FRAMEWORK_TRANSPORT_WIRE_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "krv_wire.h"

namespace krv {

struct FrameHeader {
  uint32_t length = 0;  // payload bytes
  uint16_t type = 0;    // KRV_FRAME_*
  uint16_t slot = 0;
  uint32_t result = 0;
};

void EncodeHeader(const FrameHeader& h, uint8_t out[KRV_WIRE_HEADER_SIZE]);
FrameHeader DecodeHeader(const uint8_t in[KRV_WIRE_HEADER_SIZE]);

class Writer {
 public:
  explicit Writer(std::vector<uint8_t>* out) : out_(out) {}
  void U8(uint8_t v) { out_->push_back(v); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void U64(uint64_t v);
  // A word of `width` bytes (1, 2, 4 or 8) taken from the low bytes of v.
  void Word(uint64_t v, unsigned width);
  void Bytes(const void* p, size_t n);
  // u32 count, then the bytes.
  void Blob(const void* p, size_t n);
  void Text(std::string_view t) { Blob(t.data(), t.size()); }
  size_t size() const { return out_->size(); }

 private:
  std::vector<uint8_t>* out_;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool U8(uint8_t* v);
  bool U16(uint16_t* v);
  bool U32(uint32_t* v);
  bool U64(uint64_t* v);
  bool Word(uint64_t* v, unsigned width);
  // Points *p at the next n bytes (no copy).
  bool Bytes(const uint8_t** p, size_t n);
  // A u32 count and that many bytes; the count must not pass `limit`.
  bool Blob(const uint8_t** p, uint32_t* n, uint32_t limit = KRV_WIRE_MAX_PAYLOAD);
  bool ok() const { return ok_; }
  size_t left() const { return ok_ ? static_cast<size_t>(end_ - p_) : 0; }

 private:
  bool Fail() { ok_ = false; return false; }
  const uint8_t* p_;
  const uint8_t* end_;
  bool ok_ = true;
};

// Plain little-endian helpers for unaligned memory.
inline uint16_t LoadU16(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t LoadU32(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline void StoreU16(void* p, uint16_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU32(void* p, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace krv

#endif  // FRAMEWORK_TRANSPORT_WIRE_CODEC_H_
