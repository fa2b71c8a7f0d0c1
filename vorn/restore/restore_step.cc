// restore_step.cc: the restore step. It runs on the engine's WriteDataSet
// thread, one per job at a time (restoreStepRunning), takes the data set's
// queued buffers in order and decodes each into the target under the
// restoring user's file-system identity. The first error sticks as the data
// set's restoreError; buffers after it are freed unread.
//
// A second writer of the same job waits for the claim on a condition
// variable that the holder signals when it lets go: no polling sleep.
//
// When nothing is queued before a write, the step decodes the engine's
// bytes where they lie (DecodeInLine): a stream's data goes from the
// caller's buffer to the file without a copy; only a section cut by the
// buffer's end is kept, as a copy the data set owns.

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "debug_log.h"
#include "fs_access_id.h"
#include "restore_internal.h"
#include "shared_counter.h"
#include "sized_alloc.h"
#include "thread_pool.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

std::mutex g_claimMutex;
std::condition_variable g_claimReleased;

void ClaimStep(JobRecord *job) {
  std::unique_lock<std::mutex> hold(g_claimMutex);
  while (Counter_Exchange(&job->restoreStepRunning, 1) == 1) g_claimReleased.wait(hold);
}

void ReleaseStep(JobRecord *job) {
  std::lock_guard<std::mutex> hold(g_claimMutex);
  Counter_Exchange(&job->restoreStepRunning, 0);
  g_claimReleased.notify_all();
}

ReadBuffer *NextBuffer(DataSetRecord *dataSet) {
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  ReadBuffer *buffer = DSET_DequeueWriteBuffer(dataSet);
  PlainMutex_Unlock(&dataSet->lock);
  return buffer;
}

void RecordError(DataSetRecord *dataSet, uint32_t code) {
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  if (dataSet->restoreError == 0) dataSet->restoreError = code;
  dataSet->stateFlags |= DSET_F_RESTORE_DONE;
  PlainMutex_Unlock(&dataSet->lock);
}

}  // namespace

// The group entries are made with: the job's, or the user's own primary
// group when the job names none (group 0 would be root's, which a user
// restoring his files neither has nor may give them).
gid_t restore::RestoreGroup(const JobRecord *job) {
  if (job->groupId != 0 || job->userId == 0) return job->groupId;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry, *found = nullptr;
  if (getpwuid_r(job->userId, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return job->groupId;
  return found->pw_gid;
}

namespace {

// Decodes one buffer's bytes; the first error sticks.
void Decode(DataSetRecord *dataSet, uint32_t identity, const uint8_t *bytes, uint32_t length) {
  const uint32_t code = identity != 0 ? identity : restore::FeedStream(dataSet, bytes, length);
  if (code != 0) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "restore of data set %u failed: %x\n",
                     dataSet->handleNumber, code);
    RecordError(dataSet, code);
  }
}

// After the step's last buffer: a data set past its trailer is done, and
// a close waiting for the step is woken.
void EndOfStep(DataSetRecord *dataSet) {
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  if ((dataSet->stateFlags & DSET_F_TRAILER_SEEN) != 0) dataSet->stateFlags |= DSET_F_RESTORE_DONE;
  const bool closeWaits = (dataSet->stateFlags & DSET_F_CLOSE_WAITING) != 0;
  PlainMutex_Unlock(&dataSet->lock);
  if (closeWaits && dataSet->closeSemaphore != nullptr) TrackedSemaphore_Post(dataSet->closeSemaphore, __func__, __LINE__);
}

void DecodeQueued(JobRecord *job, DataSetRecord *dataSet) {
  uint32_t identity = SetFSAccessId(job->userId, restore::RestoreGroup(job), nullptr);
  while (ReadBuffer *buffer = NextBuffer(dataSet)) {
    PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
    const uint32_t failed = dataSet->restoreError;
    PlainMutex_Unlock(&dataSet->lock);
    if (failed == 0) Decode(dataSet, identity, buffer->data, buffer->used);
    FreeVORNWriteBuffer(buffer);
  }
  if (identity == 0) UnSetFSAccessId();
  EndOfStep(dataSet);
}

}  // namespace

bool restore::DecodeInLine(JobRecord *job, DataSetRecord *dataSet, const uint8_t *bytes,
                           uint32_t length, uint32_t *result) {
  ClaimStep(job);
  bool taken = true, decode = false;
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  if ((dataSet->stateFlags & DSET_F_RESTORE_OPEN) == 0) {
    *result = VORN_ERR_INVALID_PARAMETER;
  } else if (dataSet->restoreError != 0) {
    *result = dataSet->restoreError;
    dataSet->stateFlags |= DSET_F_RESTORE_FAILED;
  } else if (dataSet->writeQueueHead != nullptr) {
    taken = false;  // queued bytes come first: these join the queue
  } else {
    *result = 0;
    decode = true;
  }
  PlainMutex_Unlock(&dataSet->lock);
  if (decode && restore::OnlyFileData(dataSet, length)) {
    // More of a file's data: its descriptor was opened under the user's
    // identity; writing to it needs none.
    Decode(dataSet, 0, bytes, length);
    EndOfStep(dataSet);
  } else if (decode) {
    const uint32_t identity = SetFSAccessId(job->userId, restore::RestoreGroup(job), nullptr);
    Decode(dataSet, identity, bytes, length);
    if (identity == 0) UnSetFSAccessId();
    EndOfStep(dataSet);
  }
  if (decode) {
    PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
    if (dataSet->restoreError != 0) {
      *result = dataSet->restoreError;
      dataSet->stateFlags |= DSET_F_RESTORE_FAILED;
    }
    PlainMutex_Unlock(&dataSet->lock);
  }
  ReleaseStep(job);
  return taken;
}

extern "C" void *vornRestoreThread(void *work) {
  auto *record = static_cast<WorkStartRecord *>(work);
  auto *item = reinterpret_cast<RestoreWorkItem *>(record->job);
  free(record);
  JobRecord *job = item->job;
  const uint32_t handle = item->handle;
  MemFree(item);
  if (job == nullptr) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "%s", "Invalid job supplied to VORN restore work to do\n");
    return nullptr;
  }
  ClaimStep(job);
  DataSetRecord *dataSet = RESTORE_HoldDataSet(job, handle);
  if (dataSet != nullptr) DecodeQueued(job, dataSet);
  ReleaseStep(job);
  RESTORE_ReleaseDataSet(dataSet);
  return nullptr;
}
