// restore_wire_test.cc: the restore engine through the transport and the
// daemon's side of it (the transport's test module as the target, in
// process), over the local socket and TLS. With failures at the first, a
// middle and the last data set, a restore whose calls go ahead prints,
// counts and ends as one whose calls each wait for their result, and the
// agent sees the same calls with the same bytes; so do peers that do not
// chain calls (a daemon of version 2 or 1, one declining chained calls).

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "client_backup.h"
#include "client_restore.h"
#include "client_session.h"
#include "krv_wire.h"
#include "krv_wire_client.h"
#include "pelk_transport.h"
#include "stderr_capture.h"
#include "test_module.h"
#include "toolkit_settings.h"

namespace {

using Peer = krvtest::WirePeer;

// What the others are compared with: the engine making each call at once
// (no calls sent without waiting in its table) on a client of version 1.
const Peer kCallByCall = {"client of version 1", KRV_WIRE_VERSION, true, 1, false};
const RestoreTargetCalls kEachCallWaits = {
    QZKRTSSetRestoreOptions, QZKRTSOpenDataSetForRestore, QZKRTSWriteDataSet, QZKRTSCloseDataSet,
    QZKRTSGetNameSpaceTypeInfo, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const auto& kPeers = krvtest::kWirePeers;

struct Outcome {
  uint32_t result = 0;
  int32_t ok = -1;
  std::string err;
  uint32_t dataSets = 0;
  uint64_t bytes = 0;
  std::vector<std::string> events;
  std::map<std::string, std::string> restored;
};

class RestoreThroughTheWire : public ArchiveTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    krvtest::StartTestDaemon();
  }
  void TearDown() override {
    UsePeer(kPeers[0]);
    EXPECT_TRUE(krvtest::WaitForNoSessions());
    ArchiveTest::TearDown();
  }

  static void UsePeer(const Peer &p) { krvtest::UseWirePeer(p); }

  // An archive whose children carry their full paths.
  static uint32_t WriteSession(const std::string &archive, const std::vector<DataSet> &sets) {
    ClientContext *ctx = NewContext(archive);
    ctx->scanControl.childTerminalNameOnly = 0;
    uint32_t rc = StartBackupSession(ctx);
    if (rc == 0) rc = WriteSets(ctx, sets);
    uint32_t finish = FinishBackupSession(ctx);
    FreeClientContext(ctx);
    return rc != 0 ? rc : finish;
  }

  Outcome Restore(const Peer &p, const std::string &archive) {
    {
      std::lock_guard<std::mutex> lock(krvtest::TestAgent().mutex);
      krvtest::TestAgent().restoreEvents.clear();
      krvtest::TestAgent().restored.clear();
    }
    UsePeer(p);
    krvtest::UseLocalSocket(GetParam());
    Outcome out;
    uint32_t conn = 0;
    EXPECT_EQ(krvtest::LogIn(GetParam(), &conn), 0u);
    ClientContext *ctx = NewContext(archive);
    ctx->connection = conn;
    if (&p == &kCallByCall) SetRestoreTargetCalls(&kEachCallWaits);
    {
      StderrCapture err;
      if (StartRestoreSession(ctx) == 0) out.result = PerformRestore(ctx, &out.ok);
      out.err = err.Text();
    }
    SetRestoreTargetCalls(nullptr);
    out.dataSets = ctx->dataSetCount;
    out.bytes = ctx->totalBytes;
    FreeClientContext(ctx);
    EXPECT_EQ(KRVTakeSentResult(conn), 0u) << "every result taken";
    {
      std::lock_guard<std::mutex> lock(krvtest::TestAgent().mutex);
      out.events = krvtest::TestAgent().restoreEvents;
      out.restored = krvtest::TestAgent().restored;
    }
    // The session's later calls sent ahead are made, whatever ended the run.
    void *names = nullptr;
    uint32_t handle = 0;
    EXPECT_EQ(QZKRPutOneName(&names, 0, 0, 0, nullptr, nullptr, "after"), 0u);
    EXPECT_EQ(KRVSendOpenDataSetForRestore(conn, 0, names, 1, &handle), 0u);
    EXPECT_EQ(KRVSendChainedClose(conn), 0u);
    EXPECT_EQ(KRVTakeSentResult(conn), 0u);
    EXPECT_EQ(KRVTakeSentResult(conn), 0u);
    std::free(names);
    EXPECT_EQ(QZKRTSReleaseTargetService(&conn), 0u);
    return out;
  }
};

TEST_P(RestoreThroughTheWire, CallsSentAheadGiveWhatCallsMadeOneByOneGive) {
  struct Row {
    const char *what;
    std::vector<DataSet> sets;
    uint32_t result;
  } rows[] = {
      {"the first open, a middle write (of many) and the last close fail",
       {{"/open-fails-p/", RandomBytes(10, 1), true},
        {"/open-fails-p/x", RandomBytes(100, 2), false},
        {"/q/", RandomBytes(20, 3), true},
        {"/q/a", RandomBytes(3000, 4), false},
        {"/q/write-fails-m", RandomBytes(300000, 5), false},
        {"/q/b", RandomBytes(0, 6), false},
        {"/q/close-fails-z", RandomBytes(70, 7), false}},
       krvtest::kRestoreFail},
      {"the first close and the last write fail",
       {{"/close-fails-p/", RandomBytes(10, 8), true},
        {"/close-fails-p/a", RandomBytes(5000, 9), false},
        {"/r/", RandomBytes(10, 10), true},
        {"/r/write-fails-z", RandomBytes(200, 11), false}},
       krvtest::kRestoreFail},
      {"a later write of a large file fails, the disk fills at a later write of another",
       {{"/q/", RandomBytes(20, 16), true},
        {"/q/late-fails-a", RandomBytes(400000, 17), false},
        {"/q/b", RandomBytes(5000, 18), false},
        {"/q/late-full-c", RandomBytes(600000, 19), false},
        {"/q/d", RandomBytes(5000, 20), false}},
       krvtest::kOutOfDiskSpace},
      {"the disk fills in the middle",
       {{"/q/", RandomBytes(20, 12), true},
        {"/q/a", RandomBytes(3000, 13), false},
        {"/q/full-m", RandomBytes(4000, 14), false},
        {"/q/b", RandomBytes(5000, 15), false}},
       krvtest::kOutOfDiskSpace},
  };
  const int32_t level = toolkitDebugLevel;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    const std::string archive = Path("a.sidf");
    ASSERT_EQ(WriteSession(archive, row.sets), 0u);
    // Every message shown (trace lines take the results before them), and
    // errors only (the calls go furthest ahead).
    for (int32_t debug : {0, 1}) {
      SCOPED_TRACE(debug == 0 ? "every message" : "errors only");
      SetDebugLevel(debug);
      const Outcome calls = Restore(kCallByCall, archive);
      EXPECT_EQ(calls.result, row.result) << calls.err;
      EXPECT_EQ(calls.ok, 1);
      for (const Peer &p : kPeers) {
        SCOPED_TRACE(p.what);
        const Outcome o = Restore(p, archive);
        EXPECT_EQ(o.err, calls.err);
        EXPECT_EQ(o.result, calls.result);
        EXPECT_EQ(o.ok, calls.ok);
        EXPECT_EQ(o.dataSets, calls.dataSets);
        EXPECT_EQ(o.bytes, calls.bytes);
        EXPECT_EQ(o.events, calls.events);
        EXPECT_TRUE(o.restored == calls.restored);
      }
    }
  }
  SetDebugLevel(level);
}

INSTANTIATE_TEST_SUITE_P(Listeners, RestoreThroughTheWire, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? "LocalSocket" : "Tls";
                         });

}  // namespace
