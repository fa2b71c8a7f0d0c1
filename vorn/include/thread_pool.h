/*
 * thread_pool.h: the optional process-wide thread pool and the work
 * scheduler through which the backup path starts its scan, open-ahead, read
 * and close workers.
 *
 * A worker takes the WorkStartRecord (as void *, so it is also a thread start
 * routine) and frees it with free() before it returns; its result is not
 * read. vornScheduleWork hands the record to a pool worker when thread
 * pooling is on and a pool is running, else to a new detached thread; when
 * the work cannot be handed over the scheduler frees the record itself and
 * reports the failure, so a caller that gets 0 can count on the work running.
 *
 * The pool's FIFO and counts change under "Thread Pool Mutex"; each queued
 * item is announced by one post of "Thread Pool Sync". Pool threads are
 * joinable: ThreadPool_Deinit joins every one of them before it destroys the
 * semaphore and the mutex, so no pool thread is left running in the library.
 */
#ifndef VORN_INCLUDE_THREAD_POOL_H_
#define VORN_INCLUDE_THREAD_POOL_H_

#include <stddef.h>
#include <stdint.h>

#include "tracked_lock.h"

#ifdef __cplusplus
extern "C" {
#endif

struct JobRecord;

typedef void *(*VornWorkFunction)(void *startRecord);

/* Allocated with malloc by whoever starts the work; freed by the worker. */
struct WorkStartRecord {
  struct JobRecord *job;
  uint64_t reserved1;  /* always 0; no worker reads it */
  uint32_t reserved2;  /* always 0 */
};

struct ThreadPoolWorkItem {
  VornWorkFunction worker;
  void *argument;                   /* the WorkStartRecord */
  struct ThreadPoolWorkItem *next;  /* NULL at the tail */
};

struct ThreadPool {
  struct ThreadPoolWorkItem *first;  /* head of the FIFO; NULL when empty */
  uint32_t queued;                   /* queued and not yet taken */
  uint32_t workers;                  /* worker threads alive */
  uint32_t idle;                     /* workers waiting for work */
  TrackedSemaphore *sync;            /* "Thread Pool Sync" */
  TrackedMutex *lock;                /* "Thread Pool Mutex" */
};

typedef struct WorkStartRecord WorkStartRecord;
typedef struct ThreadPoolWorkItem ThreadPoolWorkItem;
typedef struct ThreadPool ThreadPool;

/* The setting of --threadPooling (off by default). */
void RuntimeSetThreadPooling(uint32_t on);
uint32_t RuntimeGetThreadPooling(void);

/* 0; 0xFFFFFFFF when the record, the semaphore or the mutex cannot be had,
 * or a pool already runs. A pool may be started again after Deinit. */
int32_t ThreadPool_Init(void);
/* Stops the workers, joins them, frees queued items (with their start
 * records, unrun) and the pool. Nothing when no pool runs. */
void ThreadPool_Deinit(void);
/* The running pool or NULL. Its counts are read under its lock. */
ThreadPool *ThreadPool_Get(void);
/* 0 when the item was queued (a worker is started when more items are
 * queued than workers idle); VORN_ERR_OUT_OF_MEMORY when the item cannot be
 * allocated, VORN_ERR_INTERNAL when no pool runs or its lock fails. Does not
 * post "Thread Pool Sync". On failure the start record is the caller's. */
uint32_t ThreadPool_EnqueueWork(VornWorkFunction worker, void *startRecord);
/* -1 for a NULL address, else 0 with the first item (or NULL) stored; the
 * item is unlinked under the pool lock. */
int32_t ThreadPool_DequeueWork(ThreadPoolWorkItem **item);

/* 0 when the work was handed over; VORN_ERR_INVALID_PARAMETER for a NULL
 * worker; VORN_ERR_OUT_OF_MEMORY when the record or the queue item cannot
 * be allocated; otherwise the error number of the failed thread call. */
uint32_t vornScheduleWork(VornWorkFunction worker, struct JobRecord *job);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(WorkStartRecord) == 24);
static_assert(offsetof(WorkStartRecord, reserved1) == 8);
static_assert(offsetof(WorkStartRecord, reserved2) == 16);
static_assert(sizeof(ThreadPoolWorkItem) == 24);
static_assert(offsetof(ThreadPoolWorkItem, next) == 16);
static_assert(offsetof(ThreadPool, queued) == 8);
static_assert(offsetof(ThreadPool, workers) == 12);
static_assert(offsetof(ThreadPool, idle) == 16);
static_assert(offsetof(ThreadPool, sync) == 24);
static_assert(offsetof(ThreadPool, lock) == 32);
static_assert(sizeof(ThreadPool) == 40);
#endif

#endif  /* VORN_INCLUDE_THREAD_POOL_H_ */
