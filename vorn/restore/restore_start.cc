// restore_start.cc: the in-line start of the restore step. Restore runs
// wholly on the engine's calling thread: the step (vornRestoreThread, or
// the one a test installs) claims the job's restoreStepRunning word, so two
// callers of one job run one after the other.

#include "restore_internal.h"
#include "restore_job.h"
#include "sized_alloc.h"
#include "thread_pool.h"
#include "vorn_error.h"

extern "C" void *vornRestoreThread(void *workStartRecord);

namespace {

RestoreStepFn g_step = vornRestoreThread;

}  // namespace

bool restore::OwnStepInstalled() { return g_step == vornRestoreThread; }

extern "C" {

void RESTORE_InstallStep(RestoreStepFn step) { g_step = step != nullptr ? step : vornRestoreThread; }

uint32_t StartJobRestore(JobRecord *job, uint32_t handle) {
  auto *item = static_cast<RestoreWorkItem *>(MemAlloc(sizeof(RestoreWorkItem)));
  if (item == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  item->job = job;
  item->handle = handle;
  // The work record's job word carries the item; the step frees both.
  uint32_t code = RunWorkInline(g_step, reinterpret_cast<JobRecord *>(item));
  if (code != 0) {
    MemFree(item);
    return VORN_ERR_OUT_OF_MEMORY;
  }
  return 0;
}

}  // extern "C"
