// value_convert_test.cc: hexadecimal conversion and the store of each value
// type at its width.

#include "test_support.h"

namespace optlib_test {
namespace {

TEST(Hex, Conversion) {
  struct Case {
    const char *text;
    int64_t value;
  } cases[] = {
      {"1F", 31},
      {"-1F", -31},
      {"ff", 255},
      {"0x1F", 0},
      {"1G", 0},
      {" 1", 0},
      {"", 0},
      {"FFFFFFFFFFFFFFFF", -1},
      {"0FFFFFFFFFFFFFFFF", -1},        // leading zero: still fits
      {"10000000000000000", 0},         // one and sixteen zeros
      // Wraps that happen to come out larger than the old value.
      {"11111111111111111F", 0},
      {"1FFFFFFFFFFFFFFFF", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hexatoll(c.text), c.value);
  }
  EXPECT_EQ(inHexRange('a'), 10);
  EXPECT_EQ(inHexRange('F'), 15);
  EXPECT_EQ(inHexRange('g'), 255);
  EXPECT_EQ(hexatoull("FFFFFFFFFFFFFFFF"), UINT64_MAX);
}

// Each type stored at its width, between guard bytes.
struct alignas(8) Slot {
  uint8_t before[8];
  uint8_t value[8];
  uint8_t after[8];
};

TEST_F(OptLibTest, EveryTypeStoresItsWidth) {
  struct Case {
    uint32_t flags;
    const char *text;
    size_t width;
    uint64_t stored;  // little-endian bytes of value
  } cases[] = {
      {CL_INT, "-2", 4, 0xFFFFFFFEu},
      {CL_UINT, "4294967295", 4, 0xFFFFFFFFu},
      {CL_UINT | CL_HEX, "abc", 4, 0xABC},
      {CL_SHORT, "-1", 2, 0xFFFF},
      {CL_USHORT, "70000", 2, 70000 & 0xFFFF},
      {CL_UCHAR, "300", 1, 44},
      {CL_SCHAR, "-3", 1, 0xFD},
      {CL_CHAR, "qrs", 1, 'q'},
      {CL_LONG, "-5", 8, static_cast<uint64_t>(-5)},
      {CL_ULONG | CL_HEX, "FFFFFFFFFFFFFFFF", 8, UINT64_MAX},
      {CL_LONGLONG, "123456789012", 8, 123456789012ull},
      {CL_ULONGLONG, " +42xyz", 8, 42},
      {CL_ULONGLONG, "18446744073709551615", 8, UINT64_MAX},
      {CL_ULONG, "-1", 8, UINT64_MAX},
      {CL_LONGLONG, "99999999999999999999", 8, INT64_MAX},
      {CL_INT, "abc", 4, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Start("");
    Slot slot;
    memset(&slot, 0xAA, sizeof(slot));
    const CmdLineSwitch table[] = {
        {nullptr, "--v", CL_VALUE | c.flags, nullptr, slot.value, 0, 0, 0, 0, 0},
        {nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0}};
    ASSERT_EQ(CmdLineRegisterSwitches(table), 0);
    ASSERT_EQ(Run({std::string("--v=") + c.text}).code, 0);
    uint64_t stored = 0;
    memcpy(&stored, slot.value, c.width);
    EXPECT_EQ(stored, c.stored);
    for (size_t i = c.width; i < 8; ++i) EXPECT_EQ(slot.value[i], 0xAA) << "byte " << i;
    for (uint8_t b : slot.before) EXPECT_EQ(b, 0xAA);
    for (uint8_t b : slot.after) EXPECT_EQ(b, 0xAA);
  }
}

// Records the registry row's maximum, where a string's full length lands.
struct Capture {
  static char *Handler(CmdLineHandlerParams *p) {
    g_length = static_cast<uint32_t>(p->switchEntry->maximum);
    return nullptr;
  }
  static inline uint32_t g_length = 0;
};

TEST_F(OptLibTest, StringFillsBufferAndRecordsFullLength) {
  char buffer[6];
  memset(buffer, 'x', sizeof(buffer));
  const CmdLineSwitch table[] = {
      {nullptr, "--s", CL_VALUE | CL_STRING, Capture::Handler, buffer, sizeof(buffer), 0, 0, 0, 0},
      {nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0}};
  ASSERT_EQ(CmdLineRegisterSwitches(table), 0);
  ASSERT_EQ(Run({"--s=abcdefghij"}).code, 0);
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(Capture::g_length, 10u);
  ASSERT_EQ(Run({"--s=ab"}).code, 0);
  EXPECT_EQ(0, memcmp(buffer, "ab\0\0\0\0", 6));
  EXPECT_EQ(table[0].maximum, 0);  // the caller's table is not changed
}

}  // namespace
}  // namespace optlib_test
