// restore_queue.cc: the restore job's data-set queue. Data sets take the
// lowest free of the 64 ring slots (handle number = slot index); with the
// ring full they go to the sorted overflow list (numbers from 66, the first
// gap filled first). The list is bounded so that every number fits the 16
// bits of a handle below the failure marker 0xFFFF.

#include "connection.h"
#include "debug_log.h"
#include "krvut_strings.h"
#include "restore_job.h"
#include "shared_counter.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"

#ifndef RESTORE_OVERFLOW_LIMIT
// Numbers are always the first gap of the run from 66, so this many entries
// never need a number past RESTORE_OVERFLOW_LAST.
#define RESTORE_OVERFLOW_LIMIT (RESTORE_OVERFLOW_LAST - RESTORE_OVERFLOW_FIRST + 1)
#endif

namespace {

// The restore name for the trace when it is a byte name (byteFullPath is
// the backup path's and never set here).
const char *NameOf(const DataSetRecord *dataSet) {
  if (dataSet->restoreName == nullptr ||
      QZKRIsNameSpaceUnicode(static_cast<int32_t>(dataSet->restoreNameSpace)))
    return nullptr;
  return static_cast<const char *>(dataSet->restoreName);
}

// The data set of a handle number; the caller holds the job mutex.
DataSetRecord *FindLocked(JobRecord *job, uint32_t number) {
  if (number < RESTORE_RING_SLOTS) return job->restoreRing[number];
  if (number < RESTORE_OVERFLOW_FIRST) return nullptr;
  int32_t wanted = static_cast<int32_t>(number);
  DataSetRecord *found = _JOB_ExtractFromSortedList(job, &wanted);
  if (wanted < 0) VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "%s", "unsorted dSet list found\n");
  return found;
}

}  // namespace

extern "C" {

JobRecord *JOB_GetRestoreJob(Connection *connection) {
  if (connection == nullptr || connection->jobs == nullptr || connection->jobListLock == nullptr)
    return nullptr;
  JobRecord *job = nullptr;
  if (TrackedMutex_Lock(connection->jobListLock, __func__, __LINE__) != 0) return nullptr;
  if (connection->jobCapacity > CONNECTION_RESTORE_JOB_SLOT)
    job = connection->jobs[CONNECTION_RESTORE_JOB_SLOT];
  TrackedMutex_Unlock(connection->jobListLock);
  return job != nullptr && job->mode == JOB_MODE_RESTORE ? job : nullptr;
}

int32_t JOB_CanCreateRestoreDataSet(JobRecord *, uint32_t) { return 1; }

uint32_t JOB_QueueRestoreDataSet(JobRecord *job, DataSetRecord *dataSet) {
  if (job == nullptr || dataSet == nullptr || job->mutex == nullptr) return VORN_ERR_INTERNAL;
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  uint32_t result = 0;
  if (job->restoreCount >= job->restoreCapacity) {
    if (job->overflowCount >= RESTORE_OVERFLOW_LIMIT) {
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "%s",
                       "Dataset list is full. No place to insert this dataset.\n");
      result = VORN_ERR_INTERNAL;
    } else {
      result = _JOB_InsertIntoLockedSortedList(job, dataSet);
    }
    PlainMutex_Unlock(&job->mutex);
    return result;
  }
  uint32_t slot = 0;
  do {
    if (job->restoreRing[slot] == nullptr) break;
    slot = slot + 1 < RESTORE_RING_SLOTS ? slot + 1 : 0;
  } while (slot != 0);
  if (job->restoreRing[slot] != nullptr) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "%s",
                     "Dataset list is full. No place to insert this dataset.\n");
    result = VORN_ERR_INTERNAL;
  } else {
    job->restoreRing[slot] = dataSet;
    ++job->restoreCount;
    dataSet->handleNumber = slot;
  }
  PlainMutex_Unlock(&job->mutex);
  return result;
}

DataSetRecord *JOB_DequeueRestoreDataSet(JobRecord *job, DataSetRecord *dataSet) {
  if (job == nullptr || dataSet == nullptr || job->mutex == nullptr) return dataSet;
  const uint32_t number = dataSet->handleNumber;
  if (number >= RESTORE_OVERFLOW_FIRST) {
    _JOB_DeleteFromSortedList(job, dataSet);
    return dataSet;
  }
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  if (job->restoreCount != 0 && number < RESTORE_RING_SLOTS && job->restoreRing[number] == dataSet) {
    job->restoreRing[number] = nullptr;
    --job->restoreCount;
  } else if (NameOf(dataSet) != nullptr) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3,
                     "Could not find the datset:%s in list. Restorecount=%u, dSet=%p.\n",
                     NameOf(dataSet), job->restoreCount, static_cast<void *>(dataSet));
  } else {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3,
                     "Could not find the given datset in list. Restorecount=%u, dSet=%p.\n",
                     job->restoreCount, static_cast<void *>(dataSet));
  }
  PlainMutex_Unlock(&job->mutex);
  return dataSet;
}

uint32_t _JOB_DeleteFromSortedList(JobRecord *job, DataSetRecord *dataSet) {
  if (job == nullptr || dataSet == nullptr || job->mutex == nullptr) return VORN_ERR_INTERNAL;
  const uint32_t number = dataSet->handleNumber;
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  if (job->overflowCount == 0) {
    PlainMutex_Unlock(&job->mutex);
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "%s", "ZeroCount\n");
    return 0;
  }
  RestoreListNode *head = &job->overflowHead;
  if (head->dataSet == dataSet && head->handle == number) {
    head->dataSet = nullptr;  // the head stays in the job with its link
    head->handle = 0;
    --job->overflowCount;
    PlainMutex_Unlock(&job->mutex);
    return 0;
  }
  RestoreListNode *unlinked = nullptr;
  for (RestoreListNode *at = head; at->next != nullptr; at = at->next) {
    if (at->next->handle == number && at->next->dataSet == dataSet) {
      unlinked = at->next;
      at->next = unlinked->next;
      --job->overflowCount;
      break;
    }
  }
  PlainMutex_Unlock(&job->mutex);
  if (unlinked != nullptr) {
    MemFree(unlinked);
    return 0;
  }
  if (NameOf(dataSet) != nullptr)
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "Could not find dataset:%s in sorted list.\n",
                     NameOf(dataSet));
  else
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "%s", "Could not find given dataset in sorted list.\n");
  return VORN_ERR_INTERNAL;
}

DataSetRecord *RESTORE_HoldDataSet(JobRecord *job, uint32_t handle) {
  if (job == nullptr || job->mutex == nullptr || job->mode != JOB_MODE_RESTORE) return nullptr;
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  DataSetRecord *dataSet = FindLocked(job, DATA_SET_HANDLE_SLOT(handle));
  if (dataSet != nullptr) {
    // Under the data set's lock, which the close holds while it marks the
    // record and sees that no one holds it: a record being closed is never
    // held again.
    PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
    if ((dataSet->stateFlags & DSET_F_CLOSING) != 0) {
      PlainMutex_Unlock(&dataSet->lock);
      dataSet = nullptr;
    } else {
      Counter_Increment(&dataSet->activeSteps);
      PlainMutex_Unlock(&dataSet->lock);
    }
  }
  PlainMutex_Unlock(&job->mutex);
  return dataSet;
}

void RESTORE_ReleaseDataSet(DataSetRecord *dataSet) {
  if (dataSet != nullptr) Counter_Decrement(&dataSet->activeSteps);
}

}  // extern "C"
