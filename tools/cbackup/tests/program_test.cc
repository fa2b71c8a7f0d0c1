// program_test.cc: the cbackup program run as a process with real
// arguments and a controlled environment: exit status, standard output
// and standard error.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct ProgramRun {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;
  std::string err;
};

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The environment of the test without the variables cbackup reads, plus
// the given ones.
std::vector<std::string> ChildEnvironment(const std::vector<std::string> &extra) {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    if (v.rfind("USER=", 0) == 0 || v.rfind("user=", 0) == 0 || v.rfind("LC_", 0) == 0 ||
        v.rfind("LANG=", 0) == 0 || v.rfind("KRV_", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

ProgramRun RunCbackup(const std::vector<std::string> &args,
                      const std::vector<std::string> &extraEnv) {
  char dir[] = "/tmp/cbackup_run_XXXXXX";
  ProgramRun run;
  if (mkdtemp(dir) == nullptr) return run;
  std::string outPath = std::string(dir) + "/out", errPath = std::string(dir) + "/err";

  std::vector<std::string> words{CBACKUP_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> envWords = ChildEnvironment(extraEnv);
  std::vector<char *> envp;
  for (std::string &w : envWords) envp.push_back(w.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int create = O_WRONLY | O_CREAT | O_TRUNC;
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), create, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), create, 0600);
  pid_t pid;
  int rc = posix_spawn(&pid, CBACKUP_PATH, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) {
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    run.out = ReadAll(outPath);
    run.err = ReadAll(errPath);
  }
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  rmdir(dir);
  return run;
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
