// qlp_malformed_test.cc: malformed requests do not crash or stall the
// server, each is traced, and the server keeps serving; the control socket
// answers only its own user; parallel requests are all served.

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "qlp_client.h"
#include "qlp_server_fixture.h"

using namespace qlptest;

namespace {

// Sends hand-built frames that the normal client would not produce and checks how the server
// reacts. Header packs three 32-bit words in host byte order, RawExchange delivers them with
// whatever payload follows, and ReplyStatus takes the status from the third word of the answer. A
// broken frame ends either in a close without a reply or in status 22, and a normal request
// afterwards shows that the server survived. The other tests load the server from 16 threads and
// approach the control socket as another user.
std::string Header(uint32_t magic, uint32_t type, uint32_t length) {
  uint32_t h[3] = {magic, type, length};
  return std::string(reinterpret_cast<const char *>(h), sizeof h);
}

// A reply shorter than 12 bytes yields 0, the same as success, so callers check the size first.
uint32_t ReplyStatus(const std::string &reply) {
  uint32_t h[3] = {0, 0, 0};
  if (reply.size() >= 12) std::memcpy(h, reply.data(), 12);
  return h[2];
}

const uint32_t kMagic = 0xFEDCBA98u;

}  // namespace

TEST_F(QlpServerTest, MalformedRequestsAreAnsweredOrDropped) {
  ASSERT_TRUE(Start("volume VOL1 /media/vol1\n"));
  std::string rpc = TrusteePayload(3, 0, 0, "", "/media/vol1/d");
  std::string badVersion = rpc;
  badVersion[4] = 2;
  std::string longPath = rpc;
  // The field starts at byte 1108 and takes 4100 bytes, up to byte 5207 of the 5212, so the fill
  // leaves the last four bytes alone and no zero remains inside the field.
  std::memset(longPath.data() + 12 + 1096, 'a', 4100);  // no terminator in the field
  std::string badVerb = rpc;
  badVerb[0] = 9;

  // Frames whose header or payload never becomes complete, or whose magic is wrong, get no reply;
  // complete but senseless ones get 22. An excessive length is answered from the header alone, as
  // no payload is sent. The view text is exactly 94 bytes long (19 + 23 + 23 + 29), so its substr
  // cuts nothing and the announced length matches.
  struct Case {
    const char *what;
    std::string bytes;
    bool replied;      // a reply header comes back
    uint32_t status;   // its status
  } cases[] = {
      {"bad magic", Header(0x12345678, kTypeXml, 0), false, 0},
      {"short header", Header(kMagic, kTypeRpc, 5212).substr(0, 7), false, 0},
      {"payload shorter than announced", Header(kMagic, kTypeRpc, 5212) + "0123456789", false, 0},
      {"length over the limit", Header(kMagic, kTypeRpc, 0xFFFFFFF0u), true, 22},
      {"rpc of 100 bytes", Header(kMagic, kTypeRpc, 100) + std::string(100, '\0'), true, 22},
      {"rpc of 4 bytes", Header(kMagic, kTypeRpc, 4) + std::string(4, '\1'), true, 22},
      {"rpc version 2", Header(kMagic, kTypeRpc, 5212) + badVersion, true, 22},
      {"path without terminator", Header(kMagic, kTypeRpc, 5212) + longPath, true, 22},
      {"unknown verb", Header(kMagic, kTypeRpc, 5212) + badVerb, true, 22},
      {"unknown type", Header(kMagic, 0x1234, 3) + "abc", true, 22},
      {"unknown console request", Header(kMagic, kTypeXml, 5) + "<foo>", true, 22},
      {"view without path",
       Header(kMagic, kTypeXml, 94) +
           std::string("<qlpConsoleRequest><inheritedRightsFilter><getAllEffectiveRights>"
                       "<volumeName>VOL1</volumeName>")
               .substr(0, 94),
       true, 22},
      {"empty xml", Header(kMagic, kTypeXml, 0), true, 22},
      {"control: a good scan", Header(kMagic, kTypeRpc, 5212) + rpc, true, 156},
  };
  for (const Case &c : cases) {
    std::string reply;
    ASSERT_TRUE(RawExchange(c.bytes, &reply)) << c.what;
    if (c.replied) {
      ASSERT_GE(reply.size(), 12u) << c.what;
      EXPECT_EQ(ReplyStatus(reply), c.status) << c.what;
    } else {
      EXPECT_TRUE(reply.empty()) << c.what;
    }
  }
  EXPECT_EQ(Request(kTypeXml, kListVolumesText).rc, 0);
  int bad = 0;
  for (const std::string &l : RequestLines())
    if (l.find("kind=bad") != std::string::npos || l.find("error=") != std::string::npos) ++bad;
  // Of the 14 cases, 13 are malformed. The good scan ends in 156 because the path has no trustees,
  // and neither it nor the list above counts as bad.
  EXPECT_EQ(bad, 13);
}

TEST_F(QlpServerTest, ParallelRequestsAreAllServed) {
  // The delay keeps adds in progress long enough to overlap; the kind filter spares the scan that
  // counts them.
  ASSERT_TRUE(Start("volume VOL1 /media/vol1\n", {"--fault", "delay 20 kind=add"}));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 10; ++i) {
        // Thread and round make each name unique, since adding an existing name would change that
        // entry instead of adding one.
        std::string name = ".CN=u" + std::to_string(t) + "_" + std::to_string(i);
        if (AddTrustee(1, "/media/vol1/p", name).rc != 0) ++failures;
      }
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  Result scan = ScanTrustees(0, "/media/vol1/p");
  uint32_t count = 0;
  std::vector<ScannedTrustee> list;
  ASSERT_TRUE(ParseScan(scan.payload, &count, &list));
  EXPECT_EQ(count, 160u);
  // 16 threads times 10 adds make 160 traced requests, and the scan is one more.
  EXPECT_EQ(RequestLines().size(), 161u);
}

TEST_F(QlpServerTest, ControlSocketAnswersOnlyItsOwnUser) {
  ASSERT_TRUE(Start("volume VOL1 /media/vol1\n"));
  std::string out;
  EXPECT_EQ(Ctl("ping", &out), 0);
  EXPECT_EQ(out, "ok\n");
  EXPECT_EQ(Ctl("nonsense", &out), 1);

  // The user is changed in a child process so that the test itself keeps its rights. The child
  // leaves through _exit on each path, so it never runs the fixture's TearDown, and its exit code
  // names the step that failed: 3 setuid, 4 connect, 5 an answer received.
  pid_t pid = fork();
  if (pid == 0) {
    if (setuid(65534) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const char name[] = "/tmp/.qlpserv.control";
    std::memcpy(addr.sun_path + 1, name, sizeof name - 1);
    // The length counts the 2-byte family, the leading zero and the 21 characters of the name, 24
    // in all; one more would address a different abstract socket.
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), 2 + 1 + sizeof name - 1) != 0) _exit(4);
    const char cmd[] = "fault refuse\n";
    // MSG_NOSIGNAL turns a connection the server has already closed into an error return; a
    // SIGPIPE would kill the child and fail the WIFEXITED check.
    send(fd, cmd, sizeof cmd - 1, MSG_NOSIGNAL);
    char buf[16];
    _exit(recv(fd, buf, sizeof buf, 0) <= 0 ? 0 : 5);  // closed (or reset) without an answer
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Request(kTypeXml, kListVolumesText).rc, 0);  // the fault was not set
}
