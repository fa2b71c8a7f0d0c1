// scan_worker_list.cc: the scan worker's listing of one directory: the
// root entry of a resource, then its files (file pass), then, after the
// listing is rewound, each subdirectory (its data set, then its subtree
// through the directory stack). Every accepted entry becomes a data set on
// the job's scan ring.
//
// A failure that concerns one entry or one directory goes to the
// connection's skipped-data-sets log and the walk goes on; a failure of the
// job's own machinery invalidates the job and ends the scan.

#include <string.h>
#include <wchar.h>

#include "agent_globals.h"
#include "backup_job.h"
#include "backup_unit_calls.h"
#include "convert_name_space.h"
#include "debug_log.h"
#include "scan_worker_internal.h"
#include "selection_list.h"
#include "sized_alloc.h"
#include "vorn_error.h"
#include "zinfo.h"

namespace scanworker {
namespace {

constexpr uint64_t kInfoMask = 0x8FFFF;
constexpr uint32_t kScanTypeNoSubdirectories = 0x1;
constexpr uint32_t kScanTypeListDescendOnly = 0x80000;
constexpr uint32_t kUsedNameSpaces[] = {0, 1, 2, 4};

bool IsVfs(const JobRecord *job) { return job->fsTable == &VFSFSTable; }

void LogSkipped(JobRecord *job, uint32_t code, uint32_t which) {
  JOB_LogSkippedDataSet(job->connection, job, code, which);
}

// A scan step that could not take an entry. An entry the user may not read
// is logged only when the selection would have taken it: what the engine
// excluded is not missing from the backup.
void StepFailed(JobRecord *job, uint32_t status) {
  if (status == VORN_ERR_ACCESS_DENIED) {
    uint32_t verdict = SCAN_VERDICT_INCLUDE;
    if (JOB_FilterScanEntry(job, job->resourceWideName, &verdict, 0) == 0 &&
        verdict == SCAN_VERDICT_SKIP)
      return;
  }
  LogSkipped(job, status, 1);
}

uint32_t Fail(JobRecord *job, uint32_t *result, uint32_t code) {
  *result = code;
  JOB_Invalidate(job, code);
  return code;
}

wchar_t Separator(uint32_t nameSpace) {
  wchar_t volume[4] = {0}, path[4] = {0};
  if (GetUniNameSpaceSeparators(static_cast<NameSpaceType>(nameSpace), volume, path) != 0 ||
      path[0] == 0)
    return L'/';
  return path[0];
}

wchar_t *CopyWide(const wchar_t *text) {
  if (text == nullptr) return nullptr;
  size_t length = wcslen(text);
  auto *copy = static_cast<wchar_t *>(MemCalloc(length + 1, sizeof(wchar_t)));
  if (copy != nullptr) wmemcpy(copy, text, length);
  return copy;
}

char *CopyBytes(const char *text) {
  if (text == nullptr) return nullptr;
  size_t length = strlen(text);
  auto *copy = static_cast<char *>(MemAlloc(length + 1));
  if (copy != nullptr) memcpy(copy, text, length + 1);
  return copy;
}

// Appends text and a separator to a wide path of `*length` characters,
// growing it. false when memory runs out (the path is unchanged).
bool AppendComponent(wchar_t **path, uint32_t *length, const wchar_t *text, wchar_t separator) {
  size_t add = wcslen(text);
  size_t total = *length + add + 1;
  auto *grown = static_cast<wchar_t *>(MemCalloc(total + 3, sizeof(wchar_t)));
  if (grown == nullptr) return false;
  if (*path != nullptr && *length > 0) wmemcpy(grown, *path, *length);
  wmemcpy(grown + *length, text, add);
  grown[*length + add] = separator;
  MemFree(*path);
  *path = grown;
  *length = static_cast<uint32_t>(total);
  return true;
}

const wchar_t *EntryName(const JobRecord *job, uint32_t nameSpace) {
  const FSTable *table = job->fsTable;
  const void *info = job->scanState.entry.info;
  if (table == nullptr || table->InfoGetFileName == nullptr || info == nullptr) return nullptr;
  return table->InfoGetFileName(info, nameSpace);
}

// Step 5.7: pushes the current level and makes the listed directory the
// scan state's next directory. The data set of the entry is already built.
// The directory's full path lives in the state's current path and its Linux
// path in the state's byte path, which the stack saves, restores and frees
// with the rest of the state; the handle only points at them.
uint32_t EnterSubdirectory(JobRecord *job, wchar_t separator) {
  JobScanState &state = job->scanState;
  const wchar_t *name = EntryName(job, state.nameSpace);
  if (name == nullptr) name = EntryName(job, NAME_SPACE_NFS);
  if (name == nullptr || *name == L'\0') return VORN_ERR_INTERNAL;
  wchar_t *directory = CopyWide(name);
  wchar_t *fullPath = nullptr;
  uint32_t fullLength = job->pathPrefixLength;
  bool ok = directory != nullptr;
  if (ok && job->pathPrefix != nullptr) {
    fullPath = static_cast<wchar_t *>(MemCalloc(fullLength + 1, sizeof(wchar_t)));
    if (fullPath == nullptr) ok = false;
    else wmemcpy(fullPath, job->pathPrefix, fullLength);
  }
  if (ok) ok = AppendComponent(&fullPath, &fullLength, name, separator);
  // The entry's Linux path moves to the entered level (nothing else needs
  // it once the entry's data set is built).
  char *linuxPath = IsVfs(job) ? state.entry.linuxPath : nullptr;
  if (IsVfs(job)) state.entry.linuxPath = nullptr;
  uint32_t status = ok ? JOB_PushDirectory(job) : VORN_ERR_OUT_OF_MEMORY;
  if (status != 0) {
    MemFree(directory);
    MemFree(fullPath);
    MemFree(linuxPath);
    return status;
  }
  const JobScanState &parent = job->dirStack->state;
  state.directoryName = directory;
  MemFree(state.currentPath);
  state.currentPath = fullPath;
  state.bytePath = linuxPath;
  state.handle.path = state.currentPath;
  state.handle.secondLinuxPath = state.bytePath;
  state.handle.userId = job->userId;
  state.handle.groupId = job->groupId;
  state.handle.userName = parent.handle.userName;
  memcpy(&state.handle.context, &parent.handle.context, sizeof(state.handle.context));
  state.handle.task = parent.handle.task;
  state.entry.info = job->entryInfo;
  state.entry.infoSize = job->entryInfoCapacity;
  state.entry.fileMatchAttributes = parent.entry.fileMatchAttributes;
  state.entry.dirMatchAttributes = parent.entry.dirMatchAttributes;
  state.directoryKey = parent.directoryKey;
  job->subdirEntered = 1;
  return 0;
}

// The layer's stream record of the scan handle is needed only while a
// listing is opened (and the root's information read); it is freed at once
// so that no level of the stack holds one.
void FreeHandleStreams(JobRecord *job) {
  FileOrDirHandle &handle = job->scanState.handle;
  if (handle.streams == nullptr) return;
  if (IsVfs(job)) MemFree(handle.streams[0].handle.vfs.path);
  MemFree(handle.streams);
  handle.streams = nullptr;
  handle.streamCount = 0;
}

// Leaves the current directory for its parent's directory pass. false when
// no frame was left (the resource is finished) or the pop failed.
bool LeaveDirectory(JobRecord *job, uint32_t *result) {
  if (job->dirStack == nullptr) return false;
  ReleaseStateHandle(job);
  uint32_t status = JOB_PopDirectory(job);
  if (status != 0) {
    Fail(job, result, status);
    return false;
  }
  return true;
}

// The root entry of a resource, loaded by GetInfoAboutFirstDataSet.
void PrepareRootEntry(JobRecord *job) {
  JobScanState &state = job->scanState;
  const auto *info = reinterpret_cast<const zInfo *>(job->entryInfo);
  state.entry.info = job->entryInfo;
  state.entry.infoSize = job->entryInfoCapacity;
  state.entry.isDirectory = (info->attributes & ZATTR_DIRECTORY) != 0 ? 1 : 0;
  state.entry.resourceRoot = 1;
}

// Ends the file pass: the same listing is rewound for the directory pass.
bool EndFilePass(JobRecord *job, uint32_t *result) {
  job->filePass = 0;
  const FSTable *table = job->fsTable;
  if (table->ReInitScan(&job->scanState.context) != 0) {
    Fail(job, result, VORN_ERR_SCAN_FAILED);
    return false;
  }
  return true;
}

// Starts the open-ahead worker after a data set once the engine has given
// an open mode.
void MaybeStartOpenAhead(JobRecord *job) {
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  bool start = job->openAheadRunning == 0 && job->jobOpenMode != OPEN_MODE_UNSET &&
               job->readGate < 2 && job->cachingOff == 0;
  PlainMutex_Unlock(&job->mutex);
  if (start) StartJobOpen(job);
}

}  // namespace

void ReleaseStateHandle(JobRecord *job) {
  FreeHandleStreams(job);
  MemFree(job->scanState.entry.linuxPath);
  job->scanState.entry.linuxPath = nullptr;
}

void ReleaseWalk(JobRecord *job) {
  while (job->dirStack != nullptr) {
    ReleaseStateHandle(job);
    if (JOB_PopDirectory(job) != 0) break;
  }
  job->subdirEntered = 0;
}

Step OpenListing(JobRecord *job, uint32_t *result) {
  JobScanState &state = job->scanState;
  const FSTable *table = job->fsTable;
  if (table == nullptr || table->InitScan == nullptr) {
    Fail(job, result, VORN_ERR_INTERNAL);
    return Step::kEnd;
  }
  uint32_t status = table->InitScan(&state.handle, state.context.pattern, kInfoMask,
                                    &state.context);
  bool entered = job->subdirEntered != 0;
  if (status != 0) {
    FreeHandleStreams(job);
    LogSkipped(job, status, 0);
    job->subdirEntered = 0;
    if (!LeaveDirectory(job, result)) {
      job->scanOpen = 0;
      if (job->scanEnded != 0) return Step::kEnd;
    }
    return Step::kNext;
  }
  job->subdirEntered = 0;
  job->scanOpen = 1;
  state.scanHandle = 0;
  job->filePass = job->directoriesOnly != 0 ? 0 : 1;
  if (!entered) {
    uint32_t answer = table->GetInfoAboutFirstDataSet != nullptr
                          ? table->GetInfoAboutFirstDataSet(job)
                          : VORN_ERR_INTERNAL;
    // The root's own Linux path, for its data set.
    if (IsVfs(job)) {
      MemFree(state.entry.linuxPath);
      state.entry.linuxPath = state.handle.streams != nullptr
                                  ? CopyBytes(state.handle.streams[0].handle.vfs.path)
                                  : nullptr;
    }
    FreeHandleStreams(job);
    if (answer != 0 && answer != SCAN_VERDICT_SKIP) {
      job->scanOpen = 0;
      LogSkipped(job, answer, 0);
      return Step::kNext;
    }
    uint32_t pipe = 0;
    if (answer == SCAN_VERDICT_SKIP || (JOB_SkipPipeEntry(job, &pipe), pipe == SCAN_VERDICT_SKIP)) {
      job->scanOpen = 0;
      return Step::kNext;
    }
    job->rootEntryMarked = 1;
    return Step::kList;
  }
  // An entered subdirectory: its name joins the prefix and every used
  // name space's path (its names are still in the entry information).
  FreeHandleStreams(job);
  wchar_t separator = Separator(state.nameSpace);
  bool ok = state.directoryName != nullptr &&
            AppendComponent(&job->pathPrefix, &job->pathPrefixLength, state.directoryName,
                            separator);
  for (uint32_t j : kUsedNameSpaces) {
    if (!ok) break;
    const wchar_t *inSpace = EntryName(job, j);
    if (job->paths[j] == nullptr || inSpace == nullptr) continue;
    ok = AppendComponent(&job->paths[j], &job->pathLengths[j], inSpace, Separator(j));
  }
  if (!ok) {
    Fail(job, result, VORN_ERR_OUT_OF_MEMORY);
    return Step::kEnd;
  }
  return Step::kList;
}

Step ListEntries(JobRecord *job, uint32_t *result) {
  JobScanState &state = job->scanState;
  const FSTable *table = job->fsTable;
  const ScanControl *control = job->scanControl;
  const uint32_t scanType = control->scanType;
  const bool parentsOnly = control->parentsOnly != 0;
  const bool childrenOnly = control->childrenOnly != 0;
  for (;;) {
    PlainMutex_Lock(&job->mutex, __func__, __LINE__);
    bool leave = job->valid == 0 || job->scanEnded != 0 || JOB_IsRingFull(job) != 0 ||
                 job->occupied >= job->ringLimit || job->subdirEntered != 0 ||
                 job->returnToParent != 0 || job->scanOpen == 0;
    PlainMutex_Unlock(&job->mutex);
    if (leave) break;
    uint32_t rootMark = 0;
    if (job->rootEntryMarked != 0) {
      job->rootEntryMarked = 0;
      rootMark = 1;
      PrepareRootEntry(job);
    } else if (job->filePass == 0) {
      uint32_t status = table->ScanNextDirectoryEntry(&state.context, &state.entry);
      if (status == VORN_ERR_NO_MORE_ENTRIES) {
        if (!LeaveDirectory(job, result)) {
          if (job->scanEnded != 0) return Step::kEnd;
          job->scanOpen = 0;
          job->subdirEntered = 0;
          break;
        }
        continue;  // the parent's directory pass goes on
      }
      if (status != 0) {
        StepFailed(job, status);
        continue;
      }
    } else {
      job->directoriesOnly = 0;
      if (parentsOnly && !childrenOnly) {
        if (!EndFilePass(job, result)) return Step::kEnd;
        continue;
      }
      uint32_t status = table->ScanNextFileEntry(&state.context, &state.entry);
      if (status == VORN_ERR_NO_MORE_ENTRIES) {
        if (!EndFilePass(job, result)) return Step::kEnd;
        continue;
      }
      if (status != 0) {
        StepFailed(job, status);
        continue;
      }
    }

    uint32_t verdict = 0;
    JOB_SkipPipeEntry(job, &verdict);
    if (verdict == SCAN_VERDICT_SKIP) continue;
    verdict = 0;
    uint32_t status = JOB_FilterScanEntry(job, job->resourceWideName, &verdict, rootMark);
    if (status != 0) {
      Fail(job, result, status);
      return Step::kEnd;
    }
    if (verdict == SCAN_VERDICT_SKIP) continue;
    if (verdict == SCAN_VERDICT_DESCEND) {
      if (job->filePass != 0 && !EndFilePass(job, result)) return Step::kEnd;
      if ((scanType & kScanTypeListDescendOnly) == 0) job->directoriesOnly = 1;
    } else {
      job->directoriesOnly = 0;
    }
    const bool isDirectory = state.entry.isDirectory != 0;
    const bool toEngine = !isDirectory || !childrenOnly || parentsOnly;
    const bool descend = job->filePass == 0 && rootMark == 0 && isDirectory &&
                         (scanType & kScanTypeNoSubdirectories) == 0;

    DataSetRecord *dataSet = DSET_Create(job, &status, DSET_KIND_BACKUP);
    if (dataSet == nullptr) {
      Fail(job, result, ConvertInternalCCodeToExternal(status));
      return Step::kEnd;
    }
    dataSet->fsVersion = job->fsVersion;
    dataSet->copyOnWrite = job->copyOnWrite;
    dataSet->serverSpecific = 0;
    status = DSET_PopulateFromScanEntry(dataSet, job, &rootMark);
    if (status == 0 && descend) status = EnterSubdirectory(job, Separator(state.nameSpace));
    if (status != 0) {
      DSET_Destroy(dataSet);
      Fail(job, result, ConvertInternalCCodeToExternal(status));
      return Step::kEnd;
    }
    bool queuedOne = false;
    if (job->directoriesOnly != 0 || !toEngine) {
      DSET_Destroy(dataSet);
    } else {
      status = JOB_QueueScannedDataSet(job, dataSet);
      if (status != 0) {
        DSET_Destroy(dataSet);
        if (status == VORN_STATUS_SCAN_QUEUE_FULL)
          VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s",
                           "Datasets in scan list reached its limit. Could not accomodate the "
                           "requested dataset.\n");
        else
          VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 3, "%s", "Queuing the datasets failed\n");
        Fail(job, result, VORN_ERR_INTERNAL);
        return Step::kEnd;
      }
      queuedOne = true;
    }
    if (IsVfs(job)) {  // the data set holds its own copy
      MemFree(state.entry.linuxPath);
      state.entry.linuxPath = nullptr;
    }
    MaybeStartOpenAhead(job);
    // Data sets the engine passed over come back here to be destroyed.
    if (__atomic_load_n(&job->deadCount, __ATOMIC_RELAXED) >= JOB_DEAD_SLOTS / 2)
      JOB_DestroyDeadDataSets(job);
    if (queuedOne) {
      PlainMutex_Lock(&job->mutex, __func__, __LINE__);
      bool synchronous = job->synchronous != 0 || job->cachingOff != 0;
      PlainMutex_Unlock(&job->mutex);
      if (synchronous) break;  // one data set per engine call
    }
  }
  if (job->rootEntryMarked == 0 && IsVfs(job)) {  // a passed-over entry's path
    MemFree(state.entry.linuxPath);
    state.entry.linuxPath = nullptr;
  }
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  bool stop = (job->synchronous != 0 || job->cachingOff != 0) && job->queued > 0;
  PlainMutex_Unlock(&job->mutex);
  return stop ? Step::kEnd : Step::kNext;
}

}  // namespace scanworker
