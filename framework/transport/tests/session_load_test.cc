// session_load_test.cc: the daemon's transport under load and attack, run
// inside the test sandbox (loopback only): clients that declare huge
// frames, never log in, arrive in bursts, or find the daemon at its
// descriptor limit, and texts that hide a NUL. In each case the other
// clients keep being served.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client_session.h"
#include "krv_wire.h"
#include "krv_wire_client.h"
#include "pelk_transport.h"
#include "raw_client.h"
#include "test_module.h"

namespace {

using krvtest::RawClient;
using Ms = std::chrono::milliseconds;

template <typename F>
bool Eventually(F done, int seconds = 5) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(Ms(20));
  }
  return done();
}

// A field of /proc/self/status ("VmRSS", "Threads"), in its own unit.
long Status(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line[n] == ':') return std::stol(line.substr(n + 1));
  return -1;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void RaiseDescriptorLimit() {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
}

class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("KRV_SANDBOX") == nullptr) GTEST_SKIP() << "runs inside krv-sandbox";
    daemon_ = &krvtest::StartTestDaemon();
    RaiseDescriptorLimit();
  }
  void TearDown() override {
    if (!daemon_) return;
    PELKTransportSetLimits(&kDefaults);
    EXPECT_TRUE(Eventually([] { return PELKTransportSessionCount() == 0; }, 10));
  }
  std::unique_ptr<RawClient> Bound() {
    auto c = RawClient::Local(daemon_->socketPath);
    if (c && c->Bind(krvtest::kDisplayName) != 0) c.reset();
    return c;
  }
  // A plain TCP listener (sessions without TLS), as the load cases need no
  // handshake; TLS comes back for the tests that follow.
  uint16_t PlainPort() {
    EXPECT_EQ(krvtest::RestartTcp(*daemon_, false, false), 0u);
    restoreTls_ = true;
    return daemon_->tlsPort;
  }
  ~Load() override {
    if (restoreTls_) krvtest::RestartTcp(*daemon_, true, true);
  }
  static constexpr PELKTransportLimits kDefaults{};
  krvtest::TestDaemon* daemon_ = nullptr;
  bool restoreTls_ = false;
};

// A text cut at a NUL would log "krvtest\0junk" in as krvtest: such texts
// are refused before they reach the agent. Control row first.
TEST_F(Load, TextsWithANulAreRefusedAtTheWireEdge) {
  struct Case {
    const char* what;
    std::string target, user;
    uint32_t expect;
  };
  const Case cases[] = {
      {"control", "target", "root", 0},
      {"user with a NUL", "target", std::string("root\0junk", 9), KRV_ERR_BAD_REQUEST},
      {"target with a NUL", std::string("krvsys\0junk", 11), "root", KRV_ERR_BAD_REQUEST},
      {"a NUL at the end", "target", std::string("root\0", 5), KRV_ERR_BAD_REQUEST},
  };
  for (const Case& k : cases) {
    auto c = Bound();
    ASSERT_TRUE(c) << k.what;
    uint32_t connects = krvtest::TestAgent().connects;
    uint32_t handle = 0;
    EXPECT_EQ(c->Connect(k.target, k.user, krvtest::kPassword, &handle), k.expect) << k.what;
    EXPECT_EQ(krvtest::TestAgent().connects, connects + (k.expect == 0 ? 1 : 0)) << k.what;
    if (handle) {
      std::vector<uint8_t> p = {1};
      auto w = krvtest::U32s({handle});
      p.insert(p.end(), w.begin(), w.end());
      uint32_t rc = 0;
      c->Call(1, p, &rc);
    }
  }
}

// 1,000 clients whose first header declares the largest frame, and logged-in
// ones that declare it and send a little: the daemon's memory follows the
// bytes that came, not what the headers claim.
TEST_F(Load, HeadersDeclaringTheLargestFrameCostNoMemory) {
  long before = Status("VmRSS");
  std::vector<std::unique_ptr<RawClient>> clients;
  uint8_t raw[KRV_WIRE_HEADER_SIZE];
  krv::EncodeHeader({KRV_WIRE_MAX_PAYLOAD, KRV_FRAME_BIND, 0, 0}, raw);
  // Header and the first bytes leave in one send: an unbound session is
  // refused at a header that big, and a second send could meet the closed
  // socket.
  std::vector<uint8_t> first(raw, raw + sizeof raw);
  const char kSome[] = "0123456789abcdef";
  first.insert(first.end(), kSome, kSome + 16);
  for (int i = 0; i < 1000; ++i) {
    auto c = RawClient::Local(daemon_->socketPath);
    ASSERT_TRUE(c) << i;
    ASSERT_TRUE(c->stream().WriteAll(first.data(), first.size())) << i;
    clients.push_back(std::move(c));
  }
  std::this_thread::sleep_for(Ms(1000));  // every session has read what came
  EXPECT_LT(Status("VmRSS") - before, 64 * 1024) << "kB after 1,000 huge headers";
  krv::EncodeHeader({KRV_WIRE_MAX_PAYLOAD, KRV_FRAME_CALL, 55, 0}, raw);
  std::vector<uint8_t> some(100, 0x5A);
  for (int i = 0; i < 40; ++i) {
    auto c = Bound();
    ASSERT_TRUE(c);
    uint32_t h = 0;
    ASSERT_EQ(c->Login(krvtest::kPassword, &h), 0u);
    ASSERT_TRUE(c->stream().WriteAll(raw, sizeof raw));
    ASSERT_TRUE(c->stream().WriteAll(some.data(), some.size()));
    clients.push_back(std::move(c));
  }
  std::this_thread::sleep_for(Ms(1000));
  EXPECT_LT(Status("VmRSS") - before, 96 * 1024) << "kB after 40 more, logged in";
  auto other = Bound();
  ASSERT_TRUE(other);
  uint32_t h = 0;
  EXPECT_EQ(other->Login(krvtest::kPassword, &h), 0u);
  clients.clear();
}

// Sessions that bind and never log in: one peer may hold only its share of
// the table, the rest of its clients hear "no more sessions", another peer
// is served, none of them costs a thread, and they all end at their bound.
TEST_F(Load, IdleBoundSessionsNeitherFillTheTableNorHoldThreads) {
  uint16_t port = PlainPort();
  PELKTransportLimits limits{};
  limits.loginSeconds = 5;
  limits.maxSessionsPerPeer = 200;
  PELKTransportSetLimits(&limits);
  long threads = Status("Threads");

  std::vector<std::unique_ptr<RawClient>> idle;
  int bound = 0, refused = 0, other = 0;
  for (int i = 0; i < 1100; ++i) {
    char answer = 0;
    auto c = RawClient::Tcp(port, KRV_TCP_WANT_PLAIN, &answer);
    if (c && answer == KRV_TCP_WANT_PLAIN && c->Bind(krvtest::kDisplayName) == 0) {
      ++bound;
      idle.push_back(std::move(c));
    } else if (answer == KRV_TCP_REFUSED) {
      ++refused;
    } else {
      ++other;
    }
  }
  // On a slow machine the first ones may reach their bound before the last
  // connect, which frees their place.
  EXPECT_GE(bound, 200);
  EXPECT_GE(refused, 800);
  EXPECT_EQ(bound + refused, 1100) << other << " neither bound nor refused";
  EXPECT_LE(PELKTransportSessionCount(), 200u);
  EXPECT_LT(Status("Threads") - threads, 50) << "threads held by idle sessions";

  // Another peer is served while this one is at its share.
  char answer = 0;
  auto c = RawClient::Tcp(port, KRV_TCP_WANT_PLAIN, &answer, "127.0.0.2");
  ASSERT_TRUE(c);
  EXPECT_EQ(answer, KRV_TCP_WANT_PLAIN);
  EXPECT_EQ(c->Bind(krvtest::kDisplayName), 0u);
  c.reset();

  // The idle ones end at their bound; a logged-in one stays.
  c = Bound();
  uint32_t h = 0;
  ASSERT_TRUE(c);
  ASSERT_EQ(c->Login(krvtest::kPassword, &h), 0u);
  EXPECT_TRUE(Eventually([] { return PELKTransportSessionCount() == 1; }, 10));
  for (auto& i : idle) {
    krv::FrameHeader rh;
    std::vector<uint8_t> reply;
    EXPECT_FALSE(i->Receive(&rh, &reply));  // closed by the daemon
  }
  EXPECT_EQ(c->NameTypes(h), 0u);
}

// The client library's answer when the daemon is full: the documented
// refusal, over the local socket as over TCP.
TEST_F(Load, AFullDaemonAnswersNoMoreSessions) {
  PELKTransportLimits limits{};
  limits.maxSessions = 3;
  PELKTransportSetLimits(&limits);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(Bound());
    ASSERT_TRUE(held.back());
  }
  krvtest::UseLocalSocket(true);
  uint32_t conn = 0;
  EXPECT_EQ(QZKRConnectToVORN(krvtest::TestVornName(true).c_str(), &conn), KRV_ERR_REFUSED);
  krvtest::UseLocalSocket(false);
  EXPECT_EQ(QZKRConnectToVORN(krvtest::TestVornName(false).c_str(), &conn), KRV_ERR_REFUSED);
  krvtest::UseLocalSocket(true);
  held.pop_back();
  EXPECT_TRUE(Eventually([] { return PELKTransportSessionCount() == 2; }));
  EXPECT_EQ(QZKRConnectToVORN(krvtest::TestVornName(true).c_str(), &conn), 0u);
  EXPECT_EQ(QZKRReleaseVORN(&conn), 0u);
}

// A client that binds, then takes longer than the login bound (a person
// typing a password), still logs in: the library binds again.
TEST_F(Load, ALoginAfterTheBoundGoesOverANewBind) {
  PELKTransportLimits limits{};
  limits.loginSeconds = 1;
  PELKTransportSetLimits(&limits);
  for (bool local : {true, false}) {
    krvtest::UseLocalSocket(local);
    uint32_t conn = 0;
    ASSERT_EQ(QZKRConnectToVORN(krvtest::TestVornName(local).c_str(), &conn), 0u);
    EXPECT_TRUE(Eventually([] { return PELKTransportSessionCount() == 0; }));
    std::string auth = krvtest::AuthRecord(krvtest::kPassword);
    EXPECT_EQ(QZKRTSConnectToTargetServiceEx(&conn, "target", "root", auth.data(), 1), 0u)
        << (local ? "local" : "TLS");
    uint32_t types = 0;
    EXPECT_EQ(QZKRTSGetSupportedNameTypes(conn, &types), 0u);
    EXPECT_EQ(QZKRTSReleaseTargetService(&conn), 0u);
  }
  krvtest::UseLocalSocket(true);
}

// 200 local clients at once, three times over: every one is served, none
// falls back to TCP (which is pointed at a closed port here).
TEST_F(Load, ABurstOfLocalConnectsIsServed) {
  krv::ClientEndpoints e = krv::GetClientEndpoints();
  krvtest::UseLocalSocket(true);
  krv::ClientEndpoints local = krv::GetClientEndpoints();
  local.tcpPort = 1;
  krv::SetClientEndpoints(local);
  std::string name = krvtest::TestVornName(true);
  for (int round = 0; round < 3; ++round) {
    std::atomic<int> go{0}, failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 200; ++i)
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        uint32_t conn = 0;
        if (QZKRConnectToVORN(name.c_str(), &conn) != 0) ++failed;
        else QZKRReleaseVORN(&conn);
      });
    go = 1;
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0) << "round " << round;
  }
  krv::SetClientEndpoints(e);
}

// A local connect that finds the daemon's queue full waits for room: here a
// listener with a queue of one that accepts only after a while.
TEST_F(Load, ALocalConnectWaitsForRoomInTheQueue) {
  std::string path = daemon_->dir + "/slow.socket";
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  krv::ClientEndpoints saved = krv::GetClientEndpoints();
  krv::ClientEndpoints e = saved;
  e.socketPath = path;
  e.tcpPort = 1;  // no fallback to reach
  krv::SetClientEndpoints(e);
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 6; ++i)
    clients.emplace_back([&] {
      std::unique_ptr<krv::Stream> stream;
      bool secure = false;
      if (krv::OpenDaemonStream("localhost", false, &stream, &secure) != 0) ++failed;
    });
  std::this_thread::sleep_for(Ms(300));
  std::vector<int> accepted;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (accepted.size() < 6 && std::chrono::steady_clock::now() < end) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 100) == 1) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) accepted.push_back(fd);
    }
  }
  for (auto& t : clients) t.join();
  krv::SetClientEndpoints(saved);
  for (int fd : accepted) close(fd);
  close(listener);
  unlink(path.c_str());
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(accepted.size(), 6u);
}

// At the descriptor limit the accept loop neither spins nor leaves clients
// hanging: it refuses them cleanly, and serves again once descriptors free.
TEST_F(Load, TheDescriptorLimitIsMetWithoutSpinning) {
  uint16_t port = PlainPort();
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  // The clients' sockets are made first; then the limit leaves the daemon
  // room for ten more descriptors, and the 30 clients connect.
  std::vector<int> clients;
  for (int i = 0; i < 30; ++i) {
    clients.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(clients.back(), 0);
  }
  int limit = 0;
  for (int free = 0; free < 10; ++limit)
    if (fcntl(limit, F_GETFD) == -1) ++free;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(limit);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // No check may fail while the limit holds (a failing check's message
  // needs descriptors of its own); they come after it is lifted.
  int unconnected = 0;
  for (int fd : clients) {
    char want = KRV_TCP_WANT_PLAIN;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        send(fd, &want, 1, MSG_NOSIGNAL) != 1)
      ++unconnected;
  }
  double cpu = CpuSeconds();
  std::this_thread::sleep_for(Ms(3000));
  double used = CpuSeconds() - cpu;

  int served = 0, refused = 0, silent = 0;
  for (int fd : clients) {
    pollfd p{fd, POLLIN, 0};
    char answer = 0;
    if (poll(&p, 1, 0) == 1 && recv(fd, &answer, 1, MSG_DONTWAIT) == 1)
      answer == KRV_TCP_WANT_PLAIN ? ++served : answer == KRV_TCP_REFUSED ? ++refused : ++silent;
    else
      ++silent;
  }
  for (int fd : clients) close(fd);
  // Checked with descriptors back: a failing check's message needs some.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(unconnected, 0);
  EXPECT_LT(used, 1.2) << "CPU seconds in 3 s at the descriptor limit";
  EXPECT_GT(served, 0);
  EXPECT_GT(refused, 0) << "clients at the limit are refused, not left waiting (served "
                        << served << ", silent " << silent << ")";

  // Service is back once the clients left.
  char answer = 0;
  auto c = RawClient::Tcp(port, KRV_TCP_WANT_PLAIN, &answer);
  ASSERT_TRUE(c);
  EXPECT_EQ(answer, KRV_TCP_WANT_PLAIN);
  EXPECT_EQ(c->Bind(krvtest::kDisplayName), 0u);
}

}  // namespace
