// scan_worker.cc: the scan worker of a backup job: its start, its cycles
// and the choice of each next resource. The listing of entries, the descent
// into subdirectories and the data sets they become are in
// scan_worker_list.cc.
//
// The walk is resumable: every word it needs lives in the job, so a worker
// that stops (ring full, one data set queued for a synchronous engine,
// return to a parent, job invalid) is simply started again and continues
// where the last one stopped. At most one worker per job: the scan-running
// word is claimed and released with Counter_Exchange. The job mutex is held
// only around ring tests, never across a file-system call.

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <wchar.h>

#include <initializer_list>

#include "backup_job.h"
#include "backup_unit_calls.h"
#include "connection.h"
#include "convert_name_space.h"
#include "debug_log.h"
#include "message_catalogue.h"
#include "resource_choice.h"
#include "scan_worker_internal.h"
#include "selection_list.h"
#include "shared_counter.h"
#include "sized_alloc.h"
#include "thread_pool.h"
#include "vorn_error.h"

namespace {

constexpr uint32_t kMsgErrorLog = 16;
constexpr uint32_t kMsgSkippedDataSets = 17;
constexpr const char *kServerSpecificInfo = "Server Specific Info";
constexpr size_t kServerSpecificCompare = 512;

// The name (bytes of a byte or UTF-8 name space) begins, without regard to
// case, with catalogue message `number`.
bool NameIsMessage(const QZKRNameInfo &info, uint32_t number) {
  const char *text = GetMessageText(number);
  if (text == nullptr || *text == '\0' || info.name == nullptr) return false;
  size_t length = strlen(text);
  if (info.nameLength < length) return false;
  return strncasecmp(info.name, text, length) == 0;
}

bool IsNarrowNameSpace(int32_t nameSpace) {
  return nameSpace == QZKR_NAME_SPACE_RESOURCE || SelectionIsByteNameSpace(nameSpace) ||
         SelectionIsUtf8NameSpace(nameSpace);
}

// Zeroed copy with room for `extra` more characters.
wchar_t *CopyWideRoom(const wchar_t *text, size_t length, size_t extra) {
  auto *copy = static_cast<wchar_t *>(MemCalloc(length + extra + 1, sizeof(wchar_t)));
  if (copy != nullptr && length > 0) wmemcpy(copy, text, length);
  return copy;
}

// Makes the job's path prefix hold `text` (length characters) and room for
// a separator more.
bool SetPrefix(JobRecord *job, const wchar_t *text, uint32_t length) {
  wchar_t *grown = CopyWideRoom(text, length, 2);
  if (grown == nullptr) return false;
  MemFree(job->pathPrefix);
  job->pathPrefix = grown;
  job->pathPrefixLength = length;
  return true;
}

// The end of a resource: its listing, the scan-state handle's allocations
// and the per-resource lengths.
void EndResource(JobRecord *job) {
  JobScanState &state = job->scanState;
  if (job->fsTable != nullptr && state.scanHandle != -1 && job->fsTable->EndScan != nullptr)
    job->fsTable->EndScan(&state.context);
  state.scanHandle = -1;
  scanworker::ReleaseStateHandle(job);
  MemFree(state.currentPath);
  state.currentPath = nullptr;
  state.handle.path = nullptr;
  state.handle.secondLinuxPath = nullptr;
  if (state.streamSlot != nullptr) memset(&state.streamSlot->handle, 0, sizeof(uint32_t));
  job->pathPrefixLength = 0;
  for (uint32_t j : {0u, 1u, 2u, 4u}) job->pathLengths[j] = 0;
  MemFree(state.context.pattern);
  state.context.pattern = nullptr;
  job->scanOpen = 0;
}

// Step 4: the next resource of the job's list, made ready for its root
// listing. kOpen when it is; kNext to take another name next cycle; kEnd
// when the scan ended (the job is invalidated with the reason).
scanworker::Step ChooseResource(JobRecord *job, uint32_t *result) {
  using scanworker::Step;
  JobScanState &state = job->scanState;
  QZKRNameInfo &info = job->currentResource;
  uint32_t status;
  if (job->resourceChosen == 0) {
    job->resourceChosen = 1;
    status = job->resourceList != nullptr
                 ? QZKRGetFirstName(job->resourceList, &info, &job->resourceCursor)
                 : VORN_ERR_INVALID_PATH;
    if (status != 0) {
      *result = VORN_ERR_INVALID_PATH;
      JOB_Invalidate(job, VORN_ERR_INVALID_PATH);
      return Step::kEnd;
    }
  } else {
    EndResource(job);
    status = job->resourceCursor != nullptr ? QZKRGetNextName(job->resourceCursor, &info) : 1;
    if (status != 0) {
      *result = VORN_ERR_NO_MORE_DATA_SETS;
      JOB_Invalidate(job, VORN_ERR_NO_MORE_DATA_SETS);
      return Step::kEnd;
    }
    state.scanHandle = -1;
  }
  // The two log resources are read, never scanned; they end the scan.
  if (IsNarrowNameSpace(info.nameSpace) &&
      (NameIsMessage(info, kMsgErrorLog) || NameIsMessage(info, kMsgSkippedDataSets))) {
    *result = VORN_ERR_NO_MORE_DATA_SETS;
    JOB_Invalidate(job, VORN_ERR_NO_MORE_DATA_SETS);
    return Step::kEnd;
  }
  VORN_DEBUG_PRINT(DBG_SCANS, 3, "Engine supplied name = %s, nameSpace = %d\n",
                   IsNarrowNameSpace(info.nameSpace) && info.name ? info.name : "",
                   info.nameSpace);
  if (IsNarrowNameSpace(info.nameSpace) && info.name != nullptr &&
      strncasecmp(info.name, kServerSpecificInfo, kServerSpecificCompare) == 0) {
    VORN_DEBUG_PRINT(DBG_SCANS, 3, "%s", "Server Specific Info resource not found \n");
    return Step::kNext;
  }
  wchar_t *path = nullptr;
  int32_t nameSpace = 0;
  QZKRNameInfo current = info;
  status = JOB_GetResourceToScanName(job, &current, &path, &nameSpace, 0);
  if (status == VORN_ERR_NO_DATA_SETS_FOUND) {
    current = info;
    status = JOB_GetResourceToScanName(job, &current, &path, &nameSpace, 1);
  }
  if (status != 0 || path == nullptr) {
    MemFree(path);
    *result = status != 0 ? status : VORN_ERR_INTERNAL;
    JOB_Invalidate(job, *result);
    return Step::kEnd;
  }
  status = ExcludedBySelectionList(job, SEL_KIND_RESOURCE, path, 0);
  if (status == 1 || status == 2) {  // excluded: passed over silently
    MemFree(path);
    return Step::kNext;
  }
  if (status != 0) {
    MemFree(path);
    *result = status;
    JOB_Invalidate(job, status);
    return Step::kEnd;
  }
  const FSTable *table = job->fsTable;
  if (table != nullptr && table->CheckCOWOnName != nullptr)
    table->CheckCOWOnName(path, static_cast<uint32_t>(nameSpace), &job->copyOnWrite);
  size_t length = wcslen(path);
  wchar_t *resourcePath = CopyWideRoom(path, length, 3);
  wchar_t *directory = CopyWideRoom(path, length, 0);
  bool prefixed = resourcePath != nullptr && directory != nullptr &&
                  SetPrefix(job, path, static_cast<uint32_t>(length));
  MemFree(path);
  if (!prefixed) {
    MemFree(resourcePath);
    MemFree(directory);
    *result = VORN_ERR_OUT_OF_MEMORY;
    JOB_Invalidate(job, VORN_ERR_OUT_OF_MEMORY);
    return Step::kEnd;
  }
  MemFree(job->resourceWideName);
  job->resourceWideName = resourcePath;
  MemFree(state.directoryName);
  state.directoryName = directory;
  state.nameSpace = nameSpace == QZKR_NAME_SPACE_RESOURCE ? 0u : static_cast<uint32_t>(nameSpace);
  status = JOB_PopulatePathNameSpaces(job);  // invalidates the job itself
  if (status != 0) {
    *result = status;
    return Step::kEnd;
  }
  // The walk runs in the current name space's form of the path.
  uint32_t ns = state.nameSpace;
  if (ns < JOB_NAME_SPACES && job->paths[ns] != nullptr) {
    const wchar_t *own = job->paths[ns];
    uint32_t ownLength = job->pathLengths[ns];
    wchar_t *name = CopyWideRoom(own, ownLength, 0);
    if (name == nullptr || !SetPrefix(job, own, ownLength)) {
      MemFree(name);
      *result = VORN_ERR_OUT_OF_MEMORY;
      JOB_Invalidate(job, VORN_ERR_OUT_OF_MEMORY);
      return Step::kEnd;
    }
    MemFree(state.directoryName);
    state.directoryName = name;
  }
  // The handle names the directory through the state's current path, which
  // the directory stack saves and frees with the state.
  MemFree(state.currentPath);
  state.currentPath = CopyWideRoom(state.directoryName, wcslen(state.directoryName), 0);
  state.handle.path = state.currentPath;
  if (state.handle.path == nullptr) {
    *result = VORN_ERR_OUT_OF_MEMORY;
    JOB_Invalidate(job, VORN_ERR_OUT_OF_MEMORY);
    return Step::kEnd;
  }
  state.handle.userId = job->userId;
  state.handle.groupId = job->groupId;
  state.entry.info = job->entryInfo;
  state.entry.infoSize = job->entryInfoCapacity;
  job->directoriesOnly = 0;
  return Step::kOpen;
}

// Step 3: cycles until the worker has to stop. The last result.
uint32_t Walk(JobRecord *job) {
  using scanworker::Step;
  uint32_t result = 0;
  for (;;) {
    PlainMutex_Lock(&job->mutex, "vornScanThread", __LINE__);
    bool go = job->valid != 0 && job->scanEnded == 0 && job->returnToParent == 0;
    bool full = false;
    if (go) {
      if (job->queued == 0 && job->occupied >= job->ringLimit)
        JOB_ScanGarbageCollect(job, 0xFFFF, (job->ringLimit - job->queued) / 2);
      full = job->occupied >= job->ringLimit || JOB_IsRingFull(job) != 0;
    }
    PlainMutex_Unlock(&job->mutex);
    if (!go) break;
    if (job->connection != nullptr)
      job->scanState.connectionNumber = job->connection->fsConnectionNumber;
    JOB_DestroyDeadDataSets(job);
    if (full) break;  // resumed by the dequeue once the ring drains
    Step step = Step::kList;
    if (job->subdirEntered == 0 && job->scanOpen == 0) {
      step = ChooseResource(job, &result);
      if (step == Step::kEnd) break;
      if (step == Step::kNext) continue;
    }
    if (step == Step::kOpen || job->subdirEntered != 0) {
      step = scanworker::OpenListing(job, &result);
      if (step == Step::kEnd) break;
      if (step == Step::kNext) continue;
    }
    step = scanworker::ListEntries(job, &result);
    // What this directory gave is handed over before the next one is
    // opened (which may take long on a slow file system).
    JOB_WakeWaitingEngine(job);
    if (step == Step::kEnd) break;
  }
  return result;
}

}  // namespace

extern "C" {

uint32_t RunWorkInline(void *(*worker)(void *), JobRecord *job) {
  if (worker == nullptr) return VORN_ERR_INVALID_PARAMETER;
  auto *record = static_cast<WorkStartRecord *>(malloc(sizeof(WorkStartRecord)));
  if (record == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  record->job = job;
  record->reserved1 = 0;
  record->reserved2 = 0;
  worker(record);  // the worker frees the record
  return 0;
}

uint32_t StartJobScan(JobRecord *job) {
  if (job == nullptr) return VORN_ERR_INVALID_PARAMETER;
  if (Counter_Exchange(&job->scanRunning, 1) == 1) return 0;  // it will see the new state
  if (job->returnToParent != 0) {
    // ReturnToParent is unwinding the stack; it starts the worker itself.
    Counter_Exchange(&job->scanRunning, 0);
    return 0;
  }
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  bool inlineRun = job->cachingOff != 0 || job->synchronous != 0;
  PlainMutex_Unlock(&job->mutex);
  uint32_t status = inlineRun ? RunWorkInline(vornScanThread, job)
                              : vornScheduleWork(vornScanThread, job);
  if (status != 0) {
    Counter_Exchange(&job->scanRunning, 0);
    VORN_DEBUG_PRINT(DBG_SCANS, 3, "vornScanThread Spawn Error : %d\n", status);
  }
  return status;
}

void *vornScanThread(void *work) {
  auto *record = static_cast<WorkStartRecord *>(work);
  if (record == nullptr) {
    VORN_DEBUG_PRINT(DBG_SCANS, 1, "%s", "Invalid work supplied to VORN scan work to do\n");
    return nullptr;
  }
  JobRecord *job = record->job;
  if (job == nullptr) {
    VORN_DEBUG_PRINT(DBG_SCANS, 1, "%s", "Invalid job supplied to VORN scan work to do\n");
    free(record);
    return nullptr;
  }
  uint32_t result = 0;
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  bool ended = job->scanEnded != 0;
  PlainMutex_Unlock(&job->mutex);
  if (!ended) {
    struct Connection *connection = job->connection;
    JOB_EnterConnection(connection);
    result = Walk(job);
    JOB_WakeWaitingEngine(job);  // the worker stops: nothing queued waits for a round
    // A finished scan leaves nothing of its last resource behind.
    PlainMutex_Lock(&job->mutex, __func__, __LINE__);
    bool finished = job->scanEnded != 0;
    PlainMutex_Unlock(&job->mutex);
    if (finished) {
      scanworker::ReleaseWalk(job);
      EndResource(job);
    }
    JOB_LeaveConnection(connection);
  }
  // The job may be destroyed as soon as the word is 0: nothing after it
  // touches the job. The scan semaphore is not posted (the engine polls).
  Counter_Exchange(&job->scanRunning, 0);
  free(record);
  VORN_DEBUG_EXIT(result);
  return nullptr;
}

}  // extern "C"
