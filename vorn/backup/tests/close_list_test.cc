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


extern "C" {
uint32_t CloseDataSet(uint32_t connection, uint32_t *dataSetHandle);
uint32_t SetArchiveStatus(uint32_t connection, uint32_t dataSetHandle, uint32_t setFlags,
                          uint32_t dateAndTime);
}

namespace {

class CloseList : public BackupJobTest {};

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

  // Migrated data keeps its remote-data flag (0x400000) only when the scan
  // type asks for no recall (bit 0x2000): the scan control's size words,
  // whatever their bits, do not.
  second.dataSet->remoteData = 1;
  ScanControl *control = job->scanControl;
  const ScanControl saved = *control;
  struct RemoteCase {
    uint32_t scanType;
    uint16_t bufferSize, controlSize;
    bool flagKept;
  } remote[] = {
      {0x2000u, SCAN_CONTROL_SIZE, 0, true},
      {0, SCAN_CONTROL_SIZE, 0, false},
      {0, 0x2000u, 0, false},
      {0, SCAN_CONTROL_SIZE, 0x2000u, false},
  };
  for (const RemoteCase &c : remote) {
    SCOPED_TRACE(testing::Message() << std::hex << c.scanType << " " << c.bufferSize << " "
                                    << c.controlSize);
    control->scanType = c.scanType;
    control->bufferSize = c.bufferSize;
    control->controlSize = c.controlSize;
    second.dataSet->info->attributes = 0x400000u;
    gEntryInfo = {};
    ASSERT_EQ(SetArchiveStatus(handle_, secondHandle, 0x8, 0), 0u);
    EXPECT_EQ((gEntryInfo.attributes & 0x400000u) != 0, c.flagKept);
  }
  *control = saved;
  second.dataSet->remoteData = 0;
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
