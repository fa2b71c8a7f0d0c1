// restore_records.cc: the restore fields of data sets and of the restore
// job, made and released with their records, and the write buffers with
// their queue.
//
// Teardown order of a data set: attribute reset, Close of a created target,
// mail-database finalisation, then what the fields own. A restore job is
// torn down only once no step runs and no caller holds one of its data
// sets; its data sets go children first, because a child's teardown still
// reads its parent (the mail-database path is joined to the parent's).

#include <string.h>
#include <time.h>
#include <unistd.h>

#include "backup_job.h"
#include "debug_log.h"
#include "drav_fs.h"
#include "pending_units.h"
#include "quillpost.h"
#include "restore_job.h"
#include "shared_counter.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

constexpr uint32_t kTableVersion = 3;
constexpr useconds_t kTeardownPoll = 10000;  // 10 ms between looks at busy callers

void InitStreamSlot(StreamEntry *slot) {
  memset(slot, 0, sizeof(*slot));
  slot->handle.vfs.fd = -1;       // zero is a valid descriptor in a daemon
  slot->ownerUser = 0xFFFFFFFFu;  // not given
  slot->ownerGroup = 0xFFFFFFFFu;
}

void FreeWriteQueue(DataSetRecord *dataSet) {
  while (ReadBuffer *buffer = DSET_DequeueWriteBuffer(dataSet)) FreeVORNWriteBuffer(buffer);
}

void FinishMailDatabase(DataSetRecord *dataSet) {
  const uint32_t flags = dataSet->fileHandle.flags;
  if ((flags & QP_FLAG_SUPPORTED) == 0 || (flags & QP_FLAG_SIGNATURE) == 0) return;
  if ((dataSet->stateFlags & DSET_F_RESTORE_DONE) == 0 ||
      (dataSet->stateFlags & DSET_F_RESTORE_FAILED) != 0)
    return;
  dataSet->fileHandle.flags |= QP_FLAG_COMPLETE;
  dataSet->fileHandle.activityTime = static_cast<uint32_t>(time(nullptr));
  DetectQuillpostDatabase(dataSet);
  FinalizeQuillpostDatabaseTransfer(dataSet);
}

// 1 while a step runs or any caller holds a data set of the job.
bool JobBusy(JobRecord *job) {
  if (Counter_Get(&job->restoreStepRunning) != 0) return true;
  bool busy = false;
  if (job->mutex != nullptr) PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  for (uint32_t i = 0; i < RESTORE_RING_SLOTS && !busy; ++i)
    busy = job->restoreRing[i] != nullptr && Counter_Get(&job->restoreRing[i]->activeSteps) != 0;
  for (RestoreListNode *node = &job->overflowHead; node != nullptr && !busy; node = node->next)
    busy = node->dataSet != nullptr && Counter_Get(&node->dataSet->activeSteps) != 0;
  if (job->mutex != nullptr) PlainMutex_Unlock(&job->mutex);
  return busy;
}

// Destroys, pass by pass, the data sets no other data set names as its
// parent, until none is left.
void DestroyDataSetsLeavesFirst(JobRecord *job) {
  for (bool left = true; left;) {
    left = false;
    bool destroyed = false;
    for (uint32_t i = 0; i < RESTORE_RING_SLOTS; ++i) {
      DataSetRecord *dataSet = job->restoreRing[i];
      if (dataSet == nullptr) continue;
      if (Counter_Get(&dataSet->childCount) != 0) {
        left = true;
        continue;
      }
      job->restoreRing[i] = nullptr;
      if (job->restoreCount > 0) --job->restoreCount;
      DSET_Destroy(dataSet);
      destroyed = true;
    }
    for (RestoreListNode *node = &job->overflowHead; node != nullptr; node = node->next) {
      DataSetRecord *dataSet = node->dataSet;
      if (dataSet == nullptr) continue;
      if (Counter_Get(&dataSet->childCount) != 0) {
        left = true;
        continue;
      }
      node->dataSet = nullptr;
      if (job->overflowCount > 0) --job->overflowCount;
      DSET_Destroy(dataSet);
      destroyed = true;
    }
    if (left && !destroyed) break;  // a cycle cannot be built by the open; never loop on one
  }
}

// A parent the engine closes while children opened under it are still
// open: the children forget it (they then resolve and tear down without it)
// rather than keep a pointer to a freed record.
void ForgetChildren(DataSetRecord *parent) {
  JobRecord *job = parent->job;
  if (job == nullptr || job->mutex == nullptr) return;
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  if (parent->childCount != 0) {
    for (uint32_t i = 0; i < RESTORE_RING_SLOTS; ++i)
      if (job->restoreRing[i] != nullptr && job->restoreRing[i]->restoreParent == parent)
        job->restoreRing[i]->restoreParent = nullptr;
    for (RestoreListNode *node = &job->overflowHead; node != nullptr; node = node->next)
      if (node->dataSet != nullptr && node->dataSet->restoreParent == parent)
        node->dataSet->restoreParent = nullptr;
    parent->childCount = 0;
  }
  PlainMutex_Unlock(&job->mutex);
}

}  // namespace

extern "C" {

uint32_t DSET_CreateRestoreFields(DataSetRecord *dataSet) {
  if (dataSet == nullptr) return VORN_ERR_INVALID_PARAMETER;
  dataSet->closeSemaphore = TrackedSemaphore_Create("VORN DataSet Close Synchronisation", 0);
  if (dataSet->closeSemaphore == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  if (QZKRInitList(&dataSet->bytePathList) != 0 || QZKRInitList(&dataSet->widePathList) != 0 ||
      QZKRInitList(&dataSet->vfsPathList) != 0)
    return VORN_ERR_OUT_OF_MEMORY;
  auto *slots = static_cast<StreamEntry *>(MemCalloc(RESTORE_STREAM_SLOTS, sizeof(StreamEntry)));
  if (slots == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  for (uint32_t i = 0; i < RESTORE_STREAM_SLOTS; ++i) InitStreamSlot(&slots[i]);
  dataSet->fileHandle.streams = slots;
  dataSet->restoreError = 0;
  dataSet->restoreStage = 0;
  dataSet->sectionStart = dataSet->sectionEnd = nullptr;
  dataSet->bytesLeft = 0;
  return 0;
}

uint32_t DSET_DestroyRestoreFields(DataSetRecord *dataSet) {
  if (dataSet == nullptr) return 0;
  const auto *table = reinterpret_cast<const FSTable *>(dataSet->fsTable);
  const bool created = (dataSet->stateFlags & DSET_F_TARGET_CREATED) != 0;
  // Held-back attributes go only onto a target this data set made: an
  // existing file the restore left alone keeps its own.
  if ((dataSet->stateFlags & DSET_F_RESTORE_OPEN) != 0 && dataSet->fsVersion == kTableVersion &&
      created && PendingRestoreHelpers() != nullptr)
    PendingRestoreHelpers()->ResetAttributes(dataSet);
  uint32_t result = 0;
  if (created && table != nullptr && table->Close != nullptr)
    result = table->Close(&dataSet->fileHandle, 0);
  FinishMailDatabase(dataSet);
  RESTORE_ReleaseStepState(dataSet);

  TrackedSemaphore_Destroy(dataSet->closeSemaphore);
  dataSet->closeSemaphore = nullptr;
  if (dataSet->bytePathList.magic != 0) QZKRDestroyList(&dataSet->bytePathList);
  if (dataSet->widePathList.magic != 0) QZKRDestroyList(&dataSet->widePathList);
  if (dataSet->vfsPathList.magic != 0) QZKRDestroyList(&dataSet->vfsPathList);
  MemFree(dataSet->restoreName);
  dataSet->restoreName = nullptr;
  MemFree(dataSet->leftover);
  dataSet->leftover = nullptr;
  dataSet->leftoverLength = 0;
  // Write buffers are not counted as read buffers: their own queue is freed
  // here, never by the common teardown.
  FreeWriteQueue(dataSet);
  ForgetChildren(dataSet);
  DataSetRecord *parent = dataSet->restoreParent;
  if (parent != nullptr) {
    JobRecord *job = dataSet->job;
    if (job != nullptr && job->mutex != nullptr) PlainMutex_Lock(&job->mutex, __func__, __LINE__);
    if (parent->childCount > 0) --parent->childCount;
    if (job != nullptr && job->mutex != nullptr) PlainMutex_Unlock(&job->mutex);
    dataSet->restoreParent = nullptr;
  }
  return result;
}

uint32_t JOB_CreateRestoreFields(JobRecord *job) {
  if (job == nullptr) return VORN_ERR_INVALID_PARAMETER;
  job->restoreCapacity = RESTORE_RING_SLOTS;
  job->restoreCount = 0;
  job->parentWaiter = 0;
  job->restoreStepRunning = 0;
  job->childSemaphore = TrackedSemaphore_Create("Job Child Synchronisation", 0);
  return job->childSemaphore != nullptr ? 0 : VORN_ERR_OUT_OF_MEMORY;
}

void JOB_DestroyRestoreFields(JobRecord *job) {
  if (job == nullptr) return;
  // Nothing is freed under a step or a writer still inside a data set.
  while (JobBusy(job)) usleep(kTeardownPoll);
  DestroyDataSetsLeavesFirst(job);
  RESTORE_EndJob(job);
  _JOB_DestroySortedList(job);  // the nodes, and any data set a cycle kept
  for (uint32_t i = 0; i < RESTORE_RING_SLOTS; ++i) {
    DSET_Destroy(job->restoreRing[i]);
    job->restoreRing[i] = nullptr;
  }
  job->restoreCount = 0;
  TrackedSemaphore_Destroy(job->childSemaphore);
  job->childSemaphore = nullptr;
  uint64_t rootKey = 0;
  memcpy(&rootKey, job->fsTask, sizeof(rootKey));
  if (rootKey != 0)
    FS_DeInitFileSystemInterfaceLayer(job->fsTaskWord, rootKey);
  memset(job->fsTask, 0, sizeof(rootKey));
  job->fsTaskWord = 0;
}

uint32_t AllocVORNWriteBuffer(ReadBuffer *buffer, uint32_t length) {
  if (buffer == nullptr) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "%s", "Internal Error\n");
    return VORN_ERR_INTERNAL;
  }
  buffer->data = static_cast<uint8_t *>(MemAlloc(length));
  buffer->capacity = buffer->data != nullptr ? length : 0;
  buffer->used = 0;
  return buffer->data != nullptr ? 0 : VORN_ERR_OUT_OF_MEMORY;
}

void FreeVORNWriteBuffer(ReadBuffer *buffer) {
  if (buffer == nullptr) return;
  MemFree(buffer->data);
  MemFree(buffer);
}

void DSET_QueueWriteBuffer(DataSetRecord *dataSet, ReadBuffer *buffer) {
  if (dataSet == nullptr || buffer == nullptr) return;
  BufferQueue_Append(&dataSet->writeQueueHead, &dataSet->writeQueueTail, buffer);
}

ReadBuffer *DSET_DequeueWriteBuffer(DataSetRecord *dataSet) {
  if (dataSet == nullptr) return nullptr;
  return BufferQueue_TakeFirst(&dataSet->writeQueueHead, &dataSet->writeQueueTail);
}

uint32_t DSET_RemoveWriteBuffer(DataSetRecord *dataSet, ReadBuffer *buffer) {
  if (dataSet == nullptr || buffer == nullptr) return VORN_ERR_INVALID_PARAMETER;
  ReadBuffer *previous = nullptr;
  for (ReadBuffer *at = dataSet->writeQueueHead; at != nullptr; previous = at, at = at->next) {
    if (at != buffer) continue;
    if (previous != nullptr)
      previous->next = at->next;
    else
      dataSet->writeQueueHead = at->next;
    if (dataSet->writeQueueTail == at) dataSet->writeQueueTail = previous;
    at->next = nullptr;
    return 0;
  }
  return VORN_ERR_INVALID_PARAMETER;
}

}  // extern "C"
