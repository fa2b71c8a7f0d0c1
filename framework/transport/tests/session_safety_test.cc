// session_safety_test.cc: what a session may not do, and what the daemon
// does when a peer misbehaves or goes away: each failure stays in its own
// session and the daemon keeps serving the others.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "client_session.h"
#include "krv_wire.h"
#include "krv_wire_client.h"
#include "pelk.h"
#include "pelk_transport.h"
#include "raw_client.h"
#include "test_module.h"

extern char** environ;

namespace {

using krvtest::RawClient;
using krvtest::TestAgent;

uint32_t UseCount() {
  uint32_t count = 0;
  PELKFindModule(krvtest::kDisplayName, nullptr, &count);
  return count;
}

// Waits up to five seconds for a condition the daemon reaches on its own.
template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class Safety : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the daemon's socket is root's: run as root";
    daemon_ = &krvtest::StartTestDaemon();
  }
  void TearDown() override {
    if (daemon_) {
      EXPECT_TRUE(krvtest::WaitForNoSessions());
    }
  }
  std::unique_ptr<RawClient> Bound() {
    auto c = RawClient::Local(daemon_->socketPath);
    EXPECT_TRUE(c);
    if (c) {
      EXPECT_EQ(c->Bind(krvtest::kDisplayName), 0u);
    }
    return c;
  }
  krvtest::TestDaemon* daemon_ = nullptr;
};

// A control row (a well-formed call) and the malformed ones: each malformed
// call gets its error while the session goes on.
TEST_F(Safety, MalformedCallsAreAnsweredNotTrusted) {
  auto c = Bound();
  uint32_t handle = 0;
  ASSERT_EQ(c->Login(krvtest::kPassword, &handle), 0u);
  struct Case {
    const char* what;
    uint16_t slot;
    std::vector<uint8_t> payload;
    uint32_t expect;
  };
  std::vector<uint8_t> readTooLong = krvtest::U32s({handle, 3, KRV_WIRE_MAX_DATA + 1});
  readTooLong.insert(readTooLong.end(), {1, 1});
  std::vector<uint8_t> writeMismatch = krvtest::U32s({handle, 3, 10});
  writeMismatch.push_back(1);
  auto blob = krvtest::U32s({4});
  writeMismatch.insert(writeMismatch.end(), blob.begin(), blob.end());
  writeMismatch.insert(writeMismatch.end(), {1, 2, 3, 4});
  std::vector<uint8_t> listTooShort = krvtest::U32s({handle, 0});
  listTooShort.push_back(1);
  auto listBlob = krvtest::U32s({4});
  listTooShort.insert(listTooShort.end(), listBlob.begin(), listBlob.end());
  listTooShort.insert(listTooShort.end(), {0x40, 0x00, 0, 0});  // declares 64 of 4 bytes
  std::vector<uint8_t> good = krvtest::U32s({handle});
  good.push_back(1);
  std::vector<uint8_t> restoreOptions = krvtest::U32s({handle, 0, 0});
  restoreOptions.push_back(0);  // no selection list
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  const Case cases[] = {
      {"control", 55, good, 0},
      {"unknown slot", 64, {}, KRV_ERR_EMPTY_SLOT},
      {"slot 999", 999, {}, KRV_ERR_EMPTY_SLOT},
      {"empty slot of the agent", 5, restoreOptions, KRV_ERR_EMPTY_SLOT},
      {"truncated arguments", 55, krvtest::U32s({handle}), KRV_ERR_BAD_REQUEST},
      {"bytes after the arguments", 55, trailing, KRV_ERR_BAD_REQUEST},
      {"read larger than a frame", 10, readTooLong, KRV_ERR_BAD_REQUEST},
      {"write count unlike its data", 11, writeMismatch, KRV_ERR_BAD_REQUEST},
      {"name list larger than sent", 17, listTooShort, KRV_ERR_BAD_REQUEST},
  };
  for (const Case& k : cases) {
    uint32_t rc = 0;
    ASSERT_TRUE(c->Call(k.slot, k.payload, &rc)) << k.what;
    EXPECT_EQ(rc, k.expect) << k.what;
  }
  EXPECT_EQ(c->NameTypes(handle), 0u);  // still served
}

TEST_F(Safety, HandlesOfAnotherSessionAreUnknown) {
  auto a = Bound();
  auto b = Bound();
  uint32_t ha = 0, hb = 0;
  ASSERT_EQ(a->Login(krvtest::kPassword, &ha), 0u);
  ASSERT_EQ(b->Login(krvtest::kPassword, &hb), 0u);
  EXPECT_EQ(b->NameTypes(ha), KRV_ERR_UNKNOWN_CONNECTION);
  EXPECT_EQ(b->NameTypes(hb), 0u);
  // A release of a's handle from b does not reach the agent either.
  std::vector<uint8_t> p = {1};
  auto w = krvtest::U32s({ha});
  p.insert(p.end(), w.begin(), w.end());
  uint32_t rc = 0;
  uint32_t releases = TestAgent().releases;
  ASSERT_TRUE(b->Call(1, p, &rc));
  EXPECT_EQ(rc, KRV_ERR_UNKNOWN_CONNECTION);
  EXPECT_EQ(TestAgent().releases, releases);
  EXPECT_EQ(a->NameTypes(ha), 0u);
}

// Frames that cannot be trusted end only their own session.
TEST_F(Safety, BrokenFramesEndOnlyTheirSession) {
  auto keep = Bound();
  uint32_t kept = 0;
  ASSERT_EQ(keep->Login(krvtest::kPassword, &kept), 0u);
  uint32_t opened = krvtest::OpenConnections();

  {  // a header declaring more than any frame holds
    auto c = Bound();
    uint32_t h = 0;
    ASSERT_EQ(c->Login(krvtest::kPassword, &h), 0u);
    uint8_t raw[KRV_WIRE_HEADER_SIZE];
    krv::EncodeHeader({0xFFFFFFF0u, KRV_FRAME_CALL, 55, 0}, raw);
    ASSERT_TRUE(c->stream().WriteAll(raw, sizeof raw));
    krv::FrameHeader rh;
    std::vector<uint8_t> reply;
    EXPECT_FALSE(c->Receive(&rh, &reply));  // the daemon closed it
  }
  {  // half a frame, then the write side closed
    auto c = Bound();
    uint32_t h = 0;
    ASSERT_EQ(c->Login(krvtest::kPassword, &h), 0u);
    uint8_t raw[KRV_WIRE_HEADER_SIZE];
    krv::EncodeHeader({100, KRV_FRAME_CALL, 55, 0}, raw);
    ASSERT_TRUE(c->stream().WriteAll(raw, sizeof raw));
    shutdown(c->stream().fd(), SHUT_WR);
    krv::FrameHeader rh;
    std::vector<uint8_t> reply;
    EXPECT_FALSE(c->Receive(&rh, &reply));
  }
  {  // a call before any bind
    auto c = RawClient::Local(daemon_->socketPath);
    uint32_t rc = 0;
    EXPECT_FALSE(c->Call(55, krvtest::U32s({1}), &rc));
  }
  // Their connections were released; ours still works.
  EXPECT_TRUE(Eventually([&] { return krvtest::OpenConnections() == opened; }));
  EXPECT_EQ(keep->NameTypes(kept), 0u);
}

// Only root may use the local socket: even with the file opened up, a
// peer of another uid is dropped before it can send anything.
TEST_F(Safety, LocalPeersMustBeRoot) {
  std::string dir = daemon_->socketPath.substr(0, daemon_->socketPath.rfind('/'));
  ASSERT_EQ(chmod(daemon_->dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod(daemon_->socketPath.c_str(), 0666), 0);
  pid_t pid = fork();
  if (pid == 0) {  // only async-signal-safe calls from here on
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    timeval bound{5, 0};  // a daemon that kept the peer would hang this read
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, daemon_->socketPath.c_str(), daemon_->socketPath.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(11);
    char c;
    _exit(read(fd, &c, 1) == 0 ? 0 : 12);  // 0: the daemon closed at once
  }
  int status = 0;
  waitpid(pid, &status, 0);
  chmod(daemon_->socketPath.c_str(), 0600);
  chmod(dir.c_str(), 0700);
  chmod(daemon_->dir.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Safety, BindToAModuleThatIsNotThere) {
  auto c = RawClient::Local(daemon_->socketPath);
  EXPECT_EQ(c->Bind("No Such File System"), KRV_ERR_MODULE_GONE);
  uint32_t conn = 0;
  krvtest::UseLocalSocket(true);
  EXPECT_EQ(QZKRConnectToVORN("localhost.No Such File System", &conn), KRV_ERR_MODULE_GONE);
  EXPECT_EQ(conn, 0u);
}

TEST_F(Safety, SessionCountFollowsBindAndRelease) {
  uint32_t before = UseCount();
  uint32_t conn = 0;
  ASSERT_EQ(krvtest::LogIn(true, &conn), 0u);
  EXPECT_EQ(UseCount(), before + 1);
  ASSERT_EQ(QZKRTSReleaseTargetService(&conn), 0u);
  EXPECT_TRUE(Eventually([&] { return UseCount() == before; }));

  // A session that never logged in ends with QZKRReleaseVORN.
  krvtest::UseLocalSocket(true);
  ASSERT_EQ(QZKRConnectToVORN(krvtest::TestVornName(true).c_str(), &conn), 0u);
  EXPECT_TRUE(Eventually([&] { return UseCount() == before + 1; }));
  ASSERT_EQ(QZKRReleaseVORN(&conn), 0u);
  EXPECT_EQ(conn, 0u);
  EXPECT_TRUE(Eventually([&] { return UseCount() == before; }));
}

// A client killed while logged in, and one killed while the daemon streams
// a data set's reads to it: either way its connection is released and the
// module's use count goes back.
TEST_F(Safety, KilledClientHasItsConnectionsReleased) {
  krvtest::PlanDataSet(0x00030021u, uint64_t{1} << 40);
  for (const char* streaming : {static_cast<const char*>(nullptr), "0x00030021"}) {
    uint32_t before = krvtest::OpenConnections();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string name = krvtest::TestVornName(true);
    const char* argv[] = {KRV_TEST_CLIENT, daemon_->socketPath.c_str(), name.c_str(),
                          krvtest::kPassword, streaming, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, KRV_TEST_CLIENT, &fa, nullptr, const_cast<char**>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    char ready[6] = {};
    ASSERT_EQ(read(out[0], ready, 5), 5) << (streaming ? "streaming" : "logged in");
    close(out[0]);
    EXPECT_STREQ(ready, "ready");
    EXPECT_EQ(krvtest::OpenConnections(), before + 1);
    uint32_t count = UseCount();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(Eventually([&] { return krvtest::OpenConnections() == before; }));
    EXPECT_TRUE(Eventually([&] { return UseCount() == count - 1; }));
  }
  // The second client died in a stream that went no further than its window.
  EXPECT_GT(krvtest::PlannedDataSet(0x00030021u).reads, 1u);
  EXPECT_LE(krvtest::PlannedDataSet(0x00030021u).reads,
            1 + krv::kDefaultStreamWindow / 65535 + 1);
}

// The agent allows 64 connections: the 65th login fails in its own session
// with the agent's code, and every other session goes on.
TEST_F(Safety, SixtyFiveSessionsAtOnce) {
  std::vector<uint32_t> conns(65, 0);
  std::vector<uint32_t> codes(65, 0);
  ASSERT_TRUE(Eventually([] { return krvtest::OpenConnections() == 0; }))
      << "an earlier test left connections open";
  std::vector<std::thread> threads;
  for (int i = 0; i < 65; ++i)
    threads.emplace_back([&, i] { codes[i] = krvtest::LogIn(true, &conns[i]); });
  for (auto& t : threads) t.join();
  int failed = 0;
  for (int i = 0; i < 65; ++i) {
    if (codes[i] == 0) continue;
    ++failed;
    EXPECT_EQ(codes[i], 0xFFFDFFB1u);
  }
  EXPECT_EQ(failed, 1);
  for (int i = 0; i < 65; ++i) {
    if (codes[i] != 0) continue;
    uint32_t types = 0;
    EXPECT_EQ(QZKRTSGetSupportedNameTypes(conns[i], &types), 0u);
    EXPECT_EQ(QZKRTSReleaseTargetService(&conns[i]), 0u);
  }
  EXPECT_TRUE(Eventually([&] { return krvtest::OpenConnections() == 0; }));
  EXPECT_TRUE(Eventually([&] { return PELKTransportSessionCount() == 0; }));
}

// The unload path: stop waits for the call inside the module, refuses new
// calls, and a resumed module is served again.
TEST_F(Safety, StopModuleWaitsForTheCallInside) {
  uint32_t conn = 0;
  ASSERT_EQ(krvtest::LogIn(true, &conn), 0u);
  uint32_t slowResult = 1;
  std::thread slow([&] { slowResult = QZKRTSDeleteDataSet(conn, krvtest::kSlowHandle); });
  {
    std::unique_lock<std::mutex> lock(TestAgent().mutex);
    krvtest::SlowChanged().wait(lock, [] { return TestAgent().slowInside; });
  }
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    PELKTransportStopModule("TRANSPORTTEST");  // names compare ignoring case
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(stopped.load());  // a call is still inside
  {
    std::lock_guard<std::mutex> lock(TestAgent().mutex);
    TestAgent().slowRelease = true;
  }
  krvtest::SlowChanged().notify_all();
  slow.join();
  stopper.join();
  EXPECT_EQ(slowResult, 0u);
  EXPECT_TRUE(stopped.load());

  // Stopped: calls of the bound session and new binds are refused.
  uint32_t types = 0;
  EXPECT_EQ(QZKRTSGetSupportedNameTypes(conn, &types), KRV_ERR_MODULE_GONE);
  auto late = RawClient::Local(daemon_->socketPath);
  EXPECT_EQ(late->Bind(krvtest::kDisplayName), KRV_ERR_MODULE_GONE);

  PELKTransportResumeModule(krvtest::kModuleName);
  // The session that met the stop stays refused (its module may be gone).
  EXPECT_EQ(QZKRTSGetSupportedNameTypes(conn, &types), KRV_ERR_MODULE_GONE);
  QZKRTSReleaseTargetService(&conn);
  uint32_t fresh = 0;
  ASSERT_EQ(krvtest::LogIn(true, &fresh), 0u);
  EXPECT_EQ(QZKRTSGetSupportedNameTypes(fresh, &types), 0u);
  EXPECT_EQ(QZKRTSReleaseTargetService(&fresh), 0u);
  // The connection of the stopped session was freed by the agent's own
  // shutdown in real life; here it stays until the test agent forgets it.
  std::lock_guard<std::mutex> lock(TestAgent().mutex);
  for (bool& used : TestAgent().inUse) used = false;
}

// Plain TCP: the daemon refuses every credential on it, and the client
// library never even offers one.
TEST_F(Safety, NoPasswordOverPlainTcp) {
  ASSERT_EQ(krvtest::RestartTcp(*daemon_, false, false), 0u);
  char answer = 0;
  auto plain = RawClient::Tcp(daemon_->tlsPort, KRV_TCP_WANT_PLAIN, &answer);
  ASSERT_TRUE(plain);
  ASSERT_EQ(answer, KRV_TCP_WANT_PLAIN);
  ASSERT_EQ(plain->Bind(krvtest::kDisplayName), 0u);
  uint32_t connects = TestAgent().connects;
  uint32_t handle = 0;
  EXPECT_EQ(plain->Login("plain text", &handle), KRV_ERR_REFUSED);
  EXPECT_EQ(TestAgent().connects, connects);  // nothing reached the agent
  EXPECT_NE(TestAgent().lastPassword, "plain text");

  // The client asks for TLS, which this daemon does not offer: no session.
  krvtest::UseLocalSocket(false);
  uint32_t conn = 0;
  EXPECT_EQ(QZKRConnectToVORN(krvtest::TestVornName(false).c_str(), &conn), KRV_ERR_REFUSED);

  // Mandatory encryption refuses plain sessions outright.
  ASSERT_EQ(krvtest::RestartTcp(*daemon_, true, true), 0u);
  auto refused = RawClient::Tcp(daemon_->tlsPort, KRV_TCP_WANT_PLAIN, &answer);
  ASSERT_TRUE(refused);
  EXPECT_EQ(answer, KRV_TCP_REFUSED);
  krvtest::UseLocalSocket(false);
  uint32_t tls = 0;
  ASSERT_EQ(krvtest::LogIn(false, &tls), 0u);
  EXPECT_EQ(QZKRTSReleaseTargetService(&tls), 0u);
}

TEST_F(Safety, LegacyConnectCanBeWithheld) {
  krvtest::UseLocalSocket(true);
  std::string auth = krvtest::AuthRecord(krvtest::kPassword);
  uint32_t conn = 0;
  // The policy holds for sessions that start after the change.
  PELKTransportSetLegacyConnect(0);
  ASSERT_EQ(QZKRConnectToVORN(krvtest::TestVornName(true).c_str(), &conn), 0u);
  uint32_t session = conn;
  EXPECT_EQ(QZKRTSConnectToTargetService(&conn, "host", "root", auth.data()), KRV_ERR_EMPTY_SLOT);
  EXPECT_EQ(conn, session);  // a failed login keeps the session handle
  EXPECT_EQ(QZKRReleaseVORN(&conn), 0u);

  PELKTransportSetLegacyConnect(1);
  ASSERT_EQ(QZKRConnectToVORN(krvtest::TestVornName(true).c_str(), &conn), 0u);
  ASSERT_EQ(QZKRTSConnectToTargetService(&conn, "host", "root", auth.data()), 0u);
  EXPECT_EQ(TestAgent().lastAuthType, 1u);
  EXPECT_EQ(QZKRTSReleaseTargetService(&conn), 0u);
}

}  // namespace
