// restore_write.cc: the work of WriteDataSet: one buffer of a restore data
// set's SIDF stream is decoded by the restore step in line, straight from
// the engine's bytes; only when buffers of the data set are still queued
// is it copied and queued behind them. A data set whose restore failed stays failed: every
// later write answers the same error without queueing.
//
// The data set is held (activeSteps) from its look-up to the end of the
// call, so a close or a release on another thread waits for this write
// instead of freeing the record under it.

#include <string.h>

#include "connection.h"
#include "debug_log.h"
#include "error_log.h"
#include "restore_internal.h"
#include "restore_job.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

// A failed restore with the engine's delete-on-failure bit removes the
// target, once, through the data set's own table, and only when this data
// set created it: a file that existed before the restore is never removed.
void DeleteFailedTarget(DataSetRecord *dataSet) {
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  const bool wanted = (dataSet->restoreMode & RESTORE_MODE_DELETE_ON_FAILURE) != 0 &&
                      dataSet->restoreError != 0 &&
                      (dataSet->stateFlags & DSET_F_TARGET_CREATED) != 0 &&
                      (dataSet->nameFlags & RESTORE_NAME_TARGET_EXISTS) == 0 &&
                      dataSet->targetDeleted == 0;
  PlainMutex_Unlock(&dataSet->lock);
  if (!wanted) return;
  if (RESTORE_DeleteCreatedTarget(dataSet) == 0) {
    dataSet->targetDeleted = 1;
    return;
  }
  const FSTableView *table = dataSet->fsTable;
  auto remove = table != nullptr
                    ? reinterpret_cast<FSDeleteFileFn>(table->slots[FS_SLOT_DELETE_FILE])
                    : nullptr;
  uint32_t code = remove != nullptr ? remove(&dataSet->fileHandle, 0) : FS_ERR_NOT_SUPPORTED;
  if (code != 0) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "FS_DeleteFile failed: %x\n", code);
    return;
  }
  dataSet->targetDeleted = 1;
}

// Queues the buffer unless the data set refuses it. The result of the
// checks; *queued tells whether the buffer now belongs to the queue.
uint32_t QueueBuffer(DataSetRecord *dataSet, ReadBuffer *buffer, bool *queued) {
  uint32_t result = 0;
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  if ((dataSet->stateFlags & DSET_F_RESTORE_OPEN) == 0) {
    result = VORN_ERR_INVALID_PARAMETER;
  } else if (dataSet->restoreError != 0) {
    result = dataSet->restoreError;
    dataSet->stateFlags |= DSET_F_RESTORE_FAILED;
  } else {
    DSET_QueueWriteBuffer(dataSet, buffer);
    *queued = true;
  }
  PlainMutex_Unlock(&dataSet->lock);
  return result;
}

uint32_t WriteToDataSet(JobRecord *job, DataSetRecord *dataSet, uint32_t handle, uint32_t length,
                        const void *bytes) {
  LogWriteBuffer(bytes, length);
  uint32_t result = 0;
  if (restore::OwnStepInstalled() &&
      restore::DecodeInLine(job, dataSet, static_cast<const uint8_t *>(bytes), length, &result)) {
    DeleteFailedTarget(dataSet);
    return result;
  }
  ReadBuffer *buffer = NewReadBuffer();
  if (buffer == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  if (AllocVORNWriteBuffer(buffer, length) != 0) {
    FreeVORNWriteBuffer(buffer);
    return VORN_ERR_OUT_OF_MEMORY;
  }
  memcpy(buffer->data, bytes, length);
  buffer->used = length;
  buffer->pending = 0;

  bool queued = false;
  result = QueueBuffer(dataSet, buffer, &queued);
  if (queued) {
    result = StartJobRestore(job, handle);
    if (result != 0) {
      // Still queued: take it back (else the step has taken it).
      PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
      const bool removed = DSET_RemoveWriteBuffer(dataSet, buffer) == 0;
      PlainMutex_Unlock(&dataSet->lock);
      if (removed) FreeVORNWriteBuffer(buffer);
    } else {
      PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
      if (dataSet->restoreError != 0) {
        result = dataSet->restoreError;
        dataSet->stateFlags |= DSET_F_RESTORE_FAILED;
      }
      PlainMutex_Unlock(&dataSet->lock);
    }
  }
  if (!queued) FreeVORNWriteBuffer(buffer);
  DeleteFailedTarget(dataSet);
  return result;
}

}  // namespace

extern "C" uint32_t RESTORE_WriteDataSet(Connection *connection, uint32_t handle, uint32_t length,
                                         const void *bytes) {
  JobRecord *job = JOB_FindJob(connection, handle);
  if (job == nullptr) return VORN_ERR_INVALID_DATA_SET_HANDLE;
  if (job->mode != JOB_MODE_RESTORE) {
    // A backup data set is never open for restore.
    return JOB_FindDataSet(job, handle) != nullptr ? VORN_ERR_INVALID_PARAMETER
                                                   : VORN_ERR_INVALID_DATA_SET_HANDLE;
  }
  DataSetRecord *dataSet = RESTORE_HoldDataSet(job, handle);
  if (dataSet == nullptr) return VORN_ERR_INVALID_DATA_SET_HANDLE;
  uint32_t result = WriteToDataSet(job, dataSet, handle, length, bytes);
  RESTORE_ReleaseDataSet(dataSet);
  return result;
}
