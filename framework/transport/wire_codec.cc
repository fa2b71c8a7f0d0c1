// wire_codec.cc: see wire_codec.h. Words are assembled byte by byte, so the
// code is the same on either byte order and never makes an unaligned load.

#include "wire_codec.h"


namespace krv {
namespace {

// Converts integers, byte runs and frame headers to little-endian bytes and back. Writer appends
// through Put, and Reader and DecodeHeader assemble words through Get, which checks no bounds
// itself: Reader compares the bytes left before calling it, while DecodeHeader relies on a full
// header array.
void Put(std::vector<uint8_t>* out, uint64_t v, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t Get(const uint8_t* p, unsigned width) {
  uint64_t v = 0;
  // Widen before shifting: a plain byte promotes to int, too narrow for the shifts up to 56 of an
  // 8-byte word.
  for (unsigned i = 0; i < width; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

void EncodeHeader(const FrameHeader& h, uint8_t out[KRV_WIRE_HEADER_SIZE]) {
  const uint64_t words[4] = {h.length, h.type, h.slot, h.result};
  // Must stay in step with words above and with DecodeHeader's offsets 0, 4, 6 and 8.
  const unsigned widths[4] = {4, 2, 2, 4};
  uint8_t* p = out;
  for (int w = 0; w < 4; ++w)
    for (unsigned i = 0; i < widths[w]; ++i) *p++ = static_cast<uint8_t>(words[w] >> (8 * i));
}

FrameHeader DecodeHeader(const uint8_t in[KRV_WIRE_HEADER_SIZE]) {
  FrameHeader h;
  h.length = static_cast<uint32_t>(Get(in, 4));
  h.type = static_cast<uint16_t>(Get(in + 4, 2));
  h.slot = static_cast<uint16_t>(Get(in + 6, 2));
  h.result = static_cast<uint32_t>(Get(in + 8, 4));
  return h;
}

void Writer::U16(uint16_t v) { Put(out_, v, 2); }
void Writer::U32(uint32_t v) { Put(out_, v, 4); }
void Writer::U64(uint64_t v) { Put(out_, v, 8); }
void Writer::Word(uint64_t v, unsigned width) { Put(out_, v, width); }

void Writer::Bytes(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  out_->insert(out_->end(), b, b + n);
}

void Writer::Blob(const void* p, size_t n) {
  U32(static_cast<uint32_t>(n));
  // An empty blob is just its zero count, so p may be null then.
  if (n) Bytes(p, n);
}

bool Reader::Word(uint64_t* v, unsigned width) {
  // With 3 bytes left, a 4-byte read fails without moving p_ or setting *v, and a later 1-byte
  // read fails too.
  if (!ok_ || static_cast<size_t>(end_ - p_) < width) return Fail();
  *v = Get(p_, width);
  p_ += width;
  return true;
}

bool Reader::U8(uint8_t* v) {
  uint64_t w;
  if (!Word(&w, 1)) return false;
  *v = static_cast<uint8_t>(w);
  return true;
}

bool Reader::U16(uint16_t* v) {
  uint64_t w;
  if (!Word(&w, 2)) return false;
  *v = static_cast<uint16_t>(w);
  return true;
}

bool Reader::U32(uint32_t* v) {
  uint64_t w;
  if (!Word(&w, 4)) return false;
  *v = static_cast<uint32_t>(w);
  return true;
}

bool Reader::U64(uint64_t* v) { return Word(v, 8); }

bool Reader::Bytes(const uint8_t** p, size_t n) {
  // The pointer handed out lives only as long as the input buffer.
  if (!ok_ || static_cast<size_t>(end_ - p_) < n) return Fail();
  *p = p_;
  p_ += n;
  return true;
}

bool Reader::Blob(const uint8_t** p, uint32_t* n, uint32_t limit) {
  if (!U32(n)) return false;
  // On this failure *n already holds the rejected count, but *p is untouched.
  if (*n > limit) return Fail();
  return Bytes(p, *n);
}

}  // namespace krv
