// program_test.cc: the cbackup program run as a process with real
// arguments and a controlled environment: exit status, standard output
// and standard error.

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

using krv_test::ProgramRun;

// The variables the program reads, which the test's own environment must
// not hand down.
const std::vector<std::string> kDropped = {"USER=", "user=", "LC_", "LANG=", "KRV_"};

// cbackup in the test's environment without the variables it reads, plus
// the given ones.
ProgramRun RunCbackup(const std::vector<std::string> &args,
                      const std::vector<std::string> &extraEnv) {
  return krv_test::RunProgram(CBACKUP_PATH, args, krv_test::ChildEnvironment(kDropped, extraEnv));
}

const std::vector<std::string> kUtf8 = {"LC_ALL=C.UTF-8"};
const std::vector<std::string> kUtf8WithUser = {"LC_ALL=C.UTF-8", "USER=tester"};

const char kTryHelp[] = "cbackup: Try 'cbackup --help' for more options\n";

struct ProgramCase {
  std::vector<std::string> args;
  std::vector<std::string> env;
  int status;
  std::string err;  // exact standard error
};

TEST(CbackupProgram, ExitStatusAndMessages) {
  const ProgramCase cases[] = {
      {{},
       kUtf8WithUser,
       1,
       std::string("\ncbackup: Command line must contain one of the '-ctx' options \n\n") +
           kTryHelp},
      {{"-c", "/a"},
       kUtf8,
       1,
       std::string("\ncbackup: Option 'c' or 'x' requires a username to connect to ") +
           "Vornkeeper.\n\n" + kTryHelp},
      {{"--nosuch"},
       kUtf8,
       1,
       std::string("\ncbackup: The option 'nosuch' is not a valid option\n\n") + kTryHelp},
      {{"/a", "-c"}, kUtf8WithUser, 1, "\ncbackup: Invalid options\n\n"},
      {{"-c"}, {"LC_ALL=xx_XX.NOSUCH"}, 1, "\ncbackup: failed to initialize\n"},
  };
  for (const ProgramCase &c : cases) {
    std::string label = c.args.empty() ? "<no arguments>" : c.args[0];
    ProgramRun run = RunCbackup(c.args, c.env);
    EXPECT_EQ(run.status, c.status) << label << "\n" << run.err;
    EXPECT_EQ(run.err, c.err) << label;
    EXPECT_EQ(run.out, "") << label;
  }
}

// Outside the sandbox no daemon answers: the actions that log in end with
// status 1 before any password is asked for.
TEST(CbackupProgram, WithoutAnAgentTheRunIsDenied) {
  const std::vector<std::vector<std::string>> commands = {
      {"-cvf", "/tmp/h.sidf", "-U", "root", "/home/alice"},
      {"-x", "-f", "/tmp/h.sidf", "-m", "/tmp/r"},
      {"--list-vorn-version"},
  };
  for (const auto &args : commands) {
    ProgramRun run = RunCbackup(args, kUtf8WithUser);
    EXPECT_EQ(run.status, 1) << args[0] << "\n" << run.err;
    EXPECT_NE(run.err.find("Unable to retrieve the Target Service Name list from"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("cbackup: Connection denied"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Password"), std::string::npos) << run.err;
  }
}

// A listing needs neither an agent nor a user.
TEST(CbackupProgram, ListingAMissingArchiveFails) {
  ProgramRun run = RunCbackup({"-t", "-f", "/nonexistent/h.sidf"}, kUtf8);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cbackup: Failed to open file /nonexistent/h.sidf"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("Connection denied"), std::string::npos) << run.err;
}

TEST(CbackupProgram, HelpAndVersionEndWithStatusZero) {
  ProgramRun help = RunCbackup({"--help", "-c", "-x"}, kUtf8);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("cbackup is a Corvane backup application", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("-f, --file"), std::string::npos);
  EXPECT_NE(help.out.find("prefer KRV_LOCAL_PASSWORD"), std::string::npos)
      << "the help of -P points to the safer ways";

  ProgramRun version = RunCbackup({"--version"}, kUtf8);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out, "cbackup version 1. 2\n");
}

}  // namespace
