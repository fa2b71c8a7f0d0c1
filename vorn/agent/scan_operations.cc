// scan_operations.cc: starting a scan, taking its data sets one at a time,
// ending it and measuring a scan in advance; and the helpers the resume
// operations share (scan_operations_resume.cc).
//
// A scan is a backup job in the connection's job list. The first stretch of
// a scan runs on the engine's thread (wait flag 1); later steps let the
// scan worker run ahead on its own thread. The step that finds the end of
// the scan deletes the job, as does any failed step, so a scan never leaves
// a job behind unless ReturnToParent is working on it at that moment.

#include "scan_operations.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "agent_globals.h"
#include "agent_operations.h"
#include "connection.h"
#include "debug_log.h"
#include "krvut_names.h"
#include "krvut_strings.h"
#include "message_catalogue.h"
#include "pending_units.h"
#include "resource_choice.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace scanops {
namespace {

constexpr int32_t kConvertIncoming = 1;
constexpr int32_t kConvertOutgoing = 0;

uint16_t SizeWord(const void *list) {
  uint16_t size = 0;
  memcpy(&size, list, sizeof(size));
  return size;
}

bool WaitFlagForStep(JobRecord *job) {
  if (SwitchThreadOptimization == 0) return false;
  uint16_t single = 0;
  return JOB_IsResourceSingleFile(job, &single) == 0 && single != 0;
}

// Marks a log job ("ERROR LOG", "SKIPPED DATA SETS": the resource name
// begins with the message's text, compared without regard to case).
void MarkLogJob(JobRecord *job) {
  if (job->resourceList == nullptr) return;
  QZKRNameInfo info{};
  if (QZKRGetOneName(job->resourceList, SizeWord(job->resourceList), &info) != 0 ||
      info.name == nullptr || QZKRIsNameSpaceUnicode(info.nameSpace))
    return;
  const uint32_t messages[2] = {MSG_ERROR_LOG, MSG_SKIPPED_DATA_SETS};
  for (uint32_t kind = 0; kind < 2; ++kind) {
    const char *text = GetMessageText(messages[kind]);
    size_t length = text != nullptr ? strlen(text) : 0;
    if (length != 0 && info.nameLength >= length && strncasecmp(info.name, text, length) == 0) {
      job->logJobs[kind] = 1;
      return;
    }
  }
}

}  // namespace

int32_t LogJobKind(const JobRecord *job) {
  if (job == nullptr) return -1;
  if (job->logJobs[0] != 0) return 0;
  if (job->logJobs[1] != 0) return 1;
  return -1;
}

IncomingLists::IncomingLists(const Connection *connection)
    : emulation_(connection != nullptr && connection->emulation != 0 &&
                 PendingDualNames() != nullptr) {}

IncomingLists::~IncomingLists() {
  for (uint32_t i = 0; i < count_; ++i) free(owned_[i]);
}

uint32_t IncomingLists::Take(void **list) {
  if (!emulation_ || list == nullptr || *list == nullptr || count_ >= 3) return 0;
  void *converted = nullptr;
  uint32_t code = PendingDualNames()->DUAL_ConvertDataSetNameList(*list, &converted,
                                                                  kConvertIncoming);
  if (code != 0) {
    free(converted);
    return code;
  }
  owned_[count_++] = converted;
  *list = converted;
  return 0;
}

JobRecord *CreateScanJob(Connection *connection, void *resourceList, void *scanControl,
                         void *selectionList, uint32_t *code) {
  // The engine's scan control is a 64-byte record: its size word is never
  // trusted past it. A selection list declares its own size (checked
  // against the received bytes before it reaches an operation).
  uint32_t selectionBytes = selectionList != nullptr ? SizeWord(selectionList) : 0;
  uint32_t status = 0;
  JobRecord *job = JOB_CreateJobChecked(connection, resourceList, scanControl, SCAN_CONTROL_SIZE,
                                        selectionList, selectionBytes, JOB_MODE_BACKUP, &status);
  if (job == nullptr) {
    *code = status != 0 ? status : VORN_ERR_OUT_OF_MEMORY;
    return nullptr;
  }
  uint32_t slot = 0;
  status = CONN_InsertJobIntoJobList(connection, job, &slot);
  if (status != 0) {
    JOB_DestroyJob(job);
    *code = status;
    return nullptr;
  }
  *code = 0;
  return job;
}

JobRecord *FindScanJob(Connection *connection, uint32_t sequence) {
  JobRecord *job = JOB_FindJob(connection, sequence);
  // The restore job shares the list; a scan step must never end it.
  return job != nullptr && job->mode == JOB_MODE_BACKUP ? job : nullptr;
}

void DeleteScanJob(Connection *connection, JobRecord *job) {
  if (job != nullptr) CONN_DeleteJobFromJobList(connection, job);
}

uint32_t HandOut(Connection *connection, JobRecord *job, ScanInformation **scanInfo,
                 void **dataSetNames) {
  const DualNameCalls *dual = PendingDualNames();
  if (connection->emulation != 0 && dual != nullptr && job->nameListBuffer != nullptr) {
    void *converted = nullptr;
    uint32_t code =
        dual->DUAL_ConvertDataSetNameList(job->nameListBuffer, &converted, kConvertOutgoing);
    if (code == 0 && converted == nullptr) code = VORN_ERR_INTERNAL;
    if (code == 0) {
      uint32_t capacity = SizeWord(job->nameListBuffer);
      uint32_t needed = SizeWord(converted);
      if (needed > capacity) {
        // The converted names are longer: the job's buffer grows to hold them.
        void *larger = MemCalloc(1, needed);
        if (larger == nullptr) {
          code = VORN_ERR_OUT_OF_MEMORY;
        } else {
          MemFree(job->nameListBuffer);
          job->nameListBuffer = larger;
          capacity = needed;
        }
      }
      if (code == 0) code = CopyDataSetNameListForEngineEx(job->nameListBuffer, capacity, converted);
    }
    free(converted);
    if (code != 0) return code;
  }
  if (scanInfo != nullptr) *scanInfo = job->scanInfoBuffer;
  if (dataSetNames != nullptr) *dataSetNames = job->nameListBuffer;
  return 0;
}

void DropOutputs(JobRecord *, ScanInformation **scanInfo, void **dataSetNames) {
  // The buffers themselves go with the job.
  if (scanInfo != nullptr) *scanInfo = nullptr;
  if (dataSetNames != nullptr) *dataSetNames = nullptr;
}

uint64_t PrimarySize(const ScanInformation *scanInfo) {
  uint64_t size = scanInfo->primarySize;
  if (scanInfo->otherInfoLength >= sizeof(uint32_t)) {
    uint32_t high = 0;
    memcpy(&high, scanInfo->otherInfo, sizeof(high));
    size |= static_cast<uint64_t>(high) << 32;
  }
  return size;
}

void TraceOut(const char *function, uint32_t sequence, const void *names,
              const ScanInformation *scanInfo) {
  if (!DEBUG_MESSAGE_ON(DBG_API_IN_OUT)) return;
  DebugPrintf(function, __LINE__, 0, "OUT: seq=%x, dsNames=%x\n", sequence,
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(names)));
  if (scanInfo == nullptr) return;
  uint32_t flags = scanInfo->modifyFlag != 0   ? 0x100u
                   : scanInfo->deleteFlag != 0 ? 0x10u
                   : scanInfo->parentFlag != 0 ? 1u
                                               : 0u;
  if (scanInfo->otherInfoLength >= sizeof(uint32_t)) {
    uint32_t high = 0;
    memcpy(&high, scanInfo->otherInfo, sizeof(high));
    DebugPrintf(function, __LINE__, 0,
                "OUT: ScnInf: attr=%x, 1DSsize=0x%-8.8X%-8.8X, TotSsize=%u, "
                "flags(mod,del,parent)=%-3.3X\n",
                scanInfo->attributes, high, scanInfo->primarySize, scanInfo->totalSize, flags);
  } else {
    DebugPrintf(function, __LINE__, 0,
                "OUT: ScnInf(ptr=%x) : attr=%x, 1DSsize=%u, TotSsize=%u, "
                "flags(mod,del,parent)=%-3.3X\n",
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(scanInfo)),
                scanInfo->attributes, scanInfo->primarySize, scanInfo->totalSize, flags);
  }
}

uint32_t BeginScanInFrame(Connection *connection, void *resourceList, void *scanControl,
                   void *selectionList, uint32_t *sequence, ScanInformation **scanInfo,
                   void **dataSetNames) {
  IncomingLists lists(connection);
  uint32_t code = lists.Take(&resourceList);
  if (code == 0) code = lists.Take(&selectionList);
  if (code != 0) return code;
  JobRecord *job = CreateScanJob(connection, resourceList, scanControl, selectionList, &code);
  if (job == nullptr) return code;
  MarkLogJob(job);
  if (LogJobKind(job) >= 0) {
    // Its log is read through the data-set operations with slot 0.
    *sequence = (job->jobNumber << 16) & 0x7FFF0000u;
    return 0;
  }
  if (scanInfo != nullptr) *scanInfo = nullptr;
  code = JOB_WaitForScanData(job, sequence, job->scanInfoBuffer, job->nameListBuffer, nullptr, 1);
  if (code == 0) code = HandOut(connection, job, scanInfo, dataSetNames);
  if (code != 0) {
    DropOutputs(job, scanInfo, dataSetNames);
    TraceOut("ScanDataSetBegin", *sequence, nullptr, nullptr);
    DeleteScanJob(connection, job);
  }
  return code;
}

}  // namespace scanops

using namespace scanops;

extern "C" {

uint32_t ScanDataSetBegin(uint32_t connection, void *resourceList, void *scanControl,
                          void *selectionList, uint32_t *sequence, ScanInformation **scanInfo,
                          void **dataSetNames) {
  const char *function = "ScanDataSetBegin";
  if (resourceList == nullptr || sequence == nullptr)
    return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  return RunInVornFrame(function, connection, 1, [&](Connection *entered) {
    return BeginScanInFrame(entered, resourceList, scanControl, selectionList, sequence, scanInfo,
                     dataSetNames);
  });
}

uint32_t ScanNextDataSet(uint32_t connection, uint32_t *sequence, ScanInformation **scanInfo,
                         void **dataSetNames) {
  const char *function = "ScanNextDataSet";
  if (sequence == nullptr || scanInfo == nullptr)
    return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  return RunInVornFrame(function, connection, 1, [&](Connection *entered) -> uint32_t {
    JobRecord *job = FindScanJob(entered, *sequence);
    if (job == nullptr) return VORN_ERR_INVALID_SEQUENCE_NUMBER;
    uint32_t code;
    if (LogJobKind(job) >= 0) {
      code = VORN_ERR_NO_MORE_DATA_SETS;
    } else {
      // The data set the engine passed over leaves the cache now (one it
      // opened stays until its close).
      DataSetRecord *previous = JOB_FindDataSet(job, *sequence);
      if (previous != nullptr) DSET_DestroyCache(previous, *sequence);
      code = JOB_WaitForScanData(job, sequence, job->scanInfoBuffer, job->nameListBuffer, nullptr,
                                 WaitFlagForStep(job) ? 1 : 0);
      if (code == 0) code = HandOut(entered, job, scanInfo, dataSetNames);
    }
    if (code != 0 && __atomic_load_n(&job->returnToParent, __ATOMIC_ACQUIRE) == 0) {
      DropOutputs(job, scanInfo, dataSetNames);
      TraceOut(function, *sequence, nullptr, nullptr);
      DeleteScanJob(entered, job);
    }
    return code;
  });
}

uint32_t ScanDataSetEnd(uint32_t connection, uint32_t *sequence, ScanInformation **scanInfo,
                        void **dataSetNames) {
  const char *function = "ScanDataSetEnd";
  if (sequence == nullptr) return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  return RunInVornFrame(function, connection, 1, [&](Connection *entered) -> uint32_t {
    JobRecord *job = FindScanJob(entered, *sequence);
    if (DEBUG_MESSAGE_ON(DBG_API_IN_OUT) && dataSetNames != nullptr && *dataSetNames != nullptr) {
      // The names are read for the trace only while they are still the
      // job's own buffer; the trace never changes what the call does.
      QZKRNameInfo info{};
      if (job == nullptr || *dataSetNames != job->nameListBuffer ||
          QZKRGetOneName(*dataSetNames, SizeWord(*dataSetNames), &info) != 0)
        DebugPrintf(function, __LINE__, 0, "Invalid dataSetNames\n");
      else
        DebugPrintf(function, __LINE__, 0, "IN: seq=%x, name=%-.50s\n", *sequence,
                    QZKRIsNameSpaceUnicode(info.nameSpace) ? "(wide)" : info.name);
    }
    if (job == nullptr) {
      if (DEBUG_MESSAGE_ON(DBG_API_IN_OUT))
        DebugPrintf(function, __LINE__, 0, "OUT: seq=%x, dsNames=%x, scnInfo=%x\n", *sequence,
                    static_cast<uint32_t>(reinterpret_cast<uintptr_t>(
                        dataSetNames != nullptr ? *dataSetNames : nullptr)),
                    static_cast<uint32_t>(reinterpret_cast<uintptr_t>(
                        scanInfo != nullptr ? *scanInfo : nullptr)));
      return VORN_ERR_INVALID_SEQUENCE_NUMBER;
    }
    job->valid = 0;
    DeleteScanJob(entered, job);
    DropOutputs(nullptr, scanInfo, dataSetNames);
    *sequence = 0;
    return 0;
  });
}

uint32_t PreScanSize(uint32_t connection, void *resourceList, void *selectionList,
                     uint64_t *totalSize) {
  const char *function = "PreScanSize";
  if (resourceList == nullptr || totalSize == nullptr)
    return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  return RunInVornFrame(function, connection, 1, [&](Connection *entered) -> uint32_t {
    // The engine passes no scan control: all choices zero, except that names
    // of any name space may be built (none is handed out). A zero return
    // name space would ask for DOS names, which the Linux file systems do
    // not have, and fail the pre-scan on every entry.
    ScanControl control{};
    control.bufferSize = SCAN_CONTROL_SIZE;
    control.scanChildNameSpace = -1;
    control.returnNameSpace = -1;
    uint32_t code = 0;
    JobRecord *job = CreateScanJob(entered, resourceList, &control, selectionList, &code);
    if (job == nullptr) return code;
    uint32_t sequence = 0;
    for (;;) {
      code = JOB_WaitForScanData(job, &sequence, job->scanInfoBuffer, job->nameListBuffer,
                                 nullptr, 1);
      if (code != 0) break;
      *totalSize += PrimarySize(job->scanInfoBuffer);
    }
    DeleteScanJob(entered, job);
    return code == VORN_ERR_NO_MORE_DATA_SETS ? 0 : code;
  });
}

}  // extern "C"
