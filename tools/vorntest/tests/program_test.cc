// program_test.cc: the vorntest program run as a process: exit status and
// output for the texts, refused switches, a missing terminal or locale, and
// a run on a terminal with no agent to be found.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "pty_fixture.h"

namespace vorntest_test {
namespace {

using krv_test::ProgramRun;

// The variables the program reads, which the test's own environment must
// not hand down.
const std::vector<std::string> kDropped = {"TERM=", "LC_", "LANG=", "YUB_KRV_PASSWORD="};

// vorntest in the test's environment without the variables it reads, plus
// the given ones.
ProgramRun RunVorntest(const std::vector<std::string> &args,
                       const std::vector<std::string> &extraEnv) {
  return krv_test::RunProgram(VORNTEST_PATH, args, krv_test::ChildEnvironment(kDropped, extraEnv));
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
  std::vector<std::string> env =
      krv_test::ChildEnvironment(kDropped, {"LC_ALL=C.UTF-8", "TERM=xterm"});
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
