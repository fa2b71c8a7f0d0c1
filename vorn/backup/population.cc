// population.cc: fills a new backup data set from the scan worker's current
// scan entry: the scan information for the engine, the full path and its
// byte form, the private copy of the entry information, the handle's
// identity and the QLP-volume flag. The names for the engine are built in
// population_names.cc.
//
// Runs on the scan worker's thread on a data set that is not queued yet, so
// it takes no data-set lock; the resource list and the QLP volume list are
// read under their locks.

#include <stddef.h>
#include <string.h>
#include <wchar.h>

#include <initializer_list>

#include <string>

#include "backup_job.h"
#include "convert_text.h"
#include "debug_log.h"
#include "krvut_strings.h"
#include "resource_list.h"
#include "sized_alloc.h"
#include "vorn_error.h"
#include "zinfo.h"

namespace {

constexpr uint32_t kEntryInfoCopy = 8192;
constexpr uint32_t kRemoteDataBit = 0x400000;
constexpr uint32_t kHighestNameSpace = 6;

// The data set's copy of the entry's record. A VFS record ends at its next
// free byte (the builder writes nothing after it, and what lies there in
// the job's buffer is left from earlier entries), so the copy holds just
// that and its size says so; other layers' records are copied whole.
zInfo *CopyEntryInfo(const JobRecord *job, bool vfsRecord, uint32_t *size) {
  const uint32_t capacity =
      job->entryInfoCapacity < kEntryInfoCopy ? job->entryInfoCapacity : kEntryInfoCopy;
  const auto *source = reinterpret_cast<const zInfo *>(job->entryInfo);
  uint32_t used = kEntryInfoCopy;
  if (vfsRecord && capacity >= ZINFO_VARIABLE_AREA && source->nextFree >= ZINFO_VARIABLE_AREA &&
      source->nextFree <= capacity)
    used = source->nextFree;
  auto *copy = static_cast<zInfo *>(used == kEntryInfoCopy ? MemCalloc(1, used) : MemAlloc(used));
  if (copy == nullptr) return nullptr;
  memcpy(copy, source, used < capacity ? used : capacity);
  if (used != kEntryInfoCopy) copy->size = used;
  *size = used;
  return copy;
}

wchar_t *CopyWide(const wchar_t *text) {
  if (text == nullptr) return nullptr;
  size_t length = wcslen(text);
  auto *copy = static_cast<wchar_t *>(MemCalloc(length + 1, sizeof(wchar_t)));
  if (copy != nullptr) wmemcpy(copy, text, length);
  return copy;
}

char *CopyBytes(const char *text, size_t length) {
  auto *copy = static_cast<char *>(MemAlloc(length + 1));
  if (copy != nullptr) {
    memcpy(copy, text, length);
    copy[length] = '\0';
  }
  return copy;
}

// Paths equal but for trailing separators: the resource root's own data set
// is named without one, while the cursor's parent, cut from the cursor's
// path, keeps it.
bool SameDirectoryPath(const char *a, const char *b, char separator) {
  size_t la = strlen(a), lb = strlen(b);
  while (la > 1 && a[la - 1] == separator) --la;
  while (lb > 1 && b[lb - 1] == separator) --lb;
  return la == lb && memcmp(a, b, la) == 0;
}

// The continued scan (ScanDataSetContinue) gets back the engine's own
// parents-only and child-name-only once the walk reaches the entries it
// asked to continue from.
void RestoreContinuedScanControl(JobRecord *job, DataSetRecord *dataSet, uint32_t rootMark) {
  if (job->continued == 0 || dataSet->fileHandle.path == nullptr) return;
  bool directory = dataSet->scanEntry.isDirectory != 0 && dataSet->scanEntry.resourceRoot == 0 &&
                   rootMark == 0;
  char *converted = nullptr;
  if (DSET_GenericConvertScanNames(dataSet->fileHandle.path, 0, &converted, directory ? 1 : 0,
                                   static_cast<int32_t>(job->continueNameSpace),
                                   dataSet->fsVersion) != 0)
    return;
  const char separator =
      MapToAsciiNameSpace(static_cast<int32_t>(job->continueNameSpace)) == 1 ? ':' : '/';
  if (job->continueParentPath != nullptr &&
      SameDirectoryPath(converted, job->continueParentPath, separator))
    job->scanControl->parentsOnly = job->savedParentsOnly;
  if (job->continueName != nullptr && strcmp(converted, job->continueName) == 0)
    job->scanControl->childTerminalNameOnly = job->savedChildOnly;
  MemFree(converted);
}

}  // namespace

extern "C" {

uint32_t DSET_PopulateFullName(DataSetRecord *dataSet, JobRecord *job, const wchar_t *name) {
  if (dataSet == nullptr || job == nullptr || name == nullptr) return VORN_ERR_INVALID_PARAMETER;
  size_t nameLength = wcslen(name);
  uint32_t prefixLength = job->pathPrefix != nullptr ? job->pathPrefixLength : 0;
  auto *full = static_cast<wchar_t *>(MemCalloc(nameLength + prefixLength + 1, sizeof(wchar_t)));
  if (full == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  if (prefixLength > 0) wmemcpy(full, job->pathPrefix, prefixLength);
  wmemcpy(full + prefixLength, name, nameLength);
  MemFree(dataSet->fileHandle.path);
  dataSet->fileHandle.path = full;
  MemFree(dataSet->byteFullPath);
  dataSet->byteFullPath = nullptr;
  char *bytes = nullptr;
  uint32_t length = 0;
  if (KRV_UnicodeToLocal(full, &length, &bytes) != 0 || bytes == nullptr) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Converting unicode to byte failed.\n");
    return VORN_ERR_INTERNAL;
  }
  dataSet->byteFullPath = bytes;
  return 0;
}

uint32_t QLP_Populate(DataSetRecord *dataSet) {
  if (dataSet == nullptr) return VORN_ERR_INVALID_PARAMETER;
  dataSet->fileHandle.qlpHandle = 0;
  if (dataSet->byteFullPath == nullptr) return 0;
  uint32_t status = LockQLPList();
  if (status != 0) return status;
  // Without QLP volumes (the common case) no path is looked at.
  if (QLPVolumeList.count == 0) return UnlockQLPList();
  std::string path;
  try {
    path = dataSet->byteFullPath;
  } catch (...) {
    UnlockQLPList();
    return VORN_ERR_OUT_OF_MEMORY;
  }
  // Shorten the path one component at a time until it names a volume's
  // mount point; "/" is the last attempt.
  for (bool last = false;;) {
    for (uint32_t i = 0; i < QLPVolumeList.count && i < QLP_VOLUME_LIST_MAX; ++i) {
      const QLPVolumeEntry *entry = QLPVolumeList.entries[i];
      if (entry != nullptr && strncmp(entry->path, path.c_str(), sizeof(entry->path)) == 0) {
        dataSet->fileHandle.qlpHandle = 1;
        break;
      }
    }
    if (dataSet->fileHandle.qlpHandle != 0 || last) break;
    size_t cut = path.rfind('/');
    if (cut == std::string::npos) break;
    if (cut == 0) {
      if (path == "/") break;
      path.resize(1);
      last = true;
    } else {
      path.resize(cut);
    }
  }
  return UnlockQLPList();
}

uint32_t DSET_PopulatePathNameSpaces(DataSetRecord *dataSet, JobRecord *job,
                                     const wchar_t *name, uint32_t nameSpace) {
  if (dataSet == nullptr || job == nullptr || name == nullptr || nameSpace >= JOB_NAME_SPACES)
    return VORN_ERR_INVALID_PARAMETER;
  uint32_t length = job->paths[nameSpace] != nullptr ? job->pathLengths[nameSpace] : 0;
  size_t nameLength = wcslen(name);
  auto *path = static_cast<wchar_t *>(MemCalloc(length + nameLength + 1, sizeof(wchar_t)));
  if (path == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  if (length > 0) wmemcpy(path, job->paths[nameSpace], length);
  wmemcpy(path + length, name, nameLength);
  MemFree(dataSet->widePaths[nameSpace]);
  dataSet->widePaths[nameSpace] = path;
  return 0;
}

uint32_t DSET_PopulateFromScanEntry(DataSetRecord *dataSet, JobRecord *job, uint32_t *rootMark) {
  if (dataSet == nullptr || job == nullptr || rootMark == nullptr || dataSet->scanInfo == nullptr)
    return VORN_ERR_INVALID_PARAMETER;
  JobScanState &state = job->scanState;
  const FSTable *table = job->fsTable;
  auto *info = reinterpret_cast<zInfo *>(job->entryInfo);
  if (table == nullptr || info == nullptr) return VORN_ERR_INVALID_PARAMETER;
  const bool root = *rootMark != 0;

  dataSet->fsTable = reinterpret_cast<const FSTableView *>(table);
  dataSet->fsVersion = job->fsVersion;
  dataSet->fileSystemKind = FS_KIND_CHOSEN;
  dataSet->copyOnWrite = job->copyOnWrite;
  dataSet->serverSpecific = 0;
  dataSet->job = job;
  uint32_t status = DSET_FillScanInformation(dataSet->scanInfo, info, 0);
  if (status != 0) return status;
  dataSet->remoteData = (info->attributes & kRemoteDataBit) != 0 ? 1 : 0;
  dataSet->openMode = OPEN_MODE_UNSET;

  // The handle: resource, name space, identity; a whole copy of the entry.
  dataSet->fileHandle.resourceName = CopyWide(state.resourceName);
  if (state.resourceName != nullptr && dataSet->fileHandle.resourceName == nullptr)
    return VORN_ERR_OUT_OF_MEMORY;
  dataSet->fileHandle.nameSpace = job->currentNameSpace;
  dataSet->fileHandle.userId = job->userId;
  dataSet->fileHandle.groupId = job->groupId;
  dataSet->fileHandle.task = job->fsTaskWord;
  memcpy(&dataSet->fileHandle.context, &state.handle.context, sizeof(dataSet->fileHandle.context));
  dataSet->scanEntry = state.entry;
  dataSet->scanEntry.trustees = nullptr;  // the job's list, not the data set's
  dataSet->scanEntry.trusteeCount = 0;
  dataSet->scanEntry.linuxPath = nullptr;
  dataSet->isDirectory = state.entry.isDirectory;
  dataSet->fileHandle.isDirectory = state.entry.isDirectory;
  dataSet->emulation = job->emulation;

  status = LockResourceList();
  if (status != 0) return status;
  const ResourceEntry *resource =
      state.resourceName != nullptr ? GetResourceByUniName(state.resourceName) : nullptr;
  uint32_t kind = resource != nullptr ? resource->kind : 0;
  UnlockResourceList();
  if (resource == nullptr) return VORN_ERR_RESOURCE_NOT_FOUND;
  const bool drav = kind == RESOURCE_KIND_DRAV;
  status = drav ? PopulateMetadataModifiedTimeExtension(dataSet->scanInfo, &state.entry)
                : PopulateVFSSIExtension(dataSet->scanInfo, &state.entry);
  if (status != 0) return status;

  dataSet->usedNameSpaces[2] = 1;
  if (drav)
    for (uint32_t j : {0u, 1u, 4u}) dataSet->usedNameSpaces[j] = job->paths[j] != nullptr ? 1 : 0;

  uint32_t primary = info->nameSpace;
  if (primary > kHighestNameSpace) info->nameSpace = primary = 2;  // an unknown name space is NFS
  dataSet->primaryNameSpace = primary;

  const wchar_t *name = L"";
  if (!root) {
    name = table->InfoGetFileName != nullptr ? table->InfoGetFileName(info, state.nameSpace)
                                             : nullptr;
    if (name == nullptr) return VORN_ERR_INTERNAL;
  }
  status = DSET_PopulateFullName(dataSet, job, name);
  if (status != 0) return status;
  if (!drav) {
    status = QLP_Populate(dataSet);
    if (status != 0) return status;
  }

  uint32_t copySize = 0;
  dataSet->entryInfo = CopyEntryInfo(job, table == &VFSFSTable, &copySize);
  if (dataSet->entryInfo == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  dataSet->entryInfoSize = copySize;
  dataSet->info = reinterpret_cast<ZInfoHead *>(reinterpret_cast<uint8_t *>(dataSet->entryInfo) +
                                                offsetof(zInfo, attributes));
  dataSet->scanEntry.info = dataSet->entryInfo;
  dataSet->scanEntry.infoSize = copySize;
  if (state.entry.resourceRoot != 0) dataSet->scanInfo->parentFlag = 1;

  // The Linux path the layer opens; the entry's copy names the same block.
  if (table == &VFSFSTable && state.entry.linuxPath != nullptr) {
    const char *linux = state.entry.linuxPath;
    dataSet->fileHandle.linuxPath = CopyBytes(linux, strlen(linux));
    if (dataSet->fileHandle.linuxPath == nullptr) return VORN_ERR_OUT_OF_MEMORY;
    dataSet->scanEntry.linuxPath = dataSet->fileHandle.linuxPath;
    const char *slash = strrchr(linux, '/');
    const char *last = slash != nullptr && slash[1] != '\0' ? slash + 1 : linux;
    dataSet->byteNames[2] = CopyBytes(last, strlen(last));
    if (dataSet->byteNames[2] == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  }

  status = DSET_ReturnNameToEngine(job, dataSet, *rootMark, primary);
  if (status != 0) return status;

  // The full path of a directory carries no trailing separator; the
  // resource's own root is named in name space 0.
  wchar_t *full = dataSet->fileHandle.path;
  size_t length = full != nullptr ? wcslen(full) : 0;
  if (length > 1 && (full[length - 1] == L'/' || full[length - 1] == L':')) full[--length] = 0;
  if (full != nullptr && state.resourceName != nullptr && wcscmp(full, state.resourceName) == 0) {
    dataSet->fileHandle.nameSpace = 0;
  } else {
    dataSet->fileHandle.volumeKey = state.directoryKey;
  }
  RestoreContinuedScanControl(job, dataSet, *rootMark);
  *rootMark = 0;
  return 0;
}

}  // extern "C"
