// qlp_client_test.cc: the QLP client against a fake server in the same
// process: the bytes of each request kind, and replies that are short,
// malformed, split, closed early, oversized or never sent.
//
// Runs inside the test sandbox (its own network namespace), built with a
// short reply time-out so a stalled server costs well under a second.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "fake_qlp_server.h"
#include "qlp_client.h"
#include "shared_counter.h"
#include "sized_alloc.h"

using qlp_test::FakeServer;
using qlp_test::Request;
using qlp_test::send_reply;

namespace {

// Exercises the client's public calls against a FakeServer whose answer function each test
// supplies, checking both the bytes sent and what the caller gets back. The answer runs on the
// server's thread and often captures a local by reference, so a test changes that local between
// calls to select the next reply. Most tests are confined to one process; the one about another
// user's server forks a child to listen. This helper cuts a fixed-size record field at its first
// zero byte.
std::string record_text(const std::string &payload, size_t offset, size_t size) {
  std::string field = payload.substr(offset, size);
  return field.substr(0, field.find('\0'));
}

// Pins the wire layout with literal offsets instead of the client's structs, so a change in a
// struct's size or field order fails here.
TEST(QlpClient, TrusteeRequestBytes) {
  FakeServer server([](int fd, const Request &) { send_reply(fd, 0, ""); });
  ASSERT_TRUE(server.ok());
  ASSERT_EQ(addQlpTrustee(0x1fb, nullptr, "/media/vol1/d", ".CN=admin.O=org"), 0);
  ASSERT_EQ(deleteQlpTrustee("/media/vol1/d", ".CN=admin.O=org"), 0);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (size_t i = 0; i < requests.size(); ++i) {
    const Request &r = requests[i];
    SCOPED_TRACE(i);
    ASSERT_EQ(r.bytes.size(), 5224u);  // header 12 + message 5,212
    EXPECT_EQ(r.word(0), QLP_MAGIC);
    EXPECT_EQ(r.type(), QLP_TYPE_RPC);
    EXPECT_EQ(r.length(), 5212u);
    std::string p = r.payload();
    uint32_t verb, version, length, reserved;
    std::memcpy(&verb, p.data(), 4);
    std::memcpy(&version, p.data() + 4, 4);
    std::memcpy(&length, p.data() + 8, 4);
    // The closing word follows the 12-byte head and the 5,196-byte record: 12 + 5,196 = 5,208.
    std::memcpy(&reserved, p.data() + 5208, 4);
    EXPECT_EQ(verb, i == 0 ? 1u : 2u);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(length, 5196u);
    EXPECT_EQ(reserved, 0u);
    const std::string record = p.substr(12, 5196);
    uint32_t rights;
    std::memcpy(&rights, record.data() + 4, 4);
    // Rights sit at offset 4 of the record; delete never sets them, so they must arrive as zero.
    EXPECT_EQ(rights, i == 0 ? 0x1fbu : 0u);
    EXPECT_EQ(record_text(record, 72, 1024), ".CN=admin.O=org");
    EXPECT_EQ(record_text(record, 1096, 4100), "/media/vol1/d");
  }
  // The count of active calls must be back at zero once both calls have returned.
  EXPECT_EQ(Counter_Get(&ActiveRPCCount), 0u);
}

TEST(QlpClient, ScanHandsReplyToCallerAlsoOnStatus) {
  // The explicit length of 18 is needed because the reply holds zero bytes; built from the literal
  // alone, the string would end up empty.
  std::string reply("\0\0\0\0\1\0\0\0\xfb\1\0\0.CN=a\0", 18);
  uint32_t status = 0;
  FakeServer server([&](int fd, const Request &) { send_reply(fd, status, reply); });
  ASSERT_TRUE(server.ok());
  int32_t length = 0;
  char *payload = nullptr;
  ASSERT_EQ(scanQlpTrustees(7, nullptr, "/v/d", &length, &payload), 0);
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(std::string(payload, length), reply);
  EXPECT_EQ(payload[length], '\0');  // terminated after the announced bytes
  MemFree(payload);
  // The scan sequence is the record's first field, so it lies right behind the 12-byte RPC head.
  uint32_t sequence;
  std::memcpy(&sequence, server.requests()[0].payload().data() + 12, 4);
  EXPECT_EQ(sequence, 7u);

  // Status 2: the transport hands the payload on; the scan reports 2.
  status = 2;
  // The transport is called directly first, to show that it does return the payload with status 2
  // and that the RPC layer above is what drops it.
  uint64_t rawLength = 0;
  char *raw = nullptr;
  EXPECT_EQ(IPCServRequest(QLP_TYPE_RPC, 4, "abcd", &rawLength, &raw), 2);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(rawLength, reply.size());
  MemFree(raw);
  // payload still holds the pointer freed after the first scan, so finding null here proves that
  // the scan cleared it.
  EXPECT_EQ(scanQlpTrustees(0, nullptr, "/v/d", &length, &payload), 2);
  EXPECT_EQ(payload, nullptr);
}

TEST(QlpClient, InheritedRightsFilter) {
  // Both calls send XML requests, so the server tells them apart by the element name in the
  // payload.
  FakeServer server([](int fd, const Request &r) {
    if (r.payload().find("<getAllEffectiveRights>") != std::string::npos)
      send_reply(fd, 0,
                 "<qlpConsoleReply><result value=\"0\"/><inheritedRightsFilter>"
                 "<rights>0x000001fb</rights></inheritedRightsFilter></qlpConsoleReply>");
    else
      send_reply(fd, 0, "<qlpConsoleReply><result value=\"0\"/></qlpConsoleReply>");
  });
  ASSERT_TRUE(server.ok());
  uint64_t rights = 0;
  ASSERT_EQ(IPCViewIRM("VOL1", "a/b", &rights, nullptr), 0);
  EXPECT_EQ(rights, 0x1fbu);
  ASSERT_EQ(IPCModifyIRM("VOL1", "a/b", 0x21, nullptr), 0);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].type(), QLP_TYPE_XML);
  EXPECT_EQ(requests[0].length(), requests[0].payload().size());
  // The rights go out as eight zero-padded hex digits, so 0x21 becomes 0x00000021.
  EXPECT_NE(requests[1].payload().find("<rights>0x00000021</rights>"), std::string::npos);
}

TEST(QlpClient, ListVolumes) {
  // Five entries of which two are expected back: the empty element, the one with status 0x40000000
  // and the one with a 255-character name are left out. The CDATA entry has markup characters in
  // its values, and the name element inside its mount point must stay plain text.
  std::string answer = qlp_test::volume_list_reply(
      qlp_test::volume("VOL1", "/media/vol1") + "<volume/>" +
      qlp_test::volume("HIDDEN", "/media/h", 0x40000000) +
      "<volume><status>0</status><name><![CDATA[A<B]]></name>"
      "<mountPoint><![CDATA[/m/<name>x</name>]]></mountPoint></volume>" +
      qlp_test::volume(std::string(255, 'n'), "/too/long/name"));
  FakeServer server([&](int fd, const Request &) { send_reply(fd, 0, answer); });
  ASSERT_TRUE(server.ok());
  QLPVolumeItem *items[8] = {};
  uint32_t count = 8;
  ASSERT_EQ(IPCListVolumes(items, &count), 0);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(items[0]->name, "VOL1");
  EXPECT_STREQ(items[0]->mountPoint, "/media/vol1");
  EXPECT_STREQ(items[1]->name, "A<B");
  EXPECT_STREQ(items[1]->mountPoint, "/m/<name>x</name>");
  // Each returned item is a separate allocation that the caller frees.
  for (uint32_t i = 0; i < count; ++i) MemFree(items[i]);
  EXPECT_EQ(server.requests()[0].payload(),
            "<qlpConsoleRequest><listVolumes></listVolumes></qlpConsoleRequest>");

  // At most the capacity offered is filled.
  count = 1;
  ASSERT_EQ(IPCListVolumes(items, &count), 0);
  EXPECT_EQ(count, 1u);
  MemFree(items[0]);
}

TEST(QlpClient, ListVolumesRefusals) {
  // The control case shows that the basic reply is accepted, so the failures come from what each
  // later case changes. The count of 9 in the failing rows is a filler that is never compared.
  const struct {
    const char *name;
    std::string reply;
    int32_t result;
    uint32_t count;
  } kCases[] = {
      {"control", qlp_test::volume_list_reply(qlp_test::volume("V", "/v")), 0, 1},
      {"no volumes", qlp_test::volume_list_reply(""), 0, 0},
      {"result 5", qlp_test::volume_list_reply(qlp_test::volume("V", "/v"), 5), -1, 9},
      {"no result", "<listVolumes>" + qlp_test::volume("V", "/v") + "</listVolumes>", -1, 9},
      {"no list", "<result value=\"0\"/>", -1, 9},
      {"cut off", "<result value=\"0\"/><listVolumes><volume><status>0", -1, 9},
  };
  std::string reply;
  FakeServer server([&](int fd, const Request &) { send_reply(fd, 0, reply); });
  ASSERT_TRUE(server.ok());
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    reply = c.reply;
    QLPVolumeItem *items[4] = {};
    uint32_t count = 4;
    EXPECT_EQ(IPCListVolumes(items, &count), c.result);
    if (c.result == 0) {
      EXPECT_EQ(count, c.count);
      for (uint32_t i = 0; i < count; ++i) MemFree(items[i]);
    } else {
      // A failed call must leave count at the capacity passed in.
      EXPECT_EQ(count, 4u);
    }
  }
}

// Replies that break the framing: each must fail (or succeed as stated)
// without reading past the announced bytes or allocating what a bad length
// asks for.
TEST(QlpClient, DamagedReplies) {
  enum Kind { kShortHeader, kBadMagic, kHugeLength, kEarlyClose, kSplit, kEmpty, kNoReply };
  Kind kind = kShortHeader;
  const std::string payload = "0123456789abcdef";
  FakeServer server([&](int fd, const Request &) {
    // A correct header announcing 16 bytes; the cases below that use it send part of it, alter its
    // length or follow it with too little data.
    QLPReplyHeader header{QLP_MAGIC, static_cast<uint32_t>(payload.size()), 0};
    switch (kind) {
      case kShortHeader: send(fd, &header, 6, MSG_NOSIGNAL); break;
      case kBadMagic: send_reply(fd, 0, payload, 0x12345678); break;
      case kHugeLength:
        // Announces almost 4 GiB but sends 16 bytes; the client has to refuse on the length alone.
        header.length = 0xFFFFFFFFu;
        send(fd, &header, sizeof(header), MSG_NOSIGNAL);
        send(fd, payload.data(), payload.size(), MSG_NOSIGNAL);
        break;
      case kEarlyClose:
        send(fd, &header, sizeof(header), MSG_NOSIGNAL);
        send(fd, payload.data(), 5, MSG_NOSIGNAL);
        break;
      case kSplit:
        // The 12-byte header goes out as 7 + 5 bytes and the payload one byte at a time, with
        // pauses so that the client is likely to see partial reads and must keep collecting.
        send(fd, &header, 7, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        send(fd, reinterpret_cast<char *>(&header) + 7, 5, MSG_NOSIGNAL);
        for (char c : payload) {
          send(fd, &c, 1, MSG_NOSIGNAL);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        break;
      case kEmpty: send_reply(fd, 3, ""); break;
      // The server closes the connection as soon as this function returns, so the client meets the
      // end of the stream before any header byte.
      case kNoReply: break;
    }
  });
  ASSERT_TRUE(server.ok());
  const struct {
    Kind kind;
    int32_t result;
    const char *name;
  } kCases[] = {
      {kShortHeader, -1, "short header"}, {kBadMagic, -1, "bad magic"},
      {kHugeLength, -1, "length 0xFFFFFFFF"}, {kEarlyClose, 0, "closed early"},
      {kSplit, 0, "split"}, {kEmpty, 3, "no payload"}, {kNoReply, -1, "closed at once"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    kind = c.kind;
    // Starts at a value no case expects, so the later check for 0 shows that the call itself reset
    // it.
    uint64_t length = 99;
    char *reply = nullptr;
    EXPECT_EQ(IPCServRequest(QLP_TYPE_XML, 1, "x", &length, &reply), c.result);
    // A payload cut short still counts as success with the announced length: 5 bytes arrived, and
    // the other 11 of the 16 must read as zeros.
    if (c.kind == kEarlyClose) {
      ASSERT_NE(reply, nullptr);
      ASSERT_EQ(length, payload.size());
      EXPECT_EQ(std::string(reply, 5), payload.substr(0, 5));
      EXPECT_EQ(std::string(reply + 5, payload.size() - 5), std::string(payload.size() - 5, '\0'));
    } else if (c.kind == kSplit) {
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(std::string(reply, length), payload);
    } else {
      EXPECT_EQ(reply, nullptr);
      EXPECT_EQ(length, 0u);
    }
    // Freed on each pass, since reply is declared anew for the next case.
    MemFree(reply);
  }
  EXPECT_EQ(Counter_Get(&ActiveRPCCount), 0u);
}

// A server that accepts and never answers used to hold the caller (and the
// QLP list lock of a connect) for ever.
TEST(QlpClient, StalledServerTimesOut) {
  // Holds the connection open 300 ms past the client's time-out and then closes it without an
  // answer.
  FakeServer server([](int, const Request &) {
    std::this_thread::sleep_for(std::chrono::milliseconds(QLP_REPLY_TIMEOUT_MS + 300));
  });
  ASSERT_TRUE(server.ok());
  auto start = std::chrono::steady_clock::now();
  QLPVolumeItem *items[2] = {};
  uint32_t count = 2;
  EXPECT_EQ(IPCListVolumes(items, &count), -1);
  // Taken before the server is destroyed, because its destructor joins the thread that is still
  // sleeping.
  auto elapsed = std::chrono::steady_clock::now() - start;
  // The limit of 250 ms lies below the server's extra 300 ms, so passing means that the client
  // gave up by itself and was not released by the close. The lower bound below leaves 50 ms for
  // timer inaccuracy.
  EXPECT_LT(elapsed, std::chrono::milliseconds(QLP_REPLY_TIMEOUT_MS + 250));
  EXPECT_GE(elapsed, std::chrono::milliseconds(QLP_REPLY_TIMEOUT_MS - 50));
}

TEST(QlpClient, NoServer) {
  // Compared as a difference, because earlier tests in the same process may already have raised
  // the counter.
  uint32_t failed = FailedRPCCount;
  uint64_t rights = 0;
  EXPECT_EQ(IPCViewIRM("V", "p", &rights, nullptr), -1);
  EXPECT_EQ(FailedRPCCount, failed + 1);
}

// Any local user can bind the abstract name; the client speaks only to a
// server of root or of its own user.
TEST(QlpClient, RefusesServerOfAnotherUser) {
  // Lets the child report that it is listening, so the parent does not connect too early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on each path, so it never returns into the test runner or runs
  // the parent's exit handlers.
  if (child == 0) {
    // The group is changed first, since after giving up root the process could no longer change
    // it. The test therefore needs to start with the privilege to switch users.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = qlp_test::listen_abstract(QLP_SOCKET_NAME);
    char byte = fd >= 0 ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1) _exit(3);
    int peer = accept(fd, nullptr, nullptr);
    // Offers a well-formed list, so the -1 expected in the parent cannot be blamed on a bad reply.
    if (peer >= 0) send_reply(peer, 0, qlp_test::volume_list_reply(qlp_test::volume("E", "/e")));
    sleep(1);
    _exit(0);
  }
  char byte = 0;
  // Blocks until the child has tried to bind; 'n' means that the name could not be taken.
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  QLPVolumeItem *items[2] = {};
  uint32_t count = 2;
  EXPECT_EQ(IPCListVolumes(items, &count), -1);
  // Ends the child wherever it is, in accept or in its sleep, and waitpid then reaps it so that no
  // zombie remains.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace

int main(int argc, char **argv) {
  // Checked before GoogleTest starts, so outside the sandbox no test gets to bind the socket name
  // or contact a real server on it.
  if (!qlp_test::inside_sandbox()) {
    fprintf(stderr, "qlp_client_test must run inside tests/sandbox/krv-sandbox "
                    "(it listens on the abstract QLP socket)\n");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
