// close_list.cc: the job's close list and the close worker.
//
// A backup data set the engine closed leaves the ring and the open list and
// waits here until the close worker destroys it, so the engine never waits
// for file closes. The list holds at most 63 data sets; the close-list lock
// guards the slots, the indices and the count of closers waiting for room,
// and is never held while a data set is destroyed.

#include <cstdlib>

#include "agent_globals.h"
#include "backup_job.h"
#include "connection.h"
#include "debug_log.h"
#include "sized_alloc.h"
#include "thread_pool.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

constexpr uint32_t kCloseListMaximum = JOB_CLOSE_SLOTS - 1;

uint32_t NextSlot(uint32_t slot) { return (slot + 1) % JOB_CLOSE_SLOTS; }

uint64_t Exchange(uint64_t *word, uint64_t value) {
  return __atomic_exchange_n(word, value, __ATOMIC_ACQ_REL);
}

}  // namespace

extern "C" {

void JOBCloseList_Lock(JobRecord *job) { PlainMutex_Lock(&job->closeListLock, __func__, __LINE__); }

void JOBCloseList_Unlock(JobRecord *job) { PlainMutex_Unlock(&job->closeListLock); }

uint32_t JOBCloseList_InsertLocked(JobRecord *job, DataSetRecord *dataSet) {
  if (job->closeCount >= kCloseListMaximum) return VORN_STATUS_CLOSE_LIST_FULL;
  ++job->closeCount;
  job->closeList[job->closeInsert] = dataSet;
  uint32_t code = 0;
  if (job->closeCount == 1)
    job->closeExtract = job->closeInsert;
  else if (job->closeCount >= job->closeThreshold)
    code = VORN_STATUS_CLOSE_LIST_THRESHOLD;
  // With at most 63 held one of the 64 slots is always empty.
  uint32_t slot = NextSlot(job->closeInsert);
  for (uint32_t i = 0; i < JOB_CLOSE_SLOTS && job->closeList[slot] != nullptr; ++i)
    slot = NextSlot(slot);
  job->closeInsert = slot;
  return code;
}

uint32_t JOBCloseList_Insert(JobRecord *job, DataSetRecord *dataSet) {
  JOBCloseList_Lock(job);
  uint32_t code = JOBCloseList_InsertLocked(job, dataSet);
  JOBCloseList_Unlock(job);
  return code;
}

DataSetRecord *JOBCloseList_RemoveLocked(JobRecord *job) {
  if (job->closeCount == 0 || job->closeExtract >= JOB_CLOSE_SLOTS) return nullptr;
  DataSetRecord *dataSet = job->closeList[job->closeExtract];
  job->closeList[job->closeExtract] = nullptr;
  --job->closeCount;
  job->closeExtract = job->closeCount == 0 ? JOB_CURSOR_NONE : NextSlot(job->closeExtract);
  return dataSet;
}

DataSetRecord *JOBCloseList_Remove(JobRecord *job) {
  JOBCloseList_Lock(job);
  DataSetRecord *dataSet = JOBCloseList_RemoveLocked(job);
  JOBCloseList_Unlock(job);
  return dataSet;
}

uint32_t JOB_ParseCloseList(JobRecord *job, uint32_t checkValid) {
  while (checkValid == 0 || __atomic_load_n(&job->valid, __ATOMIC_ACQUIRE) != 0) {
    DataSetRecord *dataSet = JOBCloseList_Remove(job);
    if (dataSet == nullptr) break;
    DSET_Destroy(dataSet);
    JOBCloseList_Lock(job);
    for (; job->closeFullWaiters != 0; --job->closeFullWaiters)
      TrackedSemaphore_Post(job->closeSemaphore, __func__, __LINE__);
    JOBCloseList_Unlock(job);
  }
  return 0;
}

void *vornCloseThread(void *workStartRecord) {
  WorkStartRecord *record = static_cast<WorkStartRecord *>(workStartRecord);
  JobRecord *job = record != nullptr ? record->job : nullptr;
  if (job == nullptr) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Invalid job supplied to VORN close work to do\n");
  } else {
    Connection *connection = job->connection;
    if (connection != nullptr) __atomic_add_fetch(&connection->useCount, 1, __ATOMIC_ACQ_REL);
    JOB_ParseCloseList(job, 1);
    if (connection != nullptr) __atomic_sub_fetch(&connection->useCount, 1, __ATOMIC_ACQ_REL);
    Exchange(&job->closeRunning, 0);
  }
  free(record);
  return nullptr;
}

void *vornCloseThreadProc(void *workStartRecord) { return vornCloseThread(workStartRecord); }

uint32_t StartJobClose(JobRecord *job) {
  if (SwitchThreadOptimization != 0) return RunWorkInline(vornCloseThread, job);
  if (Exchange(&job->closeRunning, 1) == 1) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Internal Error\n");
    return VORN_ERR_INTERNAL;
  }
  uint32_t code = job->cachingOff != 0 ? RunWorkInline(vornCloseThread, job)
                                       : vornScheduleWork(vornCloseThread, job);
  if (code != 0) Exchange(&job->closeRunning, 0);
  return code;
}

uint32_t JOB_CloseBackupDataSet(JobRecord *job, DataSetRecord *dataSet) {
  uint32_t code = JOB_RemoveOpenList(job, dataSet);
  if (code == VORN_STATUS_OPEN_LIST_BELOW_LIMIT) {
    code = 0;
    PlainMutex_Lock(&job->mutex, __func__, __LINE__);
    bool restart = job->occupied < job->ringRestartMark && job->scanEnded == 0 &&
                   job->scanRunning == 0 && job->cachingOff == 0 &&
                   (SwitchThreadOptimization == 0 || job->synchronous == 0);
    PlainMutex_Unlock(&job->mutex);
    if (restart) code = StartJobScan(job);
  } else if (code != 0) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Invalid dataset handle.\n");
    return code;
  }
  // The data set is the caller's now: it goes to the close list whatever
  // the scan restart answered, so it is never lost.
  if (SwitchThreadOptimization != 0) {
    JOBCloseList_Lock(job);
    uint32_t inserted = JOBCloseList_InsertLocked(job, dataSet);
    JOBCloseList_Unlock(job);
    // The close work runs in line right after, so the list never stays full.
    if (inserted == VORN_STATUS_CLOSE_LIST_FULL) DSET_Destroy(dataSet);
    StartJobClose(job);
    return code;
  }
  for (;;) {
    JOBCloseList_Lock(job);
    uint32_t inserted = JOBCloseList_InsertLocked(job, dataSet);
    if (inserted == VORN_STATUS_CLOSE_LIST_FULL) ++job->closeFullWaiters;
    JOBCloseList_Unlock(job);
    if (job->cachingOff != 0 && inserted != VORN_STATUS_CLOSE_LIST_FULL) {
      StartJobClose(job);
      return code;
    }
    if (inserted == 0) return code;
    if (__atomic_load_n(&job->closeRunning, __ATOMIC_ACQUIRE) == 0) StartJobClose(job);
    if (inserted == VORN_STATUS_CLOSE_LIST_THRESHOLD) return code;
    TrackedSemaphore_Wait(job->closeSemaphore, __func__, __LINE__);
  }
}

}  // extern "C"
