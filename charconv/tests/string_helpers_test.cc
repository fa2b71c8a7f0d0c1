// string_helpers_test.cc: the wide and byte string helpers.

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <string>

#include "charconv.h"

namespace {

TEST(StringHelpers, UninicmpComparesPrefixesIgnoringCase) {
  struct {
    const wchar_t *a, *b;
    uint64_t n;
    int sign;
  } cases[] = {
      {L"ABC", L"abd", 2, 0},   {L"ABC", L"abd", 3, -1}, {L"ABC", L"abc", 100, 0},
      {L"ab", L"abc", 100, -1}, {L"abc", L"ab", 100, 1}, {L"x", L"y", 0, 0},
      {L"", L"", 5, 0},
  };
  for (const auto &c : cases) {
    int32_t r = KRuninicmp(c.a, c.b, c.n);
    // Only the sign is compared, so any negative result counts as -1. For "ABC" and "abd", a limit
    // of 2 stops before c and d differ and gives 0; a limit of 3 gives -1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.n;
  }
  EXPECT_EQ(KRuninicmp(nullptr, L"a", 1), -1);
}

// Each step starts from the buffer the last one left: s runs AbC1, ABC1, abc1, 1cba.
TEST(StringHelpers, InPlaceHelpers) {
  ASSERT_NE(setlocale(LC_CTYPE, "en_US.UTF-8"), nullptr);
  wchar_t w[] = L"ab\u00e9";
  EXPECT_EQ(KRuniupr(w), w);
  EXPECT_EQ(std::wstring(w), L"AB\u00c9");
  EXPECT_EQ(std::wstring(KRunirev(w)), L"\u00c9BA");
  wchar_t one[] = L"x";
  EXPECT_EQ(std::wstring(KRunirev(one)), L"x");

  char s[] = "AbC1";
  EXPECT_STREQ(strupr(s), "ABC1");
  EXPECT_STREQ(strlwr(s), "abc1");
  EXPECT_STREQ(strrev(nullptr, s), "1cba");
  char empty[] = "";
  EXPECT_STREQ(strrev(nullptr, empty), "");

  wchar_t *copy = KRunidup(L"copy \u4e2d");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::wstring(copy), L"copy \u4e2d");
  // The copy belongs to the caller, who releases it with free.
  std::free(copy);
  EXPECT_EQ(KRunidup(nullptr), nullptr);
}

// A match needs an opening bracket, four hex digits and a closing bracket at the very start. Text
// after it is ignored and the value is not judged, so [0000] matches.
TEST(StringHelpers, SpecialSequence) {
  struct {
    const char *s;
    int32_t expected;
  } cases[] = {
      {"[4E2D]", 1}, {"[4e2d]tail", 1}, {"[0000]", 1}, {"[4E2D", 0}, {"[4E2]", 0},
      {"[4E2DA]", 0}, {"x[4E2D]", 0},  {"[G000]", 0}, {"", 0},      {"[", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(isSpecialSequence(c.s), c.expected) << c.s;
  EXPECT_EQ(isSpecialSequence(nullptr), 0);
}

}  // namespace
