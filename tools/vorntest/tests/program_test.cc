// program_test.cc: the vorntest program run as a process: exit status and
// output for the texts, refused switches, a missing terminal or locale, and
// a run on a terminal with no agent to be found.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pty_fixture.h"

extern char **environ;

namespace vorntest_test {
namespace {

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The test's environment without the variables vorntest reads, plus extra.
std::vector<std::string> ChildEnvironment(const std::vector<std::string> &extra) {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    if (v.rfind("TERM=", 0) == 0 || v.rfind("LC_", 0) == 0 || v.rfind("LANG=", 0) == 0 ||
        v.rfind("YUB_KRV_PASSWORD=", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Runs vorntest with standard input from /dev/null and the outputs in files.
ProgramRun RunVorntest(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv) {
  ProgramRun run;
  char dir[] = "/tmp/vorntest_run_XXXXXX";
  if (mkdtemp(dir) == nullptr) return run;
  std::string outPath = std::string(dir) + "/out", errPath = std::string(dir) + "/err";
  std::vector<std::string> words{VORNTEST_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::string> env = ChildEnvironment(extraEnv);
  std::vector<char *> argv, envp;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT, 0600);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = ReadAll(outPath);
  run.err = ReadAll(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  rmdir(dir);
  return run;
}

TEST(Program, StatusAndMessages) {
  const std::vector<std::string> kLocale = {"LC_ALL=C.UTF-8", "TERM=xterm"};
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    const char *out;  // a part of standard output
  } kCases[] = {
      {{"--help"}, kLocale, 0, "prints this help."},
      {{"--version"}, kLocale, 0, "1.2\n"},
      {{"-u", "x", "stray"}, kLocale, 1, "Invalid option .Try vorntest --help\n"},
      {{"-i", "0"}, kLocale, 1, "Invalid option .Try vorntest --help\n"},
      {{"-v", "SYS"}, kLocale, 1, "Volume name must end with a colon (:)\n"},
      {{"--log", "--maxBucketValue=100"}, kLocale, 1, "should be a multiple of bucketCount"},
      {{"-u", "x", "-p", "y"}, {"LC_ALL=C.UTF-8", "TERM=no-such-terminal"}, 1,
       "Unable to start the screen on this terminal (TERM=no-such-terminal)"},
      {{"--version"}, {"LC_ALL=xx_YY.no-such-locale", "TERM=xterm"}, 1,
       "Error: Unable to set the locale information\n"},
  };
  for (const auto &c : kCases) {
    ProgramRun run = RunVorntest(c.args, c.env);
    EXPECT_EQ(run.status, c.status) << c.args[0] << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << c.args[0] << "\n" << run.out;
    EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;  // no sanitizer report
  }
}

// On a terminal the frame is drawn and the set-up goes on to the login,
// which finds no agent here; the password never reaches the terminal.
TEST(Program, NoAgentOnATerminal) {
  std::vector<std::string> env = ChildEnvironment({"LC_ALL=C.UTF-8", "TERM=xterm"});
  PtyRun run = RunInPty({VORNTEST_PATH, "-s", "no-such-host.invalid", "-u", "bob", "-p",
                         "Pw7-unseen", "--nowaitonexit"},
                        env);
  EXPECT_EQ(run.status, 2) << run.transcript;
  EXPECT_NE(run.transcript.find("KRV - VORN Statistical Analyzer"), std::string::npos);
  EXPECT_NE(run.transcript.find("Backing up: no-such-host/ with 65536 byte buffer"),
            std::string::npos) << run.transcript;
  EXPECT_NE(run.transcript.find("vorntest: No VORN found"), std::string::npos);
  EXPECT_EQ(run.transcript.find("Pw7-unseen"), std::string::npos);
  EXPECT_EQ(run.transcript.find("Enter Password"), std::string::npos);
}

}  // namespace
}  // namespace vorntest_test
