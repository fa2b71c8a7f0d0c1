/*
 * restore_job.h: the restore side of jobs and data sets: the connection's
 * restore job with its data-set queue (restoreRing, 64 slots, then a sorted
 * overflow list), the restore fields of data sets and of the restore job
 * (declared at the end of DataSetRecord and JobRecord, backup_job.h), the
 * wait for a parent directory, the write buffers, the in-line start of the
 * restore step, and the work of the two engine operations
 * OpenDataSetForRestore and WriteDataSet (their frames live in the agent
 * library).
 *
 * Handle numbers (a data set's handleNumber): 0 to 63 for restoreRing (the
 * slot index), 66 upwards for the overflow list (64 and 65 are never given
 * out), at most RESTORE_OVERFLOW_LAST so that the low 16 bits of a
 * DataSetHandle never collide with a ring slot or the failure marker 0xFFFF.
 *
 * Thread-safety and lock order: the job mutex guards restoreRing, the
 * overflow list, restoreCount, parentWaiter and every data set's childCount;
 * a data set's lock (taken after the job mutex, never before) guards its
 * state flags, restoreError and its write queue. Only one restore step runs
 * per job at a time (restoreStepRunning, claimed with Counter_Exchange); the
 * step's cursor fields are touched only by the step holding that word.
 * activeSteps (a shared counter) is raised by every caller that works on a
 * data set outside the job mutex: WriteDataSet for its whole call, the
 * restore step while it runs; a record is destroyed only once it is 0.
 *
 * Ownership: restore names, leftover bytes and write buffers come from the
 * counted allocator (MemAlloc). Write buffers are freed with
 * FreeVORNWriteBuffer, never FreeVORNReadBuffer: they are not counted in
 * ReadBufferBytes. The path lists own their entries.
 */
#ifndef VORN_INCLUDE_RESTORE_JOB_H_
#define VORN_INCLUDE_RESTORE_JOB_H_

#include <stddef.h>
#include <stdint.h>

#include "backup_job.h"
#include "krvut_names.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Connection;

#define RESTORE_RING_SLOTS 64u
#define RESTORE_OVERFLOW_FIRST 66u
#define RESTORE_OVERFLOW_LAST 0xFFFEu   /* 0xFFFF is the failure handle's slot */
#define RESTORE_FAILURE_SLOT 0xFFFFu
#define RESTORE_NO_JOB_HANDLE 0x7FFFFFFFu
#define RESTORE_STREAM_SLOTS 2u

/* Option bits the open adds to the engine's open mode (restoreMode). */
#define RESTORE_MODE_SKIP_IDS 0xC00u          /* --skipIDs */
#define RESTORE_MODE_DIR_QUOTA_4 0x2000u      /* --DirQuotaState bit 0x4 */
#define RESTORE_MODE_DIR_QUOTA_8 0x1000u      /* --DirQuotaState bit 0x8 */
#define RESTORE_MODE_DELETE_ON_FAILURE 0x1000000u  /* given by the engine */

/* nameFlags. */
#define RESTORE_NAME_EXCLUDED 0x1u       /* excluded by the restore selection lists */
#define RESTORE_NAME_CHECKED 0x2u        /* the open's name was checked on this server */
#define RESTORE_NAME_TARGET_EXISTS 0x10u /* the target existed before the restore */

/* What the restore step receives: the WorkStartRecord's job word carries a
 * RestoreWorkItem (MemAlloc), which the step frees with MemFree. */
struct RestoreWorkItem {
  JobRecord *job;
  uint32_t handle;
};
typedef struct RestoreWorkItem RestoreWorkItem;

/* ---- records (restore_records.cc) ---- */
/* Kind-2 part of DSET_Create: close semaphore, the three path lists, two
 * stream slots (no descriptor, owners not given). 0 or
 * VORN_ERR_OUT_OF_MEMORY; the caller destroys a partial record. */
uint32_t DSET_CreateRestoreFields(DataSetRecord *dataSet);
/* Kind-2 part of DSET_Destroy, before the common part: attribute reset,
 * Close of a created target, mail-database finalisation, then everything
 * the restore fields own (queued write buffers included). The Close's
 * result, else 0. Lowers the parent's childCount. */
uint32_t DSET_DestroyRestoreFields(DataSetRecord *dataSet);
/* Mode-2 part of JOB_CreateJob: capacity 64, "Job Child Synchronisation".
 * 0 or VORN_ERR_OUT_OF_MEMORY. */
uint32_t JOB_CreateRestoreFields(JobRecord *job);
/* Mode-2 part of JOB_DestroyJob: waits until no restore step runs and no
 * caller holds a data set, destroys every restore data set (children before
 * their parents) and the overflow list, destroys the child semaphore and
 * ends the job's file-system task. */
void JOB_DestroyRestoreFields(JobRecord *job);
/* Hands the four calls above to the backup unit, which makes restore jobs
 * and data sets (restore_field_hooks.cc). The agent calls it at start-up;
 * a test that makes restore records calls it in its set-up. */
void RESTORE_InstallFieldHooks(void);

/* A write buffer's data area of `length` bytes (capacity length, used 0).
 * 0; VORN_ERR_OUT_OF_MEMORY; VORN_ERR_INTERNAL without a descriptor. */
uint32_t AllocVORNWriteBuffer(ReadBuffer *buffer, uint32_t length);
/* Frees the data area, then the descriptor; either may be absent. */
void FreeVORNWriteBuffer(ReadBuffer *buffer);
/* The data set's write queue (writeQueueHead/writeQueueTail); the caller
 * holds the data-set lock. Dequeue answers NULL when it is empty; Remove
 * 0, or VORN_ERR_INVALID_PARAMETER when the buffer is not queued. */
void DSET_QueueWriteBuffer(DataSetRecord *dataSet, ReadBuffer *buffer);
ReadBuffer *DSET_DequeueWriteBuffer(DataSetRecord *dataSet);
uint32_t DSET_RemoveWriteBuffer(DataSetRecord *dataSet, ReadBuffer *buffer);

/* ---- the queue (restore_queue.cc) ---- */
/* Entry 1 of the connection's job list when it is a restore job, else NULL. */
JobRecord *JOB_GetRestoreJob(struct Connection *connection);
/* Always 1. */
int32_t JOB_CanCreateRestoreDataSet(JobRecord *job, uint32_t openMode);
/* Gives the data set a handle number (handleNumber): the lowest free ring
 * slot, else the overflow list. Takes the job mutex. 0;
 * VORN_ERR_OUT_OF_MEMORY for an overflow entry; VORN_ERR_INTERNAL when
 * neither can take it. */
uint32_t JOB_QueueRestoreDataSet(JobRecord *job, DataSetRecord *dataSet);
/* Takes the data set out of the ring or the overflow list (a miss is only
 * traced); returns the data set. Takes the job mutex. */
DataSetRecord *JOB_DequeueRestoreDataSet(JobRecord *job, DataSetRecord *dataSet);
/* Removes the overflow entry of the data set's number. Takes the job
 * mutex. 0, or VORN_ERR_INTERNAL when no entry has it. */
uint32_t _JOB_DeleteFromSortedList(JobRecord *job, DataSetRecord *dataSet);
/* The restore data set of a handle with its activeSteps raised under the
 * job mutex, so that it outlives the caller's use; NULL when none.
 * RESTORE_ReleaseDataSet lowers it again. */
DataSetRecord *RESTORE_HoldDataSet(JobRecord *job, uint32_t handle);
void RESTORE_ReleaseDataSet(DataSetRecord *dataSet);

/* ---- parent wait (parent_wait.cc) ---- */
/* Waits, in one-second rounds on the job's child semaphore, while the
 * parent has a queued buffer or a step on it and is not finished. 0 (also
 * for VORN_ERR_VALID_PARENT_HANDLE); the parent's restore error;
 * VORN_ERR_INVALID_DATA_SET_HANDLE for a parent that is idle and
 * unfinished, or when the job is being destroyed. */
uint32_t JOB_WaitForParentToComplete(JobRecord *job, DataSetRecord *parent);

/* ---- the restore step and its start (restore_start.cc, restore_step.cc) ---- */
/* Runs the restore step once on the calling thread for the data set of the
 * handle: it decodes every queued buffer into the target. 0, or
 * VORN_ERR_OUT_OF_MEMORY when the work records cannot be had. */
uint32_t StartJobRestore(JobRecord *job, uint32_t handle);
/* The step StartJobRestore runs (a WorkStartRecord whose job word is a
 * RestoreWorkItem; the step frees both). Null puts vornRestoreThread back.
 * For tests that stand in for the step; set before any write. */
typedef void *(*RestoreStepFn)(void *workStartRecord);
void RESTORE_InstallStep(RestoreStepFn step);
/* The step's own state of a data set (descriptors, kept bytes), freed with
 * the record. */
void RESTORE_ReleaseStepState(DataSetRecord *dataSet);
/* Removes the entry this data set made (never one that was there before):
 * 0, VORN_ERR_NOT_SUPPORTED when it made none, VORN_ERR_DELETE_DATA_SET. */
uint32_t RESTORE_DeleteCreatedTarget(DataSetRecord *dataSet);
/* The end of the restore job: held directory modes and times are applied,
 * the job's restore state freed. */
void RESTORE_EndJob(JobRecord *job);

/* ---- the operations' work (restore_open.cc, restore_write.cc) ---- */
/* OpenDataSetForRestore between entering and leaving the connection. The
 * handle is 0 on entry; on failure it becomes the job's failure handle
 * ((job << 16) | 0xFFFF), or RESTORE_NO_JOB_HANDLE without a restore job. */
uint32_t RESTORE_OpenDataSet(struct Connection *connection, uint32_t parentHandle,
                             const void *nameList, uint32_t openMode, uint32_t *handle);
/* WriteDataSet between entering and leaving the connection (bytes and
 * length already checked). 0, the data set's restore error, or a VORNError. */
uint32_t RESTORE_WriteDataSet(struct Connection *connection, uint32_t handle, uint32_t length,
                              const void *bytes);
/* 0 when a name from the engine may name a restore target: no NUL inside
 * its nameLength bytes, and no "." or ".." component (a relative name: not
 * empty, "." or ".."). VORN_ERR_INVALID_PATH otherwise. */
uint32_t RESTORE_CheckOpenName(const QZKRNameInfo *name, int32_t fullPath);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(RestoreWorkItem) == 16);
static_assert(RESTORE_RING_SLOTS == RESTORE_DIRECT_SLOTS);
#endif

#endif  /* VORN_INCLUDE_RESTORE_JOB_H_ */
