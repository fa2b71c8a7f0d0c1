// sized_alloc_test.cc: header offsets, the latch of the header size, the
// refusals at 2 GiB and the resize rules. Runs in its own executable so that
// no other test's live block holds the latch.

#include "sized_alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "debug_log.h"

namespace {

uint32_t StoredTotal(const void *block, size_t header) {
  uint32_t total;
  std::memcpy(&total, static_cast<const unsigned char *>(block) - header, sizeof(total));
  return total;
}

class SizedAlloc : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MemBytesInUse(), 0u) << "a block outlived its test"; }
  void TearDown() override {
    SetDebugFlags2(0, nullptr, nullptr);
    EXPECT_EQ(MemBytesInUse(), 0u);
  }
};

TEST_F(SizedAlloc, HeaderOffsetsFollowTheWideBit) {
  struct Case { uint32_t word2; size_t header; };
  for (Case c : {Case{0, 4}, Case{DBG2_WIDE_HEADERS, 16}}) {
    SetDebugFlags2(c.word2, nullptr, nullptr);
    void *block = MemAlloc(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(MemHeaderSize(), c.header);
    EXPECT_EQ(StoredTotal(block, c.header), 100 + c.header);
    EXPECT_EQ(MemUsableSize(block), 100u);
    EXPECT_EQ(MemBytesInUse(), 100 + c.header);
    MemFree(block);
  }
}

// Regression: the header size used to follow the bit at every call, so a
// block allocated before the configuration file set 0x10000 was freed with a
// 16-byte header it never had.
TEST_F(SizedAlloc, HeaderSizeIsLatchedWhileBlocksLive) {
  void *early = MemAlloc(8);  // narrow header
  ASSERT_NE(early, nullptr);
  SetDebugFlags2(DBG2_WIDE_HEADERS, nullptr, nullptr);
  void *later = MemAlloc(8);
  EXPECT_EQ(MemHeaderSize(), 4u);
  EXPECT_EQ(StoredTotal(later, 4), 12u);
  MemFree(early);
  MemFree(later);
  EXPECT_EQ(MemHeaderSize(), 16u);  // no block lives: the bit decides again
  void *wide = MemAlloc(8);
  SetDebugFlags2(0, nullptr, nullptr);
  EXPECT_EQ(StoredTotal(wide, 16), 24u);
  MemFree(wide);
}

TEST_F(SizedAlloc, RefusesSizesAtTwoGibibytes) {
  EXPECT_EQ(MemAlloc(0x80000000u), nullptr);
  EXPECT_EQ(MemAlloc(0x100000010ull), nullptr);  // low 32 bits look small
  EXPECT_EQ(MemAllocEx(SIZE_MAX), nullptr);
  EXPECT_EQ(MemCalloc(0x10000, 0x10001), nullptr);
  EXPECT_EQ(MemCalloc(SIZE_MAX / 2, 3), nullptr);  // product overflows
  EXPECT_EQ(MemCallocEx(0x80000000u, 1, 7), nullptr);
  void *block = MemAlloc(16);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 16);
  EXPECT_EQ(MemRealloc(block, 0x80000000u), nullptr);
  EXPECT_EQ(static_cast<unsigned char *>(block)[15], 0xAB);  // left alone
  MemFree(block);
}

TEST_F(SizedAlloc, CallocClearsAndReallocNeverShrinks) {
  auto *zeroed = static_cast<unsigned char *>(MemCallocEx(4, 8, 0));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(zeroed[i], 0);
  std::memcpy(zeroed, "abcdefgh", 8);
  EXPECT_EQ(MemRealloc(zeroed, 32), zeroed);
  EXPECT_EQ(MemRealloc(zeroed, 1), zeroed);
  auto *grown = static_cast<unsigned char *>(MemRealloc(zeroed, 4096));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, "abcdefgh", 8), 0);
  EXPECT_EQ(MemRealloc(grown, 0), nullptr);  // frees
  EXPECT_EQ(MemRealloc(nullptr, 0), nullptr);
  void *fresh = MemRealloc(nullptr, 10);
  ASSERT_NE(fresh, nullptr);
  MemFree(fresh);
  MemFree(nullptr);
}

}  // namespace
