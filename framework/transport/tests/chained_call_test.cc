// chained_call_test.cc: restore calls sent without waiting: a data set's
// open, its write and its close leave together, the write and the close
// chained to the handle the open gives; a failed open leaves them unmade.
// Every kind of peer (a daemon of version 3, 2 or 1, one declining chained
// calls, a client going call by call) gives the same results and the same
// calls at the agent, over the local socket and TLS.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "client_session.h"
#include "krv_wire.h"
#include "krv_wire_client.h"
#include "krvut_names.h"
#include "pelk_transport.h"
#include "test_module.h"

namespace {

using krvtest::TestAgent;

constexpr uint32_t kFail = krvtest::kRestoreFail;

using Peer = krvtest::WirePeer;
const auto& kPeers = krvtest::kWirePeers;

// What a run of restores leaves: each call's result in the order made, what
// reached the agent and what it holds.
struct Outcome {
  std::vector<uint32_t> results;
  std::vector<std::string> events;
  std::map<std::string, std::string> restored;
};

class ChainedCalls : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { krvtest::StartTestDaemon(); }
  void TearDown() override {
    UsePeer(kPeers[0]);
    EXPECT_TRUE(krvtest::WaitForNoSessions());
  }

  static void UsePeer(const Peer& p) { krvtest::UseWirePeer(p); }

  // Restores the data sets of `names` (each with data "<name>-data") on a
  // session of the peer: every open, write and close sent before any
  // result is taken when `allAhead`, else one data set at a time.
  Outcome Run(const Peer& p, const std::vector<std::string>& names, bool allAhead) {
    {
      std::lock_guard<std::mutex> lock(TestAgent().mutex);
      TestAgent().restoreEvents.clear();
      TestAgent().restored.clear();
    }
    UsePeer(p);
    krvtest::UseLocalSocket(GetParam());
    Outcome o;
    uint32_t c = 0;
    EXPECT_EQ(krvtest::LogIn(GetParam(), &c), 0u);
    std::shared_ptr<krv::ClientSession> session;
    uint32_t agentConn = 0;
    EXPECT_TRUE(krv::LookupHandle(c, &session, &agentConn));
    if (session) {
      const bool chains = p.daemonVersion >= 3 && p.daemonChains && p.clientVersion >= 3;
      EXPECT_EQ(session->chains, chains) << "chained calls as agreed at the bind";
    }
    std::vector<void*> lists(names.size(), nullptr);
    std::vector<std::string> data(names.size());
    std::vector<uint32_t> handles(names.size(), 0);
    auto take = [&](size_t calls) {
      for (size_t i = 0; i < calls; ++i) o.results.push_back(KRVTakeSentResult(c));
    };
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(QZKRPutOneName(&lists[i], 0, 0, 0, nullptr, nullptr, names[i].c_str()), 0u);
      data[i] = names[i] + "-data";
      EXPECT_EQ(KRVSendOpenDataSetForRestore(c, 0, lists[i], 1, &handles[i]), 0u);
      EXPECT_EQ(KRVSendChainedWrite(c, static_cast<uint32_t>(data[i].size()), data[i].data()),
                0u);
      EXPECT_EQ(KRVSendChainedClose(c), 0u);
      if (!allAhead) take(3);
    }
    if (allAhead) take(3 * names.size());
    EXPECT_EQ(KRVTakeSentResult(c), 0u) << "nothing more owed";
    for (size_t i = 0; i < names.size(); ++i) {
      // The open's handle reached the caller's word when its result was taken.
      EXPECT_EQ(handles[i] != 0, o.results[3 * i] == 0) << names[i];
      std::free(lists[i]);
    }
    EXPECT_EQ(QZKRTSReleaseTargetService(&c), 0u);
    std::lock_guard<std::mutex> lock(TestAgent().mutex);
    o.events = TestAgent().restoreEvents;
    o.restored = TestAgent().restored;
    return o;
  }
};

// Failures at the first, a middle and the last data set: the results and
// the agent's calls are those of calls made one by one, whatever the peer.
TEST_P(ChainedCalls, EveryPeerGivesTheResultsAndCallsOfCallsMadeOneByOne) {
  const std::vector<std::string> names = {"open-fails-1", "a", "write-fails-2", "b",
                                          "close-fails-3"};
  const std::vector<uint32_t> results = {
      kFail, KRV_ERR_SKIPPED, KRV_ERR_SKIPPED,  // the open failed: nothing more made
      0,     0,               0,                //
      0,     kFail,           0,                // a failed write is closed
      0,     0,               0,                //
      0,     0,               kFail,
  };
  const std::vector<std::string> events = {
      "open open-fails-1",    "open a",          "write a 6",          "close a",
      "open write-fails-2",   "write write-fails-2 18", "close write-fails-2", "open b",
      "write b 6",            "close b",         "open close-fails-3", "write close-fails-3 18",
      "close close-fails-3",
  };
  for (const Peer& p : kPeers) {
    for (bool allAhead : {false, true}) {
      SCOPED_TRACE(std::string(p.what) + (allAhead ? ", all sent ahead" : ", one at a time"));
      Outcome o = Run(p, names, allAhead);
      EXPECT_EQ(o.results, results);
      EXPECT_EQ(o.events, events);
      EXPECT_EQ(o.restored["a"], "a-data");
      EXPECT_EQ(o.restored["b"], "b-data");
      EXPECT_EQ(o.restored["write-fails-2"], "");
      EXPECT_EQ(o.restored["close-fails-3"], "close-fails-3-data");
      EXPECT_EQ(o.restored.count("open-fails-1"), 0u);
    }
  }
}

// Writes chained to one open stop at the first that fails: the ones after
// it are not made, its close is; the next open chains afresh.
TEST_P(ChainedCalls, WritesAfterAFailedOneAreNotMade) {
  for (const Peer& p : kPeers) {
    SCOPED_TRACE(p.what);
    {
      std::lock_guard<std::mutex> lock(TestAgent().mutex);
      TestAgent().restoreEvents.clear();
    }
    UsePeer(p);
    krvtest::UseLocalSocket(GetParam());
    uint32_t c = 0;
    ASSERT_EQ(krvtest::LogIn(GetParam(), &c), 0u);
    void* late = nullptr;
    void* next = nullptr;
    ASSERT_EQ(QZKRPutOneName(&late, 0, 0, 0, nullptr, nullptr, "late-fails-x"), 0u);
    ASSERT_EQ(QZKRPutOneName(&next, 0, 0, 0, nullptr, nullptr, "y"), 0u);
    uint32_t h1 = 0, h2 = 0;
    // Large writes leave at once; small ones with the next call.
    const std::string big(100000, 'b');
    ASSERT_EQ(KRVSendOpenDataSetForRestore(c, 0, late, 1, &h1), 0u);
    for (const std::string* d : {&big, &big, &big}) ASSERT_EQ(KRVSendChainedWrite(c, 100000, d->data()), 0u);
    ASSERT_EQ(KRVSendChainedWrite(c, 3, "abc"), 0u);
    ASSERT_EQ(KRVSendChainedClose(c), 0u);
    ASSERT_EQ(KRVSendOpenDataSetForRestore(c, 0, next, 1, &h2), 0u);
    ASSERT_EQ(KRVSendChainedWrite(c, 3, "xyz"), 0u);
    ASSERT_EQ(KRVSendChainedClose(c), 0u);
    std::vector<uint32_t> results;
    for (int i = 0; i < 9; ++i) results.push_back(KRVTakeSentResult(c));
    const std::vector<uint32_t> expected = {0, 0, kFail, KRV_ERR_SKIPPED, KRV_ERR_SKIPPED, 0,
                                            0, 0, 0};
    EXPECT_EQ(results, expected);
    EXPECT_EQ(QZKRTSReleaseTargetService(&c), 0u);
    std::free(late);
    std::free(next);
    std::lock_guard<std::mutex> lock(TestAgent().mutex);
    const std::vector<std::string> events = {
        "open late-fails-x", "write late-fails-x 100000", "write late-fails-x 100000",
        "close late-fails-x", "open y", "write y 3", "close y"};
    EXPECT_EQ(TestAgent().restoreEvents, events);
  }
}

// After the stop code, calls sent ahead are not made but calls that wait
// are; a new stop code lifts it. Peers that cannot hold calls back say so.
TEST_P(ChainedCalls, TheStopCodeHoldsBackCallsSentAhead) {
  for (const Peer& p : kPeers) {
    SCOPED_TRACE(p.what);
    {
      std::lock_guard<std::mutex> lock(TestAgent().mutex);
      TestAgent().restoreEvents.clear();
    }
    UsePeer(p);
    krvtest::UseLocalSocket(GetParam());
    uint32_t c = 0;
    ASSERT_EQ(krvtest::LogIn(GetParam(), &c), 0u);
    const bool holds = p.daemonVersion >= 3 && p.daemonChains && p.sendAhead;
    ASSERT_EQ(KRVSetStopCode(c, krvtest::kOutOfDiskSpace), holds ? 0u : KRV_ERR_EMPTY_SLOT);
    if (holds) {
      void* full = nullptr;
      void* next = nullptr;
      ASSERT_EQ(QZKRPutOneName(&full, 0, 0, 0, nullptr, nullptr, "full-x"), 0u);
      ASSERT_EQ(QZKRPutOneName(&next, 0, 0, 0, nullptr, nullptr, "y"), 0u);
      uint32_t h1 = 0, h2 = 0, types = 0;
      ASSERT_EQ(KRVSendOpenDataSetForRestore(c, 0, full, 1, &h1), 0u);
      ASSERT_EQ(KRVSendChainedWrite(c, 3, "abc"), 0u);
      ASSERT_EQ(KRVSendChainedClose(c), 0u);
      ASSERT_EQ(KRVSendOpenDataSetForRestore(c, 0, next, 1, &h2), 0u);
      EXPECT_EQ(QZKRTSGetSupportedNameTypes(c, &types), 0u) << "a call that waits is made";
      std::vector<uint32_t> results;
      for (int i = 0; i < 4; ++i) results.push_back(KRVTakeSentResult(c));
      EXPECT_EQ(results, (std::vector<uint32_t>{0, krvtest::kOutOfDiskSpace, KRV_ERR_SKIPPED,
                                                KRV_ERR_SKIPPED}));
      EXPECT_EQ(h2, 0u);
      EXPECT_EQ(QZKRTSCloseDataSet(c, h1), 0u) << "the held-back close, made at once";
      ASSERT_EQ(KRVSetStopCode(c, 0), 0u);
      ASSERT_EQ(KRVSendOpenDataSetForRestore(c, 0, next, 1, &h2), 0u);
      ASSERT_EQ(KRVSendChainedClose(c), 0u);
      EXPECT_EQ(KRVTakeSentResult(c), 0u);
      EXPECT_EQ(KRVTakeSentResult(c), 0u);
      std::free(full);
      std::free(next);
      std::lock_guard<std::mutex> lock(TestAgent().mutex);
      const std::vector<std::string> events = {"open full-x", "write full-x 3", "close full-x",
                                               "open y", "close y"};
      EXPECT_EQ(TestAgent().restoreEvents, events);
    }
    EXPECT_EQ(QZKRTSReleaseTargetService(&c), 0u);
  }
}

// A chained call with no open before it on the session is never made.
TEST_P(ChainedCalls, ChainedCallsWithoutAnOpenAreNotMade) {
  for (const Peer& p : kPeers) {
    SCOPED_TRACE(p.what);
    UsePeer(p);
    krvtest::UseLocalSocket(GetParam());
    uint32_t c = 0;
    ASSERT_EQ(krvtest::LogIn(GetParam(), &c), 0u);
    const uint32_t closesBefore = [] {
      std::lock_guard<std::mutex> lock(TestAgent().mutex);
      return TestAgent().lastClosed;
    }();
    {
      std::lock_guard<std::mutex> lock(TestAgent().mutex);
      TestAgent().lastClosed = 0xABCD;
    }
    ASSERT_EQ(KRVSendChainedWrite(c, 3, "abc"), 0u);
    ASSERT_EQ(KRVSendChainedClose(c), 0u);
    EXPECT_EQ(KRVTakeSentResult(c), KRV_ERR_SKIPPED);
    EXPECT_EQ(KRVTakeSentResult(c), KRV_ERR_SKIPPED);
    {
      std::lock_guard<std::mutex> lock(TestAgent().mutex);
      EXPECT_EQ(TestAgent().lastClosed, 0xABCDu) << "no close reached the agent";
      TestAgent().lastClosed = closesBefore;
    }
    EXPECT_EQ(QZKRTSReleaseTargetService(&c), 0u);
  }
  EXPECT_EQ(KRVSendChainedWrite(12345, 1, "x"), KRV_ERR_UNKNOWN_CONNECTION);
}

INSTANTIATE_TEST_SUITE_P(Listeners, ChainedCalls, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "LocalSocket" : "Tls";
                         });

}  // namespace
