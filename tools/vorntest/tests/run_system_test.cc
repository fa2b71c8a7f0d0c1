// run_system_test.cc: vorntest measuring a tree through the real daemon
// inside the test sandbox: the result file counts every entry of the tree
// and at least all its bytes, the statistics log's histograms add up to
// the call counts and a second pass appends to it, and the live screen in
// tmux shows the table the way a person sees it.

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_fixture.h"
#include "system_fixture.h"

namespace vorntest_test {
namespace {

// Under the sandbox's one mount point, which the agent offers as a resource.
const char kTree[] = "/var/opt/krvsys/vorntest-tree";
const char kFiles[] = "/tmp/vorntest-files";

uint64_t g_entries = 0;
uint64_t g_bytes = 0;
uid_t g_owner = 0;
gid_t g_group = 0;

// Counts the entry and gives it to the test account: it backs up its own
// files, which the agent opens for it as a backup engine asks.
int CountEntry(const char *path, const struct stat *st, int type, FTW *) {
  ++g_entries;
  if (type == FTW_F) g_bytes += static_cast<uint64_t>(st->st_size);
  return chown(path, g_owner, g_group) == 0 ? 0 : -1;
}

void WriteFile(const std::string &path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(size, 'v');
  out << block;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Split(const std::string &line) {
  std::vector<std::string> fields;
  std::stringstream s(line);
  std::string f;
  while (std::getline(s, f, ',')) fields.push_back(f);
  return fields;
}

// The environment of vorntest: the test's without the password variables,
// on an xterm.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    if (v.rfind("KRV_TEST_PASSWORD=", 0) == 0 || v.rfind("YUB_KRV_PASSWORD=", 0) == 0 ||
        v.rfind("TERM=", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.push_back("TERM=xterm");
  return env;
}

class VorntestRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Files of every kind of length the reads meet: empty, one short read,
    // exactly one full read (which needs a second, empty one) and several.
    mkdir(kTree, 0755);
    for (const char *dir : {"/a", "/a/b", "/c"}) mkdir((std::string(kTree) + dir).c_str(), 0755);
    const size_t sizes[] = {0, 10, 65536, 65537, 300000};
    int n = 0;
    for (const char *dir : {"", "/a", "/a/b", "/c"})
      for (size_t size : sizes)
        WriteFile(std::string(kTree) + dir + "/f" + std::to_string(n++), size);
    g_entries = g_bytes = 0;
    const char *user = getenv("KRV_TEST_USER");
    const passwd *account = user != nullptr ? getpwnam(user) : nullptr;
    if (account == nullptr) return;
    g_owner = account->pw_uid;
    g_group = account->pw_gid;
    nftw(kTree, CountEntry, 16, FTW_PHYS);
    mkdir(kFiles, 0777);
  }
  void SetUp() override {
    ASSERT_TRUE(g_daemonStarted) << "the daemon or the agent did not start";
    ASSERT_NE(getenv("KRV_TEST_USER"), nullptr);
    ASSERT_NE(getenv("KRV_TEST_PASSWORD"), nullptr);
    user_ = getenv("KRV_TEST_USER");
    password_ = getenv("KRV_TEST_PASSWORD");
  }
  std::string user_;
  std::string password_;
};

TEST_F(VorntestRun, ResultFileAndStatisticsLogAddUp) {
  std::string result = std::string(kFiles) + "/res.txt";
  std::string log = std::string(kFiles) + "/stats.csv";
  PtyRun run = RunInPty({g_vorntest, "-u", user_, "-p", password_, std::string("--path=") + kTree,
                         "--pres", "--nowaitonexit", "-i", "2", "-f", result, "--log=" + log},
                        ChildEnvironment(), {});
  ASSERT_EQ(run.status, 0) << run.transcript;
  EXPECT_EQ(run.transcript.find(password_), std::string::npos) << "the password was shown";

  std::string text = ReadFile(result);
  EXPECT_NE(text.find("Path to be backed up is " + std::string(kTree) + "/\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Total data sets = " + std::to_string(g_entries) + "\n"), std::string::npos)
      << text;
  size_t at = text.find("Total Bytes Read = ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GE(std::stoull(text.substr(at + 19)), g_bytes);
  // Two passes: the second appends after three empty lines.
  EXPECT_NE(text.find("\n\n\n\nPath to be backed up is "), std::string::npos);

  std::stringstream lines(ReadFile(log));
  std::string header;
  ASSERT_TRUE(std::getline(lines, header));
  std::vector<std::string> columns = Split(header);
  const uint32_t buckets = 32;
  ASSERT_EQ(columns.size(), 14u + 4u * (buckets + 1)) << header;
  int rows = 0;
  for (std::string line; std::getline(lines, line);) {
    ++rows;
    std::vector<std::string> f = Split(line);
    ASSERT_EQ(f.size(), columns.size()) << line;
    EXPECT_EQ(f[0], "/") << "the Linux agent's volume";
    uint64_t reads = std::stoull(f[2]);
    uint64_t dataSets = std::stoull(f[3]);
    EXPECT_EQ(dataSets, g_entries);
    EXPECT_GE(std::stoull(f[1]), g_bytes);
    uint64_t sums[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k)
      for (uint32_t i = 0; i <= buckets; ++i) sums[k] += std::stoull(f[14 + k * (buckets + 1) + i]);
    EXPECT_EQ(sums[0], g_entries) << "scan";
    EXPECT_EQ(sums[1], dataSets) << "open";
    EXPECT_EQ(sums[2], reads) << "read";
    EXPECT_EQ(sums[3], dataSets) << "close";
  }
  EXPECT_EQ(rows, 2) << "one line per pass, one header";
}

// vorntest in a detached tmux session of the given size; its exit status
// lands in a file when it ends.
class TmuxRun {
 public:
  TmuxRun(const std::string &command, int columns, int rows)
      : session_("vorntest" + std::to_string(getpid()) + "_" + std::to_string(++count_)),
        status_(std::string(kFiles) + "/" + session_ + ".rc") {
    std::string inner = "env TERM=xterm " + command + "; echo $? > " + status_;
    std::string line = "env -u TMUX tmux new-session -d -s " + session_ + " -x " +
                       std::to_string(columns) + " -y " + std::to_string(rows) + " \"" + inner +
                       "\"";
    started_ = system(line.c_str()) == 0;
  }
  ~TmuxRun() {
    if (!Ended()) system(("tmux kill-session -t " + session_ + " 2>/dev/null").c_str());
  }
  bool started() const { return started_; }
  std::string Screen() const {
    std::string file = std::string(kFiles) + "/" + session_ + ".pane";
    if (system(("tmux capture-pane -p -t " + session_ + " > " + file).c_str()) != 0) return "";
    return ReadFile(file);
  }
  // Waits until the screen shows text; the last screen.
  std::string WaitFor(const std::string &text, int seconds = 60) const {
    std::string screen;
    for (int i = 0; i < seconds * 10; ++i) {
      screen = Screen();
      if (screen.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return screen;
  }
  void Keys(const std::string &keys) const {
    system(("tmux send-keys -t " + session_ + " " + keys).c_str());
  }
  void Resize(int columns, int rows) const {
    system(("tmux resize-window -t " + session_ + " -x " + std::to_string(columns) + " -y " +
            std::to_string(rows))
               .c_str());
  }
  bool Ended() const {
    return system(("tmux has-session -t " + session_ + " 2>/dev/null").c_str()) != 0;
  }
  // The exit status once the session has ended; -1 when it did not end in
  // time.
  int Status(int seconds = 10) const {
    for (int i = 0; i < seconds * 10 && !Ended(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!Ended()) return -1;
    std::string text = ReadFile(status_);
    return text.empty() ? -1 : std::stoi(text);
  }

 private:
  static int count_;
  std::string session_;
  std::string status_;
  bool started_ = false;
};
int TmuxRun::count_ = 0;

std::string Command(const std::string &user, const std::string &password) {
  return std::string(g_vorntest) + " -u " + user + " -p '" + password + "' --path=" + kTree;
}

// The screen as a person sees it, read from tmux once the run waits for
// the key that ends it.
TEST_F(VorntestRun, ScreenInTmux) {
  TmuxRun run(Command(user_, password_), 80, 24);
  ASSERT_TRUE(run.started());
  std::string screen = run.WaitFor("Press any key to exit");
  ASSERT_NE(screen.find("Press any key to exit"), std::string::npos) << screen;
  EXPECT_NE(screen.find("KRV - VORN Statistical Analyzer"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Backing Up :" + std::string(kTree)), std::string::npos) << screen;
  EXPECT_NE(screen.find("Backup Sets:        " + std::to_string(g_entries) + " "),
            std::string::npos)
      << screen;
  for (const char *label : {"Read Count:", "Total Bytes Read:", "Effective MB/min:",
                            "Avg. Read Time:", "Total VORN Time:", "Max. Error:", "LOG:"})
    EXPECT_NE(screen.find(label), std::string::npos) << label << "\n" << screen;
  EXPECT_EQ(screen.find(password_), std::string::npos) << "the password was shown";
  run.Keys("q");
  EXPECT_EQ(run.Status(), 0) << "vorntest did not end on a key";
}

// Ctrl-C during the run ends it at once, leaving the terminal as it was.
TEST_F(VorntestRun, InterruptEndsTheRunCleanly) {
  TmuxRun run(Command(user_, password_), 80, 24);
  ASSERT_TRUE(run.started());
  std::string screen = run.WaitFor("RESOURCES:");
  ASSERT_NE(screen.find("RESOURCES:"), std::string::npos) << screen;
  run.Keys("C-c");
  EXPECT_EQ(run.Status(5), 0) << run.Screen();
}

// A terminal smaller than the frame says so instead of drawing it; grown
// to 80 x 24, it shows the frame.
TEST_F(VorntestRun, SmallTerminalAndResize) {
  TmuxRun run(Command(user_, password_), 60, 20);
  ASSERT_TRUE(run.started());
  std::string screen = run.WaitFor("needs a terminal of at least 80 x 24");
  EXPECT_NE(screen.find("needs a terminal of at least 80 x 24"), std::string::npos) << screen;
  run.Resize(80, 24);
  screen = run.WaitFor("Press any key to exit");
  EXPECT_NE(screen.find("KRV - VORN Statistical Analyzer"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Backup Sets:        " + std::to_string(g_entries) + " "),
            std::string::npos)
      << screen;
  run.Keys("q");
  EXPECT_EQ(run.Status(), 0);
}

}  // namespace
}  // namespace vorntest_test
