// escape_safety_test.cc: escapes in names on disk are read back only for
// characters the code set cannot hold.  Before, "[002F]" came back as "/",
// so a file named "x[002F]..[002F]etc" reached engines as a path, "[0000]"
// cut a name short and "[00E9]" aliased the file named "é".

#include <gtest/gtest.h>

#include <string>

#include "charconv.h"
#include "test_support.h"

namespace {

using charconv_test::FromBytesExact;
using charconv_test::UseCodeset;

struct EscapeCase {
  const char *on_disk;
  std::wstring expected;
};

void ExpectReadBack(const EscapeCase &c) {
  SCOPED_TRACE(c.on_disk);
  std::wstring wide;
  ASSERT_EQ(FromBytesExact(KRloc2uni, c.on_disk, &wide), 0u);
  EXPECT_EQ(wide, c.expected);
}

class Latin1Escapes : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override { UseCodeset("en_US", "ISO-8859-1", GetParam()); }
};

TEST_P(Latin1Escapes, OnlyUnencodableValuesAreDecoded) {
  const EscapeCase cases[] = {
      {"a[4E2D]b", L"a\u4e2db"},  // control row: this one decodes
      {"[4e2d]", L"\u4e2d"},
      {"a[002F]b", L"a[002F]b"},
      {"a[0000]b", L"a[0000]b"},
      {"[00E9]", L"[00E9]"},
      {"x[002F]..[002F]..[002F]etc[002F]passwd", L"x[002F]..[002F]..[002F]etc[002F]passwd"},
      {"a[005C]b[003A]c", L"a[005C]b[003A]c"},
      {"[001F][007F][0085]", L"[001F][007F][0085]"},
      {"[0041]", L"[0041]"},
      // Not escapes at all.
      {"[4E2", L"[4E2"},
      {"[4E2D", L"[4E2D"},
      {"[4E2DX]", L"[4E2DX]"},
      {"[XYZW]", L"[XYZW]"},
      {"[[4E2D]]", L"[\u4e2d]"},
  };
  for (const EscapeCase &c : cases) ExpectReadBack(c);
}

TEST_P(Latin1Escapes, RoundTripThroughTheEscape) {
  const wchar_t name[] = L"r\u00e9sum\u00e9 \u4e2d\u6587 [x].txt";
  char loc[64];
  uint64_t len = sizeof loc;
  ASSERT_EQ(KRuni2loc(loc, &len, name, nullptr, nullptr), 0u);
  EXPECT_STREQ(loc, "r\xE9sum\xE9 [4E2D][6587] [x].txt");
  std::wstring back;
  ASSERT_EQ(FromBytesExact(KRloc2uni, loc, &back), 0u);
  EXPECT_EQ(back, name);
}

TEST_P(Latin1Escapes, FullDestinationWithEscapes) {
  wchar_t wide[3];
  uint64_t len = 2;  // "[4E2D]b" needs two characters and a terminator
  EXPECT_EQ(KRloc2uni(wide, &len, "[4E2D]b", nullptr, nullptr), UTIL_ERR_FIELD_BUFFER_FULL);
  len = 3;
  ASSERT_EQ(KRloc2uni(wide, &len, "[4E2D]b", nullptr, nullptr), 0u);
  EXPECT_EQ(std::wstring(wide), L"\u4e2db");
}

INSTANTIATE_TEST_SUITE_P(MbFunctions, Latin1Escapes, ::testing::Values(0u, 1u));

// Under UTF-8 every character can be held, so no escape is ever written
// and none is read back.
TEST(Utf8Escapes, NothingDecodes) {
  UseCodeset("en_US.UTF-8", "UTF-8", 1);
  ExpectReadBack({"[4E2D][00E9][002F]", L"[4E2D][00E9][002F]"});
  ExpectReadBack({"\xE4\xB8\xAD[4E2D]", L"\u4e2d[4E2D]"});
}

}  // namespace
