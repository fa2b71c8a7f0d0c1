// text_utils_test.cc: host names, blanks, date switches, host paths, name
// spaces and the run timer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "client_names.h"
#include "client_text_utils.h"

namespace {

// DOS date and time, packed independently of the code under test.
uint32_t Dos(uint32_t year, uint32_t month, uint32_t day, uint32_t hour = 0, uint32_t minute = 0,
             uint32_t second = 0) {
  // From the top: 7 bits of years since 1980, 4 of month, 5 of day, 5 of hour, 6 of minute and 5
  // of second halved. 31-12-2009 23:59:59 gives 0x3B9F for the date and 0xBF7D for the time; the
  // odd second is lost, as 59 / 2 is 29.
  return ((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) |
         (second / 2);
}

TEST(ShortHostName, DottedAddressesStayWhole) {
  // The name is kept whole when the part before its first dot is one to three digits worth at most
  // 255, which is taken for an address. So 255.x stays, while 256.x and 1234.x are cut.
  const struct {
    const char *host;
    const char *expected;
  } kCases[] = {
      {"10.1.2.3", "10.1.2.3"},   {"alpha.example", "alpha"}, {"alpha", "alpha"},
      {"300.x", "300"},           {"255.x", "255.x"},         {"0.y", "0.y"},
      {"256.x", "256"},           {"1234.x", "1234"},         {"12a.x", "12a"},
      {".hidden", ""},            {"", ""},
  };
  for (const auto &c : kCases) {
    char out[64];
    // Filled with a visible character so that a missing terminator shows up in the comparison.
    memset(out, 'Z', sizeof(out));
    std::string host = c.host;
    GetShortHostName(out, sizeof(out), host.c_str());
    EXPECT_STREQ(out, c.expected) << c.host;
    EXPECT_EQ(host, c.host) << "the host text was changed";
  }
}

TEST(ShortHostName, OutputIsBoundedByItsBuffer) {
  // Room for five characters and the terminator.
  char out[6];
  GetShortHostName(out, sizeof(out), "averylonghostname.example");
  EXPECT_STREQ(out, "avery");
  GetShortHostName(out, sizeof(out), nullptr);
  EXPECT_STREQ(out, "");
  GetShortHostName(nullptr, 10, "x");  // no crash
}

TEST(TrimBlanks, CutsTrailingWhiteSpaceAndSkipsLeadingBlanks) {
  const struct {
    const char *text;
    const char *expected;
  } kCases[] = {
      {"  a b \t\r\n", "a b"}, {"plain", "plain"}, {"     ", ""}, {"", ""}, {" \n", ""},
  };
  for (const auto &c : kCases) {
    // TrimBlanks writes its terminator into the text and returns a pointer inside it, so it needs
    // a writable copy that outlives the comparison.
    std::string buffer = c.text;
    EXPECT_STREQ(TrimBlanks(buffer.data()), c.expected) << '"' << c.text << '"';
  }
  EXPECT_EQ(TrimBlanks(nullptr), nullptr);
}

TEST(ParseDateTime, AcceptsTheSwitchFormsAndRejectsTheRest) {
  // The rejections come from different checks. 65537 and 65548 would become 1 and 12 in 16 bits,
  // so ReadField turns them into -1. The slashes of 1/1/2000 are no separators, which leaves one
  // field where three are needed. The year 2200 passes the range checks and is refused by
  // QZKRPackDateTime.
  const struct {
    const char *text;
    uint32_t expected;
  } kCases[] = {
      {"31-12-2009 23:59:59", Dos(2009, 12, 31, 23, 59, 59)},
      {"1-1-2000", Dos(2000, 1, 1)},
      {"1-1-2000 10:30", Dos(2000, 1, 1, 10, 30)},
      {"5 6 1980 0:0:0", Dos(1980, 6, 5)},
      {"1-1-2000 24:60:60", Dos(2000, 1, 1, 24, 60, 60)},  // the bounds the switches allow
      {"1-1-1979", CLIENT_INVALID_DATE},
      {"1-1-2000 10", CLIENT_INVALID_DATE},  // an hour without its minute
      {"0-1-2000", CLIENT_INVALID_DATE},
      {"32-1-2000", CLIENT_INVALID_DATE},
      {"1-0-2000", CLIENT_INVALID_DATE},
      {"1-13-2000", CLIENT_INVALID_DATE},
      {"1-1-2000 25:00", CLIENT_INVALID_DATE},
      {"1-1-2000 10:61", CLIENT_INVALID_DATE},
      {"1-1-2000 10:00:61", CLIENT_INVALID_DATE},
      {"1-1-2200", CLIENT_INVALID_DATE},   // past what a DOS date holds
      {"65537-1-2000", CLIENT_INVALID_DATE},  // must not wrap to day 1
      {"1-65548-2000", CLIENT_INVALID_DATE},
      {"99999999999999999999-1-2000", CLIENT_INVALID_DATE},
      {"1-1", CLIENT_INVALID_DATE},
      {"1/1/2000", CLIENT_INVALID_DATE},
      {"", CLIENT_INVALID_DATE},
      {"---", CLIENT_INVALID_DATE},
  };
  for (const auto &c : kCases)
    EXPECT_EQ(ParseDateTime(c.text), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(ParseDateTime(nullptr), CLIENT_INVALID_DATE);
}

TEST(IsHostPath, NeedsAColonWithNoBlankBeforeIt) {
  // Only a blank before the first colon counts, so "a:b c" is still a host path.
  const struct {
    const char *text;
    int32_t expected;
  } kCases[] = {
      {"server:/vol", 1}, {"a b:c", 0}, {"/plain/path", 0}, {"", 0}, {"a:b c", 1},
  };
  for (const auto &c : kCases) EXPECT_EQ(IsHostPath(c.text), c.expected) << c.text;
  EXPECT_EQ(IsHostPath(nullptr), 0);
}

TEST(MapToUtf8NameSpace, MapsTheFourPathNameSpacesOnly) {
  // The mapped values are 256 higher; 3, 5 and unknown values pass through. 258 stays 258, so
  // mapping twice does no harm.
  const uint32_t kCases[][2] = {{0, 256}, {1, 257}, {2, 258}, {3, 3}, {4, 260},
                                {5, 5},   {258, 258}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const auto &c : kCases) EXPECT_EQ(MapToUtf8NameSpace(c[0]), c[1]) << c[0];
}

TEST(RunTimer, CountsWholeSecondsSinceStart) {
  StartTimer();
  EXPECT_EQ(GetElapsedSeconds(), 0u);
  sleep(1);
  uint32_t elapsed = GetElapsedSeconds();
  EXPECT_GE(elapsed, 1u);
  // Only whole clock seconds are subtracted: a start at 10.9 and an end at 12.0 count as 2, though
  // little more than one second passed.
  EXPECT_LE(elapsed, 2u);
}

}  // namespace
