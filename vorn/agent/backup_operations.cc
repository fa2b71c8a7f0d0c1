// backup_operations.cc: the engine's open of a scanned data set for backup
// and its read of the data set's SIDF stream.
//
// The open finds the job and the data set and hands the open to the backup
// unit (JOB_EngineOpenDataSet), which waits until the open-ahead worker has
// opened the data set. What the open wrote into the data set's open log
// goes to the connection's error log once, after the open, under the log
// lock (never together with a data-set lock).
//
// The read hands the engine the buffers the read workers completed
// (JOB_ReadQueuedBuffers, read_queue.cc): fewer bytes than asked only at
// the end of the data set (0 once the end was delivered) and a read error
// as soon as one is recorded, so the engine never receives a short stream.

#include "backup_operations.h"

#include <cstring>

#include "agent_globals.h"
#include "agent_operations.h"
#include "backup_job.h"
#include "connection.h"
#include "debug_log.h"
#include "error_log.h"
#include "fs_table.h"
#include "quillpost.h"
#include "restore_job.h"
#include "scan_operations.h"
#include "sized_alloc.h"
#include "temp_file.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

// The log a log job reads starts again at its first byte.
void RewindLog(Connection *connection, int32_t kind) {
  TempFile *log = kind == 0 ? &connection->errorLog : &connection->skippedLog;
  if (connection->logLock != nullptr) TrackedMutex_Lock(connection->logLock, __func__, __LINE__);
  log->offset = 0;
  if (connection->logLock != nullptr) TrackedMutex_Unlock(connection->logLock);
}

// Moves a growable text of the data set (under its log lock) into the
// connection's error log (under the connection's log lock, never both).
void FlushText(Connection *connection, DataSetRecord *dataSet, GrowText DataSetRecord::*which) {
  TrackedMutex_Lock(dataSet->logLock, __func__, __LINE__);
  GrowText text = dataSet->*which;
  dataSet->*which = GrowText{};
  TrackedMutex_Unlock(dataSet->logLock);
  if (text.text == nullptr) return;
  if (text.length != 0) {
    if (connection->logLock != nullptr)
      TrackedMutex_Lock(connection->logLock, __func__, __LINE__);
    uint32_t code = WriteTempFile(&connection->errorLog, text.text, text.length, nullptr);
    if (connection->logLock != nullptr) TrackedMutex_Unlock(connection->logLock);
    if (code != 0) VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "WriteTempFile failed %x\n", code);
  }
  MemFree(text.text);
}

// A server-specific item that cannot be opened is named in the skipped
// data sets' log when the engine asked for that log.
void LogFailedServerItem(Connection *connection, JobRecord *job, DataSetRecord *dataSet,
                         uint32_t code) {
  if (dataSet->serverSpecific == 0) return;
  if (job->scanControl != nullptr && job->scanControl->createSkippedDataSetsFile != 0)
    CONN_LogSkippedDataSetNameList(connection, dataSet->nameList, static_cast<int32_t>(code));
  else
    VORN_DEBUG_PRINT(DBG_OPENS, 3, "%s",
                     "scanControl->createSkippedDataSetsFile is zero scan error not logged for "
                     "SSI\n");
}

uint32_t OpenInFrame(Connection *connection, uint32_t handle, uint32_t openMode,
                     uint32_t *engineHandle) {
  JobRecord *job = JOB_FindJob(connection, handle);
  // The restore job shares the list; its data sets are never opened here.
  if (job == nullptr || job->mode != JOB_MODE_BACKUP) {
    VORN_DEBUG_PRINT(DBG_OPENS, 3, "%s", "Invalid sequence number to find job.\n");
    return VORN_ERR_INVALID_SEQUENCE_NUMBER;
  }
  const int32_t logKind = scanops::LogJobKind(job);
  if (logKind >= 0) {
    *engineHandle = handle | DATA_SET_HANDLE_BACKUP_BIT;
    RewindLog(connection, logKind);
    return 0;
  }
  DataSetRecord *dataSet = JOB_FindDataSet(job, handle);
  if (dataSet == nullptr || dataSet->kind != DSET_KIND_BACKUP) {
    VORN_DEBUG_PRINT(DBG_OPENS, 3, "%s", "Invalid sequence number to find dataset.\n");
    return VORN_ERR_INVALID_SEQUENCE_NUMBER;
  }
  *engineHandle = 0;
  uint32_t code = JOB_EngineOpenDataSet(job, dataSet, handle, openMode, engineHandle);
  if (code != 0) LogFailedServerItem(connection, job, dataSet, code);
  FlushText(connection, dataSet, &DataSetRecord::openLog);
  return code;
}

// A log job reads its log from the read position, under the log lock
// (other jobs of the connection append meanwhile).
uint32_t ReadLog(Connection *connection, int32_t kind, uint32_t wanted, uint32_t *bytesRead,
                 void *buffer) {
  TempFile *log = kind == 0 ? &connection->errorLog : &connection->skippedLog;
  if (connection->logLock != nullptr) TrackedMutex_Lock(connection->logLock, __func__, __LINE__);
  void *destination = buffer;
  uint32_t count = 0;
  // A log that was never created holds nothing to read.
  uint32_t code = log->tag == TEMP_FILE_TAG ? ReadTempFile(log, 0, &destination, &wanted, &count)
                                            : 0;
  if (connection->logLock != nullptr) TrackedMutex_Unlock(connection->logLock);
  *bytesRead = count;
  return code;
}

uint32_t ReadInFrame(Connection *connection, uint32_t handle, uint32_t wanted, uint32_t *bytesRead,
                     uint8_t *buffer) {
  if ((handle & DATA_SET_HANDLE_BACKUP_BIT) == 0 || handle == VORN_STATUS_NO_HANDLE) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Data set handle is invalid\n");
    return VORN_ERR_INVALID_DATA_SET_HANDLE;
  }
  JobRecord *job = JOB_FindJob(connection, handle);
  if (job == nullptr || job->mode != JOB_MODE_BACKUP) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "No job in this connection\n");
    return VORN_ERR_INVALID_PARAMETER;
  }
  const int32_t logKind = scanops::LogJobKind(job);
  if (logKind >= 0) return ReadLog(connection, logKind, wanted, bytesRead, buffer);
  // Only a data set the engine holds open is read (JOB_ReadQueuedBuffers
  // tests it): a handle kept after its close names whatever the slot holds
  // now.
  DataSetRecord *dataSet = JOB_FindDataSet(job, handle);
  if (dataSet == nullptr || dataSet->kind != DSET_KIND_BACKUP) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Could not get next data set\n");
    return VORN_ERR_INVALID_DATA_SET_HANDLE;
  }
  uint32_t ended = 0;
  uint32_t copied = 0;
  uint32_t code = JOB_ReadQueuedBuffers(job, dataSet, wanted, buffer, &copied, &ended);
  if (ended != 0) FlushText(connection, dataSet, &DataSetRecord::readLog);
  *bytesRead = copied;
  return code;
}

// A log job's close empties its log: what the engine read is not read again.
void EmptyLog(Connection *connection, int32_t kind) {
  TempFile *log = kind == 0 ? &connection->errorLog : &connection->skippedLog;
  if (connection->logLock != nullptr) TrackedMutex_Lock(connection->logLock, __func__, __LINE__);
  log->offset = 0;
  log->total = 0;
  if (connection->logLock != nullptr) TrackedMutex_Unlock(connection->logLock);
}

// A restore data set is destroyed at once, after the restore step and
// every write on another thread let go of it (none can take it anew once
// it is marked closing); its close reports the first restore error, or a
// missing trailer.
uint32_t CloseRestoreDataSet(JobRecord *job, DataSetRecord *dataSet) {
  static const char kRecord[3] = {'C', 'D', 'S'};
  if (SwitchLogWriteBuffers != 0) LogWriteBuffer(kRecord, sizeof kRecord);
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  dataSet->stateFlags |= DSET_F_CLOSING;
  if ((dataSet->stateFlags & DSET_F_RESTORE_DONE) == 0) dataSet->stateFlags |= DSET_F_CLOSE_WAITING;
  while (__atomic_load_n(&dataSet->activeSteps, __ATOMIC_ACQUIRE) != 0) {
    PlainMutex_Unlock(&dataSet->lock);
    if (dataSet->closeSemaphore != nullptr)
      TrackedSemaphore_TimedWait(dataSet->closeSemaphore, 1, __func__, __LINE__);
    PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  }
  dataSet->stateFlags &= ~DSET_F_CLOSE_WAITING;
  const uint32_t flags = dataSet->stateFlags;
  const uint32_t restoreError = dataSet->restoreError;
  uint32_t code = (flags & DSET_F_RESTORE_FAILED) == 0 ? restoreError : 0;
  PlainMutex_Unlock(&dataSet->lock);
  if (DSET_UpdateHardLink(dataSet) != 0)
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Updating Hardlink failed.\n");
  JOB_DequeueRestoreDataSet(job, dataSet);
  uint32_t destroyed = DSET_Destroy(dataSet);
  if (code == 0) code = destroyed;
  if (code == 0 && (flags & DSET_F_TRAILER_SEEN) == 0 && restoreError == 0) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s",
                     "The trailer or some of the data buffers are not received.\n");
    code = VORN_ERR_TRAILER_NOT_FOUND;
  }
  return code;
}

// The data set the engine holds open under this backup handle, or NULL: a
// handle kept after its close names whatever the slot holds now.
DataSetRecord *EngineOpenDataSet(JobRecord *job, uint32_t handle) {
  DataSetRecord *dataSet = JOB_FindDataSet(job, handle);
  if (dataSet == nullptr || dataSet->kind != DSET_KIND_BACKUP) return nullptr;
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  const uint32_t flags = dataSet->stateFlags;
  PlainMutex_Unlock(&dataSet->lock);
  return (flags & DSET_F_ENGINE_OPEN) != 0 ? dataSet : nullptr;
}

uint32_t CloseInFrame(Connection *connection, uint32_t *handle) {
  JobRecord *job = JOB_FindJob(connection, *handle);
  if (job == nullptr) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Failed to find job.\n");
    return VORN_ERR_INVALID_DATA_SET_HANDLE;
  }
  const int32_t logKind = scanops::LogJobKind(job);
  if (logKind >= 0) {
    EmptyLog(connection, logKind);
    return 0;
  }
  if (job->mode == JOB_MODE_RESTORE) {
    DataSetRecord *dataSet = JOB_FindDataSet(job, *handle);
    if (dataSet == nullptr || dataSet->kind != DSET_KIND_RESTORE) {
      VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Failed to find dataset.\n");
      return VORN_ERR_INVALID_DATA_SET_HANDLE;
    }
    if (connection->mailEngine != nullptr) dataSet->mailContext = connection->mailEngine;
    uint32_t code = CloseRestoreDataSet(job, dataSet);
    *handle = 0;
    return code;
  }
  if ((*handle & DATA_SET_HANDLE_BACKUP_BIT) == 0) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Invalid Dataset handle.\n");
    return VORN_ERR_INVALID_DATA_SET_HANDLE;
  }
  DataSetRecord *dataSet = EngineOpenDataSet(job, *handle);
  if (dataSet == nullptr) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Failed to find dataset.\n");
    return VORN_ERR_INVALID_DATA_SET_HANDLE;
  }
  if (connection->mailEngine != nullptr) dataSet->mailContext = connection->mailEngine;
  uint32_t linkCode = DSET_UpdateHardLink(dataSet);
  if (linkCode != 0)
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Updating Hardlink failed. Error=%u.\n", linkCode);
  if (connection->mailEngine != nullptr && (dataSet->fileHandle.flags & 0x10u) != 0)
    FinalizeQuillpostDatabaseTransfer(dataSet);
  uint32_t code = JOB_CloseBackupDataSet(job, dataSet);
  // Only a removal failure leaves the data set with the job (and the handle).
  if (code != VORN_ERR_INVALID_HANDLE_TAG) *handle = 0;
  return code;
}

// The modify mask and attributes a set-flag word asks for.
uint32_t ArchiveMask(uint32_t setFlags, uint32_t *attributes) {
  uint32_t mask = 0;
  if ((setFlags & 0x1u) != 0) {
    mask |= 0x2u;
    *attributes &= ~(0x20u | 0x40000000u);
  }
  if ((setFlags & 0x2u) != 0) mask |= 0x60u;
  if ((setFlags & 0x4u) != 0) mask |= 0x80u;
  if ((setFlags & 0x8u) != 0) {
    mask |= 0x2u;
    *attributes |= 0x20u;
  }
  if ((setFlags & 0x10u) != 0) {
    mask |= 0x2u;
    *attributes |= 0x40000000u;
  }
  return mask;
}

uint32_t ArchiveInFrame(Connection *connection, uint32_t handle, uint32_t setFlags,
                        uint32_t dateAndTime) {
  if ((handle & DATA_SET_HANDLE_BACKUP_BIT) == 0 || handle == VORN_STATUS_NO_HANDLE)
    return VORN_ERR_INVALID_DATA_SET_HANDLE;
  JobRecord *job = JOB_FindJob(connection, handle);
  if (job == nullptr || job->mode != JOB_MODE_BACKUP) return VORN_ERR_INVALID_PARAMETER;
  if (scanops::LogJobKind(job) >= 0) return 0;
  // Only a data set the engine holds open: a stale handle must never change
  // the attributes of whatever file took its slot.
  DataSetRecord *dataSet = EngineOpenDataSet(job, handle);
  if (dataSet == nullptr) return VORN_ERR_INVALID_DATA_SET_HANDLE;
  const FSTable *table = reinterpret_cast<const FSTable *>(dataSet->fsTable);
  if (table == nullptr) return VORN_ERR_INVALID_DATA_SET_HANDLE;
  if (table->IsArchiveStatusSupported != nullptr && table->IsArchiveStatusSupported() != 0)
    return VORN_ERR_NO_SUCH_PROPERTY;
  if (dataSet->isDirectory != 0 || dataSet->serverSpecific != 0) return 0;
  uint32_t attributes = dataSet->info != nullptr ? dataSet->info->attributes : 0;
  const uint32_t mask = ArchiveMask(setFlags, &attributes);
  if (mask == 0) return VORN_ERR_NOT_SUPPORTED;
  const uint32_t scanType = job->scanControl != nullptr ? job->scanControl->scanType : 0;
  if (dataSet->remoteData != 0 && (dataSet->openMode & OPEN_MODE_NO_RECALL) == 0 &&
      (scanType & 0x2000u) == 0 && (attributes & 0x400000u) != 0)
    attributes &= ~0x400000u;
  if (table->SetFileEntryInfo == nullptr ||
      table->SetFileEntryInfo(&dataSet->fileHandle, mask, connection->fsUserId, attributes,
                              dateAndTime) != 0)
    return VORN_ERR_SET_FILE_INFORMATION;
  return 0;
}

}  // namespace

extern "C" uint32_t CloseDataSet(uint32_t connection, uint32_t *dataSetHandle) {
  const char *function = "CloseDataSet";
  if (dataSetHandle == nullptr) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Dataset handle is NULL.\n");
    return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  }
  if (*dataSetHandle == VORN_STATUS_NO_HANDLE) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Dataset handle is invalid.\n");
    return VornFrameFinish(function, 0);
  }
  return RunInVornFrame(function, connection, 1, VORN_LEAVE_FAILS_SUCCESS,
                        [&](Connection *entered) { return CloseInFrame(entered, dataSetHandle); });
}

extern "C" uint32_t SetArchiveStatus(uint32_t connection, uint32_t dataSetHandle,
                                     uint32_t setFlags, uint32_t dateAndTime) {
  const char *function = "SetArchiveStatus";
  VORN_DEBUG_PRINT(DBG_API_ERRORS, 4, "IN: conn=%x, dsHandle=%x, setFlag=%x, arDtAndTime=%x\n",
                   connection, dataSetHandle, setFlags, dateAndTime);
  return RunInVornFrame(function, connection, 1, [&](Connection *entered) {
    return ArchiveInFrame(entered, dataSetHandle, setFlags, dateAndTime);
  });
}

extern "C" uint32_t OpenDataSetForBackup(uint32_t connection, uint32_t dataSetHandle,
                                         uint32_t openMode, uint32_t *engineHandle) {
  const char *function = "OpenDataSetForBackup";
  if (engineHandle == nullptr) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Invalid Dataset handle.\n");
    return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  }
  return RunInVornFrame(function, connection, 1, VORN_LEAVE_FAILS_SUCCESS,
                        [&](Connection *entered) {
                          return OpenInFrame(entered, dataSetHandle, openMode, engineHandle);
                        });
}

extern "C" uint32_t ReadDataSet(uint32_t connection, uint32_t dataSetHandle, uint32_t wanted,
                                uint32_t *bytesRead, void *buffer) {
  const char *function = "ReadDataSet";
  if (buffer == nullptr || bytesRead == nullptr) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Input paramerters are NULL\n");
    return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  }
  *bytesRead = 0;
  if (wanted == 0) return VornFrameFinish(function, 0);
  return RunInVornFrame(function, connection, 1, [&](Connection *entered) {
    return ReadInFrame(entered, dataSetHandle, wanted, bytesRead, static_cast<uint8_t *>(buffer));
  });
}
