// link_records.cc: the link record of a data set: filled when a backup data
// set is opened, decided and created when a restore data set's
// characteristics arrive, and entered into the connection's hard-link table
// when either is closed.
//
// Every table access is made under the connection's link-table lock; a
// look-up and the update or insertion that depends on it share one holding
// of the lock, so two closes of names of one file cannot both insert.

#include <string.h>
#include <sys/stat.h>
#include <wchar.h>

#include "backup_job.h"
#include "connection.h"
#include "convert_time.h"
#include "debug_log.h"
#include "error_log.h"
#include "hard_link.h"
#include "krvut_strings.h"
#include "pending_units.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"
#include "zinfo.h"

// The error log joins the agent with its own unit; logging is best effort,
// so a program without it (a unit test) logs nothing.

namespace {

// Open-mode bits of a backup data set.
constexpr uint32_t kOpenModeFollowLinks = 0x200000u;  // the engine asks for link targets
constexpr uint32_t kOpenModeSkipCarriedData = 0x80000u;
constexpr uint32_t kOpenModeNoDataStreams = 0x100u | 0x100000u;
constexpr uint32_t kOpenModeNoExtendedAttributes = 0x200u;
// Scan-type bits of the engine's scan control.
constexpr uint32_t kScanSkipCarriedData = 0x100000u;
constexpr uint32_t kScanNoData = 0x1000u | 0x800u;
// Restore-mode bits: the data streams and the extended attributes are not
// written.
constexpr uint32_t kRestoreNoData = 0x100u | 0x200u;
// Close flags 3: only the data streams and extended attributes.
constexpr uint32_t kCloseExtraStreams = 3u;
// Name flags: the parents exist; the target is being prepared for a link.
constexpr uint32_t kNameParentsExist = 0x800u;
constexpr uint32_t kNamePrepareLink = 0x10u;
// Catalogue messages.
constexpr uint32_t kMessageHardLinkNotRestored = 210;
constexpr uint32_t kMessageSymbolicLinkNotRestored = 211;

const FSTable *TableOf(const DataSetRecord *dataSet) {
  return reinterpret_cast<const FSTable *>(dataSet->fsTable);
}

Connection *ConnectionOf(const DataSetRecord *dataSet) {
  return dataSet->job != nullptr ? dataSet->job->connection : nullptr;
}

// The entry information: the backup copy, or the restore zInfo the decoders
// fill (held in the scan entry).
zInfo *EntryInfoOf(const DataSetRecord *dataSet) {
  if (dataSet->kind == DSET_KIND_RESTORE || dataSet->entryInfo == nullptr)
    return static_cast<zInfo *>(dataSet->scanEntry.info);
  return dataSet->entryInfo;
}

uint32_t ModifyDateOf(const DataSetRecord *dataSet) {
  const zInfo *info = EntryInfoOf(dataSet);
  if (info == nullptr) return 0;
  return UnixTimeToDOSTime(info->modifyTime);
}

uint32_t OpenModeOf(const DataSetRecord *dataSet) {
  return dataSet->openMode == OPEN_MODE_UNSET ? 0 : dataSet->openMode;
}

uint32_t ScanTypeOf(const DataSetRecord *dataSet) {
  const JobRecord *job = dataSet->job;
  return job != nullptr && job->scanControl != nullptr ? job->scanControl->scanType : 0;
}

bool IsDirectory(const DataSetRecord *dataSet) {
  return dataSet->isDirectory != 0 || dataSet->fileHandle.isDirectory != 0;
}

bool PathIsWide(uint32_t nameSpace) {
  return QZKRIsNameSpaceUnicode(static_cast<int32_t>(nameSpace)) != 0;
}

// Holds the connection's link-table lock for one scope.
class TableLock {
 public:
  TableLock(Connection *connection, const char *caller)
      : lock_(connection != nullptr ? connection->linkTableLock : nullptr),
        held_(lock_ != nullptr && TrackedMutex_Lock(lock_, caller, __LINE__) == 0) {}
  ~TableLock() {
    if (held_) TrackedMutex_Unlock(lock_);
  }
  TableLock(const TableLock &) = delete;
  TableLock &operator=(const TableLock &) = delete;
  bool held() const { return held_; }

 private:
  TrackedMutex *lock_;
  bool held_;
};

wchar_t *CopyWide(const wchar_t *text) {
  size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  auto *copy = static_cast<wchar_t *>(MemAlloc(bytes));
  if (copy != nullptr) memcpy(copy, text, bytes);
  return copy;
}

// The data set's wide path in the name space it was created in.
const wchar_t *CreatorPathOf(const DataSetRecord *dataSet) {
  uint32_t nameSpace = dataSet->scanInfo != nullptr ? dataSet->scanInfo->creatorNameSpace
                                                    : dataSet->primaryNameSpace;
  if (nameSpace < JOB_NAME_SPACES && dataSet->widePaths[nameSpace] != nullptr)
    return dataSet->widePaths[nameSpace];
  return dataSet->fileHandle.path;
}

const char *BytePathOf(const DataSetRecord *dataSet) {
  return dataSet->fileHandle.linuxPath != nullptr ? dataSet->fileHandle.linuxPath
                                                  : dataSet->byteFullPath;
}

// Sends no data streams or extended attributes for this name: closes them
// and leaves only the primary stream.
uint32_t DropDataStreams(DataSetRecord *dataSet) {
  RestoreLinkRecord &link = dataSet->link;
  if ((link.flags & LINK_FLAG_STREAMS_DROPPED) != 0) return 0;
  const FSTable *table = TableOf(dataSet);
  if (table != nullptr && table->Close != nullptr) {
    uint32_t result = table->Close(&dataSet->fileHandle, kCloseExtraStreams);
    if (result != 0) return result;
  }
  dataSet->fileHandle.streamCount = 1;
  dataSet->fileHandle.eaCount = 0;
  link.flags |= LINK_FLAG_STREAMS_DROPPED;
  return 0;
}

uint32_t LinkIdOf(DataSetRecord *dataSet, uint64_t *fileId) {
  *fileId = 0;
  return FS_GetHardLinkFileID(&dataSet->fileHandle, &dataSet->scanEntry, fileId);
}

uint32_t BackupSymbolicLink(DataSetRecord *dataSet, const zInfo *info) {
  RestoreLinkRecord &link = dataSet->link;
  const FSTable *table = TableOf(dataSet);
  link.kind = LINK_KIND_SYMBOLIC;
  link.linkCount = info->linkCount;
  if (table == nullptr || table->ReadSoftLink == nullptr) return VORN_ERR_INTERNAL;
  uint32_t result = table->ReadSoftLink(&dataSet->fileHandle, &link.target);
  if (result != 0) return result;
  if ((info->attributes & ZATTR_HARD_LINKS) != 0 && info->linkCount > 1) {
    link.kind = LINK_KIND_SYMBOLIC_MULTI;
    result = LinkIdOf(dataSet, &link.linkId);
    if (result != 0) return result;
  }
  if ((OpenModeOf(dataSet) & kOpenModeFollowLinks) == 0) {
    result = DropDataStreams(dataSet);
    if (result != 0) return result;
  }
  // A link to a directory never carries data, whatever the engine asked.
  const char *bytePath = BytePathOf(dataSet);
  struct stat target;
  if (bytePath != nullptr && stat(bytePath, &target) == 0 && S_ISDIR(target.st_mode))
    result = DropDataStreams(dataSet);
  return result;
}

uint32_t BackupHardLink(DataSetRecord *dataSet, const zInfo *info) {
  RestoreLinkRecord &link = dataSet->link;
  link.kind = LINK_KIND_HARD;
  link.linkCount = info->linkCount;
  uint32_t result = LinkIdOf(dataSet, &link.linkId);
  if (result != 0) return result;
  HL_VolumeIdentityOf(info, link.volumeId);
  Connection *connection = ConnectionOf(dataSet);
  if (connection == nullptr || connection->linkTable == nullptr) return VORN_ERR_INTERNAL;
  uint16_t found = 0, dataFlag = 0;
  uint32_t recordedDate = 0;
  {
    TableLock lock(connection, "DSET_ManageLinkBackups");
    if (!lock.held()) return VORN_ERR_INTERNAL;
    void *path = nullptr;
    result = HL_CheckLink(connection->linkTable, link.volumeId, link.linkId, &path,
                          &link.existingNameSpace, &found, &recordedDate, &dataFlag,
                          HL_ORIGIN_BACKUP);
    link.target = static_cast<wchar_t *>(path);
  }
  if (result != 0) return result;
  if (found == 0) {
    // The first name met: it is the name the others will refer to.
    const wchar_t *own = CreatorPathOf(dataSet);
    if (own == nullptr) return VORN_ERR_INTERNAL;
    link.target = CopyWide(own);
    return link.target != nullptr ? 0 : VORN_ERR_OUT_OF_MEMORY;
  }
  const bool skipCarried = (OpenModeOf(dataSet) & kOpenModeSkipCarriedData) != 0 ||
                           (ScanTypeOf(dataSet) & kScanSkipCarriedData) != 0;
  if (dataFlag != 0 && skipCarried && recordedDate >= ModifyDateOf(dataSet))
    result = DropDataStreams(dataSet);
  return result;
}

void LogLinkFailure(DataSetRecord *dataSet, uint32_t message) {
  Connection *connection = ConnectionOf(dataSet);
  if (connection == nullptr) return;
  // The name the engine opened the data set by, when it is a byte string.
  const bool byteName = dataSet->restoreName != nullptr &&
                        QZKRIsNameSpaceAscii(static_cast<int32_t>(dataSet->restoreNameSpace)) != 0;
  const char *name = DSET_GetDisplayName(
      dataSet->serverSpecific, byteName ? static_cast<const char *>(dataSet->restoreName) : nullptr);
  LogError(&connection->errorLog, connection->logLock, static_cast<uint32_t>(strlen(name)),
           message, name);
}

// Looks the file up among the names restored earlier on this connection.
// On a match the record gets the recorded name to link to (same path form
// as the target only) and *found 1.
uint32_t FindRestoredName(DataSetRecord *dataSet, uint16_t *found, uint32_t *recordedDate) {
  RestoreLinkRecord &link = dataSet->link;
  *found = 0;
  Connection *connection = ConnectionOf(dataSet);
  if (connection == nullptr || connection->linkTable == nullptr) return VORN_ERR_INTERNAL;
  void *path = nullptr;
  uint32_t nameWord = 0;
  uint16_t hit = 0;
  uint32_t result;
  {
    TableLock lock(connection, "DSET_ManageLinkRestore");
    if (!lock.held()) return VORN_ERR_INTERNAL;
    result = HL_CheckLink(connection->linkTable, link.volumeId, link.linkId, &path, &nameWord,
                          &hit, recordedDate, nullptr, HL_ORIGIN_RESTORE);
  }
  if (result != 0) return result;
  // The layer reads both paths in the form of the target's name space.
  if (hit != 0 && PathIsWide(nameWord) == PathIsWide(link.nameSpace)) {
    MemFree(link.existingPath);
    link.existingPath = path;
    link.existingNameSpace = nameWord;
    *found = 1;
  } else {
    MemFree(path);
  }
  return 0;
}

uint32_t RestoreSymbolicLink(DataSetRecord *dataSet) {
  RestoreLinkRecord &link = dataSet->link;
  uint32_t result = DSET_PopulateFullyQualifiedPathForChild(dataSet);
  if (result != 0) return result;
  if (link.newPath == nullptr) return VORN_ERR_INVALID_PATH;
  link.flags |= RESTORE_LINK_SYMBOLIC;
  link.savedRestoreMode = dataSet->restoreMode;
  dataSet->restoreMode = link.savedRestoreMode | kRestoreNoData;  // the link has no data
  if (link.kind != LINK_KIND_SYMBOLIC_MULTI) return 0;
  uint16_t found = 0;
  uint32_t recordedDate = 0;
  result = FindRestoredName(dataSet, &found, &recordedDate);
  if (result == 0 && found != 0) {
    link.flags = static_cast<uint16_t>((link.flags & ~RESTORE_LINK_SYMBOLIC) | RESTORE_LINK_HARD);
  }
  return result;
}

uint32_t RestoreHardLink(DataSetRecord *dataSet) {
  RestoreLinkRecord &link = dataSet->link;
  uint32_t result = DSET_PopulateFullyQualifiedPathForChild(dataSet);
  if (result != 0) return result;
  if (link.newPath == nullptr) return VORN_ERR_INVALID_PATH;
  const FSTable *table = TableOf(dataSet);
  if (table == nullptr || table->GetVolumeInfo == nullptr) return VORN_ERR_INTERNAL;
  const DataSetRecord *keyHolder =
      dataSet->nameFullyQualified != 0 || dataSet->restoreParent == nullptr ? dataSet
                                                                           : dataSet->restoreParent;
  void *volume = nullptr;
  uint32_t size = 0;
  result = table->GetVolumeInfo(keyHolder->fileHandle.volumeKey, keyHolder->fileHandle.task,
                                static_cast<int32_t>(link.nameSpace), link.newPath, &volume, &size);
  if (result == 0 && volume == nullptr) result = VORN_ERR_INTERNAL;
  if (result == 0) HL_VolumeIdentityOf(static_cast<const zInfo *>(volume), link.volumeId);
  MemFree(volume);
  if (result != 0) return result;
  uint16_t found = 0;
  uint32_t recordedDate = 0;
  result = FindRestoredName(dataSet, &found, &recordedDate);
  if (result != 0 || found == 0) return result;
  link.savedRestoreMode = dataSet->restoreMode;
  link.flags |= RESTORE_LINK_HARD;
  if (recordedDate >= ModifyDateOf(dataSet))
    dataSet->restoreMode = link.savedRestoreMode | kRestoreNoData;  // written once already
  return 0;
}

// The data of a data set whose link was not made is restored normally.
void GiveBackData(RestoreLinkRecord &link, uint32_t *restoreMode) {
  *restoreMode = (*restoreMode & ~kRestoreNoData) | (link.savedRestoreMode & kRestoreNoData);
}

}  // namespace

extern "C" {

// Without the restore helpers restore links are not made.
uint32_t DSET_PopulateFullyQualifiedPathForChild(DataSetRecord *dataSet) {
  const RestoreHelperCalls *helpers = PendingRestoreHelpers();
  return helpers != nullptr ? helpers->PopulateFullyQualifiedPathForChild(dataSet)
                            : VORN_ERR_INTERNAL;
}

void DSET_FreeLinkRecord(DataSetRecord *dataSet) {
  if (dataSet == nullptr) return;
  RestoreLinkRecord &link = dataSet->link;
  MemFree(link.target);
  MemFree(link.newPath);
  MemFree(link.existingPath);
  memset(&link, 0, sizeof(link));
}

uint32_t DSET_ManageLinkBackups(DataSetRecord *dataSet) {
  if (dataSet == nullptr) return VORN_ERR_INVALID_PARAMETER;
  // A data set opened again (after a roll-back) gets a fresh record.
  DSET_FreeLinkRecord(dataSet);
  const zInfo *info = EntryInfoOf(dataSet);
  if (info == nullptr) return 0;
  uint32_t result = 0;
  if ((info->attributes & ZATTR_SYMBOLIC_LINK) != 0) {
    result = BackupSymbolicLink(dataSet, info);
  } else if ((info->attributes & ZATTR_HARD_LINKS) != 0 && info->linkCount > 1 &&
             !IsDirectory(dataSet)) {
    result = BackupHardLink(dataSet, info);
  }
  if (result != 0) DSET_FreeLinkRecord(dataSet);
  VORN_DEBUG_EXIT(result);
  return result;
}

uint32_t DSET_UpdateHardLink(DataSetRecord *dataSet) {
  if (dataSet == nullptr) return VORN_ERR_INVALID_PARAMETER;
  RestoreLinkRecord &link = dataSet->link;
  if (link.target == nullptr || link.linkCount == 1 || IsDirectory(dataSet)) return 0;
  const bool backup = dataSet->kind == DSET_KIND_BACKUP;
  uint32_t stateFlags;
  if (dataSet->lock != nullptr) PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  stateFlags = dataSet->stateFlags;
  if (dataSet->lock != nullptr) PlainMutex_Unlock(&dataSet->lock);
  if (backup) {
    // A symbolic link's own names are not linked on backup; a name the
    // engine did not read to the end did not carry its data.
    if (link.kind == LINK_KIND_SYMBOLIC_MULTI || (stateFlags & DSET_F_END_DELIVERED) == 0) return 0;
  } else if ((stateFlags & DSET_F_TRAILER_SEEN) == 0) {
    return 0;
  }
  Connection *connection = ConnectionOf(dataSet);
  if (connection == nullptr || connection->linkTable == nullptr) return VORN_ERR_INTERNAL;
  const uint32_t origin = backup ? HL_ORIGIN_BACKUP : HL_ORIGIN_RESTORE;
  const uint32_t date = ModifyDateOf(dataSet);
  const uint16_t dataFlag = backup &&
                                    (OpenModeOf(dataSet) &
                                     (kOpenModeNoDataStreams | kOpenModeNoExtendedAttributes)) == 0 &&
                                    (ScanTypeOf(dataSet) & kScanNoData) == 0
                                ? 1
                                : 0;
  TableLock lock(connection, "DSET_UpdateHardLink");
  if (!lock.held()) return VORN_ERR_INTERNAL;
  HardLinkTable *table = connection->linkTable;
  uint16_t found = 0;
  uint32_t result = HL_CheckLink(table, link.volumeId, link.linkId, nullptr, nullptr, &found,
                                 nullptr, nullptr, origin);
  if (result != 0) return result;
  if (found != 0) {
    uint32_t seen = 0;
    result = HL_UpdateLinkInfo(table, link.volumeId, link.linkId, date, link.linkCount, dataFlag,
                               &seen, origin);
    // Every name was met: the entry is no longer needed.
    if (result == 0 && link.linkCount == seen)
      HL_RemoveLink(table, link.volumeId, link.linkId, 0, origin);
    return result;
  }
  const void *path = backup ? static_cast<const void *>(link.target) : link.newPath;
  const uint32_t nameWord = backup ? link.existingNameSpace : link.nameSpace;
  return HL_AddLink(table, link.volumeId, link.linkId, path, date, nameWord, link.linkCount,
                    dataFlag, origin);
}

uint32_t DSET_ManageLinkRestore(DataSetRecord *dataSet) {
  if (dataSet == nullptr) return 0;
  RestoreLinkRecord &link = dataSet->link;
  if (link.target == nullptr) return 0;
  const uint32_t modeBefore = dataSet->restoreMode;
  const bool symbolic = link.linkCount == 1 || link.kind == LINK_KIND_SYMBOLIC ||
                        link.kind == LINK_KIND_SYMBOLIC_MULTI;
  uint32_t result = symbolic ? RestoreSymbolicLink(dataSet) : RestoreHardLink(dataSet);
  if (result != 0) {
    LogLinkFailure(dataSet,
                   symbolic ? kMessageSymbolicLinkNotRestored : kMessageHardLinkNotRestored);
    // Restored as a plain file, with its data.
    dataSet->restoreMode = modeBefore;
    DSET_FreeLinkRecord(dataSet);
  }
  VORN_DEBUG_EXIT(result);
  return 0;
}

uint32_t DSET_CreateLink(DataSetRecord *dataSet, uint32_t createFlags,
                         uint64_t attributes) {
  if (dataSet == nullptr) return 0;
  RestoreLinkRecord &link = dataSet->link;
  if (link.target == nullptr) return 0;
  const uint16_t wanted = link.flags & (RESTORE_LINK_HARD | RESTORE_LINK_SYMBOLIC);
  if (wanted == 0) return 0;  // a plain file; its name is recorded at close
  const FSTable *table = TableOf(dataSet);
  FileOrDirHandle *handle = &dataSet->fileHandle;
  // The layers take the byte path in the wide slot (the Linux layer reads
  // the handle's own).
  const wchar_t *bytePath = reinterpret_cast<const wchar_t *>(handle->linuxPath);
  bool made = false;
  uint32_t result = 0;
  if (table == nullptr) result = VORN_ERR_INTERNAL;
  if (result == 0 && dataSet->nameFullyQualified != 0 &&
      (dataSet->nameFlags & kNameParentsExist) == 0) {
    result = table->CreateParentPath != nullptr
                 ? table->CreateParentPath(handle, bytePath, handle->nameSpace, dataSet->nameFlags)
                 : VORN_ERR_INTERNAL;
  }
  if (result == 0 && (link.flags & RESTORE_LINK_HARD) != 0) {
    result = table->Link != nullptr ? table->Link(handle, &link, 0, 0, 0) : VORN_ERR_INTERNAL;
    if (result == 0) {
      link.flags |= RESTORE_LINK_STEP_4;
      made = true;
      uint32_t ready = table->SetReadyFileDirForRestore != nullptr
                           ? table->SetReadyFileDirForRestore(
                                 handle, static_cast<uint32_t>(dataSet->nameFullyQualified), bytePath,
                                 dataSet->nameFlags | kNamePrepareLink, dataSet->restoreMode,
                                 createFlags, attributes, &link, EntryInfoOf(dataSet))
                           : VORN_ERR_INTERNAL;
      if (ready != 0) return ready;
    }
  } else if (result == 0 && (link.flags & RESTORE_LINK_SYMBOLIC) != 0) {
    result = table->CreateSoftLink != nullptr ? table->CreateSoftLink(handle, &link, 0, 0, 0, 0)
                                              : VORN_ERR_INTERNAL;
    if (result == 0) {
      link.flags |= RESTORE_LINK_STEP_4;
      made = true;
      zInfo *info = EntryInfoOf(dataSet);
      if (info != nullptr) info->attributes |= ZATTR_SYMBOLIC_LINK;
    }
  }
  if (!made) {
    if (link.kind != LINK_KIND_SYMBOLIC)
      LogLinkFailure(dataSet, kMessageHardLinkNotRestored);
    if (link.kind == LINK_KIND_SYMBOLIC || link.kind == LINK_KIND_NONE)
      LogLinkFailure(dataSet, kMessageSymbolicLinkNotRestored);
    link.flags |= RESTORE_LINK_STEP_8;
    GiveBackData(link, &dataSet->restoreMode);
    MemFree(link.target);
    MemFree(link.newPath);
    MemFree(link.existingPath);
    link.target = nullptr;
    link.newPath = nullptr;
    link.existingPath = nullptr;
  }
  VORN_DEBUG_EXIT(result);
  return 0;
}

}  // extern "C"
