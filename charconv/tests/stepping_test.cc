// stepping_test.cc: stepping over characters of the server's code set.
// QZPrevChar used to step back by the length of the character at the
// position (not the one before it), which split characters and could step
// before the start of the string.

#include <gtest/gtest.h>

#include <vector>

#include "charconv.h"
#include "test_support.h"

namespace {

using charconv_test::UseCodeset;

// "a", "é" (2 bytes), "€" (3), U+1F600 (4), "b".
const char kUtf8[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b";
const std::vector<int> kBoundaries = {0, 1, 3, 6, 10, 11};

class Utf8Stepping : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override { UseCodeset("en_US.UTF-8", "UTF-8", GetParam()); }
};

TEST_P(Utf8Stepping, NextCharWalksWholeCharacters) {
  std::vector<int> seen;
  for (const char *p = kUtf8; *p != '\0'; p = QZNextChar(p)) seen.push_back(static_cast<int>(p - kUtf8));
  seen.push_back(static_cast<int>(sizeof kUtf8 - 1));
  EXPECT_EQ(seen, kBoundaries);
  EXPECT_EQ(QZCharType(""), 1);
  EXPECT_EQ(QZCharType("\xE9x"), 1);  // invalid: one byte
}

TEST_P(Utf8Stepping, PrevCharFindsThePreviousBoundary) {
  for (size_t i = 1; i < kBoundaries.size(); ++i) {
    const char *pos = kUtf8 + kBoundaries[i];
    EXPECT_EQ(QZPrevChar(kUtf8, pos) - kUtf8, kBoundaries[i - 1]) << kBoundaries[i];
  }
  // From inside a character: the start of that character.
  EXPECT_EQ(QZPrevChar(kUtf8, kUtf8 + 8) - kUtf8, 6);
  // Never before the start.
  EXPECT_EQ(QZPrevChar(kUtf8, kUtf8), kUtf8);
  EXPECT_EQ(QZPrevChar(kUtf8 + 3, kUtf8 + 1), kUtf8 + 3);
  EXPECT_EQ(QZPrevChar(kUtf8, kUtf8 + 1), kUtf8);
}

INSTANTIATE_TEST_SUITE_P(MbFunctions, Utf8Stepping, ::testing::Values(0u, 1u));

TEST(Stepping, MblenFollowsTheConfiguredCodeset) {
  UseCodeset("C", "UTF-8", 0);
  EXPECT_EQ(kr_mblen("", 8), 0);
  EXPECT_EQ(kr_mblen("\xE2\x82\xAC", 8), 3);
  EXPECT_EQ(kr_mblen("\xE2\x82\xAC", 2), 1);  // cut by the limit: unsure
  EXPECT_EQ(kr_mblen("\xE2\x82", 8), 1);      // cut by the string's end
  EXPECT_EQ(kr_mblen("\xFF", 8), 1);
  EXPECT_EQ(QZCharType("\xF0\x9F\x98\x80"), 4);  // not limited by the C locale's MB_CUR_MAX
}

TEST(Stepping, SingleByteCodeset) {
  UseCodeset("en_US", "ISO-8859-1", 1);
  const char s[] = "\xE9t\xE9";
  EXPECT_EQ(QZCharType(s), 1);
  EXPECT_EQ(QZNextChar(s), s + 1);
  EXPECT_EQ(QZPrevChar(s, s + 3), s + 2);
  EXPECT_EQ(QZPrevChar(s, s), s);
}

}  // namespace
