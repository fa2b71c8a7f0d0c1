// open_mode.cc: the engine's open of a scanned data set: its open mode
// (the job's first mode starts the workers; another mode rolls the data set
// back and opens it again), the roll-back itself, and the hand-over of an
// opened data set to the engine.
//
// Lock order: the job mutex before a data set's lock; the data set's log
// lock alone. The engine waits for an open in one-second rounds on the data
// set's open semaphore and re-tests the flags after every wake-up: each
// completed open posts it once, also opens nobody waited for, so a wake-up
// proves nothing by itself.

#include <sched.h>
#include <time.h>

#include "agent_globals.h"
#include "backup_job.h"
#include "debug_log.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

constexpr uint32_t kEngineHandleBit = DATA_SET_HANDLE_BACKUP_BIT;
constexpr uint32_t kNoEngineHandle = 0xB1B1B1B1u;
constexpr uint32_t kCloseKeepTimes = 0x20u;
// Open-ahead workers that may run to their end without opening the data
// set an engine waits for before the engine is answered: the walk reaches
// every slot, so more would only repeat the same outcome.
constexpr uint32_t kFruitlessRestarts = 10;
constexpr uint32_t kResetFlags = DSET_F_OPENED | DSET_F_READ_COMPLETE | DSET_F_END_DELIVERED |
                                 DSET_F_OPEN_FAILED | DSET_F_DATA_STREAMS |
                                 DSET_F_EXTRA_STREAMS;

uint32_t Before(uint32_t slot) { return slot == 0 ? JOB_RING_SLOTS - 1 : slot - 1; }

bool CountedOpen(const JobRecord *job, const DataSetRecord *dataSet) {
  return (dataSet->stateFlags & DSET_F_OPENED) != 0 &&
         !(job->cachingOff != 0 && dataSet->openError != 0);
}

bool ToleratedMode(uint32_t own, uint32_t asked) {
  return own == asked || own == (asked & ~0x1u) || own == (asked & ~0x2u) ||
         own == (asked & ~OPEN_MODE_EXTRA_BITS);
}

void StartReaders(JobRecord *job) {
  uint32_t code = StartJobRead(job);
  if (code != 0) VORN_DEBUG_PRINT(DBG_OPENS, 3, "StartJobRead returned %x\n", code);
}

bool OpenAheadRunning(JobRecord *job) {
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  bool running = job->openAheadRunning != 0;
  PlainMutex_Unlock(&job->mutex);
  return running;
}

// Starts the open-ahead worker unless one runs: true when one runs now or
// ran (inline) to its end; *code holds a failed start.
bool EnsureOpenAhead(JobRecord *job, uint32_t *code) {
  *code = 0;
  if (OpenAheadRunning(job)) return true;
  *code = StartJobOpen(job);
  return *code == 0;
}

void FreeText(GrowText *text) {
  MemFree(text->text);
  text->text = nullptr;
  text->length = text->capacity = 0;
}

// Closes an opened data set's handle and drops what its open and reads
// produced. The caller keeps DSET_F_OPENING set meanwhile, so no open of
// the data set starts under it.
void TearDownOpen(DataSetRecord *dataSet, uint32_t closeFlags) {
  const FSTable *table = reinterpret_cast<const FSTable *>(dataSet->fsTable);
  if (table != nullptr && table->Close != nullptr) table->Close(&dataSet->fileHandle, closeFlags);
  if (DEBUG_MESSAGE_ON(DBG_CLOSE)) {
    time_t now = time(nullptr);
    struct tm local;
    char when[64] = "";
    if (localtime_r(&now, &local) != nullptr) asctime_r(&local, when);
    DebugPrintf(__func__, __LINE__, 3, "dSet=%x, CloseTime=%s", dataSet->ringSlot, when);
  }
  MemFree(dataSet->fileHandle.streams);
  dataSet->fileHandle.streams = nullptr;
  dataSet->fileHandle.streamCount = 0;
  dataSet->fileHandle.eaCount = 0;
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  while (dataSet->queueHead != nullptr) DSET_FreeFirstReadBuffer(dataSet);
  dataSet->consumed = 0;
  PlainMutex_Unlock(&dataSet->lock);
  TrackedMutex_Lock(dataSet->logLock, __func__, __LINE__);
  FreeText(&dataSet->readLog);
  FreeText(&dataSet->openLog);
  TrackedMutex_Unlock(dataSet->logLock);
}

// Job mutex and data-set lock held; reading of the data set has started.
// Rewinds the read cursors so that the data set's pieces are cut again.
void RewindReadCursors(JobRecord *job, const DataSetRecord *dataSet) {
  const uint32_t slot = dataSet->ringSlot;
  const bool noCursor = job->readCursor == JOB_CURSOR_NONE;
  job->pendingCursor = noCursor ? job->nextStart : Before(job->readCursor % JOB_RING_SLOTS);
  const uint32_t searchStart =
      noCursor ? (job->nextStart + 1) % JOB_RING_SLOTS : job->readCursor % JOB_RING_SLOTS;
  const uint32_t unfinished = job->openCount > job->doneCount ? job->openCount - job->doneCount : 0;
  const uint32_t distance = (slot + JOB_RING_SLOTS - searchStart) % JOB_RING_SLOTS;
  if (distance < unfinished) {
    job->pendingCursor = JOB_CURSOR_NONE;
  } else {
    job->nextStart = Before(slot);
    job->readCursor = JOB_CURSOR_NONE;
  }
}

}  // namespace

extern "C" {

uint32_t DSET_OpenDataSetForEngine(DataSetRecord *dataSet, uint32_t handle, uint32_t *status,
                                   uint32_t openMode) {
  uint32_t ignored = 0;
  if (status == nullptr) status = &ignored;
  if (dataSet == nullptr || dataSet->lock == nullptr) {
    *status = VORN_ERR_INVALID_PARAMETER;
    return kNoEngineHandle;
  }
  uint32_t result = kNoEngineHandle;
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  const uint32_t flags = dataSet->stateFlags;
  if ((flags & DSET_F_HANDED_OUT) == 0) {
    *status = VORN_ERR_INVALID_SEQUENCE_NUMBER;
  } else if ((flags & DSET_F_OPENED) == 0) {
    *status = VORN_STATUS_NOT_OPENED_YET;
  } else if ((flags & DSET_F_ENGINE_OPEN) != 0) {
    *status = VORN_ERR_DATA_SET_ALREADY_OPEN;
  } else if (dataSet->openError != 0) {
    *status = dataSet->openError;
    dataSet->stateFlags |= DSET_F_OPEN_FAILED;
  } else if ((openMode & OPEN_MODE_TYPE_MASK) < dataSet->streamLockState) {
    // Locking failed, or the streams are locked and the mode type is 0.
    *status = VORN_ERR_DATA_SET_IN_USE;
    dataSet->stateFlags |= DSET_F_OPEN_FAILED;
  } else {
    *status = 0;
    dataSet->stateFlags |= DSET_F_ENGINE_OPEN;
    result = handle | kEngineHandleBit;
  }
  PlainMutex_Unlock(&dataSet->lock);
  return result;
}

uint32_t JOB_RollBackTillDataSet(JobRecord *job, DataSetRecord *dataSet, uint32_t openMode) {
  if (job == nullptr || dataSet == nullptr || job->mutex == nullptr)
    return VORN_ERR_INVALID_PARAMETER;
  for (;;) {
    PlainMutex_Lock(&job->mutex, __func__, __LINE__);
    PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
    if (dataSet->activeReaders == 0 && (dataSet->stateFlags & DSET_F_OPENING) == 0) break;
    PlainMutex_Unlock(&dataSet->lock);
    PlainMutex_Unlock(&job->mutex);
    sched_yield();
  }
  const bool opened = (dataSet->stateFlags & DSET_F_OPENED) != 0;
  if (opened) {
    if (dataSet->readStarted != 0) RewindReadCursors(job, dataSet);
    job->savedOpenCursor = job->openCursor;
    job->openCursor = Before(dataSet->ringSlot % JOB_RING_SLOTS);
    if (CountedOpen(job, dataSet) && job->openCount > 0) --job->openCount;
    if (dataSet->readDone != 0 && job->doneCount > 0) --job->doneCount;
    // The open error goes too: the data set is opened again in the new
    // mode, not answered with the old mode's failure.
    dataSet->openError = 0;
    dataSet->readStarted = 0;
    dataSet->readError = 0;
    dataSet->pieceOffset = 0;
    dataSet->streamIndex = 0;
    dataSet->readDone = 0;
    dataSet->stateFlags = (dataSet->stateFlags & ~kResetFlags) | DSET_F_OPENING;
  }
  PlainMutex_Unlock(&dataSet->lock);
  PlainMutex_Unlock(&job->mutex);
  if (opened)
    TearDownOpen(dataSet, (openMode & OPEN_MODE_KEEP_ACCESS_TIME) != 0 ? kCloseKeepTimes : 0);
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  if (opened) dataSet->stateFlags &= ~DSET_F_OPENING;
  dataSet->openMode = openMode;
  PlainMutex_Unlock(&dataSet->lock);
  return 0;
}

uint32_t JOB_ProcessOpenMode(JobRecord *job, DataSetRecord *dataSet, uint32_t openMode) {
  if (job == nullptr || dataSet == nullptr || job->mutex == nullptr)
    return VORN_ERR_INVALID_PARAMETER;
  uint32_t code = 0;
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  if (job->cachingOff != 0) {
    const uint32_t old = job->jobOpenMode;
    job->jobOpenMode = openMode;
    PlainMutex_Unlock(&job->mutex);
    if (EnsureOpenAhead(job, &code) && old == OPEN_MODE_UNSET) StartReaders(job);
    return code;
  }
  if (openMode == job->jobOpenMode) {
    PlainMutex_Unlock(&job->mutex);
    return 0;
  }
  if (job->jobOpenMode == OPEN_MODE_UNSET) {
    job->jobOpenMode = openMode;
    PlainMutex_Unlock(&job->mutex);
    if (EnsureOpenAhead(job, &code)) StartReaders(job);
    return code;
  }
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  const uint32_t own = dataSet->openMode;
  PlainMutex_Unlock(&dataSet->lock);
  if (ToleratedMode(own, openMode)) {
    PlainMutex_Unlock(&job->mutex);
    return 0;
  }
  // The engine wants this data set in another mode: readers pause at the
  // gate and no open runs while the cursors are rewound. Later data sets
  // are still opened in the job's mode.
  job->readGate = JOB_READ_GATE_PAUSED;
  while (job->openAheadRunning != 0) {
    PlainMutex_Unlock(&job->mutex);
    sched_yield();
    PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  }
  PlainMutex_Unlock(&job->mutex);
  JOB_RollBackTillDataSet(job, dataSet, openMode);
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  job->readGate = JOB_READ_GATE_RESUME;
  job->reopenResume = 1;
  const bool running = job->openAheadRunning != 0;
  PlainMutex_Unlock(&job->mutex);
  if (running) return 0;
  code = StartJobOpen(job);
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  if (code != 0 && job->reopenResume != 0) {
    // No open will come to lift the gate: readers go on without it.
    job->readGate = JOB_READ_GATE_RUN;
    job->reopenResume = 0;
    for (uint32_t i = 0; i < job->gateWaiters; ++i)
      TrackedSemaphore_Post(job->openModeSemaphore, __func__, __LINE__);
  }
  const bool readersIdle = job->activeReaders == 0;
  PlainMutex_Unlock(&job->mutex);
  if (code == 0 && readersIdle) StartReaders(job);
  return code;
}

uint32_t JOB_EngineOpenDataSet(JobRecord *job, DataSetRecord *dataSet, uint32_t handle,
                               uint32_t openMode, uint32_t *engineHandle) {
  if (engineHandle != nullptr) *engineHandle = 0;
  if (job == nullptr || dataSet == nullptr || engineHandle == nullptr || job->mutex == nullptr)
    return VORN_ERR_INVALID_PARAMETER;

  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  // Checked for every job, not only a caching-off one: a second open in
  // another mode would otherwise roll back the handle the engine reads.
  if ((dataSet->stateFlags & DSET_F_ENGINE_OPEN) != 0) {
    PlainMutex_Unlock(&dataSet->lock);
    PlainMutex_Unlock(&job->mutex);
    VORN_DEBUG_PRINT(DBG_OPENS, 3, "%s",
                     "Opening of dataset is requested. But Data set is already opened by "
                     "engine.\n");
    return VORN_ERR_DATA_SET_ALREADY_OPEN;
  }
  if ((dataSet->stateFlags & DSET_F_ENGINE_OPENING) != 0) {
    PlainMutex_Unlock(&dataSet->lock);
    PlainMutex_Unlock(&job->mutex);
    VORN_DEBUG_PRINT(DBG_OPENS, 3, "%s", "Dataset engine open in progress.\n");
    return VORN_ERR_DATA_SET_ALREADY_OPEN;
  }
  // A caching-off job opens a failed data set again on the engine's next
  // open: its handle is closed first and it leaves the open count.
  uint32_t failedMode = OPEN_MODE_UNSET;
  const bool reopen = job->cachingOff != 0 && (dataSet->stateFlags & DSET_F_OPEN_FAILED) != 0 &&
                      (dataSet->stateFlags & DSET_F_OPENED) != 0;
  if (reopen) {
    if (CountedOpen(job, dataSet) && job->openCount > 0) --job->openCount;
    failedMode = dataSet->openMode;
    dataSet->stateFlags = (dataSet->stateFlags & ~(DSET_F_OPENED | DSET_F_OPEN_FAILED)) |
                          DSET_F_OPENING;
    dataSet->openError = 0;
    dataSet->openMode = OPEN_MODE_UNSET;
  }
  dataSet->stateFlags |= DSET_F_ENGINE_OPENING;
  PlainMutex_Unlock(&dataSet->lock);
  PlainMutex_Unlock(&job->mutex);
  if (reopen) {
    TearDownOpen(dataSet, failedMode != OPEN_MODE_UNSET &&
                                  (failedMode & OPEN_MODE_KEEP_ACCESS_TIME) != 0
                              ? kCloseKeepTimes
                              : 0);
    PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
    dataSet->stateFlags &= ~DSET_F_OPENING;
    PlainMutex_Unlock(&dataSet->lock);
  }

  if (SwitchDoNotDemigrate != 0) {
    VORN_DEBUG_PRINT(DBG_OPENS, 3, "%s", "globalDemigration Flag set. Turning off demigration.\n");
    openMode |= OPEN_MODE_NO_RECALL;
  }
  uint32_t status = JOB_ProcessOpenMode(job, dataSet, openMode);
  uint32_t result = kNoEngineHandle;
  if (status == 0) result = DSET_OpenDataSetForEngine(dataSet, handle, &status, openMode);
  for (uint32_t round = 0, fruitless = 0; status == VORN_STATUS_NOT_OPENED_YET; ++round) {
    PlainMutex_Lock(&job->mutex, __func__, __LINE__);
    const bool valid = job->valid != 0;
    const bool running = job->openAheadRunning != 0;
    const bool paused = job->readGate == JOB_READ_GATE_PAUSED;
    PlainMutex_Unlock(&job->mutex);
    if (!valid || fruitless > kFruitlessRestarts) {
      status = VORN_ERR_INTERNAL;
      break;
    }
    // A running open-ahead worker opens the data set in its turn: the engine
    // waits for that open, not for the worker's end to start another.
    if (!running) {
      if (round != 0 && !paused) ++fruitless;
      uint32_t start = StartJobOpen(job);
      if (start != 0) {
        VORN_DEBUG_PRINT(DBG_OPENS, 3, "%s", "Failed to start job OPEN\n");
        status = VORN_ERR_INTERNAL;
        break;
      }
    }
    int32_t wait = TrackedSemaphore_TimedWait(dataSet->openSemaphore, 1, __func__, __LINE__);
    if (wait != 0 && wait != static_cast<int32_t>(VORN_STATUS_WAIT_TIMED_OUT)) {
      VORN_DEBUG_PRINT(DBG_OPENS, 3, "sem_wait failed. Error=%m\n");
      status = VORN_ERR_INTERNAL;
      break;
    }
    result = DSET_OpenDataSetForEngine(dataSet, handle, &status, openMode);
  }
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  dataSet->stateFlags &= ~DSET_F_ENGINE_OPENING;
  PlainMutex_Unlock(&dataSet->lock);
  if (status == 0) *engineHandle = result;
  return status;
}

}  // extern "C"
