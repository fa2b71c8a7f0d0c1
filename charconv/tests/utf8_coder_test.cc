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
      {"\xF0\x9F\x98\x80", 4, 0xF600},  // U+1F600: its low 16 bits
      {"\xC0\x80", -1, 0},              // overlong NUL
      {"\xE0\x80\xAF", -1, 0},          // overlong "/"
      {"\xC3", -1, 0},                  // cut short by the terminator
      {"\x80", -1, 0},                  // lone continuation byte
      {"\xFF", -1, 0},
      // Values above 0xFFFF whose low 16 bits would be "/" or NUL.
      {"\xF0\x90\x80\xAF", 4, 0xFFFD},
      {"\xF0\x90\x80\x80", 4, 0xFFFD},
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

TEST(Utf8Coder, EncodesLow16BitsWithoutMakingSeparators) {
  struct {
    wchar_t wc;
    const char *bytes;
  } cases[] = {
      {L'a', "a"},
      {0x7FF, "\xDF\xBF"},
      {0x1F600, "\xEF\x98\x80"},
      {static_cast<wchar_t>(0x1002F), "\xEF\xBF\xBD"},  // would be "/"
      {static_cast<wchar_t>(0x10000), "\xEF\xBF\xBD"},  // would be NUL
      {static_cast<wchar_t>(-1), "\xEF\xBF\xBF"},
  };
  for (const auto &c : cases) {
    char out[4] = {};
    int32_t n = kr_uni2utf(out, c.wc);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.bytes) << std::hex << static_cast<uint32_t>(c.wc);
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
