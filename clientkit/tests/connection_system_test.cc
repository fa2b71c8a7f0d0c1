// connection_system_test.cc: connecting, logging in and reconnecting
// through the real daemon pelkd hosting the file-system agent, inside the
// test sandbox: a login with the sandbox's test account, the credential
// left nowhere but in the context, a failover (the daemon killed and
// started again while the client waits) and a reconnect that gives up.
// Server login control is done by the stand-in libraries.
//
// Usage: clientkit_connection_system <pelkd> <krvconfig>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon_run.h"
#include "client_connection.h"
#include "client_context.h"
#include "krv_wire.h"
#include "krv_wire_client.h"
#include "server_login.h"
#include "stderr_capture.h"
#include "toolkit_settings.h"

extern char **environ;

namespace {

using krv_test::DaemonPid;
using krv_test::DaemonRunning;
using krv_test::ProcessRunning;
using krv_test::RunQuietly;
using krv_test::StartDaemon;
using krv_test::StopDaemon;

const char *g_pelkd = nullptr;
const char *g_krvconfig = nullptr;
const char kHost[] = "krvsys";
const char kAgent[] = "krvsys.Linux File System";
const char kStandinLog[] = "/tmp/serverlogin.log";
constexpr uint32_t kLoginDenied = 0xFFFDFFD7u;

// Kills the daemon as a failing node dies: no goodbye to its clients.
bool KillDaemon() {
  pid_t pid = DaemonPid();
  if (pid <= 0 || !ProcessRunning(pid)) return true;
  kill(pid, SIGKILL);
  for (int i = 0; i < 500 && ProcessRunning(pid); ++i) usleep(10000);
  return !ProcessRunning(pid);
}

size_t Count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Addresses of every copy of `needle` in the process's writable memory,
// freed heap blocks included. Reads memory directly, unchecked, so that
// the search itself makes no copy.
__attribute__((no_sanitize("address"))) std::vector<const char *> FindCopies(
    const char *needle, size_t length, const void *skip, size_t skipLength) {
  std::vector<const char *> found;
  found.reserve(64);
  std::ifstream maps("/proc/self/maps");
  std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
  for (std::string line; std::getline(maps, line);) {
    uintptr_t from = 0, to = 0;
    char perms[5] = "";
    unsigned long inode = 0;
    if (sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %lu", &from, &to, perms, &inode) != 4) continue;
    if (perms[0] != 'r' || perms[1] != 'w') continue;
    if (perms[3] == 's' && inode != 0) continue;  // shared files may end before the map does
    if (to - from > (1ul << 30)) continue;        // the sanitizer's shadow
    if (line.find("[vvar") != std::string::npos) continue;
    ranges.emplace_back(from, to);
  }
  const char *skipFrom = static_cast<const char *>(skip);
  for (auto [from, to] : ranges) {
    volatile const char *p = reinterpret_cast<const char *>(from);
    volatile const char *end = reinterpret_cast<const char *>(to) - length;
    for (; p <= end; ++p) {
      if (*p != needle[0]) continue;
      size_t i = 1;
      while (i < length && p[i] == needle[i]) ++i;
      const char *at = const_cast<const char *>(p);
      if (i == length && !(at >= skipFrom && at < skipFrom + skipLength)) found.push_back(at);
    }
  }
  return found;
}

class DaemonConnection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The password goes to one page of its own, which the search passes
    // over; every other copy the process has before a login is wiped.
    const char *password = getenv("KRV_TEST_PASSWORD");
    if (password == nullptr) return;
    passwordLength_ = strlen(password);
    reference_ = static_cast<char *>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (reference_ == MAP_FAILED || passwordLength_ >= 4096) return;
    memcpy(reference_, password, passwordLength_);
    explicit_bzero(const_cast<char *>(password), passwordLength_);
    for (const char *copy : FindCopies(reference_, passwordLength_, reference_, 4096))
      explicit_bzero(const_cast<char *>(copy), passwordLength_);
  }

  void SetUp() override {
    if (getenv("KRV_SANDBOX") == nullptr || strcmp(getenv("KRV_SANDBOX"), "1") != 0)
      FAIL() << "run this test through tests/sandbox/krv-sandbox";
    ASSERT_NE(g_pelkd, nullptr);
    ASSERT_NE(reference_, nullptr);
    ASSERT_NE(reference_, MAP_FAILED);
    ASSERT_NE(getenv("KRV_TEST_USER"), nullptr);
    SetDebugLevel(0);
    SetModuleName("cbackup");
    toolkitSettings.disableLogins = 0;
    toolkitSettings.loginsDisabledNow = 0;
    ctx_ = CreateClientContext();
    ASSERT_NE(ctx_, nullptr);
    strcpy(ctx_->agentName, kAgent);
    strcpy(ctx_->targetName, kHost);
    strcpy(ctx_->userName, getenv("KRV_TEST_USER"));
    ctx_->password.length = static_cast<uint16_t>(passwordLength_);
    memcpy(ctx_->password.text, reference_, passwordLength_);
  }
  void TearDown() override {
    CloseConnection(ctx_);
    FreeClientContext(ctx_);
  }

  void ConnectAndLogIn() {
    ASSERT_EQ(QZKRConnectToVORN(ctx_->agentName, &ctx_->connection), 0u);
    ASSERT_EQ(LoginToTargetService(ctx_), 0u);
  }
  // A call that needs the logged-in target service.
  uint32_t FirstResource() {
    uint32_t sequence = 0;
    char resource[512] = "";
    return QZKRTSScanTargetServiceResource(ctx_->connection, &sequence, resource);
  }
  std::vector<const char *> PasswordCopies() {
    return FindCopies(reference_, passwordLength_, reference_, 4096);
  }

  static char *reference_;
  static size_t passwordLength_;
  ClientContext *ctx_ = nullptr;
};

char *DaemonConnection::reference_ = nullptr;
size_t DaemonConnection::passwordLength_ = 0;

TEST_F(DaemonConnection, ConnectWithoutDaemonCountsDownItsTries) {
  ASSERT_TRUE(KillDaemon());
  StderrCapture capture;
  EXPECT_EQ(ConnectVORN(ctx_, 1), -1);
  EXPECT_EQ(ctx_->connection, 0u);
  EXPECT_EQ(ConnectVORN(ctx_, 0), -1);
  std::string text = capture.Text();
  EXPECT_EQ(Count(text, "Failed to open target. retrying..."), 1u) << text;
  char last[256];
  snprintf(last, sizeof(last), "cbackup: Failed to connect to  Vornkeeper %s with error ", kAgent);
  EXPECT_EQ(Count(text, last), 1u) << text;
}

TEST_F(DaemonConnection, AgentNameIsFoundByKind) {
  ASSERT_TRUE(StartDaemon(g_pelkd, g_krvconfig));
  const struct {
    const char *name;
    const char *kind;
    int32_t result;
    const char *after;
  } kCases[] = {
      {"krvsys", "linux", 0, kAgent},
      {"krvsys.example.org", "LINUX", 0, kAgent},
      {"krvsys", nullptr, 0, kAgent},
      {"krvsys", "talvex", -1, "krvsys"},
      {"krvsys", "krvsys.linux file system", 0, kAgent},
      {"otherhost", "linux", -1, "otherhost"},
  };
  for (const auto &c : kCases) {
    char name[CLIENT_AGENT_NAME_SIZE];
    strcpy(name, c.name);
    EXPECT_EQ(ResolveVORNName(name, c.kind), c.result) << c.name << " " << (c.kind ? c.kind : "");
    EXPECT_STREQ(name, c.after);
  }
}

TEST_F(DaemonConnection, LoginWithTheAccountAndWithWrongPasswords) {
  ASSERT_TRUE(StartDaemon(g_pelkd, g_krvconfig));
  ConnectAndLogIn();
  EXPECT_EQ(FirstResource(), 0u);
  CloseConnection(ctx_);
  EXPECT_EQ(ctx_->connection, 0u);

  // A wrong password is denied with the agent's code and reported; the
  // agent connection stays for the caller to close.
  ctx_->password.text[0] ^= 0x20;
  ASSERT_EQ(QZKRConnectToVORN(ctx_->agentName, &ctx_->connection), 0u);
  {
    StderrCapture capture;
    EXPECT_EQ(LoginToTargetService(ctx_), kLoginDenied);
    EXPECT_NE(capture.Text(), "");
  }
  EXPECT_NE(ctx_->connection, 0u);
  CloseConnection(ctx_);

}

TEST_F(DaemonConnection, CredentialLivesOnlyInTheContext) {
  ASSERT_TRUE(StartDaemon(g_pelkd, g_krvconfig));
  ASSERT_EQ(PasswordCopies().size(), 1u);  // the context's
  ConnectAndLogIn();
  EXPECT_EQ(FirstResource(), 0u);
  std::vector<const char *> copies = PasswordCopies();
  ASSERT_EQ(copies.size(), 1u) << "copies left by the login";
  EXPECT_EQ(copies[0], ctx_->password.text);

  CloseConnection(ctx_);
  ForgetLoginCredential(ctx_);
  EXPECT_TRUE(PasswordCopies().empty());
  // Without the credential the context cannot log in again.
  ASSERT_EQ(QZKRConnectToVORN(ctx_->agentName, &ctx_->connection), 0u);
  StderrCapture capture;
  EXPECT_NE(LoginToTargetService(ctx_), 0u);
  capture.Text();
}

TEST_F(DaemonConnection, ReconnectAfterTheDaemonComesBack) {
  ASSERT_TRUE(StartDaemon(g_pelkd, g_krvconfig));
  ConnectAndLogIn();
  ASSERT_EQ(EnableFailoverReconnect(ctx_), 0);
  *ctx_->reconnectPolicy = ReconnectPolicy{8, 1, 0};
  // Logins on the server were disabled for the backup; they are enabled
  // before the reconnect and disabled again after it.
  unlink(kStandinLog);
  setenv("SERVERLOGIN_STANDIN_LOG", kStandinLog, 1);
  strcpy(toolkitSettings.remoteHost, "alpha");
  ASSERT_EQ(DisableServerLogins(ctx_, toolkitSettings.remoteHost), 0);
  toolkitSettings.loginsDisabledNow = 1;
  toolkitSettings.disableLogins = 1;

  ASSERT_TRUE(KillDaemon());
  uint32_t code = FirstResource();
  EXPECT_EQ(IsFailoverError(code), 1) << std::hex << code;

  bool restarted = false;
  std::thread node([&restarted] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    restarted = StartDaemon(g_pelkd, g_krvconfig);
  });
  StderrCapture capture;
  auto start = std::chrono::steady_clock::now();
  int32_t result = ReconnectAfterFailover(ctx_);
  auto took = std::chrono::steady_clock::now() - start;
  std::string text = capture.Text();
  node.join();
  ASSERT_TRUE(restarted);
  ASSERT_EQ(result, 0) << text;
  EXPECT_LT(took, std::chrono::seconds(8));
  EXPECT_EQ(FirstResource(), 0u);
  EXPECT_EQ(Count(text, "Fail over / Fail back..."), 1u);
  EXPECT_EQ(Count(text, "reconnecting..."), 1u);
  EXPECT_GE(Count(text, "Failed to open target. retrying..."), 1u) << text;
  EXPECT_EQ(Count(text, "Failed to connect to  Vornkeeper"), 0u) << text;

  std::ifstream in(kStandinLog);
  std::stringstream log;
  log << in.rdbuf();
  std::string calls = log.str();
  size_t enabled = calls.find("QZEnableFileServerLogin");
  size_t disabledAgain = calls.rfind("QZDisableFileServerLogin");
  EXPECT_NE(enabled, std::string::npos) << calls;
  EXPECT_NE(disabledAgain, std::string::npos);
  EXPECT_LT(enabled, disabledAgain) << calls;
  EXPECT_EQ(toolkitSettings.loginsDisabledNow, 1u);
  EXPECT_EQ(EnableServerLogins(), 0);
  toolkitSettings.disableLogins = 0;
}

TEST_F(DaemonConnection, ReconnectGivesUpAfterItsTries) {
  ASSERT_TRUE(StartDaemon(g_pelkd, g_krvconfig));
  ConnectAndLogIn();
  ASSERT_EQ(EnableFailoverReconnect(ctx_), 0);
  ASSERT_TRUE(KillDaemon());
  const struct {
    uint32_t tries;
    size_t retries;  // message 33, the last try says 55 instead
  } kCases[] = {{2, 1}, {0, 0}, {0xFFFFFFFFu, 0}};
  for (const auto &c : kCases) {
    *ctx_->reconnectPolicy = ReconnectPolicy{c.tries, 1, 0};
    StderrCapture capture;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReconnectAfterFailover(ctx_), -1);
    auto took = std::chrono::steady_clock::now() - start;
    std::string text = capture.Text();
    EXPECT_EQ(ctx_->connection, 0u);
    EXPECT_EQ(Count(text, "Failed to open target. retrying..."), c.retries) << text;
    EXPECT_EQ(Count(text, "Failed to connect to  Vornkeeper"), 1u) << text;
    // A pause follows every failed try, the last one too.
    size_t tries = c.retries + 1;
    EXPECT_GE(took, std::chrono::seconds(tries)) << c.tries;
    EXPECT_LT(took, std::chrono::seconds(tries + 3)) << c.tries;
  }
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 2) {
    g_pelkd = argv[1];
    g_krvconfig = argv[2];
  }
  int result = RUN_ALL_TESTS();
  KillDaemon();
  return result;
}
