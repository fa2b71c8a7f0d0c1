// wire_codec_test.cc: the codec never reads past the bytes it was given,
// whatever a peer declares, and words are little-endian on the wire.

#include <gtest/gtest.h>

#include "operation_table.h"
#include "wire_codec.h"

namespace {

TEST(WireCodec, HeaderIsLittleEndian) {
  krv::FrameHeader h{0x01020304u, 0x0506, 0x0708, 0x090A0B0Cu};
  uint8_t raw[KRV_WIRE_HEADER_SIZE];
  krv::EncodeHeader(h, raw);
  const uint8_t expect[] = {4, 3, 2, 1, 6, 5, 8, 7, 0x0C, 0x0B, 0x0A, 9};
  EXPECT_EQ(0, memcmp(raw, expect, sizeof expect));
  krv::FrameHeader back = krv::DecodeHeader(raw);
  EXPECT_EQ(back.length, h.length);
  EXPECT_EQ(back.type, h.type);
  EXPECT_EQ(back.slot, h.slot);
  EXPECT_EQ(back.result, h.result);
}

// Every prefix of a valid payload fails to decode, and the failure sticks.
TEST(WireCodec, EveryTruncationFails) {
  std::vector<uint8_t> p;
  krv::Writer w(&p);
  w.U8(1);
  w.U16(0xBEEF);
  w.U32(7);
  w.Text("hello");
  w.U64(0x1122334455667788ull);
  for (size_t n = 0; n < p.size(); ++n) {
    krv::Reader r(p.data(), n);
    uint8_t a; uint16_t b; uint32_t c, len; uint64_t d; const uint8_t* t;
    r.U8(&a); r.U16(&b); r.U32(&c); r.Blob(&t, &len); r.U64(&d);
    EXPECT_FALSE(r.ok()) << "prefix " << n;
    EXPECT_EQ(r.left(), 0u);
  }
  krv::Reader r(p.data(), p.size());
  uint8_t a; uint16_t b; uint32_t c, len; uint64_t d; const uint8_t* t;
  ASSERT_TRUE(r.U8(&a) && r.U16(&b) && r.U32(&c) && r.Blob(&t, &len) && r.U64(&d));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t), len), "hello");
  EXPECT_EQ(d, 0x1122334455667788ull);
  EXPECT_EQ(r.left(), 0u);
}

// A blob whose count passes the bytes held or the caller's limit is refused
// before anything points at it.
TEST(WireCodec, BlobCountsAreChecked) {
  struct Case { uint32_t count; uint32_t limit; bool ok; };
  const Case cases[] = {{3, 100, true}, {4, 100, false}, {0xFFFFFFFFu, 0xFFFFFFFFu, false},
                        {3, 2, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> p;
    krv::Writer w(&p);
    w.U32(c.count);
    w.Bytes("abc", 3);
    krv::Reader r(p.data(), p.size());
    const uint8_t* t = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(r.Blob(&t, &n, c.limit), c.ok) << c.count;
  }
}

TEST(OperationTable, EmptyAndUnknownSlots) {
  for (uint32_t slot : {30u, 39u, 50u, 57u, 63u, 64u, 0xFFFFu})
    EXPECT_EQ(krv::FindOperation(slot), nullptr) << slot;
  ASSERT_NE(krv::FindOperation(10), nullptr);
  EXPECT_STREQ(krv::FindOperation(10)->name, "ReadDataSet");
  EXPECT_STREQ(krv::FindOperation(52)->name, "ConnectToTargetServiceEx");
  EXPECT_TRUE(krv::FindOperation(52)->credential);
  EXPECT_TRUE(krv::FindOperation(0)->legacy);
}

}  // namespace
