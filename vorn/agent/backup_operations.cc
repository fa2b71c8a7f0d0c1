// backup_operations.cc: the engine's open of a scanned data set for backup.
//
// The operation finds the job and the data set and hands the open to the
// backup unit (JOB_EngineOpenDataSet), which waits until the open-ahead
// worker has opened the data set. What the open wrote into the data set's
// open log goes to the connection's error log once, after the open, under
// the log lock (never together with a data-set lock).

#include "backup_operations.h"

#include "agent_operations.h"
#include "backup_job.h"
#include "connection.h"
#include "debug_log.h"
#include "pending_calls.h"
#include "scan_operations.h"
#include "sized_alloc.h"
#include "temp_file.h"
#include "tracked_lock.h"
#include "vorn_error.h"

extern "C" {
// The temporary files of the logs (linked into the library when present).
uint32_t WriteTempFile(TempFile *file, const void *bytes, uint32_t length, uint32_t *written)
    VORN_WEAK;
}

namespace {

// The log a log job reads starts again at its first byte.
void RewindLog(Connection *connection, int32_t kind) {
  TempFile *log = kind == 0 ? &connection->errorLog : &connection->skippedLog;
  if (connection->logLock != nullptr) TrackedMutex_Lock(connection->logLock, __func__, __LINE__);
  log->offset = 0;
  if (connection->logLock != nullptr) TrackedMutex_Unlock(connection->logLock);
}

// Moves the data set's open log text into the connection's error log.
void FlushOpenLog(Connection *connection, DataSetRecord *dataSet) {
  TrackedMutex_Lock(dataSet->logLock, __func__, __LINE__);
  GrowText text = dataSet->openLog;
  dataSet->openLog = GrowText{};
  TrackedMutex_Unlock(dataSet->logLock);
  if (text.text == nullptr) return;
  if (text.length != 0 && WriteTempFile != nullptr) {
    if (connection->logLock != nullptr)
      TrackedMutex_Lock(connection->logLock, __func__, __LINE__);
    uint32_t code = WriteTempFile(&connection->errorLog, text.text, text.length, nullptr);
    if (connection->logLock != nullptr) TrackedMutex_Unlock(connection->logLock);
    if (code != 0) VORN_DEBUG_PRINT(DBG_OPENS, 3, "WriteTempFile failed %x\n", code);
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
  FlushOpenLog(connection, dataSet);
  return code;
}

}  // namespace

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
