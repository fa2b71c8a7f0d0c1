// restore_open.cc: the work of OpenDataSetForRestore: a new restore data
// set in the connection's restore job, named by the engine's name (a full
// path, or a name relative to an open parent directory) or, without a name,
// later by the stream's own full paths.
//
// A failed open leaves nothing behind: the record is destroyed, the parent
// reservation dropped and the converted name list freed. A parent is
// reserved (its childCount raised under the job mutex) from the moment it is
// found, so its record outlives every child that names it.

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "agent_globals.h"
#include "connection.h"
#include "convert_name_space.h"
#include "convert_text.h"
#include "debug_log.h"
#include "error_log.h"
#include "krvut_names.h"
#include "krvut_strings.h"
#include "pending_units.h"
#include "restore_job.h"
#include "selection_list.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

constexpr int32_t kConvertIncoming = 1;
constexpr uint32_t kMessageNoVolume = 33;
constexpr char kOpenMarker[] = "ODS";

bool IsMacNameSpace(int32_t nameSpace) { return nameSpace == 1 || nameSpace == 257; }

// The colon splits names only in name spaces 1 and 257. There "a:.." is the components "a" and
// "..", and RESTORE_CheckOpenName refuses it; in the others it is one four-character component and
// passes.
bool IsComponentSeparator(int32_t nameSpace, char c) {
  return c == '/' || (IsMacNameSpace(nameSpace) && c == ':');
}

// Reads the first four bytes of the tag in native byte order, so the tag needs at least four
// readable bytes; memcpy avoids an unaligned read.
uint32_t TagWord(const char *tag) {
  uint32_t word = 0;
  memcpy(&word, tag, sizeof(word));
  return word;
}

// The parent of a handle, reserved for the open; NULL when none.
DataSetRecord *ReserveParent(JobRecord *job, uint32_t handle) {
  // A slot number means something only within its own job, so a handle of another job is refused
  // before the look-up could find an unrelated record here.
  if (DATA_SET_HANDLE_JOB(handle) != job->jobNumber) return nullptr;
  // The look-up takes and releases the job mutex itself. Its temporary hold on the record bridges
  // the gap until the mutex is taken again to raise childCount.
  DataSetRecord *parent = RESTORE_HoldDataSet(job, handle);
  if (parent == nullptr) return nullptr;
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  ++parent->childCount;
  PlainMutex_Unlock(&job->mutex);
  RESTORE_ReleaseDataSet(parent);  // the reservation keeps it from here on
  return parent;
}

// Undoes ReserveParent for an open that failed; after a successful open the count stays raised for
// the child. The job may be NULL only when the parent is.
void DropParent(JobRecord *job, DataSetRecord *parent) {
  if (parent == nullptr) return;
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  if (parent->childCount > 0) --parent->childCount;
  PlainMutex_Unlock(&job->mutex);
}

// Step 5 after the look-up: the parent is open, its target exists, it is
// finished or has nothing left to work on, and its paths were decoded.
uint32_t CheckParent(JobRecord *job, DataSetRecord *parent) {
  PlainMutex_Lock(&parent->lock, __func__, __LINE__);
  const uint32_t flags = parent->stateFlags;
  PlainMutex_Unlock(&parent->lock);
  if ((flags & DSET_F_RESTORE_OPEN) == 0 || (flags & DSET_F_TARGET_CREATED) == 0)
    return VORN_ERR_INVALID_DATA_SET_HANDLE;
  uint32_t code = JOB_WaitForParentToComplete(job, parent);
  if (code != 0) return code;
  // The lock is not held across the wait, so the record is read anew here: a tag read before the
  // wait could miss paths decoded during it.
  PlainMutex_Lock(&parent->lock, __func__, __LINE__);
  const bool decoded = parent->pathsDecodedTag == TagWord(DSET_TAG_RESTORE);
  const bool excluded = (parent->nameFlags & RESTORE_NAME_EXCLUDED) != 0;
  PlainMutex_Unlock(&parent->lock);
  // A decoded parent is accepted even when it is marked excluded; that flag only selects which
  // error an undecoded one gives.
  if (decoded) return 0;
  return excluded ? VORN_ERR_DATA_SET_EXCLUDED : VORN_ERR_INVALID_DATA_SET_HANDLE;
}

// Step 2: a Talvex-emulation name arrives in the server-volume form.
uint32_t ConvertEmulationList(const void *list, void **converted) {
  QZKRNameInfo info{};
  QZKRNameCursor *cursor = nullptr;
  uint32_t code = QZKRGetFirstName(list, &info, &cursor);
  // Closed before the code is looked at, so that the failure return needs no close of its own.
  QZKRCloseName(cursor);
  if (code != 0) return code;
  // Only the first name of the list is tested. A missing or empty name counts as not rooted and
  // goes on to the conversion.
  bool rooted = false;
  if (info.name != nullptr && info.nameLength != 0) {
    if (QZKRIsNameSpaceUnicode(info.nameSpace)) {
      wchar_t first = 0;
      memcpy(&first, info.name, sizeof(first));
      rooted = first == L'/';
    } else {
      rooted = info.name[0] == '/';
    }
  }
  if (rooted) return VORN_ERR_INVALID_PATH;
  const DualNameCalls *dual = PendingDualNames();
  // Without a conversion unit this succeeds with nothing converted, and the caller goes on with
  // the engine's own list.
  if (dual == nullptr) return 0;
  code = dual->DUAL_ConvertDataSetNameList(const_cast<void *>(list), converted, kConvertIncoming);
  if (code != 0) {
    // The caller also frees this pointer at its end, so it must be NULL after being freed here.
    free(*converted);
    *converted = nullptr;
  }
  return code;
}

void LogMissingVolume(Connection *connection, const char *name) {
  LogError(&connection->errorLog, connection->logLock, static_cast<uint32_t>(strlen(name)),
           kMessageNoVolume, name);
}

// Step 7: the data set's name from the first name of the list.
uint32_t TakeName(Connection *connection, DataSetRecord *dataSet, DataSetRecord *parent,
                  const void *list) {
  QZKRNameInfo info{};
  QZKRNameCursor *cursor = nullptr;
  uint32_t code = QZKRGetFirstName(list, &info, &cursor);
  QZKRCloseName(cursor);
  if (code != 0) return code;
  const int32_t nameSpace = info.nameSpace;
  const bool byteFamily = QZKRIsNameSpaceAscii(nameSpace) != 0;
  // From here on, a name that is not of the byte family is UTF-8, which the conversion below
  // relies on.
  if (!byteFamily && QZKRIsNameSpaceUtf8(nameSpace) == 0) return VORN_ERR_INVALID_NAME_SPACE;
  if (info.name == nullptr) return VORN_ERR_INVALID_PATH;
  const bool fullPath = QZKRPathIsNotFullyQualified(nameSpace, info.name) == 0;
  // Must come before the copy: it proves that no NUL lies within nameLength, so the copied bytes
  // and the string they form have the same length.
  code = RESTORE_CheckOpenName(&info, fullPath ? 1 : 0);
  if (code != 0) return code;

  if (byteFamily) {
    auto *copy = static_cast<char *>(MemAlloc(info.nameLength + 1u));
    if (copy == nullptr) return VORN_ERR_OUT_OF_MEMORY;
    memcpy(copy, info.name, info.nameLength);
    copy[info.nameLength] = '\0';
    // From here the record has the buffer, so the error returns below free nothing; the caller
    // destroys the record.
    dataSet->restoreName = copy;
    dataSet->restoreNameSpace = static_cast<uint32_t>(nameSpace);
  } else {
    wchar_t *wide = nullptr;
    uint32_t length = 0;
    code = KRV_UTF8ToUnicode(info.name, &wide, &length);
    if (code != 0) {
      // The buffer has not been given to the record yet, so it is released here.
      MemFree(wide);
      return code;
    }
    dataSet->restoreName = wide;
    // The stored name space must describe the stored text, now wide: NameOf in the queue uses it
    // to decide whether restoreName may be printed as bytes.
    dataSet->restoreNameSpace = static_cast<uint32_t>(
        NameSpaceUTF8ToUnicode(nameSpace));
  }
  dataSet->nameFullyQualified = fullPath ? 1 : 0;

  const RestoreHelperCalls *helpers = PendingRestoreHelpers();
  if (!fullPath) {
    if (parent == nullptr) return VORN_ERR_INVALID_PATH;
    if (helpers != nullptr) {
      // A relative name has no volume of its own, so the parent's name is the one tested.
      code = helpers->isNameSpaceSupported(parent->restoreName, parent->restoreNameSpace);
      if (code != 0) return code;
    }
    dataSet->nameFlags |= RESTORE_NAME_CHECKED;
    return 0;
  }
  if (FixDirectoryPath(dataSet->restoreName, static_cast<int32_t>(dataSet->restoreNameSpace),
                       nullptr) == nullptr)
    return VORN_ERR_INVALID_PATH;
  if (helpers != nullptr) {
    code = helpers->isNameSpaceSupported(dataSet->restoreName, dataSet->restoreNameSpace);
    if (code != 0) return code;
    uint32_t exists = 0;
    code = helpers->checkVolumeExists(dataSet->restoreName, dataSet->restoreNameSpace, &exists);
    if (code != 0) return code;
    // The call can succeed and still report that the volume is absent, so both its code and this
    // value are tested.
    if (exists == 0) {
      LogMissingVolume(connection, info.name);
      return VORN_ERR_INVALID_PATH;
    }
  }
  dataSet->nameFlags |= RESTORE_NAME_CHECKED;
  return 0;
}

// Step 8: mode, state and the values copied from the job and connection.
void FillRecord(Connection *connection, JobRecord *job, DataSetRecord *dataSet,
                DataSetRecord *parent, uint32_t openMode) {
  // The switches are read once, at the open, and can only add bits to the engine's mode. A
  // SwitchDirQuotaState of 0xC adds both quota bits, 0x4 only the first.
  uint32_t mode = openMode;
  if (SwitchSkipIDs != 0) mode |= RESTORE_MODE_SKIP_IDS;
  if ((SwitchDirQuotaState & 0x4u) != 0) mode |= RESTORE_MODE_DIR_QUOTA_4;
  if ((SwitchDirQuotaState & 0x8u) != 0) mode |= RESTORE_MODE_DIR_QUOTA_8;
  dataSet->restoreMode = mode;
  dataSet->stateFlags |= DSET_F_RESTORE_OPEN;
  dataSet->copyOnWrite = job->copyOnWrite;
  dataSet->fileHandle.userId = job->userId;
  dataSet->fileHandle.groupId = job->groupId;
  dataSet->fileHandle.task = job->fsTaskWord;
  dataSet->emulation = job->emulation;
  dataSet->talvexEmulation = static_cast<uint16_t>(connection->emulation);
  dataSet->restoreParent = parent;
}

}  // namespace

extern "C" {

uint32_t RESTORE_CheckOpenName(const QZKRNameInfo *name, int32_t fullPath) {
  if (name == nullptr || name->name == nullptr) return VORN_ERR_INVALID_PATH;
  const char *text = name->name;
  const size_t length = name->nameLength;
  if (strnlen(text, length) != length) return VORN_ERR_INVALID_PATH;  // a NUL inside
  if (fullPath == 0 && length == 0) return VORN_ERR_INVALID_PATH;
  // Looks at one component per round. For "a/..", "a" is at 0 and ".." at 2 with size 2, which is
  // refused; "..." has size 3 and passes. Empty components, as in "/a" or "a//b", pass too.
  for (size_t at = 0; at <= length;) {
    size_t end = at;
    while (end < length && !IsComponentSeparator(name->nameSpace, text[end])) ++end;
    const size_t size = end - at;
    if ((size == 1 && text[at] == '.') || (size == 2 && text[at] == '.' && text[at + 1] == '.'))
      return VORN_ERR_INVALID_PATH;
    at = end + 1;
  }
  return 0;
}

// Each step runs only while code is still 0, so every failure falls through to the one clean-up at
// the end.
uint32_t RESTORE_OpenDataSet(Connection *connection, uint32_t parentHandle, const void *nameList,
                             uint32_t openMode, uint32_t *handle) {
  void *converted = nullptr;
  const void *list = nameList;
  JobRecord *job = nullptr;
  DataSetRecord *parent = nullptr;
  DataSetRecord *dataSet = nullptr;
  uint32_t code = 0;

  if (connection->emulation != 0 && list != nullptr) {
    code = ConvertEmulationList(list, &converted);
    if (converted != nullptr) list = converted;
  }
  if (code == 0) LogWriteBuffer(kOpenMarker, 3);
  if (code == 0) {
    job = JOB_GetRestoreJob(connection);
    if (job == nullptr) {
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "%s", "Failed to find restore job\n");
      code = VORN_ERR_INTERNAL;
    }
  }
  if (code == 0 && parentHandle != 0) {
    parent = ReserveParent(job, parentHandle);
    // A parent that fails the check stays in the variable, so the clean-up below still drops its
    // reservation.
    code = parent == nullptr ? VORN_ERR_INVALID_PARAMETER : CheckParent(job, parent);
  }
  if (code == 0 && !JOB_CanCreateRestoreDataSet(job, openMode)) code = VORN_ERR_INVALID_PARAMETER;
  if (code == 0) {
    uint32_t status = 0;
    dataSet = DSET_Create(job, &status, DSET_KIND_RESTORE);
    if (dataSet == nullptr) code = VORN_ERR_OUT_OF_MEMORY;
  }
  if (code == 0 && list != nullptr) code = TakeName(connection, dataSet, parent, list);
  if (code == 0) {
    // The record is filled before it is queued, because once in the queue it can be found by its
    // handle number.
    FillRecord(connection, job, dataSet, parent, openMode);
    code = JOB_QueueRestoreDataSet(job, dataSet);
  }
  // Freed on success as well: TakeName gave the record its own copy of the name.
  free(converted);
  // Queueing has set handleNumber, so the handle can be built only now. Job 3 with slot 5 gives
  // 0x00030005.
  if (code == 0) {
    *handle = DATA_SET_HANDLE_SLOT(dataSet->handleNumber) | ((job->jobNumber << 16) & 0x7FFF0000u);
    return 0;
  }
  if (dataSet != nullptr) {
    dataSet->restoreParent = nullptr;  // the reservation is dropped below, once
    DSET_Destroy(dataSet);
  }
  // A failure still writes a handle: the job's number with the failure slot, or the no-job value
  // when the open failed before a job was found, as after a refused conversion.
  if (job != nullptr) DropParent(job, parent);
  *handle = job != nullptr ? ((job->jobNumber << 16) & 0x7FFF0000u) | RESTORE_FAILURE_SLOT
                           : RESTORE_NO_JOB_HANDLE;
  return code;
}

}  // extern "C"
