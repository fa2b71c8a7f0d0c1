// transfer_finalise.cc: the end of a mail database's transfer. The lock is
// released; after a complete backup or restore of a user database the
// engine records the time of that transfer for the database. Nothing is
// reported: a missing engine or a failing call only leaves the time
// unrecorded.

#include "backup_job.h"
#include "debug_log.h"
#include "quillpost.h"
#include "sized_alloc.h"
#include "utf16_name.h"

namespace {

constexpr uint32_t kTimeUnset = 0xFFFFFFFFu;
constexpr uint32_t kUserTransferComplete = QP_FLAG_COMPLETE | QP_FLAG_USER_DATABASE;

QPSetTimestampFn EntryFor(const DataSetRecord *dataSet) {
  auto *engine = static_cast<const QuillpostEngineContext *>(dataSet->mailContext);
  if (engine == nullptr) return nullptr;
  if (dataSet->mode == JOB_MODE_BACKUP) return engine->setBackupTimestamp;
  if (dataSet->mode == JOB_MODE_RESTORE) return engine->setRestoreTimestamp;
  return nullptr;
}

}  // namespace

extern "C" void FinalizeQuillpostDatabaseTransfer(DataSetRecord *dataSet) {
  if (dataSet == nullptr) return;
  VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 3, "dSet %p\n", static_cast<void *>(dataSet));
  UnlockQuillpostDatabase(dataSet);
  const wchar_t *path = _GetQPUniFullPathOriginal(dataSet);
  if (path == nullptr) return;
  if ((dataSet->fileHandle.flags & kUserTransferComplete) != kUserTransferComplete) return;
  QPSetTimestampFn record = EntryFor(dataSet);
  if (record == nullptr) return;
  uint16_t *utf16 = nullptr;
  if (FS_Fix4to2ByteUnicode(path, &utf16) == 0 && utf16 != nullptr) {
    uint32_t seconds = dataSet->fileHandle.activityTime;
    record(utf16, seconds == kTimeUnset ? 0 : seconds);
  }
  MemFree(utf16);
}
