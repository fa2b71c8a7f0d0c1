// The backup engine's run against a scripted target service, into a real
// archive that is read back afterwards.

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_fixture.h"
#include "client_backup.h"
#include "client_connection.h"
#include "fake_backup_target.h"
#include "stderr_capture.h"
#include "toolkit_settings.h"

namespace {

// Runs PerformBackup with a scripted target on one side and a real archive file on the other. A
// test fills target_->sets and the failure fields, calls Backup, then checks what the fake
// recorded, what was printed, the counters in ctx_ and the archive read back. Tests with a table
// of cases call TearDown and SetUp themselves for each case, so both must work repeatedly within
// one test.
class BackupEngineTest : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    // Assigning alone would construct the new fake while the old one still stood, and the old
    // one's destructor would then run last.
    target_.reset();  // one fake at a time: it installs itself
    target_ = std::make_unique<FakeBackupTarget>();
    ctx_ = NewContext(Path("backup.sidf"));
    ASSERT_NE(ctx_, nullptr);
    ctx_->connection = target_->connection;
    ctx_->nameSpace = 2;
    ctx_->scanControl.childTerminalNameOnly = 0;  // full paths unless a test asks
    ASSERT_EQ(QZKRPutOneName(&ctx_->backupOptions->startNames, 2, 0, 0, nullptr, "/", "/vol/"),
              0u);
    // The settings are global to the process. Each test starts from zeros, and TearDown puts the
    // saved copy back so that no option leaks into the next test.
    saved_ = toolkitSettings;
    memset(&toolkitSettings, 0, sizeof(toolkitSettings));
  }
  void TearDown() override {
    toolkitSettings = saved_;
    FreeClientContext(ctx_);
    ctx_ = nullptr;
    target_.reset();
    ArchiveTest::TearDown();
  }

  // A whole session around one run: ok flag, everything printed, and the
  // archive read back.
  int32_t Backup(std::string *printed = nullptr, ReadResult *read = nullptr) {
    // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(StartBackupSession(ctx_), 0u);
    // Starts at 0, so a result of 1 must come from the run itself.
    int32_t ok = 0;
    {
      // Just the run is captured, not the start or finish of the session, and the text has to be
      // taken before the capture goes out of scope.
      StderrCapture capture;
      PerformBackup(ctx_, &ok);
      if (printed != nullptr) *printed = capture.Text();
    }
    EXPECT_EQ(FinishBackupSession(ctx_), 0u);
    // The nesting count must be back at 0 however the run ended, failed scans and reconnects
    // included.
    EXPECT_EQ(toolkitEngineNesting, 0);
    // Read after the session is finished, when the trailer is in place.
    if (read != nullptr) *read = ReadArchive(Path("backup.sidf"));
    return ok;
  }

  std::vector<DataSet> Expected(std::initializer_list<size_t> indexes) const {
    std::vector<DataSet> out;
    for (size_t i : indexes) {
      const FakeSet &s = target_->sets[i];
      DataSet d;
      d.name = s.path;
      // With child names, a file keeps what follows its last slash, so "/vol/f5" becomes "f5",
      // while a parent keeps its full path.
      if (target_->childNamesOnly && !s.parent) d.name = s.path.substr(s.path.rfind('/') + 1);
      d.data = s.data;
      d.isParent = s.parent;
      out.push_back(d);
    }
    return out;
  }

  void UseFailoverPolicy() {
    // With a policy the run answers a failover by reconnecting; without one the same code is
    // reported as an ordinary error.
    ctx_->reconnectPolicy = CreateReconnectPolicy();
    ASSERT_NE(ctx_->reconnectPolicy, nullptr);
  }

  std::unique_ptr<FakeBackupTarget> target_;
  ClientContext *ctx_ = nullptr;
  ToolkitSettings saved_{};
};

TEST_F(BackupEngineTest, EveryDataSetGoesIntoTheArchiveAndIsCounted) {
  // Files(n, size) gives the parent "/vol/", which has 3 bytes of data of its own, and then n
  // files from /vol/f1 on. Index i is therefore /vol/f<i>, and the byte totals in these tests
  // begin with 3.
  target_->sets = FakeBackupTarget::Files(3, 0);
  target_->sets[1].data = RandomBytes(100, 1);
  target_->sets[2].data = RandomBytes(2 * 65535, 2);  // ends with a read of 0 bytes
  target_->sets[3].data = RandomBytes(70000, 3);
  FakeSet plainParent;  // a parent whose mode is not a directory's
  plainParent.path = "/vol/link/";
  plainParent.parent = true;
  plainParent.directoryMode = false;
  target_->sets.push_back(plainParent);

  ReadResult read;
  ASSERT_EQ(Backup(nullptr, &read), 1);
  ExpectSameSets(Expected({0, 1, 2, 3, 4}), read);

  // A read shorter than 65,535 bytes ends a data set. 100 bytes take one read and 70,000 take two,
  // but 131,070 fill two reads exactly and need a third, empty one to show the end.
  EXPECT_EQ(target_->readsOf["/vol/f1"], 1);
  EXPECT_EQ(target_->readsOf["/vol/f2"], 3) << "an exact multiple of the read size";
  EXPECT_EQ(target_->readsOf["/vol/f3"], 2);
  EXPECT_EQ(target_->openModes, std::vector<uint32_t>(5, CLIENT_BACKUP_OPEN_MODE));
  EXPECT_EQ(target_->openHandles, 0);
  EXPECT_EQ(target_->ends, 0) << "the end code closes the scan";

  // The parent without a directory's mode counts as a data set but neither as a file nor as a
  // directory, hence 5 against 3 and 1.
  EXPECT_EQ(ctx_->dataSetCount, 5u);
  EXPECT_EQ(ctx_->fileCount, 3u);
  EXPECT_EQ(ctx_->directoryCount, 1u);
  EXPECT_EQ(ctx_->totalBytes, 3u + 100 + 2 * 65535 + 70000);
}

TEST_F(BackupEngineTest, ProgressNeverPassesTheScannedSizes) {
  target_->sets = FakeBackupTarget::Files(2, 70000);
  target_->sets[1].scannedSize = 1000;  // grew after the scan
  target_->sets[2].scannedSize = 80000; // shrank
  toolkitSettings.progress = 1;
  toolkitSettings.progressTick = 1;

  // The totals come from a scan of their own and use the sizes it reports, not the data: 3 + 1,000
  // + 80,000.
  ASSERT_EQ(CountBackupTotals(ctx_), 0u);
  EXPECT_EQ(toolkitSettings.filesTotal, 3u);
  EXPECT_EQ(toolkitSettings.bytesTotal, 3u + 1000 + 80000);

  std::string printed;
  ASSERT_EQ(Backup(&printed), 1);
  // Each file adds at most its scanned size: f1 stops at 1,000 of its 70,000 bytes, while f2 adds
  // the 70,000 really read, not the 80,000 announced.
  EXPECT_EQ(toolkitSettings.bytesDone, 3u + 1000 + 70000);
  EXPECT_NE(printed.find("\nProcessed 0MB of 0MB"), std::string::npos) << printed;
  EXPECT_EQ(toolkitSettings.progressTick, 0);
  EXPECT_EQ(ctx_->totalBytes, 3u + 70000 + 70000) << "the run counts what it read";
}

TEST_F(BackupEngineTest, TotalsTakeTheWholeHighWordOfTheSize) {
  target_->sets = FakeBackupTarget::Files(1, 10);
  target_->sets[1].scannedSize = 5;
  // 0x100 times 2^32 is 2^40. The low byte of this word is zero, so a sum that took just that byte
  // would lose the whole terabyte.
  target_->sets[1].highWord = 0x100;  // 1 TiB and 5 bytes
  ASSERT_EQ(CountBackupTotals(ctx_), 0u);
  EXPECT_EQ(toolkitSettings.bytesTotal, 3u + (1ull << 40) + 5);
  // Counting ends its scan with an explicit call, whereas a backup run that meets the end code
  // makes none.
  EXPECT_EQ(target_->ends, 1);
}

TEST_F(BackupEngineTest, FailedDataSetsAreReportedAndTheRunGoesOn) {
  target_->sets = FakeBackupTarget::Files(4, 100);
  // One failure at each stage: f1 cannot be opened, f2 fails while being read, f3 fails on
  // closing, and f4 shows that the run goes on.
  target_->sets[1].openCode = 0xFFFDFFB1u;
  target_->sets[2].readCode = 0xFFFDFFB1u;
  target_->sets[3].closeCode = 0xFFFDFFB1u;

  std::string printed;
  ReadResult read;
  ASSERT_EQ(Backup(&printed, &read), 1);
  EXPECT_NE(printed.find("QZKRTSOpenDataSetForBackup"), std::string::npos) << printed;
  EXPECT_NE(printed.find("QZKRTSReadDataSet"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Failed to read dataset /vol/f2 for backup"), std::string::npos)
      << printed;
  // The failed read's record stays in the archive, empty; the failed open
  // has none.
  ASSERT_EQ(read.sets.size(), 4u);
  EXPECT_EQ(read.sets[1].name, "/vol/f2");
  EXPECT_TRUE(read.sets[1].data.empty());
  EXPECT_EQ(read.sets[3].name, "/vol/f4");
  EXPECT_EQ(target_->opened.size(), 4u);
  EXPECT_EQ(target_->closes, 4) << "a data set whose read failed is closed too";
  // All five count, the failed ones too.
  EXPECT_EQ(ctx_->dataSetCount, 5u);
}

// Closes sent ahead of the scan's next call: the run prints, writes and
// counts what it does when each close answers at once, also when closes
// fail (in the middle and at the end) and when a failover follows a close.
TEST_F(BackupEngineTest, ClosesSentAheadReportAsClosesAtOnce) {
  struct Case {
    const char *what;
    std::vector<size_t> failingCloses;
    FailAt failover;
    size_t failIndex;
  } cases[] = {
      {"close failures", {1, 3, 4}, FailAt::kNowhere, 0},
      {"failover after a close", {2}, FailAt::kNext, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    struct Outcome {
      std::string printed;
      ReadResult read;
      int closes;
      uint32_t dataSets;
    } outcome[2];
    // The same script runs twice, first with closes that answer at once, then with closes whose
    // results come later, and the two outcomes must match.
    for (int later = 0; later < 2; ++later) {
      TearDown();
      SetUp();
      if (later) target_->OfferClosesLater();
      // The fixture restores toolkitSettings but not this level, so it is set back to 0 after the
      // run.
      toolkitDebugLevel = 5;  // errors are printed with the call that met them
      if (c.failover != FailAt::kNowhere) UseFailoverPolicy();
      target_->sets = FakeBackupTarget::Files(4, 70000);
      for (size_t i : c.failingCloses) target_->sets[i].closeCode = 0xFFFDFFB1u;
      target_->failAt = c.failover;
      target_->failIndex = c.failIndex;
      ASSERT_EQ(Backup(&outcome[later].printed, &outcome[later].read), 1);
      outcome[later].closes = target_->closes;
      outcome[later].dataSets = ctx_->dataSetCount;
      // A result still owed here would be a close whose failure nobody reported.
      EXPECT_TRUE(target_->owedCloses.empty()) << "every result was taken";
      toolkitDebugLevel = 0;
    }
    // Compares the whole text, so a late close error must also appear at the same place among the
    // other messages.
    EXPECT_EQ(outcome[1].printed, outcome[0].printed);
    // Without this, two runs that both dropped the close errors would count as equal.
    EXPECT_NE(outcome[1].printed.find("QZKRTSCloseDataSet"), std::string::npos);
    ASSERT_EQ(outcome[1].read.sets.size(), outcome[0].read.sets.size());
    for (size_t i = 0; i < outcome[0].read.sets.size(); ++i) {
      EXPECT_EQ(outcome[1].read.sets[i].name, outcome[0].read.sets[i].name);
      EXPECT_TRUE(outcome[1].read.sets[i].data == outcome[0].read.sets[i].data) << i;
    }
    EXPECT_EQ(outcome[1].closes, outcome[0].closes);
    EXPECT_EQ(outcome[1].dataSets, outcome[0].dataSets);
  }
}

// A failover at each place the run can meet one: after the reconnect the
// scan continues after the last data set completed, and nothing is counted
// twice.
TEST_F(BackupEngineTest, FailoverResumesAfterTheLastCompletedDataSet) {
  struct Case {
    FailAt at;
    size_t index;
    bool childNames;
    const char *resumeName;
    bool partialRecord;  // a record cut by the failover stays in the archive
  } cases[] = {
      {FailAt::kOpen, 5, false, "/vol/f4", false},
      {FailAt::kOpen, 5, true, "/vol/f4", false},
      {FailAt::kRead, 5, false, "/vol/f4", true},
      {FailAt::kNext, 4, false, "/vol/f4", false},
      {FailAt::kOpen, 0, false, nullptr, false},  // nothing completed: a new scan
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << static_cast<int>(c.at) << " index " << c.index
                                    << " child names " << c.childNames);
    TearDown();
    SetUp();
    // Must follow SetUp, which replaces the context that holds the policy.
    UseFailoverPolicy();
    target_->sets = FakeBackupTarget::Files(6, 100000);
    target_->childNamesOnly = c.childNames;
    ctx_->scanControl.childTerminalNameOnly = c.childNames ? 1 : 0;
    // With an open or read failure at index 5, f5 is unfinished and f4 the last completed. With a
    // scan failure at index 4, f4 itself is already complete, so the resume name is the same.
    target_->failAt = c.at;
    target_->failIndex = c.index;

    ReadResult read;
    ASSERT_EQ(Backup(nullptr, &read), 1);
    EXPECT_EQ(target_->reconnects, 1);
    if (c.resumeName != nullptr) {
      ASSERT_EQ(target_->continueNames.size(), 1u);
      // The scan resumes by full path even when the archive stores child names.
      EXPECT_EQ(target_->continueNames[0], c.resumeName);
    } else {
      EXPECT_TRUE(target_->continueNames.empty());
      // With no completed data set there is no name to continue after, so the scan is begun a
      // second time.
      EXPECT_EQ(target_->begins, 2);
    }
    std::vector<DataSet> expected = Expected({0, 1, 2, 3, 4, 5, 6});
    if (c.partialRecord) {
      DataSet cut = expected[c.index];
      // The first read of f5 reached the archive before the failover. It is read back as a record
      // of 65,535 bytes, followed by f5 again with all 100,000.
      cut.data.resize(65535);
      expected.insert(expected.begin() + c.index, cut);
    }
    ExpectSameSets(expected, read);
    // f5 counts once although the archive may hold two records of it.
    EXPECT_EQ(ctx_->dataSetCount, 7u);
    EXPECT_EQ(ctx_->fileCount, 6u);
    EXPECT_EQ(ctx_->directoryCount, 1u);
  }
}

TEST_F(BackupEngineTest, FailedReconnectEndsTheRunAfterReporting) {
  UseFailoverPolicy();
  target_->sets = FakeBackupTarget::Files(3, 10);
  target_->failAt = FailAt::kOpen;
  target_->failIndex = 2;
  target_->reconnectAnswer = -1;
  std::string printed;
  ReadResult read;
  // The flag stays 1 after a failed reconnect; the printed message and the shorter archive show
  // the early end.
  EXPECT_EQ(Backup(&printed, &read), 1);
  EXPECT_NE(printed.find("Reconnecting failed."), std::string::npos) << printed;
  // The parent and f1, completed before the failover. f2 was not opened, so it left no record.
  EXPECT_EQ(read.sets.size(), 2u);
  EXPECT_EQ(ctx_->dataSetCount, 2u);
}

TEST_F(BackupEngineTest, FailoverWithoutPolicyIsADataSetError) {
  target_->sets = FakeBackupTarget::Files(3, 10);
  target_->failAt = FailAt::kOpen;
  target_->failIndex = 2;
  std::string printed;
  EXPECT_EQ(Backup(&printed), 1);
  EXPECT_EQ(target_->reconnects, 0);
  // The open error does not stop the run by itself: it asks for the next data set, that call fails
  // too, and both are printed.
  EXPECT_NE(printed.find("QZKRTSOpenDataSetForBackup"), std::string::npos) << printed;
  EXPECT_NE(printed.find("QZKRTSScanNextDataSet"), std::string::npos) << printed;
  EXPECT_EQ(target_->opened.size(), 2u);
}

TEST_F(BackupEngineTest, CheckpointStarts) {
  struct Case {
    const char *checkpoint;
    bool continueOffered;
    bool childNames;
    int32_t ok;
    std::vector<std::string> opened;
    const char *printed;
  } cases[] = {
      {"/vol/", true, false, 1, {"/vol/", "/vol/d/", "/vol/d/f1", "/vol/d/f2"}, nullptr},
      {"/other/x", true, false, 0, {}, nullptr},
      {"/vol/d/", true, false, 1, {"/vol/d/f1", "/vol/d/f2"}, nullptr},
      {"/vol/d/", false, false, 1, {"/vol/d/f1", "/vol/d/f2"}, nullptr},
      {"/vol/nothere/", false, false, 0, {}, nullptr},
      {"/vol/d/", false, true, 0, {},
       "source server requires full path option (-F) for --checkpoint option"},
  };
  for (const Case &c : cases) {
    // Where the target can continue a scan, the engine starts after the checkpoint, or at the
    // beginning when the checkpoint is the start name. A name outside "/vol/" is refused. Without
    // that offer the engine scans from the start and skips up to the name, so a name that does not
    // turn up opens nothing, and child names cannot be matched against a full path at all.
    SCOPED_TRACE(c.checkpoint);
    TearDown();
    SetUp();
    target_->sets = FakeBackupTarget::Files(0, 0);
    FakeSet dir;
    dir.path = "/vol/d/";
    dir.parent = true;
    target_->sets.push_back(dir);
    for (int i = 1; i <= 2; ++i) {
      FakeSet f;
      f.path = "/vol/d/f" + std::to_string(i);
      f.data = RandomBytes(50, i);
      target_->sets.push_back(f);
    }
    target_->continueOffered = c.continueOffered;
    target_->childNamesOnly = c.childNames;
    ctx_->scanControl.childTerminalNameOnly = c.childNames ? 1 : 0;
    // Has to be heap memory, because the run frees the name once it is reached.
    ctx_->checkpointName = strdup(c.checkpoint);

    std::string printed;
    ReadResult read;
    EXPECT_EQ(Backup(&printed, &read), c.ok);
    EXPECT_EQ(target_->opened, c.opened);
    EXPECT_EQ(read.sets.size(), c.opened.size());
    if (c.printed != nullptr) {
      EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
      EXPECT_NE(printed.find("Try 'cbackup --help' for more options"), std::string::npos);
    }
    if (c.ok) {
      EXPECT_EQ(ctx_->checkpointName, nullptr) << "freed once reached";
    }
    EXPECT_EQ(target_->openHandles, 0);
  }
}

TEST_F(BackupEngineTest, TotalsAfterACheckpointClearTheName) {
  target_->sets = FakeBackupTarget::Files(3, 10);
  target_->continueOffered = false;
  // Counting sets the field to null but does not free the string, unlike the backup run, so the
  // test keeps its own pointer and frees it at the end.
  char *checkpoint = strdup("/vol/f1");
  ctx_->checkpointName = checkpoint;
  ASSERT_EQ(CountBackupTotals(ctx_), 0u);
  // f2 and f3, 10 bytes each; the parent and the checkpoint f1 itself are left out.
  EXPECT_EQ(toolkitSettings.filesTotal, 2u) << "the sets after the checkpoint";
  EXPECT_EQ(toolkitSettings.bytesTotal, 20u);
  EXPECT_EQ(ctx_->checkpointName, nullptr);
  free(checkpoint);
}

TEST_F(BackupEngineTest, NoTraverseWithFullPathsStopsAfterTheFirstDataSet) {
  target_->sets = FakeBackupTarget::Files(3, 10);
  toolkitSettings.noDirectoryTraverse = 1;
  ReadResult read;
  ASSERT_EQ(Backup(nullptr, &read), 1);
  ExpectSameSets(Expected({0}), read);
  // The run leaves the scan before the end code, so it has to end it explicitly.
  EXPECT_EQ(target_->ends, 1);
  EXPECT_EQ(ctx_->dataSetCount, 1u);
}

TEST_F(BackupEngineTest, ScanThatCannotBeginStillEndsTheRun) {
  target_->sets = FakeBackupTarget::Files(1, 10);
  // SetUp has already copied the old number into the context, so changing it here makes the two
  // differ.
  target_->connection = 99;  // the engine's connection is not the target's
  std::string printed;
  // The flag is still 1; the failure shows in the message, which names the start path, and in the
  // empty list of opened sets.
  EXPECT_EQ(Backup(&printed), 1);
  EXPECT_NE(printed.find("Failed to open dataset /vol/ for backup"), std::string::npos)
      << printed;
  EXPECT_TRUE(target_->opened.empty());
}

TEST_F(BackupEngineTest, MetadataListingOpensInModeTwoAndWritesNoRecords) {
  target_->sets = FakeBackupTarget::Files(2, 70000);  // two reads each
  toolkitSettings.listMetadata = 1;
  ctx_->backupOptions->writeArchive = 0;
  int32_t ok = 0;
  {
    StderrCapture capture;
    // Called directly, not through Backup, because a listing needs no archive session.
    PerformBackup(ctx_, &ok);
  }
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(target_->openModes, std::vector<uint32_t>(3, CLIENT_BACKUP_OPEN_MODE_METADATA));
  // Counting reads would give 5: one for the parent and two for each file.
  EXPECT_EQ(toolkitSettings.filesDone, 3u) << "one file per data set, not per read";
  EXPECT_EQ(toolkitSettings.bytesDone, 0u);
}

}  // namespace
