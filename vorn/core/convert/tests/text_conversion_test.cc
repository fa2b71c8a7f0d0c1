// text_conversion_test.cc: every KRV_ conversion with an allocated result
// and with the caller's buffer at exactly the accepted size and one unit
// smaller (heap buffers of exact size, so an overrun shows under ASan);
// failures that must neither free the caller's buffer nor leak.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "charconv.h"
#include "convert_text.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

// All members in two shapes: wide -> bytes and bytes -> wide (bytes ->
// bytes for KRV_LocalToUTF8 rides on the first shape's output side).
using ToBytes = uint32_t (*)(const void *in, uint32_t *length, char **out);
using ToWide = uint32_t (*)(const char *in, uint32_t *length, wchar_t **out);

uint32_t UnicodeToLocal(const void *in, uint32_t *l, char **o) {
  return KRV_UnicodeToLocal(static_cast<const wchar_t *>(in), l, o);
}
uint32_t UnicodeToLocalNoMap(const void *in, uint32_t *l, char **o) {
  return KRV_UnicodeToLocalNoMap(static_cast<const wchar_t *>(in), l, o, nullptr);
}
uint32_t UnicodeToUTF8(const void *in, uint32_t *l, char **o) {
  return KRV_UnicodeToUTF8(static_cast<const wchar_t *>(in), o, l);
}
uint32_t LocalToUTF8(const void *in, uint32_t *l, char **o) {
  return KRV_LocalToUTF8(static_cast<const char *>(in), l, o);
}
uint32_t LocalToUnicode(const char *in, uint32_t *l, wchar_t **o) {
  return KRV_LocalToUnicode(in, l, o);
}
uint32_t LocalToUnicodeNoMap(const char *in, uint32_t *l, wchar_t **o) {
  return KRV_LocalToUnicodeNoMap(in, l, o);
}
uint32_t UTF8ToUnicode(const char *in, uint32_t *l, wchar_t **o) {
  return KRV_UTF8ToUnicode(in, o, l);
}

class TextConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KRUseMbFunctions = 0;
    ASSERT_EQ(KRInitUniLibrary("ISO-8859-1"), 0);
    bytesBefore_ = MemBytesInUse();
  }
  void TearDown() override { EXPECT_EQ(MemBytesInUse(), bytesBefore_) << "leaked a result"; }

 private:
  uint64_t bytesBefore_ = 0;
};

struct ToBytesCase {
  const char *name;
  ToBytes convert;
  const void *in;
  const char *expected;    // nullptr: the conversion fails
  uint32_t callerBytes;    // smallest caller's buffer accepted
};

const wchar_t kLatin[] = L"a\u00E9";     // a, e acute
const wchar_t kHan[] = L"a\u4E2D";       // a, a Han character ISO-8859-1 lacks
const wchar_t kEuro[] = L"a\u00E9\u20AC";

const ToBytesCase kToBytes[] = {
    {"Local latin", UnicodeToLocal, kLatin, "a\xE9", 3},
    {"Local escape", UnicodeToLocal, kHan, "a[4E2D]", 8},
    {"Local empty", UnicodeToLocal, L"", "", 1},
    {"NoMap latin", UnicodeToLocalNoMap, kLatin, "a\xE9", 3},
    {"NoMap refuses", UnicodeToLocalNoMap, kHan, nullptr, 0},
    {"UTF8", UnicodeToUTF8, kEuro, "a\xC3\xA9\xE2\x82\xAC", 7},
    {"UTF8 empty refused", UnicodeToUTF8, L"", nullptr, 0},
    {"LocalToUTF8", LocalToUTF8, "a\xE9", "a\xC3\xA9", 4},
    {"LocalToUTF8 empty", LocalToUTF8, "", "", 1},
};

TEST_F(TextConversionTest, ToBytesAllocatedAndCallerBuffers) {
  for (const ToBytesCase &c : kToBytes) {
    SCOPED_TRACE(c.name);
    char *out = nullptr;
    uint32_t length = 0;
    const uint32_t rc = c.convert(c.in, &length, &out);
    if (c.expected == nullptr) {
      EXPECT_EQ(rc, VORN_ERR_INVALID_PATH);
      EXPECT_EQ(out, nullptr);
      continue;
    }
    ASSERT_EQ(rc, 0u);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, c.expected);
    MemFree(out);

    // Exactly the accepted size converts in place.
    std::vector<char> exact(c.callerBytes, 'X');
    out = exact.data();
    length = c.callerBytes;
    ASSERT_EQ(c.convert(c.in, &length, &out), 0u);
    EXPECT_EQ(out, exact.data());
    EXPECT_STREQ(exact.data(), c.expected);

    // One byte less is refused and left untouched.
    std::vector<char> small(c.callerBytes, 'X');
    out = small.data();
    length = c.callerBytes - 1;
    EXPECT_EQ(c.convert(c.in, &length, &out), VORN_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(out, small.data());
    EXPECT_EQ(small[0], 'X');
  }
}

struct ToWideCase {
  const char *name;
  ToWide convert;
  const char *in;
  const wchar_t *expected;  // nullptr: the conversion fails
  uint32_t callerBytes;
};

const ToWideCase kToWide[] = {
    {"Local latin", LocalToUnicode, "a\xE9", L"a\u00E9", 12},
    // The size query cannot see escapes, so it counts each of their bytes.
    {"Local escape", LocalToUnicode, "a[4E2D]", L"a\u4E2D", 32},
    {"NoMap literal", LocalToUnicodeNoMap, "a[4E2D]", L"a[4E2D]", 32},
    {"Local empty", LocalToUnicode, "", L"", 4},
    {"UTF8", UTF8ToUnicode, "a\xC3\xA9", L"a\u00E9", 12},
    {"UTF8 empty", UTF8ToUnicode, "", L"", 4},
    {"UTF8 overlong", UTF8ToUnicode, "\xC0\x80", nullptr, 0},
    {"UTF8 cut sequence", UTF8ToUnicode, "a\xC3", nullptr, 0},
};

TEST_F(TextConversionTest, ToWideAllocatedAndCallerBuffers) {
  for (const ToWideCase &c : kToWide) {
    SCOPED_TRACE(c.name);
    wchar_t *out = nullptr;
    uint32_t length = 0;
    const uint32_t rc = c.convert(c.in, &length, &out);
    if (c.expected == nullptr) {
      EXPECT_EQ(rc, VORN_ERR_INVALID_PATH);
      EXPECT_EQ(out, nullptr);
      continue;
    }
    ASSERT_EQ(rc, 0u);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, c.expected);
    MemFree(out);

    std::vector<wchar_t> exact(c.callerBytes / 4, L'X');
    out = exact.data();
    length = c.callerBytes;
    ASSERT_EQ(c.convert(c.in, &length, &out), 0u);
    EXPECT_STREQ(exact.data(), c.expected);

    std::vector<wchar_t> small(c.callerBytes / 4, L'X');
    out = small.data();
    length = c.callerBytes - 1;
    EXPECT_EQ(c.convert(c.in, &length, &out), VORN_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(out, small.data());
    EXPECT_EQ(small[0], L'X');
  }
}

// The example of the interface: a two-character text needs 12 bytes.
TEST_F(TextConversionTest, LocalToUnicodeEightBytesForTwoCharactersIsTooSmall) {
  wchar_t buffer[2];
  wchar_t *out = buffer;
  uint32_t length = sizeof buffer;
  EXPECT_EQ(KRV_LocalToUnicode("ab", &length, &out), VORN_ERR_OUT_OF_MEMORY);
}

// The UTF-8 pair reports the length written without the terminator.
TEST_F(TextConversionTest, Utf8PairReportsLengthWithoutTerminator) {
  char *bytes = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(KRV_UnicodeToUTF8(kEuro, &bytes, &length), 0u);
  EXPECT_EQ(length, 6u);
  wchar_t *wide = nullptr;
  ASSERT_EQ(KRV_UTF8ToUnicode(bytes, &wide, &length), 0u);
  EXPECT_EQ(length, 3u);
  EXPECT_STREQ(wide, kEuro);
  MemFree(bytes);
  MemFree(wide);
  wide = nullptr;
  // The length may be left out when the result is allocated.
  ASSERT_EQ(KRV_UTF8ToUnicode("x", &wide, nullptr), 0u);
  MemFree(wide);
}

// A failing conversion into the caller's buffer used to release that
// buffer with the agent's allocator; it must stay the caller's.
TEST_F(TextConversionTest, FailureKeepsCallersBuffer) {
  std::vector<wchar_t> wide(16, L'X');
  wchar_t *out = wide.data();
  uint32_t length = 16 * 4;
  EXPECT_EQ(KRV_UTF8ToUnicode("\xC0\x80", &out, &length), VORN_ERR_INVALID_PATH);
  EXPECT_EQ(out, wide.data());

  std::vector<char> bytes(16, 'X');
  char *narrow = bytes.data();
  length = 16;
  EXPECT_EQ(KRV_UnicodeToUTF8(L"", &narrow, &length), VORN_ERR_INVALID_PATH);
  EXPECT_EQ(KRV_UnicodeToLocalNoMap(kHan, &length, &narrow), VORN_ERR_INVALID_PATH);
  EXPECT_EQ(narrow, bytes.data());
}

TEST_F(TextConversionTest, MissingArguments) {
  uint32_t length = 0;
  char *out = nullptr;
  wchar_t *wide = nullptr;
  EXPECT_EQ(KRV_UnicodeToLocal(nullptr, &length, &out), VORN_ERR_INVALID_PATH);
  EXPECT_EQ(KRV_LocalToUnicode(nullptr, &length, &wide), VORN_ERR_INVALID_PATH);
  EXPECT_EQ(KRV_UnicodeToUTF8(nullptr, &out, &length), VORN_ERR_INVALID_PATH);
  EXPECT_EQ(KRV_UTF8ToUnicode(nullptr, &wide, &length), VORN_ERR_INVALID_PATH);
  EXPECT_EQ(KRV_UnicodeToLocal(L"a", &length, nullptr), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(KRV_UTF8ToUnicode("a", nullptr, &length), VORN_ERR_INVALID_PARAMETER);
  // A caller's buffer without its capacity is refused, not guessed at.
  char buffer[8];
  out = buffer;
  EXPECT_EQ(KRV_UnicodeToUTF8(L"a", &out, nullptr), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(KRV_UnicodeToLocal(L"a", nullptr, &out), VORN_ERR_INVALID_PARAMETER);
}

// Under a UTF-8 server code set the code-set members produce UTF-8.
TEST(TextConversionUtf8Test, CodesetMembersUnderUtf8) {
  KRUseMbFunctions = 0;
  ASSERT_EQ(KRInitUniLibrary("UTF-8"), 0);
  char *out = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(KRV_UnicodeToLocalNoMap(kHan, &length, &out), 0u);
  EXPECT_STREQ(out, "a\xE4\xB8\xAD");
  wchar_t *wide = nullptr;
  ASSERT_EQ(KRV_LocalToUnicode(out, &length, &wide), 0u);
  EXPECT_STREQ(wide, kHan);
  MemFree(out);
  MemFree(wide);
  wide = nullptr;
  ASSERT_EQ(KRV_LocalToUnicode("\xFF", &length, &wide), VORN_ERR_INVALID_PATH);
  EXPECT_EQ(wide, nullptr);
}

}  // namespace
