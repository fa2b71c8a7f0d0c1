// discovery_test.cc: finding agents by name, the failover codes of links
// that cannot be made, and the TLS material the daemon accepts.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "client_session.h"
#include "krv_wire_client.h"
#include "pelk.h"
#include "pelk_transport.h"
#include "test_module.h"

namespace {

// Looks agents up by host and display name patterns, connects to the names found, and checks the
// codes a failed link gives. The later tests start the TCP listener again with other keys and
// certificates and see whether a login still works. The daemon, its hosts file and the client's
// endpoints are shared state, so a test that replaces the listener writes the new port to the
// daemon record before connecting and calls RestartTcp at its end.
std::vector<std::string> Names(QZKRList* list) {
  std::vector<std::string> v;
  for (QZKRListEntry* e = QZKRGetListHead(list); e; e = e->next) v.push_back(e->name);
  return v;
}

// The buffer starts zeroed and its last byte is held back, so even a cut name stays terminated.
// Without a dot, find gives npos and substr keeps the whole name; "build7.lab" gives "build7".
std::string ShortHostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  std::string s = name;
  return s.substr(0, s.find('.'));
}

// A loopback port nobody listens on.
uint16_t ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  // The bind asked for port 0, so the kernel chose the number and it has to be read back before
  // the close. The socket never listened, and a connect to the port is refused.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// When SetUp skips, gtest still runs TearDown. daemon_ is then null, which is why TearDown tests
// it before waiting for the sessions to end.
class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the daemon's socket is root's: run as root";
    daemon_ = &krvtest::StartTestDaemon();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a lookup can read it.
    std::ofstream(daemon_->dir + "/hosts") << "127.0.0.1 localhost\n"
                                              "# a comment line\n"
                                              "::1 ip6-localhost\n"
                                              "10.255.255.1 krv-no-such-host-zz\n";
    krvtest::UseLocalSocket(true);
  }
  void TearDown() override {
    if (daemon_) {
      EXPECT_TRUE(krvtest::WaitForNoSessions());
    }
  }
  krvtest::TestDaemon* daemon_ = nullptr;
};

TEST_F(Discovery, ListNamesHostAndDisplayName) {
  QZKRList* list = nullptr;
  ASSERT_EQ(QZKRListVORNs("localhost.*", &list), 0u);
  EXPECT_EQ(Names(list), std::vector<std::string>{"localhost.Test File System"});
  QZKRFreeNameList(list);

  // A wildcard host walks this host and the hosts file; hosts without a
  // daemon are skipped.
  ASSERT_EQ(QZKRListVORNs("*.test file*", &list), 0u);
  // One entry is expected, under the short host name, although the hosts file lists localhost too.
  // The lower-case pattern also shows that display names match without regard to case.
  EXPECT_EQ(Names(list), std::vector<std::string>{ShortHostName() + ".Test File System"});
  QZKRFreeNameList(list);

  // A pattern that matches nothing is a success with an empty list, not an error.
  ASSERT_EQ(QZKRListVORNs("localhost.Linux*", &list), 0u);
  EXPECT_TRUE(Names(list).empty());
  QZKRFreeNameList(list);
  EXPECT_EQ(QZKRListVORNs(nullptr, &list), UTIL_ERR_INVALID_PARAMETER);

  // A listed name connects.
  uint32_t conn = 0;
  ASSERT_EQ(QZKRConnectToVORN((ShortHostName() + ".Test File System").c_str(), &conn), 0u);
  EXPECT_EQ(QZKRReleaseVORN(&conn), 0u);
}

TEST_F(Discovery, LinksThatCannotBeMadeAnswerFailoverCodes) {
  uint32_t conn = 0;
  EXPECT_EQ(QZKRConnectToVORN("krv-no-such-host-zz.Test File System", &conn),
            KRV_ERR_UNREACHABLE);
  // Without a dot the name cannot be split into host and display name.
  EXPECT_EQ(QZKRConnectToVORN("nodot", &conn), KRV_ERR_MODULE_GONE);

  krv::ClientEndpoints e = krv::GetClientEndpoints();
  // With the local socket preferred, the closed TCP port might never be tried.
  e.preferLocal = false;
  e.tcpPort = ClosedPort();
  krv::SetClientEndpoints(e);
  EXPECT_EQ(QZKRConnectToVORN(krvtest::TestVornName(false).c_str(), &conn), KRV_ERR_REFUSED);

  // A daemon whose certificate we do not trust.
  e.tcpPort = daemon_->tlsPort;
  e.trustedFile = daemon_->certs.otherCertificatePem;
  krv::SetClientEndpoints(e);
  EXPECT_EQ(QZKRConnectToVORN(krvtest::TestVornName(false).c_str(), &conn), KRV_ERR_REFUSED);
  EXPECT_EQ(conn, 0u);
}

// The daemon loads its key and certificate as PEM or DER, encrypted keys
// with the pass phrase; wrong material fails the start.
TEST_F(Discovery, TlsMaterialForms) {
  const krvtest::CertificateFiles& c = daemon_->certs;
  // expect is the result of starting the listener; a login is tried just for the rows where it is
  // 0.
  struct Case {
    const char* what;
    std::string cert;
    bool certDer;
    std::string key;
    bool keyDer;
    const char* pass;
    uint32_t expect;
  };
  const Case cases[] = {
      {"PEM pair", c.certificatePem, false, c.privateKeyPem, false, nullptr, 0},
      {"DER pair", c.certificateDer, true, c.privateKeyDer, true, nullptr, 0},
      {"encrypted PEM key", c.certificatePem, false, c.encryptedKeyPem, false,
       krvtest::kKeyPassphrase, 0},
      {"encrypted DER key", c.certificatePem, false, c.encryptedKeyDer, true,
       krvtest::kKeyPassphrase, 0},
      {"wrong pass phrase", c.certificatePem, false, c.encryptedKeyPem, false, "nope",
       PELK_ERR_REFUSED},
      {"key of another certificate", c.certificatePem, false, c.otherKeyPem, false, nullptr,
       PELK_ERR_REFUSED},
      {"DER read as PEM", c.certificateDer, false, c.privateKeyPem, false, nullptr,
       PELK_ERR_REFUSED},
      {"missing file", daemon_->dir + "/none.pem", false, c.privateKeyPem, false, nullptr,
       PELK_ERR_REFUSED},
  };
  for (const Case& k : cases) {
    // The previous row's listener and its key material go first, so that each start is judged on
    // its own files.
    DeinitPelkSslServer();
    PELKTransportTls tls{};
    // tls borrows pointers into the row's strings, which live in cases until the loop is over.
    tls.certificateFile = k.cert.c_str();
    tls.certificateDer = k.certDer;
    tls.privateKeyFile = k.key.c_str();
    tls.privateKeyDer = k.keyDer;
    tls.passphrase = k.pass;
    uint16_t port = 0;
    ASSERT_EQ(PELKTransportListenTcp("127.0.0.1", 0, &tls, 1, &port), k.expect) << k.what;
    if (k.expect != 0) continue;
    // The listener was given port 0 and got a new number, which the login below needs.
    daemon_->tlsPort = port;
    uint32_t conn = 0;
    EXPECT_EQ(krvtest::LogIn(false, &conn), 0u) << k.what;
    EXPECT_EQ(QZKRTSReleaseTargetService(&conn), 0u);
  }
  // The last row fails to start, so without this the tests that follow would find no TLS listener.
  ASSERT_EQ(krvtest::RestartTcp(*daemon_, true, true), 0u);
}

// With a trusted certificate the daemon requires clients to show one.
TEST_F(Discovery, TrustedCertificateVerifiesClients) {
  const krvtest::CertificateFiles& c = daemon_->certs;
  DeinitPelkSslServer();
  PELKTransportTls tls{};
  tls.certificateFile = c.certificatePem.c_str();
  tls.privateKeyFile = c.privateKeyPem.c_str();
  // The daemon's own certificate doubles as the one it trusts, so a client showing that same
  // certificate passes.
  tls.trustedFile = c.certificatePem.c_str();
  uint16_t port = 0;
  ASSERT_EQ(PELKTransportListenTcp("127.0.0.1", 0, &tls, 1, &port), 0u);
  daemon_->tlsPort = port;
  krvtest::UseLocalSocket(false);
  uint32_t conn = 0;
  // The client has no certificate set here. The test asks for a failure without fixing its code.
  EXPECT_NE(QZKRConnectToVORN(krvtest::TestVornName(false).c_str(), &conn), 0u);

  krv::ClientEndpoints e = krv::GetClientEndpoints();
  e.certificateFile = c.certificatePem;
  e.privateKeyFile = c.privateKeyPem;
  krv::SetClientEndpoints(e);
  ASSERT_EQ(QZKRConnectToVORN(krvtest::TestVornName(false).c_str(), &conn), 0u);
  EXPECT_EQ(QZKRReleaseVORN(&conn), 0u);
  ASSERT_EQ(krvtest::RestartTcp(*daemon_, true, true), 0u);
}

}  // namespace
