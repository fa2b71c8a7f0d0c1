// read_workers_test.cc: the read workers and ReadDataSet on real files
// through the scan worker, the open list and the VFS table: every byte of
// several files comes back in stream order between its stream header and
// trailer (with one or several workers, pieces larger or smaller than the
// engine's buffer, the stream CRC when the scan control asks for it); a
// file that changes size while it is read; a cache limit far below one
// buffer; the bytes read ahead of a slow engine within the job's bound;
// handles that name nothing readable; a release while the workers read.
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

#include "backup_job_fixture.h"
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



namespace {

uint32_t Crc(const std::string &bytes) {
  return QZKRGenerateCRC(static_cast<uint32_t>(bytes.size()), 0xFFFFFFFFu, bytes.data());
}

class ReadWorkers : public BackupJobTest {};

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

TEST_F(ReadWorkers, ReadAheadStaysWithinTheJobBoundBehindASlowEngine) {
  // Two files, each larger than the job's bound, that the workers could read
  // whole ahead of an engine taking 16 KiB at a time and pausing after each
  // read: the bytes in buffers (being filled or complete) never pass the
  // bound, which follows the cache policy's limit when that is lower, and
  // every stream is whole.
  constexpr uint32_t kBuffer = 16384;
  std::map<std::string, std::string> contents;
  for (int i = 0; i < 2; ++i) {
    const fs::path file = root_ / ("big" + std::to_string(i));
    contents[file.string()] = Bytes(JOB_READ_AHEAD_BUFFERS * kBuffer * 3 / 2, 40 + i);
    WriteFile(file, contents[file.string()]);
  }
  const uint64_t threshold = CacheMemoryThresholdBytes;
  struct Case {
    uint64_t threshold;  // the cache policy's ceiling
    uint64_t bound;
  } cases[] = {
      {threshold, JOB_READ_AHEAD_BUFFERS * kBuffer},
      {600 * 1024, 600 * 1024},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bound);
    CacheMemoryThresholdBytes = c.threshold;
    JobRecord *job = NewJob(4, kBuffer, 2);
    ASSERT_NE(job, nullptr);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> most{0};
    std::thread sampler([&] {
      while (!done.load()) {
        const uint64_t held = __atomic_load_n(&ReadBufferBytes, __ATOMIC_RELAXED);
        if (held > most.load()) most = held;
        std::this_thread::yield();
      }
    });
    uint32_t status = 0;
    for (Taken taken = Take(job, &status); taken.dataSet != nullptr; taken = Take(job, &status)) {
      SCOPED_TRACE(taken.path);
      uint32_t engineHandle = 0;
      ASSERT_EQ(Open(taken, &engineHandle), 0u);
      std::vector<uint8_t> stream, buffer(kBuffer);
      uint32_t got = 0, code = 0;
      while ((code = ReadDataSet(handle_, engineHandle, kBuffer, &got, buffer.data())) == 0 &&
             got != 0) {
        stream.insert(stream.end(), buffer.begin(), buffer.begin() + got);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      EXPECT_EQ(code, 0u) << std::hex << code;
      if (taken.directory) continue;
      sidf_test::Parsed parsed = sidf_test::ParseDataSet(stream);
      EXPECT_EQ(parsed.error, "");
      ASSERT_EQ(parsed.streams.size(), 1u);
      const std::string &bytes = contents[taken.path];
      EXPECT_TRUE(parsed.streams[0].bytes == std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    done = true;
    sampler.join();
    EXPECT_EQ(status, VORN_ERR_NO_MORE_DATA_SETS);
    EXPECT_EQ(CacheManager_ReadAheadLimit(kBuffer), c.bound);
    EXPECT_LE(most.load(), c.bound);
    EXPECT_LE(__atomic_load_n(&job->readAheadPeak, __ATOMIC_RELAXED), c.bound);
    // Far more than one piece was read ahead, so the engine was not fed one
    // buffer at a time.
    EXPECT_GT(__atomic_load_n(&job->readAheadPeak, __ATOMIC_RELAXED), c.bound / 2);
    // Everything the workers counted the engine took.
    EXPECT_EQ(__atomic_load_n(&job->readAheadBytes, __ATOMIC_RELAXED), 0u);
  }
  CacheMemoryThresholdBytes = threshold;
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
