// debug_log_test.cc: golden log lines, cuts, gating, the file's banners and
// moves, the no-follow open, and logging under concurrency.

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "debug_log_test_support.h"
#include "vorn_error.h"

namespace {

// Drives the debug log through its public calls and compares what lands in the file, character by
// character where the layout matters. A fixture test usually sets the two debug words through
// Start, emits a few lines and reads the file back; the words decide which lines are written and
// which columns they carry. ThreadText and Padded rebuild the thread and name columns for the
// expected text. The log can be started only once until it is ended, so tests change a running log
// through the words. The last two tests need no log.
std::string ThreadText(const char *format) {
  char text[32];
  snprintf(text, sizeof(text), format, static_cast<uint32_t>(static_cast<uintptr_t>(pthread_self())));
  return text;
}

// Fills the 50-character name column: "FS_Open" has 7 characters and gets 43 blanks. The name must
// not exceed 50 characters, or the unsigned subtraction wraps and the string constructor throws.
std::string Padded(const std::string &name) { return name + std::string(50 - name.size(), ' '); }

TEST_F(DebugLogTest, NothingWrittenWithBothWordsZeroButDirectoriesExist) {
  Start(0, 0);
  DebugPrint("FS_Open", 1, "x", 0);
  DebugTraceFailure("FS_Open", 1, "open", 5, nullptr);
  struct stat info;
  // The log file must be absent, not merely empty; starting the log creates only the directories.
  EXPECT_NE(stat(LogPath().c_str(), &info), 0);
  ASSERT_EQ(stat((dir_ + "/var/opt/corvane/log/krv").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST_F(DebugLogTest, GoldenMessageLine) {
  Start(DBG_FILE_SYSTEM, DBG2_MESSAGES | DBG2_FILE | DBG2_THREAD_COLUMN | DBG2_LINE_NUMBERS);
  ASSERT_TRUE(DEBUG_MESSAGE_ON(DBG_FILE_SYSTEM));
  DebugPrint("FS_Open", 582, "x", 0);
  auto lines = LinesWith("FS_Open");
  ASSERT_EQ(lines.size(), 1u);
  // Message lines show the thread in upper-case hex padded with blanks, and the line number
  // left-aligned in five places, so 582 is followed by two blanks.
  EXPECT_EQ(lines[0], ThreadText("%-8X") + ":" + Padded("FS_Open") + "[582  ]:x");
  struct stat info;
  ASSERT_EQ(stat(LogPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(DebugLogTest, MessageCutsAndPlainColumns) {
  Start(DBG_FILE_SYSTEM, DBG2_MESSAGES | DBG2_FILE);
  DebugPrint("Long", 1, std::string(900, 'a').c_str(), 0);
  DebugPrint("NoText", 1, nullptr, 0);
  DebugPrint("Format", 1, "%s%n%x", 0);  // a text is data, never a format
  DebugPrintf("Printf", 1, 0, "n=%d", 42);
  auto text = Read(LogPath());
  // Of the 900 characters 828 survive, and the line feed still follows them. The search for 829 in
  // a row below proves that the cut is no later.
  EXPECT_NE(text.find(Padded("Long") + ":" + std::string(828, 'a') + "\n"), std::string::npos);
  EXPECT_EQ(text.find(std::string(829, 'a')), std::string::npos);
  // A null text is written as a single dot, so the line is still there.
  EXPECT_NE(text.find(Padded("NoText") + ":.\n"), std::string::npos);
  EXPECT_NE(text.find(Padded("Format") + ":%s%n%x\n"), std::string::npos);
  EXPECT_NE(text.find(Padded("Printf") + ":n=42\n"), std::string::npos);
}

TEST_F(DebugLogTest, FailureTraceFormsAndCut) {
  Start(DBG_FILE_SYSTEM, DBG2_FAILURES | DBG2_FAILURE_ARGS | DBG2_FILE);
  DebugTraceFailure("FS_Read", 77, "pread64", 0xFFFDFFC6, nullptr);
  // A null call name is accepted too, and the long argument is there to force the cut.
  DebugTraceFailure("FS_Long", 78, nullptr, 1, std::string(2000, 'z').c_str());
  auto plain = LinesWith("FS_Read");
  ASSERT_EQ(plain.size(), 1u);
  // The line number is filled with zeros to five digits, 77 becoming 00077, and the return value
  // is eight lower-case hex digits.
  EXPECT_EQ(plain[0], Padded("FS_Read") + "=[00077]: " + Padded("pread64") + " failed. ret: fffdffc6.");
  auto text = Read(LogPath());
  size_t start = text.find(Padded("FS_Long"));
  ASSERT_NE(start, std::string::npos);
  // The argument stands on a second line, so the search for the closing line feed starts at "arg :
  // "; starting at the name would stop at the end of the first line.
  size_t end = text.find('\n', text.find("arg : ", start));
  EXPECT_EQ(end - start + 1, 1023u);  // cut to 1,023 characters ending in a line feed
  EXPECT_NE(text.find("failed. ret: 00000001.\n\t\t\targ : zzz", start), std::string::npos);
}

TEST_F(DebugLogTest, FailureTraceWithThreadColumn) {
  Start(DBG_FILE_SYSTEM, DBG2_FAILURES | DBG2_FILE | DBG2_THREAD_COLUMN);
  DebugTraceFailure("FS_Read", 5, "x", 2, "ignored without 0x80");
  auto lines = LinesWith("FS_Read");
  ASSERT_EQ(lines.size(), 1u);
  // With the thread column on, the name is followed directly by the bracket, without the "=" of
  // the plain form. The thread is in lower-case hex filled with zeros to eight digits, unlike in
  // message lines.
  EXPECT_EQ(lines[0], ThreadText("%-8.8x") + ":" + Padded("FS_Read") + "[00005]: " + Padded("x") +
                          " failed. ret: 00000002.");
}

// Which exit and entry traces are written, by the two words.
TEST_F(DebugLogTest, TraceGating) {
  // One row gives both words, the traced value and the text expected after the name column.
  struct Case {
    uint32_t word1, word2;
    uint64_t value;
    const char *expected;  // line text, or nullptr for none
  };
  const Case cases[] = {
      {0x20, DBG2_EXIT_ALL, 0, "=."},           // control row: value 0 written as "=."
      {0x20, DBG2_EXIT_ALL, 0x1f, "= 1f"},
      {0x20, DBG2_EXIT_NONZERO, 0, nullptr},    // zero suppressed by 0x10
      {0x20, DBG2_EXIT_NONZERO, 3, "= 3"},
      {0x21, DBG2_EXIT_ALL, 3, nullptr},        // quiet bit 0x1
      {0x22, DBG2_EXIT_FORCED, 3, "= 3"},       // 0x20 overrides the quiet bits
      {0x22, DBG2_EXIT_FORCED, 0, nullptr},
  };
  int n = 0;
  for (const Case &c : cases) {
    SetDebugFlags(c.word1, nullptr, nullptr);
    SetDebugFlags2(c.word2 | DBG2_FILE, nullptr, nullptr);
    // Only the first pass starts the log, once its words are set, because a second start would be
    // refused. Later rows change the words of the running log.
    if (n == 0) {
      ASSERT_EQ(DebugLogInit(GetDebugLogConfig, nullptr, nullptr), 0);
    }
    // A name of its own per row lets LinesWith pick out that row's line from the shared file.
    std::string name = "Exit" + std::to_string(n++);
    DebugTraceExit(name.c_str(), c.value);
    auto lines = LinesWith(name);
    if (c.expected == nullptr) {
      EXPECT_TRUE(lines.empty()) << name;
    } else {
      ASSERT_EQ(lines.size(), 1u) << name;
      EXPECT_EQ(lines[0], Padded(name) + c.expected) << name;
    }
  }
  // Word 2 still holds the last row's DBG2_EXIT_FORCED and the file bit. The entry trace is
  // nevertheless hidden by quiet bit 0x1, so forcing exits does not force entries.
  SetDebugFlags(0x20, nullptr, nullptr);
  DebugTraceEntry("EntryShown");
  SetDebugFlags(0x21, nullptr, nullptr);
  DebugTraceEntry("EntryHidden");
  EXPECT_EQ(LinesWith("EntryShown").size(), 1u);
  EXPECT_EQ(LinesWith("EntryShown")[0], Padded("EntryShown") + ": Start");
  EXPECT_TRUE(LinesWith("EntryHidden").empty());
}

TEST_F(DebugLogTest, ClassFiltersAndCallSiteGates) {
  // With this filter on, class 2 is dropped and class 3 passes, although the other bits are the
  // same for both calls.
  Start(DBG_OPENS, DBG2_MESSAGES | DBG2_FILE | DBG2_CLASS_FILTER_1);
  DebugPrint("ClassTwo", 1, "dropped", 2);
  DebugPrint("ClassThree", 1, "kept", 3);
  EXPECT_TRUE(LinesWith("ClassTwo").empty());
  EXPECT_EQ(LinesWith("ClassThree").size(), 1u);
  EXPECT_TRUE(DEBUG_MESSAGE_ON(DBG_OPENS | DBG_SCANS));  // any bit enables
  EXPECT_FALSE(DEBUG_MESSAGE_ON(DBG_SCANS));
  // The opens bit is set in word 1, but the gate also needs the failure bit in word 2, which Start
  // left clear.
  EXPECT_FALSE(DEBUG_FAILURE_ON(DBG_OPENS));  // failures need 0x40
  EXPECT_FALSE(DEBUG_EXIT_ON());
}

TEST_F(DebugLogTest, SettingWord2ClearsBit800) {
  SetDebugFlags2(0xFFFF, nullptr, nullptr);
  EXPECT_EQ(GetDebugFlags2(), 0xF7FFu);
}

TEST_F(DebugLogTest, ToggleFileBitWritesBannersOnSamePath) {
  Start(DBG_FILE_SYSTEM, DBG2_MESSAGES | DBG2_FILE);
  EXPECT_EQ(DebugLogInit(GetDebugLogConfig, nullptr, nullptr), -1);  // once per process
  DebugPrint("First", 1, "one", 0);
  // Clearing the file bit closes the log, which first writes its end banner.
  SetDebugFlags2(DBG2_MESSAGES, nullptr, nullptr);
  DebugPrint("Closed", 1, "lost", 0);
  auto closed = Read(LogPath());
  // The two literals join into one run of 16 digits: word 1 as 00000020, then word 2 as 00000100.
  // Word 2 is already the new value, without the file bit.
  EXPECT_NE(closed.find("###KRVDEBUG###[2]:00000020" "00000100\n"), std::string::npos);
  EXPECT_NE(closed.find("vornfs Debug Log End Time : "), std::string::npos);
  SetDebugFlags2(DBG2_MESSAGES | DBG2_FILE, DumpSwitchValues, FreeSwitchValueText);
  DebugPrint("Second", 1, "two", 0);
  auto text = Read(LogPath());
  size_t firstStart = text.find("Debug Log Start Time : ");
  ASSERT_NE(firstStart, std::string::npos);
  // Searching from one past the first banner demands a second one in the same file, so reopening
  // appends and does not truncate.
  EXPECT_NE(text.find("Debug Log Start Time : ", firstStart + 1), std::string::npos);
  EXPECT_NE(text.find("Os Details="), std::string::npos);
  EXPECT_NE(text.find("Other Info       :"), std::string::npos);
  // A line printed while the file was closed is dropped, not kept for the reopening.
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_NE(text.find("two"), std::string::npos);
}

TEST_F(DebugLogTest, ChangeLocationMovesTheLog) {
  // The refusals come in order: first a log that is not started, then one that is started but has
  // no file open. Only after the file bit is set does the move succeed.
  EXPECT_EQ(DebugLogChangeLocation("a", "b", nullptr, nullptr), static_cast<int32_t>(DEBUG_LOG_ERR_NOT_STARTED));
  Start(DBG_FILE_SYSTEM, DBG2_MESSAGES);
  EXPECT_EQ(DebugLogChangeLocation("a", "b", nullptr, nullptr), static_cast<int32_t>(DEBUG_LOG_ERR_NO_FILE));
  SetDebugFlags2(DBG2_MESSAGES | DBG2_FILE, nullptr, nullptr);
  std::string moved = dir_ + "/moved";
  ASSERT_EQ(DebugLogChangeLocation(base_.c_str(), moved.c_str(), nullptr, nullptr), 0);
  EXPECT_NE(GetDebugFlags2() & DBG2_FILE, 0u);
  DebugPrint("After", 1, "moved", 0);
  auto old = Read(LogPath());
  // Both files record the move. The old location is given as the bare base name and the new one as
  // the full path with process id and suffix.
  EXPECT_NE(old.find("Location Change : From " + base_ + " to " + PathFor(moved) + "\n"), std::string::npos);
  auto now = Read(PathFor(moved));
  EXPECT_NE(now.find("\nLocation Change  : From " + base_ + " to " + PathFor(moved) + " \n"), std::string::npos);
  EXPECT_NE(now.find("After"), std::string::npos);
  // The old file was read after the line was printed, so this shows that writing has left it
  // entirely.
  EXPECT_EQ(old.find("After"), std::string::npos);
}

// The log is root's: a planted symbolic link at its path is not followed.
TEST_F(DebugLogTest, SymbolicLinkAtLogPathIsNotFollowed) {
  std::string target = dir_ + "/victim";
  { std::ofstream(target) << "keep"; }
  // The link has to be in place before Start, which opens the log file.
  ASSERT_EQ(symlink(target.c_str(), LogPath().c_str()), 0);
  // Capture begins before Start because the complaint about the open goes to standard output.
  testing::internal::CaptureStdout();
  Start(DBG_FILE_SYSTEM, DBG2_MESSAGES | DBG2_FILE);
  DebugPrint("Planted", 1, "x", 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("vornfs: Unable to open " + LogPath() + " for appending"), std::string::npos);
  EXPECT_EQ(Read(target), "keep");
  EXPECT_EQ(DebugLogIsStarted(), 1);  // the log never fails its callers
}

TEST_F(DebugLogTest, StdoutCopyAndFilePrimitives) {
  Start(DBG_FILE_SYSTEM, DBG2_MESSAGES | DBG2_STDOUT);
  testing::internal::CaptureStdout();
  DebugPrint("Echo", 1, "shown\n", 0);
  // The text brings its own line feed and the log adds no second one.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), Padded("Echo") + ":shown\n");
  std::string path = dir_ + "/capture";
  FILE *file = DebugFileOpen(path.c_str(), "a");
  ASSERT_NE(file, nullptr);
  DebugFileWriteText(file, "ODS");
  EXPECT_EQ(DebugFileWriteBytes(file, "CDS", 3), 0);
  EXPECT_EQ(DebugFileWriteBytes(nullptr, "CDS", 3), -1);
  DebugFileClose(file);
  DebugFileClose(nullptr);
  // Neither primitive adds a separator or line feed, so the two writes sit side by side.
  EXPECT_EQ(Read(path), "ODSCDS");
}

// Sixteen writers while another thread toggles the file bit and moves the
// log: every line lands whole in one of the files (and the sanitizers see no
// write to a closed file).
TEST_F(DebugLogTest, WritersSurviveTogglesAndMoves) {
  Start(DBG_FILE_SYSTEM, DBG2_MESSAGES | DBG2_FILE);
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  // The number t is captured by value because the loop goes on changing it; stop is shared by
  // reference and outlives the threads, which are joined below.
  for (int t = 0; t < 16; ++t)
    writers.emplace_back([&, t] {
      std::string text = "writer " + std::to_string(t) + " " + std::string(100, 'w');
      while (!stop.load()) DebugPrint("Writer", t, text.c_str(), 0);
    });
  std::string bases[2] = {base_, dir_ + "/other"};
  for (int round = 0; round < 40; ++round) {
    SetDebugFlags2(DBG2_MESSAGES, nullptr, nullptr);
    // The file bit is set again before the move, since a move without an open file is refused.
    SetDebugFlags2(DBG2_MESSAGES | DBG2_FILE, nullptr, nullptr);
    // Even rounds move from the first base to the second and odd rounds back, so the old name
    // matches where the log is. Round 39 is odd and ends at the first base.
    DebugLogChangeLocation(bases[round % 2].c_str(), bases[(round + 1) % 2].c_str(), nullptr, nullptr);
  }
  stop = true;
  // All writers are joined before the files are read, so no line is still being written.
  for (auto &writer : writers) writer.join();
  for (const auto &base : bases)
    for (const auto &line : Lines(Read(PathFor(base))))
      if (line.rfind("Writer", 0) == 0) {
        // 57 is the name column of 50, the colon and the six letters of "writer".
        EXPECT_EQ(line.substr(0, 57), Padded("Writer") + ":writer") << line;
        // The tail is one blank and 100 letters. A line shorter than 101 characters would wrap the
        // offset and make substr throw, which also fails the test.
        EXPECT_EQ(line.substr(line.size() - 101), " " + std::string(100, 'w')) << line;
        // The longest whole line is 51 + 10 + 100 = 161 characters, where 10 is "writer 15 "; two
        // lines run together would exceed it.
        EXPECT_LE(line.size(), 51u + 10 + 100) << line;
      }
}

TEST(DebugHelpers, HexDump) {
  const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  struct Case {
    int length, size, newline;
    const char *expected;
  };
  // Bytes are shown in groups of four, last byte first, so 01 02 03 04 reads 04030201 and a lone
  // EE is filled to 000000EE. The size includes the terminator: 9 holds eight digits, 5 holds four
  // and 1 holds none.
  const Case cases[] = {
      {8, 64, 0, "04030201 DDCCBBAA "},
      {9, 64, 0, "04030201 DDCCBBAA 000000EE "},
      {4, 9, 0, "04030201"},  // the group no longer fits whole: its blank is dropped
      {4, 5, 0, "0403"},
      {0, 64, 0, ""},
      {8, 1, 0, ""},
  };
  for (const Case &c : cases) {
    char out[64];
    // A non-zero fill keeps a leftover zero from passing for the terminator the function must
    // write.
    std::memset(out, 'Q', sizeof(out));
    EXPECT_STREQ(HexDumpToString(bytes, c.length, c.newline, c.size, out), c.expected) << c.length << "/" << c.size;
  }
  unsigned char many[32] = {};
  char out[128];
  std::string dumped = HexDumpToString(many, 32, 1, sizeof(out), out);
  std::string row;
  for (int i = 0; i < 8; ++i) row += "00000000 ";
  // 32 bytes make eight groups of 9 characters, and the requested line feed follows them as the
  // 73rd character.
  EXPECT_EQ(dumped, row + "\n");
}

TEST(DebugHelpers, InternalCodeConversion) {
  // An invalid parameter is reported outside as an internal error, while out of memory and 0 pass
  // through unchanged.
  EXPECT_EQ(ConvertInternalCCodeToExternal(VORN_ERR_INVALID_PARAMETER), VORN_ERR_INTERNAL);
  EXPECT_EQ(ConvertInternalCCodeToExternal(VORN_ERR_OUT_OF_MEMORY), VORN_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(ConvertInternalCCodeToExternal(0), 0u);
}

}  // namespace
