// sidf_field_test.cc: golden bytes of fields of every class, written and
// read back; the writer's refusals; the reader against every truncation
// and against size bytes no coding uses.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sidf_fields.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Pins the byte layout of fields and checks that writer and reader agree on it. One table drives
// the main test: a row is encoded and compared with its expected bytes, then those expected bytes,
// not the writer's output, are decoded, so an error made alike on both sides still shows. The
// other tests take the edges one at a time: input the writer must refuse, output buffers that are
// too small, size bytes and lengths the reader must reject, the table of fixed-length FIDs and the
// integer helpers.
struct Golden {
  const char *what;
  uint32_t fid;
  uint8_t sizeCode;
  // An empty vector is passed to the writer as a null pointer.
  Bytes data;          // what the entry points at
  // This may be smaller than the data: the placeholder row points at eight bytes but writes four.
  // The long form row passes 0 because its length travels in the entry.
  uint32_t size;       // `size` argument
  Bytes expected;      // encoded bytes
  uint8_t kind;
  // Can differ from size, since integers are shortened: a 4-byte zero reads back as 1 byte, an
  // 8-byte zero as none.
  uint64_t dataSize;   // as the reader reports it
  // For a bit field this is the offset of the size byte itself, because the value is stored there.
  size_t dataAt;       // offset of the reported data pointer
};

// Copies the host's own byte order, so the expected rows, which list the low byte first, match on
// a little-endian host. It also builds the eight-byte length that follows 0x80 in the long form.
Bytes U64(uint64_t v) {
  Bytes b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}
Bytes U32(uint32_t v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}
Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// FIDs are stored high byte first and integer data low byte first: FID 0x828008 with value 258
// (0x0102) gives 82 80 08, size 02, then 02 01. Integers passed by value shrink to 1, 2, 4 or 8
// bytes, so 0x10000 takes 4 and 2^32 takes 8. Fixed classes have no size byte, so their data
// starts right after the FID and keeps its full width.
std::vector<Golden> Goldens() {
  const Bytes sixteen(16, 0x11);
  // These lengths sit on both sides of the switch: 127 still fits the size byte as 0x7F, while 128
  // would be 0x80, the mark of the long form. There the data starts at 1 + 1 + 8 = 10.
  const std::string s127(127, 's'), s128(128, 't');
  const Bytes b127(s127.begin(), s127.end()), b128(s128.begin(), s128.end());
  return {
      {"sync of a header", 0x0E, 2, {0xA5, 0x5A}, 2, {0x0E, 0x02, 0xA5, 0x5A}, KRDF_KIND_SHORT, 2, 2},
      {"closing field", 0x0E, 0, {}, 0, {0x0E, 0x00}, KRDF_KIND_SHORT, 0, 2},
      {"u32 0 takes one byte", 0x2B, KRDF_SIZE_UINT, U32(0), 4, {0x2B, 0x01, 0x00}, KRDF_KIND_SHORT, 1, 2},
      {"u32 0x10000", 0x2C, KRDF_SIZE_UINT, U32(0x10000), 4, {0x2C, 0x04, 0, 0, 1, 0}, KRDF_KIND_SHORT, 4, 2},
      {"u64 0 has no data", 0x20, KRDF_SIZE_UINT, U64(0), 8, {0x20, 0x00}, KRDF_KIND_SHORT, 0, 2},
      {"u64 0x1234", 0x20, KRDF_SIZE_UINT, U64(0x1234), 8, {0x20, 0x02, 0x34, 0x12}, KRDF_KIND_SHORT, 2, 2},
      {"u64 2^32", 0x8006, KRDF_SIZE_UINT, U64(1ull << 32), 8,
       {0x80, 0x06, 0x08, 0, 0, 0, 0, 1, 0, 0, 0}, KRDF_KIND_SHORT, 8, 3},
      {"offset placeholder 4", 0x01, 4, U64(65536), 4, {0x01, 0x04, 0, 0, 1, 0}, KRDF_KIND_SHORT, 4, 2},
      {"offset placeholder by value", 0x01, KRDF_SIZE_UINT, U64(256), 8, {0x01, 0x02, 0, 1}, KRDF_KIND_SHORT, 2, 2},
      {"2-byte FID", 0x8132, KRDF_SIZE_UINT, U32(5), 4, {0x81, 0x32, 0x01, 0x05}, KRDF_KIND_SHORT, 1, 3},
      {"3-byte FID", 0x828008, KRDF_SIZE_UINT, U32(258), 4, {0x82, 0x80, 0x08, 0x02, 0x02, 0x01},
       KRDF_KIND_SHORT, 2, 4},
      {"fixed 16: time", 0x54, 16, sixteen, 16, Cat({0x54}, sixteen), KRDF_KIND_FIXED, 16, 1},
      {"fixed 4: rights mask", 0x8152, 4, {1, 2, 3, 4}, 4, {0x81, 0x52, 1, 2, 3, 4}, KRDF_KIND_FIXED, 4, 2},
      {"fixed 4: NFS mode", 0x80F203, 4, {0xED, 0x41, 0, 0}, 4, {0x80, 0xF2, 0x03, 0xED, 0x41, 0, 0},
       KRDF_KIND_FIXED, 4, 3},
      {"fixed 1: path flag", 0x50, 1, {1}, 1, {0x50, 0x01}, KRDF_KIND_FIXED, 1, 1},
      {"fixed by value", 0x80F209, KRDF_SIZE_UINT, U32(1000), 4, {0x80, 0xF2, 0x09, 0xE8, 0x03, 0, 0},
       KRDF_KIND_FIXED, 4, 3},
      {"bit true", 0x16, KRDF_SIZE_BIT | 1, {}, 0, {0x16, 0xC1}, KRDF_KIND_BIT, 1, 1},
      {"bit of 2-byte FID", 0x813C, KRDF_SIZE_BIT | 2, {}, 1, {0x81, 0x3C, 0xC2}, KRDF_KIND_BIT, 1, 2},
      {"archive size code 195", 0x808020, 195, {}, 0, {0x80, 0x80, 0x20, 0xC3}, KRDF_KIND_BIT, 1, 3},
      {"127 bytes keep the short form", 0x12, KRDF_SIZE_STRING, b127, 127, Cat({0x12, 0x7F}, b127),
       KRDF_KIND_SHORT, 127, 2},
      {"128 bytes take the long form", 0x12, KRDF_SIZE_STRING, b128, 128,
       Cat(Cat({0x12, 0x80}, U64(128)), b128), KRDF_KIND_LONG, 128, 10},
      {"long form for a short key", 0x1B, KRDF_SIZE_LONG, {'k', 0}, 0,
       Cat(Cat({0x1B, 0x80}, U64(2)), {'k', 0}), KRDF_KIND_LONG, 2, 10},
  };
}

TEST(SidfField, GoldenBytesWriteAndReadBack) {
  for (const Golden &g : Goldens()) {
    SCOPED_TRACE(g.what);
    KRDFField entry{};
    entry.fid = g.fid;
    entry.data = g.data.empty() ? nullptr : g.data.data();
    if (g.sizeCode == KRDF_SIZE_LONG) entry.longSize = g.data.size();
    // The filler makes a byte that was counted but never written show up in the comparison, and
    // the eight spare bytes keep room from being the limit.
    Bytes out(g.expected.size() + 8, 0xEE);
    ASSERT_EQ(KRDFPutNextField(out.data(), static_cast<uint32_t>(out.size()), &entry, g.sizeCode, g.size), 0u);
    EXPECT_EQ(entry.overflow, 0u);
    ASSERT_EQ(entry.bytesWritten, g.expected.size());
    out.resize(entry.bytesWritten);
    EXPECT_EQ(out, g.expected);

    Bytes stream = Cat(g.expected, {0x0F, 0x00});  // a field follows
    KRDFFieldInfo info;
    ASSERT_EQ(KRDFGetNextField(stream.data(), static_cast<uint32_t>(stream.size()), &info), 0u);
    EXPECT_EQ(info.fid, g.fid);
    EXPECT_EQ(info.kind, g.kind);
    EXPECT_EQ(info.dataSize, g.dataSize);
    EXPECT_EQ(info.data, stream.data() + g.dataAt);
    EXPECT_GT(info.consumed, 0u);
    // The next field begins at data + size, and equally at start + consumed.
    EXPECT_EQ(info.consumed, g.expected.size());
    // This holds for bit fields too: with a 1-byte FID the data is at offset 1 with size 1, which
    // ends at 2, the whole field.
    if (info.dataSize) {
      EXPECT_EQ(info.data + info.dataSize, stream.data() + info.consumed);
    }
    KRDFFieldInfo next;
    ASSERT_EQ(KRDFGetNextField(stream.data() + info.consumed,
                               static_cast<uint32_t>(stream.size() - info.consumed), &next), 0u);
    EXPECT_EQ(next.fid, 0x0Fu);

    // Every shorter view of the field asks for more data.
    for (size_t n = 0; n < g.expected.size(); ++n) {
      // Copying exactly n bytes means a read past the end leaves the vector instead of finding the
      // rest of the field. At n = 0 the pointer may be null, and the answer must still be
      // underflow.
      Bytes part(g.expected.begin(), g.expected.begin() + n);
      EXPECT_EQ(KRDFGetNextField(part.data(), static_cast<uint32_t>(n), &info), UTIL_ERR_BUFFER_UNDERFLOW)
          << n;
    }
  }
}

// The first rows follow from how a FID shows its length: a high bit in the first byte announces
// more bytes, and one in the second byte announces a third. So 0x8180 would be read as three bytes
// and 0x810001 as two.
TEST(SidfField, WriterRefusesWhatWouldNotReadBack) {
  // Only four bytes stand behind the pointer, so rows claiming 9 bytes or 2^32 need the refusal to
  // come before the data is read.
  const uint32_t four = 4;
  struct Case {
    const char *what;
    uint32_t fid;
    uint8_t sizeCode;
    uint32_t size;
    uint64_t longSize;
    bool data;
  };
  const Case kCases[] = {
      {"1-byte FID with high bit", 0x80, 1, 1, 0, true},
      {"2-byte FID whose low byte has the high bit", 0x8180, 1, 1, 0, true},
      {"3-byte FID whose middle byte lacks it", 0x810001, 1, 1, 0, true},
      {"4-byte FID", 0x81828384, 1, 1, 0, true},
      {"size disagrees with size code", 0x2B, 4, 3, 0, true},
      {"fixed class of another length", 0x8152, 2, 2, 0, true},
      {"bit value of a fixed class", 0x54, KRDF_SIZE_BIT | 1, 0, 0, true},
      {"long form from 2^32", 0x12, KRDF_SIZE_LONG, 0, 1ull << 32, true},
      {"integer of 9 bytes", 0x20, KRDF_SIZE_UINT, 9, 0, true},
      {"value too big for the fixed class", 0x50, KRDF_SIZE_UINT, 4, 0, true},
      {"unused size code", 0x2B, 0x90, 4, 0, true},
      {"data missing", 0x2B, 4, 4, 0, false},
  };
  // 0x1000 needs two bytes while FID 0x50 holds one; the value 4 would fit and prove nothing.
  const uint32_t big = 0x1000;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    KRDFField entry{};
    entry.fid = c.fid;
    entry.longSize = c.longSize;
    entry.data = c.data ? (c.fid == 0x50 ? static_cast<const void *>(&big) : &four) : nullptr;
    unsigned char out[64];
    EXPECT_EQ(KRDFPutNextField(out, sizeof out, &entry, c.sizeCode, c.size), UTIL_ERR_INVALID_PARAMETER);
    EXPECT_EQ(entry.bytesWritten, 0u);
  }
}

// The head takes 4 bytes, three of FID and one of size. With room for 8, four of the ten data
// bytes are written and six are left over. That call still returns 0, so a caller must look at
// overflow to learn that data remains.
TEST(SidfField, RoomTooSmallAndOverflow) {
  const Bytes data(10, 0x42);
  KRDFField entry{};
  entry.fid = 0x828007;
  entry.data = data.data();
  unsigned char out[16];
  // Not even FID and size byte fit: nothing written.
  EXPECT_EQ(KRDFPutNextField(out, 3, &entry, 10, 10), UTIL_ERR_FIELD_BUFFER_FULL);
  EXPECT_EQ(entry.bytesWritten, 0u);
  // The head fits, six data bytes do not.
  ASSERT_EQ(KRDFPutNextField(out, 8, &entry, 10, 10), 0u);
  EXPECT_EQ(entry.bytesWritten, 8u);
  EXPECT_EQ(entry.overflow, 6u);
  // Pins overflow as a 64-bit value at byte offset 24 of the entry, so moving members of the
  // struct breaks this check.
  EXPECT_EQ(KRDFGetUINT64(reinterpret_cast<const char *>(&entry) + 24), 6u);
}

TEST(SidfField, ReaderRefusesUnusedSizeBytesAndHugeLengths) {
  // The range lies between 0x80, the long form, and 0xC0, where bit values start.
  for (unsigned s = 0x81; s <= 0xBF; ++s) {
    const unsigned char field[] = {0x12, static_cast<unsigned char>(s), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    KRDFFieldInfo info;
    EXPECT_EQ(KRDFGetNextField(field, sizeof field, &info), UTIL_ERR_MALFORMED) << s;
  }
  // A length of 2^32 must be malformed, not underflow, because underflow tells the caller that
  // more data would help. The next case, one less, is the largest length accepted as plausible.
  Bytes huge = Cat({0x12, 0x80}, U64(1ull << 32));
  KRDFFieldInfo info;
  EXPECT_EQ(KRDFGetNextField(huge.data(), static_cast<uint32_t>(huge.size()), &info), UTIL_ERR_MALFORMED);
  Bytes claims = Cat({0x12, 0x80}, U64(0xFFFFFFFFull));  // plausible but not held
  EXPECT_EQ(KRDFGetNextField(claims.data(), static_cast<uint32_t>(claims.size()), &info),
            UTIL_ERR_BUFFER_UNDERFLOW);
  EXPECT_EQ(KRDFGetNextField(nullptr, 4, &info), UTIL_ERR_INVALID_PARAMETER);
}

TEST(SidfField, FixedClassesAreExactlyTheListedOnes) {
  const uint32_t kFixed[][2] = {{0x44, 16}, {0x54, 16}, {0x64, 16}, {0x74, 16}, {0x45, 32},
                                {0x50, 1},  {0x41, 2},  {0x52, 4},  {0x62, 4},  {0x72, 4},
                                {0x8152, 4}, {0x80F203, 4}, {0x80F204, 4}, {0x80F207, 4},
                                {0x80F208, 4}, {0x80F209, 4}, {0x80F20A, 4}, {0x80F20D, 4},
                                {0x80F20E, 4}, {0x80F000, 1}, {0x80F002, 1}, {0x81F0FC, 1}};
  for (const auto &f : kFixed) EXPECT_EQ(KRDFFixedFieldSize(f[0]), f[1]) << std::hex << f[0];
  // A result of 0 means the FID is not of a fixed class. Several of these are gaps between listed
  // neighbours, such as 0x80F205 and 0x80F206, so a plain range test would fail here.
  for (uint32_t fid : {0x01u, 0x40u, 0x80F001u, 0x80F205u, 0x80F206u, 0x8131u, 0x828002u}) {
    EXPECT_EQ(KRDFFixedFieldSize(fid), 0u) << std::hex << fid;
  }
}

TEST(SidfField, IntegerDataOfAnyWidth) {
  // Nine bytes, so the refused width of 9 still lies inside the array.
  const unsigned char bytes[] = {0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x90, 0x01};
  uint64_t v = 0;
  ASSERT_EQ(KRDFGetUIntData(&v, bytes, 0), 0u);
  EXPECT_EQ(v, 0u);
  ASSERT_EQ(KRDFGetUIntData(&v, bytes, 3), 0u);
  EXPECT_EQ(v, 0x345678u);
  ASSERT_EQ(KRDFGetUIntData(&v, bytes, 8), 0u);
  EXPECT_EQ(v, 0x90ABCDEF12345678ull);
  EXPECT_EQ(KRDFGetUIntData(&v, bytes, 9), UTIL_ERR_INVALID_PARAMETER);
  uint32_t u = 7;
  ASSERT_EQ(KRDFSetUINT32Data(&u, bytes, 4), 0u);
  EXPECT_EQ(u, 0x12345678u);
  const unsigned char wideSmall[] = {5, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(KRDFSetUINT32Data(&u, wideSmall, 8), 0u);  // 8-byte field, small value
  EXPECT_EQ(u, 5u);
  // The fifth byte makes the value 0xEF12345678, too big for 32 bits. The value decides and not
  // the width, as the 8-byte field above shows, and a refusal leaves the target alone.
  EXPECT_EQ(KRDFSetUINT32Data(&u, bytes, 5), UTIL_ERR_FIELD_BUFFER_FULL);
  EXPECT_EQ(u, 5u);
  unsigned char slot[9] = {};
  KRDFSetUINT64(slot + 1, 0x0102030405060708ull);  // unaligned
  EXPECT_EQ(KRDFGetUINT64(slot + 1), 0x0102030405060708ull);
}

}  // namespace
