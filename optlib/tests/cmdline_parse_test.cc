// cmdline_parse_test.cc: parsing of argument vectors and command-line
// texts: long and short forms, clusters, values, quotes, Booleans, codes,
// the start-up test, the catch-all and the configuration write-back.

#include <functional>

#include "test_support.h"

namespace optlib_test {
namespace {

// Targets of the switches in kTable, kept in one global so that the table can hold their
// addresses. The widths matter: flag has the two bytes a Boolean store writes, and small has one
// byte, so a value that is too large visibly wraps.
struct Vars {
  char bee[32];
  int32_t opt;
  uint32_t level;
  uint16_t flag;
  uint32_t hexval;
  uint8_t small;
  int32_t loadonly;
  int32_t loadrange;
  char longtext[1100];
} v;

// For a string row the sixth field is the buffer size, which registration requires to be above 0;
// for a CL_RANGE row the sixth and seventh are the lowest and highest value allowed. Registering
// also adds a "--noflag" row after "--flag". The "--*" row receives the words left after the
// switches.
const CmdLineSwitch kTable[] = {
    {"-a", nullptr, CL_SWITCH, RecordingHandler, nullptr, 0, 0, 0, 0, 0},
    {"-b", "--bee", CL_VALUE | CL_STRING, nullptr, v.bee, sizeof(v.bee), 0, 0, 0, 0},
    {"-o", nullptr, CL_OPTIONAL_VALUE | CL_INT, nullptr, &v.opt, 0, 0, 0, 0, 0},
    {nullptr, "--level", CL_VALUE | CL_UINT | CL_RANGE, nullptr, &v.level, 1, 32, 0, 0, 0},
    {nullptr, "--flag", CL_BOOLEAN, RecordingHandler, &v.flag, 0, 0, 0, 0, 0},
    {nullptr, "--hexval", CL_VALUE | CL_UINT | CL_HEX, nullptr, &v.hexval, 0, 0, 0, 0, 0},
    {nullptr, "--small", CL_VALUE | CL_UCHAR | CL_RANGE, nullptr, &v.small, 0, 255, 0, 0, 0},
    {nullptr, "--loadonly", CL_VALUE | CL_INT | CL_STARTUP_ONLY, nullptr, &v.loadonly, 0, 0, 0, 0, 0},
    {nullptr, "--loadrange", CL_VALUE | CL_INT | CL_STARTUP_ONLY | CL_RANGE, nullptr, &v.loadrange,
     0, 100, 0, 0, 0},
    {nullptr, "--longtext", CL_VALUE | CL_STRING, nullptr, v.longtext, sizeof(v.longtext), 0, 0, 0, 0},
    {nullptr, "--*", CL_SWITCH | CL_HIDDEN, RecordingHandler, nullptr, 0, 0, 0, 0, 0},
    {nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
};

class ParseTest : public OptLibTest {
 protected:
  // The base set-up has to come first, because registration is refused until the library is
  // initialised.
  void SetUp() override {
    OptLibTest::SetUp();
    memset(&v, 0, sizeof(v));
    // Not 0, so that a switch without its optional value can be told from one that stored 0.
    v.opt = -1;
    v.flag = 7;
    ASSERT_EQ(CmdLineRegisterSwitches(kTable), 0);
  }
};

// One run of the parser with its expected outcome. The check looks at the stored values or the
// handler log after the run; a null check is skipped.
struct ParseCase {
  std::vector<std::string> args;
  uint32_t flags;
  int32_t code;
  const char *optionText;  // checked when the code is not 0
  std::function<bool()> check;
};

// Runs the cases against one registration, so the table must give the same result for a case
// whatever ran before it.
TEST_F(ParseTest, SwitchForms) {
  const uint32_t S = CL_PROCESS_STARTUP;
  // Some results need working out. In -abrest, a takes no value, so b gets "rest". The 40 digits
  // for --bee are cut to 31, which with the final zero fill the 32 bytes. --small=300 is stored
  // before the range test fails, leaving 300 - 256 = 44. --level allows 1 to 32, so 0 and 33 fail
  // on either side. An unknown long switch is reported with its value part, as in "beex=1".
  const std::vector<ParseCase> cases = {
      {{"--bee=xyz"}, S, 0, nullptr, [] { return strcmp(v.bee, "xyz") == 0; }},
      {{"--bee", "xyz"}, S, 0, nullptr, [] { return strcmp(v.bee, "xyz") == 0; }},
      {{"--BeE=xyz"}, S, 0, nullptr, [] { return strcmp(v.bee, "xyz") == 0; }},
      {{"--bee="}, S, 0, nullptr, [] { return v.bee[0] == '\0'; }},
      {{"--bee=a=b:c"}, S, 0, nullptr, [] { return strcmp(v.bee, "a=b:c") == 0; }},
      {{"--bee", "-x"}, S, 0, nullptr, [] { return strcmp(v.bee, "-x") == 0; }},
      {{"--bee"}, S, CL_ERR_VALUE_REQUIRED, "bee", nullptr},
      {{"-ab"}, S, CL_ERR_VALUE_REQUIRED, "b", nullptr},
      {{"-abrest"}, S, 0, nullptr, [] { return strcmp(v.bee, "rest") == 0; }},
      {{"-ab", "next"}, S, 0, nullptr, [] { return strcmp(v.bee, "next") == 0; }},
      {{"-b", "x", "-a"}, S, 0, nullptr, [] { return g_log.names.size() == 1; }},
      {{"-z"}, S, CL_ERR_INVALID_OPTION, "z", nullptr},
      {{"-az"}, S, CL_ERR_INVALID_OPTION, "z", nullptr},
      {{"--nosuch"}, S, CL_ERR_INVALID_OPTION, "nosuch", nullptr},
      {{"--beex=1"}, S, CL_ERR_INVALID_OPTION, "beex=1", nullptr},
      {{"--"}, S, CL_ERR_INVALID_OPTION, "", nullptr},
      {{"-"}, S, 0, nullptr, [] { return g_log.names.empty(); }},
      {{"-o=5"}, S, 0, nullptr, [] { return v.opt == 5; }},
      {{"-o"}, S, 0, nullptr, [] { return v.opt == -1; }},
      {{"--flag"}, S, 0, nullptr, [] { return v.flag == 1 && g_log.names[0] == "--flag"; }},
      {{"--noflag"}, S, 0, nullptr, [] { return v.flag == 0 && g_log.names[0] == "--noflag"; }},
      {{"--NOFLAG"}, S, 0, nullptr, [] { return v.flag == 0; }},
      {{"--flag=1"}, S, CL_ERR_NO_VALUE_ALLOWED, "flag", nullptr},
      {{"--noflag="}, S, CL_ERR_NO_VALUE_ALLOWED, "noflag", nullptr},
      {{"--bee='a b'"}, S, 0, nullptr, [] { return strcmp(v.bee, "a b") == 0; }},
      {{"--bee=\"q\"tail"}, S, 0, nullptr, [] { return strcmp(v.bee, "q") == 0; }},
      {{"--bee='ab"}, S, 0, nullptr, [] { return strcmp(v.bee, "'ab") == 0; }},
      {{"--bee=0123456789012345678901234567890123456789"}, S, 0, nullptr,
       [] { return strcmp(v.bee, "0123456789012345678901234567890") == 0; }},
      {{"--small=300"}, S, CL_ERR_RANGE, "small", [] { return v.small == 44; }},
      {{"--small=255"}, S, 0, nullptr, [] { return v.small == 255; }},
      {{"--level=0"}, S, CL_ERR_RANGE, "level", nullptr},
      {{"--level=-1"}, S, CL_ERR_RANGE, "level", nullptr},
      {{"--level=32"}, S, 0, nullptr, [] { return v.level == 32; }},
      {{"--level=33"}, S, CL_ERR_RANGE, "level", nullptr},
      {{"--hexval=1F"}, S, 0, nullptr, [] { return v.hexval == 31; }},
      {{"--hexval=ffffffff"}, S, 0, nullptr, [] { return v.hexval == 0xFFFFFFFFu; }},
      {{"--loadonly=3"}, 0, CL_ERR_STARTUP_ONLY, "loadonly", [] { return v.loadonly == 0; }},
      {{"--loadonly=3"}, S, 0, nullptr, [] { return v.loadonly == 3; }},
      {{"--loadrange=3"}, 0, 0, nullptr, [] { return v.loadrange == 3; }},
      // An error ends processing; switches before it stay in effect.
      {{"--bee=keep", "--nosuch", "--level=5"}, S, CL_ERR_INVALID_OPTION, "nosuch",
       [] { return strcmp(v.bee, "keep") == 0 && v.level == 0; }},
  };
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The cases share the targets and the log, so a value left from the case before could make a
    // check pass wrongly.
    memset(&v, 0, sizeof(v));
    v.opt = -1;
    g_log.Clear();
    CmdLineResult r = Run(c.args, c.flags);
    EXPECT_EQ(r.code, c.code);
    // The code is both returned and left in the global, and callers may read either.
    EXPECT_EQ(CmdLineError.code, c.code);
    // The text is compared after errors only, as the loop clears the code before a switch but not
    // the text.
    if (c.code != 0) {
      EXPECT_EQ(OptionText(), c.optionText);
    }
    if (c.check) {
      EXPECT_TRUE(c.check());
    }
  }
}

TEST_F(ParseTest, LongValueIsNotCutAtTheOptionTextLimit) {
  // Used to be taken from a 256-character copy of the argument.
  std::string value(600, 'p');
  // A different last letter shows that the end of the value arrived, not just the right kind of
  // letters.
  value[599] = 'z';
  ASSERT_EQ(Run({"--longtext=" + value}).code, 0);
  EXPECT_EQ(std::string(v.longtext), value);
  // The registry copy of the row records the full length.
  std::string tooLong(1500, 'q');
  ASSERT_EQ(Run({"--longtext", tooLong}).code, 0);
  // 1,500 letters go into 1,100 bytes: 1,099 are kept and the last byte holds the zero. The run
  // still returns 0, so cutting a string is no error.
  EXPECT_EQ(strlen(v.longtext), sizeof(v.longtext) - 1);
  // An invalid long option is named by at most 256 characters.
  EXPECT_EQ(Run({"--" + tooLong}).code, CL_ERR_INVALID_OPTION);
  EXPECT_EQ(OptionText(), std::string(256, 'q'));
}

// Two handlers run here, first the one of --flag and then the catch-all, so index 0 and 1 of each
// log list belong to them in that order. Flags of 0 make isStartup 0.
TEST_F(ParseTest, HandlerSeesResumePointAndStartupFlag) {
  ASSERT_EQ(Run({"--flag", "word1", "word2"}, 0).code, 0);
  ASSERT_EQ(g_log.names.size(), 2u);
  EXPECT_EQ(g_log.remainingCounts[0], 2);
  EXPECT_EQ(g_log.firstRemaining[0], "word1");
  EXPECT_EQ(g_log.startup[0], 0);
  // The catch-all gets the rest, its count and vector.
  EXPECT_EQ(g_log.names[1], "--*");
  EXPECT_EQ(g_log.values[1], "word1 word2 ");
  EXPECT_EQ(g_log.remainingCounts[1], 2);
  EXPECT_EQ(g_log.firstRemaining[1], "word1");
}

// Once a plain word is met, what follows is text even if it looks like a switch, so --level is not
// stored. -b has no handler, which leaves the catch-all as the single log entry.
TEST_F(ParseTest, FirstWordEndsSwitches) {
  ASSERT_EQ(Run({"-b", "x", "word", "--level=5", "-a"}).code, 0);
  EXPECT_EQ(v.level, 0u);
  ASSERT_EQ(g_log.names.size(), 1u);
  EXPECT_EQ(g_log.values[0], "word --level=5 -a ");
  EXPECT_EQ(g_log.remainingCounts[0], 3);
}

TEST_F(ParseTest, CatchAllTextStopsBeforeTheWordPastTheLimit) {
  // 4,000 + 1 fits, the next 95 + 1 reach 4,097: left out, and so is the rest.
  std::string w1(4000, 'a');
  std::string w2(95, 'b');
  // "word " is 5 characters and 3,995 letters with their blank bring the text to 4,001. The 95
  // letters and a blank would make 4,097, one too many. "c" alone would still fit but is left out,
  // because joining ends at the first word that does not.
  ASSERT_EQ(Run({"word", w1.substr(0, 4000 - 5), w2, "c"}).code, 0);
  ASSERT_EQ(g_log.values.size(), 1u);
  EXPECT_EQ(g_log.values[0], "word " + w1.substr(0, 3995) + " ");
  // The count still covers all four words, so a handler can reach the ones missing from the text.
  EXPECT_EQ(g_log.remainingCounts[0], 4);

  // Without this, index 0 below would still be the entry of the first run.
  g_log.Clear();
  std::string exact(4095, 'x');  // 4,095 + 1 blank is exactly the limit
  ASSERT_EQ(Run({exact}).code, 0);
  EXPECT_EQ(g_log.values[0].size(), 4096u);
}

// The handler of -a asks for the stop. Neither the next switch nor the catch-all is processed, yet
// the code stays 0, since stopping is not an error.
TEST_F(ParseTest, StopFlagEndsProcessingWithoutCatchAll) {
  g_log.stopOn = 1;
  ASSERT_EQ(Run({"-a", "--level=5", "word"}).code, 0);
  EXPECT_EQ(v.level, 0u);
  EXPECT_EQ(g_log.names.size(), 1u);
}

TEST_F(ParseTest, NullArgumentsAndNotInitialised) {
  EXPECT_EQ(CmdLineProcessData(0, argv_.data(), 0).code, CL_ERR_NULL_ARGUMENT);
  EXPECT_EQ(CmdLineProcessData(2, nullptr, 0).code, CL_ERR_NULL_ARGUMENT);
  // From here on both calls must be refused by the initialised test, before they use the lock or
  // the registry.
  CmdLineDeInit();
  char prog[] = "prog";
  char *argv[] = {prog, nullptr};
  EXPECT_EQ(CmdLineProcessData(1, argv, 0).code, CL_ERR_NOT_INITIALISED);
  EXPECT_EQ(CmdLineRegisterSwitches(kTable), CL_ERR_NOT_INITIALISED);
}

TEST_F(ParseTest, CommandLineTextIsSplitIntoWords) {
  // The closing quote ends a word, so "x y"z gives the two words x y and z. In the catch-all text
  // the quotes are gone and the four parts are joined with blanks.
  CmdLineResult r = CmdLineProcessDataByCmdLine("prog  --bee \"a b\"\t-o=7 rest \"x y\"z", CL_PROCESS_STARTUP);
  ASSERT_EQ(r.code, 0);
  EXPECT_STREQ(v.bee, "a b");
  EXPECT_EQ(v.opt, 7);
  ASSERT_EQ(g_log.values.size(), 1u);
  EXPECT_EQ(g_log.values[0], "rest x y z ");
  // White space alone yields no words, which is reported with the same code as a lack of memory.
  EXPECT_EQ(CmdLineProcessDataByCmdLine(" \t\r\n", 0).code, CL_ERR_MEMORY);
  EXPECT_EQ(CmdLineProcessDataByCmdLine(nullptr, 0).code, CL_ERR_NULL_ARGUMENT);
}

// A quote inside a word continues it but its closing quote ends it: a"b c"d becomes "ab c" and
// "d". Empty quotes count as an empty word, while an empty text has no words.
TEST(SplitArgs, Words) {
  struct Case {
    const char *text;
    std::vector<std::string> words;
  } cases[] = {
      {"a b", {"a", "b"}},
      {"  \v\fa\r\n", {"a"}},
      {"\"x y\"", {"x y"}},
      {"a\"b c\"d", {"ab c", "d"}},
      {"a \"open to end", {"a", "open to end"}},
      {"\"\"", {""}},
      {"", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at a value split_args cannot return, so the test sees that the count is set even when
    // there are no words.
    int count = -1;
    char **words = split_args(c.text, &count);
    // Must stop the test on a mismatch, since the loop below indexes the words by this count.
    ASSERT_EQ(count, static_cast<int>(c.words.size()));
    if (c.words.empty()) {
      EXPECT_EQ(words, nullptr);
      continue;
    }
    for (int i = 0; i < count; ++i) EXPECT_EQ(words[i], c.words[i]);
    free_buffers(words, count);
  }
}

// A tab leads to quotes just as a blank does. The result is a single malloc block, so free_buffer
// releases it, not free_buffers.
TEST(ConcatinateArgs, QuotesWordsWithBlanks) {
  char a[] = "one", b[] = "two words", c[] = "tab\there";
  char *argv[] = {a, b, c};
  char *text = concatinate_args(3, argv);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "one \"two words\" \"tab\there\"");
  free_buffer(text);
  free_buffer(nullptr);
}

TEST_F(ParseTest, ConfigurationIsWrittenAfterAnErrorToo) {
  ScratchDir dir;
  std::string file = dir.File("written.conf");
  // One argument fails in the range test, the other in the parser, so both error paths must reach
  // the write.
  for (const char *arg : {"--small=300", "--nosuch"}) {
    SCOPED_TRACE(arg);
    Start(file);
    // Starting again drops the registry, so the table has to be registered anew.
    ASSERT_EQ(CmdLineRegisterSwitches(kTable), 0);
    // Removes a file left by the round before, so that finding one afterwards proves this run
    // wrote it.
    unlink(file.c_str());
    CmdLineResult r = Run({arg}, CL_PROCESS_STARTUP | CL_PROCESS_WRITE_CONFIG);
    EXPECT_NE(r.code, 0);
    EXPECT_NE(ReadFile(file).find("small:"), std::string::npos);
  }
  // Stopped by a handler: nothing written.
  Start(file);
  ASSERT_EQ(CmdLineRegisterSwitches(kTable), 0);
  unlink(file.c_str());
  g_log.stopOn = 1;
  EXPECT_EQ(Run({"-a"}, CL_PROCESS_STARTUP | CL_PROCESS_WRITE_CONFIG).code, 0);
  // A nonzero result of access means that the file does not exist.
  EXPECT_NE(access(file.c_str(), F_OK), 0);
  // An unwritable path replaces the result with -7.
  Start(dir.File("no/such/dir.conf"));
  ASSERT_EQ(CmdLineRegisterSwitches(kTable), 0);
  // The range error alone would give CL_ERR_RANGE; the failed write comes later and takes its
  // place.
  EXPECT_EQ(Run({"--small=300"}, CL_PROCESS_STARTUP | CL_PROCESS_WRITE_CONFIG).code,
            CL_ERR_CONFIG_FILE);
}

}  // namespace
}  // namespace optlib_test
