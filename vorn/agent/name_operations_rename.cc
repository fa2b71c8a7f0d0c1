// name_operations_rename.cc: RenameDataSet, a new name in one name space for
// a data set of a scan or a restore.
//
// The new name is one element: it replaces the data set's last element and
// never moves the entry to another directory, so names that are empty,
// hold a separator, or are "." or ".." are refused before any look-up.
//
// The job and data set are found under the job list lock and the job's
// mutex (inside the look-ups); the rename itself goes through the data
// set's file-system table.

#include <string.h>
#include <wchar.h>

#include "agent_operations.h"
#include "backup_job.h"
#include "connection.h"
#include "convert_name_space.h"
#include "convert_text.h"
#include "debug_log.h"
#include "fs_table.h"
#include "pending_units.h"
#include "resource_list.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

constexpr uint32_t kFsSlotOpenAndRename = 29;
static_assert(offsetof(FSTable, OpenAndRename) ==
              offsetof(FSTableView, slots) + kFsSlotOpenAndRename * sizeof(void *));

// Only these numbers have a name slot in the data set (byte form 0 to 4).
bool RenameNameSpace(uint32_t nameSpace, uint32_t *byteForm) {
  switch (nameSpace) {
    case 0: case 1: case 2: case 4:
      *byteForm = nameSpace;
      return true;
    case 256: case 257: case 258: case 260:
      *byteForm = nameSpace - 256;
      return true;
    default:
      return false;
  }
}

// One element of the name space: not empty, no separator, not "." or "..".
bool IsOneElement(const char *name, uint32_t byteForm) {
  if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  if (strchr(name, '/') != nullptr) return false;
  if (byteForm == 1 && strchr(name, ':') != nullptr) return false;  // MAC path separator
  if (byteForm == 0 && strchr(name, '\\') != nullptr) return false; // DOS path separator
  return true;
}

// The resource root is the volume or mount point itself.
bool IsResourceRoot(const DataSetRecord *dataSet) {
  if (dataSet->byteFullPath == nullptr ||
      LockResourceList() != 0)
    return false;
  size_t length = strlen(dataSet->byteFullPath);
  char *path = static_cast<char *>(MemAlloc(length + 1));
  bool root = false;
  if (path != nullptr) {
    memcpy(path, dataSet->byteFullPath, length + 1);
    if (length > 1 && path[length - 1] == '/') path[length - 1] = '\0';
    root = FindResourceIndexByName(path) >= 0;
    MemFree(path);
  }
  UnlockResourceList();
  return root;
}

uint32_t Rename(Connection *connection, uint32_t sequence, uint32_t nameSpace,
                const char *newName) {
  if (newName == nullptr) return VORN_ERR_INVALID_PARAMETER;
  uint32_t byteForm = 0;
  bool ascii = nameSpace < 256;
  if (!RenameNameSpace(nameSpace, &byteForm)) {
    if (DEBUG_MESSAGE_ON(DBG_API_ERRORS))
      DebugPrintf("RenameDataSet", __LINE__, 3, "NameSpace type mismatch : nameSpaceType : %x\n",
                  nameSpace);
    return VORN_ERR_INVALID_NAME_SPACE;
  }
  if (!IsOneElement(newName, byteForm)) return VORN_ERR_INVALID_DATA_SET_NAME;
  JobRecord *job = JOB_FindJob(connection, sequence);
  if (job == nullptr || job->logJobs[0] != 0 || job->logJobs[1] != 0)
    return VORN_ERR_INVALID_SEQUENCE_NUMBER;
  DataSetRecord *dataSet = JOB_FindDataSet(job, sequence);
  if (dataSet == nullptr || dataSet->serverSpecific != 0 || IsResourceRoot(dataSet))
    return VORN_ERR_INVALID_SEQUENCE_NUMBER;
  uint32_t own = dataSet->primaryNameSpace < JOB_NAME_SPACES ? dataSet->primaryNameSpace : 0;
  if (const RestoreHelperCalls *helpers = PendingRestoreHelpers()) {
    uint32_t code = helpers->isNameSpaceSupported(
        dataSet->widePaths[own],
        static_cast<uint32_t>(NameSpaceByteToUnicode(static_cast<int32_t>(own))));
    if (code != 0) return code;
  }
  wchar_t *wide = nullptr;
  uint32_t code;
  if (ascii) {
    code = KRV_LocalToUnicode(newName, nullptr, &wide, nullptr);
  } else {
    code = KRV_UTF8ToUnicode(newName, &wide, nullptr);
  }
  if (code != 0) return code;
  auto rename = dataSet->fsTable != nullptr
                    ? reinterpret_cast<FSOpenAndRenameFn>(
                          dataSet->fsTable->slots[kFsSlotOpenAndRename])
                    : nullptr;
  if (rename == nullptr ||
      rename(&dataSet->fileHandle, dataSet->isDirectory,
             reinterpret_cast<uint64_t>(&dataSet->fileHandle), nameSpace,
             reinterpret_cast<uint64_t>(dataSet->names[byteForm]), wide) != 0)
    code = VORN_ERR_GET_NAME_SPACE_ENTRY_NAME;
  MemFree(wide);
  return code;
}

}  // namespace

extern "C" uint32_t RenameDataSet(uint32_t connection, uint32_t sequence, uint32_t nameSpace,
                                  const char *newName) {
  if (DEBUG_MESSAGE_ON(DBG_API_IN_OUT))
    DebugPrintf("RenameDataSet", __LINE__, 3, "IN: conn=%x, seq=%x, nsType=%x\n", connection,
                sequence, nameSpace);
  return RunInVornFrame("RenameDataSet", connection, 1, [&](Connection *c) {
    return Rename(c, sequence, nameSpace, newName);
  });
}
