// drav_signature.cc: the mail-database signature check a DRAV open makes
// on a candidate: nine bytes at offset 1 of the primary stream.

#include "debug_log.h"
#include "drav_channel.h"
#include "quillpost.h"
#include "vorn_error.h"

extern "C" uint32_t QP_FS_CheckForQuillpostDatabaseSignature(FileOrDirHandle *handle,
                                                             uint64_t key) {
  VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 3, "fileHandle %p, key %x\n", static_cast<void *>(handle),
                   static_cast<unsigned>(key));
  if (handle == nullptr) return VORN_ERR_INVALID_PARAMETER;
  uint8_t bytes[QP_SIGNATURE_SIZE] = {};
  uint64_t done = 0;
  uint32_t result = zRead(key, 0, QP_SIGNATURE_OFFSET, QP_SIGNATURE_SIZE, bytes, &done);
  // A short read changes nothing.
  if (result == 0 && done == QP_SIGNATURE_SIZE) {
    if (IsQuillpostDBSignature(bytes) == 1)
      handle->flags |= QP_FLAG_SIGNATURE;
    else
      handle->flags &= ~QP_FLAG_CHECK_PENDING;
  }
  VORN_DEBUG_EXIT(result);
  return result;
}
