// open_list_test.cc: opening scanned data sets for the engine on real files
// through the scan worker and the VFS table: the job's first open opens the
// data set the engine asked for and the rest follow ahead of it; a mode
// that differs only in bits 0x1 and 0x2 reuses the open, any other reopens
// the data set; the stream-lock state against the mode type; the open
// list's limits as the engine takes and closes data sets; a failed open
// answered with its code.
//
// Runs in the test sandbox: the resource list comes from its mount table.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sandbox_mtab.h"
#include "agent_globals.h"
#include "backup_job.h"
#include "backup_unit_calls.h"
#include "fs_table.h"
#include "krvut_names.h"
#include "resource_list.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kOpenDataStreamFailed = VORN_ERR_OPEN_DATA_STREAM;  // a lost file

// Every Open the VFS table is asked for, by the entry's Linux path.
std::mutex gOpensLock;
std::vector<std::string> gOpens;
FSOpenFn gRealOpen = nullptr;

uint32_t RecordingOpen(FileOrDirHandle *handle, uint32_t rights, uint32_t flags, ScanEntry *entry,
                       uint64_t tolerant, uint32_t task) {
  {
    std::lock_guard<std::mutex> hold(gOpensLock);
    gOpens.push_back(handle->linuxPath != nullptr ? handle->linuxPath : "");
  }
  return gRealOpen(handle, rights, flags, entry, tolerant, task);
}

size_t OpensOf(const std::string &path) {
  std::lock_guard<std::mutex> hold(gOpensLock);
  return static_cast<size_t>(std::count(gOpens.begin(), gOpens.end(), path));
}

std::vector<std::string> Opens() {
  std::lock_guard<std::mutex> hold(gOpensLock);
  return gOpens;
}

void WriteFile(const fs::path &path, const std::string &bytes = "data") {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// One data set as the engine received it.
struct Taken {
  uint32_t handle = 0;
  DataSetRecord *dataSet = nullptr;
  std::string path() const { return dataSet != nullptr ? dataSet->fileHandle.linuxPath : ""; }
};

uint32_t Flags(DataSetRecord *dataSet) {
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  uint32_t flags = dataSet->stateFlags;
  PlainMutex_Unlock(&dataSet->lock);
  return flags;
}

// Data sets of the ring that are opened, counted as the open list does.
uint32_t OpenedInRing(JobRecord *job) {
  uint32_t opened = 0;
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  for (DataSetRecord *dataSet : job->ring)
    if (dataSet != nullptr && (Flags(dataSet) & DSET_F_OPENED) != 0) ++opened;
  PlainMutex_Unlock(&job->mutex);
  return opened;
}

class OpenList : public ::testing::Test {
 protected:
  void SetUp() override {
    alarm(90);  // a hang fails the test instead of stalling the run
    ASSERT_TRUE(krv_sandbox::WriteMtab("/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n"));
    ResourceListConfigure("Linux", 0);
    ASSERT_EQ(VORNResourceInit(), 0u);
    FS_InitFSTables();
    JOB_FillFSTableSlots();
    // Opened data sets start the read workers: they write SIDF sections and
    // keep to the cache policy's share of memory, as after the agent's start.
    ASSERT_EQ(SIDF_InitPreFormatBuffers(), 0u);
    SystemPageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    PhysicalMemorySize = SystemPageSize * static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES));
    CacheMemoryThresholdBytes = PhysicalMemorySize / 4;
    gRealOpen = VFSFSTable.Open;
    VFSFSTable.Open = RecordingOpen;
    gOpens.clear();
    char pattern[] = "openfix.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = fs::absolute(pattern);
    fs::permissions(root_, fs::perms(0755));
    memset(&control_, 0, sizeof(control_));
    control_.bufferSize = SCAN_CONTROL_SIZE;
    control_.returnNameSpace = 2;
    control_.scanChildNameSpace = -1;
  }
  void TearDown() override {
    VFSFSTable.Open = gRealOpen;
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    VORNResourceShutdown();
    SIDF_FreePreFormatBuffers();
    MemFree(DravAdminMountPoint);
    DravAdminMountPoint = nullptr;
    alarm(0);
  }

  JobRecord *NewJob() {
    void *list = nullptr;
    EXPECT_EQ(QZKRPutOneName(&list, 2, 0, 0, nullptr, "/", root_.c_str()), 0u);
    uint32_t code = 0;
    JobRecord *job = JOB_CreateJob(nullptr, list, &control_, nullptr, JOB_MODE_BACKUP, &code);
    free(list);
    EXPECT_NE(job, nullptr) << std::hex << code;
    if (job != nullptr) job->jobNumber = 1;
    return job;
  }

  // The engine takes the next data set, the scan running on its thread.
  static Taken Take(JobRecord *job, uint32_t *status = nullptr) {
    std::vector<uint8_t> names(4096);
    uint16_t capacity = static_cast<uint16_t>(names.size());
    memcpy(names.data(), &capacity, sizeof(capacity));
    ScanInformation info{};
    Taken taken;
    uint32_t code =
        JOB_WaitForScanData(job, &taken.handle, &info, names.data(), &taken.dataSet, 1);
    if (status != nullptr) *status = code;
    else EXPECT_EQ(code, 0u);
    if (code != 0) taken.dataSet = nullptr;
    return taken;
  }

  // Waits until no open-ahead worker runs.
  static void Settle(JobRecord *job) {
    for (int i = 0; i < 20000; ++i) {
      PlainMutex_Lock(&job->mutex, __func__, __LINE__);
      bool running = job->openAheadRunning != 0;
      PlainMutex_Unlock(&job->mutex);
      if (!running) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the open-ahead worker does not end";
  }

  static uint32_t EngineOpen(JobRecord *job, const Taken &taken, uint32_t mode,
                             uint32_t *engineHandle = nullptr) {
    uint32_t handle = 0;
    uint32_t code = JOB_EngineOpenDataSet(job, taken.dataSet, taken.handle, mode, &handle);
    if (engineHandle != nullptr) *engineHandle = handle;
    return code;
  }

  fs::path root_;
  ScanControl control_;
};

TEST_F(OpenList, FirstOpenThenModesDecideWhetherToReopen) {
  for (int i = 0; i < 8; ++i) WriteFile(root_ / ("f" + std::to_string(i)));
  JobRecord *job = NewJob();
  ASSERT_NE(job, nullptr);
  Taken root = Take(job);
  Taken first = Take(job);
  ASSERT_NE(first.dataSet, nullptr);

  // The first open opens the data set asked for; the others follow ahead.
  uint32_t engineHandle = 0;
  ASSERT_EQ(EngineOpen(job, first, 0, &engineHandle), 0u);
  EXPECT_EQ(engineHandle, first.handle | 0x80000000u);
  ASSERT_FALSE(Opens().empty());
  EXPECT_EQ(Opens().front(), first.path());
  EXPECT_EQ(job->jobOpenMode, 0u);
  EXPECT_NE(Flags(first.dataSet) & DSET_F_ENGINE_OPEN, 0u);
  EXPECT_EQ(Flags(first.dataSet) & DSET_F_ENGINE_OPENING, 0u);
  // Opening it again for the engine is refused, whatever the mode.
  EXPECT_EQ(EngineOpen(job, first, 0), VORN_ERR_DATA_SET_ALREADY_OPEN);
  EXPECT_EQ(EngineOpen(job, first, 2), VORN_ERR_DATA_SET_ALREADY_OPEN);
  EXPECT_EQ(OpensOf(first.path()), 1u);
  Settle(job);
  EXPECT_NE(Flags(root.dataSet) & DSET_F_OPENED, 0u);  // the walk came round to it

  struct Case {
    uint32_t mode;
    bool reopened;
  } cases[] = {
      {0x1, false}, {0x2, false}, {0x3, false},  // bits the engine may add
      {0x40000, true}, {0x2 | 0x100, true},      // anything else opens it again
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    Taken next = Take(job);
    ASSERT_NE(next.dataSet, nullptr);
    Settle(job);
    ASSERT_EQ(OpensOf(next.path()), 1u);  // opened ahead in the job's mode
    EXPECT_EQ(next.dataSet->openMode, 0u);
    ASSERT_EQ(EngineOpen(job, next, c.mode, &engineHandle), 0u);
    EXPECT_EQ(engineHandle, next.handle | 0x80000000u);
    Settle(job);
    EXPECT_EQ(OpensOf(next.path()), c.reopened ? 2u : 1u);
    EXPECT_EQ(next.dataSet->openMode, c.reopened ? c.mode : 0u);
    EXPECT_EQ(job->jobOpenMode, 0u);  // the job keeps its mode
    EXPECT_EQ(job->readGate, 0u);
    EXPECT_EQ(job->openCount, OpenedInRing(job));
  }

  // A data set opened ahead that the engine passes over leaves the ring
  // and the open list (no read worker exists to finish it).
  Taken passed = Take(job);
  ASSERT_NE(passed.dataSet, nullptr);
  Settle(job);
  ASSERT_NE(Flags(passed.dataSet) & DSET_F_OPENED, 0u);
  uint32_t before = job->openCount;
  EXPECT_EQ(DSET_DestroyCache(passed.dataSet, passed.handle), 0u);
  EXPECT_EQ(job->openCount, before - 1);
  EXPECT_EQ(job->openCount, OpenedInRing(job));
  JOB_DestroyJob(job);
}

TEST(OpenForEngine, StateAndModeDecideTheAnswer) {
  constexpr uint32_t kNone = 0xB1B1B1B1u;
  constexpr uint32_t kReady = DSET_F_HANDED_OUT | DSET_F_OPENED;
  struct Case {
    uint32_t flags, openError, lockState, mode, status;
  } cases[] = {
      {DSET_F_OPENED, 0, 0, 0, VORN_ERR_INVALID_SEQUENCE_NUMBER},  // never handed out
      {DSET_F_HANDED_OUT, 0, 0, 0, VORN_STATUS_NOT_OPENED_YET},
      {kReady | DSET_F_ENGINE_OPEN, 0, 0, 0, VORN_ERR_DATA_SET_ALREADY_OPEN},
      {kReady, kOpenDataStreamFailed, 0, 0, kOpenDataStreamFailed},
      // the mode type against the stream-lock state: below it fails
      {kReady, 0, 0, 0, 0},
      {kReady, 0, 1, 0, VORN_ERR_DATA_SET_IN_USE},
      {kReady, 0, 1, 0x11, 0},  // only the low four bits are the type
      {kReady, 0, 2, 0, VORN_ERR_DATA_SET_IN_USE},
      {kReady, 0, 2, 1, VORN_ERR_DATA_SET_IN_USE},
      {kReady, 0, 2, 2, 0},
      {kReady, 0, 2, 3, 0},
      {kReady, 0, 3, 2, VORN_ERR_DATA_SET_IN_USE},
      {kReady, 0, 3, 3, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.flags << " lock " << c.lockState
                                      << " mode " << c.mode);
    uint32_t code = 0;
    DataSetRecord *dataSet = DSET_Create(nullptr, &code, DSET_KIND_BACKUP);
    ASSERT_NE(dataSet, nullptr);
    dataSet->stateFlags = c.flags;
    dataSet->openError = c.openError;
    dataSet->streamLockState = c.lockState;
    uint32_t status = 0xDEADu;
    uint32_t handle = DSET_OpenDataSetForEngine(dataSet, 0x10005u, &status, c.mode);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(handle, c.status == 0 ? 0x80010005u : kNone);
    const bool failed = c.status == c.openError && c.status != 0 ? true
                        : c.status == VORN_ERR_DATA_SET_IN_USE;
    EXPECT_EQ((dataSet->stateFlags & DSET_F_OPEN_FAILED) != 0, failed);
    EXPECT_EQ((dataSet->stateFlags & DSET_F_ENGINE_OPEN) != 0,
              c.status == 0 || (c.flags & DSET_F_ENGINE_OPEN) != 0);
    dataSet->stateFlags &= ~DSET_F_OPENED;  // nothing was opened: no close
    DSET_Destroy(dataSet);
  }
}

TEST_F(OpenList, FileOnlyOpenedTolerantlyCannotBeLockedForModesZeroAndOne) {
  // The connected user may read the file but not write it: the open falls
  // back to a tolerant read-only one, whose stream cannot be locked.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to open files as another user";
  WriteFile(root_ / "shared");
  JobRecord *job = NewJob();
  ASSERT_NE(job, nullptr);
  job->userId = job->groupId = 65534;
  Take(job);
  Taken file = Take(job);
  ASSERT_NE(file.dataSet, nullptr);
  EXPECT_EQ(EngineOpen(job, file, 0), VORN_ERR_DATA_SET_IN_USE);
  EXPECT_EQ(file.dataSet->streamLockState, 2u);
  EXPECT_NE(Flags(file.dataSet) & DSET_F_OPEN_FAILED, 0u);
  EXPECT_EQ(EngineOpen(job, file, 1), VORN_ERR_DATA_SET_IN_USE);
  // Mode type 2 (the job's mode with bit 0x2) takes the open as it is.
  uint32_t engineHandle = 0;
  EXPECT_EQ(EngineOpen(job, file, 2, &engineHandle), 0u);
  EXPECT_EQ(engineHandle, file.handle | 0x80000000u);
  Settle(job);
  EXPECT_EQ(OpensOf(file.path()), 2u);  // the first try and its tolerant retry
  EXPECT_EQ(job->openCount, OpenedInRing(job));
  JOB_DestroyJob(job);
}

TEST_F(OpenList, SixtyFourOpenFillTheListUntilClosesBringItDown) {
  constexpr int kFiles = 70;
  for (int i = 0; i < kFiles; ++i) WriteFile(root_ / ("f" + std::to_string(i)));
  JobRecord *job = NewJob();
  ASSERT_NE(job, nullptr);
  std::vector<Taken> taken;
  for (uint32_t i = 0; i < JOB_RING_LIMIT; ++i) taken.push_back(Take(job));
  ASSERT_EQ(job->occupied, JOB_RING_LIMIT);
  ASSERT_EQ(EngineOpen(job, taken.back(), 0), 0u);
  Settle(job);
  EXPECT_EQ(Opens().size(), static_cast<size_t>(JOB_OPEN_LIMIT));
  EXPECT_EQ(job->openCount, JOB_OPEN_LIMIT);
  // Every data set of the ring is open: the open-ahead stops there.
  EXPECT_EQ(JOB_InsertOpenList(job), VORN_STATUS_OPEN_LIST_FULL);

  // Closes take data sets out; at 32 or fewer the answer says so.
  for (uint32_t i = 0; i < JOB_OPEN_RESTART; ++i) {
    SCOPED_TRACE(i);
    DataSetRecord *dataSet = taken[i].dataSet;
    uint32_t left = JOB_OPEN_LIMIT - (i + 1);
    EXPECT_EQ(JOB_RemoveOpenList(job, dataSet),
              left <= JOB_OPEN_RESTART ? VORN_STATUS_OPEN_LIST_BELOW_LIMIT : 0u);
    EXPECT_EQ(job->openCount, left);
    EXPECT_EQ(JOB_RemoveOpenList(job, dataSet), VORN_ERR_INVALID_HANDLE_TAG);  // not in its slot
    DSET_Destroy(dataSet);
  }
  EXPECT_EQ(job->occupied, JOB_RING_LIMIT - JOB_OPEN_RESTART);

  // The rest of the scan comes in and is opened ahead as it arrives.
  uint32_t status = 0;
  int more = 0;
  while (Take(job, &status).dataSet != nullptr) ++more;
  EXPECT_EQ(status, VORN_ERR_NO_MORE_DATA_SETS);
  EXPECT_EQ(more, kFiles + 1 - static_cast<int>(JOB_RING_LIMIT));
  Settle(job);
  EXPECT_EQ(job->openCount, job->occupied);
  EXPECT_EQ(Opens().size(), static_cast<size_t>(kFiles + 1));
  JOB_DestroyJob(job);
}

TEST_F(OpenList, NeverOpenedDataSetIsNotInTheOpenList) {
  WriteFile(root_ / "a");
  JobRecord *job = NewJob();
  ASSERT_NE(job, nullptr);
  Taken root = Take(job);
  ASSERT_NE(root.dataSet, nullptr);
  EXPECT_EQ(JOB_RemoveOpenList(job, root.dataSet), VORN_ERR_INVALID_HANDLE_TAG);
  EXPECT_EQ(job->occupied, 1u);
  JOB_DestroyJob(job);
}

TEST_F(OpenList, LostFileIsAnsweredWithItsOpenError) {
  // Descriptor 0 is a known file here, so a close of it shows: the slots
  // of a data set whose open failed used to name descriptor 0.
  int null = open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  ASSERT_EQ(dup2(null, 0), 0);
  close(null);
  struct stat before;
  ASSERT_EQ(fstat(0, &before), 0);
  for (uint64_t cachingOff : {0u, 1u}) {
    SCOPED_TRACE(cachingOff);
    gOpens.clear();
    WriteFile(root_ / "lost");
    JobRecord *job = NewJob();
    ASSERT_NE(job, nullptr);
    job->cachingOff = cachingOff;
    Take(job);
    Taken lost = Take(job);
    ASSERT_NE(lost.dataSet, nullptr);
    ASSERT_EQ(lost.path(), (root_ / "lost").string());
    fs::remove(root_ / "lost");
    EXPECT_EQ(EngineOpen(job, lost, 0), kOpenDataStreamFailed);
    EXPECT_EQ(lost.dataSet->openError, kOpenDataStreamFailed);
    EXPECT_NE(Flags(lost.dataSet) & DSET_F_OPEN_FAILED, 0u);
    EXPECT_EQ(Flags(lost.dataSet) & (DSET_F_ENGINE_OPEN | DSET_F_ENGINE_OPENING), 0u);
    // Asked again: a caching-off job tries the open once more (it never
    // retries tolerantly), a caching job answers the failure it recorded
    // after its tolerant retry.
    EXPECT_EQ(EngineOpen(job, lost, 0), kOpenDataStreamFailed);
    Settle(job);
    EXPECT_EQ(OpensOf(lost.path()), 2u);
    // A failed open of a caching-off job is not counted as open.
    EXPECT_EQ(job->openCount, cachingOff != 0 ? OpenedInRing(job) - 1 : OpenedInRing(job));
    JOB_DestroyJob(job);
    struct stat after;
    ASSERT_EQ(fstat(0, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
  }
}

}  // namespace
