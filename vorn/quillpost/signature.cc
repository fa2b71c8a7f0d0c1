// signature.cc: the mail-database signature in a file's first bytes, and
// the check a VFS open runs on a candidate (QP_FLAG_CHECK_PENDING; the DRAV
// layer has its own). A file without the signature loses the candidate
// flag and is treated as an ordinary file.

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "debug_log.h"
#include "fs_table.h"
#include "quillpost.h"
#include "vorn_error.h"

namespace {

struct VersionPair {
  uint8_t first, second;
};
const VersionPair kVersions[] = {{11, 21}, {11, 20}, {31, 20}, {31, 21}, {0, 22}};

void Record(FileOrDirHandle *handle, const uint8_t *bytes) {
  if (IsQuillpostDBSignature(bytes) == 1)
    handle->flags |= QP_FLAG_SIGNATURE;
  else
    handle->flags &= ~QP_FLAG_CHECK_PENDING;
}

ssize_t ReadRetrying(int fd, uint8_t *buffer, size_t count) {
  ssize_t n;
  do {
    n = read(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

extern "C" {

int32_t IsQuillpostDBSignature(const uint8_t *bytes) {
  if (bytes == nullptr) return 0;
  // The bytes carry no terminator: show a terminated copy.
  char shown[QP_SIGNATURE_SIZE + 1] = {};
  memcpy(shown, bytes, QP_SIGNATURE_SIZE);
  VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 3, "Signature %-.50s\n", shown);
  VORN_DEBUG_EXIT(0);
  if (memcmp(bytes, "ZKQ", 3) != 0) return 0;
  for (const VersionPair &pair : kVersions) {
    if (bytes[7] == pair.first && bytes[8] == pair.second) return 1;
  }
  return 0;
}

uint32_t QP_FS_VFS_CheckForQuillpostDatabaseSignature(FileOrDirHandle *handle, int32_t fd) {
  if (handle == nullptr || fd < 0) {
    VORN_DEBUG_EXIT(VORN_ERR_INVALID_PARAMETER);
    return VORN_ERR_INVALID_PARAMETER;
  }
  uint32_t result = 0;
  if (lseek(fd, QP_SIGNATURE_OFFSET, SEEK_SET) != static_cast<off_t>(QP_SIGNATURE_OFFSET)) {
    result = VORN_ERR_READ_FILE;
  } else {
    uint8_t bytes[QP_SIGNATURE_SIZE] = {};
    ssize_t n = ReadRetrying(fd, bytes, sizeof(bytes));
    if (lseek(fd, 0, SEEK_SET) != 0) result = VORN_ERR_READ_FILE;
    if (n < 0)
      result = VORN_ERR_READ_FILE;
    else if (static_cast<size_t>(n) == sizeof(bytes))
      Record(handle, bytes);
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

}  // extern "C"
