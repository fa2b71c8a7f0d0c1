// parent_wait.cc: an open under a parent directory waits until the parent's
// restore is finished or has nothing more to work on. The finishing step
// posts the job's child semaphore when parentWaiter is set; the waiter
// re-tests at least once a second, so a missed post only delays it.

#include <time.h>
#include <unistd.h>

#include "debug_log.h"
#include "restore_job.h"
#include "shared_counter.h"
#include "tracked_lock.h"
#include "vorn_error.h"

extern "C" uint32_t JOB_WaitForParentToComplete(JobRecord *job, DataSetRecord *parent) {
  if (job == nullptr || parent == nullptr || job->mutex == nullptr)
    return VORN_ERR_INVALID_DATA_SET_HANDLE;
  for (;;) {
    PlainMutex_Lock(&job->mutex, __func__, __LINE__);
    PlainMutex_Lock(&parent->lock, __func__, __LINE__);
    uint32_t result = parent->restoreError;
    if (result == VORN_ERR_VALID_PARENT_HANDLE) result = 0;  // an existing directory kept
    bool wait = false;
    if (result == 0) {
      const bool done = (parent->stateFlags & DSET_F_RESTORE_DONE) != 0;
      const bool busy = parent->writeQueueHead != nullptr || Counter_Get(&parent->activeSteps) != 0;
      if (busy && !done) {
        job->parentWaiter = 1;
        wait = true;
      } else if (!busy && !done) {
        result = VORN_ERR_INVALID_DATA_SET_HANDLE;
      }
    }
    // A job being torn down never finishes its parent.
    if (wait && job->valid == 0) {
      wait = false;
      result = VORN_ERR_INVALID_DATA_SET_HANDLE;
    }
    PlainMutex_Unlock(&parent->lock);
    PlainMutex_Unlock(&job->mutex);
    if (!wait) return result;
    const time_t started = time(nullptr);
    const int32_t waited = TrackedSemaphore_TimedWait(job->childSemaphore, 1, __func__, __LINE__);
    // Without --useTimedWait the wait answers at once: pace the re-test.
    if (waited != 0 && time(nullptr) == started) usleep(10000);
    PlainMutex_Lock(&job->mutex, __func__, __LINE__);
    job->parentWaiter = 0;
    PlainMutex_Unlock(&job->mutex);
  }
}
