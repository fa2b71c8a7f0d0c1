// scan_operations_resume.cc: skipping the rest of the directory the engine
// is in (ReturnToParent) and resuming a scan after the data set an engine
// finished last before a failover (ScanDataSetContinue).
//
// ReturnToParent works on the ring while the scan worker is stopped: its
// mark keeps the worker from starting, so queued data sets can be taken and
// the last one put back without the worker adding more. The mark is cleared
// on every way out, and before the worker is started again (a start that
// meets the mark does nothing but clear it).

#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include "agent_operations.h"
#include "charconv.h"
#include "connection.h"
#include "debug_log.h"
#include "krvut_names.h"
#include "krvut_strings.h"
#include "resource_choice.h"
#include "resource_list.h"
#include "scan_operations.h"
#include "sized_alloc.h"
#include "vorn_error.h"

struct ResourceEntry;

using namespace scanops;

namespace {

constexpr uint32_t kChildBytes = 1024;

uint16_t SizeWord(const void *list) {
  uint16_t size = 0;
  memcpy(&size, list, sizeof(size));
  return size;
}

uint32_t FirstName(const void *list, QZKRNameInfo *info) {
  *info = QZKRNameInfo{};
  return QZKRGetOneName(list, SizeWord(list), info);
}

// A name's bytes with a terminator wide enough for any name space, its
// trailing separator removed.
std::string StrippedName(const QZKRNameInfo &info) {
  std::string copy(info.name, info.nameLength);
  copy.append(sizeof(wchar_t), '\0');
  QZKRStripEndSeparator(info.nameSpace, copy.data());
  if (QZKRIsNameSpaceUnicode(info.nameSpace))
    copy.resize(wcslen(reinterpret_cast<const wchar_t *>(copy.data())) * sizeof(wchar_t));
  else
    copy.resize(strlen(copy.c_str()));
  return copy;
}

// The ASCII or the UTF-8 family: one-byte units (every number below the
// wide family's).
bool ByteFamily(int32_t nameSpace) {
  return nameSpace >= 0 && nameSpace < 768 && !QZKRIsNameSpaceUnicode(nameSpace);
}

char *CountedCopy(const char *text, size_t length) {
  char *copy = static_cast<char *>(MemAlloc(length + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

void TraceContinueIn(uint32_t connection, void *resourceList, void *selectionList,
                     void *cursorList, const ScanControl *control) {
  if (!DEBUG_MESSAGE_ON(DBG_API_IN_OUT)) return;
  QZKRNameInfo resource{}, cursor{};
  bool haveResource = FirstName(resourceList, &resource) == 0 && resource.name != nullptr &&
                      !QZKRIsNameSpaceUnicode(resource.nameSpace);
  bool haveCursor = FirstName(cursorList, &cursor) == 0 && cursor.name != nullptr &&
                    !QZKRIsNameSpaceUnicode(cursor.nameSpace);
  DebugPrintf("ScanDataSetContinue", __LINE__, 0,
              "IN: conn=%x, selListPtr=%x, selCnt=%x, resName=%-.40s, curName=%-.50s\n",
              connection, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(selectionList)),
              selectionList != nullptr ? SizeWord(selectionList) : 0u,
              haveResource ? resource.name : "NULL", haveCursor ? cursor.name : "NULL");
  if (control == nullptr) return;
  uint32_t flags = (control->childTerminalNameOnly != 0 ? 0x1000000u : 0u) |
                   (control->parentsOnly != 0 ? 0x100000u : 0u) |
                   (control->childrenOnly != 0 ? 0x10000u : 0u) |
                   (control->createSkippedDataSetsFile != 0 ? 0x1000u : 0u) |
                   (control->generateCRC != 0 ? 0x100u : 0u) |
                   (control->sixthFlag != 0 ? 0x10u : 0u) | (control->callScanFilter != 0 ? 1u : 0u);
  DebugPrintf("ScanDataSetContinue", __LINE__, 0,
              "IN: ScnCtrl : scnTyp=%x, NSTyp(ScnChld, ret)=%x,%x,  Flags - "
              "(retCTNName+parnts+chldrn)Only+creatLog+CRC+NfsHrdLnks+ScnFtr=%-7.7X\n",
              control->scanType, static_cast<uint32_t>(control->scanChildNameSpace),
              static_cast<uint32_t>(control->returnNameSpace), flags);
}

// Walks the job's scan from its first data set to the cursor and takes the
// one after it. The data sets before it never reach the engine.
uint32_t SeekPastCursor(JobRecord *job, uint32_t *sequence) {
  uint32_t code = JOB_WaitForScanData(job, sequence, job->scanInfoBuffer, job->nameListBuffer,
                                      nullptr, 1);
  if (code != 0) return code;
  const size_t cursorLength = strlen(job->continueName);
  for (;;) {
    Job_ClusterDestroyDataSets(job, *sequence);
    QZKRNameInfo info{};
    code = QZKRGetDataSetName(job->nameListBuffer, static_cast<int32_t>(job->continueNameSpace),
                              &info);
    if (code != 0) return code;
    if (info.name == nullptr) return VORN_ERR_INVALID_PATH;
    if (info.nameLength == cursorLength && memcmp(info.name, job->continueName, cursorLength) == 0)
      break;
    code = JOB_WaitForScanData(job, sequence, job->scanInfoBuffer, job->nameListBuffer, nullptr, 1);
    if (code == VORN_ERR_NO_MORE_DATA_SETS) return VORN_ERR_NO_DATA_SETS_FOUND;
    if (code != 0) return code;
  }
  // The first data set after the cursor: the open-ahead starts there.
  code = JOB_WaitForScanData(job, sequence, job->scanInfoBuffer, job->nameListBuffer, nullptr, 1);
  if (code != 0) return code;
  Job_ClusterSetOpenInsert(job, *sequence);
  return 0;
}

uint32_t ContinueScan(Connection *connection, void *resourceList, void *scanControl,
                      void *selectionList, void *cursorList, uint32_t *sequence,
                      ScanInformation **scanInfo, void **dataSetNames) {
  QZKRNameInfo resource{}, cursor{};
  if (FirstName(resourceList, &resource) != 0 || resource.name == nullptr) {
    if (DEBUG_MESSAGE_ON(DBG_API_IN_OUT))
      DebugPrintf("ScanDataSetContinue", __LINE__, 0, "Invalid resourceName\n");
    return VORN_ERR_INVALID_DATA_SET_NAME;
  }
  if (FirstName(cursorList, &cursor) != 0 || cursor.name == nullptr) {
    if (DEBUG_MESSAGE_ON(DBG_API_IN_OUT))
      DebugPrintf("ScanDataSetContinue", __LINE__, 0, "Invalid cursorDataSet\n");
    return VORN_ERR_INVALID_DATA_SET_NAME;
  }
  bool cursorIsResource;
  try {
    cursorIsResource = StrippedName(resource) == StrippedName(cursor);
  } catch (...) {
    return VORN_ERR_OUT_OF_MEMORY;
  }
  if (cursorIsResource)
    return BeginScanInFrame(connection, resourceList, scanControl, selectionList, sequence,
                            scanInfo, dataSetNames);

  IncomingLists lists(connection);
  uint32_t code = lists.Take(&resourceList);
  if (code == 0) code = lists.Take(&cursorList);
  if (code == 0) code = lists.Take(&selectionList);
  if (code != 0) return code;
  JobRecord *job = CreateScanJob(connection, resourceList, scanControl, selectionList, &code);
  if (job == nullptr) return code;
  // Until the cursor is met the worker queues directories only, with full
  // names; it restores both bytes at the cursor's parent and the cursor.
  job->continued = 1;
  if (job->scanControl != nullptr) {
    job->savedParentsOnly = job->scanControl->parentsOnly;
    job->scanControl->parentsOnly = 1;
    job->savedChildOnly = job->scanControl->childTerminalNameOnly;
    job->scanControl->childTerminalNameOnly = 0;
  }
  if (FirstName(cursorList, &cursor) != 0 || cursor.name == nullptr || cursor.nameLength == 0) {
    code = VORN_ERR_INVALID_DATA_SET_NAME;
  } else if (!ByteFamily(cursor.nameSpace)) {
    code = VORN_ERR_INVALID_NAME_SPACE;
  } else {
    char *parent = CountedCopy(cursor.name, cursor.nameLength);
    char *full = CountedCopy(cursor.name, cursor.nameLength);
    if (parent == nullptr || full == nullptr) {
      MemFree(parent);
      MemFree(full);
      code = VORN_ERR_OUT_OF_MEMORY;
    } else {
      char child[kChildBytes];
      code = QZKRStripPathChild(cursor.nameSpace, parent, child, sizeof(child));
      job->continueParentPath = parent;  // the job frees both
      job->continueName = full;
      job->continueNameSpace = static_cast<uint32_t>(cursor.nameSpace);
    }
  }
  if (code == 0) code = SeekPastCursor(job, sequence);
  if (code == 0) code = HandOut(connection, job, scanInfo, dataSetNames);
  if (code == 0) {
    job->continued = 0;
    TraceOut("ScanDataSetContinue", *sequence, job->nameListBuffer, job->scanInfoBuffer);
    return 0;
  }
  DropOutputs(job, scanInfo, dataSetNames);
  DeleteScanJob(connection, job);
  return code;
}

// ---- ReturnToParent ----

bool NamesResource(const wchar_t *path) {
  if (LockResourceList() != 0)
    return false;
  bool found = GetResourceByUniName(path) != nullptr;
  UnlockResourceList();
  return found;
}

const wchar_t *DirectoryPath(const DataSetRecord *dataSet) {
  uint32_t nameSpace = dataSet->primaryNameSpace % 256;
  const wchar_t *path = nameSpace < JOB_NAME_SPACES ? dataSet->widePaths[nameSpace] : nullptr;
  for (uint32_t i = 0; path == nullptr && i < JOB_NAME_SPACES; ++i) path = dataSet->widePaths[i];
  return path;
}

// Marks a passed-over data set abandoned and frees the buffers no reader
// uses; the ring's garbage collection takes it out later.
void Discard(DataSetRecord *dataSet) {
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  if ((dataSet->stateFlags & (DSET_F_OPENING | DSET_F_OPENED)) == 0)
    dataSet->openError = VORN_STATUS_DATA_SET_DISCARDED;
  dataSet->readError = VORN_STATUS_DATA_SET_DISCARDED;
  while (dataSet->queueHead != nullptr && dataSet->queueHead->pending == 0)
    DSET_FreeFirstReadBuffer(dataSet);
  PlainMutex_Unlock(&dataSet->lock);
}

enum class Drain { kEmptied, kStopped, kFailed };

// Takes the queued data sets that lie inside the engine's current
// directory; the first one outside it is put back.
Drain DrainCurrentDirectory(JobRecord *job, uint32_t *sequence, uint32_t *code) {
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  uint32_t remaining = job->queued;
  PlainMutex_Unlock(&job->mutex);
  uint32_t current = *sequence;
  while (remaining != 0) {
    uint32_t remembered = current;
    DataSetRecord *dataSet = nullptr;
    *code = JOB_WaitForScanData(job, &current, job->scanInfoBuffer, job->nameListBuffer,
                                &dataSet, 1);
    if (*code != 0 || dataSet == nullptr) {
      if (*code == 0) *code = VORN_ERR_INTERNAL;
      return Drain::kFailed;
    }
    --remaining;
    bool inside = false;
    if (job->scanInfoBuffer->parentFlag == 0) {
      inside = true;
    } else {
      const wchar_t *path = DirectoryPath(dataSet);
      if (path != nullptr && job->engineStack != nullptr && !NamesResource(path)) {
        const wchar_t *slash = wcsrchr(path, L'/');
        if (slash == nullptr) {
          VORN_DEBUG_PRINT(DBG_SCANS, 0, "Internal Error\n");
          *code = VORN_ERR_INTERNAL;
          return Drain::kFailed;
        }
        size_t parentLength = static_cast<size_t>(slash - path) + 1;
        const wchar_t *engineDirectory = static_cast<const wchar_t *>(job->engineStack->data);
        size_t engineLength = engineDirectory != nullptr ? wcslen(engineDirectory) : 0;
        inside = engineDirectory != nullptr && engineLength <= parentLength &&
                 KRuninicmp(engineDirectory, path, engineLength) == 0;
      }
    }
    if (inside) {
      Discard(dataSet);
      continue;
    }
    // The first data set after the directory: the next step hands it out.
    PlainMutex_Lock(&job->mutex, __func__, __LINE__);
    ++job->queued;
    job->extractIndex = job->extractIndex == 0 ? JOB_RING_SLOTS - 1 : job->extractIndex - 1;
    PlainMutex_Unlock(&job->mutex);
    *sequence = remembered;
    return Drain::kStopped;
  }
  *sequence = current;
  return Drain::kEmptied;
}

uint32_t SkipToParent(JobRecord *job, uint32_t *sequence) {
  __atomic_store_n(&job->returnToParent, 1, __ATOMIC_RELEASE);
  while (__atomic_load_n(&job->scanRunning, __ATOMIC_ACQUIRE) != 0 && job->valid != 0)
    sched_yield();
  uint32_t code = 0;
  Drain drained = DrainCurrentDirectory(job, sequence, &code);
  if (drained != Drain::kEmptied) {
    __atomic_store_n(&job->returnToParent, 0, __ATOMIC_RELEASE);
    return code;
  }
  // The worker goes on in the directory pass of the parent of the
  // engine's directory: no file pass and no entered subdirectory remain.
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  job->filePass = 0;
  job->subdirEntered = 0;
  PlainMutex_Unlock(&job->mutex);
  code = JOB_PopInternalDirStackTillNode(job);
  // Cleared before the restart: a start that meets the mark starts nothing.
  __atomic_store_n(&job->returnToParent, 0, __ATOMIC_RELEASE);
  if (code == 0 && job->cachingOff == 0) StartJobScan(job);
  return code;
}

}  // namespace

extern "C" {

uint32_t ScanDataSetContinue(uint32_t connection, void *resourceList, void *scanControl,
                             void *selectionList, void *cursorList, uint32_t *sequence,
                             ScanInformation **scanInfo, void **dataSetNames) {
  const char *function = "ScanDataSetContinue";
  if (resourceList == nullptr || sequence == nullptr || cursorList == nullptr)
    return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  return RunInVornFrame(function, connection, 1, [&](Connection *entered) {
    TraceContinueIn(connection, resourceList, selectionList, cursorList,
                    static_cast<const ScanControl *>(scanControl));
    return ContinueScan(entered, resourceList, scanControl, selectionList, cursorList, sequence,
                        scanInfo, dataSetNames);
  });
}

uint32_t ReturnToParent(uint32_t connection, uint32_t *sequence) {
  const char *function = "ReturnToParent";
  return RunInVornFrame(function, connection, 1, [&](Connection *entered) -> uint32_t {
    if (DEBUG_MESSAGE_ON(DBG_API_IN_OUT))
      DebugPrintf(function, __LINE__, 0, "IN: conn=%x, handle=%x\n", connection,
                  sequence != nullptr ? *sequence : 0u);
    if (sequence == nullptr) return VORN_ERR_INVALID_SEQUENCE_NUMBER;
    JobRecord *job = FindScanJob(entered, *sequence);
    if (job == nullptr) return VORN_ERR_INVALID_SEQUENCE_NUMBER;
    if (LogJobKind(job) >= 0) return 0;
    DataSetRecord *held = JOB_FindDataSet(job, *sequence);
    if (held != nullptr) {
      PlainMutex_Lock(&held->lock, __func__, __LINE__);
      bool open = (held->stateFlags & DSET_F_ENGINE_OPEN) != 0;
      PlainMutex_Unlock(&held->lock);
      if (open) return VORN_ERR_DATA_SET_ALREADY_OPEN;
    }
    return SkipToParent(job, sequence);
  });
}

}  // extern "C"
