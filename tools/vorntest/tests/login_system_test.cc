// login_system_test.cc: vorntest logging in through the real daemon pelkd
// hosting the file-system agent, inside the test sandbox, on a terminal:
// the password from the switch, from YUB_KRV_PASSWORD and from the prompt,
// wrong passwords, a prompted user name, and -v refused by a Linux agent.
// No password ever reaches the terminal.
//
// Run by vorntest_system (system_fixture.h).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pty_fixture.h"
#include "system_fixture.h"

extern char **environ;

namespace vorntest_test {
namespace {

const char kLoggedIn[] = "Connected to VORN: krvsys.Linux File System";
// A small tree to measure, so that a login is followed by a short run.
const char kTree[] = "/var/opt/krvsys/vorntest-login-tree";

class VorntestLogin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mkdir(kTree, 0755);
    std::ofstream(std::string(kTree) + "/file") << "data\n";
  }
  void SetUp() override {
    if (getenv("KRV_SANDBOX") == nullptr || strcmp(getenv("KRV_SANDBOX"), "1") != 0)
      FAIL() << "run this test through tests/sandbox/krv-sandbox";
    ASSERT_NE(g_vorntest, nullptr);
    ASSERT_TRUE(g_daemonStarted) << "the daemon or the agent did not start";
    ASSERT_NE(getenv("KRV_TEST_USER"), nullptr);
    ASSERT_NE(getenv("KRV_TEST_PASSWORD"), nullptr);
    user_ = getenv("KRV_TEST_USER");
    password_ = getenv("KRV_TEST_PASSWORD");
  }

  // vorntest with args on a terminal; the environment of the test without
  // the sandbox's password variables, plus extra.
  PtyRun Vorntest(std::vector<std::string> args, const std::vector<std::string> &extra,
                  const std::vector<std::pair<std::string, std::string>> &answers = {}) {
    args.insert(args.begin(), g_vorntest);
    args.push_back("--nowaitonexit");
    args.push_back(std::string("--path=") + kTree);
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      if (v.rfind("KRV_TEST_PASSWORD=", 0) == 0 || v.rfind("YUB_KRV_PASSWORD=", 0) == 0 ||
          v.rfind("TERM=", 0) == 0)
        continue;
      env.push_back(v);
    }
    env.push_back("TERM=xterm");
    env.insert(env.end(), extra.begin(), extra.end());
    PtyRun run = RunInPty(args, env, answers);
    EXPECT_EQ(run.transcript.find(password_), std::string::npos) << "the password was shown";
    EXPECT_EQ(run.transcript.find("ERROR: "), std::string::npos) << run.transcript;
    return run;
  }

  std::string user_;
  std::string password_;
};

// vorntest with standard input from a pipe fed with input, and its output
// in a file: the status and the output.
PtyRun RunWithPipe(const std::vector<std::string> &args, const std::vector<std::string> &env,
                   const std::string &input) {
  PtyRun run;
  char path[] = "/tmp/vorntest_pipe_XXXXXX";
  int out = mkstemp(path);
  int fds[2];
  if (out < 0 || pipe(fds) != 0) return run;
  std::vector<std::string> a = args, e = env;
  std::vector<char *> argv, envp;
  for (std::string &w : a) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (std::string &w : e) envp.push_back(w.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, out, 2);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  ssize_t written = write(fds[1], input.data(), input.size());
  (void)written;
  close(fds[1]);
  int status = 0;
  if (rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    run.status = WEXITSTATUS(status);
  std::ifstream in(path, std::ios::binary);
  run.transcript.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  close(out);
  unlink(path);
  return run;
}

bool Has(const PtyRun &run, const std::string &text) {
  return run.transcript.find(text) != std::string::npos;
}

TEST_F(VorntestLogin, PasswordFromTheSwitch) {
  PtyRun run = Vorntest({"-u", user_, "-p", password_}, {});
  EXPECT_EQ(run.status, 0) << run.transcript;
  EXPECT_TRUE(Has(run, kLoggedIn)) << run.transcript;
  EXPECT_TRUE(Has(run, "Backing up: krvsys/ with 65536 byte buffer"));
  EXPECT_FALSE(Has(run, "Enter Password"));

  run = Vorntest({"-u", user_, "-p", password_ + "x"}, {});
  EXPECT_EQ(run.status, 2) << run.transcript;
  EXPECT_TRUE(Has(run, "Error:Failed to connect Target Service:Username or Password invalid"));
}

TEST_F(VorntestLogin, PasswordFromTheEnvironment) {
  PtyRun run = Vorntest({"-u", user_}, {"YUB_KRV_PASSWORD=" + password_});
  EXPECT_EQ(run.status, 0) << run.transcript;
  EXPECT_TRUE(Has(run, kLoggedIn));
  EXPECT_FALSE(Has(run, "Enter Password"));
  EXPECT_FALSE(Has(run, "incorrect"));
}

// A refused environment password leads to the prompt, and the password
// typed there is the one the login uses.
TEST_F(VorntestLogin, WrongEnvironmentPasswordFallsBackToThePrompt) {
  PtyRun run = Vorntest({"-u", user_}, {"YUB_KRV_PASSWORD=not-" + password_},
                        {{"Enter Password: ", password_ + "\r"}});
  EXPECT_EQ(run.status, 0) << run.transcript;
  EXPECT_TRUE(Has(run, "Password specified by environment variable incorrect"));
  EXPECT_TRUE(Has(run, "User: " + user_));
  EXPECT_TRUE(Has(run, kLoggedIn));

  // With --pres the refusal is not shown; the prompt still comes.
  run = Vorntest({"-u", user_, "--pres"}, {"YUB_KRV_PASSWORD=not-" + password_},
                 {{"Enter Password: ", "not-it\r"}});
  EXPECT_EQ(run.status, 2) << run.transcript;
  EXPECT_FALSE(Has(run, "incorrect"));
  EXPECT_FALSE(Has(run, "not-it"));
}

// The prompt reads standard input, also when that is a pipe.
TEST_F(VorntestLogin, PasswordFromAPipe) {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    if (v.rfind("KRV_TEST_PASSWORD=", 0) != 0 && v.rfind("TERM=", 0) != 0) env.push_back(v);
  }
  env.push_back("TERM=xterm");
  PtyRun run = RunWithPipe({g_vorntest, "-u", user_, "--nowaitonexit", std::string("--path=") + kTree},
                           env, password_ + "\n");
  EXPECT_EQ(run.status, 0) << run.transcript;
  EXPECT_TRUE(Has(run, "Enter Password: "));
  EXPECT_TRUE(Has(run, kLoggedIn));
  EXPECT_EQ(run.transcript.find(password_), std::string::npos) << "the password was shown";
}

TEST_F(VorntestLogin, UserNameFromThePrompt) {
  PtyRun run = Vorntest({"-p", password_}, {}, {{"Enter User Name: ", user_ + "\n"}});
  EXPECT_EQ(run.status, 0) << run.transcript;
  EXPECT_TRUE(Has(run, kLoggedIn));
}

TEST_F(VorntestLogin, VolumeRefusedByTheLinuxAgent) {
  PtyRun run = Vorntest({"-v", "SYS:", "-u", user_, "-p", password_}, {});
  EXPECT_EQ(run.status, 1) << run.transcript;
  EXPECT_TRUE(Has(run, "Invalid option  '-v'.Try vorntest --help for more information"));
  EXPECT_FALSE(Has(run, "Statistical Analyzer"));
}

}  // namespace
}  // namespace vorntest_test
