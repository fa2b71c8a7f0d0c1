// open_list.cc: the open list of a backup job (a view of its scan ring):
// opening the next scanned data set ahead of the engine, and taking a
// closed one out again.
//
// JOB_InsertOpenList chooses the data set and marks it DSET_F_OPENING under
// the job mutex, then makes every file-system call with no lock held; the
// flag keeps a roll-back or a second open away meanwhile. The results go
// back under the job mutex and the data-set lock (always in that order).
// Every completed open posts the data set's open semaphore once, whether an
// engine waits or not, so waiters re-test the flags after each wake-up.

#include <sched.h>

#include "backup_job.h"
#include "debug_log.h"
#include "quillpost.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vfs.h"
#include "vorn_error.h"

namespace {

constexpr uint32_t kPrimaryCompressed = 0x10u;  // the stream's flags word
constexpr uint32_t kScanNoPrimarySize = 0x1000u;
constexpr uint32_t kOpenTask = 6;
constexpr uint32_t kGatePostInterval = 101;

uint32_t Next(uint32_t slot) { return slot + 1 < JOB_RING_SLOTS ? slot + 1 : 0; }
uint32_t Before(uint32_t slot) { return slot == 0 ? JOB_RING_SLOTS - 1 : slot - 1; }

uint32_t ScanTypeOf(const JobRecord *job) {
  return job->scanControl != nullptr ? job->scanControl->scanType : 0;
}

// Marks the data set as being opened unless it is opened or opening; it
// takes the job's mode when it has none of its own. Job mutex held.
bool TakeForOpening(JobRecord *job, DataSetRecord *dataSet, uint32_t *openError) {
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  bool free = (dataSet->stateFlags & (DSET_F_OPENED | DSET_F_OPENING)) == 0;
  if (free) {
    dataSet->stateFlags |= DSET_F_OPENING;
    *openError = dataSet->openError;
    if (dataSet->openMode == OPEN_MODE_UNSET) dataSet->openMode = job->jobOpenMode;
  }
  PlainMutex_Unlock(&dataSet->lock);
  return free;
}

// Job mutex held. The first open takes the data set the engine received
// last (the slot before the extract index); later ones walk on from the
// open cursor, at most once round the ring. Only a caching-off job may come
// back to the cursor's own slot (its failed data set is opened again).
DataSetRecord *ChooseDataSet(JobRecord *job, uint32_t *slot, uint32_t *openError) {
  if (job->openCursor == JOB_CURSOR_NONE) {
    uint32_t last = Before(job->extractIndex % JOB_RING_SLOTS);
    DataSetRecord *dataSet = job->ring[last];
    if (dataSet == nullptr) return nullptr;
    job->nextStart = Before(last);
    *slot = last;
    return TakeForOpening(job, dataSet, openError) ? dataSet : nullptr;
  }
  uint32_t at = job->openCursor % JOB_RING_SLOTS;
  for (uint32_t step = 1; step <= JOB_RING_SLOTS; ++step) {
    at = Next(at);
    if (step == JOB_RING_SLOTS && job->cachingOff == 0) break;
    DataSetRecord *dataSet = job->ring[at];
    if (dataSet != nullptr && TakeForOpening(job, dataSet, openError)) {
      *slot = at;
      return dataSet;
    }
  }
  return nullptr;
}

// The VFS layer takes a zeroed stream slot for descriptor 0: a slot left
// unopened (a failed open, a link, an attribute not listed) would close
// the process's descriptor 0 at the data set's close.
void PrepareStreamSlots(DataSetRecord *dataSet, const FSTable *table) {
  if (table != &VFSFSTable) return;
  FileOrDirHandle &handle = dataSet->fileHandle;
  for (uint32_t i = 0; handle.streams != nullptr && i < handle.streamCount + handle.eaCount; ++i)
    FS_VFS_InitStreamEntry(&handle.streams[i]);
}

// The file-system part of one open, with no lock held. The result becomes
// the data set's open error.
uint32_t OpenThroughTable(JobRecord *job, DataSetRecord *dataSet) {
  const FSTable *table = reinterpret_cast<const FSTable *>(dataSet->fsTable);
  if (table == nullptr || table->Open == nullptr || table->ComputeOpenRights == nullptr)
    return VORN_ERR_INTERNAL;
  FileOrDirHandle *handle = &dataSet->fileHandle;
  const uint32_t scanType = ScanTypeOf(job);
  const uint32_t mode = dataSet->openMode;
  uint32_t result = DSET_DynamicStreamAlloc(dataSet, job->optionFlags, scanType, mode);
  if (result != 0) return result;
  PrepareStreamSlots(dataSet, table);
  uint32_t rights = 0, secondRights = 0;
  uint64_t retry = 0;
  // The scan entry's first word is the directory word the layer reads.
  result = table->ComputeOpenRights(handle, mode, job->optionFlags,
                                    static_cast<uint32_t>(dataSet->copyOnWrite), scanType,
                                    &dataSet->scanEntry, &rights, &retry, &secondRights,
                                    dataSet->remoteData);
  if (result != 0) return result;
  if (job->mailDatabaseJob != 0)
    DetectQuillpostDatabase(dataSet);
  result = table->Open(handle, rights, secondRights, &dataSet->scanEntry, retry, kOpenTask);
  if (result != 0 && retry == 0 && job->cachingOff == 0)
    result = table->Open(handle, rights, secondRights, &dataSet->scanEntry, 1, kOpenTask);
  if (result != 0) return result;

  // A mail database the layer opened for the support's own lock is left as
  // it is: the read workers lock it while they read.
  if (job->mailDatabaseJob != 0 && (handle->flags & QP_FLAG_VERIFIED_OPEN) != 0) return 0;
  DSET_LockDataSetStreams(dataSet, job);
  uint32_t link = DSET_ManageLinkBackups(dataSet);
  if (link != 0) VORN_DEBUG_PRINT(DBG_OPENS, 3, "DSET_ManageLinkBackups failed %x\n", link);
  if (handle->streams == nullptr || handle->streamCount + handle->eaCount == 0) return 0;
  StreamEntry *primary = &handle->streams[0];
  const bool compressed = (primary->kind & kPrimaryCompressed) != 0;
  if (compressed && table->GetCompressedFileSize != nullptr)
    result = table->GetCompressedFileSize(handle);
  if (result != 0) return result;
  // Only the choice of no primary data empties the stream's size; a
  // compressed stream keeps the size just read.
  if ((scanType & kScanNoPrimarySize) == 0 && (mode & OPEN_MODE_NO_STREAMS) == 0) {
    if (!compressed && table->SetSparseStatus != nullptr) table->SetSparseStatus(handle);
  } else {
    primary->size = 0;
  }
  return 0;
}

// Read workers waiting at the gate after a reopen: the first posts go out
// under the job mutex, then one every 101 checks until none waits.
void ReleaseGateWaiters(JobRecord *job) {
  for (uint32_t check = 1;; ++check) {
    PlainMutex_Lock(&job->mutex, __func__, __LINE__);
    bool waiting = job->gateWaiters != 0 && job->valid != 0;
    PlainMutex_Unlock(&job->mutex);
    if (!waiting) return;
    if (check % kGatePostInterval == 0)
      TrackedSemaphore_Post(job->openModeSemaphore, __func__, __LINE__);
    sched_yield();
  }
}

// Data-set lock held: frees the complete buffers at the head of the queue.
void FreeCompleteHead(DataSetRecord *dataSet) {
  while (dataSet->queueHead != nullptr && dataSet->queueHead->pending == 0)
    DSET_FreeFirstReadBuffer(dataSet);
}

// Whether the data set is counted in the job's open count.
bool CountedOpen(const JobRecord *job, const DataSetRecord *dataSet) {
  return (dataSet->stateFlags & DSET_F_OPENED) != 0 &&
         !(job->cachingOff != 0 && dataSet->openError != 0);
}

}  // namespace

extern "C" {

uint32_t JOB_InsertOpenList(JobRecord *job) {
  if (job == nullptr || job->mutex == nullptr) return VORN_ERR_INVALID_PARAMETER;
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  if (job->openCount >= job->occupied) {
    PlainMutex_Unlock(&job->mutex);
    return VORN_STATUS_OPEN_LIST_FULL;
  }
  if (job->openCount >= job->openLimit) {
    PlainMutex_Unlock(&job->mutex);
    return VORN_STATUS_OPEN_LIST_AT_MAXIMUM;
  }
  uint32_t slot = 0, openError = 0;
  DataSetRecord *dataSet = ChooseDataSet(job, &slot, &openError);
  PlainMutex_Unlock(&job->mutex);
  if (dataSet == nullptr) return VORN_ERR_INTERNAL;

  // A data set discarded or failed before keeps its error and is not opened.
  uint32_t result = openError != 0 ? openError : OpenThroughTable(job, dataSet);
  if (result != 0)
    VORN_DEBUG_PRINT(DBG_OPENS, 3, "dSet=%x, open failed %x\n", dataSet->ringSlot, result);

  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  dataSet->stateFlags = (dataSet->stateFlags & ~DSET_F_OPENING) | DSET_F_OPENED;
  dataSet->pieceOffset = 0;
  dataSet->streamIndex = 0;
  dataSet->openError = result;
  if (job->savedOpenCursor != JOB_CURSOR_NONE) {
    job->openCursor = job->savedOpenCursor;
    job->savedOpenCursor = JOB_CURSOR_NONE;
  } else {
    job->openCursor = slot;
  }
  if (CountedOpen(job, dataSet)) ++job->openCount;
  TrackedSemaphore_Post(dataSet->openSemaphore, __func__, __LINE__);
  PlainMutex_Unlock(&dataSet->lock);

  for (; job->readersWaiting != 0; --job->readersWaiting)
    TrackedSemaphore_Post(job->readSemaphore, __func__, __LINE__);
  if (job->reopenResume == 0) {
    PlainMutex_Unlock(&job->mutex);
    return 0;
  }
  job->readGate = JOB_READ_GATE_RUN;
  for (uint32_t i = 0; i < job->gateWaiters; ++i)
    TrackedSemaphore_Post(job->openModeSemaphore, __func__, __LINE__);
  job->reopenResume = 0;
  PlainMutex_Unlock(&job->mutex);
  ReleaseGateWaiters(job);
  return 0;
}

uint32_t JOB_RemoveOpenList(JobRecord *job, DataSetRecord *dataSet) {
  if (job == nullptr || dataSet == nullptr || job->mutex == nullptr)
    return VORN_ERR_INVALID_PARAMETER;
  for (;;) {
    PlainMutex_Lock(&job->mutex, __func__, __LINE__);
    const uint32_t slot = dataSet->ringSlot;
    if (slot >= JOB_RING_SLOTS || job->ring[slot] != dataSet) {
      PlainMutex_Unlock(&job->mutex);
      return VORN_ERR_INVALID_HANDLE_TAG;
    }
    PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
    if ((dataSet->stateFlags & DSET_F_OPENED) == 0) {
      PlainMutex_Unlock(&dataSet->lock);
      PlainMutex_Unlock(&job->mutex);
      return VORN_ERR_INVALID_HANDLE_TAG;
    }
    // With no read worker left in the job nobody can finish the data set's
    // read: it leaves as it is instead of being waited for for ever.
    const bool idle = dataSet->activeReaders == 0;
    if ((dataSet->readDone != 0 && idle) || (idle && job->activeReaders == 0)) {
      FreeCompleteHead(dataSet);
      if (CountedOpen(job, dataSet) && job->openCount > 0) --job->openCount;
      if (dataSet->readDone != 0 && job->doneCount > 0) --job->doneCount;
      job->ring[slot] = nullptr;
      if (job->occupied > 0) --job->occupied;
      const uint32_t result =
          job->openCount <= job->openRestartMark ? VORN_STATUS_OPEN_LIST_BELOW_LIMIT : 0;
      PlainMutex_Unlock(&dataSet->lock);
      PlainMutex_Unlock(&job->mutex);
      return result;
    }
    dataSet->readError = VORN_STATUS_DATA_SET_DISCARDED;
    FreeCompleteHead(dataSet);
    PlainMutex_Unlock(&dataSet->lock);
    PlainMutex_Unlock(&job->mutex);
    sched_yield();
  }
}

}  // extern "C"
