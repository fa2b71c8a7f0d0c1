// read_workers_test.cc: the read workers and ReadDataSet on real files
// through the scan worker, the open list and the VFS table: every byte of
// several files comes back in stream order between its stream header and
// trailer (with one or several workers, pieces larger or smaller than the
// engine's buffer, the stream CRC when the scan control asks for it); a
// file that changes size while it is read; a cache limit far below one
// buffer; handles that name nothing readable; a release while the workers
// read.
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

uint32_t Crc(const std::string &bytes) {
  return QZKRGenerateCRC(static_cast<uint32_t>(bytes.size()), 0xFFFFFFFFu, bytes.data());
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

class ReadWorkers : public ::testing::Test {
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

TEST_F(ReadWorkers, EveryByteOfEveryFileComesBackInStreamOrder) {
  const std::map<std::string, size_t> sizes = {
      {"empty", 0}, {"one", 1}, {"below", 16383}, {"exact", 16384},
      {"above", 16385}, {"large", 300000}};
  std::map<std::string, std::string> contents;
  uint32_t seed = 1;
  for (const auto &[name, size] : sizes) {
    contents[(root_ / name).string()] = Bytes(size, seed++);
    WriteFile(root_ / name, contents[(root_ / name).string()]);
  }
  struct Case {
    uint32_t workers, bufferSize, perDataSet, chunk;
    bool crc;
  } cases[] = {
      {1, 65536, 1, 65536, false},
      {4, 16384, 4, 65536, false},  // several workers on one file
      {4, 16384, 2, 1000, false},   // engine buffer smaller than a read buffer
      {4, 16384, 4, 7000, true},    // a CRC job reads with one worker
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.workers << " workers, buffer " << c.bufferSize
                                      << ", chunk " << c.chunk << (c.crc ? ", crc" : ""));
    control_.generateCRC = c.crc ? 1 : 0;
    JobRecord *job = NewJob(c.workers, c.bufferSize, c.perDataSet);
    ASSERT_NE(job, nullptr);
    auto streams = BackUp(job, c.chunk);
    EXPECT_EQ(streams.size(), sizes.size() + 1);  // the files and their directory
    for (const auto &[path, bytes] : contents) {
      SCOPED_TRACE(path);
      ASSERT_EQ(streams.count(path), 1u);
      const sidf_test::Parsed &parsed = streams[path];
      ASSERT_GE(parsed.streams.size(), 1u);
      const sidf_test::Stream &primary = parsed.streams[0];
      EXPECT_EQ(primary.declared, bytes.size());
      EXPECT_TRUE(primary.bytes == std::vector<uint8_t>(bytes.begin(), bytes.end()));
      EXPECT_EQ(primary.hasCrc, c.crc);
      if (c.crc) {
        EXPECT_EQ(primary.crc, Crc(bytes));
      }
    }
    if (c.crc) {
      EXPECT_EQ(job->readThreadsPerJob, 1u);
    }
  }
}

TEST_F(ReadWorkers, FileChangingSizeWhileReadIsAnErrorOrItsDeclaredBytes) {
  // Changed at its first read, once the stream header announced the size
  // found at the open.
  const std::string original = Bytes(5 * 16384, 7);
  struct Case {
    Change change;
    uint32_t code;
  } cases[] = {{Change::kShrink, VORN_ERR_READ_FILE}, {Change::kGrow, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.change));
    const fs::path file = root_ / "changing";
    WriteFile(file, original);
    {
      // Armed first: the file may be opened and read ahead at any time.
      std::lock_guard<std::mutex> hold(gChangeLock);
      gChanges[file.string()] = c.change;
    }
    JobRecord *job = NewJob(1, 16384, 1);
    ASSERT_NE(job, nullptr);
    Taken root = Take(job);
    uint32_t engineHandle = 0;
    ASSERT_EQ(Open(root, &engineHandle), 0u);
    EXPECT_EQ(ReadAll(engineHandle, 65536).code, 0u);
    Taken taken = Take(job);
    ASSERT_EQ(taken.path, file.string());
    ASSERT_EQ(Open(taken, &engineHandle), 0u);
    Read read = ReadAll(engineHandle, 65536);
    EXPECT_EQ(read.code, c.code) << std::hex << read.code;
    if (c.code != 0) {
      // Recorded: the next read answers it again, never the rest of a stream.
      uint32_t got = 0;
      std::vector<uint8_t> buffer(100);
      EXPECT_EQ(ReadDataSet(handle_, engineHandle, 100, &got, buffer.data()), c.code);
    } else {
      sidf_test::Parsed parsed = sidf_test::ParseDataSet(read.bytes);
      EXPECT_EQ(parsed.error, "");
      ASSERT_GE(parsed.streams.size(), 1u);
      EXPECT_EQ(parsed.streams[0].declared, original.size());
      EXPECT_TRUE(parsed.streams[0].bytes ==
                  std::vector<uint8_t>(original.begin(), original.end()));
    }
  }
}

TEST_F(ReadWorkers, CacheFullElsewhereStillFeedsTheEngineWithHalfTheWorkersPerDataSet) {
  // Buffers held elsewhere (another job whose engine stalls) keep the bytes
  // above a limit far below one buffer for the whole backup: only the data
  // set the engine waits for may still get a buffer, one at a time. This
  // used to hang every worker in the cache policy.
  std::map<std::string, std::string> contents;
  for (int i = 0; i < 3; ++i) {
    const fs::path file = root_ / ("f" + std::to_string(i));
    contents[file.string()] = Bytes(40000, 20 + i);
    WriteFile(file, contents[file.string()]);
  }
  ReadBuffer *elsewhere = NewReadBuffer();
  ASSERT_NE(elsewhere, nullptr);
  ASSERT_EQ(AllocVORNReadBuffer(elsewhere, 1 << 20), 0u);
  const uint64_t threshold = CacheMemoryThresholdBytes;
  CacheMemoryThresholdBytes = 1;
  JobRecord *job = NewJob(4, 16384, 2);
  ASSERT_NE(job, nullptr);
  auto streams = BackUp(job, 65536);
  CacheMemoryThresholdBytes = threshold;
  FreeVORNReadBuffer(elsewhere);
  for (const auto &[path, bytes] : contents) {
    SCOPED_TRACE(path);
    ASSERT_EQ(streams.count(path), 1u);
    ASSERT_GE(streams[path].streams.size(), 1u);
    EXPECT_TRUE(streams[path].streams[0].bytes == std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
}

TEST_F(ReadWorkers, HandlesThatNameNothingReadableAreRefused) {
  WriteFile(root_ / "a", Bytes(70000, 3));
  WriteFile(root_ / "b", Bytes(10, 4));
  JobRecord *job = NewJob(2, 16384, 2);
  ASSERT_NE(job, nullptr);
  Taken root = Take(job);
  Taken a = Take(job);
  ASSERT_NE(a.dataSet, nullptr);
  uint32_t engineHandle = 0;
  ASSERT_EQ(Open(a, &engineHandle), 0u);
  std::vector<uint8_t> buffer(64);
  uint32_t got = 7;
  const uint32_t emptySlot = DATA_SET_HANDLE_MAKE(40, job->jobNumber) | kEngineBit;
  struct Case {
    uint32_t connection, handle;
    void *buffer;
    uint32_t *got;
    uint32_t wanted, code;
  } cases[] = {
      {handle_, engineHandle, buffer.data(), &got, 0, 0},  // nothing wanted
      {handle_, engineHandle, nullptr, &got, 64, VORN_ERR_INVALID_PARAMETER},
      {handle_, engineHandle, buffer.data(), nullptr, 64, VORN_ERR_INVALID_PARAMETER},
      {handle_ + 1, engineHandle, buffer.data(), &got, 64, VORN_ERR_INVALID_CONNECTION},
      {handle_, a.handle, buffer.data(), &got, 64, VORN_ERR_INVALID_DATA_SET_HANDLE},  // no bit 31
      {handle_, 0xB1B1B1B1u, buffer.data(), &got, 64, VORN_ERR_INVALID_DATA_SET_HANDLE},
      {handle_, emptySlot, buffer.data(), &got, 64, VORN_ERR_INVALID_DATA_SET_HANDLE},
      // handed out, never opened by the engine
      {handle_, root.handle | kEngineBit, buffer.data(), &got, 64, VORN_ERR_INVALID_DATA_SET_HANDLE},
      {handle_, DATA_SET_HANDLE_MAKE(0, 77) | kEngineBit, buffer.data(), &got, 64,
       VORN_ERR_INVALID_PARAMETER},  // no such job
      {handle_, engineHandle, buffer.data(), &got, 64, 0},  // the control row
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.handle << " wanted " << c.wanted);
    got = 7;
    EXPECT_EQ(ReadDataSet(c.connection, c.handle, c.wanted, c.got, c.buffer), c.code);
    if (c.got != nullptr && c.buffer != nullptr) {
      EXPECT_EQ(got, c.code == 0 ? c.wanted : 0u);
    }
  }

  // Discarded while the engine reads it: the discard is answered (as an
  // internal error to the engine), now and on every later read.
  PlainMutex_Lock(&a.dataSet->lock, __func__, __LINE__);
  a.dataSet->readError = VORN_STATUS_DATA_SET_DISCARDED;
  PlainMutex_Unlock(&a.dataSet->lock);
  EXPECT_EQ(ReadDataSet(handle_, engineHandle, 64, &got, buffer.data()), VORN_ERR_INTERNAL);
  EXPECT_EQ(ReadDataSet(handle_, engineHandle, 64, &got, buffer.data()), VORN_ERR_INTERNAL);

  // Closed (taken out of the ring as a close does): its handle reads nothing.
  const uint32_t removed = JOB_RemoveOpenList(job, a.dataSet);
  EXPECT_TRUE(removed == 0 || removed == VORN_STATUS_OPEN_LIST_BELOW_LIMIT) << std::hex << removed;
  DSET_Destroy(a.dataSet);
  EXPECT_EQ(ReadDataSet(handle_, engineHandle, 64, &got, buffer.data()),
            VORN_ERR_INVALID_DATA_SET_HANDLE);
}

TEST_F(ReadWorkers, ReleaseWhileWorkersReadLeavesNothingBehind) {
  for (int i = 0; i < 4; ++i) WriteFile(root_ / ("big" + std::to_string(i)), Bytes(2000000, 9 + i));
  JobRecord *job = NewJob(4, 65536, 4);
  ASSERT_NE(job, nullptr);
  Take(job);
  Taken file = Take(job);
  uint32_t engineHandle = 0;
  ASSERT_EQ(Open(file, &engineHandle), 0u);
  std::vector<uint8_t> buffer(65536);
  uint32_t got = 0;
  ASSERT_EQ(ReadDataSet(handle_, engineHandle, 65536, &got, buffer.data()), 0u);
  EXPECT_EQ(got, 65536u);
  // The release takes the connection out and destroys its jobs, waiting for
  // the workers, which are busy with the files opened ahead.
  Connection *removed = ConnectionTable_Remove(handle_, 1);
  ASSERT_EQ(removed, connection_);
  EXPECT_EQ(DeleteConnection(removed), 0u);
  EXPECT_EQ(ReadDataSet(handle_, engineHandle, 65536, &got, buffer.data()),
            VORN_ERR_INVALID_CONNECTION);
  EXPECT_EQ(got, 0u);
}

}  // namespace

namespace {

// One stream slot with a sparse map of `blocks` (1 = allocated).
struct SparseSlot {
  StreamEntry entry{};
  std::vector<uint8_t> map;
  SparseSlot(uint64_t size, uint64_t blockSize, const std::string &blocks) {
    entry.size = size;
    if (blockSize == 0) return;
    map.assign((blocks.size() + 31) / 32 * 4, 0);
    for (size_t i = 0; i < blocks.size(); ++i)
      if (blocks[i] == '1') map[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    entry.kind = 0x8;
    entry.blockSize = blockSize;
    entry.sparseMap = map.data();
    entry.mapLength = map.size();
  }
};

TEST(StreamPieces, PiecesCoverTheDataAndNeverAHole) {
  constexpr uint32_t kB = 16384;
  struct Case {
    const char *name;
    uint64_t size, blockSize;
    const char *blocks;
    std::vector<std::pair<uint64_t, uint32_t>> pieces;  // offset, length
    int64_t last;  // the piece marked as the stream's last, -1 for no mark
  } cases[] = {
      {"plain", 40000, 0, "", {{0, kB}, {kB, kB}, {2 * kB, 40000 - 2 * kB}}, -1},
      {"plain of one buffer", kB, 0, "", {{0, kB}}, -1},
      {"empty", 0, 0, "", {{0, 0}}, -1},
      // Blocks smaller than a buffer: runs of allocated blocks; the last
      // run is marked so that its piece carries the trailer.
      {"small blocks", 10 * 4096, 4096, "1100001111", {{0, 8192}, {6 * 4096, kB}}, 6 * 4096},
      {"small blocks, hole at the end", 8 * 4096, 4096, "11111100", {{0, kB}, {kB, 8192}}, kB},
      // Blocks larger than a buffer: one block over several pieces.
      {"large blocks", 3 * 32768, 32768, "010", {{32768, kB}, {32768 + kB, kB}}, 32768 + kB},
      // Nothing allocated: one empty piece, nothing read.
      {"no block", 10000, 4096, "000", {{10001, 0}}, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SparseSlot slot(c.size, c.blockSize, c.blocks);
    std::vector<std::pair<uint64_t, uint32_t>> pieces;
    uint64_t offset = 0;
    uint32_t length = 0;
    JOB_NextStreamPiece(&slot.entry, &offset, 1, &length, kB);
    pieces.push_back({offset, length});
    for (int i = 0; i < 20; ++i) {
      JOB_NextStreamPiece(&slot.entry, &offset, 0, &length, kB);
      if (offset >= c.size) break;  // the stream is done
      pieces.push_back({offset, length});
    }
    EXPECT_EQ(pieces, c.pieces);
    const StreamReadState *state = SIDF_StreamReadState(&slot.entry);
    EXPECT_EQ(state->finalPiece != 0 ? static_cast<int64_t>(state->finalOffset) : -1, c.last);
  }
}

}  // namespace
