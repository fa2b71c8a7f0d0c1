// scan_ring.cc: the job's scan ring between the scan worker (producer) and
// the engine (consumer): queue, dequeue, the engine's wait for scan data,
// garbage collection of old slots and invalidation.
//
// Invariants (all under the job mutex): 65 slots hold at most 64 data sets;
// the ring is full when the slot after the insert index is the extract
// index; indices wrap from 64 to 0; occupied counts slots holding a data set
// (handed out or not), queued those not yet handed out. Every walk is
// bounded by the ring's size. The engine waits in one-second rounds and
// tests the ring after each; the producer posts the scan semaphore while the
// engine waits once a batch of data sets is queued, when it stops or leaves
// a directory with data sets queued, and when it ends the scan, so a
// waiting engine does not sleep out its round beside ready data sets. The
// semaphore never counts above 1 and a wake-up that finds nothing queued
// only starts another round.

#include <sched.h>
#include <string.h>

#include "backup_job.h"
#include "debug_log.h"
#include "resource_choice.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

// Bounded so that a producer blocked by an engine-held data set on a
// synchronous job (which runs on the engine's own thread) gives up instead
// of spinning for ever.
constexpr uint32_t kQueueRetries = 100000;

uint32_t Next(uint32_t index) { return index + 1 < JOB_RING_SLOTS ? index + 1 : 0; }

void WakeReaders(JobRecord *job) {
  if (job->readSemaphore != nullptr && TrackedSemaphore_GetValue(job->readSemaphore) == 0)
    TrackedSemaphore_Post(job->readSemaphore, __func__, __LINE__);
}

// A worker slower than its engine would otherwise wake the engine for each
// data set, and the two threads would hand over one entry at a time, each
// hand-over costing more than the entry: a waiting engine is woken when
// this many are queued, or when the worker stops or leaves a directory
// (JOB_WakeWaitingEngine), or by its one-second round.
constexpr uint32_t kWakeBatch = 16;

// Under the job mutex.
void WakeEngine(JobRecord *job) {
  if (job->engineWaiting != 0 && job->scanSemaphore != nullptr &&
      TrackedSemaphore_GetValue(job->scanSemaphore) == 0)
    TrackedSemaphore_Post(job->scanSemaphore, __func__, __LINE__);
}

ScanProducerFn g_producer = StartJobScan;  // set before the first job

uint32_t StartScan(JobRecord *job) { return __atomic_load_n(&g_producer, __ATOMIC_ACQUIRE)(job); }

}  // namespace

extern "C" void JOB_SetScanProducer(ScanProducerFn producer) {
  __atomic_store_n(&g_producer, producer != nullptr ? producer : StartJobScan, __ATOMIC_RELEASE);
}

extern "C" {

int32_t JOB_IsRingFull(const JobRecord *job) {
  return Next(job->insertIndex) == job->extractIndex ? 1 : 0;
}

uint32_t JOB_QueueScannedDataSet(JobRecord *job, DataSetRecord *dataSet) {
  if (job == nullptr || dataSet == nullptr || job->mutex == nullptr) return VORN_ERR_INVALID_PARAMETER;
  DataSetRecord *recycled = nullptr;
  uint32_t result = 0;
  for (uint32_t attempt = 0;; ++attempt) {
    PlainMutex_Lock(&job->mutex, __func__, __LINE__);
    if (JOB_IsRingFull(job)) {
      VORN_DEBUG_PRINT(DBG_SCANS, 3, "insert : %d extract : %d ->scanInsert : 0x%x\n",
                       job->insertIndex, job->extractIndex, 0);
      result = VORN_STATUS_SCAN_QUEUE_FULL;
      break;
    }
    DataSetRecord *old = job->ring[job->insertIndex];
    if (old == nullptr) break;
    PlainMutex_Lock(&old->lock, __func__, __LINE__);
    bool engineHolds = (old->stateFlags & DSET_F_ENGINE_OPEN) != 0 &&
                       (old->stateFlags & DSET_F_END_DELIVERED) == 0;
    bool finished = (old->readDone != 0 && old->activeReaders == 0) || job->cachingOff != 0 ||
                    ((old->stateFlags & (DSET_F_OPENING | DSET_F_OPENED)) == 0 &&
                     old->activeReaders == 0 && (old->stateFlags & DSET_F_ENGINE_OPEN) == 0);
    if (!engineHolds && finished) {
      if (old->readDone != 0 && job->doneCount > 0) --job->doneCount;
      if ((old->stateFlags & DSET_F_OPENED) != 0 && job->openCount > 0) --job->openCount;
      PlainMutex_Unlock(&old->lock);
      job->ring[job->insertIndex] = nullptr;
      if (job->occupied > 0) --job->occupied;
      recycled = old;
      break;
    }
    if (!engineHolds) old->readError = VORN_STATUS_DATA_SET_DISCARDED;
    PlainMutex_Unlock(&old->lock);
    PlainMutex_Unlock(&job->mutex);
    WakeReaders(job);
    if (attempt >= kQueueRetries || job->valid == 0) return VORN_STATUS_SCAN_QUEUE_FULL;
    sched_yield();
  }
  if (result == 0) {
    job->ring[job->insertIndex] = dataSet;
    dataSet->ringSlot = job->insertIndex;
    job->insertIndex = Next(job->insertIndex);
    ++job->occupied;
    ++job->queued;
    if (job->queued >= kWakeBatch || job->occupied >= job->ringLimit || JOB_IsRingFull(job))
      WakeEngine(job);
  }
  PlainMutex_Unlock(&job->mutex);
  DSET_Destroy(recycled);
  return result;
}

DataSetRecord *JOB_DequeueScannedDataSet(JobRecord *job) {
  if (job == nullptr) {
    VORN_DEBUG_PRINT(DBG_SCANS, 3, "%s", "Job is NULL.\n");
    return nullptr;
  }
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  if (job->insertIndex == job->extractIndex) {
    PlainMutex_Unlock(&job->mutex);
    VORN_DEBUG_PRINT(DBG_SCANS, 3, "%s", "No dataset to dequeue.\n");
    return nullptr;
  }
  DataSetRecord *dataSet = job->ring[job->extractIndex];
  if (job->queued > 0) --job->queued;
  job->extractIndex = Next(job->extractIndex);
  bool restart = job->occupied < job->ringRestartMark && job->scanEnded == 0 &&
                 job->scanRunning == 0 && job->cachingOff == 0 && job->synchronous == 0;
  PlainMutex_Unlock(&job->mutex);
  if (restart) StartScan(job);
  return dataSet;
}

uint32_t JOB_WaitForScanData(JobRecord *job, uint32_t *handle, void *scanInformation,
                             void *nameList, DataSetRecord **out, uint32_t waitFlag) {
  if (job == nullptr || handle == nullptr || scanInformation == nullptr || nameList == nullptr) {
    VORN_DEBUG_PRINT(DBG_SCANS, 3, "%s", "Input parameters are NULL.\n");
    return VORN_ERR_INVALID_PARAMETER;
  }
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  job->synchronous = (job->cachingOff != 0 || waitFlag != 0) ? 1 : 0;
  if (job->queued == 0 && job->scanEnded == 0) {
    ++job->engineWaiting;
    uint32_t startCode = 0;
    int32_t waitCode = 0;
    bool woken = false;
    do {
      bool start = job->scanRunning == 0;
      bool synchronous = job->synchronous != 0;
      PlainMutex_Unlock(&job->mutex);
      startCode = start ? StartScan(job) : 0;
      waitCode = 0;
      if (startCode == 0 && !synchronous)
        waitCode = TrackedSemaphore_TimedWait(job->scanSemaphore, 1, __func__, __LINE__);
      PlainMutex_Lock(&job->mutex, __func__, __LINE__);
      // A synchronous scan that ran on this thread and queued nothing
      // without ending cannot make progress by waiting: stop here. A
      // wake-up left over from an earlier round is one more round.
      woken = waitCode == 0 && !synchronous;
    } while (startCode == 0 &&
             (waitCode == static_cast<int32_t>(VORN_STATUS_WAIT_TIMED_OUT) || woken) &&
             job->queued == 0 && job->scanEnded == 0 && job->valid != 0);
    --job->engineWaiting;
    if (startCode != 0) {
      PlainMutex_Unlock(&job->mutex);
      return startCode;
    }
    if (job->queued == 0 && job->scanEnded == 0) {
      PlainMutex_Unlock(&job->mutex);
      VORN_DEBUG_PRINT(DBG_SCANS, 3, "%s",
                       "No data available for scan and wait result is 0. But Dataset scan is "
                       "incomplete.\n");
      return VORN_ERR_INTERNAL;
    }
  }
  if (job->queued == 0 && job->scanEnded != 0) {
    uint32_t code = job->scanError != 0 ? job->scanError : VORN_ERR_NO_MORE_DATA_SETS;
    PlainMutex_Unlock(&job->mutex);
    return code;
  }
  uint32_t delivered = DATA_SET_HANDLE_MAKE(job->extractIndex, job->jobNumber);
  PlainMutex_Unlock(&job->mutex);
  DataSetRecord *dataSet = JOB_DequeueScannedDataSet(job);
  if (dataSet == nullptr) {
    VORN_DEBUG_PRINT(DBG_SCANS, 3, "%s", "Failed to deque dataset.\n");
    return VORN_ERR_INTERNAL;
  }
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  dataSet->stateFlags |= DSET_F_HANDED_OUT;
  PlainMutex_Unlock(&dataSet->lock);
  *handle = delivered;
  if (dataSet->scanInfo != nullptr) {
    uint16_t size = dataSet->scanInfo->size;
    if (size > SCAN_INFO_SIZE) size = SCAN_INFO_SIZE;
    memcpy(scanInformation, dataSet->scanInfo, size);
  }
  uint32_t result = 0;
  if (dataSet->nameList != nullptr) result = CopyDataSetNameListForEngine(nameList, dataSet->nameList);
  if (result == 0 && dataSet->scanInfo != nullptr && dataSet->scanInfo->parentFlag != 0 &&
      job->returnToParent == 0 && dataSet->serverSpecific == 0)
    result = JOB_AddDirNodeToEngineStack(job, dataSet);
  if (out != nullptr) *out = dataSet;
  return result;
}

uint32_t JOB_ScanGarbageCollect(JobRecord *job, uint16_t slot, uint32_t count) {
  if (job == nullptr || (slot == 0xFFFF && count == 0xFFFFFFFFu) ||
      (slot != 0xFFFF && slot >= JOB_RING_SLOTS))
    return VORN_ERR_INVALID_PARAMETER;
  if (slot != 0xFFFF) count = 0;
  if (job->occupied == 0 || JOB_IsRingFull(job)) return 0;
  uint32_t index = job->insertIndex;
  for (uint32_t step = 0; step < JOB_RING_SLOTS; ++step, index = Next(index)) {
    if (slot != 0xFFFF && index == slot) break;
    if (job->occupied <= count) break;
    DataSetRecord *dataSet = job->ring[index];
    if (dataSet == nullptr) continue;
    if ((dataSet->stateFlags & DSET_F_ENGINE_OPEN) != 0) break;
    // Data sets not yet handed to the engine are never collected.
    if ((dataSet->stateFlags & DSET_F_HANDED_OUT) == 0) break;
    if (job->jobOpenMode != OPEN_MODE_UNSET) {
      if (dataSet->readDone == 0 || dataSet->activeReaders != 0) {
        if ((dataSet->stateFlags & (DSET_F_OPENING | DSET_F_OPENED)) != 0) {
          dataSet->readError = VORN_STATUS_DATA_SET_DISCARDED;
          break;
        }
      }
      if ((dataSet->stateFlags & DSET_F_OPENED) != 0 && job->openCount > 0) --job->openCount;
      if (dataSet->readDone != 0 && job->doneCount > 0) --job->doneCount;
    }
    if (!JOB_PutDeadDataSet(job, dataSet)) break;
    job->ring[index] = nullptr;
    --job->occupied;
  }
  return 0;
}

int32_t JOB_PutDeadDataSet(JobRecord *job, DataSetRecord *dataSet) {
  if (job->deadListLock == nullptr) return 0;
  TrackedMutex_Lock(job->deadListLock, __func__, __LINE__);
  const bool room = job->deadCount < JOB_DEAD_SLOTS;
  if (room) job->deadList[job->deadCount] = dataSet;
  if (room) __atomic_store_n(&job->deadCount, job->deadCount + 1, __ATOMIC_RELAXED);
  TrackedMutex_Unlock(job->deadListLock);
  return room ? 1 : 0;
}

void JOB_DestroyDeadDataSets(JobRecord *job) {
  if (job->deadListLock == nullptr) return;
  TrackedMutex_Lock(job->deadListLock, __func__, __LINE__);
  for (uint32_t i = 0; i < job->deadCount && i < JOB_DEAD_SLOTS; ++i) {
    DSET_Destroy(job->deadList[i]);
    job->deadList[i] = nullptr;
  }
  __atomic_store_n(&job->deadCount, 0u, __ATOMIC_RELAXED);
  TrackedMutex_Unlock(job->deadListLock);
}

void JOB_WakeWaitingEngine(JobRecord *job) {
  if (job == nullptr || job->mutex == nullptr) return;
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  if (job->queued > 0) WakeEngine(job);
  PlainMutex_Unlock(&job->mutex);
}

void JOB_Invalidate(JobRecord *job, uint32_t code) {
  if (job == nullptr || job->mutex == nullptr) return;
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  job->scanEnded = 1;
  job->scanError = code;
  WakeEngine(job);
  PlainMutex_Unlock(&job->mutex);
}

}  // extern "C"
