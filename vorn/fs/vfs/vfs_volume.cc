// vfs_volume.cc: which device holds a resource of a Linux file system.
//
// The restore path asks before it recreates a hard link: a link can only be
// made on the device that holds its target, so the record carries the
// device and inode of the resource's mount point and nothing else.

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "convert.h"
#include "convert_name_space.h"
#include "debug_log.h"
#include "krvut_strings.h"
#include "resource_list.h"
#include "sized_alloc.h"
#include "vfs.h"
#include "vorn_error.h"
#include "zinfo.h"

namespace {

// The resource that holds `path`, as a Linux path in the agent's code set
// (MemFree), or a code.
uint32_t ResourcePathOf(int32_t nameSpace, const void *path, char **out) {
  *out = nullptr;
  const int32_t byteSpace = NameSpaceUnicodeToByte(nameSpace);
  if (QZKRIsNameSpaceUnicode(nameSpace) == 0)
    return GetPrimaryResource(static_cast<const char *>(path), byteSpace, out);
  const wchar_t *wide = static_cast<const wchar_t *>(path);
  wchar_t *resource = GetPrimaryResourceUni(&wide, byteSpace, nullptr);
  if (resource == nullptr) return VORN_ERR_INVALID_PATH;
  uint32_t length = 0;
  uint32_t status = KRV_UnicodeToLocal(resource, &length, out);
  MemFree(resource);
  return status;
}

}  // namespace

// A caller's record of at least the full size is reused (the DRAV twin
// takes the caller's record the same way); otherwise a zeroed one is made
// for it, which the caller frees with MemFree.
extern "C" uint32_t FS_VFS_GetVolumeInfo(uint64_t, uint32_t, int32_t nameSpace,
                                         const void *path, void **info, uint32_t *size) {
  if (info == nullptr || size == nullptr) return 0;
  if (path == nullptr) return VORN_ERR_INVALID_PATH;
  char *resource = nullptr;
  uint32_t result = ResourcePathOf(nameSpace, path, &resource);
  struct stat st;
  if (result == 0 && lstat(resource, &st) != 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "lstat", static_cast<uint32_t>(errno), resource);
    result = VORN_ERR_INVALID_PATH;
  }
  if (result == 0) {
    zInfo *record = static_cast<zInfo *>(*info);
    if (record != nullptr && *size >= ZINFO_RESTORE_SIZE) {
      memset(record, 0, ZINFO_RESTORE_SIZE);
    } else {
      record = static_cast<zInfo *>(MemCalloc(1, ZINFO_RESTORE_SIZE));
      if (record == nullptr) result = VORN_ERR_OUT_OF_MEMORY;
    }
    if (record != nullptr) {
      record->device = static_cast<uint64_t>(st.st_dev);
      record->inode = static_cast<uint64_t>(st.st_ino);
      *info = record;
      *size = ZINFO_RESTORE_SIZE;
    }
  }
  MemFree(resource);
  VORN_DEBUG_EXIT(result);
  return result;
}
