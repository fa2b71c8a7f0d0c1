// connection_host_test.cc: connects and releases through the operation table
// of libvornfs.so loaded as the daemon loads it, inside the test sandbox,
// with the sandbox's PAM service and test account and a one-line mount
// table.
//
// Usage: vornfs_connection_host <path of libvornfs.so>

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent_test_support.h"
#include "pelk_module.h"

namespace {

const char *g_libraryPath = nullptr;

using agent_test::kLoadFlags;

constexpr uint32_t kSlotConnect = 0, kSlotRelease = 1, kSlotConfigure = 51, kSlotConnectEx = 52;
constexpr uint32_t kLoginDenied = 0xFFFDFFD7u, kInvalidParameter = 0xFFFDFFDDu,
                   kInvalidConnection = 0xFFFDFFE7u, kInternal = 0xFFFDFFB1u,
                   kNotSupported = 0xFFFDFFADu;

using ConnectExFn = uint32_t (*)(uint32_t *, char *, char *, void *, int32_t);
using ConnectFn = uint32_t (*)(uint32_t *, char *, char *, void *);
using ReleaseFn = uint32_t (*)(uint32_t *);
using ConfigureFn = uint32_t (*)(uint32_t, uint32_t, uint64_t *);

using agent_test::Credential;

std::string Env(const char *name) {
  const char *value = getenv(name);
  return value != nullptr ? value : "";
}

class ConnectionHost : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    ASSERT_NE(g_libraryPath, nullptr);
    agent_test::WriteConfig("");
    const OperationTable *started = agent_test::StartAgent(g_libraryPath, kLoadFlags, &library_);
    ASSERT_NE(started, nullptr);
    const OperationTable &table = *started;
    connectEx_ = reinterpret_cast<ConnectExFn>(table.slots[kSlotConnectEx].entry);
    connect_ = reinterpret_cast<ConnectFn>(table.slots[kSlotConnect].entry);
    release_ = reinterpret_cast<ReleaseFn>(table.slots[kSlotRelease].entry);
    configure_ = reinterpret_cast<ConfigureFn>(table.slots[kSlotConfigure].entry);
    char host[256] = "";
    gethostname(host, sizeof(host) - 1);
    host_ = host;
    user_ = Env("KRV_TEST_USER");
    password_ = Env("KRV_TEST_PASSWORD");
    ASSERT_FALSE(user_.empty());
    ASSERT_FALSE(password_.empty());
  }
  void TearDown() override {
    agent_test::StopAgent(library_);
    agent_test::RemoveConfig();
  }

  uint32_t Connect(uint32_t *handle, const std::string &password, int32_t kind = 1,
                   std::string target = "") {
    if (target.empty()) target = host_;
    std::vector<uint8_t> credential = Credential(password);
    return connectEx_(handle, target.data(), user_.data(), credential.data(), kind);
  }
  uint32_t Release(uint32_t handle) { return release_(&handle); }

  void *library_ = nullptr;
  ConnectExFn connectEx_ = nullptr;
  ConnectFn connect_ = nullptr;
  ReleaseFn release_ = nullptr;
  ConfigureFn configure_ = nullptr;
  std::string host_, user_, password_;
};

TEST_F(ConnectionHost, RightPasswordConnectsWrongOneIsDenied) {
  uint32_t handle = 77;
  ASSERT_EQ(Connect(&handle, password_), 0u);
  EXPECT_EQ(handle, 1u);
  uint32_t second = 77;
  std::vector<uint8_t> credential = Credential(password_);
  EXPECT_EQ(connect_(&second, host_.data(), user_.data(), credential.data()), 0u);
  EXPECT_EQ(second, 2u);

  uint32_t denied = 77;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Connect(&denied, password_ + "x"), kLoginDenied);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(denied, 0u);  // past the argument checks the word is cleared
  EXPECT_EQ(Connect(&denied, ""), kLoginDenied);
  EXPECT_EQ(Connect(&denied, password_, 3), kNotSupported);
  EXPECT_EQ(Connect(&denied, password_, 5), kInvalidParameter);  // kind 5 needs the principal

  EXPECT_EQ(Release(handle), 0u);
  EXPECT_EQ(Release(second), 0u);
  // Handle 1 is free again and is handed out first.
  ASSERT_EQ(Connect(&handle, password_), 0u);
  EXPECT_EQ(handle, 1u);
  EXPECT_EQ(Release(handle), 0u);
}

TEST_F(ConnectionHost, BadArgumentsAndHandles) {
  uint32_t handle = 77;
  std::vector<uint8_t> credential = Credential(password_);
  std::string empty;
  EXPECT_EQ(connectEx_(nullptr, host_.data(), user_.data(), credential.data(), 1),
            kInvalidParameter);
  EXPECT_EQ(connectEx_(&handle, empty.data(), user_.data(), credential.data(), 1),
            kInvalidParameter);
  EXPECT_EQ(connectEx_(&handle, host_.data(), user_.data(), nullptr, 1), kInvalidParameter);
  EXPECT_EQ(handle, 77u);  // the checks come before the word is touched
  EXPECT_EQ(Connect(&handle, password_, 1, "not-this-host"), kInvalidParameter);
  // The host name in another case is this node.
  std::string upper = host_;
  for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(Connect(&handle, password_, 1, upper), 0u);
  EXPECT_EQ(Release(handle), 0u);

  EXPECT_EQ(release_(nullptr), kInvalidParameter);
  for (uint32_t bad : {0u, 2u, 64u, 65u, 0xFFFFFFFFu}) {
    uint32_t word = bad;
    EXPECT_EQ(release_(&word), kInvalidConnection) << bad;
    EXPECT_EQ(word, 0u) << bad;
  }
  EXPECT_EQ(Release(handle), kInvalidConnection);  // released already
}

TEST_F(ConnectionHost, SixtyFiveParallelConnectsGiveSixtyFour) {
  constexpr int kCount = 65;
  std::vector<uint32_t> handles(kCount, 77), codes(kCount, 0);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int i = 0; i < kCount; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      codes[i] = Connect(&handles[i], password_);
    });
  }
  go = true;
  for (std::thread &thread : threads) thread.join();
  std::set<uint32_t> given;
  int refused = 0;
  for (int i = 0; i < kCount; ++i) {
    if (codes[i] == 0) {
      given.insert(handles[i]);
    } else {
      EXPECT_EQ(codes[i], kInternal);
      EXPECT_EQ(handles[i], 0u);
      ++refused;
    }
  }
  EXPECT_EQ(refused, 1);
  ASSERT_EQ(given.size(), 64u);
  EXPECT_EQ(*given.begin(), 1u);
  EXPECT_EQ(*given.rbegin(), 64u);
  // A released handle is reused by the next connect.
  EXPECT_EQ(Release(17), 0u);
  uint32_t again = 0;
  ASSERT_EQ(Connect(&again, password_), 0u);
  EXPECT_EQ(again, 17u);
  for (uint32_t handle = 1; handle <= 64; ++handle) EXPECT_EQ(Release(handle), 0u) << handle;
}

// A log moved into a file the engine names is opened with the user's own
// rights: the user's file is created and owned by the user, a file the user
// may not write is refused and stays untouched.
TEST_F(ConnectionHost, ConfiguredLogUsesTheUsersRights) {
  struct passwd *account = getpwnam(user_.c_str());
  ASSERT_NE(account, nullptr);
  uint32_t handle = 0;
  ASSERT_EQ(Connect(&handle, password_), 0u);
  std::string own = std::string(account->pw_dir) + "/engine-error.log";
  unlink(own.c_str());
  EXPECT_EQ(configure_(handle, 0x20002, reinterpret_cast<uint64_t *>(own.data())), 0u);
  struct stat status {};
  ASSERT_EQ(stat(own.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, account->pw_uid);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  struct stat before {};
  ASSERT_EQ(stat("/etc/shadow", &before), 0);
  std::string shadow = "/etc/shadow";
  EXPECT_NE(configure_(handle, 0x20001, reinterpret_cast<uint64_t *>(shadow.data())), 0u);
  std::string planted = "/etc/vornfs-planted.log";
  EXPECT_NE(configure_(handle, 0x20001, reinterpret_cast<uint64_t *>(planted.data())), 0u);
  EXPECT_NE(access(planted.c_str(), F_OK), 0);
  struct stat after {};
  ASSERT_EQ(stat("/etc/shadow", &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtime, before.st_mtime);

  // Re-creating the logs keeps the named one at its path.
  EXPECT_EQ(configure_(handle, 0x10001, nullptr), 0u);
  EXPECT_EQ(access(own.c_str(), F_OK), 0);
  // The agent made the file, so the release removes it.
  EXPECT_EQ(Release(handle), 0u);
  EXPECT_NE(access(own.c_str(), F_OK), 0);

  // A file that was there before is appended to and left in place.
  FILE *existing = fopen(own.c_str(), "w");
  ASSERT_NE(existing, nullptr);
  fputs("kept\n", existing);
  fclose(existing);
  ASSERT_EQ(chown(own.c_str(), account->pw_uid, account->pw_gid), 0);
  ASSERT_EQ(Connect(&handle, password_), 0u);
  EXPECT_EQ(configure_(handle, 0x20002, reinterpret_cast<uint64_t *>(own.data())), 0u);
  EXPECT_EQ(Release(handle), 0u);
  ASSERT_EQ(stat(own.c_str(), &status), 0);
  EXPECT_GE(status.st_size, 5);
  unlink(own.c_str());
}

// The mail engine (the stand-in on this test's library path, which records
// each call) is loaded into a connection by the configure action 0x10005
// or, with --EnableQP, at connect, and unloaded when the support is turned
// off or the connection is released.
class MailEngineHost : public ConnectionHost {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/qpx_calls_XXXXXX";
    int fd = mkstemp(templ);
    ASSERT_GE(fd, 0);
    close(fd);
    log_ = templ;
    setenv("QPX_STANDIN_LOG", log_.c_str(), 1);
    ConnectionHost::SetUp();
  }
  void TearDown() override {
    ConnectionHost::TearDown();
    unsetenv("QPX_STANDIN_LOG");
    unsetenv("QPX_STANDIN_FAIL");
    unlink(log_.c_str());
  }
  // Starts the agent again with this configuration.
  void Restart(const std::string &config) {
    agent_test::StopAgent(library_);
    library_ = nullptr;
    agent_test::WriteConfig(config);
    const OperationTable *table = agent_test::StartAgent(g_libraryPath, kLoadFlags, &library_);
    ASSERT_NE(table, nullptr);
    connectEx_ = reinterpret_cast<ConnectExFn>(table->slots[kSlotConnectEx].entry);
    release_ = reinterpret_cast<ReleaseFn>(table->slots[kSlotRelease].entry);
  }
  // The calls recorded since the last look.
  std::string Calls() {
    FILE *file = fopen(log_.c_str(), "r");
    std::string all;
    if (file != nullptr) {
      char buffer[512];
      size_t n;
      while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) all.append(buffer, n);
      fclose(file);
    }
    std::string fresh = all.substr(std::min(seen_, all.size()));
    seen_ = all.size();
    return fresh;
  }
  uint32_t Mail(uint32_t handle, uint64_t on) { return configure_(handle, 0x10005, &on); }

  std::string log_;
  size_t seen_ = 0;
};

constexpr const char *kLoaded = "ZkmmTestUInit\nkvdLockMgrInit\n";
constexpr const char *kUnloaded = "kvdLockMgrFree\nZkmmTestUCleanup\n";

TEST_F(MailEngineHost, ConfigureActionLoadsAndUnloads) {
  uint32_t handle = 0;
  ASSERT_EQ(Connect(&handle, password_), 0u);
  EXPECT_EQ(Calls(), "");  // the switch is off
  EXPECT_EQ(Mail(handle, 1), 0u);
  EXPECT_EQ(Calls(), kLoaded);
  EXPECT_EQ(Mail(handle, 1), 0u);  // loaded already: nothing happens
  EXPECT_EQ(Calls(), "");
  EXPECT_EQ(Mail(handle, 0), 0u);
  EXPECT_EQ(Calls(), kUnloaded);
  EXPECT_EQ(Mail(handle, 1), 0u);
  EXPECT_EQ(Calls(), kLoaded);
  EXPECT_EQ(Release(handle), 0u);
  EXPECT_EQ(Calls(), kUnloaded);
}

TEST_F(MailEngineHost, SwitchLoadsAtConnect) {
  Restart("EnableQP:enable\n");
  uint32_t handle = 0;
  ASSERT_EQ(Connect(&handle, password_), 0u);
  EXPECT_EQ(Calls(), kLoaded);
  EXPECT_EQ(Release(handle), 0u);
  EXPECT_EQ(Calls(), kUnloaded);

  // An engine that does not come up leaves the connection without it for
  // good; the connection itself works.
  setenv("QPX_STANDIN_FAIL", "init", 1);
  ASSERT_EQ(Connect(&handle, password_), 0u);
  EXPECT_EQ(Calls(), "ZkmmTestUInit\n");
  unsetenv("QPX_STANDIN_FAIL");
  EXPECT_EQ(Mail(handle, 1), 0u);
  EXPECT_EQ(Release(handle), 0u);
  EXPECT_EQ(Calls(), "");
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) g_libraryPath = argv[1];
  return RUN_ALL_TESTS();
}
