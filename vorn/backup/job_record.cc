// job_record.cc: job records (one backup scan or the restore job of a
// connection), their look-up from engine handles, the restore job's sorted
// overflow list and the two cluster-continuation helpers.
//
// A job is valid from the end of creation until destruction begins; workers
// that see it invalid stop. Destruction waits for every worker before it
// frees anything they use.

#include <sched.h>
#include <stdlib.h>
#include <string.h>

#include "agent_globals.h"
#include "backup_job.h"
#include "backup_unit_calls.h"
#include "connection.h"
#include "debug_log.h"
#include "drav_device.h"
#include "fs_access_id.h"
#include "krvut_names.h"
#include "krvut_strings.h"
#include "drav_fs.h"
#include "owner_name_cache.h"
#include "selection_list.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

// This size is also written into the first two bytes of the buffer, so it must fit a 16-bit word.
constexpr uint32_t kNameListBufferSize = 1031;
constexpr uint32_t kEntryInfoSize = 8192;
constexpr uint32_t kScanCrcThreads = 1;
constexpr uint32_t kDirQuotaBit1 = 0x400u, kDirQuotaBit2 = 0x200u, kNoDemigrate = 0x2000u;

// Destroys the job and hands back the code to report, turning 0 into out of memory so that a
// failure never reads as success. The caller must not use the job afterwards.
uint32_t Fail(JobRecord *job, uint32_t code) {
  JOB_DestroyJob(job);
  return code != 0 ? code : VORN_ERR_OUT_OF_MEMORY;
}

// Takes a copy of the settings, so later changes to the connection do not reach a running job. The
// read settings are copied under one hold of paramsLock and therefore belong together. Without a
// connection they all stay zero.
void CopyConnectionParameters(JobRecord *job, Connection *connection) {
  if (connection == nullptr) return;
  if (connection->paramsLock != nullptr)
    TrackedMutex_Lock(connection->paramsLock, __func__, __LINE__);
  job->readBufferSize = connection->readBufferSize;
  job->readThreadsPerJob = connection->readThreadsPerJob;
  job->readThreadsPerDataSet = connection->readThreadsPerDataSet;
  job->readAheadThrottle = connection->readAheadThrottle;
  job->cachingOff = connection->cachingDisabled;
  job->mailDatabaseJob = connection->mailDatabaseEnabled != 0 ? 1 : 0;
  if (connection->paramsLock != nullptr) TrackedMutex_Unlock(connection->paramsLock);
  job->emulation = static_cast<uint16_t>(connection->emulation);
  // The user's own group: with root's group (0) in its place the user could
  // read what root's group may and not what its own groups may.
  job->userId = connection->userId;
  job->groupId = connection->userId == 0xFFFFFFFFu ? 0xFFFFFFFFu : connection->fsGroupId;
}

// Mode 1 only: the engine's scan control, bounded by what was received.
// A missing or short record leaves zero bytes behind what was sent.
void CopyScanControl(JobRecord *job, const void *scanControl, uint32_t received) {
  // Points into the job's own memory and is set even when no scan control was given, so later code
  // can read it and finds zeros. It must not be freed separately.
  job->scanControl = reinterpret_cast<ScanControl *>(job->scanControlCopy);
  if (scanControl == nullptr) return;
  uint16_t declared = 0;
  memcpy(&declared, scanControl, sizeof(declared));
  // The smallest of the three sizes wins: with 60 bytes declared, 40 received and room for 100,
  // only 40 are copied.
  uint32_t bytes = declared;
  if (bytes > received) bytes = received;
  if (bytes > job->scanControlRoom) bytes = job->scanControlRoom;
  memcpy(job->scanControlCopy, scanControl, bytes);
  // Overrides the thread count taken from the connection, so CopyConnectionParameters has to run
  // before this.
  if (job->scanControl->generateCRC != 0) job->readThreadsPerJob = kScanCrcThreads;
  // The process-wide switches are added after the copy, which would otherwise overwrite them. A
  // SwitchDirQuotaState of 3 sets both bits, 0x600.
  if ((SwitchDirQuotaState & 1) != 0) job->scanControl->scanType |= kDirQuotaBit1;
  if ((SwitchDirQuotaState & 2) != 0) job->scanControl->scanType |= kDirQuotaBit2;
  if (SwitchDoNotDemigrate != 0) {
    VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 3, "%s",
                     "globalDemigration Flag set. Turning off demigration.\n");
    job->scanControl->scanType |= kNoDemigrate;
  }
}

uint32_t BeginFileSystemTask(JobRecord *job) {
  // The task runs under the connection's identity. A failed switch fails
  // the job: running on under the agent's own identity would open files
  // the user may not read. Without the DRAV request device no DRAV file can
  // be opened, so there is no task to begin (and no identity to take).
  struct stat device;
  if (DravDevice()->stat(DRAV_DEVICE_PATH, &device) != 0) return 0;
  if (SetFSAccessId(job->userId, job->groupId, nullptr) != 0) return VORN_ERR_ACCESS_DENIED;
  // The DRAV context starts with the job's root key; the task is kept beside it.
  uint64_t rootKey = 0;
  // Nothing may return between the identity switch above and UnSetFSAccessId, or the thread would
  // go on under the user's identity. That is why the code is kept and judged only afterwards.
  uint32_t code = FS_InitFileSystemInterfaceLayer(static_cast<int32_t>(job->userId), &rootKey,
                                                  &job->fsTaskWord);
  // The key is stored even after a failure; JOB_DestroyJob ends the task whenever the stored key
  // is not zero.
  memcpy(job->fsTask, &rootKey, sizeof(rootKey));
  uint32_t back = UnSetFSAccessId();
  if (code != 0) return code;
  return back != 0 ? VORN_ERR_INTERNAL : 0;
}

}  // namespace

extern "C" {

// Most scan bits work in reverse and switch an option off; only 0x400000 switches one on. A scan
// type of 0 gives the constant part, data streams, extended attributes and JOB_OPT_40; 0x800 gives
// the same without extended attributes.
uint32_t JOB_ComputeOptionFlags(uint32_t scanType) {
  uint32_t flags = JOB_OPT_ALWAYS;
  if ((scanType & (0x1000u | 0x200000u)) == 0) flags |= JOB_OPT_DATA_STREAMS;
  if ((scanType & 0x800u) == 0) flags |= JOB_OPT_EXTENDED_ATTRIBUTES;
  if ((scanType & 0x100000u) == 0) flags |= JOB_OPT_40;
  if ((scanType & 0x400000u) != 0) flags |= JOB_OPT_80;
  return flags;
}

int32_t JOB_IsReturnNameSpaceAccepted(int32_t returnNameSpace) {
  switch (returnNameSpace) {
    case -8: case -1: case -6: case -3: case -7: return 1;
    default: break;
  }
  return QZKRIsNameSpaceAscii(returnNameSpace) != 0 || QZKRIsNameSpaceUtf8(returnNameSpace) != 0;
}

// Job numbers start at 1. With a capacity of 4, number 4 reads jobs[3] and number 5 gives null.
// The list lock is released before returning, so the caller must know by other means that the job
// is not being destroyed.
JobRecord *JOB_FindJob(Connection *connection, uint32_t handle) {
  uint32_t number = DATA_SET_HANDLE_JOB(handle);
  if (connection == nullptr || number == 0 || number == JOB_NUMBER_INVALID) return nullptr;
  if (connection->jobs == nullptr || connection->jobListLock == nullptr) return nullptr;
  JobRecord *job = nullptr;
  if (TrackedMutex_Lock(connection->jobListLock, __func__, __LINE__) != 0) return nullptr;
  if (number <= connection->jobCapacity) job = connection->jobs[number - 1];
  TrackedMutex_Unlock(connection->jobListLock);
  return job;
}

// Takes the job mutex itself, so the caller must not hold it. For a restore, low slots index
// restoreRing and those from RESTORE_FIRST_OVERFLOW on are searched in the sorted list; a slot
// between the two ranges gives null.
DataSetRecord *JOB_FindDataSet(JobRecord *job, uint32_t handle) {
  if (job == nullptr || job->mutex == nullptr) return nullptr;
  uint32_t slot = DATA_SET_HANDLE_SLOT(handle);
  DataSetRecord *dataSet = nullptr;
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  if (job->mode == JOB_MODE_RESTORE) {
    if (slot < RESTORE_DIRECT_SLOTS) {
      dataSet = job->restoreRing[slot];
    } else if (slot >= RESTORE_FIRST_OVERFLOW) {
      int32_t number = static_cast<int32_t>(slot);
      // The number comes back negative when the list was seen out of order. That is only logged,
      // and a data set found in spite of it is still returned.
      dataSet = _JOB_ExtractFromSortedList(job, &number);
      if (number < 0) VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "%s", "unsorted dSet list found\n");
    }
  } else if (slot < JOB_RING_SLOTS) {
    dataSet = job->ring[slot];
  }
  PlainMutex_Unlock(&job->mutex);
  return dataSet;
}

// Builds the job step by step. From the moment the record is zeroed and tagged, each failure goes
// through Fail, so JOB_DestroyJob must cope with every partial state. The two byte counts limit
// how much of each engine buffer is believed.
JobRecord *JOB_CreateJobChecked(Connection *connection, void *resourceList, void *scanControl,
                                uint32_t scanControlBytes, void *selectionList,
                                uint32_t selectionListBytes, int32_t mode, uint32_t *code) {
  uint32_t status = 0;
  uint32_t room = SCAN_CONTROL_SIZE;
  if (mode == JOB_MODE_BACKUP && scanControl != nullptr) {
    uint16_t declared = 0;
    if (scanControlBytes >= sizeof(declared)) memcpy(&declared, scanControl, sizeof(declared));
    uint32_t bytes = declared < scanControlBytes ? declared : scanControlBytes;
    // Room only grows beyond SCAN_CONTROL_SIZE. A record that declares 300 bytes of which 200
    // arrived asks for 200, and a shorter one still gets the full standard size, zero filled.
    if (bytes > room) room = bytes;
  }
  if (mode != JOB_MODE_BACKUP && mode != JOB_MODE_RESTORE) {
    if (code != nullptr) *code = VORN_ERR_INVALID_PARAMETER;
    return nullptr;
  }
  // The scan-control copy shares this allocation, so the same room must be stored in
  // scanControlRoom, which limits the copy later.
  auto *job = static_cast<JobRecord *>(
      MemCalloc(1, sizeof(JobRecord) + (mode == JOB_MODE_BACKUP ? room : 0)));
  if (job == nullptr) {
    if (code != nullptr) *code = VORN_ERR_OUT_OF_MEMORY;
    return nullptr;
  }
  memcpy(job->tag, JOB_TAG, 4);
  job->connection = connection;
  job->mode = static_cast<uint32_t>(mode);
  // Must be set before the first possible failure: JOB_DestroyJob takes any scan handle other than
  // -1 for an open listing.
  job->scanState.scanHandle = -1;
  CopyConnectionParameters(job, connection);
  if (PlainMutex_Create(&job->mutex) != 0) {
    status = Fail(job, VORN_ERR_OUT_OF_MEMORY);
    if (code != nullptr) *code = status;
    return nullptr;
  }
  if (mode == JOB_MODE_RESTORE) {
    // A restore job is valid before its hook runs, while a backup job becomes valid only once its
    // locks and cursors are in place.
    job->valid = 1;
    const RestoreFieldHooks *restore = JOB_RestoreFieldHooks();
    if (restore->createJobFields != nullptr && (status = restore->createJobFields(job)) != 0) {
      status = Fail(job, status);
      if (code != nullptr) *code = status;
      return nullptr;
    }
  } else {
    job->scanControlRoom = room;
    job->nameListBuffer = MemCalloc(1, kNameListBufferSize);
    job->scanInfoBuffer = static_cast<ScanInformation *>(MemCalloc(1, sizeof(ScanInformation)));
    job->scanState.streamSlot = static_cast<StreamEntry *>(MemCalloc(1, sizeof(StreamEntry)));
    job->entryInfo = static_cast<uint8_t *>(MemCalloc(1, kEntryInfoSize));
    if (job->nameListBuffer == nullptr || job->scanInfoBuffer == nullptr ||
        job->scanState.streamSlot == nullptr || job->entryInfo == nullptr) {
      status = Fail(job, VORN_ERR_OUT_OF_MEMORY);
      if (code != nullptr) *code = status;
      return nullptr;
    }
    uint16_t listSize = kNameListBufferSize;
    memcpy(job->nameListBuffer, &listSize, sizeof(listSize));
    job->entryInfoCapacity = kEntryInfoSize;

    // Reads one name just to refuse an empty list early. JOB_BuildResourceNameList is then given
    // the whole list again.
    QZKRNameInfo first{};
    QZKRNameCursor *cursor = nullptr;
    status = resourceList == nullptr ? VORN_ERR_INVALID_DATA_SET_NAME
                                     : QZKRGetFirstName(resourceList, &first, &cursor);
    QZKRCloseName(cursor);
    if (status == 0 && (first.name == nullptr || first.nameLength == 0))
      status = VORN_ERR_INVALID_DATA_SET_NAME;
    if (status == 0) {
      // Must run even without a scan control, because it sets job->scanControl, which the steps
      // below read unconditionally.
      CopyScanControl(job, scanControl, scanControl != nullptr ? scanControlBytes : 0);
      status = JOB_BuildResourceNameList(job, resourceList);
    }
    if (status == 0) {
      job->scanSemaphore = TrackedSemaphore_Create("Job Scan Synchronisation", 0);
      job->readSemaphore = TrackedSemaphore_Create("Job Read Synchronisation", 0);
      // The other creators return null on failure, but this one returns a code, so the field is
      // set to null for the joint test below.
      if (PlainMutex_Create(&job->closeListLock) != 0) job->closeListLock = nullptr;
      job->closeSemaphore = TrackedSemaphore_Create("Job Close Synchronisation", 0);
      job->openModeSemaphore = TrackedSemaphore_Create("Job Open Mode Synchronisation", 0);
      job->deadListLock = TrackedMutex_Create("Job Dead DSet Lock");
      if (job->scanSemaphore == nullptr || job->readSemaphore == nullptr ||
          job->closeListLock == nullptr || job->closeSemaphore == nullptr ||
          job->openModeSemaphore == nullptr || job->deadListLock == nullptr)
        status = VORN_ERR_OUT_OF_MEMORY;
    }
    if (status == 0) {
      // Comes after CopyScanControl so that the scan type is complete, including the bits the
      // process-wide switches add.
      job->optionFlags = JOB_ComputeOptionFlags(job->scanControl->scanType);
      job->ringRestartMark = JOB_RING_RESTART;
      job->ringLimit = JOB_RING_LIMIT;
      job->openRestartMark = 32;
      job->openLimit = 64;
      job->closeThreshold = 32;
      job->closeExtract = JOB_CURSOR_NONE;
      job->openCursor = job->secondCursor = job->savedOpenCursor = JOB_CURSOR_NONE;
      job->nextStart = job->readCursor = job->pendingCursor = JOB_CURSOR_NONE;
      job->jobOpenMode = OPEN_MODE_UNSET;
      job->valid = 1;
      // Initialised before anything is built into them. JOB_DestroyJob uses a nonzero magic to
      // tell the lists that got this far from those still zero.
      for (QZKRList &list : job->selectionLists) QZKRInitList(&list);
      if (selectionList != nullptr) {
        uint16_t declared = 0;
        if (selectionListBytes >= sizeof(declared)) memcpy(&declared, selectionList, 2);
        // A size word beyond the bytes received is refused, not trusted.
        if (declared < 6 || declared > selectionListBytes) {
          status = VORN_ERR_INVALID_SELECTION_LIST_ENTRY;
        } else {
          status = CopyDataSetNameList(&job->selectionListCopy, selectionList);
          if (status == 0)
            status = BuildSelectionList(job, job->selectionListCopy);
        }
      }
    }
    if (status == 0 && !JOB_IsReturnNameSpaceAccepted(job->scanControl->returnNameSpace))
      status = VORN_ERR_SCAN_TYPE_OUT_OF_RANGE;
    if (status == 0) status = HL_AllocTable(&job->hardLinks);
    if (status != 0) {
      status = Fail(job, status);
      if (code != nullptr) *code = status;
      return nullptr;
    }
  }
  // Done for both modes and as the last step, when nothing after it can fail.
  status = BeginFileSystemTask(job);
  if (status != 0) {
    status = Fail(job, status);
    if (code != nullptr) *code = status;
    return nullptr;
  }
  if (code != nullptr) *code = 0;
  return job;
}

// UINT32_MAX removes the limit on received bytes, so only the size words inside the buffers count.
// It fits only buffers that are really as long as those words say.
JobRecord *JOB_CreateJob(Connection *connection, void *resourceList, void *scanControl,
                         void *selectionList, int32_t mode, uint32_t *code) {
  return JOB_CreateJobChecked(connection, resourceList, scanControl, UINT32_MAX, selectionList,
                              UINT32_MAX, mode, code);
}

// Order matters here: mark the job invalid, wait for the workers, close what is still open while
// the file system task and table exist, and only then free memory. The engine handle must already
// be out of use, since the record itself is freed at the end.
void JOB_DestroyJob(JobRecord *job) {
  if (job == nullptr) return;
  job->valid = 0;
  if (job->mutex != nullptr && job->mode == JOB_MODE_BACKUP) {
    // Polls until no worker is left, with the mutex released between looks so that workers can
    // finish. The read semaphore is posted on every round, the open-mode and close semaphores only
    // at rounds 100, 201, 302 and so on.
    for (uint32_t pass = 0;; ++pass) {
      PlainMutex_Lock(&job->mutex, __func__, __LINE__);
      bool busy = job->scanRunning != 0 || job->openAheadRunning != 0 || job->closeRunning != 0 ||
                  job->activeReaders != 0;
      PlainMutex_Unlock(&job->mutex);
      if (!busy) break;
      // Wake every kind of idle worker so that each sees the job invalid.
      if (job->readSemaphore != nullptr) TrackedSemaphore_Post(job->readSemaphore, __func__, __LINE__);
      if (pass % 101 == 100) {
        if (job->openModeSemaphore != nullptr)
          TrackedSemaphore_Post(job->openModeSemaphore, __func__, __LINE__);
        if (job->closeSemaphore != nullptr)
          TrackedSemaphore_Post(job->closeSemaphore, __func__, __LINE__);
      }
      sched_yield();
    }
    // Data sets still waiting to be closed are destroyed before the file system task ends, because
    // destroying an opened one calls Close.
    for (uint32_t i = 0; i < JOB_CLOSE_SLOTS; ++i) {
      DSET_Destroy(job->closeList[i]);
      job->closeList[i] = nullptr;
    }
    // A zero key means that no task was begun, either because creation failed earlier or because
    // the request device was absent.
    uint64_t rootKey = 0;
    memcpy(&rootKey, job->fsTask, sizeof(rootKey));
    if (rootKey != 0)
      FS_DeInitFileSystemInterfaceLayer(job->fsTaskWord, rootKey);
    if (job->fsTable != nullptr && job->fsTable->EndScan != nullptr &&
        job->scanState.scanHandle != -1)
      job->fsTable->EndScan(&job->scanState.context);
    // Follows the end of the current listing and ends those saved for the parent directories.
    JOB_ReleaseDirFrames(job);
    HL_ClearTable(job->hardLinks);
    HL_FreeTable(&job->hardLinks);
    // The cursor was opened on the resource list, so it is closed before that list is freed.
    QZKRCloseName(job->resourceCursor);
    // The list comes from the system heap, so it needs free; giving it to MemFree would mix two
    // allocators.
    free(job->resourceList);
    MemFree(job->nameListBuffer);
    MemFree(job->scanInfoBuffer);
    for (uint32_t i = 0; i < JOB_NAME_SPACES; ++i) MemFree(job->paths[i]);
    MemFree(job->pathPrefix);
    MemFree(job->resourceWideName);
    MemFree(job->scanState.currentPath);
    MemFree(job->scanState.context.pattern);  // a single-file scan ended mid-walk
    MemFree(job->scanState.directoryName);
    MemFree(job->scanState.bytePath);
    MemFree(job->scanState.resourceName);
    if (job->scanState.streamSlot != nullptr) MemFree(job->scanState.streamSlot->valueBuffer);
    MemFree(job->scanState.streamSlot);
    MemFree(job->entryInfo);
    MemFree(job->continueParentPath);
    MemFree(job->continueName);
    TrackedSemaphore_Destroy(job->scanSemaphore);
    TrackedSemaphore_Destroy(job->readSemaphore);
    TrackedSemaphore_Destroy(job->closeSemaphore);
    TrackedSemaphore_Destroy(job->openModeSemaphore);
    TrackedMutex_Destroy(job->deadListLock);
    PlainMutex_Destroy(job->closeListLock);
    // These are data sets that DSET_DestroyCache handed back and the scan worker did not collect.
    // No worker runs any more, so the list can be read after its lock is gone.
    for (uint32_t i = 0; i < job->deadCount && i < JOB_DEAD_SLOTS; ++i) DSET_Destroy(job->deadList[i]);
  } else if (job->mode == JOB_MODE_RESTORE) {
    const RestoreFieldHooks *restore = JOB_RestoreFieldHooks();
    // With a hook in place, the hook is also in charge of the overflow list; the direct call is
    // only the fallback.
    if (restore->destroyJobFields != nullptr)
      restore->destroyJobFields(job);
    else
      _JOB_DestroySortedList(job);
  }
  free(job->selectionListCopy);
  for (QZKRList &list : job->selectionLists)
    if (list.magic != 0) QZKRDestroyList(&list);
  for (EngineDirNode *node = job->engineStack; node != nullptr;) {
    EngineDirNode *next = node->next;
    MemFree(node->data);
    MemFree(node);
    node = next;
  }
  // Whatever the engine never discarded is still in the ring and is destroyed with the job. The
  // reference lets each slot be cleared, so no freed pointer stays behind.
  for (DataSetRecord *&dataSet : job->ring) {
    DSET_Destroy(dataSet);
    dataSet = nullptr;
  }
  for (DataSetRecord *&dataSet : job->restoreRing) {
    DSET_Destroy(dataSet);
    dataSet = nullptr;
  }
  OwnerNameCache_Destroy(job->ownerNames);
  PlainMutex_Destroy(job->mutex);
  MemFree(job);
}

// The caller must hold the job mutex, and holds it again on every return. It is released during
// the allocation, so anything the caller read from the job before the call may be out of date.
uint32_t _JOB_InsertIntoLockedSortedList(JobRecord *job, DataSetRecord *dataSet) {
  if (job == nullptr || dataSet == nullptr) return VORN_ERR_INTERNAL;
  RestoreListNode *head = &job->overflowHead;
  // The first node is part of the job record and stands for RESTORE_FIRST_OVERFLOW alone, so
  // filling it needs no allocation.
  if (head->dataSet == nullptr) {
    head->dataSet = dataSet;
    head->handle = RESTORE_FIRST_OVERFLOW;
    dataSet->handleNumber = RESTORE_FIRST_OVERFLOW;
    ++job->overflowCount;
    return 0;
  }
  PlainMutex_Unlock(&job->mutex);
  auto *node = static_cast<RestoreListNode *>(MemCalloc(1, sizeof(RestoreListNode)));
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  if (node == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  if (head->dataSet == nullptr) {  // emptied while the mutex was free
    MemFree(node);
    head->dataSet = dataSet;
    head->handle = RESTORE_FIRST_OVERFLOW;
    dataSet->handleNumber = RESTORE_FIRST_OVERFLOW;
    ++job->overflowCount;
    return 0;
  }
  // Stops before the first gap in the numbers, so freed handles are used again. If F is the first
  // overflow number and F, F+1 and F+3 are taken, last is F+1 and the new node becomes F+2, in
  // front of F+3.
  RestoreListNode *last = head;
  while (last->next != nullptr && last->next->handle == last->handle + 1) last = last->next;
  // A following number that is not larger means the order is broken, and inserting there could
  // give out a number twice.
  if (last->next != nullptr && last->next->handle <= last->handle) {
    MemFree(node);
    return VORN_ERR_INTERNAL;
  }
  node->dataSet = dataSet;
  node->handle = last->handle + 1;
  node->next = last->next;
  last->next = node;
  dataSet->handleNumber = node->handle;
  ++job->overflowCount;
  return 0;
}

// Only looks up: in spite of its name the node stays in the list. The caller holds the job mutex.
// Disorder is noticed only among the nodes visited before the match, and is reported by negating
// *handleNumber.
DataSetRecord *_JOB_ExtractFromSortedList(JobRecord *job, int32_t *handleNumber) {
  if (job == nullptr || handleNumber == nullptr) return nullptr;
  bool unsorted = false;
  DataSetRecord *found = nullptr;
  for (RestoreListNode *node = &job->overflowHead; node != nullptr; node = node->next) {
    if (node->next != nullptr && node->next->handle <= node->handle) unsorted = true;
    if (node->dataSet != nullptr && node->handle == static_cast<uint32_t>(*handleNumber)) {
      found = node->dataSet;
      break;
    }
  }
  if (unsorted) *handleNumber = -*handleNumber;
  return found;
}

// Destroys the data sets and the allocated nodes; the head is part of the job, so it is only
// emptied. A count left above 0 means that data sets were counted but not found, which is logged.
void _JOB_DestroySortedList(JobRecord *job) {
  if (job == nullptr) return;
  RestoreListNode *head = &job->overflowHead;
  if (head->dataSet != nullptr) {
    DSET_Destroy(head->dataSet);
    head->dataSet = nullptr;
    if (job->overflowCount > 0) --job->overflowCount;
  }
  for (RestoreListNode *node = head->next; node != nullptr;) {
    RestoreListNode *next = node->next;
    if (node->dataSet != nullptr) {
      DSET_Destroy(node->dataSet);
      if (job->overflowCount > 0) --job->overflowCount;
    }
    MemFree(node);
    node = next;
  }
  head->next = nullptr;
  if (job->overflowCount != 0)
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "missing dSet count = %x\n", job->overflowCount);
}

// Unlike DSET_DestroyCache, this neither waits for readers nor adjusts the open and done counts,
// so no worker may still be using the data set. A null job is caught by the look-up, which then
// finds nothing.
uint32_t Job_ClusterDestroyDataSets(JobRecord *job, uint32_t handle) {
  DataSetRecord *dataSet = JOB_FindDataSet(job, handle);
  if (dataSet == nullptr) return VORN_ERR_INVALID_DATA_SET_HANDLE;
  uint32_t slot = DATA_SET_HANDLE_SLOT(handle);
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  // Compared again because the look-up released the mutex, and the slot may have changed since.
  if (slot < JOB_RING_SLOTS && job->ring[slot] == dataSet) {
    job->ring[slot] = nullptr;
    if (job->occupied > 0) --job->occupied;
  }
  PlainMutex_Unlock(&job->mutex);
  DSET_Destroy(dataSet);
  return 0;
}

uint32_t Job_ClusterSetOpenInsert(JobRecord *job, uint32_t handle) {
  if (job == nullptr) return VORN_ERR_INVALID_PARAMETER;
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  // The cursor is put one slot before the handle's, so that a step forward lands on it: slot 5
  // sets it to 4. Both cursors change under one hold of the mutex, so no worker sees just one of
  // them moved.
  job->openCursor = DATA_SET_HANDLE_SLOT(handle) - 1;
  job->nextStart = job->openCursor;
  PlainMutex_Unlock(&job->mutex);
  return 0;
}

}  // extern "C"
