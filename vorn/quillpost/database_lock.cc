// database_lock.cc: the byte-range lock that keeps the mail server from
// changing a database while the backup reads it: byte 0 of stream 0,
// through the data set's own file-system table (DRAV or VFS).

#include "backup_job.h"
#include "debug_log.h"
#include "fs_table.h"
#include "quillpost.h"
#include "vorn_error.h"

namespace {

constexpr int32_t kStream = 0;
constexpr uint64_t kOffset = 0, kLength = 1;

const FSTable *TableOf(const DataSetRecord *dataSet) {
  return reinterpret_cast<const FSTable *>(dataSet->fsTable);
}

}  // namespace

extern "C" {

uint32_t LockQuillpostDatabase(DataSetRecord *dataSet) {
  uint32_t result = VORN_ERR_INVALID_PARAMETER;
  if (dataSet != nullptr) {
    const FSTable *table = TableOf(dataSet);
    result = table != nullptr && table->Lock != nullptr
                 ? table->Lock(&dataSet->fileHandle, kStream, kOffset, kLength, QP_LOCK_TIMEOUT_MS)
                 : FS_ERR_NOT_SUPPORTED;
    if (result == 0) dataSet->fileHandle.flags |= QP_FLAG_LOCKED;
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

void UnlockQuillpostDatabase(DataSetRecord *dataSet) {
  if (dataSet == nullptr || (dataSet->fileHandle.flags & QP_FLAG_LOCKED) == 0) return;
  const FSTable *table = TableOf(dataSet);
  if (table != nullptr && table->Unlock != nullptr)
    table->Unlock(&dataSet->fileHandle, kStream, kOffset, kLength);
  dataSet->fileHandle.flags &= ~QP_FLAG_LOCKED;
}

}  // extern "C"
