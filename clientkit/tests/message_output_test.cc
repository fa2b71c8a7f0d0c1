// message_output_test.cc: which levels are shown, the program-name prefix,
// long texts, and the report of a failed call.

#include <gtest/gtest.h>

#include <string>

#include "client_output.h"
#include "stderr_capture.h"
#include "toolkit_settings.h"

namespace {

// Prints through PrintMessage and ReportAPIError while standard error is captured, then compares
// the captured text exactly. The result depends on two process-wide settings, the debug level and
// moduleName, so the fixture resets both before and after each test. Table-driven tests set what
// they vary and open a new capture for each row, which keeps one row's output out of the next
// comparison.
class MessageOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDebugLevel(0);
    moduleName[0] = '\0';
  }
  void TearDown() override { SetUp(); }
};

// Debug level 0 lets through all the levels tried. Above 0, a message shows when its level does
// not exceed the debug level, and level 7 shows regardless: at 3, level 3 prints, 4 does not, 7
// does.
TEST_F(MessageOutput, DebugLevelFiltersAllButLevelSeven) {
  const struct {
    int32_t debugLevel;
    int32_t level;
    bool shown;
  } kCases[] = {
      {0, 1, true},  {0, 4, true},  {0, 5, true},  {0, 7, true},
      {3, 1, true},  {3, 3, true},  {3, 4, false}, {3, 5, false}, {3, 7, true},
      {1, 1, true},  {1, 3, false}, {1, 7, true},
  };
  for (const auto &c : kCases) {
    SetDebugLevel(c.debugLevel);
    StderrCapture capture;
    PrintMessage(c.level, "x%d", 1);
    EXPECT_EQ(capture.Text(), c.shown ? "x1" : "")
        << "debug level " << c.debugLevel << ", level " << c.level;
  }
}

TEST_F(MessageOutput, ProgramNamePrefixesErrorsAndAlwaysShownLines) {
  const struct {
    const char *program;
    int32_t level;
    const char *expected;
  } kCases[] = {
      {"cbackup", 1, "\ncbackup: bad thing\n"},
      {"cbackup", 7, "cbackup: bad thing\n"},
      {"cbackup", 3, "bad thing"},
      {"cbackup", 5, "bad thing"},
      {"", 1, "bad thing"},
      {"", 7, "bad thing"},
  };
  for (const auto &c : kCases) {
    // Drops the previous row's name, so the rows with an empty program start without one whatever
    // SetModuleName does with an empty string.
    moduleName[0] = '\0';
    SetModuleName(c.program);
    StderrCapture capture;
    PrintMessage(c.level, "bad %s", "thing");
    EXPECT_EQ(capture.Text(), c.expected) << c.program << " level " << c.level;
  }
}

TEST_F(MessageOutput, LongTextIsCutAndNullFormatPrintsNothing) {
  std::string huge(10000, 'a');
  StderrCapture capture;
  PrintMessage(3, "%s", huge.c_str());
  PrintMessage(3, nullptr);
  // One comparison covers both calls: the long text keeps one buffer byte for its terminator, and
  // the null format must add nothing after it.
  EXPECT_EQ(capture.Text(), std::string(CLIENT_MESSAGE_BUFFER_SIZE - 1, 'a'));
}

TEST_F(MessageOutput, ModuleNameIsCutAndNullLeavesIt) {
  SetModuleName(std::string(400, 'p').c_str());
  EXPECT_EQ(std::string(moduleName), std::string(TOOLKIT_MODULE_NAME_SIZE - 1, 'p'));
  SetModuleName("krvls");
  SetModuleName(nullptr);
  EXPECT_STREQ(moduleName, "krvls");
}

TEST_F(MessageOutput, ApiErrorShowsCallAndLineOnlyInDetail) {
  // The library's text of a code it knows: "Invalid name space (0xFFFDFFE0)".
  const std::string text = "Invalid name space (0xFFFDFFE0)";
  SetModuleName("cbackup");
  const struct {
    int32_t debugLevel;
    uint32_t line;
    std::string expected;
  } kCases[] = {
      {0, 42, "\ncbackup: " + text + "\n"},
      {4, 42, "\ncbackup: " + text + "\n"},
      {5, 42, "\n\nQZKRTSGetNameSpaceTypeInfo:  (line = 42)\n   \"" + text + "\"\n\n"},
      {5, 0, "\n\nQZKRTSGetNameSpaceTypeInfo:\n   \"" + text + "\"\n\n"},
  };
  for (const auto &c : kCases) {
    SetDebugLevel(c.debugLevel);
    StderrCapture capture;
    ReportAPIError(0xFFFDFFE0u, "QZKRTSGetNameSpaceTypeInfo", c.line, nullptr);
    EXPECT_EQ(capture.Text(), c.expected) << "debug level " << c.debugLevel;
  }
}

}  // namespace
