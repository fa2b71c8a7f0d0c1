// data_set.cc: creation and destruction of data-set records, their stream
// slots and stream locks, and the discard of a scanned data set the engine
// passes over (the queue of buffers hung on them is read_queue.cc).
//
// Lock order: the job mutex before the data-set lock.

#include <sched.h>
#include <stdlib.h>
#include <string.h>

#include "backup_job.h"
#include "backup_unit_calls.h"
#include "debug_log.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"
#include "zinfo.h"

// The restore unit's fields of kind-2 records.

namespace {

// A data set with serverSpecific set gets exactly this many slots, whatever its options and entry
// counts say.
constexpr uint32_t kServerSpecificSlots = 5;
// Either bit alone is enough to drop the data streams, because the mask is tested for any overlap
// and not for equality.
constexpr uint32_t kOpenModeNoStreams = 0x100u | 0x100000u;
constexpr uint32_t kOpenModeNoEAs = 0x200u;
constexpr uint32_t kOpenModeKeepAccessTime = 0x40000u;
constexpr uint32_t kOpenModeNoRecall = 0x20000u;
constexpr uint32_t kScanNoRecall = 0x2000u;
// The lock pass overwrites the whole lockState byte with kLocked, so the wanted bit is gone
// afterwards. Once unlocked, a slot is skipped by the next lock pass until it is marked wanted
// again.
constexpr uint8_t kLockWanted = 0x1u;
constexpr uint8_t kLocked = 0x10u;

void FreeGrowText(GrowText *text) {
  MemFree(text->text);
  text->text = nullptr;
  text->length = text->capacity = 0;
}

// The result can be null, and so can single entries of the table; each caller tests both before it
// calls through them.
const FSTable *TableOf(const DataSetRecord *dataSet) {
  return reinterpret_cast<const FSTable *>(dataSet->fsTable);
}

// The counts are reset together with the pointer, so a later loop over streamCount + eaCount ends
// at once instead of indexing freed slots.
void FreeStreams(DataSetRecord *dataSet) {
  MemFree(dataSet->fileHandle.streams);
  dataSet->fileHandle.streams = nullptr;
  dataSet->fileHandle.streamCount = 0;
  dataSet->fileHandle.eaCount = 0;
}

}  // namespace

extern "C" {

// Returns null on failure and stores the reason in *status when status is given. On success
// *status is not written, so the caller goes by the returned pointer.
DataSetRecord *DSET_Create(JobRecord *job, uint32_t *status, uint32_t kind) {
  if (kind != DSET_KIND_BACKUP && kind != DSET_KIND_RESTORE) {
    VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 3, "%s", "Unknown Job Type\n");
    if (status != nullptr) *status = VORN_ERR_INVALID_PARAMETER;
    return nullptr;
  }
  // The zero fill is what lets DSET_Destroy run on a half-built record: fields that were not
  // reached yet are still null or zero.
  auto *dataSet = static_cast<DataSetRecord *>(MemCalloc(1, sizeof(DataSetRecord)));
  if (dataSet == nullptr) {
    if (status != nullptr) *status = VORN_ERR_OUT_OF_MEMORY;
    return nullptr;
  }
  dataSet->kind = kind;
  // The sentinel must be ruled out before any bit of openMode is tested, since its own bits say
  // nothing about the open.
  dataSet->openMode = OPEN_MODE_UNSET;
  bool ok = true;
  if (kind == DSET_KIND_BACKUP) {
    memcpy(dataSet->tag, DSET_TAG_BACKUP, 4);
    dataSet->mode = JOB_MODE_BACKUP;
    dataSet->scanInfo = static_cast<ScanInformation *>(MemCalloc(1, sizeof(ScanInformation)));
    if (dataSet->scanInfo != nullptr) {
      dataSet->scanInfo->size = SCAN_INFO_SIZE;
      dataSet->scanInfo->rest = SCAN_INFO_SIZE - 2;
    }
    dataSet->openSemaphore = TrackedSemaphore_Create("VORN DataSet Open Synchronisation", 0);
    dataSet->readSemaphore = TrackedSemaphore_Create("VORN DataSet Read Synchronisation", 0);
    ok = dataSet->scanInfo != nullptr && dataSet->openSemaphore != nullptr &&
         dataSet->readSemaphore != nullptr;
  } else {
    // The restore path's own fields are added by its unit.
    memcpy(dataSet->tag, DSET_TAG_RESTORE, 4);
    dataSet->mode = JOB_MODE_RESTORE;
    const RestoreFieldHooks *restore = JOB_RestoreFieldHooks();
    // A missing hook counts as success. Any nonzero answer counts as failure and reaches the
    // caller as out of memory, whatever the hook's own code was.
    if (restore->createDataSetFields != nullptr) ok = restore->createDataSetFields(dataSet) == 0;
  }
  if (ok) ok = PlainMutex_Create(&dataSet->lock) == 0;
  if (ok) ok = (dataSet->logLock = TrackedMutex_Create("VornDSetLogErrorLock")) != nullptr;
  if (!ok) {
    // The kind is already set here, so for a restore record the destroy hook, when there is one,
    // runs even if the create hook has just failed.
    DSET_Destroy(dataSet);
    if (status != nullptr) *status = VORN_ERR_OUT_OF_MEMORY;
    return nullptr;
  }
  dataSet->fileHandle.flags = job != nullptr && job->mailDatabaseJob != 0 ? 1 : 0;
  // Gives code that is handed only the fileHandle, such as the functions of the file system table,
  // a way back to the record.
  dataSet->fileHandle.owningDataSet = dataSet;
  dataSet->job = job;
  return dataSet;
}

// Takes no lock and does not touch the job's ring or lists, so the caller must first make sure
// that nobody else can reach the record. The result is that of the restore hook, or 0; what Close
// answers is not passed on.
uint32_t DSET_Destroy(DataSetRecord *dataSet) {
  if (dataSet == nullptr) return 0;
  uint32_t result = 0;
  const RestoreFieldHooks *restore = JOB_RestoreFieldHooks();
  if (dataSet->kind == DSET_KIND_RESTORE && restore->destroyDataSetFields != nullptr)
    result = restore->destroyDataSetFields(dataSet);
  const FSTable *table = TableOf(dataSet);
  // The close comes before the path and stream memory is freed, because Close works on the
  // fileHandle that holds them. Restore records are not closed here.
  if (dataSet->kind == DSET_KIND_BACKUP && (dataSet->stateFlags & DSET_F_OPENED) != 0 &&
      table != nullptr && table->Close != nullptr) {
    uint32_t flags = dataSet->openMode != OPEN_MODE_UNSET &&
                             (dataSet->openMode & kOpenModeKeepAccessTime) != 0
                         ? 0x20u
                         : 0u;
    table->Close(&dataSet->fileHandle, flags);
  }
  TrackedSemaphore_Destroy(dataSet->openSemaphore);
  TrackedSemaphore_Destroy(dataSet->readSemaphore);
  free(dataSet->nameList);  // libkrvut lists live on the system heap
  MemFree(dataSet->fileHandle.path);
  MemFree(dataSet->fileHandle.resourceName);
  MemFree(dataSet->fileHandle.linuxPath);
  MemFree(dataSet->fileHandle.secondLinuxPath);
  MemFree(dataSet->fileHandle.userName);
  MemFree(dataSet->byteFullPath);
  MemFree(dataSet->mailFullPath);
  MemFree(dataSet->mailFullPathUpper);
  TrackedMutex_Destroy(dataSet->mailPathLock);
  DSET_FreeLinkRecord(dataSet);
  for (uint32_t i = 0; i < JOB_NAME_SPACES; ++i) {
    MemFree(dataSet->names[i]);
    MemFree(dataSet->byteNames[i]);
    MemFree(dataSet->widePaths[i]);
    MemFree(dataSet->bytePaths[i]);
  }
  MemFree(dataSet->entryInfo);
  FreeGrowText(&dataSet->readLog);
  FreeGrowText(&dataSet->openLog);
  TrackedMutex_Destroy(dataSet->fileHandle.streamAccessLock);
  MemFree(dataSet->scanInfo);
  while (dataSet->queueHead != nullptr) DSET_FreeFirstReadBuffer(dataSet);
  FreeStreams(dataSet);
  // The record's locks go last, after the steps above that are still handed the whole record, such
  // as DSET_FreeFirstReadBuffer.
  TrackedMutex_Destroy(dataSet->logLock);
  PlainMutex_Destroy(dataSet->lock);
  MemFree(dataSet);
  return result;
}

// Replaces the slot array: the streams come first and the extended attributes follow. For a plain
// file with word268 = 2, eaCount = 3 and both options on, streams is 3 and extra is 3, so six
// slots are allocated; a directory with the same counts gets 1 + 3. There is at least one slot on
// success.
uint32_t DSET_DynamicStreamAlloc(DataSetRecord *dataSet, uint32_t optionFlags, uint32_t,
                                 uint32_t openMode) {
  if (dataSet == nullptr) return VORN_ERR_INVALID_PARAMETER;
  // Freeing first means that a failed allocation below leaves a null array with zero counts, not
  // the old slots.
  FreeStreams(dataSet);
  uint32_t streams = 1;
  uint32_t extra = 0;
  if (dataSet->serverSpecific != 0) {
    streams = kServerSpecificSlots;
  } else {
    uint32_t flags = optionFlags;
    // The open mode can only take options away; it never adds one that optionFlags lacks.
    if (openMode != OPEN_MODE_UNSET) {
      if ((openMode & kOpenModeNoStreams) != 0) flags &= ~JOB_OPT_DATA_STREAMS;
      if ((openMode & kOpenModeNoEAs) != 0) flags &= ~JOB_OPT_EXTENDED_ATTRIBUTES;
    }
    const zInfo *info = dataSet->entryInfo;
    uint32_t dataStreams = info != nullptr ? info->word268 : 0;
    uint32_t attributes = info != nullptr ? info->eaCount : 0;
    // Bounded so that a damaged count cannot ask for gigabytes of slots.
    if (dataStreams > 4096) dataStreams = 4096;
    // With both limits reached the request is 1 + 4096 + 65536 = 69633 slots.
    if (attributes > 65536) attributes = 65536;
    if (dataSet->isDirectory == 0 && (flags & JOB_OPT_DATA_STREAMS) != 0)
      streams = 1 + dataStreams;
    if ((flags & JOB_OPT_EXTENDED_ATTRIBUTES) != 0) extra = attributes;
  }
  auto *slots = static_cast<StreamEntry *>(MemCalloc(streams + extra, sizeof(StreamEntry)));
  if (slots == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  dataSet->fileHandle.streams = slots;
  dataSet->fileHandle.streamCount = streams;
  dataSet->fileHandle.eaCount = extra;
  return 0;
}

// Tries every slot marked as wanted and does not stop or roll back on a failure. streamLockState
// ends as 0 when nothing was locked, 1 when all attempts worked, 2 when at least one failed and 3
// when the open mode skips locking. If slot 0 locks and slot 2 fails, the state is 2, slot 2's
// code is returned and slot 0 stays locked until DSET_UnlockDataSetStreams.
uint32_t DSET_LockDataSetStreams(DataSetRecord *dataSet, JobRecord *job) {
  if (dataSet == nullptr) return VORN_ERR_INVALID_PARAMETER;
  if (dataSet->openMode != OPEN_MODE_UNSET && (dataSet->openMode & 0xFu) == 3) {
    dataSet->streamLockState = 3;
    return 0;
  }
  dataSet->streamLockState = 0;
  const FSTable *table = TableOf(dataSet);
  uint32_t scanFlags = job != nullptr && job->scanControl != nullptr ? job->scanControl->scanType : 0;
  uint32_t result = 0;
  uint32_t total = dataSet->fileHandle.streamCount + dataSet->fileHandle.eaCount;
  for (uint32_t i = 0; i < total && dataSet->fileHandle.streams != nullptr; ++i) {
    StreamEntry *slot = &dataSet->fileHandle.streams[i];
    // For remote data either the open mode or the scan type can rule out the lock on stream 0.
    // Skipping it is not a failure and leaves streamLockState alone; the other slots are still
    // tried.
    if (i == 0 && dataSet->remoteData != 0 &&
        ((dataSet->openMode != OPEN_MODE_UNSET && (dataSet->openMode & kOpenModeNoRecall) != 0) ||
         (scanFlags & kScanNoRecall) != 0)) {
      VORN_DEBUG_PRINT(DBG_OPENS, 3, "%s", "not locking stream 0\n");
      continue;
    }
    if ((slot->lockState & kLockWanted) == 0) continue;
    uint32_t code = table != nullptr && table->LockStream != nullptr
                        ? table->LockStream(&dataSet->fileHandle, i, 0, 0, slot->size, 0)
                        : FS_ERR_NOT_SUPPORTED;
    if (code == 0) {
      slot->lockState = kLocked;
      // State 2 is sticky: a later success must not hide an earlier failure.
      if (dataSet->streamLockState != 2) dataSet->streamLockState = 1;
    } else {
      dataSet->streamLockState = 2;
      result = code;
    }
  }
  return result;
}

// A slot whose unlock fails keeps its kLocked bit, so another call tries it again. The last
// failure code is returned, and streamLockState is not changed.
uint32_t DSET_UnlockDataSetStreams(DataSetRecord *dataSet) {
  if (dataSet == nullptr) return VORN_ERR_INVALID_PARAMETER;
  const FSTable *table = TableOf(dataSet);
  uint32_t result = 0;
  uint32_t total = dataSet->fileHandle.streamCount + dataSet->fileHandle.eaCount;
  for (uint32_t i = 0; i < total && dataSet->fileHandle.streams != nullptr; ++i) {
    StreamEntry *slot = &dataSet->fileHandle.streams[i];
    if ((slot->lockState & kLocked) == 0) continue;
    uint32_t code = table != nullptr && table->UnLockStream != nullptr
                        ? table->UnLockStream(&dataSet->fileHandle, i, 0, slot->size)
                        : FS_ERR_NOT_SUPPORTED;
    if (code == 0)
      slot->lockState = static_cast<uint8_t>(slot->lockState & ~kLocked);
    else
      result = code;
  }
  return result;
}

uint32_t DSET_DestroyCache(DataSetRecord *dataSet, uint32_t handle) {
  if (dataSet == nullptr) return VORN_ERR_INVALID_PARAMETER;
  JobRecord *job = dataSet->job;
  // The handle must still lead to this very record, or the slot has been emptied or reused.
  // JOB_FindDataSet takes the job mutex itself, so the check has to come before the lock below.
  if (job == nullptr || JOB_FindDataSet(job, handle) != dataSet) return VORN_STATUS_DATA_SET_DISCARDED;
  uint32_t slot = DATA_SET_HANDLE_SLOT(handle);
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  // A data set the engine has open is left untouched in the ring, and the call still answers 0.
  if ((dataSet->stateFlags & DSET_F_ENGINE_OPEN) != 0) {
    PlainMutex_Unlock(&dataSet->lock);
    PlainMutex_Unlock(&job->mutex);
    return 0;
  }
  // Remembered now because the flags can change while the wait loop has the locks released; the
  // hand-back decision at the end needs the state at entry.
  const bool neverOpened = (dataSet->stateFlags & (DSET_F_OPENING | DSET_F_OPENED)) == 0;
  if (neverOpened) dataSet->openError = VORN_STATUS_DATA_SET_DISCARDED;
  dataSet->readError = VORN_STATUS_DATA_SET_DISCARDED;
  uint32_t result = 0;
  if (job->jobOpenMode == OPEN_MODE_UNSET || job->cachingOff != 0 ||
      (dataSet->stateFlags & (DSET_F_OPENING | DSET_F_OPENED)) == 0) {
    // Nothing was opened for it: it only leaves the ring. (A data set that
    // was never opened has no reader to wait for.)
    PlainMutex_Unlock(&dataSet->lock);
  } else {
    // Waits until the read is done and no reader is active, or the job turns invalid. Each round
    // frees finished buffers from the front of the queue, stopping at the first pending one, then
    // drops both locks so that workers can get on.
    while (!(dataSet->readDone != 0 && dataSet->activeReaders == 0) && job->valid != 0) {
      while (dataSet->queueHead != nullptr && dataSet->queueHead->pending == 0)
        DSET_FreeFirstReadBuffer(dataSet);
      PlainMutex_Unlock(&dataSet->lock);
      PlainMutex_Unlock(&job->mutex);
      uint32_t code = StartJobOpen(job);
      if (code == VORN_ERR_OUT_OF_MEMORY) {
        result = code;
        // Both locks are taken again before leaving, because the code after the loop changes
        // counters and unlocks them.
        PlainMutex_Lock(&job->mutex, __func__, __LINE__);
        PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
        break;
      }
      if (code != 0) VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 3, "StartJobOpen returned %x", code);
      sched_yield();
      PlainMutex_Lock(&job->mutex, __func__, __LINE__);
      PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
      // Without an open-ahead worker, or with no read worker left in the
      // job, nothing can finish the read: the wait ends once no open runs.
      if (dataSet->activeReaders == 0 && (dataSet->stateFlags & DSET_F_OPENING) == 0 &&
          (job->activeReaders == 0))
        break;
    }
    // Counters move only with the flags they count.
    if ((dataSet->stateFlags & DSET_F_OPENED) != 0 && job->openCount > 0) --job->openCount;
    if (dataSet->readDone != 0 && job->doneCount > 0) --job->doneCount;
    PlainMutex_Unlock(&dataSet->lock);
  }
  // The slot is compared again since the job mutex may have been free during the wait; clearing it
  // blindly could drop another data set.
  if (slot < JOB_RING_SLOTS && job->ring[slot] == dataSet) {
    job->ring[slot] = nullptr;
    if (job->occupied > 0) --job->occupied;
  }
  // A data set nothing was opened for, of a job whose scan worker runs on a
  // thread of its own, goes back to that worker to be destroyed: its blocks
  // came from the worker's allocator, and freeing them here would contend
  // with the worker for it at every step.
  const bool handBack = neverOpened && job->cachingOff == 0 && job->synchronous == 0;
  PlainMutex_Unlock(&job->mutex);
  // A nonzero answer means the dead list has taken the record over, so it must not be touched
  // again. With 0 it is still ours to destroy.
  if (!handBack || JOB_PutDeadDataSet(job, dataSet) == 0) DSET_Destroy(dataSet);
  return result == VORN_ERR_OUT_OF_MEMORY ? 0 : result;
}

}  // extern "C"
