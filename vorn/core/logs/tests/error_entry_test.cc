// error_entry_test.cc: the bytes of an error-log entry, for fixed times and
// messages: the asctime line, the CR LF separators and the 76-column wrap.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charconv.h"
#include "error_entry.h"

namespace {

// Two blanks indent each continued piece. The same break stands between the time line and the
// first piece, so even an empty message has it.
const std::string kBreak = "\r\n  ";
const std::string kEnd = "\r\n\r\n";

// Takes calendar values and shifts them to what struct tm holds: years since 1900, months from 0.
// The weekday (0 is Sunday) is not worked out from the date, so it has to be given to match: 3 for
// Wednesday, 30 June 1993.
struct tm Time(int year, int month, int day, int weekday, int h, int m, int s) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_wday = weekday;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return t;
}

std::string Format(const struct tm &when, const std::string &message) {
  // Sized by EntryCapacity, so each message formatted here also checks that bound: too small a
  // capacity would make FormatEntry answer 0 and the result empty.
  std::vector<char> out(vornlogs::EntryCapacity(message.size()));
  size_t n = vornlogs::FormatEntry(when, message.c_str(), message.size(), out.data(), out.size());
  return std::string(out.data(), n);
}

// The message part of an entry, between the time line's break and the end.
std::string Body(const std::string &message) {
  std::string entry = Format(Time(1993, 6, 30, 3, 21, 49, 8), message);
  const std::string head = "Wed Jun 30 21:49:08 1993" + kBreak;
  EXPECT_EQ(entry.compare(0, head.size(), head), 0) << entry;
  // The frame alone is 32 bytes: 24 of time line, 4 of break, 4 of end mark. The length subtracted
  // below stays in range only when this holds.
  EXPECT_GE(entry.size(), head.size() + kEnd.size());
  EXPECT_EQ(entry.substr(entry.size() - kEnd.size()), kEnd);
  return entry.substr(head.size(), entry.size() - head.size() - kEnd.size());
}

std::string S(size_t n, char c) { return std::string(n, c); }

TEST(ErrorEntry, GoldenBytesOfAShortEntry) {
  EXPECT_EQ(Format(Time(2024, 9, 5, 4, 7, 3, 9), "Disk full."),
            "Thu Sep  5 07:03:09 2024\r\n  Disk full.\r\n\r\n");
  EXPECT_EQ(Format(Time(1999, 12, 31, 5, 23, 59, 59), ""),
            "Fri Dec 31 23:59:59 1999\r\n  \r\n\r\n");
}

struct WrapCase {
  const char *what;
  std::string message;
  std::string body;
};

// A message of up to 76 bytes stays whole. A longer one breaks at the last blank or slash between
// bytes 57 and 76, or else after byte 57, so 200 bytes give 57 + 57 + 57 + 29. A blank is dropped
// at the break, a slash stays at the end of its piece.
TEST(ErrorEntry, WrapsAt76Columns) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes in UTF-8
  // Nine signs add 27 bytes and bring that message to 95. With 68 bytes it would fit in one piece
  // and nothing would be cut.
  std::string euros9;
  for (int i = 0; i < 9; ++i) euros9 += euro;
  const WrapCase cases[] = {
      {"control: exactly 76 bytes stay one piece", S(76, 'a'), S(76, 'a')},
      {"77 bytes without a break", S(77, 'a'), S(57, 'a') + kBreak + S(20, 'a')},
      {"200 bytes: pieces of 57, last of 29", S(200, 'x'),
       S(57, 'x') + kBreak + S(57, 'x') + kBreak + S(57, 'x') + kBreak + S(29, 'x')},
      {"last blank before byte 76", S(70, 'a') + " " + S(10, 'b'), S(70, 'a') + kBreak + S(10, 'b')},
      {"a run of blanks is dropped", S(60, 'a') + "     " + S(20, 'b'),
       S(60, 'a') + kBreak + S(20, 'b')},
      {"after the last slash", S(65, 'd') + "/" + S(20, 'e'), S(65, 'd') + "/" + kBreak + S(20, 'e')},
      {"after the last backslash", S(65, 'd') + "\\" + S(20, 'e'),
       S(65, 'd') + "\\" + kBreak + S(20, 'e')},
      {"a slash before byte 57 is not a break", S(30, 'a') + "/" + S(60, 'a'),
       S(30, 'a') + "/" + S(26, 'a') + kBreak + S(34, 'a')},
      {"the later of blank and slash wins", S(60, 'a') + " " + S(5, 'b') + "/" + S(20, 'c'),
       S(60, 'a') + " " + S(5, 'b') + "/" + kBreak + S(20, 'c')},
      {"a word longer than 76 is cut after byte 57", "see " + S(100, 'w') + " end",
       "see " + S(53, 'w') + kBreak + S(47, 'w') + " end"},
      {"a multibyte character at the cut stays whole", S(55, 'a') + euro + euros9 + S(10, 'b'),
       S(55, 'a') + euro + kBreak + euros9 + S(10, 'b')},
  };
  ASSERT_EQ(KRInitUniLibrary("UTF-8"), 0);
  for (const WrapCase &c : cases) EXPECT_EQ(Body(c.message), c.body) << c.what;
}

TEST(ErrorEntry, NoPieceIsLongerThan76Bytes) {
  ASSERT_EQ(KRInitUniLibrary("UTF-8"), 0);
  std::string message;
  // The first rule that fits wins: step 35 gives a slash, not the two-byte character.
  for (int i = 0; message.size() < 2000; ++i)
    message += (i % 7 == 0) ? "/" : (i % 11 == 0) ? "  " : (i % 5 == 0) ? "\xC3\xA9" : "xy";
  std::string body = Body(message);
  size_t start = 0;
  for (size_t at; (at = body.find(kBreak, start)) != std::string::npos; start = at + kBreak.size())
    EXPECT_LE(at - start, 76u);
  // The last piece has no break after it, so the loop never measures it.
  EXPECT_LE(body.size() - start, 76u);
}

TEST(ErrorEntry, RefusesAnOutputThatIsTooSmall) {
  char out[30];
  // The whole entry needs 24 + 4 + 9 + 4 = 41 bytes; 30 would hold the time line and break but not
  // the message.
  EXPECT_EQ(vornlogs::FormatEntry(Time(2024, 1, 1, 1, 0, 0, 0), "a message", 9, out, sizeof out), 0u);
}

}  // namespace
