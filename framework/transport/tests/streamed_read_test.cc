// streamed_read_test.cc: reads served from what the daemon streamed ahead
// give the caller exactly what reads call by call give (counts, bytes,
// codes, end of data), over the local socket and TLS, for data sets cut at
// every size around the read size and the window; the stream stops at any
// other call; each side of the version negotiation meets a peer that does
// not stream; and the daemon never sends more than the window unconfirmed.

#include <gtest/gtest.h>
#include <poll.h>

#include <initializer_list>

#include <string>
#include <vector>

#include "client_session.h"
#include "krv_wire.h"
#include "krv_wire_client.h"
#include "pelk_transport.h"
#include "raw_client.h"
#include "test_module.h"

namespace {

using krvtest::DataSetPlan;
using krvtest::PlanDataSet;
using krvtest::PlannedDataSet;

constexpr uint32_t kRead = 65535;           // the engines' read size
constexpr uint32_t kFrame = kRead + 16;     // a full stream frame's payload
constexpr uint32_t kWindow = 3 * kFrame;    // small, so sets cross it often
constexpr uint32_t kFail = 0xFFFDFFD9u;     // an agent read error
constexpr uint32_t kSeq = 0x00030011u;

struct Outcome {
  std::vector<std::pair<uint32_t, uint32_t>> reads;  // (code, count) per read
  std::string bytes;
  uint32_t closeCode = 0;
  uint32_t agentReads = 0;
  bool operator==(const Outcome& o) const {
    return reads == o.reads && bytes == o.bytes && closeCode == o.closeCode;
  }
};

// An engine's loop: open, read `size` at a time until a read gives fewer
// or fails (or `stopAfter` reads), optionally a call between reads, close.
Outcome Backup(uint32_t conn, uint32_t size, uint32_t stopAfter = UINT32_MAX,
               bool callBetween = false) {
  Outcome o;
  uint32_t handle = 0;
  EXPECT_EQ(QZKRTSOpenDataSetForBackup(conn, kSeq, 0, &handle), 0u);
  std::vector<uint8_t> buf(size);
  for (uint32_t n = 0; n < stopAfter && n < 10000; ++n) {
    uint32_t got = 0;
    uint32_t rc = QZKRTSReadDataSet(conn, handle, size, &got, buf.data());
    o.reads.emplace_back(rc, got);
    o.bytes.append(reinterpret_cast<const char*>(buf.data()), got);
    if (rc != 0 || got < size) break;
    if (callBetween) {
      uint32_t types = 0;
      EXPECT_EQ(QZKRTSGetSupportedNameTypes(conn, &types), 0u);
    }
  }
  o.closeCode = QZKRTSCloseDataSet(conn, handle);
  o.agentReads = PlannedDataSet(kSeq).reads;
  return o;
}

std::string Expected(uint64_t from, uint64_t n) {
  std::string s(n, '\0');
  for (uint64_t i = 0; i < n; ++i) s[i] = static_cast<char>(krvtest::StreamByte(from + i));
  return s;
}

class StreamedReads : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { krvtest::StartTestDaemon(); }
  void TearDown() override {
    krvtest::UseWire(KRV_WIRE_VERSION, krv::kDefaultStreamWindow);
    PELKTransportSetWireVersion(KRV_WIRE_VERSION);
    PELKTransportSetStreamWindow(PELK_TRANSPORT_STREAM_WINDOW);
    EXPECT_TRUE(krvtest::WaitForNoSessions());
  }
  // Runs `body` on a session of the given client wire version.
  template <typename F>
  void OnSession(uint32_t version, F body) {
    krvtest::UseLocalSocket(GetParam());
    krvtest::UseWire(version, kWindow);
    uint32_t conn = 0;
    ASSERT_EQ(krvtest::LogIn(GetParam(), &conn), 0u);
    body(conn);
    EXPECT_EQ(QZKRTSReleaseTargetService(&conn), 0u);
  }
  // The outcome of one backup of a planned set, call by call and streamed.
  std::pair<Outcome, Outcome> Both(uint64_t length, uint32_t size, uint64_t failAt = UINT64_MAX,
                                   uint32_t stopAfter = UINT32_MAX, bool callBetween = false) {
    Outcome calls, streamed;
    PlanDataSet(kSeq, length, failAt, kFail);
    OnSession(KRV_WIRE_VERSION_CALLS, [&](uint32_t c) {
      calls = Backup(c, size, stopAfter, callBetween);
    });
    PlanDataSet(kSeq, length, failAt, kFail);
    OnSession(KRV_WIRE_VERSION, [&](uint32_t c) {
      streamed = Backup(c, size, stopAfter, callBetween);
    });
    return {calls, streamed};
  }
};

TEST_P(StreamedReads, WholeDataSetsAroundReadSizeAndWindow) {
  const uint64_t lengths[] = {0,         1,         kRead - 1, kRead,     kRead + 1,
                              2 * kRead, 3 * kRead - 1, 3 * kRead, 3 * kRead + 1,
                              4 * kRead, 7 * kRead + 3};
  for (uint64_t length : lengths) {
    auto [calls, streamed] = Both(length, kRead);
    EXPECT_EQ(calls, streamed) << "length " << length;
    EXPECT_EQ(streamed.bytes, Expected(0, length)) << "length " << length;
    EXPECT_EQ(streamed.reads.back().second, length % kRead) << "length " << length;
    // Read to its end, the agent read exactly what the caller did.
    EXPECT_EQ(streamed.agentReads, calls.agentReads) << "length " << length;
  }
}

TEST_P(StreamedReads, FailuresComeWhereTheAgentGaveThem) {
  const uint64_t points[] = {0, 1, kRead - 1, kRead, kRead + 1, 3 * kRead, 3 * kRead + 5};
  for (uint64_t at : points) {
    auto [calls, streamed] = Both(6 * kRead, kRead, at);
    EXPECT_EQ(calls, streamed) << "failing at " << at;
    EXPECT_EQ(streamed.reads.back().first, kFail) << "failing at " << at;
    EXPECT_EQ(streamed.bytes, Expected(0, at)) << "failing at " << at;
  }
}

TEST_P(StreamedReads, ReadsOfOtherSizesTakeTheStreamInOrder) {
  for (uint32_t size : {1000u, kRead + 1, 200000u}) {
    auto [calls, streamed] = Both(3 * kRead + 5, size);
    EXPECT_EQ(calls, streamed) << "size " << size;
    EXPECT_EQ(streamed.bytes, Expected(0, 3 * kRead + 5)) << "size " << size;
  }
  // With a failure inside the stream too.
  auto [calls, streamed] = Both(5 * kRead, 1000, 2 * kRead + 10);
  EXPECT_EQ(calls, streamed);
}

TEST_P(StreamedReads, AnotherCallStopsTheStreamAndReadsGoOn) {
  auto [calls, streamed] = Both(9 * kRead + 1, kRead, UINT64_MAX, UINT32_MAX, true);
  EXPECT_EQ(calls, streamed);
  EXPECT_EQ(streamed.bytes, Expected(0, 9 * kRead + 1));
}

TEST_P(StreamedReads, CloseInTheMiddleLeavesTheSessionWhole) {
  PlanDataSet(kSeq, uint64_t{1} << 40);
  OnSession(KRV_WIRE_VERSION, [&](uint32_t c) {
    Outcome first = Backup(c, kRead, 2);
    EXPECT_EQ(first.closeCode, 0u);
    EXPECT_EQ(first.bytes, Expected(0, 2 * kRead));
    // The daemon read ahead at most the window (and the read in hand).
    EXPECT_LE(first.agentReads, 2 + kWindow / kFrame + 1);
    EXPECT_FALSE(PlannedDataSet(kSeq).open);
    // The next data set starts from its first byte.
    PlanDataSet(kSeq, 2 * kRead + 7);
    Outcome second = Backup(c, kRead);
    EXPECT_EQ(second.bytes, Expected(0, 2 * kRead + 7));
    EXPECT_EQ(second.reads.size(), 3u);
  });
}

TEST_P(StreamedReads, ReleaseInTheMiddleReleasesTheConnection) {
  uint32_t before = krvtest::OpenConnections();
  PlanDataSet(kSeq, uint64_t{1} << 40);
  krvtest::UseLocalSocket(GetParam());
  krvtest::UseWire(KRV_WIRE_VERSION, kWindow);
  uint32_t conn = 0;
  ASSERT_EQ(krvtest::LogIn(GetParam(), &conn), 0u);
  uint32_t handle = 0;
  ASSERT_EQ(QZKRTSOpenDataSetForBackup(conn, kSeq, 0, &handle), 0u);
  std::vector<uint8_t> buf(kRead);
  uint32_t got = 0;
  ASSERT_EQ(QZKRTSReadDataSet(conn, handle, kRead, &got, buf.data()), 0u);
  EXPECT_EQ(QZKRTSReleaseTargetService(&conn), 0u);
  EXPECT_EQ(conn, 0u);
  EXPECT_TRUE(krvtest::WaitForNoSessions());
  EXPECT_EQ(krvtest::OpenConnections(), before);
}

// A close sent ahead reaches the agent before the next call, which answers
// as usual; its result is taken after that call, or read when taken first.
TEST_P(StreamedReads, ClosesSentAheadComeBackInOrder) {
  for (uint32_t version : {KRV_WIRE_VERSION_CALLS, KRV_WIRE_VERSION}) {
    PlanDataSet(kSeq, uint64_t{1} << 40);
    OnSession(version, [&](uint32_t c) {
      uint32_t handle = 0, got = 0, types = 0;
      std::vector<uint8_t> buf(kRead);
      ASSERT_EQ(QZKRTSOpenDataSetForBackup(c, kSeq, 0, &handle), 0u);
      ASSERT_EQ(QZKRTSReadDataSet(c, handle, kRead, &got, buf.data()), 0u);
      ASSERT_EQ(KRVSendCloseDataSet(c, handle), 0u);
      EXPECT_EQ(QZKRTSGetSupportedNameTypes(c, &types), 0u);
      EXPECT_EQ(types, 3u);
      EXPECT_FALSE(PlannedDataSet(kSeq).open) << "closed before the call that followed";
      EXPECT_EQ(KRVTakeCloseResult(c), 0u);
      EXPECT_EQ(KRVTakeCloseResult(c), 0u) << "nothing more owed";
      // Two failing closes, taken with no call between: each in its order.
      ASSERT_EQ(KRVSendCloseDataSet(c, krvtest::kFailingCloseHandle), 0u);
      ASSERT_EQ(KRVSendCloseDataSet(c, 5), 0u);
      EXPECT_EQ(KRVTakeCloseResult(c), 0xFFFDFFB1u);
      EXPECT_EQ(KRVTakeCloseResult(c), 0u);
      // The data set opened next streams from its start.
      PlanDataSet(kSeq, kRead + 3);
      Outcome o = Backup(c, kRead);
      EXPECT_EQ(o.bytes, Expected(0, kRead + 3));
    });
  }
  EXPECT_EQ(KRVSendCloseDataSet(12345, 1), KRV_ERR_UNKNOWN_CONNECTION);
}

// A new client meets a daemon of version 1 (it binds again with version 1)
// and one that declines streams; an old client meets a new daemon. Each
// goes call by call: the agent reads no more than the caller asks.
TEST_P(StreamedReads, PeersThatDoNotStreamGoCallByCall) {
  struct Case {
    const char* what;
    uint32_t daemonVersion, daemonWindow, clientVersion;
  } cases[] = {
      {"daemon of version 1", 1, PELK_TRANSPORT_STREAM_WINDOW, KRV_WIRE_VERSION},
      {"daemon declining streams", KRV_WIRE_VERSION, 0, KRV_WIRE_VERSION},
      {"client of version 1", KRV_WIRE_VERSION, PELK_TRANSPORT_STREAM_WINDOW, 1},
  };
  for (const Case& k : cases) {
    PELKTransportSetWireVersion(k.daemonVersion);
    PELKTransportSetStreamWindow(k.daemonWindow);
    PlanDataSet(kSeq, uint64_t{1} << 40);
    OnSession(k.clientVersion, [&](uint32_t c) {
      Outcome o = Backup(c, kRead, 2);
      EXPECT_EQ(o.bytes, Expected(0, 2 * kRead)) << k.what;
      EXPECT_EQ(o.agentReads, 2u) << k.what;
    });
  }
}

// The daemon's side seen by hand: the window holds, a confirmation opens
// it again, and a call's reply comes after every stream frame.
TEST(StreamWindow, DaemonKeepsToTheWindow) {
  auto& daemon = krvtest::StartTestDaemon();
  auto raw = krvtest::RawClient::Local(daemon.socketPath);
  ASSERT_TRUE(raw);
  uint32_t size = 0, window = 0;
  ASSERT_EQ(raw->BindStreams(krvtest::kDisplayName, kRead, kWindow, &size, &window), 0u);
  EXPECT_EQ(size, kRead);
  EXPECT_EQ(window, kWindow);
  uint32_t agent = 0;
  ASSERT_EQ(raw->Login(krvtest::kPassword, &agent), 0u);
  PlanDataSet(kSeq, uint64_t{1} << 40);
  uint32_t rc = 1;
  std::vector<uint8_t> reply;
  std::vector<uint8_t> open = krvtest::U32s({agent, kSeq, 0});
  open.push_back(1);
  ASSERT_TRUE(raw->Call(6, open, &rc, &reply));
  ASSERT_EQ(rc, 0u);

  auto quiet = [&](int ms) {
    if (raw->stream().Buffered()) return false;
    pollfd p{raw->stream().fd(), POLLIN, 0};
    return poll(&p, 1, ms) == 0;
  };
  uint64_t received = 0;
  uint32_t frames = 0;
  krv::FrameHeader h;
  std::vector<uint8_t> payload;
  while (!quiet(300)) {
    ASSERT_TRUE(raw->Receive(&h, &payload));
    ASSERT_EQ(h.type, KRV_FRAME_STREAM);
    ASSERT_EQ(h.result, 0u);
    received += payload.size();
    ++frames;
  }
  EXPECT_EQ(frames, kWindow / kFrame);
  EXPECT_EQ(received, uint64_t{kWindow / kFrame} * kFrame);

  // One frame's room confirmed: one more frame.
  krv::FrameHeader credit;
  credit.type = KRV_FRAME_CREDIT;
  credit.result = kFrame;
  std::vector<uint8_t> header(KRV_WIRE_HEADER_SIZE);
  ASSERT_TRUE(raw->stream().WriteFrame(credit, &header));
  ASSERT_TRUE(raw->Receive(&h, &payload));
  EXPECT_EQ(h.type, KRV_FRAME_STREAM);
  EXPECT_TRUE(quiet(300));

  // A call: its reply, then nothing more of the stream even when all is
  // confirmed.
  ASSERT_TRUE(raw->Send(KRV_FRAME_CALL, 55, [&] {
    std::vector<uint8_t> p = krvtest::U32s({agent});
    p.push_back(1);
    return p;
  }()));
  ASSERT_TRUE(raw->Receive(&h, &payload));
  EXPECT_EQ(h.type, KRV_FRAME_CALL_REPLY);
  credit.result = kWindow + kFrame;
  ASSERT_TRUE(raw->stream().WriteFrame(credit, &header));
  EXPECT_TRUE(quiet(300));
  EXPECT_EQ(PlannedDataSet(kSeq).reads, kWindow / kFrame + 1);
  raw.reset();
  EXPECT_TRUE(krvtest::WaitForNoSessions());
}

// Calls sent together are answered in order, in one send while the next
// call is already there whole; a reply never waits for a call that has not
// arrived whole.
TEST(SentAhead, CallsSentTogetherAreAnsweredInOrder) {
  auto& daemon = krvtest::StartTestDaemon();
  auto raw = krvtest::RawClient::Local(daemon.socketPath);
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->Bind(krvtest::kDisplayName), 0u);
  uint32_t agent = 0;
  ASSERT_EQ(raw->Login(krvtest::kPassword, &agent), 0u);
  auto call = [&](uint16_t slot, std::vector<uint8_t> payload) {
    std::vector<uint8_t> frame(KRV_WIRE_HEADER_SIZE);
    frame.insert(frame.end(), payload.begin(), payload.end());
    krv::FrameHeader h;
    h.length = static_cast<uint32_t>(payload.size());
    h.type = KRV_FRAME_CALL;
    h.slot = slot;
    krv::EncodeHeader(h, frame.data());
    return frame;
  };
  std::vector<uint8_t> types = krvtest::U32s({agent});
  types.push_back(1);
  std::vector<uint8_t> close = krvtest::U32s({agent, 5});
  std::vector<uint8_t> burst = call(55, types);
  for (auto part : {call(27, close), call(55, types)}) burst.insert(burst.end(), part.begin(), part.end());
  std::vector<uint8_t> last = call(27, close);
  burst.insert(burst.end(), last.begin(), last.begin() + 5);  // a call cut short
  ASSERT_TRUE(raw->stream().WriteAll(burst.data(), burst.size()));
  krv::FrameHeader h;
  std::vector<uint8_t> payload;
  for (uint16_t slot : {55, 27, 55}) {
    ASSERT_TRUE(raw->Receive(&h, &payload));
    EXPECT_EQ(h.type, KRV_FRAME_CALL_REPLY);
    EXPECT_EQ(h.slot, slot);
    EXPECT_EQ(h.result, 0u);
  }
  ASSERT_TRUE(raw->stream().WriteAll(last.data() + 5, last.size() - 5));
  ASSERT_TRUE(raw->Receive(&h, &payload));
  EXPECT_EQ(h.slot, 27);
  raw.reset();
  EXPECT_TRUE(krvtest::WaitForNoSessions());
}

INSTANTIATE_TEST_SUITE_P(Listeners, StreamedReads, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "LocalSocket" : "Tls"; });

}  // namespace
