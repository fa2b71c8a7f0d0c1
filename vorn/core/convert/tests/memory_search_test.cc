// memory_search_test.cc: bitmap searches against a bit-by-bit reference
// over every range of small maps (heap blocks of exact size, so a read past
// the map shows under ASan), the word edges, the searches, the ring step
// and the hexadecimal reader.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "convert_memory.h"

namespace {

// An exact-size heap copy, so reading one byte too far is caught.
std::unique_ptr<uint8_t[]> HeapCopy(const std::vector<uint8_t> &bytes) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  return copy;
}

// Bits count from the lowest bit of byte 0, so bit 9 is mask 0x02 of the second byte. The range is
// half open: to itself is not read, and from at or past to gives -1. There is no check for null or
// a negative from, so the tests call it only with ranges inside the map.
int64_t Reference(const uint8_t *map, int64_t from, int64_t to, bool set) {
  for (int64_t i = from; i < to; ++i) {
    if (((map[i / 8] >> (i % 8)) & 1) == (set ? 1 : 0)) return i;
  }
  return -1;
}

TEST(BitmapTest, SearchesMatchTheReferenceOverEveryRange) {
  // The fixed seed gives the same maps on every run, so a failing range can be reproduced. The
  // generator relies on unsigned arithmetic wrapping.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  // The sizes lie below, at and just above multiples of eight bytes, so maps with and without a
  // leftover tail are both searched.
  for (size_t bytes : {1u, 2u, 7u, 8u, 9u, 17u, 24u, 33u}) {
    for (int fill = 0; fill < 6; ++fill) {
      std::vector<uint8_t> v(bytes);
      for (auto &b : v) {
        // Mostly uniform bytes with a few odd bits, so the word skip is used.
        const uint32_t r = next() >> 16;
        // Fill 0 is all clear, 1 all set, 2 and 3 are random bytes. Fills 4 and 5 are replaced on
        // the next line.
        b = fill < 2 ? (fill == 0 ? 0x00 : 0xFF) : static_cast<uint8_t>(r);
        // About one byte in eight is odd, the rest are 0x00 for fill 4 and 0xFF for fill 5. The
        // shift drops the three bits just found to be zero; without it every odd byte would have
        // bits 0 to 2 clear.
        if (fill >= 4) b = (r & 7) == 0 ? static_cast<uint8_t>(r >> 3) : (fill == 4 ? 0x00 : 0xFF);
      }
      auto map = HeapCopy(v);
      const int64_t bits = static_cast<int64_t>(bytes * 8);
      for (int64_t from = 0; from <= bits; ++from) {
        // Starting at from includes the empty range at every position, even at the end of the map.
        // For 33 bytes this makes 265 * 266 / 2 = 35245 ranges per fill.
        for (int64_t to = from; to <= bits; ++to) {
          ASSERT_EQ(Bitmap_FindFirstSet(map.get(), from, to), Reference(map.get(), from, to, true))
              << bytes << " bytes, fill " << fill << ", [" << from << ", " << to << ")";
          ASSERT_EQ(Bitmap_FindFirstClear(map.get(), from, to),
                    Reference(map.get(), from, to, false))
              << bytes << " bytes, fill " << fill << ", [" << from << ", " << to << ")";
        }
      }
    }
  }
}

TEST(BitmapTest, SingleBitsAtWordEdges) {
  for (int64_t bit : {0, 7, 8, 63, 64, 65, 127, 128, 200, 255}) {
    SCOPED_TRACE(bit);
    auto set = HeapCopy(std::vector<uint8_t>(32, 0x00));
    auto clear = HeapCopy(std::vector<uint8_t>(32, 0xFF));
    ASSERT_EQ(Bitmap_SetBit(set.get(), bit), 0);
    // The bit is cleared by hand: bit 200 is mask 0x01 of byte 25, which becomes 0xFE. The cast is
    // needed because the complement is computed in a wider type.
    clear[bit / 8] = static_cast<uint8_t>(clear[bit / 8] & ~(1u << (bit % 8)));
    EXPECT_EQ(Bitmap_TestBit(set.get(), bit), 1u);
    EXPECT_EQ(Bitmap_TestBit(clear.get(), bit), 0u);
    EXPECT_EQ(Bitmap_FindFirstSet(set.get(), 0, 256), bit);
    EXPECT_EQ(Bitmap_FindFirstClear(clear.get(), 0, 256), bit);
    EXPECT_EQ(Bitmap_FindFirstSet(set.get(), 0, bit), -1) << "to is not searched";
    EXPECT_EQ(Bitmap_FindFirstSet(set.get(), bit, bit + 1), bit);
    // For bit 255 this range is [256, 256), which is empty and must not read byte 32.
    EXPECT_EQ(Bitmap_FindFirstSet(set.get(), bit + 1, 256), -1);
  }
}

TEST(BitmapTest, ExamplesAndBadArguments) {
  const uint8_t ffThen01[2] = {0xFF, 0x01};
  const uint8_t zeros[2] = {0x00, 0x00};
  // 0xFF sets bits 0 to 7 and 0x01 sets bit 8, so the first clear bit is 9.
  EXPECT_EQ(Bitmap_FindFirstClear(ffThen01, 0, 16), 9);
  EXPECT_EQ(Bitmap_FindFirstSet(zeros, 0, 16), -1);
  // Bits 5 to 8 are set, so the -1 here and in the next two calls comes from the range being
  // empty, reversed or negative, not from a lack of set bits.
  EXPECT_EQ(Bitmap_FindFirstSet(ffThen01, 5, 5), -1);
  EXPECT_EQ(Bitmap_FindFirstSet(ffThen01, 9, 3), -1);
  EXPECT_EQ(Bitmap_FindFirstSet(ffThen01, -1, 16), -1);
  EXPECT_EQ(Bitmap_FindFirstSet(nullptr, 0, 16), -1);
  EXPECT_EQ(Bitmap_TestBit(nullptr, 0), 0u);
  EXPECT_EQ(Bitmap_TestBit(ffThen01, -1), 0u);
  EXPECT_EQ(Bitmap_SetBit(nullptr, 0), -1);
}

TEST(MemSearchTest, ByteSearches) {
  const std::vector<uint8_t> text = {'a', 'b', 'c', 'a', 'b', 'd', 'x'};
  auto buf = HeapCopy(text);
  const uint8_t *b = buf.get();
  const struct {
    const char *pattern;
    int64_t at;  // -1: not found
  } kCases[] = {{"ab", 0}, {"abd", 3}, {"dx", 5}, {"x", 6}, {"abcabdx", 0},
                {"abcabdxy", -1}, {"xa", -1}, {"bd", 4}, {"", -1}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.pattern);
    // The buffer has no terminator, so its length must be passed. An empty pattern counts as not
    // found, and "abd" must be found at 3 although "ab" already matches at 0.
    void *hit = MemSearch(b, c.pattern, text.size(), std::strlen(c.pattern));
    EXPECT_EQ(hit, c.at < 0 ? nullptr : const_cast<uint8_t *>(b + c.at));
    EXPECT_EQ(MemSearchText(b, c.pattern, text.size()), hit);
  }
  // The buffer's last byte equals the pattern's first: no read past it.
  EXPECT_EQ(MemSearch(b, "xy", text.size(), 2), nullptr);
  EXPECT_EQ(MemSearch(nullptr, "a", 1, 1), nullptr);

  EXPECT_EQ(MemFindByte('c', b, text.size()), 2);
  EXPECT_EQ(MemFindByte('x', b, text.size()), 6);
  EXPECT_EQ(MemFindByte('x', b, 6), -1);
  EXPECT_EQ(MemFindByte('a', nullptr, 4), -1);

  // Equal gives -1 and different gives 0, the reverse of what a reader used to memcmp expects.
  // Zero bytes compare as equal.
  EXPECT_EQ(MemIsEqual(b, "abcabdx", 7), -1);
  EXPECT_EQ(MemIsEqual(b, "abcabdy", 7), 0);
  EXPECT_EQ(MemIsEqual(b, "zzz", 0), -1);
}

TEST(MemSearchTest, WideSearch) {
  const std::vector<wchar_t> text = {L'a', L'b', L'\u4E2D', L'a', L'b', L'c'};
  std::unique_ptr<wchar_t[]> buf(new wchar_t[text.size()]);
  std::copy(text.begin(), text.end(), buf.get());
  const struct {
    const wchar_t *pattern;
    int64_t at;
  } kCases[] = {{L"ab", 0}, {L"abc", 3}, {L"\u4E2Da", 2}, {L"c", 5}, {L"cd", -1}, {L"ba", -1}};
  for (const auto &c : kCases) {
    // Both lengths count wchar_t elements, not bytes.
    wchar_t *hit = UniMemSearch(buf.get(), c.pattern, text.size(), std::wcslen(c.pattern));
    EXPECT_EQ(hit, c.at < 0 ? nullptr : buf.get() + c.at) << c.at;
  }
  EXPECT_EQ(UniMemSearch(buf.get(), L"a", text.size(), 0), nullptr);
}

TEST(MemSearchTest, ArraysAndSlots) {
  // Unaligned element arrays, as they sit inside records.
  uint8_t raw[1 + 4 * 4];
  const uint32_t words[4] = {7, 9, 0xFFFFFFFF, 9};
  // The address raw + 1 need not be aligned for uint32_t, so the values are copied as bytes
  // instead of stored through a typed pointer.
  std::memcpy(raw + 1, words, sizeof words);
  EXPECT_EQ(FindU32(9, raw + 1, 4), 1);
  EXPECT_EQ(FindU32(0xFFFFFFFF, raw + 1, 4), 2);
  EXPECT_EQ(FindU32(8, raw + 1, 4), -1);
  EXPECT_EQ(FindU32(9, raw + 1, 1), -1);
  const uint16_t halves[3] = {1, 2, 2};
  std::memcpy(raw + 1, halves, sizeof halves);
  EXPECT_EQ(FindU16(2, raw + 1, 3), 1);
  EXPECT_EQ(FindU16(3, raw + 1, 3), -1);

  FillU32(0xA5A5A5A5, raw + 1, 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(raw[1 + i], 0xA5);

  struct Slot {
    void *owner;
    uint32_t value;
  };
  int dummy = 0;
  Slot slots[3] = {{&dummy, 1}, {nullptr, 2}, {nullptr, 3}};
  // A slot is free when the pointer at its start is null; the value field plays no part. The first
  // free one wins, here index 1.
  EXPECT_EQ(FindFreeSlot(slots, sizeof(Slot), 3), 1);
  slots[1].owner = &dummy;
  EXPECT_EQ(FindFreeSlot(slots, sizeof(Slot), 3), 2);
  EXPECT_EQ(FindFreeSlot(slots, sizeof(Slot), 2), -1);
  EXPECT_EQ(FindFreeSlot(slots, 2, 3), -1) << "a record smaller than its pointer field";
}

TEST(SmallOperationsTest, RingStep) {
  const struct {
    uint32_t index, size, next;
  } kCases[] = {{63, 64, 0}, {5, 64, 6}, {0, 64, 1}, {0, 1, 0}, {0, 0, 0}, {70, 64, 0},
                {0xFFFFFFFF, 64, 0}, {0xFFFFFFFE, 0xFFFFFFFF, 0}};
  // An index at or past the size steps to 0, not to a remainder: 70 in a ring of 64 gives 0, not
  // 7. Size 0 also gives 0, and 0xFFFFFFFF must not slip through by wrapping.
  for (const auto &c : kCases) EXPECT_EQ(NextRingIndex(c.index, c.size), c.next) << c.index;
}

TEST(SmallOperationsTest, HexText) {
  const struct {
    const char *text;
    uint32_t value;
  } kCases[] = {{"1f", 31},         {"1F", 31},        {"0", 0},          {"aBcD", 0xABCD},
                {"FFFFFFFF", 0xFFFFFFFF}, {"00000001", 1}, {"123456789", 0}, {"", 0},
                {"1g", 0},         {"0x1", 0},        {" 1", 0},         {"1 ", 0}};
  // Bad text and a real zero both give 0, so the result alone cannot tell them apart. Nine digits,
  // a prefix or a space on either side make the text bad.
  for (const auto &c : kCases) EXPECT_EQ(HexTextToNumber(c.text), c.value) << c.text;
  EXPECT_EQ(HexTextToNumber(nullptr), 0u);
}

TEST(SmallOperationsTest, CaseOperations) {
  char text[] = "aBc-1z";
  // The text is changed in place and the same pointer is returned, which is why it is a writable
  // array and not a literal.
  EXPECT_EQ(StrToUpper(text), text);
  EXPECT_STREQ(text, "ABC-1Z");
  EXPECT_STREQ(StrToLower(text), "abc-1z");
  EXPECT_EQ(StrToUpper(nullptr), nullptr);

  EXPECT_EQ(UniStrNCaseCompare(L"ABC", L"abd", 2), 0);
  EXPECT_LT(UniStrNCaseCompare(L"ABC", L"abd", 3), 0);
  // The limit of 9 runs past both texts; the order is decided at the third character, e against d,
  // with case ignored.
  EXPECT_GT(UniStrNCaseCompare(L"abE", L"ABD", 9), 0);
  EXPECT_EQ(UniStrNCaseCompare(L"ab", L"ABC", 5), 0) << "cut to the shorter text";
  EXPECT_EQ(UniStrNCaseCompare(L"x", L"y", 0), 0);
  EXPECT_EQ(UniStrNCaseCompare(nullptr, L"y", 1), -1);
}

}  // namespace
