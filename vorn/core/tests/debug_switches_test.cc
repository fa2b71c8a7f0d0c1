// debug_switches_test.cc: the debug switch handlers, through the option
// library as the agent's switch table uses them, and the switch listing.

#include <cstring>

#include "cmdline.h"
#include "debug_log_test_support.h"
#include "message_catalogue.h"

namespace {

// Feeds debug switches through the option library and checks what the handlers do to the debug
// words and the log's location. The switch table writes into the variables below, which the
// fixture clears before a test; Process then builds an argument list and returns the result code.
// Start-up and run-time processing differ in the flags passed, and several tests turn on that
// difference. The final test checks the switch listing with a table of its own.
uint32_t g_krvDebug = 0;
uint32_t g_krvDebug2 = 0;
char g_fileName[DEBUG_FILE_NAME_SIZE] = "";

// The table points straight at the test's variables, and the row of nulls ends it. The file name
// row also passes its buffer size.
const CmdLineSwitch kSwitches[] = {
    {nullptr, "--KrvDebug", CL_VALUE | CL_UINT | CL_HEX | CL_HIDDEN, HandleKrvDebugSwitch, &g_krvDebug, 0, 0, 121, 0, 0},
    {nullptr, "--KrvDebug2", CL_VALUE | CL_UINT | CL_HEX | CL_HIDDEN, HandleKrvDebug2Switch, &g_krvDebug2, 0, 0, 121, 0, 0},
    {nullptr, "--DebugFileName", CL_VALUE | CL_STRING | CL_HIDDEN, HandleDebugFileNameSwitch, g_fileName,
     DEBUG_FILE_NAME_SIZE, 0, 121, 0, 0},
    {nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
};

class DebugSwitches : public DebugLogTest {
 protected:
  void SetUp() override {
    DebugLogTest::SetUp();
    // The variables outlive a test, so values parsed by an earlier one must be cleared before the
    // table is registered.
    g_krvDebug = g_krvDebug2 = 0;
    g_fileName[0] = '\0';
    CmdLineProgramInfo info{};
    info.programName = "vornfs";
    info.getMessageText = GetMessageText;
    for (int32_t &word : info.helpWords) word = -1;
    ASSERT_EQ(CmdLineInit(&info), 0);
    ASSERT_EQ(CmdLineRegisterSwitches(kSwitches), 0);
  }
  void TearDown() override {
    // Teardown runs in reverse: the option library is shut down before the base fixture ends the
    // log.
    CmdLineDeInit();
    DebugLogTest::TearDown();
  }
  // Takes the words by value because the parser wants writable text. The program name is inserted
  // before any address is taken, as inserting moves the strings; the addresses are good only until
  // this call returns.
  int32_t Process(std::vector<std::string> words, uint32_t flags) {
    std::vector<char *> argv;
    words.insert(words.begin(), "vornfs");
    for (auto &word : words) argv.push_back(word.data());
    return CmdLineProcessData(static_cast<int32_t>(argv.size()), argv.data(), flags).code;
  }
};

TEST_F(DebugSwitches, StartupSetsBothWords) {
  // Values are read as hex without a prefix: 14900 loses 0x800 and becomes 0x14100.
  ASSERT_EQ(Process({"--KrvDebug=20", "--KrvDebug2=14900"}, CL_PROCESS_STARTUP), 0);
  EXPECT_EQ(GetDebugFlags(), 0x20u);
  EXPECT_EQ(GetDebugFlags2(), 0x14100u);  // 0x800 cleared, start-up may set 0x10000
}

// At run time the allocator's header bit stays what it is, both ways.
TEST_F(DebugSwitches, RuntimeKeepsTheHeaderBit) {
  ASSERT_EQ(Process({"--KrvDebug2=10100"}, CL_PROCESS_STARTUP), 0);
  ASSERT_EQ(Process({"--KrvDebug2=100"}, 0), 0);
  // The request was only 0x100; the 0x10000 already in force is kept, giving 0x10100.
  EXPECT_EQ(GetDebugFlags2(), 0x10100u);
  EXPECT_EQ(g_krvDebug2, 0x10100u);  // the switch's value is made to match
  // Clears the header bit directly to test the other direction: a run-time request for 10040 then
  // loses 0x10000 and leaves 0x40.
  SetDebugFlags2(0, nullptr, nullptr);
  ASSERT_EQ(Process({"--KrvDebug2=10040"}, 0), 0);
  EXPECT_EQ(GetDebugFlags2(), 0x40u);
}

TEST_F(DebugSwitches, HeaderSwitchSetsTheBitWithOr) {
  // The handler is called without the parser, with zeroed parameters in which only the start-up
  // mark is set.
  CmdLineHandlerParams params{};
  params.isStartup = 1;
  SetDebugFlags2(DBG2_WIDE_HEADERS | DBG2_MESSAGES, nullptr, nullptr);
  HandleDebugHeaderSwitch(&params);
  EXPECT_EQ(GetDebugFlags2(), DBG2_WIDE_HEADERS | DBG2_MESSAGES);  // no carry into 0x20000
  SetDebugFlags2(0, nullptr, nullptr);
  params.isStartup = 0;
  HandleDebugHeaderSwitch(&params);
  EXPECT_EQ(GetDebugFlags2(), 0u);  // start-up only
}

TEST_F(DebugSwitches, FileNameBeforeStartOnlyRecordsThenMovesTheLog) {
  std::string first = dir_ + "/first";
  ASSERT_EQ(Process({"--DebugFileName=" + first, "--KrvDebug=20", "--KrvDebug2=4100"}, CL_PROCESS_STARTUP), 0);
  // The switch has only filled the test's buffer so far, so the name is copied to where the log
  // takes it from before the log starts.
  snprintf(DebugFileName, sizeof(DebugFileName), "%s", g_fileName);
  ASSERT_EQ(DebugLogInit(GetDebugLogConfig, DumpSwitchValues, FreeSwitchValueText), 0);
  EXPECT_EQ(DebugLogPath(), PathFor(first));
  std::string second = dir_ + "/second";
  // The same switch with the log running moves it at once, and the path changes without a new
  // start.
  ASSERT_EQ(Process({"--DebugFileName=" + second}, 0), 0);
  EXPECT_EQ(DebugLogPath(), PathFor(second));
  EXPECT_NE(Read(PathFor(first)).find("Location Change : From " + first + " to " + PathFor(second)),
            std::string::npos);
  EXPECT_NE(Read(PathFor(second)).find("Debug Log Start Time"), std::string::npos);
}

TEST(SwitchListing, EveryValueType) {
  uint32_t u32 = 0x1f;
  uint64_t u64 = 0x100000002ull;
  uint16_t u16 = 0xabc;
  uint16_t boolean = 1;
  char letter = 'q', none = '\0';
  char text[8] = "Linux";
  // The text fills its four bytes with no terminator, so the listing has to stop at the size given
  // in the row.
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  int32_t skipped = 0;
  const CmdLineSwitch rows[] = {
      {nullptr, "--u32", CL_VALUE | CL_UINT, nullptr, &u32, 0, 0, 0, 0, 0},
      {nullptr, "--help", CL_HELP, nullptr, nullptr, 0, 0, 0, 0, 0},  // no variable: not listed
      {nullptr, "--u64", CL_VALUE | CL_ULONGLONG, nullptr, &u64, 0, 0, 0, 0, 0},
      {nullptr, "--u16", CL_VALUE | CL_USHORT, nullptr, &u16, 0, 0, 0, 0, 0},
      {nullptr, "--flag", CL_BOOLEAN, nullptr, &boolean, 0, 0, 0, 0, 0},
      {nullptr, "--c", CL_VALUE | CL_CHAR, nullptr, &letter, 0, 0, 0, 0, 0},
      {nullptr, "--z", CL_VALUE | CL_CHAR, nullptr, &none, 0, 0, 0, 0, 0},
      {nullptr, "--s", CL_VALUE | CL_STRING, nullptr, text, 8, 0, 0, 0, 0},
      {nullptr, "--raw", CL_VALUE | CL_STRING, nullptr, unterminated, 4, 0, 0, 0, 0},
      {nullptr, "--odd", CL_VALUE, nullptr, &skipped, 0, 0, 0, 0, 0},
      {nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
  };
  DebugSetSwitchTable(rows);
  testing::internal::CaptureStdout();
  char *listing = DumpSwitchValues();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(listing, nullptr);
  EXPECT_STREQ(listing, "  --u32=1f, --u64=12, --u16=abc, --flag=1, --c=q, --z=NULL, --s=Linux, --raw=abcd\n");
  EXPECT_NE(out.find("vornfs: Unknown type (0) encountered in command line switches"), std::string::npos);
  // The listing belongs to the caller and goes back through this function, which also accepts
  // null.
  FreeSwitchValueText(listing);
  FreeSwitchValueText(nullptr);
  // The rows are local to this test, so the table is unset before they go out of scope. Without a
  // table the listing is a lone line feed, not null.
  DebugSetSwitchTable(nullptr);
  listing = DumpSwitchValues();
  EXPECT_STREQ(listing, "\n");
  FreeSwitchValueText(listing);
}

}  // namespace
