// open_ahead.cc: the open-ahead worker of a backup job, which opens queued
// data sets before the engine asks for them, and its start.
//
// At most one per job: the running word is read and set under the job
// mutex, and a second start yields until the running worker has finished,
// then runs one more (it may have missed the newest data sets). The worker
// drops the job mutex around each insertion into the open list.

#include <sched.h>
#include <stdlib.h>

#include "agent_globals.h"
#include "backup_job.h"
#include "backup_unit_calls.h"
#include "debug_log.h"
#include "thread_pool.h"
#include "vorn_error.h"

namespace {

constexpr uint32_t kReadGatePaused = 2;

void ClearRunning(JobRecord *job) {
  PlainMutex_Lock(&job->mutex, "StartJobOpen", __LINE__);
  job->openAheadRunning = 0;
  PlainMutex_Unlock(&job->mutex);
}

}  // namespace

extern "C" {

uint32_t StartJobOpen(JobRecord *job) {
  if (job == nullptr || job->mutex == nullptr) return VORN_ERR_INVALID_PARAMETER;
  uint32_t gate = 0;
  bool inlineRun = false;
  for (;;) {
    PlainMutex_Lock(&job->mutex, "StartJobOpen", __LINE__);
    bool wasRunning = job->openAheadRunning != 0;
    if (!wasRunning) job->openAheadRunning = 1;
    gate = job->readGate;
    inlineRun = SwitchThreadOptimization != 0 ? (job->synchronous != 0 || job->cachingOff != 0)
                                              : job->cachingOff != 0;
    PlainMutex_Unlock(&job->mutex);
    if (!wasRunning) break;
    sched_yield();
  }
  // No open-ahead worker runs while the read gate is paused.
  if (gate == kReadGatePaused) {
    ClearRunning(job);
    return 0;
  }
  uint32_t status = inlineRun ? RunWorkInline(vornOpenThread, job)
                              : vornScheduleWork(vornOpenThread, job);
  if (status != 0) ClearRunning(job);
  return status;
}

void *vornOpenThread(void *work) {
  auto *record = static_cast<WorkStartRecord *>(work);
  JobRecord *job = record != nullptr ? record->job : nullptr;
  if (job == nullptr) {
    VORN_DEBUG_PRINT(DBG_WORKERS, 3, "%s", "Invalid job supplied to VORN open work to do\n");
    free(record);
    return nullptr;
  }
  struct Connection *connection = job->connection;
  JOB_EnterConnection(connection);
  uint32_t result = 0;
  PlainMutex_Lock(&job->mutex, "vornOpenThread", __LINE__);
  while (job->valid != 0 && job->readGate <= 1 && result == 0) {
    PlainMutex_Unlock(&job->mutex);
    result = JOB_InsertOpenList(job);
    PlainMutex_Lock(&job->mutex, "vornOpenThread", __LINE__);
  }
  // The job may be destroyed once the word is 0: nothing after it touches it.
  job->openAheadRunning = 0;
  PlainMutex_Unlock(&job->mutex);
  JOB_LeaveConnection(connection);
  free(record);
  if (result != 0 && result != VORN_STATUS_OPEN_LIST_FULL) VORN_DEBUG_EXIT(result);
  return nullptr;
}

}  // extern "C"
