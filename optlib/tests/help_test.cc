// help_test.cc: the help screen and informational texts as printed on
// standard output.

#include "test_support.h"

namespace optlib_test {
namespace {

// Registers small option tables, captures what the library prints and compares it with exact text
// or with limits on line length. Table rows supply texts in two ways: handlers return whole blocks
// such as the description, and help numbers are turned into words by TestMessage. HelpTest::Help
// does the capturing for the screen tests, and Line builds the padded lines they expect. The last
// test calls the line breaker and the text normaliser directly, without starting the library.
uint32_t g_level;
char g_name[16];
uint16_t g_flag;

char *Description(CmdLineHandlerParams *) { return strdup("Tester does things."); }
char *Usage(CmdLineHandlerParams *) { return strdup("tester [options] words"); }
char *Example(CmdLineHandlerParams *) { return strdup("tester --level=3"); }
// Stands for a handler that has no text to give, which the help screen must report as an error.
char *NoText(CmdLineHandlerParams *) { return nullptr; }
char *Version(CmdLineHandlerParams *) { return strdup("tester version 1.0"); }

constexpr CmdLineSwitch kEnd = {nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0};

// The eighth field is the help number. Hidden rows get no line of their own, as with --secret, yet
// the hidden description, usage and example rows still supply their blocks.
const CmdLineSwitch kTable[] = {
    {nullptr, "--description", CL_DESCRIPTION | CL_HIDDEN, Description, nullptr, 0, 0, 0, 0, 0},
    {nullptr, "--usage", CL_USAGE | CL_HIDDEN, Usage, nullptr, 0, 0, 0, 0, 0},
    {nullptr, "--example", CL_EXAMPLE | CL_HIDDEN, Example, nullptr, 0, 0, 0, 0, 0},
    {"-h", "--help", CL_HELP, nullptr, nullptr, 0, 0, 1, 0, 0},
    {nullptr, "--level", CL_VALUE | CL_UINT, nullptr, &g_level, 0, 0, 2, 0, 0},
    {"-n", "--name", CL_VALUE | CL_STRING, nullptr, g_name, sizeof(g_name), 0, 3, 0, 0},
    {nullptr, "--flag", CL_BOOLEAN, nullptr, &g_flag, 0, 0, 4, 0, 0},
    {"-x", nullptr, CL_SWITCH, nullptr, nullptr, 0, 0, 5, 0, 0},
    {nullptr, "--secret", CL_SWITCH | CL_HIDDEN, nullptr, nullptr, 0, 0, 1, 0, 0},
    {nullptr, "--averyveryverylongname", CL_SWITCH, nullptr, nullptr, 0, 0, 2, 0, 0},
    kEnd,
};

// A switch line: the left text padded so the help starts at column 26.
std::string Line(const std::string &left, const std::string &help) {
  // The left text may have at most 25 characters; the subtraction is unsigned and would wrap to a
  // huge count beyond that. "-h, --help" has 10, so 15 blanks follow.
  return left + std::string(25 - left.size(), ' ') + help + "\n";
}

class HelpTest : public OptLibTest {
 protected:
  std::string Help(int32_t *rc) {
    // Output is held back from here until GetCapturedStdout, so the library call has to stand
    // between the two.
    testing::internal::CaptureStdout();
    *rc = CmdLineDisplayHelp();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(HelpTest, GoldenScreen) {
  ASSERT_EQ(CmdLineRegisterSwitches(kTable), 0);
  // A value that the library is not expected to return, so a result that was never stored would
  // show.
  int32_t rc = -99;
  std::string out = Help(&rc);
  EXPECT_EQ(rc, 0);
  // The wrapped help text has 54 characters on its first line, trailing blank included, which with
  // the 25 columns on the left makes 79. The last name takes 27 columns, too many for the padding,
  // so a single blank separates it from its help.
  const std::string expected =
      "Tester does things.\n"
      "\n"
      "Usage:\n"
      "tester [options] words\n"
      "\n"
      "Example:\n"
      "tester --level=3\n"
      "\n" +
      Line("-h, --help", "Show this help.") +
      Line("    --level", "Level of detail.") +
      Line("-n, --name", "Name of the thing to use, which is a rather long text ") +
      Line("", "that wraps.") +
      Line("    --(no)flag", "Turn it on.") +
      Line("-x", "Tab        here and new line.") +
      "    --averyveryverylongname Level of detail.\n";
  EXPECT_EQ(out, expected);
}

TEST_F(HelpTest, LayoutWordsFromMessages) {
  // The two numbers select "Syntax" and "Sample" from TestMessage. The -1 that Start passes
  // otherwise leaves the words "Usage" and "Example".
  Start("", 50, 51);
  ASSERT_EQ(CmdLineRegisterSwitches(kTable), 0);
  int32_t rc = -99;
  std::string out = Help(&rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("\nSyntax:\ntester [options] words\n"), std::string::npos);
  EXPECT_NE(out.find("\nSample:\ntester --level=3\n"), std::string::npos);
}

TEST_F(HelpTest, LongLeftTextsEndAndStayInside80Columns) {
  // Used to loop forever once the names reached column 79.
  for (size_t nameLength : {18u, 19u, 70u, 71u, 72u, 73u, 74u, 120u}) {
    SCOPED_TRACE(nameLength);
    Start("");
    // The row keeps a pointer into this string, so it has to outlive the table's use. Four blanks
    // and two dashes come before the name: 18 gives a left text of 24 columns, 73 gives 79 and 74
    // gives 80.
    std::string longName = "--" + std::string(nameLength, 'n');
    const CmdLineSwitch table[] = {
        {nullptr, longName.c_str(), CL_SWITCH, nullptr, nullptr, 0, 0, 3, 0, 0}, kEnd};
    ASSERT_EQ(CmdLineRegisterSwitches(table), 0);
    int32_t rc = -99;
    std::string out = Help(&rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(out.find("that wraps.\n"), std::string::npos);
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      // Without this stop a missing final line feed would make end + 1 wrap to 0, and the loop
      // would start over.
      ASSERT_NE(end, std::string::npos);
      EXPECT_LE(end - start, 79u) << out.substr(start, end - start);
      start = end + 1;
    }
  }
}

TEST_F(HelpTest, LeftTextOf24And25Characters) {
  std::string at24 = "--" + std::string(18, 'a');  // "    " + 20 = 24
  std::string at25 = "--" + std::string(19, 'b');  // 25
  const CmdLineSwitch table[] = {
      {nullptr, at24.c_str(), CL_SWITCH, nullptr, nullptr, 0, 0, 4, 0, 0},
      {nullptr, at25.c_str(), CL_SWITCH, nullptr, nullptr, 0, 0, 4, 0, 0},
      kEnd};
  ASSERT_EQ(CmdLineRegisterSwitches(table), 0);
  int32_t rc = -99;
  // At 24 columns one blank of padding remains. At 25 none would, so a single blank is added and
  // the help begins one column later.
  EXPECT_EQ(Help(&rc), Line("    " + at24, "Turn it on.") + "    " + at25 + " Turn it on.\n");
}

TEST_F(HelpTest, MissingHelpTextGives17AfterEarlierBlocks) {
  struct Case {
    const char *what;
    CmdLineSwitch row;
    const char *printedBefore;
  } cases[] = {
      {"usage returns none", {nullptr, "--u", CL_USAGE, NoText, nullptr, 0, 0, 0, 0, 0},
       "Tester does things.\n"},
      // Used to call through a null pointer.
      {"example without handler", {nullptr, "--e", CL_EXAMPLE, nullptr, nullptr, 0, 0, 0, 0, 0},
       "Tester does things.\n"},
      {"description without handler",
       {nullptr, "--d2", CL_DESCRIPTION, nullptr, nullptr, 0, 0, 0, 0, 0}, "Tester does things.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Start("");
    // A working description comes first, so each failing row is met after something has been
    // printed.
    const CmdLineSwitch table[] = {
        {nullptr, "--d", CL_DESCRIPTION | CL_HIDDEN, Description, nullptr, 0, 0, 0, 0, 0}, c.row,
        kEnd};
    ASSERT_EQ(CmdLineRegisterSwitches(table), 0);
    int32_t rc = -99;
    std::string out = Help(&rc);
    EXPECT_EQ(rc, CL_ERR_HELP_TEXT);
    // The whole output is compared, so a heading such as "Usage:" printed ahead of the failure
    // would be caught.
    EXPECT_EQ(out, c.printedBefore);
  }
}

TEST_F(HelpTest, InformationalTextIsPrintedDuringParsing) {
  const CmdLineSwitch table[] = {
      {"-V", "--version", CL_INFORMATIONAL, Version, nullptr, 0, 0, 0, 0, 0}, kEnd};
  ASSERT_EQ(CmdLineRegisterSwitches(table), 0);
  testing::internal::CaptureStdout();
  // Long and short form each print the text once, and the line feed is not part of what the
  // handler returns.
  CmdLineResult r = Run({"--version", "-V"});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(out, "tester version 1.0\ntester version 1.0\n");
}

TEST(HelpPrinter, LineBreaker) {
  struct Case {
    const char *text;
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      {"aaa bbb ccc", 8, {"aaa bbb ", "ccc"}},
      {"aaaaaaaaaa", 4, {"aaaa", "aaaa", "aa"}},
      {"aaa bbb", 3, {"aaa", "bbb"}},     // break on a blank: cut at width
      {"aaa bbb", 0, {"a", "a", "a", "b", "b", "b"}},  // never stalls
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> got;
    int pos = 0;
    // The limit of 20 pieces ends the loop even if pos stops moving.
    while (c.text[pos] != '\0' && got.size() < 20) {
      int start = 0, afterBlank = 0;
      // The call moves pos past the piece and reports where it starts. For "aaa bbb" at width 3
      // the blank belongs to neither piece, while at width 8 "aaa bbb " keeps its trailing blank.
      int len = get_one_line(c.text, &pos, c.width, 1, &start, &afterBlank);
      if (len == 0) break;
      got.emplace_back(c.text + start, len);
    }
    EXPECT_EQ(got, c.lines);
  }
  char *norm = normalize_buffer("a\tb\nc");
  ASSERT_NE(norm, nullptr);
  EXPECT_STREQ(norm, "a        b c");
  free(norm);
}

}  // namespace
}  // namespace optlib_test
