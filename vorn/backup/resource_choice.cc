// resource_choice.cc: the file-system table (DRAV or VFS) that serves a
// resource, for backup jobs and for restore paths.
//
// Every lookup holds "VORN Resource List Lock" only while it reads the list
// and releases it on every path; entry pointers never leave the lock.

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "agent_globals.h"
#include "backup_job.h"
#include "debug_log.h"
#include "krvut_strings.h"
#include "resource_choice.h"
#include "resource_list.h"
#include "selection_list.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

// Turns a resource's kind into one of two file-system tables. Both entry points look the resource
// up by name, copy its kind while the list is locked and choose the table after unlocking. One
// stores the result in the job under the job's mutex; the other returns it through out-parameters.
constexpr uint32_t kDebugScan = 0x400u;

// Any kind other than DRAV gets the VFS table; a DRAV kind gets it too when the switch is nonzero.
const FSTable *TableForKind(uint32_t kind) {
  if (kind == RESOURCE_KIND_DRAV) return SwitchUseVfsForDravBackup != 0 ? &VFSFSTable : &DRAVFSTable;
  return &VFSFSTable;
}

}  // namespace

extern "C" uint32_t JOB_InitFSTable(JobRecord *job, const wchar_t *resourceName) {
  if (job == nullptr || resourceName == nullptr) return VORN_ERR_INVALID_PARAMETER;
  uint32_t status = LockResourceList();
  if (status != 0) return status;
  const ResourceEntry *entry = GetResourceByUniName(resourceName);
  // The kind is copied under the lock because the entry must not be read after the unlock; later
  // code only tests the pointer for null.
  uint32_t kind = entry != nullptr ? entry->kind : 0;
  UnlockResourceList();
  if (entry == nullptr) return VORN_ERR_RESOURCE_NOT_FOUND;
  if (TableForKind(kind) == nullptr) return VORN_ERR_INTERNAL;  // no file-system unit
  PlainMutex_Lock(&job->mutex, "JOB_InitFSTable", __LINE__);
  if (kind == RESOURCE_KIND_DRAV) {
    VORN_DEBUG_PRINT(kDebugScan, 0, "ScanThread : DRAVFileSystem \n");
  } else {
    VORN_DEBUG_PRINT(kDebugScan, 0, "ScanThread : VFSFileSystem \n");
    // A switch value of 0 means one reader. With 4, the job gets four readers, or one if it
    // generates a CRC. The DRAV branch leaves readThreadsPerJob as it was.
    uint32_t threads = SwitchSetVFSResourceReadThreadCount != 0 ? SwitchSetVFSResourceReadThreadCount : 1;
    // A CRC job keeps its single reader: the stream's CRC runs in order.
    if (job->scanControl != nullptr && job->scanControl->generateCRC != 0) threads = 1;
    job->readThreadsPerJob = threads;
  }
  job->fsTable = TableForKind(kind);
  job->fsVersion = FS_TABLE_VERSION;
  PlainMutex_Unlock(&job->mutex);
  return 0;
}

// The name space decides whether path is read as char or wchar_t text; byte form wins if both
// tests hold. Failures up to the lookup leave version and table unwritten.
extern "C" uint32_t selectFileSystem(const void *path, int32_t nameSpace, uint32_t *version,
                                     const FSTable **table) {
  if (path == nullptr || version == nullptr || table == nullptr) return VORN_ERR_INVALID_PARAMETER;
  bool wide = QZKRIsNameSpaceUnicode(nameSpace) != 0;
  bool bytes = nameSpace == QZKR_NAME_SPACE_RESOURCE || SelectionIsByteNameSpace(nameSpace) != 0;
  if (!wide && !bytes) return VORN_ERR_INVALID_NAME_SPACE;
  char *byteName = nullptr;
  wchar_t *wideName = nullptr;
  if (bytes) {
    uint32_t status = GetPrimaryResource(static_cast<const char *>(path), nameSpace, &byteName);
    if (status != 0) return status;
  } else {
    const wchar_t *widePath = static_cast<const wchar_t *>(path);
    if (GetPrimaryResourceUni(&widePath, nameSpace, &wideName) == nullptr)
      return VORN_ERR_INVALID_PATH;
  }
  uint32_t status = LockResourceList();
  const ResourceEntry *entry = nullptr;
  uint32_t kind = 0;
  // A failed lock skips both lookup and unlock, but still falls through to the frees below.
  if (status == 0) {
    entry = bytes ? GetResourceByName(byteName) : GetResourceByUniName(wideName);
    if (entry != nullptr) kind = entry->kind;
    UnlockResourceList();
    if (entry == nullptr) status = VORN_ERR_RESOURCE_NOT_FOUND;
  }
  // Only one of the two names was filled in; the other is still null.
  MemFree(byteName);
  MemFree(wideName);
  if (status != 0) return status;
  if (kind != RESOURCE_KIND_DRAV) VORN_DEBUG_PRINT(kDebugScan, 0, "Restore: VFSFileSystem \n");
  *table = TableForKind(kind);
  *version = FS_TABLE_VERSION;
  return *table != nullptr ? 0 : VORN_ERR_INTERNAL;
}
