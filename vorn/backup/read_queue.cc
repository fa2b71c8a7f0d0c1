// read_queue.cc: the queue of buffers hung on a data set, both ends: the
// read workers append completed buffers (DSET_QueueReadBuffer) and the
// engine's read copies them out in queue order (JOB_ReadQueuedBuffers). The
// restore path's write buffers have a queue of their own (restore_records.cc).
//
// Lock order: the job mutex before the data-set lock. DSET_QueueReadBuffer
// and JOB_ReadQueuedBuffers take the data-set lock themselves; the other
// queue operations expect the caller to hold it. The engine's read wakes
// the workers held by the job's read-ahead bound after it released the
// data-set lock, as the wake takes the job mutex.

#include <string.h>

#include "backup_job.h"
#include "debug_log.h"
#include "tracked_lock.h"
#include "vorn_error.h"

extern "C" {

void DSET_QueueReadBuffer(DataSetRecord *dataSet, ReadBuffer *buffer) {
  if (dataSet == nullptr || buffer == nullptr) return;
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  BufferQueue_Append(&dataSet->queueHead, &dataSet->queueTail, buffer);
  PlainMutex_Unlock(&dataSet->lock);
}

ReadBuffer *DSET_GetFirstReadBuffer(DataSetRecord *dataSet) {
  return dataSet != nullptr ? dataSet->queueHead : nullptr;
}

uint32_t DSET_FreeFirstReadBuffer(DataSetRecord *dataSet) {
  ReadBuffer *head =
      dataSet != nullptr ? BufferQueue_TakeFirst(&dataSet->queueHead, &dataSet->queueTail) : nullptr;
  if (head == nullptr) return VORN_ERR_BUFFER_UNDERFLOW;
  // A complete backup buffer is counted in its job's read-ahead at its
  // capacity (one being filled is still counted by its worker); uncounted
  // only once its bytes are freed, so the job's count never lags them.
  JobRecord *job = dataSet->job;
  const bool counted = dataSet->kind == DSET_KIND_BACKUP && job != nullptr && head->pending == 0;
  const uint64_t capacity = head->capacity;
  FreeVORNReadBuffer(head);
  if (counted) __atomic_sub_fetch(&job->readAheadBytes, capacity, __ATOMIC_RELAXED);
  return 0;
}

void JOB_WakeReadAheadWaiters(JobRecord *job, uint32_t always) {
  if (job == nullptr || __atomic_load_n(&job->readAheadWaiters, __ATOMIC_RELAXED) == 0) return;
  // Woken once a quarter of the bound is free, not for every buffer taken:
  // the workers then fill a run of buffers per wake-up.
  const uint64_t limit = CacheManager_ReadAheadLimit(job->readBufferSize);
  if (always == 0 && __atomic_load_n(&job->readAheadBytes, __ATOMIC_RELAXED) > limit - limit / 4)
    return;
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  uint32_t waiters = job->readAheadWaiters;
  job->readAheadWaiters = 0;
  PlainMutex_Unlock(&job->mutex);
  while (waiters-- > 0) TrackedSemaphore_Post(job->readSemaphore, __func__, __LINE__);
}

}  // extern "C"

namespace {

// Waits one round for the read workers of a data set that is not complete.
// With no worker left in the job (they ended or never started) the workers
// are started once more; when none runs after that, nobody can finish the
// data set and the read fails instead of waiting for ever.
uint32_t WaitForBuffers(JobRecord *job, DataSetRecord *dataSet, bool *restarted) {
  TrackedSemaphore_TimedWait(dataSet->readSemaphore, 1, __func__, __LINE__);
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  const bool noReaders = job->activeReaders == 0;
  const bool valid = job->valid != 0;
  PlainMutex_Unlock(&job->mutex);
  if (!valid) return VORN_ERR_INTERNAL;
  if (!noReaders) return 0;
  if (!*restarted) {
    *restarted = true;
    uint32_t code = StartJobRead(job);
    if (code == 0) return 0;
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "StartJobRead returned %x\n", code);
    return code;
  }
  return VORN_ERR_INTERNAL;
}

}  // namespace

extern "C" uint32_t JOB_ReadQueuedBuffers(JobRecord *job, DataSetRecord *dataSet, uint32_t wanted,
                                         uint8_t *out, uint32_t *copied, uint32_t *ended) {
  bool restarted = false;
  bool freed = false;  // a buffer was taken since the waiters were last woken
  uint32_t code = 0;
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  if ((dataSet->stateFlags & DSET_F_ENGINE_OPEN) == 0) {
    PlainMutex_Unlock(&dataSet->lock);
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Could not get next data set\n");
    return VORN_ERR_INVALID_DATA_SET_HANDLE;
  }
  for (;;) {
    dataSet->stateFlags &= ~DSET_F_READER_WAITING;
    if (dataSet->readError != 0) {
      code = dataSet->readError;
      dataSet->stateFlags |= DSET_F_END_DELIVERED;
      *ended = 1;
      break;
    }
    ReadBuffer *head = dataSet->queueHead;
    if (head != nullptr && head->pending == 0) {
      const uint32_t consumed = dataSet->consumed < head->used ? dataSet->consumed : head->used;
      const uint32_t remaining = head->used - consumed;
      const uint32_t rest = wanted - *copied;
      if (rest < remaining) {
        memcpy(out + *copied, head->data + consumed, rest);
        dataSet->consumed = consumed + rest;
        *copied += rest;
        break;
      }
      if (remaining != 0) memcpy(out + *copied, head->data + consumed, remaining);
      *copied += remaining;
      DSET_FreeFirstReadBuffer(dataSet);
      freed = true;
      dataSet->consumed = 0;
      if (*copied == wanted) break;
      continue;
    }
    if (head == nullptr && (dataSet->stateFlags & DSET_F_READ_COMPLETE) != 0) {
      dataSet->stateFlags |= DSET_F_END_DELIVERED;
      *ended = 1;
      break;
    }
    dataSet->stateFlags |= DSET_F_READER_WAITING;
    const bool nothingBuffered = head == nullptr;
    PlainMutex_Unlock(&dataSet->lock);
    // Workers held by the cache policy re-test at once: a data set the
    // engine waits for with nothing buffered may have a buffer even when
    // memory is short.
    TrackedSemaphore *cache = CacheSemaphore;
    if (nothingBuffered && cache != nullptr && TrackedSemaphore_GetValue(cache) == 0)
      TrackedSemaphore_Post(cache, __func__, __LINE__);
    // Likewise the workers held by the job's read-ahead bound: buffers taken
    // made room, and the data set waited for passes the bound.
    if (freed || nothingBuffered) JOB_WakeReadAheadWaiters(job, nothingBuffered ? 1 : 0);
    freed = false;
    uint32_t stalled = WaitForBuffers(job, dataSet, &restarted);
    PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
    if (stalled != 0 && dataSet->readError == 0 &&
        (dataSet->stateFlags & DSET_F_READ_COMPLETE) == 0 && dataSet->queueHead == nullptr) {
      // Recorded like a read error: every later read answers it too.
      dataSet->readError = stalled;
      dataSet->stateFlags |= DSET_F_READ_COMPLETE;
    }
  }
  PlainMutex_Unlock(&dataSet->lock);
  if (freed) JOB_WakeReadAheadWaiters(job, 0);
  return code;
}
