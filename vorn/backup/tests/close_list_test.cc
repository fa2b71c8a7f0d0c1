// close_list_test.cc: CloseDataSet and the close list on real files through
// the scan worker, the open list, the read workers and the VFS table: many
// more data sets than the ring and the open list hold go through scan, open,
// read and close with every byte matched; a close before the read ended;
// closes of a handle twice, stale or without its engine bit; the list's
// threshold and its full state; SetArchiveStatus on closed handles; a
// release while closes are in flight.
//
// Runs in the test sandbox: the resource list comes from its mount table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sandbox_mtab.h"
#include "agent_globals.h"
#include "backup_job.h"
#include "connection.h"
#include "fs_table.h"
#include "krvut_names.h"
#include "krvut_time.h"
#include "resource_list.h"
#include "sidf_plan.h"
#include "sidf_stream_parse.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace fs = std::filesystem;

extern "C" {
// The skipped-data-sets log is not what these tests look at.
void CONN_LogSkippedDataSetName(struct Connection *, JobRecord *, uint32_t, uint32_t) {}
uint32_t CloseDataSet(uint32_t connection, uint32_t *dataSetHandle);
uint32_t SetArchiveStatus(uint32_t connection, uint32_t dataSetHandle, uint32_t setFlags,
                          uint32_t dateAndTime);
uint32_t OpenDataSetForBackup(uint32_t connection, uint32_t dataSetHandle, uint32_t openMode,
                              uint32_t *engineHandle);
uint32_t ReadDataSet(uint32_t connection, uint32_t dataSetHandle, uint32_t wanted,
                     uint32_t *bytesRead, void *buffer);
uint32_t CONN_InsertJobIntoJobList(Connection *connection, JobRecord *job, uint32_t *slot);
}

namespace {

constexpr uint32_t kEngineBit = 0x80000000u;

// What the VFS Read does to a file on its first piece, by path.
enum class Change { kNone, kShrink, kGrow };
std::mutex gChangeLock;
std::map<std::string, Change> gChanges;
FSReadFn gRealRead = nullptr;

uint32_t ChangingRead(FileOrDirHandle *handle, ReadCursor *cursor, uint32_t count,
                      void *destination, uint32_t *bytesRead, uint64_t lock, uint32_t index) {
  Change change = Change::kNone;
  std::string path = handle->linuxPath != nullptr ? handle->linuxPath : "";
  {
    std::lock_guard<std::mutex> hold(gChangeLock);
    auto found = gChanges.find(path);
    if (found != gChanges.end()) {
      change = found->second;
      gChanges.erase(found);
    }
  }
  if (change == Change::kShrink) {
    EXPECT_EQ(truncate(path.c_str(), 100), 0);
  } else if (change == Change::kGrow) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    std::string more(50000, 'G');
    EXPECT_EQ(write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    close(fd);
  }
  return gRealRead(handle, cursor, count, destination, bytesRead, lock, index);
}

std::string Bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char &c : bytes) c = static_cast<char>(random());
  return bytes;
}

void WriteFile(const fs::path &path, const std::string &bytes) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}


struct Taken {
  uint32_t handle = 0;
  DataSetRecord *dataSet = nullptr;
  std::string path;
  bool directory = false;
};

// One data set's whole stream as the engine read it.
struct Read {
  uint32_t code = 0;                 // the code that ended the reads
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> counts;      // bytes of each ReadDataSet
};

class CloseList : public ::testing::Test {
 protected:
  void SetUp() override {
    alarm(110);  // a hang fails the test instead of stalling the run
    ASSERT_TRUE(krv_sandbox::WriteMtab("/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n"));
    ResourceListConfigure("Linux", 0);
    ASSERT_EQ(VORNResourceInit(), 0u);
    FS_InitFSTables();
    gRealRead = VFSFSTable.Read;
    VFSFSTable.Read = ChangingRead;
    SystemPageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    PhysicalMemorySize = SystemPageSize * static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES));
    CacheMemoryThresholdBytes = PhysicalMemorySize / 4;
    char pattern[] = "readfix.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = fs::absolute(pattern);
    fs::permissions(root_, fs::perms(0755));
    memset(&control_, 0, sizeof(control_));
    control_.bufferSize = SCAN_CONTROL_SIZE;
    control_.returnNameSpace = 2;
    control_.scanChildNameSpace = -1;

    ASSERT_EQ(SIDF_InitPreFormatBuffers(), 0u);  // as the agent's start-up does
    ASSERT_EQ(ConnectionTable_Init(), 0u);
    connection_ = static_cast<Connection *>(MemCalloc(1, sizeof(Connection)));
    connection_->tag = CONNECTION_TAG;
    connection_->errorLog.fd = connection_->skippedLog.fd = -1;
    connection_->paramsLock = TrackedMutex_Create("VORN Connection Startup Params Lock");
    connection_->logLock = TrackedMutex_Create("VORN Logfiles Write Serializiation Lock");
    ASSERT_EQ(CONN_CreateJobList(connection_), 0u);
    ASSERT_EQ(ConnectionTable_Insert(connection_, &handle_), 0u);
  }

  void TearDown() override {
    ShutDownVORNConnectionServices();
    SIDF_FreePreFormatBuffers();
    VFSFSTable.Read = gRealRead;
    gChanges.clear();
    SwitchSetVFSResourceReadThreadCount = 1;
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    VORNResourceShutdown();
    MemFree(DravAdminMountPoint);
    DravAdminMountPoint = nullptr;
    alarm(0);
  }

  // A backup job of the fixture tree with `workers` read workers.
  JobRecord *NewJob(uint32_t workers, uint32_t bufferSize, uint32_t perDataSet,
                    uint32_t throttle = 2) {
    connection_->readBufferSize = bufferSize;
    connection_->readThreadsPerJob = workers;
    connection_->readThreadsPerDataSet = perDataSet;
    connection_->readAheadThrottle = throttle;
    SwitchSetVFSResourceReadThreadCount = workers;  // a Linux resource takes this count
    void *list = nullptr;
    EXPECT_EQ(QZKRPutOneName(&list, 2, 0, 0, nullptr, "/", root_.c_str()), 0u);
    uint32_t code = 0;
    JobRecord *job = JOB_CreateJob(connection_, list, &control_, nullptr, JOB_MODE_BACKUP, &code);
    free(list);
    EXPECT_NE(job, nullptr) << std::hex << code;
    uint32_t slot = 0;
    if (job != nullptr) {
      EXPECT_EQ(CONN_InsertJobIntoJobList(connection_, job, &slot), 0u);
    }
    return job;
  }

  // The engine takes the next data set (the scan runs on its thread).
  static Taken Take(JobRecord *job, uint32_t *status = nullptr) {
    std::vector<uint8_t> names(4096);
    uint16_t capacity = static_cast<uint16_t>(names.size());
    memcpy(names.data(), &capacity, sizeof(capacity));
    ScanInformation info{};
    Taken taken;
    uint32_t code =
        JOB_WaitForScanData(job, &taken.handle, &info, names.data(), &taken.dataSet, 1);
    if (status != nullptr) *status = code;
    if (code != 0 || taken.dataSet == nullptr) return Taken{};
    const char *path = taken.dataSet->fileHandle.linuxPath;
    taken.path = path != nullptr ? path : "";
    while (taken.path.size() > 1 && taken.path.back() == '/') taken.path.pop_back();
    taken.directory = taken.dataSet->isDirectory != 0;
    return taken;
  }

  uint32_t Open(const Taken &taken, uint32_t *engineHandle) {
    return OpenDataSetForBackup(handle_, taken.handle, 0, engineHandle);
  }

  // Reads the data set to its end (a read of 0 bytes) or its first error.
  Read ReadAll(uint32_t engineHandle, uint32_t chunk) {
    Read read;
    std::vector<uint8_t> buffer(chunk);
    for (int calls = 0; calls < 100000; ++calls) {
      uint32_t got = 0;
      read.code = ReadDataSet(handle_, engineHandle, chunk, &got, buffer.data());
      read.counts.push_back(got);
      read.bytes.insert(read.bytes.end(), buffer.begin(), buffer.begin() + got);
      if (read.code != 0 || got == 0) break;
    }
    return read;
  }

  // Every data set of the job in scan order: opened, read, checked.
  std::map<std::string, sidf_test::Parsed> BackUp(JobRecord *job, uint32_t chunk) {
    std::map<std::string, sidf_test::Parsed> streams;
    uint32_t status = 0;
    for (Taken taken = Take(job, &status); taken.dataSet != nullptr; taken = Take(job, &status)) {
      SCOPED_TRACE(taken.path);
      uint32_t engineHandle = 0;
      EXPECT_EQ(Open(taken, &engineHandle), 0u);
      Read read = ReadAll(engineHandle, chunk);
      EXPECT_EQ(read.code, 0u) << std::hex << read.code;
      // Short reads only at the end: every count but the last two is whole.
      for (size_t i = 0; i + 2 < read.counts.size(); ++i) EXPECT_EQ(read.counts[i], chunk);
      sidf_test::Parsed parsed = sidf_test::ParseDataSet(read.bytes);
      EXPECT_EQ(parsed.error, "");
      EXPECT_EQ(parsed.headerFid, taken.directory ? 0x0Cu : 0x0Eu);
      EXPECT_EQ(parsed.trailerFid, taken.directory ? 0x0Du : 0x0Fu);
      streams[taken.path] = parsed;
    }
    EXPECT_EQ(status, VORN_ERR_NO_MORE_DATA_SETS);
    return streams;
  }

  fs::path root_;
  ScanControl control_;
  Connection *connection_ = nullptr;
  uint32_t handle_ = 0;
};

// What SetFileEntryInfo was asked, for a file system that keeps an archive
// status (the VFS has none, so a table copy stands in for one).
struct EntryInfoCall {
  uint32_t mask = 0, attributes = 0, dateAndTime = 0, calls = 0;
} gEntryInfo;
uint32_t NoArchiveRefusal() { return 0; }
uint32_t RecordEntryInfo(FileOrDirHandle *, uint32_t mask, uint32_t, uint32_t attributes,
                         uint32_t dateAndTime) {
  gEntryInfo.mask = mask;
  gEntryInfo.attributes = attributes;
  gEntryInfo.dateAndTime = dateAndTime;
  ++gEntryInfo.calls;
  return 0;
}

TEST_F(CloseList, ManyMoreDataSetsThanTheRingComeThroughWithEveryByte) {
  // 150 files: more than the ring (64) and the open list (64) hold, so the
  // scan restarts after closes and the close list passes its threshold.
  std::map<std::string, std::string> contents;
  for (uint32_t i = 0; i < 150; ++i) {
    const fs::path path = root_ / ("f" + std::to_string(i));
    contents[path.string()] = Bytes(i * 997 % 40000, 100 + i);
    WriteFile(path, contents[path.string()]);
  }
  JobRecord *job = NewJob(4, 16384, 2);
  ASSERT_NE(job, nullptr);
  std::map<std::string, std::vector<uint8_t>> primary;
  uint32_t status = 0;
  uint32_t maximumOnList = 0;
  for (Taken taken = Take(job, &status); taken.dataSet != nullptr; taken = Take(job, &status)) {
    SCOPED_TRACE(taken.path);
    uint32_t engineHandle = 0;
    ASSERT_EQ(Open(taken, &engineHandle), 0u);
    Read read = ReadAll(engineHandle, 7000);
    ASSERT_EQ(read.code, 0u) << std::hex << read.code;
    sidf_test::Parsed parsed = sidf_test::ParseDataSet(read.bytes);
    EXPECT_EQ(parsed.error, "");
    if (!taken.directory && !parsed.streams.empty()) primary[taken.path] = parsed.streams[0].bytes;
    uint32_t closing = engineHandle;
    ASSERT_EQ(CloseDataSet(handle_, &closing), 0u);
    EXPECT_EQ(closing, 0u);
    maximumOnList = std::max(maximumOnList, __atomic_load_n(&job->closeCount, __ATOMIC_ACQUIRE));
    EXPECT_LE(job->closeCount, 63u);
  }
  EXPECT_EQ(status, VORN_ERR_NO_MORE_DATA_SETS);
  ASSERT_EQ(primary.size(), contents.size());
  for (const auto &[path, bytes] : contents) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(primary[path] == std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  EXPECT_LE(maximumOnList, 63u);
}

TEST_F(CloseList, HandlesThatNameNoOpenDataSetAreRefused) {
  for (int i = 0; i < 3; ++i) WriteFile(root_ / ("g" + std::to_string(i)), Bytes(100000, 40 + i));
  JobRecord *job = NewJob(2, 16384, 2);
  ASSERT_NE(job, nullptr);
  Take(job);  // the directory
  Taken first = Take(job);
  ASSERT_NE(first.dataSet, nullptr);
  uint32_t engineHandle = 0;
  ASSERT_EQ(Open(first, &engineHandle), 0u);

  uint32_t none = VORN_STATUS_NO_HANDLE;
  EXPECT_EQ(CloseDataSet(handle_, &none), 0u) << "nothing to close";
  EXPECT_EQ(CloseDataSet(handle_, nullptr), VORN_ERR_INVALID_PARAMETER);
  // Without the engine bit the data set stays where it is, still readable.
  uint32_t scanHandle = engineHandle & ~kEngineBit;
  EXPECT_EQ(CloseDataSet(handle_, &scanHandle), VORN_ERR_INVALID_DATA_SET_HANDLE);
  EXPECT_EQ(scanHandle, engineHandle & ~kEngineBit);
  std::vector<uint8_t> buffer(4096);
  uint32_t got = 0;
  ASSERT_EQ(ReadDataSet(handle_, engineHandle, 4096, &got, buffer.data()), 0u);
  EXPECT_EQ(got, 4096u);

  // A close before the read ended, then the same handle again (stale).
  const uint32_t kept = engineHandle;
  uint32_t closing = engineHandle;
  EXPECT_EQ(CloseDataSet(handle_, &closing), 0u);
  EXPECT_EQ(closing, 0u);
  closing = kept;
  EXPECT_EQ(CloseDataSet(handle_, &closing), VORN_ERR_INVALID_DATA_SET_HANDLE);
  EXPECT_EQ(closing, kept);
  EXPECT_EQ(SetArchiveStatus(handle_, kept, 0x8, 0), VORN_ERR_INVALID_DATA_SET_HANDLE);
  EXPECT_EQ(ReadDataSet(handle_, kept, 4096, &got, buffer.data()),
            VORN_ERR_INVALID_DATA_SET_HANDLE);

  // The next file, opened by the engine: its own handle works.
  Taken second = Take(job);
  ASSERT_NE(second.dataSet, nullptr);
  uint32_t secondHandle = 0;
  ASSERT_EQ(Open(second, &secondHandle), 0u);
  EXPECT_EQ(SetArchiveStatus(handle_, secondHandle, 0x8, 0), VORN_ERR_NO_SUCH_PROPERTY)
      << "the VFS keeps no archive status";
  EXPECT_EQ(SetArchiveStatus(handle_, secondHandle & ~kEngineBit, 0x8, 0),
            VORN_ERR_INVALID_DATA_SET_HANDLE);

  // A file system with an archive status: the bits asked for and no other.
  FSTable table = *reinterpret_cast<const FSTable *>(second.dataSet->fsTable);
  table.IsArchiveStatusSupported = NoArchiveRefusal;
  table.SetFileEntryInfo = RecordEntryInfo;
  const FSTableView *real = second.dataSet->fsTable;
  second.dataSet->fsTable = reinterpret_cast<const FSTableView *>(&table);
  const uint32_t before = second.dataSet->info->attributes;
  struct Case {
    uint32_t setFlags, mask, setBits, clearedBits, code;
  } cases[] = {
      {0x8, 0x2, 0x20, 0, 0},
      {0x10, 0x2, 0x40000000, 0, 0},
      {0x1, 0x2, 0, 0x40000020, 0},
      {0x2, 0x60, 0, 0, 0},
      {0x4, 0x80, 0, 0, 0},
      {0x0, 0, 0, 0, VORN_ERR_NOT_SUPPORTED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.setFlags);
    second.dataSet->info->attributes = 0x40000020u | 0x1u;
    gEntryInfo = {};
    EXPECT_EQ(SetArchiveStatus(handle_, secondHandle, c.setFlags, 0x1234), c.code);
    if (c.code != 0) {
      EXPECT_EQ(gEntryInfo.calls, 0u);
      continue;
    }
    EXPECT_EQ(gEntryInfo.mask, c.mask);
    EXPECT_EQ(gEntryInfo.dateAndTime, 0x1234u);
    EXPECT_EQ(gEntryInfo.attributes, ((0x40000021u | c.setBits) & ~c.clearedBits));
  }
  second.dataSet->info->attributes = before;
  second.dataSet->fsTable = real;
  closing = secondHandle;
  EXPECT_EQ(CloseDataSet(handle_, &closing), 0u);
}

TEST_F(CloseList, ThresholdFullAndOrder) {
  JobRecord *job = NewJob(1, 16384, 1);
  ASSERT_NE(job, nullptr);
  std::vector<DataSetRecord *> sets;
  for (int i = 0; i < 64; ++i) {
    uint32_t status = 0;
    sets.push_back(DSET_Create(job, &status, DSET_KIND_BACKUP));
    ASSERT_NE(sets.back(), nullptr);
  }
  for (int round = 0; round < 2; ++round) {  // the second round wraps the indices
    SCOPED_TRACE(round);
    for (int i = 0; i < 63; ++i)
      EXPECT_EQ(JOBCloseList_Insert(job, sets[i]), i + 1 >= 32 ? VORN_STATUS_CLOSE_LIST_THRESHOLD
                                                                : 0u) << i;
    EXPECT_EQ(JOBCloseList_Insert(job, sets[63]), VORN_STATUS_CLOSE_LIST_FULL);
    EXPECT_EQ(job->closeCount, 63u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(JOBCloseList_Remove(job), sets[i]);
    for (int i = 0; i < 23; ++i) EXPECT_EQ(JOBCloseList_Remove(job), sets[40 + i]);
    EXPECT_EQ(JOBCloseList_Remove(job), nullptr);
    EXPECT_EQ(job->closeCount, 0u);
    // Leave the indices off zero for the next round.
    for (int i = 0; i < 5; ++i) JOBCloseList_Insert(job, sets[i]);
    for (int i = 0; i < 5; ++i) JOBCloseList_Remove(job);
  }
  // The worker destroys what is held and wakes a closer waiting for room.
  for (int i = 0; i < 63; ++i) JOBCloseList_Insert(job, sets[i]);
  job->closeFullWaiters = 1;
  EXPECT_EQ(JOB_ParseCloseList(job, 1), 0u);
  EXPECT_EQ(job->closeCount, 0u);
  EXPECT_EQ(job->closeFullWaiters, 0u);
  EXPECT_EQ(TrackedSemaphore_GetValue(job->closeSemaphore), 1);
  // The one never inserted is still the caller's; the job's end takes any
  // still on the list.
  DSET_Destroy(sets[63]);
  uint32_t status = 0;
  JOBCloseList_Insert(job, DSET_Create(job, &status, DSET_KIND_BACKUP));
}

TEST_F(CloseList, ReleaseWhileClosesAreInFlight) {
  for (int i = 0; i < 90; ++i) WriteFile(root_ / ("h" + std::to_string(i)), Bytes(20000, 200 + i));
  JobRecord *job = NewJob(4, 16384, 2);
  ASSERT_NE(job, nullptr);
  for (int i = 0; i < 70; ++i) {
    Taken taken = Take(job);
    ASSERT_NE(taken.dataSet, nullptr);
    uint32_t engineHandle = 0;
    ASSERT_EQ(Open(taken, &engineHandle), 0u);
    if (i % 2 == 0) ReadAll(engineHandle, 65536);  // the others are closed unread
    ASSERT_EQ(CloseDataSet(handle_, &engineHandle), 0u);
  }
  Connection *removed = ConnectionTable_Remove(handle_, 1);
  ASSERT_EQ(removed, connection_);
  EXPECT_EQ(DeleteConnection(removed), 0u);
  uint32_t stale = 0x80000001u | (1u << 16);
  EXPECT_EQ(CloseDataSet(handle_, &stale), VORN_ERR_INVALID_CONNECTION);
}

}  // namespace
