// backup_services.cc: the services of the backup and restore paths that the
// agent core calls: job and data-set look-ups by handle, job records and
// the cache semaphore (the hard-link table is the backup unit's).
// The job services are weak: the backup unit's real ones replace them in
// the library, and programs linked with the core alone (its tests) get the
// least behaviour below.

#include <cstring>

#include "backup_job.h"
#include "connection.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"

#define VORN_WEAK_DEFAULT __attribute__((weak))

extern "C" {

TrackedSemaphore *CacheSemaphore = nullptr;

VORN_WEAK_DEFAULT JobRecord *JOB_FindJob(Connection *connection, uint32_t handle) {
  uint32_t number = DATA_SET_HANDLE_JOB(handle);
  if (connection == nullptr || number == 0 || number == JOB_NUMBER_INVALID) return nullptr;
  if (connection->jobs == nullptr || connection->jobListLock == nullptr) return nullptr;
  JobRecord *job = nullptr;
  if (TrackedMutex_Lock(connection->jobListLock, __func__, __LINE__) != 0) return nullptr;
  if (number <= connection->jobCapacity) job = connection->jobs[number - 1];
  TrackedMutex_Unlock(connection->jobListLock);
  return job;
}

VORN_WEAK_DEFAULT DataSetRecord *JOB_FindDataSet(JobRecord *job, uint32_t handle) {
  if (job == nullptr) return nullptr;
  uint32_t slot = DATA_SET_HANDLE_SLOT(handle);
  DataSetRecord *dataSet = nullptr;
  if (job->mutex != nullptr) PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  if (job->mode == JOB_MODE_RESTORE) {
    // Larger restore handles live in the restore path's overflow list.
    if (slot >= 1 && slot <= RESTORE_DIRECT_SLOTS) dataSet = job->ring[slot];
  } else if (slot < JOB_RING_SLOTS) {
    dataSet = job->ring[slot];
  }
  if (job->mutex != nullptr) PlainMutex_Unlock(&job->mutex);
  return dataSet;
}

VORN_WEAK_DEFAULT JobRecord *JOB_CreateJob(Connection *, void *, void *, void *, int32_t mode, uint32_t *code) {
  JobRecord *job = static_cast<JobRecord *>(MemCalloc(1, sizeof(JobRecord)));
  if (job == nullptr || PlainMutex_Create(&job->mutex) != 0) {
    MemFree(job);
    if (code != nullptr) *code = VORN_ERR_OUT_OF_MEMORY;
    return nullptr;
  }
  job->mode = static_cast<uint32_t>(mode);
  job->valid = 1;
  if (code != nullptr) *code = 0;
  return job;
}

VORN_WEAK_DEFAULT void JOB_DestroyJob(JobRecord *job) {
  if (job == nullptr) return;
  job->valid = 0;
  PlainMutex_Destroy(job->mutex);
  MemFree(job->options);
  MemFree(job);
}

}  // extern "C"
