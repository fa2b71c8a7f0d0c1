// engine_test.cc: loading the engine stand-in (on the library path of this
// test) and the time stamps of finished transfers. The stand-in writes one
// line per call into QPX_STANDIN_LOG.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "charconv.h"
#include "backup_unit_calls.h"
#include "fs_table.h"
#include "quillpost_test_support.h"
#include "vfs.h"

namespace {

// Checks engine loading, unloading and transfer finalising through the log of calls that reach the
// engine library. The base fixture names a fresh temporary log in the environment before a test
// loads the engine, and tests compare the lines added since the last read with an expected text,
// so an empty text means nothing was logged. The derived fixture starts from a loaded engine and
// builds finished data sets that point at its record. Reading the log moves a shared position, so
// a test must read after each step it wants to tell apart.
class QuillpostEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/qp_engine_XXXXXX";
    int fd = mkstemp(templ);
    ASSERT_GE(fd, 0);
    close(fd);
    log_ = templ;
    setenv("QPX_STANDIN_LOG", log_.c_str(), 1);
    unsetenv("QPX_STANDIN_FAIL");
  }
  void TearDown() override {
    // Unloading calls into the library, so it comes before the log variable and file go away. It
    // does nothing for a record that is already unloaded.
    UnloadQuillpostEngine(&engine_);
    unsetenv("QPX_STANDIN_LOG");
    unsetenv("QPX_STANDIN_FAIL");
    unlink(log_.c_str());
  }
  // The lines written since the last call.
  std::string Calls() {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    // The clamp keeps substr from throwing should the log be shorter than the position already
    // read.
    std::string fresh = all.substr(std::min(seen_, all.size()));
    seen_ = all.size();
    return fresh;
  }
  // Leaves out the unavailable mark, which a failed load sets while clearing the pointers; tests
  // check it separately.
  bool Empty(const QuillpostEngineContext &e) {
    return e.setBackupTimestamp == nullptr && e.setRestoreTimestamp == nullptr &&
           e.engineInit == nullptr && e.engineCleanup == nullptr &&
           e.lockManagerInit == nullptr && e.lockManagerFree == nullptr && e.library == nullptr;
  }

  std::string log_;
  size_t seen_ = 0;
  QuillpostEngineContext engine_{};
};

TEST_F(QuillpostEngine, LoadReadiesTheEngineAndUnloadReleasesIt) {
  LoadQuillpostEngine(&engine_);
  EXPECT_EQ(Calls(), "ZkmmTestUInit\nkvdLockMgrInit\n");
  EXPECT_EQ(engine_.unavailable, 0u);
  EXPECT_NE(engine_.library, nullptr);
  EXPECT_NE(engine_.setBackupTimestamp, nullptr);
  EXPECT_NE(engine_.setRestoreTimestamp, nullptr);
  QuillpostEngineContext before = engine_;
  // A second load (the support turned on again) leaves the loaded engine.
  LoadQuillpostEngine(&engine_);
  EXPECT_EQ(Calls(), "");
  EXPECT_EQ(memcmp(&before, &engine_, sizeof(engine_)), 0);

  UnloadQuillpostEngine(&engine_);
  // Shutdown runs in the reverse order of startup: the lock manager goes before the engine.
  EXPECT_EQ(Calls(), "kvdLockMgrFree\nZkmmTestUCleanup\n");
  EXPECT_TRUE(Empty(engine_));
  EXPECT_EQ(engine_.unavailable, 0u);
  UnloadQuillpostEngine(&engine_);  // nothing loaded: nothing called
  EXPECT_EQ(Calls(), "");
  LoadQuillpostEngine(&engine_);  // and it can be loaded again
  EXPECT_EQ(Calls(), "ZkmmTestUInit\nkvdLockMgrInit\n");
  LoadQuillpostEngine(nullptr);
  UnloadQuillpostEngine(nullptr);
}

TEST_F(QuillpostEngine, EngineThatDoesNotComeUpMakesTheRecordUnavailable) {
  struct Case {
    const char *failure;
    const char *calls;
  } cases[] = {
      {"init", "ZkmmTestUInit\n"},
      {"lockmgr", "ZkmmTestUInit\nkvdLockMgrInit\nZkmmTestUCleanup\n"},
  };
  for (const Case &c : cases) {
    // A new record for each case, because the unavailable mark of the previous one would stop the
    // load before any call.
    QuillpostEngineContext engine{};
    setenv("QPX_STANDIN_FAIL", c.failure, 1);
    LoadQuillpostEngine(&engine);
    EXPECT_EQ(Calls(), c.calls) << c.failure;
    EXPECT_EQ(engine.unavailable, 1u);
    EXPECT_TRUE(Empty(engine));
    // No further load or unload is tried, even once the engine would work.
    unsetenv("QPX_STANDIN_FAIL");
    LoadQuillpostEngine(&engine);
    UnloadQuillpostEngine(&engine);
    EXPECT_EQ(Calls(), "") << c.failure;
    EXPECT_EQ(engine.unavailable, 1u);
  }
}

class QuillpostFinalise : public QuillpostEngine {
 protected:
  void SetUp() override {
    QuillpostEngine::SetUp();
    ASSERT_EQ(KRInitUniLibrary("UTF-8"), 0);
    LoadQuillpostEngine(&engine_);
    // Drops the two startup lines, so that tests see just what finalising logs.
    Calls();
  }
  // A classified data set whose transfer is complete at `seconds`.
  // A restore data set's wide name is in a wide name space.
  qp_test::DataSetPtr Finished(uint32_t kind, const std::wstring &path, uint32_t seconds) {
    // A backup path is copied as wide text whatever its name space, but a restore name is
    // converted by name space: a byte name space would have the wide name read as bytes.
    qp_test::DataSetPtr dataSet = qp_test::MakeDataSet(
        kind, path, kind == DSET_KIND_RESTORE ? qp_test::kWideNfs : qp_test::kNfs);
    DetectQuillpostDatabase(dataSet.get());
    dataSet->fileHandle.flags |= QP_FLAG_SIGNATURE | QP_FLAG_COMPLETE;
    dataSet->fileHandle.activityTime = seconds;
    dataSet->mailContext = &engine_;
    return dataSet;
  }
};

// The path reaches the engine in UTF-16 (a character beyond Latin-1 shows
// that it is neither the wide nor a byte form).
TEST_F(QuillpostFinalise, CompleteUserDatabaseGetsItsTime) {
  qp_test::DataSetPtr backup =
      Finished(DSET_KIND_BACKUP, L"/VOL/p\u00F6\u20AC/YRUSER/USERAB1.DB", 1700000000u);
  FinalizeQuillpostDatabaseTransfer(backup.get());
  EXPECT_EQ(Calls(), "ZkeSetBackupTimestamp /VOL/p\xC3\xB6\xE2\x82\xAC/YRUSER/USERAB1.DB 1700000000\n");

  // The all-ones time is expected to reach the engine as 0, not as 4294967295.
  qp_test::DataSetPtr restore = Finished(DSET_KIND_RESTORE, L"/VOL/po/YRUSER/USER9Z9.DB", 0xFFFFFFFFu);
  FinalizeQuillpostDatabaseTransfer(restore.get());
  EXPECT_EQ(Calls(), "ZkeSetRestoreTimestamp /VOL/po/YRUSER/USER9Z9.DB 0\n");
}

TEST_F(QuillpostFinalise, OtherTransfersGetNoTime) {
  qp_test::DataSetPtr domain = Finished(DSET_KIND_BACKUP, L"/VOL/dom/ZKDOMAIN.DB", 5);
  qp_test::DataSetPtr unfinished = Finished(DSET_KIND_BACKUP, L"/VOL/po/YRUSER/USERAB1.DB", 5);
  unfinished->fileHandle.flags &= ~QP_FLAG_COMPLETE;
  qp_test::DataSetPtr otherMode = Finished(DSET_KIND_BACKUP, L"/VOL/po/YRUSER/USERAB1.DB", 5);
  otherMode->mode = 3;
  qp_test::DataSetPtr noEngine = Finished(DSET_KIND_BACKUP, L"/VOL/po/YRUSER/USERAB1.DB", 5);
  noEngine->mailContext = nullptr;
  // Declared before the data set that points to it, so it is destroyed after it.
  QuillpostEngineContext missing{};
  missing.unavailable = 1;
  qp_test::DataSetPtr unavailable = Finished(DSET_KIND_BACKUP, L"/VOL/po/YRUSER/USERAB1.DB", 5);
  unavailable->mailContext = &missing;
  for (DataSetRecord *d : {domain.get(), unfinished.get(), otherMode.get(), noEngine.get(),
                           unavailable.get()})
    FinalizeQuillpostDatabaseTransfer(d);
  EXPECT_EQ(Calls(), "");
  EXPECT_NE(domain->fileHandle.flags & QP_FLAG_DATABASE_PATH, 0u);  // a database, not a user's
  FinalizeQuillpostDatabaseTransfer(nullptr);
}

// Finalising unlocks a database the backup still holds.
TEST_F(QuillpostFinalise, FinaliseReleasesTheLock) {
  // Locking goes through the table's Lock entry; if that were null, the lock would answer
  // FS_ERR_NOT_SUPPORTED and the test would stop there.
  FS_InitFSTables();
  JOB_FillFSTableSlots();
  qp_test::DataSetPtr dataSet = Finished(DSET_KIND_BACKUP, L"/VOL/po/YRUSER/USERAB1.DB", 7);
  char templ[] = "/tmp/qp_final_XXXXXX";
  int fd = mkstemp(templ);
  ASSERT_GE(fd, 0);
  auto *streams = static_cast<StreamEntry *>(MemAlloc(sizeof(StreamEntry)));
  FS_VFS_InitStreamEntry(streams);
  streams[0].handle.vfs.fd = fd;
  dataSet->fileHandle.streams = streams;
  dataSet->fileHandle.streamCount = 1;
  dataSet->fsTable = reinterpret_cast<const FSTableView *>(&VFSFSTable);
  ASSERT_EQ(LockQuillpostDatabase(dataSet.get()), 0u);
  // A second open gives a separate file description, whose query can meet the process's own record
  // lock. It stays open until the checks are done, since closing it would itself drop that lock.
  int probe = open(templ, O_RDWR);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_len = 1;
  ASSERT_EQ(fcntl(probe, F_OFD_GETLK, &lock), 0);
  EXPECT_EQ(lock.l_type, F_WRLCK);
  FinalizeQuillpostDatabaseTransfer(dataSet.get());
  EXPECT_EQ(dataSet->fileHandle.flags & QP_FLAG_LOCKED, 0u);
  // The query overwrote the structure with the lock it found, including its owner's process id.
  // That field must be 0 for an OFD query, so the structure is cleared before it is used again.
  lock = {};
  lock.l_type = F_WRLCK;
  lock.l_len = 1;
  ASSERT_EQ(fcntl(probe, F_OFD_GETLK, &lock), 0);
  EXPECT_EQ(lock.l_type, F_UNLCK);
  EXPECT_EQ(Calls(), "ZkeSetBackupTimestamp /VOL/po/YRUSER/USERAB1.DB 7\n");
  close(probe);
  close(fd);
  unlink(templ);
}

}  // namespace
