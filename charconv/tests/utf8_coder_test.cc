// utf8_coder_test.cc: the library's own UTF-8 coder and the wide <-> UTF-8
// conversions.

#include <gtest/gtest.h>

#include <string>

#include "charconv.h"

namespace {

TEST(Utf8Coder, WideToUtf8SizesAndCapacity) {
  const wchar_t src[] = L"a\u00e9\u20ac";
  uint64_t len = 0;
  ASSERT_EQ(KRuni2utf8(nullptr, src, &len), 0u);
  EXPECT_EQ(len, 6u);

  char buf[8];
  len = 6;  // no room for the terminator
  EXPECT_EQ(KRuni2utf8(buf, src, &len), UTIL_ERR_FIELD_BUFFER_FULL);
  len = 7;
  ASSERT_EQ(KRuni2utf8(buf, src, &len), 0u);
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(std::string(buf), "a\xC3\xA9\xE2\x82\xAC");
}

TEST(Utf8Coder, Utf8ToWideSizesAndCapacity) {
  const char src[] = "a\xC3\xA9\xE2\x82\xAC";
  uint64_t len = 0;
  ASSERT_EQ(KRutf82uni(nullptr, src, &len), 0u);
  EXPECT_EQ(len, 3u);
  wchar_t buf[4];
  len = 3;
  EXPECT_EQ(KRutf82uni(buf, src, &len), UTIL_ERR_FIELD_BUFFER_FULL);
  len = 4;
  ASSERT_EQ(KRutf82uni(buf, src, &len), 0u);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(std::wstring(buf), L"a\u00e9\u20ac");
}

struct DecodeCase {
  const char *bytes;
  int32_t used;   // -1: fails
  wchar_t value;
};

TEST(Utf8Coder, DecodesOneCharacter) {
  const DecodeCase cases[] = {
      {"a", 1, L'a'},
      {"\xC3\xA9", 2, 0xE9},
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},  // the whole value, never its low 16 bits
      {"\xC0\x80", -1, 0},              // overlong NUL
      {"\xE0\x80\xAF", -1, 0},          // overlong "/"
      {"\xC3", -1, 0},                  // cut short by the terminator
      {"\x80", -1, 0},                  // lone continuation byte
      {"\xFF", -1, 0},
      // Values above 0xFFFF whose low 16 bits would be "/" or NUL.
      {"\xF0\x90\x80\xAF", 4, 0x1002F},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xF4\x90\x80\x80", -1, 0},          // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", -1, 0},      // 5-byte form
      {"\xFC\x84\x80\x80\x80\x80", -1, 0},  // 6-byte form
  };
  for (const DecodeCase &c : cases) {
    SCOPED_TRACE(c.bytes);
    wchar_t wc = 0;
    EXPECT_EQ(kr_utf2uni(&wc, c.bytes), c.used);
    if (c.used > 0) {
      EXPECT_EQ(static_cast<uint32_t>(wc), static_cast<uint32_t>(c.value));
    }
  }
}

// Characters above U+FFFF keep their value; what UTF-8 cannot carry is
// refused, never changed into another character.
TEST(Utf8Coder, EncodesWholeValuesAndRefusesWhatUtf8CannotCarry) {
  struct {
    wchar_t wc;
    const char *bytes;  // null: refused
  } cases[] = {
      {L'a', "a"},
      {0x7FF, "\xDF\xBF"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {static_cast<wchar_t>(0x1002F), "\xF0\x90\x80\xAF"},  // cut, it was "/"
      {static_cast<wchar_t>(0x10000), "\xF0\x90\x80\x80"},  // cut, it was NUL
      {static_cast<wchar_t>(0x10FFFF), "\xF4\x8F\xBF\xBF"},
      {static_cast<wchar_t>(0x110000), nullptr},
      {static_cast<wchar_t>(-1), nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << static_cast<uint32_t>(c.wc));
    char out[4] = {};
    int32_t n = kr_uni2utf(out, c.wc);
    if (c.bytes == nullptr) {
      EXPECT_EQ(n, -1);
      const wchar_t name[] = {L'x', c.wc, L'\0'};
      uint64_t len = 0;
      EXPECT_EQ(KRuni2utf8(nullptr, name, &len), UTIL_ERR_INVALID_PARAMETER);
      char buf[16];
      len = sizeof buf;
      EXPECT_EQ(KRuni2utf8(buf, name, &len), UTIL_ERR_INVALID_PARAMETER);
      continue;
    }
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.bytes);
    // The whole name round-trips at the queried size.
    const wchar_t name[] = {L'x', c.wc, L'\0'};
    uint64_t len = 0;
    ASSERT_EQ(KRuni2utf8(nullptr, name, &len), 0u);
    std::string utf8(len + 1, '\0');
    ++len;
    ASSERT_EQ(KRuni2utf8(utf8.data(), name, &len), 0u);
    utf8.resize(len);
    EXPECT_EQ(utf8, std::string("x") + c.bytes);
    wchar_t back[3];
    uint64_t units = 3;
    ASSERT_EQ(KRutf82uni(back, utf8.c_str(), &units), 0u);
    EXPECT_EQ(std::wstring(back), std::wstring(name));
  }
}

TEST(Utf8Coder, BadInputAndMissingArguments) {
  uint64_t len = 16;
  wchar_t wbuf[16];
  char buf[16];
  EXPECT_EQ(KRutf82uni(wbuf, "ok\xC0\x80", &len), UTIL_ERR_INVALID_PARAMETER);
  len = 0;
  EXPECT_EQ(KRutf82uni(nullptr, "\xC0\x80", &len), UTIL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(KRutf82uni(wbuf, nullptr, &len), UTIL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(KRutf82uni(wbuf, "a", nullptr), UTIL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(KRuni2utf8(buf, nullptr, &len), UTIL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(KRuni2utf8(buf, L"a", nullptr), UTIL_ERR_INVALID_PARAMETER);
  len = 0;
  EXPECT_EQ(KRuni2utf8(buf, L"", &len), UTIL_ERR_FIELD_BUFFER_FULL);
  len = 1;
  EXPECT_EQ(KRuni2utf8(buf, L"", &len), 0u);
  EXPECT_EQ(len, 0u);
}

}  // namespace
