// codeset_conversion_test.cc: conversions through the server's code set,
// each run with the C library's locale functions off and on.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "charconv.h"
#include "test_support.h"

namespace {

using charconv_test::FromBytesExact;
using charconv_test::ToBytesExact;
using charconv_test::UseCodeset;

class Latin1Codeset : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override { UseCodeset("en_US", "ISO-8859-1", GetParam()); }
};

TEST_P(Latin1Codeset, EscapesWhatItCannotHoldAndReadsItBack) {
  std::string loc;
  ASSERT_EQ(ToBytesExact(KRuni2loc, L"a\u4e2d\u00e9", &loc), 0u);
  EXPECT_EQ(loc, "a[4E2D]\xE9");

  std::wstring wide;
  ASSERT_EQ(FromBytesExact(KRloc2uni, "a[4E2D]\xE9", &wide), 0u);
  EXPECT_EQ(wide, L"a\u4e2d\u00e9");
  ASSERT_EQ(FromBytesExact(KRloc2uniNoMap, "[4E2D]", &wide), 0u);
  EXPECT_EQ(wide, L"[4E2D]");

  uint64_t len = 0;
  EXPECT_EQ(KRuni2locNoMap(nullptr, &len, L"a\u4e2d", nullptr, nullptr), UTIL_ERR_INVALID_PARAMETER);
  char buf[32];
  len = sizeof buf;
  EXPECT_EQ(KRuni2locNoMap(buf, &len, L"a\u4e2d", nullptr, nullptr), UTIL_ERR_INVALID_PARAMETER);
}

// Escapes above 0xFFFF and of negative values are longer than six bytes;
// the size query has to count them, or a buffer of the queried size is
// overrun (AddressSanitizer watches the exact heap buffers).
TEST_P(Latin1Codeset, LongEscapesFitTheQueriedSize) {
  struct {
    std::wstring src;
    const char *expected;
  } cases[] = {
      {L"\U0001F600", "[1F600]"},
      {L"x\U0001F600y\U0010FFFF", "x[1F600]y[10FFFF]"},
      {std::wstring(L"n") + static_cast<wchar_t>(-5), "n[FFFFFFFB]"},
      {std::wstring(1, static_cast<wchar_t>(0x80000000)), "[80000000]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expected);
    uint64_t size = 0;
    ASSERT_EQ(KRuni2loc(nullptr, &size, c.src.c_str(), nullptr, nullptr), 0u);
    EXPECT_EQ(size, std::strlen(c.expected) + 1);
    std::vector<char> exact(size);
    uint64_t len = size;
    ASSERT_EQ(KRuni2loc(exact.data(), &len, c.src.c_str(), nullptr, nullptr), 0u);
    EXPECT_EQ(std::string(exact.data()), c.expected);
    EXPECT_EQ(len, size);  // the capacity, unchanged
    std::vector<char> short_buf(size - 1);
    len = size - 1;
    EXPECT_EQ(KRuni2loc(short_buf.data(), &len, c.src.c_str(), nullptr, nullptr),
              UTIL_ERR_FIELD_BUFFER_FULL);
  }
}

TEST_P(Latin1Codeset, CapacityBoundariesOfEveryDirection) {
  // "été" is 4 bytes with its terminator in ISO-8859-1, 6 in UTF-8.
  const char loc[] = "\xE9t\xE9";
  uint64_t size = 0;
  ASSERT_EQ(KRloc2utf8(nullptr, &size, loc, nullptr, nullptr), 0u);
  EXPECT_EQ(size, 6u);
  std::vector<char> utf(size);
  uint64_t len = size - 1;
  EXPECT_EQ(KRloc2utf8(utf.data(), &len, loc, nullptr, nullptr), UTIL_ERR_FIELD_BUFFER_FULL);
  len = size;
  ASSERT_EQ(KRloc2utf8(utf.data(), &len, loc, nullptr, nullptr), 0u);
  EXPECT_EQ(std::string(utf.data()), "\xC3\xA9t\xC3\xA9");

  ASSERT_EQ(KRutf82loc(nullptr, &size, utf.data(), nullptr, nullptr), 0u);
  EXPECT_EQ(size, 4u);
  char back[4];
  len = sizeof back;
  ASSERT_EQ(KRutf82loc(back, &len, utf.data(), nullptr, nullptr), 0u);
  EXPECT_EQ(std::string(back), loc);
  len = 0;
  EXPECT_EQ(KRutf82loc(nullptr, &len, "\xE4\xB8\xAD", nullptr, nullptr), UTIL_ERR_INVALID_PARAMETER);

  ASSERT_EQ(KRloc2uni(nullptr, &size, loc, nullptr, nullptr), 0u);
  EXPECT_EQ(size, 4u);
  wchar_t wide[4];
  len = 3;
  EXPECT_EQ(KRloc2uni(wide, &len, loc, nullptr, nullptr), UTIL_ERR_FIELD_BUFFER_FULL);
  len = 4;
  ASSERT_EQ(KRloc2uni(wide, &len, loc, nullptr, nullptr), 0u);
  EXPECT_EQ(std::wstring(wide), L"\u00e9t\u00e9");

  ASSERT_EQ(KRuni2loc(nullptr, &size, L"\u00e9t\u00e9", nullptr, nullptr), 0u);
  EXPECT_EQ(size, 4u);
  len = 3;
  EXPECT_EQ(KRuni2loc(back, &len, L"\u00e9t\u00e9", nullptr, nullptr), UTIL_ERR_FIELD_BUFFER_FULL);
}

TEST_P(Latin1Codeset, MissingArguments) {
  uint64_t len = 8;
  char buf[8];
  wchar_t wbuf[8];
  EXPECT_EQ(KRuni2loc(buf, &len, nullptr, nullptr, nullptr), UTIL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(KRuni2loc(buf, nullptr, L"a", nullptr, nullptr), UTIL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(KRloc2uni(wbuf, &len, nullptr, nullptr, nullptr), UTIL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(KRloc2utf8(buf, nullptr, "a", nullptr, nullptr), UTIL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(KRutf82loc(buf, &len, nullptr, nullptr, nullptr), UTIL_ERR_INVALID_PARAMETER);
}

INSTANTIATE_TEST_SUITE_P(MbFunctions, Latin1Codeset, ::testing::Values(0u, 1u));

class Utf8Codeset : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override { UseCodeset("en_US.UTF-8", "UTF-8", GetParam()); }
};

// A Latin-1 name under UTF-8 is bad input, not a full buffer: a caller
// that grows its buffer on "buffer too small" must stop at once.
TEST_P(Utf8Codeset, ForeignNameIsInvalidNotTooSmall) {
  const char latin1[] = "caf\xE9.txt";
  uint64_t size = 0;
  EXPECT_EQ(KRloc2uni(nullptr, &size, latin1, nullptr, nullptr), UTIL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(KRloc2utf8(nullptr, &size, latin1, nullptr, nullptr), UTIL_ERR_INVALID_PARAMETER);

  using Convert = uint32_t (*)(const char *, uint64_t);
  const Convert grows[] = {
      [](const char *s, uint64_t cap) {
        std::vector<wchar_t> b(cap);
        return KRloc2uni(b.data(), &cap, s, nullptr, nullptr);
      },
      [](const char *s, uint64_t cap) {
        std::vector<wchar_t> b(cap);
        return KRloc2uniNoMap(b.data(), &cap, s, nullptr, nullptr);
      },
      [](const char *s, uint64_t cap) {
        std::vector<char> b(cap);
        return KRloc2utf8(b.data(), &cap, s, nullptr, nullptr);
      },
  };
  for (Convert convert : grows) {
    uint64_t cap = 4;
    uint32_t rc;
    int rounds = 0;
    while ((rc = convert(latin1, cap)) == UTIL_ERR_FIELD_BUFFER_FULL && rounds < 20) {
      cap *= 2;
      ++rounds;
    }
    EXPECT_EQ(rc, UTIL_ERR_INVALID_PARAMETER);
    EXPECT_LE(rounds, 1);  // one growth past the first short buffer at most
  }
  // The same name with an escape in it takes the character-wise path.
  std::wstring wide;
  EXPECT_EQ(FromBytesExact(KRloc2uni, "caf\xE9[4E2D]", &wide), UTIL_ERR_INVALID_PARAMETER);
}

TEST_P(Utf8Codeset, NamesRoundTrip) {
  const wchar_t name[] = L"\u00dcberweisung_\u4e2d\u6587_\u20ac.pdf";
  std::string loc;
  ASSERT_EQ(ToBytesExact(KRuni2loc, name, &loc), 0u);
  EXPECT_EQ(loc, "\xC3\x9C" "berweisung_\xE4\xB8\xAD\xE6\x96\x87_\xE2\x82\xAC.pdf");
  std::wstring back;
  ASSERT_EQ(FromBytesExact(KRloc2uni, loc.c_str(), &back), 0u);
  EXPECT_EQ(back, name);
}

// An ASCII name is its own bytes, measured and converted without the
// converter; one character past ASCII, or a kept byte, goes through it.
TEST_P(Utf8Codeset, AsciiNamesAreTheirOwnBytes) {
  const struct {
    const wchar_t *name;
    const char *bytes;
  } cases[] = {
      {L"", ""},
      {L"plain-name_01.txt", "plain-name_01.txt"},
      {L"\x7F", "\x7F"},
      {L"a\x80", "a\xC2\x80"},
      {L"x\xDCE9", "x\xE9"},  // a kept byte of a name outside the code set
  };
  for (const auto &c : cases) {
    std::string bytes;
    ASSERT_EQ(ToBytesExact(KRuni2loc, c.name, &bytes), 0u) << c.bytes;
    EXPECT_EQ(bytes, c.bytes);
    const uint64_t exact = std::strlen(c.bytes) + 1;
    std::vector<char> room(exact);
    uint64_t len = exact - 1;  // one short: refused as too small
    EXPECT_EQ(KRuni2loc(room.data(), &len, c.name, nullptr, nullptr), UTIL_ERR_FIELD_BUFFER_FULL)
        << c.bytes;
  }
}

INSTANTIATE_TEST_SUITE_P(MbFunctions, Utf8Codeset, ::testing::Values(0u, 1u));

// The converter drops Unicode tag characters (U+E0000 to U+E007F) under
// EUC-JP but asks room for a whole character before it does; a buffer of
// the queried size must still hold every result, wide or UTF-8 source.
class EucJpCodeset : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override { UseCodeset("C", "EUC-JP", GetParam()); }
};

TEST_P(EucJpCodeset, TagCharactersFitTheQueriedSize) {
  const struct {
    std::wstring wide;
    const char *utf8;
    const char *expected;
  } cases[] = {
      {L"\U000E007F", "\xF3\xA0\x81\xBF", ""},
      {L"\u3042\U000E0041", "\xE3\x81\x82\xF3\xA0\x81\x81", "\xA4\xA2"},
      {L"a\U000E0000\U000E0041b", "a\xF3\xA0\x80\x80\xF3\xA0\x81\x81" "b", "ab"},
      {L"\U0001F600\U000E0041", nullptr, "[1F600]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << static_cast<uint32_t>(c.wide[0]));
    std::string loc;
    ASSERT_EQ(ToBytesExact(KRuni2loc, c.wide.c_str(), &loc), 0u);
    EXPECT_EQ(loc, c.expected);
    if (c.utf8 == nullptr) continue;
    uint64_t size = 0;
    ASSERT_EQ(KRutf82loc(nullptr, &size, c.utf8, nullptr, nullptr), 0u);
    EXPECT_EQ(size, std::strlen(c.expected) + 1);
    std::vector<char> exact(size);
    ASSERT_EQ(KRutf82loc(exact.data(), &size, c.utf8, nullptr, nullptr), 0u);
    EXPECT_EQ(std::string(exact.data()), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(MbFunctions, EucJpCodeset, ::testing::Values(0u, 1u));

// The locale functions convert by LC_CTYPE; they must not be used when the
// configured code set is another one.  After a conversion by the locale
// functions KRloc2uni reports the characters written; after iconv the
// length is left alone, which tells the two paths apart.
TEST(MbFunctionChoice, UsedOnlyWhenLocaleMatchesTheCodeset) {
  UseCodeset("en_US", "UTF-8", 1);  // LC_CTYPE is ISO-8859-1
  wchar_t wide[8];
  uint64_t len = 8;
  ASSERT_EQ(KRloc2uni(wide, &len, "\xC3\xA9", nullptr, nullptr), 0u);
  EXPECT_EQ(std::wstring(wide), L"\u00e9");
  EXPECT_EQ(len, 8u);
  char loc[8];
  len = sizeof loc;
  ASSERT_EQ(KRuni2loc(loc, &len, L"\u00e9", nullptr, nullptr), 0u);
  EXPECT_EQ(std::string(loc), "\xC3\xA9");

  ASSERT_EQ(KRInitUniLibrary("iso-8859-1"), 0);  // same set, other spelling
  len = 8;
  ASSERT_EQ(KRloc2uni(wide, &len, "\xE9t", nullptr, nullptr), 0u);
  EXPECT_EQ(std::wstring(wide), L"\u00e9t");
  EXPECT_EQ(len, 2u);
}

// Each thread keeps its converters between conversions; one kept from
// before a change of code set must not convert after it.
TEST(KeptConverters, FollowEveryChangeOfCodeset) {
  for (int round = 0; round < 3; ++round) {
    for (const char *codeset : {"ISO-8859-1", "UTF-8"}) {
      UseCodeset("en_US", codeset, 0);
      const bool latin1 = codeset[0] == 'I';
      std::string bytes;
      ASSERT_EQ(ToBytesExact(KRuni2loc, L"\u00e9t", &bytes), 0u) << codeset;
      EXPECT_EQ(bytes, latin1 ? "\xE9t" : "\xC3\xA9t") << codeset;
      std::wstring wide;
      ASSERT_EQ(FromBytesExact(KRloc2uni, latin1 ? "\xE9t" : "\xC3\xA9t", &wide), 0u) << codeset;
      EXPECT_EQ(wide, L"\u00e9t") << codeset;
    }
  }
}

}  // namespace
