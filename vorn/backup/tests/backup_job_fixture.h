// backup_job_fixture.h: a backup job over a scratch tree of real files,
// driven as an engine drives it through the scan ring, OpenDataSetForBackup
// and ReadDataSet, for the tests of the read workers and of the close list.
// The VFS Read can be made to shrink or grow a file on its first piece.
//
// Runs in the test sandbox: the resource list comes from its mount table.

#ifndef VORN_BACKUP_TESTS_BACKUP_JOB_FIXTURE_H_
#define VORN_BACKUP_TESTS_BACKUP_JOB_FIXTURE_H_

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "sandbox_mtab.h"
#include "agent_globals.h"
#include "backup_job.h"
#include "backup_unit_calls.h"
#include "connection.h"
#include "fs_table.h"
#include "krvut_names.h"
#include "resource_list.h"
#include "sidf_plan.h"
#include "sidf_stream_parse.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace fs = std::filesystem;

// The workers enter and leave the connection as in the agent; the skipped
// data sets' log is not what these tests look at.
const BackupConnectionCalls kFixtureConnectionCalls = {CONN_IncrementUseCount,
                                                       CONN_DecrementUseCount, nullptr};

extern "C" {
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

// Scratch-file helpers of the tests that read files back; inline, since
// not every test of the fixture writes files.
inline std::string Bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char &c : bytes) c = static_cast<char>(random());
  return bytes;
}

inline void WriteFile(const fs::path &path, const std::string &bytes) {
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

class BackupJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alarm(110);  // a hang fails the test instead of stalling the run
    ASSERT_TRUE(krv_sandbox::WriteMtab("/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n"));
    ResourceListConfigure("Linux", 0);
    ASSERT_EQ(VORNResourceInit(), 0u);
    FS_InitFSTables();
    JOB_FillFSTableSlots();
    JOB_SetConnectionCalls(&kFixtureConnectionCalls);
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
    JOB_SetConnectionCalls(nullptr);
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

}  // namespace

#endif  // VORN_BACKUP_TESTS_BACKUP_JOB_FIXTURE_H_
