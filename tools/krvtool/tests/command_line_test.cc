// command_line_test.cc: krvtool's switches as the parse leaves them: what
// each switch stores, the parse errors with their messages and results,
// the help screen, the @-list files and the split of --finddiff pairs.

#include <string.h>
#include <sys/stat.h>

#include "command_line_fixture.h"
#include "krvtool_switches.h"

namespace krvtool_test {
namespace {

using Strings = std::vector<std::string>;

// One command line mixes the ways to give a value: joined with '=', as the next word, and attached
// to the letter as in -Psecret. Any switch that took too much or too little of it would shift the
// ones after it.
TEST_F(CommandLineTest, EverySwitchStoresItsValue) {
  std::string out = dir_ + "/list.txt";
  std::string meta = dir_ + "/meta.txt";
  Outcome o = Parse({"--listfiles=/vol/a", "-U", "alice", "-Psecret", "-R", "server1",
                     "--destuser=bob", "--destpassword", "pw2", "--norecurse",
                     "--noprint-dirs-only", "--usecodeset=ISO-8859-1",
                     "--modified-after=1-1-2020", "--modified-before=2-1-2020",
                     "--accessed-after=3-1-2020", "--accessed-before=4-1-2020",
                     "--created-after=5-1-2020", "--created-before=6-1-2020",
                     "--sync-time=7-1-2020 10:00", "--exclude-path=/vol/a/tmp",
                     "--exclude-file=*.o", "--exclude-file=core", "-o", out,
                     "--nolist-cluster-volumes", "--noprint-full-paths", "--print-deleted-paths",
                     "--continue-after-failover", "--metaoutput-file=" + meta,
                     "--list-extensions=/vol", "--trustees-dirs-only"});
  ASSERT_EQ(o.rc, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const KrvtoolSettings &s = krvtoolSettings;
  EXPECT_EQ(s.options.optionsValid, 1);
  EXPECT_EQ(s.listFiles, 1);
  EXPECT_EQ(s.listExtensions, 1);
  EXPECT_EQ(s.listClusterVolumes, 0);
  EXPECT_EQ(s.actionCount, 3);  // --listfiles, --list-extensions, --nolist-cluster-volumes
  EXPECT_STREQ(s.actionValue, "/vol");  // the three action switches share one text
  EXPECT_EQ(Items(s.sourcePaths), Strings{"/vol/a"});
  EXPECT_STREQ(s.sourceContext->userName, "alice");
  EXPECT_STREQ(s.sourcePassword, "secret");
  EXPECT_STREQ(s.sourceContext->agentName, "server1");
  EXPECT_STREQ(s.destinationContext->userName, "bob");
  EXPECT_EQ(s.destinationUserGiven, 1);
  EXPECT_STREQ(s.destinationPassword, "pw2");
  EXPECT_EQ(s.recurse, 0);
  EXPECT_EQ(s.printDirsOnly, 0);
  EXPECT_STREQ(s.codeSet, "ISO-8859-1");
  EXPECT_EQ(s.codeSetGiven, 1);
  // The date switches were given with days 1 to 7 in index order, so slot i must begin with the
  // digit i + 1: slot 0 with '1', slot 2 with '3'. A value stored under a neighbouring index fails
  // here.
  for (int i = 0; i < KRVTOOL_DATE_COUNT; ++i) {
    EXPECT_EQ(s.dateGiven[i], 1) << i;
    EXPECT_EQ(s.dateText[i][0], static_cast<char>('1' + i)) << i;
  }
  EXPECT_STREQ(s.dateText[KRVTOOL_SYNC_TIME], "7-1-2020 10:00");
  EXPECT_EQ(Items(s.excludePaths), Strings{"/vol/a/tmp"});
  EXPECT_EQ(Items(s.excludeFiles), (Strings{"*.o", "core"}));
  EXPECT_EQ(s.outputFileGiven, 1);
  EXPECT_NE(s.outputFile, nullptr);
  EXPECT_EQ(s.metaOutputFileGiven, 1);
  EXPECT_NE(s.metaOutputFile, nullptr);
  EXPECT_EQ(s.printFullPaths, 0);
  EXPECT_EQ(s.printDeletedPaths, 1);
  EXPECT_EQ(s.continueAfterFailover, 1);
  EXPECT_EQ(s.trusteesDirsOnly, 1);
  // No listing has run at this point, so the two files exist because the switch handlers opened
  // them during the parse.
  struct stat st;
  EXPECT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(stat(meta.c_str(), &st), 0);
  // The passwords no longer show in the argument vector; what was parsed stays.
  EXPECT_EQ(words_[4], "-Pxxxxxx");
  // Word 0 is the program name, which makes word 4 -Psecret and word 9 the separate value pw2.
  // Each password letter became one x, so the words keep their length: six for secret, three for
  // pw2.
  EXPECT_EQ(words_[9], "xxx");
}

TEST_F(CommandLineTest, DefaultsWithoutSwitches) {
  Outcome o = Parse({"--listfiles=/a"});
  ASSERT_EQ(o.rc, 0);
  const KrvtoolSettings &s = krvtoolSettings;
  EXPECT_EQ(s.printFullPaths, 1);
  EXPECT_EQ(s.recurse, 1);
  EXPECT_EQ(s.printDirsOnly, 1);
  EXPECT_EQ(s.printDeletedPaths, 0);
  // With no date switch given, each slot holds -1 rather than 0, which would be a real point in
  // time.
  for (int i = 0; i < KRVTOOL_DATE_COUNT; ++i) EXPECT_EQ(s.parsedDate[i], -1);
}

// Cutting is not an error: the parse still answers 0. The 600 letters leave 511 and the 40 leave
// 19, and strlen can find those lengths only because the cut texts are still terminated.
TEST_F(CommandLineTest, ValuesLongerThanTheirTextAreCut) {
  std::string host(600, 'h');
  std::string codeSet(40, 'c');
  Outcome o = Parse({"--listfiles=/a", "-R", host, "--usecodeset", codeSet});
  ASSERT_EQ(o.rc, 0) << o.err;
  EXPECT_EQ(strlen(krvtoolSettings.sourceContext->agentName), 511u);
  EXPECT_EQ(strlen(krvtoolSettings.codeSet), 19u);
}

// The err text is compared in full, including its line feeds, so a row also fails when an
// additional message is printed.
struct ErrorCase {
  Strings args;
  int32_t rc;
  std::string err;
};

// Being a fixture as well as parameterized, it gives each row its own SetUp and TearDown, so a
// failure recorded by one row cannot reach the next.
class ParseErrorTest : public CommandLineTest, public ::testing::WithParamInterface<ErrorCase> {};

// In the rows below this line follows the errors with a CL_ERR_ result, where the switch itself
// does not fit the table. Failures recorded by a handler, such as 19, 31 and 52, print their own
// message without it.
const char kTryHelp[] = "krvtool: Try 'krvtool --help' for more options\n";

TEST_P(ParseErrorTest, ReportsAndAnswers) {
  const ErrorCase &c = GetParam();
  Outcome o = Parse(c.args);
  EXPECT_EQ(o.rc, c.rc);
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(o.out, "");
}

// Handler failures answer with their message number, the others with a CL_ERR_ value. An empty
// value gives 19 for --listfiles but 52 for --finddiff, which is refused as a pair. In "a b" the
// blank is followed by neither '/' nor a host:path text, so no split is found. A failed open
// prints two lines, the system's reason and then message 31.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseErrorTest,
    ::testing::Values(
        // Control row: a plain accepted command line prints nothing.
        ErrorCase{{"--listfiles=/a", "-U", "root"}, 0, ""},
        ErrorCase{{"--bogus"}, CL_ERR_INVALID_OPTION,
                  std::string("krvtool: The option 'bogus' is not a valid option\n") + kTryHelp},
        ErrorCase{{"-U"}, CL_ERR_VALUE_REQUIRED,
                  std::string("krvtool: The option 'U' requires argument(s)\n") + kTryHelp},
        ErrorCase{{"--recurse=1"}, CL_ERR_NO_VALUE_ALLOWED,
                  std::string("krvtool: The option 'recurse' takes no argument\n") + kTryHelp},
        ErrorCase{{"--listfiles="}, 19, "krvtool: The option '--listfiles' requires argument(s)\n"},
        ErrorCase{{"--finddiff=a b"}, 52, "krvtool: invalid argument\n"},
        ErrorCase{{"--finddiff="}, 52, "krvtool: invalid argument\n"},
        ErrorCase{{"--listfiles=@/nonexistent/list"}, 31, "krvtool: Invalid file specified\n"},
        ErrorCase{{"--exclude-path=@/nonexistent/list"}, 31, "krvtool: Invalid file specified\n"},
        ErrorCase{{"-o", "/nonexistent/dir/out"}, 31,
                  "fopen: No such file or directory\nkrvtool: Invalid file specified\n"},
        ErrorCase{{"-o", std::string(600, 'o')}, 31,
                  "fopen: File name too long\nkrvtool: Invalid file specified\n"},
        // The last failure wins; the parse goes on after each.
        ErrorCase{{"--listfiles=", "--finddiff=x y", "--exclude-path=@/nonexistent"}, 31,
                  "krvtool: Invalid file specified\n"},
        // A stray word is only reported.
        ErrorCase{{"--listfiles=/a", "extra", "words"}, 0,
                  "Invalid command line option: extra words\n"}));

// The failure of the second file does not undo the first: outputFile stays open while
// metaOutputFile remains null, and the result is 31.
TEST_F(CommandLineTest, MetaOutputFileFailsAlsoWhenOutputFileOpened) {
  Outcome o = Parse({"-o", dir_ + "/out", "--metaoutput-file", dir_ + "/missing/meta"});
  EXPECT_EQ(o.rc, 31);
  EXPECT_EQ(o.err, "fopen: No such file or directory\nkrvtool: Invalid file specified\n");
  EXPECT_NE(krvtoolSettings.outputFile, nullptr);
  EXPECT_EQ(krvtoolSettings.metaOutputFile, nullptr);
}

// An @-list and a direct path may be combined; the second @-list is what gets refused, even though
// it names the same file. Its entries are not added, while /a and /b from the earlier switches
// stay.
TEST_F(CommandLineTest, SecondExcludePathListIsRefused) {
  std::string list = WriteFile("ex", "/a\n");
  Outcome o = Parse({"--exclude-path=@" + list, "--exclude-path=/b", "--exclude-path=@" + list});
  EXPECT_EQ(o.rc, 51);
  EXPECT_EQ(o.err, "krvtool: option specified multiple times\n");
  EXPECT_EQ(Items(krvtoolSettings.excludePaths), (Strings{"/a", "/b"}));
}

TEST_F(CommandLineTest, HelpIsShownOnceAndEndsTheParseWithZero) {
  Outcome o = Parse({"-h", "--help"});
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(krvtoolSettings.options.helpShown, 1);
  EXPECT_EQ(o.err, "");
  const std::string &help = o.out;
  // Description, usage and example first, then the visible rows.
  size_t description = help.find("krvtool is a Corvane utility to list the files");
  size_t usage = help.find("Usage:\nkrvtool --listfiles|--finddiff|--list-cluster-volumes [options]");
  size_t example = help.find("Example:\nkrvtool --listfiles=\"/media/drav/VOL1\" -U root");
  // This is the first visible row, so its position marks where the switch table begins in the
  // screen.
  size_t first = help.find("    --listfiles          Get the list of files from given path");
  ASSERT_NE(description, std::string::npos) << help;
  ASSERT_NE(usage, std::string::npos) << help;
  ASSERT_NE(example, std::string::npos) << help;
  ASSERT_NE(first, std::string::npos) << help;
  // The order is compared only after each position was asserted to exist. npos is the largest
  // size_t, so a missing later part would otherwise pass as coming last.
  EXPECT_LT(description, usage);
  EXPECT_LT(usage, example);
  EXPECT_LT(example, first);
  EXPECT_NE(help.find("-U, --srcuser            user name to connect to the Vornkeeper"),
            std::string::npos);
  EXPECT_NE(help.find("--(no)recurse        recurse through the paths"), std::string::npos);
  EXPECT_NE(help.find("-h, --help               print this help"), std::string::npos);
  // Hidden rows stay out; the screen appears once for both help switches.
  EXPECT_EQ(help.find("--description"), std::string::npos);
  EXPECT_EQ(help.find("--*"), std::string::npos);
  // The first and the last occurrence share a position only if the text appears once; that it
  // appears at all was asserted above.
  EXPECT_EQ(help.find("Usage:"), help.rfind("Usage:"));
}

TEST_F(CommandLineTest, ListFilesFromFile) {
  // Blanks trimmed, empty lines skipped, CR LF ends, a long line and a last
  // line without a line feed kept whole.
  std::string longPath = "/" + std::string(2000, 'p');
  std::string list = WriteFile("paths", "  /a  \n\n   \n/b\r\n" + longPath + "\n/last");
  Outcome o = Parse({"--listfiles=@" + list});
  ASSERT_EQ(o.rc, 0) << o.err;
  EXPECT_EQ(Items(krvtoolSettings.sourcePaths), (Strings{"/a", "/b", longPath, "/last"}));
  // The count goes by switches and not by paths: four paths came from one --listfiles.
  EXPECT_EQ(krvtoolSettings.actionCount, 1);
}

TEST_F(CommandLineTest, ExcludePathsFromFile) {
  // Leading white space skipped; only a real line end is dropped.
  std::string list = WriteFile("ex", "\t /x\n\n/y z\r\n/" + std::string(1500, 'e') + "\n/last");
  Outcome o = Parse({"--exclude-path=@" + list, "--exclude-path=/direct"});
  ASSERT_EQ(o.rc, 0) << o.err;
  // The entries keep the order of the switches, with the whole list before /direct. The blank
  // inside "/y z" belongs to the path and stays.
  EXPECT_EQ(Items(krvtoolSettings.excludePaths),
            (Strings{"/x", "/y z", "/" + std::string(1500, 'e'), "/last", "/direct"}));
}

TEST_F(CommandLineTest, DiffPairsFromFileStopAtTheFirstBadLine) {
  // The first line is trimmed and then split at its second blank, because the first one is
  // followed by "dir" and not by '/'. The empty line is skipped, no-separator is refused with 52,
  // and the good pair after it is not read into the lists.
  std::string list = WriteFile("pairs", "  /src dir /dst  \n\nno-separator\n/c /d\n");
  Outcome o = Parse({"--finddiff=@" + list});
  EXPECT_EQ(o.rc, 52);
  EXPECT_EQ(Items(krvtoolSettings.sourcePaths), Strings{"/src dir"});
  EXPECT_EQ(Items(krvtoolSettings.destinationPaths), Strings{"/dst"});
  // The action counts as given even though its list failed, and the pair added before the bad line
  // is kept.
  EXPECT_EQ(krvtoolSettings.findDiff, 1);
}

// For a refused row destination is null as well and is not looked at.
struct SplitCase {
  const char *text;
  const char *source;  // null: refused
  const char *destination;
};

// In "/a  /b" the first blank is followed by another blank, so the split falls on the second and
// the source keeps one trailing blank. In "/a b /c d" the split is before /c, and the later blank
// goes to the destination. In " /dst" the only usable blank is at position 0, which would leave an
// empty source.
TEST_F(CommandLineTest, SplitDiffPair) {
  const SplitCase cases[] = {
      {"/src /dst", "/src", "/dst"},
      {"/src dir /dst", "/src dir", "/dst"},        // a blank not before '/' stays
      {"/a host:/b", "/a", "host:/b"},              // host, colon, path
      {"/a  /b", "/a ", "/b"},                      // the blank right before '/'
      {"/a b /c d", "/a b", "/c d"},
      {"/a b", nullptr, nullptr},
      {"/a ", nullptr, nullptr},                    // a blank followed by nothing
      {"/a", nullptr, nullptr},
      {"", nullptr, nullptr},
      {" /dst", nullptr, nullptr},                  // no source
      {"   /dst", nullptr, nullptr},
  };
  // This test calls SplitDiffPair without going through Parse, so it binds the shared handlers
  // itself first.
  BindKrvtoolSharedSwitches();
  for (const SplitCase &c : cases) {
    // An accepted pair is appended, so the lists must be emptied before each row or Items would
    // also return the pairs of earlier rows.
    ReleaseKrvtoolSettings();
    // Fresh option state for each row makes sure that message 52 and optionsValid 0 come from this
    // call and were not left by the row before.
    krvtoolSettings.options = ClientOptionState{1, 0, 0};
    int32_t rc = SplitDiffPair(c.text);
    if (c.source == nullptr) {
      EXPECT_NE(rc, 0) << c.text;
      EXPECT_EQ(krvtoolSettings.options.errorMessage, 52u) << c.text;
      EXPECT_EQ(krvtoolSettings.options.optionsValid, 0) << c.text;
      // A refusal must leave both lists alone: one side added without the other would put the
      // later pairs out of step.
      EXPECT_TRUE(Items(krvtoolSettings.sourcePaths).empty()) << c.text;
      EXPECT_TRUE(Items(krvtoolSettings.destinationPaths).empty()) << c.text;
    } else {
      EXPECT_EQ(rc, 0) << c.text;
      EXPECT_EQ(Items(krvtoolSettings.sourcePaths), Strings{c.source}) << c.text;
      EXPECT_EQ(Items(krvtoolSettings.destinationPaths), Strings{c.destination}) << c.text;
    }
  }
}

}  // namespace
}  // namespace krvtool_test
