// connection_jobs.cc: a connection's job list. Jobs live in the entries 0 to
// jobCapacity - 1; a job's number (bits 16 to 30 of its data-set handles) is
// its slot + 1. The list starts with 64 entries and grows by 64 up to 0x7FFF
// entries; jobs are compared by address. jobListLock guards the array, and a
// job is destroyed with the lock held.

#include <cstring>

#include "backup_job.h"
#include "connection.h"
#include "debug_log.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

// Frees the slot's job (caller holds the list lock).
void DestroySlot(Connection *connection, uint32_t slot) {
  JOB_DestroyJob(connection->jobs[slot]);
  connection->jobs[slot] = nullptr;
  connection->jobCount--;
}

bool FindFreeSlot(const Connection *connection, uint32_t *slot) {
  for (uint32_t i = 0; i < connection->jobCapacity; ++i) {
    if (connection->jobs[i] == nullptr) {
      *slot = i;
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" {

uint32_t CONN_CreateJobList(Connection *connection) {
  if (connection == nullptr) return VORN_ERR_INVALID_PARAMETER;
  connection->jobListLock = TrackedMutex_Create("VORN Job List Access Lock");
  connection->jobs = static_cast<JobRecord **>(
      MemCalloc(CONNECTION_JOB_LIST_STEP, sizeof(JobRecord *)));
  if (connection->jobListLock == nullptr || connection->jobs == nullptr) {
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Out of Memory\n");
    CONN_DestroyJobList(connection);
    VORN_DEBUG_EXIT(VORN_ERR_OUT_OF_MEMORY);
    return VORN_ERR_OUT_OF_MEMORY;
  }
  connection->jobCapacity = CONNECTION_JOB_LIST_STEP;
  connection->jobCount = 0;
  VORN_DEBUG_EXIT(0);
  return 0;
}

uint32_t CONN_DestroyJobList(Connection *connection) {
  if (connection == nullptr) return 0;
  if (connection->jobs != nullptr) {
    for (uint32_t slot = 0; slot < connection->jobCapacity; ++slot) {
      if (connection->jobs[slot] != nullptr) CONN_DeleteJobFromJobListByID(connection, slot);
    }
    if (CONN_LockJobList(connection) == 0) {
      MemFree(connection->jobs);
      connection->jobs = nullptr;
      connection->jobCapacity = 0;
      connection->jobCount = 0;
      CONN_UnlockJobList(connection);
    } else {
      MemFree(connection->jobs);
      connection->jobs = nullptr;
      connection->jobCapacity = 0;
    }
  }
  TrackedMutex_Destroy(connection->jobListLock);
  connection->jobListLock = nullptr;
  VORN_DEBUG_EXIT(0);
  return 0;
}

uint32_t CONN_LockJobList(Connection *connection) {
  if (connection == nullptr || connection->jobListLock == nullptr ||
      TrackedMutex_Lock(connection->jobListLock, __func__, __LINE__) != 0) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "locking mutex failed. Error=%u\n", VORN_ERR_INTERNAL);
    return VORN_ERR_INTERNAL;
  }
  return 0;
}

uint32_t CONN_UnlockJobList(Connection *connection) {
  if (connection == nullptr || connection->jobListLock == nullptr ||
      TrackedMutex_Unlock(connection->jobListLock) != 0) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Unlocking mutex failed. Error=%u\n", VORN_ERR_INTERNAL);
    return VORN_ERR_INTERNAL;
  }
  return 0;
}

uint32_t CONN_ExtendJobList(Connection *connection) {
  uint32_t code = 0;
  uint32_t grown = connection->jobCapacity + CONNECTION_JOB_LIST_STEP;
  if (grown > CONNECTION_JOB_LIST_LIMIT) {
    code = VORN_ERR_INTERNAL;
  } else {
    auto *jobs = static_cast<JobRecord **>(MemCalloc(grown, sizeof(JobRecord *)));
    if (jobs == nullptr) {
      code = VORN_ERR_OUT_OF_MEMORY;
    } else {
      if (connection->jobs != nullptr)
        memcpy(jobs, connection->jobs, connection->jobCapacity * sizeof(JobRecord *));
      MemFree(connection->jobs);
      connection->jobs = jobs;
      connection->jobCapacity = grown;
    }
  }
  VORN_DEBUG_EXIT(code);
  return code;
}

uint32_t CONN_InsertJobIntoJobList(Connection *connection, JobRecord *job, uint32_t *slot) {
  if (connection == nullptr || job == nullptr || slot == nullptr)
    return VORN_ERR_INVALID_CONNECTION;
  if (CONN_LockJobList(connection) != 0) return VORN_ERR_INTERNAL;
  uint32_t code = 0;
  uint32_t found = 0;
  if (!FindFreeSlot(connection, &found) &&
      (CONN_ExtendJobList(connection) != 0 || !FindFreeSlot(connection, &found))) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Maximum job count reached.\n");
    code = VORN_ERR_INTERNAL;
  } else {
    connection->jobs[found] = job;
    job->jobNumber = found + 1;
    connection->jobCount++;
    *slot = found;
  }
  if (CONN_UnlockJobList(connection) != 0) code = VORN_ERR_INTERNAL;
  VORN_DEBUG_EXIT(code);
  return code;
}

JobRecord *CONN_CreateJob(Connection *connection, void *resourceList, void *scanControl,
                          void *selectionList, int32_t mode, uint32_t *result) {
  uint32_t code = 0;
  JobRecord *job = JOB_CreateJob(connection, resourceList, scanControl, selectionList, mode, &code);
  if (job == nullptr) {
    if (code == 0) code = VORN_ERR_OUT_OF_MEMORY;
  } else {
    uint32_t slot = 0;
    code = CONN_InsertJobIntoJobList(connection, job, &slot);
    if (code != 0) {
      JOB_DestroyJob(job);
      job = nullptr;
    }
  }
  if (result != nullptr) *result = code;
  VORN_DEBUG_EXIT(code);
  return job;
}

uint32_t CONN_DeleteJobFromJobList(Connection *connection, JobRecord *job) {
  if (connection == nullptr || job == nullptr) return VORN_ERR_INVALID_PARAMETER;
  if (CONN_LockJobList(connection) != 0) return VORN_ERR_INTERNAL;
  uint32_t code = VORN_ERR_INTERNAL;
  for (uint32_t slot = 0; slot < connection->jobCapacity; ++slot) {
    if (connection->jobs[slot] == job) {
      DestroySlot(connection, slot);
      code = 0;
      break;
    }
  }
  if (code != 0)
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3,
                     "Either jobId is greater than maximum job count or job nodes are not "
                     "same.\n");
  if (CONN_UnlockJobList(connection) != 0) code = VORN_ERR_INTERNAL;
  VORN_DEBUG_EXIT(code);
  return code;
}

uint32_t CONN_DeleteJobFromJobListByID(Connection *connection, uint32_t slot) {
  if (connection == nullptr) return VORN_ERR_INVALID_PARAMETER;
  if (CONN_LockJobList(connection) != 0) return VORN_ERR_INTERNAL;
  uint32_t code = 0;
  if (slot >= connection->jobCapacity || connection->jobs == nullptr) {
    code = VORN_ERR_INVALID_PARAMETER;
  } else if (connection->jobs[slot] == nullptr) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Job node is NULL\n");
    code = VORN_ERR_INTERNAL;
  } else {
    DestroySlot(connection, slot);
  }
  if (CONN_UnlockJobList(connection) != 0) code = VORN_ERR_INTERNAL;
  VORN_DEBUG_EXIT(code);
  return code;
}

}  // extern "C"
