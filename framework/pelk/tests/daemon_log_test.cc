// daemon_log_test.cc: the daemon log's line format, its safety against
// caller text, and how it opens its file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <thread>
#include <vector>

#include "pelk.h"
#include "temp_dir.h"

namespace {

// Opens a log in a temporary directory, writes through KRLogMessage and reads the file back to
// check what reached it. The open log is state shared by the process, so TearDown closes it before
// the next test and before the directory member is destroyed. Messages are accepted only between a
// successful KROpenLog and KRCloseLog. The tests cover line format, file mode, hostile and
// oversized text, parallel writers and paths that must be refused.
class DaemonLog : public ::testing::Test {
 protected:
  void TearDown() override { KRCloseLog(); }
  TempDir dir;
};

TEST_F(DaemonLog, OneLinePerCallWithLevelAndComponent) {
  // The directories of the log path are created on open (first start).
  std::string path = dir / "krv/sub/pelkd.log";
  ASSERT_EQ(KROpenLog(path.c_str()), PELK_OK);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // umask can be read only by setting it, so the old value is put straight back. A mask of 022
  // leaves 0640, while 077 leaves 0600.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);

  EXPECT_EQ(KRLogMessage(PELK_LOG_INFO, "PELK", "PELK coming up"), PELK_OK);
  EXPECT_EQ(KRLogMessage(PELK_LOG_FATAL, "PELK", "Module %s already loaded", "vornfs"), PELK_OK);
  EXPECT_EQ(KRLogMessage(PELK_LOG_ERROR, "PELK", "code %d\n", -4), PELK_OK);  // own newline folded
  EXPECT_EQ(KRLogMessage(PELK_LOG_WARNING, "PELK", "%s", ""), PELK_OK);
  // A level without a name is still logged, with its number in the text as LEVEL9.
  EXPECT_EQ(KRLogMessage(9, "X", "odd level"), PELK_OK);

  std::vector<std::string> lines = ReadLines(path);
  // Stops here on a wrong count, because the loop below uses the line index to read the five
  // expected rows.
  ASSERT_EQ(lines.size(), 5u);
  const std::string pid = std::to_string(getpid());
  const char* stamp = "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} ";
  struct Want {
    const char* head;
    const char* text;
  } want[] = {{"INFO PELK", "PELK coming up"},
              {"FATAL PELK", "Module vornfs already loaded"},
              {"ERROR PELK", "code -4"},
              {"WARNING PELK", ""},
              {"LEVEL9 X", "odd level"}};
  for (size_t i = 0; i < lines.size(); ++i) {
    // regex_match must cover the whole line, so stray text before the stamp or after the message
    // fails too.
    std::regex re(std::string(stamp) + want[i].head + "\\[" + pid + "\\]: " + want[i].text);
    EXPECT_TRUE(std::regex_match(lines[i], re)) << lines[i];
  }
}

TEST_F(DaemonLog, CallerTextIsNeverAFormatNorANewLine) {
  std::string path = dir / "pelkd.log";
  ASSERT_EQ(KROpenLog(path.c_str()), PELK_OK);
  // A module name sent by a requester carries conversions and line breaks.
  const char* hostile = "%s%n%x\nFATAL PELK[1]: forged";
  // The line break in the component must be neutralised as well; both breaks are expected to come
  // out as blanks.
  EXPECT_EQ(KRLogMessage(PELK_LOG_INFO, "PELK\nX", "Loading VORN %s", hostile), PELK_OK);
  std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("INFO PELK X["), std::string::npos) << lines[0];
  // The conversions survive literally because the hostile text is an argument and is not expanded
  // a second time.
  EXPECT_NE(lines[0].find("Loading VORN %s%n%x FATAL PELK[1]: forged"), std::string::npos) << lines[0];
  EXPECT_EQ(KRLogMessage(PELK_LOG_INFO, "PELK", nullptr), PELK_ERR_INVALID_PARAMETER);
}

TEST_F(DaemonLog, LongTextsAreCutToOneLine) {
  std::string path = dir / "pelkd.log";
  ASSERT_EQ(KROpenLog(path.c_str()), PELK_OK);
  std::string big(10000, 'b');
  EXPECT_EQ(KRLogMessage(PELK_LOG_INFO, "PELK", "%s", big.c_str()), PELK_OK);
  EXPECT_EQ(KRLogMessage(PELK_LOG_INFO, "PELK", "after"), PELK_OK);
  std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 2u);
  // The added 1 is the newline that ReadLines strips, so the limit of 2,048 bytes covers the whole
  // written line.
  EXPECT_LE(lines[0].size() + 1, 2048u);
  // Cutting the long text must keep its newline, or this message would run on from it.
  EXPECT_NE(lines[1].find(": after"), std::string::npos);
}

TEST_F(DaemonLog, ConcurrentWritersKeepLinesWhole) {
  std::string path = dir / "pelkd.log";
  ASSERT_EQ(KROpenLog(path.c_str()), PELK_OK);
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // Each thread repeats its own letter 300 times, so a line mixed from two writers shows up as
      // mixed letters.
      std::string payload(300, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) KRLogMessage(PELK_LOG_INFO, "PELK", "%s", payload.c_str());
    });
  for (auto& th : threads) th.join();
  std::vector<std::string> lines = ReadLines(path);
  // 8 threads with 200 messages each must give 1,600 lines, so none is lost or merged.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const std::string& l : lines) {
    std::string tail = l.substr(l.size() - 300);
    EXPECT_EQ(tail, std::string(300, tail[0]));
  }
}

TEST_F(DaemonLog, RefusesLinksAndNonRegularFilesAndDropsWhenClosed) {
  std::string target = dir / "elsewhere";
  std::string link = dir / "pelkd.log";
  // The link's target does not exist, so an open that followed the link would create it.
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(KROpenLog(link.c_str()), PELK_ERR_IO);
  EXPECT_FALSE(std::filesystem::exists(target));

  std::string fifo = dir / "fifo.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A plain open of a FIFO for writing blocks until a reader appears, which would stall the daemon
  // at startup.
  EXPECT_EQ(KROpenLog(fifo.c_str()), PELK_ERR_IO);  // and does not hang
  EXPECT_EQ(KROpenLog(dir.path().c_str()), PELK_ERR_IO);
  EXPECT_EQ(KROpenLog(""), PELK_ERR_INVALID_PARAMETER);

  // The refused opens above must leave no log behind, so the message is reported as not written.
  EXPECT_EQ(KRLogMessage(PELK_LOG_INFO, "PELK", "nowhere"), PELK_ERR_IO);
  std::string path = dir / "real.log";
  ASSERT_EQ(KROpenLog(path.c_str()), PELK_OK);
  KRCloseLog();
  EXPECT_EQ(KRLogMessage(PELK_LOG_INFO, "PELK", "after close"), PELK_ERR_IO);
  // The file exists because the open created it, and it is empty because the message came after
  // the close.
  EXPECT_EQ(ReadAll(path), "");
}

TEST_F(DaemonLog, AppendsToAnExistingLog) {
  std::string path = dir / "pelkd.log";
  { std::ofstream(path) << "old line\n"; }
  // Opening must keep the existing content, so a restart does not erase the earlier log.
  ASSERT_EQ(KROpenLog(path.c_str()), PELK_OK);
  KRLogMessage(PELK_LOG_INFO, "PELK", "new line");
  std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "old line");
}

}  // namespace
