// utf16_names_test.cc: wide names as 2-byte UTF-16 units.

#include <gtest/gtest.h>

#include <vector>

#include "sized_alloc.h"
#include "utf16_name.h"
#include "vorn_error.h"

namespace {

std::vector<uint16_t> Units(const uint16_t *text) {
  std::vector<uint16_t> units;
  for (; *text != 0; ++text) units.push_back(*text);
  return units;
}

TEST(Utf16Names, OneUnitPerCharacter) {
  struct Case {
    const wchar_t *wide;
    std::vector<uint16_t> units;
  } cases[] = {
      {L"/VOL/a.DB", {'/', 'V', 'O', 'L', '/', 'a', '.', 'D', 'B'}},
      {L"\u00E9\u07FF\u0800\u20AC\uFFFD", {0xE9, 0x7FF, 0x800, 0x20AC, 0xFFFD}},
      // Above U+FFFF: surrogate pairs, never the low 16 bits.
      {L"a\U0001F600b", {'a', 0xD83D, 0xDE00, 'b'}},
      {L"\U00010000\U0010FFFF", {0xD800, 0xDC00, 0xDBFF, 0xDFFF}},
  };
  for (const Case &c : cases) {
    uint16_t *out = nullptr;
    ASSERT_EQ(FS_Fix4to2ByteUnicode(c.wide, &out), 0u);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Units(out), c.units);
    MemFree(out);
  }
  uint16_t *out = reinterpret_cast<uint16_t *>(1);
  EXPECT_NE(FS_Fix4to2ByteUnicode(L"", &out), 0u);  // refused by the UTF-8 step
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(FS_Fix4to2ByteUnicode(L"a", nullptr), VORN_ERR_INVALID_PARAMETER);
  // What UTF-16 cannot carry is refused, not cut.
  const wchar_t beyond[] = {L'a', static_cast<wchar_t>(0x110000), L'\0'};
  out = reinterpret_cast<uint16_t *>(1);
  EXPECT_NE(FS_Fix4to2ByteUnicode(beyond, &out), 0u);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
