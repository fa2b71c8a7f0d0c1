// scan_ring_test.cc: the scan ring between a producer and the engine's wait.
// The ring starts a producer of the test's own that queues numbered data sets
// on the engine's thread (a synchronous job), so every entry's path through
// the ring can be checked: each delivered exactly once, in order, across
// many wraps of the 65 slots.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "backup_job.h"
#include "krvut_names.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

uint64_t gProduced = 0;
uint64_t gTotal = 0;
uint32_t gEndCode = 0;

// The producer the ring starts in place of the scan worker: queue until the
// ring is full or everything was produced, then end the scan.
uint32_t Produce(JobRecord *job) {
  while (gProduced < gTotal) {
    uint32_t status = 0;
    DataSetRecord *dataSet = DSET_Create(job, &status, DSET_KIND_BACKUP);
    if (dataSet == nullptr) return status;
    dataSet->pieceOffset = gProduced;  // the entry's number
    uint32_t code = JOB_QueueScannedDataSet(job, dataSet);
    if (code == VORN_STATUS_SCAN_QUEUE_FULL) {
      DSET_Destroy(dataSet);
      return 0;
    }
    if (code != 0) return code;
    ++gProduced;
    if (job->synchronous != 0) return 0;  // one data set per engine call
  }
  JOB_Invalidate(job, gEndCode);
  return 0;
}

JobRecord *NewJob() {
  JOB_SetScanProducer(Produce);
  void *resources = nullptr;
  EXPECT_EQ(QZKRPutOneName(&resources, 0, 0, 0, nullptr, "/", "/tmp"), 0u);
  uint32_t code = 0;
  JobRecord *job = JOB_CreateJob(nullptr, resources, nullptr, nullptr, JOB_MODE_BACKUP, &code);
  free(resources);
  EXPECT_NE(job, nullptr);
  job->jobNumber = 3;
  return job;
}

TEST(ScanRing, FullAtTheSlotBeforeExtract) {
  JobRecord *job = NewJob();
  for (uint32_t extract : {0u, 1u, 40u}) {
    job->extractIndex = extract;
    job->insertIndex = extract == 0 ? 64 : extract - 1;
    EXPECT_EQ(JOB_IsRingFull(job), 1) << extract;
    job->insertIndex = extract == 0 ? 63 : (extract + 1) % 65;
    EXPECT_EQ(JOB_IsRingFull(job), 0) << extract;  // control
  }
  job->insertIndex = job->extractIndex = 0;
  EXPECT_EQ(JOB_DequeueScannedDataSet(job), nullptr);
  EXPECT_EQ(JOB_QueueScannedDataSet(job, nullptr), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(JOB_ScanGarbageCollect(job, 0xFFFF, 0xFFFFFFFFu), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(JOB_ScanGarbageCollect(job, 65, 0), VORN_ERR_INVALID_PARAMETER);
  JOB_DestroyJob(job);
}

TEST(ScanRing, TenThousandEntriesEachDeliveredOnceInOrder) {
  JobRecord *job = NewJob();
  gProduced = 0;
  gTotal = 10000;
  gEndCode = 0;
  uint8_t info[SCAN_INFO_SIZE];
  uint8_t names[1031] = {0x07, 0x04};
  std::vector<uint64_t> seen;
  for (;;) {
    uint32_t handle = 0;
    DataSetRecord *dataSet = nullptr;
    uint32_t code = JOB_WaitForScanData(job, &handle, info, names, &dataSet, 1);
    if (code == VORN_ERR_NO_MORE_DATA_SETS) break;
    ASSERT_EQ(code, 0u) << std::hex << code;
    EXPECT_EQ(DATA_SET_HANDLE_JOB(handle), 3u);
    EXPECT_EQ(JOB_FindDataSet(job, handle), dataSet);
    EXPECT_NE(dataSet->stateFlags & DSET_F_HANDED_OUT, 0u);
    seen.push_back(dataSet->pieceOffset);
  }
  ASSERT_EQ(seen.size(), 10000u);
  for (uint64_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
  // Queued data sets never pass 64; handed-out ones may fill the 65th
  // slot until the scan worker's collection frees them.
  EXPECT_LE(job->occupied, 65u);
  EXPECT_EQ(job->queued, 0u);
  // every later wait gives the end again
  uint32_t handle = 0;
  EXPECT_EQ(JOB_WaitForScanData(job, &handle, info, names, nullptr, 1), VORN_ERR_NO_MORE_DATA_SETS);
  JOB_DestroyJob(job);  // sanitizers: the ring's data sets are all freed
}

uint32_t Idle(JobRecord *) { return 0; }  // a worker that runs elsewhere

// An engine waiting on its own thread is woken once a batch is queued, or
// when the worker hands over what it has (it stops, or leaves a
// directory); either way well before its one-second round ends.
TEST(ScanRing, WaitingEngineIsWokenByABatchOrByTheHandOver) {
  JobRecord *job = NewJob();
  JOB_SetScanProducer(Idle);
  for (uint32_t count : {3u, 16u}) {
    SCOPED_TRACE(count);
    std::atomic<bool> back{false};
    std::chrono::steady_clock::time_point returned;
    std::thread engine([&] {
      uint8_t info[SCAN_INFO_SIZE];
      uint8_t names[1031] = {0x07, 0x04};
      uint32_t handle = 0;
      DataSetRecord *dataSet = nullptr;
      EXPECT_EQ(JOB_WaitForScanData(job, &handle, info, names, &dataSet, 0), 0u);
      returned = std::chrono::steady_clock::now();
      back = true;
    });
    while (__atomic_load_n(&job->engineWaiting, __ATOMIC_ACQUIRE) == 0) usleep(1000);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t status = 0;
      DataSetRecord *dataSet = DSET_Create(job, &status, DSET_KIND_BACKUP);
      ASSERT_NE(dataSet, nullptr);
      ASSERT_EQ(JOB_QueueScannedDataSet(job, dataSet), 0u);
    }
    const auto handedOver = std::chrono::steady_clock::now();
    if (count < 16) JOB_WakeWaitingEngine(job);
    engine.join();
    EXPECT_TRUE(back.load());
    EXPECT_LT(std::chrono::duration<double>(returned - handedOver).count(), 0.5);
    while (job->queued > 0) JOB_DequeueScannedDataSet(job);
  }
  JOB_DestroyJob(job);
}

TEST(ScanRing, InvalidationCodeEndsEveryWait) {
  JobRecord *job = NewJob();
  gProduced = gTotal = 0;
  JOB_Invalidate(job, VORN_ERR_RESOURCE_NOT_FOUND);
  uint8_t info[SCAN_INFO_SIZE];
  uint8_t names[1031] = {0x07, 0x04};
  uint32_t handle = 0;
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(JOB_WaitForScanData(job, &handle, info, names, nullptr, 0),
              VORN_ERR_RESOURCE_NOT_FOUND);
  EXPECT_EQ(JOB_WaitForScanData(job, nullptr, info, names, nullptr, 0), VORN_ERR_INVALID_PARAMETER);
  JOB_DestroyJob(job);
}

TEST(ScanRing, EngineHeldDataSetIsNeverRecycledOrCollected) {
  JobRecord *job = NewJob();
  gProduced = 0;
  gTotal = 64;
  job->synchronous = 0;
  ASSERT_EQ(Produce(job), 0u);  // fills the ring: 64 queued
  EXPECT_EQ(job->occupied, 64u);
  EXPECT_EQ(JOB_IsRingFull(job), 1);
  DataSetRecord *first = JOB_DequeueScannedDataSet(job);
  ASSERT_NE(first, nullptr);
  first->stateFlags |= DSET_F_HANDED_OUT | DSET_F_ENGINE_OPEN;  // the engine reads it
  PlainMutex_Lock(&job->mutex, "test", 0);
  EXPECT_EQ(JOB_ScanGarbageCollect(job, 0xFFFF, 0), 0u);
  PlainMutex_Unlock(&job->mutex);
  EXPECT_EQ(job->deadCount, 0u);  // stopped at the engine's data set
  EXPECT_EQ(job->ring[0], first);
  JOB_DestroyJob(job);
}

}  // namespace
