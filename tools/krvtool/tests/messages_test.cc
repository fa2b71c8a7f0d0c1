// messages_test.cc: krvtool's message table and where each level prints.

#include <string.h>

#include <string>

#include "command_line_fixture.h"
#include "krvtool_messages.h"

namespace krvtool_test {
namespace {

// Unused and out-of-range numbers give an empty text and not null, so a caller can print the
// answer directly. 0xFFFFFFFF is what -1 becomes as an unsigned number.
TEST(KrvtoolMessages, TableEntries) {
  EXPECT_STREQ(GetProgramMessage(0), "print this help");
  EXPECT_STREQ(GetProgramMessage(6), "Usage");
  EXPECT_STREQ(GetProgramMessage(15), "Informational");
  EXPECT_STREQ(GetProgramMessage(33), "Try 'krvtool --help' for more options");
  EXPECT_STREQ(GetProgramMessage(69), "sync trustee's on Directories only");
  EXPECT_STREQ(GetProgramMessage(34), "");  // not used by krvtool
  EXPECT_STREQ(GetProgramMessage(70), "");  // past the table
  EXPECT_STREQ(GetProgramMessage(0xFFFFFFFFu), "");
}

// Only levels 1 and 7 carry the program name, and 7 alone goes to standard output. Levels 0 and 8
// print nothing, not even the line feed that is otherwise added.
TEST(KrvtoolMessages, LevelsGoWhereTheyBelong) {
  struct Case {
    int32_t level;
    const char *out;
    const char *err;
  } cases[] = {
      {1, "", "krvtool: text 5\n"},
      {2, "", "text 5\n"},
      {3, "", "text 5\n"},
      {6, "", "text 5\n"},
      {7, "krvtool: text 5\n", ""},
      {8, "", ""},
      {0, "", ""},
  };
  for (const Case &c : cases) {
    FdCapture out(stdout, 1);
    FdCapture err(stderr, 2);
    PrintKrvtoolMessage(c.level, "text %d", 5);
    EXPECT_EQ(out.Text(), c.out) << c.level;
    EXPECT_EQ(err.Text(), c.err) << c.level;
  }
}

TEST(KrvtoolMessages, LongTextIsCutAtTheBuffer) {
  std::string longText(5000, 'x');
  FdCapture err(stderr, 2);
  PrintKrvtoolMessage(3, "%s", longText.c_str());
  // One byte of the buffer is taken by the terminator. The line feed is added after the cut, so
  // even a shortened message ends its line.
  EXPECT_EQ(err.Text(), std::string(KRVTOOL_MESSAGE_BUFFER_SIZE - 1, 'x') + "\n");
}

}  // namespace
}  // namespace krvtool_test
