/*
 * tracked_lock.h: the agent's lock wrappers.
 *
 *  - TrackedMutex: a recursive system mutex with a record of its holder
 *    (slot 0) and of up to 37 threads waiting in TrackedMutex_Lock.
 *  - TrackedSemaphore: a process-private counting semaphore with a record of
 *    its last poster (slot 0) and of up to 37 waiters with their time-outs.
 *  - PlainMutex: a default system mutex with its holder's function and line
 *    (a job's mutex, its close-list lock, each data set's lock).
 *
 * Nothing reads the records; they make a hung agent diagnosable from a memory
 * image. Every lock, wait and post therefore takes the caller's function name
 * (a text that lives as long as the library) and source line.
 *
 * The slots of a tracked lock are guarded by its `guard` word, a spin guard
 * taken and released through Counter_Exchange and held only around slot
 * updates, never across a blocking call. A 38th simultaneous waiter waits
 * normally but is not recorded. The name a lock is created under is not kept.
 *
 * Waits on a semaphore in timed rounds answer VORN_STATUS_WAIT_TIMED_OUT
 * (4132) when no unit was taken; callers wait 1 second at a time and check
 * their condition after each round. With the timed-wait setting off
 * (RuntimeSetUseTimedWait(0)) a timed wait is a single try.
 *
 * All operations are safe from any thread. Create and Destroy belong to the
 * lock's owner; a destroyed lock must not be used.
 */
#ifndef VORN_INCLUDE_TRACKED_LOCK_H_
#define VORN_INCLUDE_TRACKED_LOCK_H_

#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TRACKED_LOCK_SLOTS 38  /* slot 0 holder or poster, 1..37 waiters */

struct TrackedMutexSlot {
  const char *function;  /* NULL: the slot is free */
  uint32_t line;
};

struct TrackedMutex {
  pthread_mutex_t *mutex;          /* recursive; a sized block of its own */
  struct TrackedMutexSlot *slots;  /* the array below, same allocation */
  int32_t slotCount;               /* 38 */
  uint32_t guard;                  /* 0 free, 1 taken (Counter_Exchange) */
  struct TrackedMutexSlot slotArray[TRACKED_LOCK_SLOTS];
};

struct TrackedSemaphoreSlot {
  const char *function;  /* NULL: the slot is free */
  uint32_t line;
  int32_t timeout;       /* -1 untimed (and the poster), else seconds */
};

struct TrackedSemaphore {
  sem_t *semaphore;                    /* process-private; a block of its own */
  struct TrackedSemaphoreSlot *slots;  /* the array below */
  int32_t slotCount;                   /* 38 */
  uint32_t guard;
  struct TrackedSemaphoreSlot slotArray[TRACKED_LOCK_SLOTS];
};

struct PlainMutex {
  pthread_mutex_t *mutex;   /* default attributes; a block of its own */
  uint64_t holderFunction;  /* address of the holder's function name, or 0 */
  int64_t holderLine;
};

typedef struct TrackedMutex TrackedMutex;
typedef struct TrackedSemaphore TrackedSemaphore;
typedef struct PlainMutex PlainMutex;

/* The setting of --useTimedWait (on by default). */
void RuntimeSetUseTimedWait(uint32_t on);
uint32_t RuntimeGetUseTimedWait(void);

/* A new mutex, or NULL (nothing stays allocated). */
TrackedMutex *TrackedMutex_Create(const char *name);
/* The system destroy result; the blocks are freed after it. 0 for NULL. */
int32_t TrackedMutex_Destroy(TrackedMutex *mutex);
/* The system lock result, 0 on success. Recursive: the holder may relock. */
int32_t TrackedMutex_Lock(TrackedMutex *mutex, const char *function, uint32_t line);
int32_t TrackedMutex_Unlock(TrackedMutex *mutex);

/* A new semaphore with that initial value, or NULL. */
TrackedSemaphore *TrackedSemaphore_Create(const char *name, uint32_t initialValue);
int32_t TrackedSemaphore_Destroy(TrackedSemaphore *semaphore);
/* Untimed: 0, or -1 when the wait failed. */
int32_t TrackedSemaphore_Wait(TrackedSemaphore *semaphore, const char *function, uint32_t line);
/* 0 when a unit was taken; VORN_STATUS_WAIT_TIMED_OUT when none was; the
 * system error number when the clock cannot be read. */
int32_t TrackedSemaphore_TimedWait(TrackedSemaphore *semaphore, int32_t seconds,
                                   const char *function, uint32_t line);
int32_t TrackedSemaphore_Post(TrackedSemaphore *semaphore, const char *function, uint32_t line);
int32_t TrackedSemaphore_GetValue(TrackedSemaphore *semaphore);

/* 0 with a new mutex in *holder, or -1 with NULL stored. */
int32_t PlainMutex_Create(PlainMutex **holder);
void PlainMutex_Lock(PlainMutex **holder, const char *function, uint32_t line);
int32_t PlainMutex_Unlock(PlainMutex **holder);
/* Destroys the mutex and frees both blocks; NULL does nothing. */
void PlainMutex_Destroy(PlainMutex *mutex);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(TrackedMutexSlot) == 16);
static_assert(offsetof(TrackedMutex, slots) == 8);
static_assert(offsetof(TrackedMutex, slotCount) == 16);
static_assert(offsetof(TrackedMutex, guard) == 20);
static_assert(offsetof(TrackedMutex, slotArray) == 24);
static_assert(sizeof(TrackedMutex) == 24 + 38 * 16);
static_assert(sizeof(TrackedSemaphoreSlot) == 16);
static_assert(offsetof(TrackedSemaphoreSlot, timeout) == 12);
static_assert(offsetof(TrackedSemaphore, slotArray) == 24);
static_assert(sizeof(TrackedSemaphore) == 24 + 38 * 16);
static_assert(sizeof(PlainMutex) == 24);
static_assert(offsetof(PlainMutex, holderFunction) == 8);
static_assert(offsetof(PlainMutex, holderLine) == 16);
#endif

#endif  /* VORN_INCLUDE_TRACKED_LOCK_H_ */
