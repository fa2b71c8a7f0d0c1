// restore_start.cc: the in-line start of the restore step. Restore runs
// wholly on the engine's calling thread; the step claims the job's
// restoreStepRunning word, so two callers of one job run one after the
// other (the second sleeps a second between tries).
//
// While the restore step's unit is absent, a step in its place keeps the
// same claim and the same buffer life: it takes the data set's first queued
// buffer and frees it. Nothing is decoded or recorded, so the write answers
// as for a data set with nothing to restore (0), and no buffer piles up.

#include <stdlib.h>
#include <unistd.h>

#include "debug_log.h"
#include "restore_job.h"
#include "shared_counter.h"
#include "sized_alloc.h"
#include "thread_pool.h"
#include "tracked_lock.h"
#include "vorn_error.h"

#define VORN_WEAK __attribute__((weak, visibility("hidden")))
extern "C" void *vornRestoreThread(void *workStartRecord) VORN_WEAK;

namespace {

void ClaimStep(JobRecord *job) {
  while (Counter_Exchange(&job->restoreStepRunning, 1) == 1) sleep(1);
}

void *DropFirstBuffer(void *work) {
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
  ReadBuffer *buffer = nullptr;
  if (dataSet != nullptr) {
    PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
    buffer = DSET_DequeueWriteBuffer(dataSet);
    PlainMutex_Unlock(&dataSet->lock);
  }
  FreeVORNWriteBuffer(buffer);
  Counter_Exchange(&job->restoreStepRunning, 0);
  RESTORE_ReleaseDataSet(dataSet);
  return nullptr;
}

}  // namespace

extern "C" uint32_t StartJobRestore(JobRecord *job, uint32_t handle) {
  auto *item = static_cast<RestoreWorkItem *>(MemAlloc(sizeof(RestoreWorkItem)));
  if (item == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  item->job = job;
  item->handle = handle;
  void *(*step)(void *) = vornRestoreThread != nullptr ? vornRestoreThread : DropFirstBuffer;
  // The work record's job word carries the item; the step frees both.
  uint32_t code = RunWorkInline(step, reinterpret_cast<JobRecord *>(item));
  if (code != 0) {
    MemFree(item);
    return VORN_ERR_OUT_OF_MEMORY;
  }
  return 0;
}
