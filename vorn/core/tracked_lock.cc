// tracked_lock.cc: TrackedMutex, TrackedSemaphore and PlainMutex.
//
// The slot records are written under each lock's guard word, a spin guard
// over Counter_Exchange; the guard is held only while slots are read or
// written, never across the blocking call. Semaphore waits in timed rounds
// use a monotonic deadline, so a change of the wall clock cannot stretch or
// cut a round.

#include "tracked_lock.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstring>

#include "shared_counter.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

std::atomic<uint32_t> g_useTimedWait{1};

void TakeGuard(uint32_t *guard) {
  while (Counter_Exchange(guard, 1) != 0) sched_yield();
}

void ReleaseGuard(uint32_t *guard) { Counter_Exchange(guard, 0); }

// Writes the caller into the first free waiter slot; answers the slot index
// or 0 when all 37 are taken (the caller then waits unrecorded).
template <typename Slot, typename Fill>
int RecordWaiter(uint32_t *guard, Slot *slots, Fill fill) {
  int used = 0;
  TakeGuard(guard);
  for (int i = 1; i < TRACKED_LOCK_SLOTS; ++i) {
    if (slots[i].function == nullptr) {
      fill(&slots[i]);
      used = i;
      break;
    }
  }
  ReleaseGuard(guard);
  return used;
}

void FillMutexSlot(TrackedMutexSlot *slot, const char *function, uint32_t line) {
  slot->function = function;
  slot->line = line;
}

// Deadline `seconds` from now on the monotonic clock; false when the clock
// cannot be read (errno set).
bool DeadlineAfter(int32_t seconds, timespec *deadline) {
  if (clock_gettime(CLOCK_MONOTONIC, deadline) != 0) return false;
  deadline->tv_sec += seconds < 0 ? 0 : seconds;
  return true;
}

}  // namespace

extern "C" {

void RuntimeSetUseTimedWait(uint32_t on) { g_useTimedWait.store(on != 0 ? 1 : 0); }

uint32_t RuntimeGetUseTimedWait(void) { return g_useTimedWait.load(); }

// ---- TrackedMutex ----

TrackedMutex *TrackedMutex_Create(const char * /*name*/) {
  auto *lock = static_cast<TrackedMutex *>(MemCalloc(1, sizeof(TrackedMutex)));
  if (lock == nullptr) return nullptr;
  auto *mutex = static_cast<pthread_mutex_t *>(MemCalloc(1, sizeof(pthread_mutex_t)));
  if (mutex == nullptr) {
    MemFree(lock);
    return nullptr;
  }
  pthread_mutexattr_t attributes;
  bool made = pthread_mutexattr_init(&attributes) == 0;
  if (made) {
    made = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
           pthread_mutex_init(mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
  }
  if (!made) {
    MemFree(mutex);
    MemFree(lock);
    return nullptr;
  }
  lock->mutex = mutex;
  lock->slots = lock->slotArray;
  lock->slotCount = TRACKED_LOCK_SLOTS;
  lock->guard = 0;
  return lock;
}

int32_t TrackedMutex_Destroy(TrackedMutex *lock) {
  if (lock == nullptr) return 0;
  // Destroy first, then free: the system object must not outlive its memory.
  int32_t rc = pthread_mutex_destroy(lock->mutex);
  MemFree(lock->mutex);
  MemFree(lock);
  return rc;
}

int32_t TrackedMutex_Lock(TrackedMutex *lock, const char *function, uint32_t line) {
  if (lock == nullptr) return EINVAL;
  int waiter = RecordWaiter(&lock->guard, lock->slots, [&](TrackedMutexSlot *slot) {
    FillMutexSlot(slot, function, line);
  });
  int32_t rc = pthread_mutex_lock(lock->mutex);
  TakeGuard(&lock->guard);
  if (waiter != 0) lock->slots[waiter] = TrackedMutexSlot{};
  if (rc == 0) FillMutexSlot(&lock->slots[0], function, line);
  ReleaseGuard(&lock->guard);
  return rc;
}

int32_t TrackedMutex_Unlock(TrackedMutex *lock) {
  if (lock == nullptr) return EINVAL;
  TakeGuard(&lock->guard);
  lock->slots[0] = TrackedMutexSlot{};
  ReleaseGuard(&lock->guard);
  return pthread_mutex_unlock(lock->mutex);
}

// ---- TrackedSemaphore ----

TrackedSemaphore *TrackedSemaphore_Create(const char * /*name*/, uint32_t initialValue) {
  auto *lock = static_cast<TrackedSemaphore *>(MemCalloc(1, sizeof(TrackedSemaphore)));
  if (lock == nullptr) return nullptr;
  auto *semaphore = static_cast<sem_t *>(MemCalloc(1, sizeof(sem_t)));
  if (semaphore == nullptr || sem_init(semaphore, 0, initialValue) != 0) {
    MemFree(semaphore);
    MemFree(lock);
    return nullptr;
  }
  lock->semaphore = semaphore;
  lock->slots = lock->slotArray;
  lock->slotCount = TRACKED_LOCK_SLOTS;
  return lock;
}

int32_t TrackedSemaphore_Destroy(TrackedSemaphore *lock) {
  if (lock == nullptr) return 0;
  int32_t rc = sem_destroy(lock->semaphore);
  MemFree(lock->semaphore);
  MemFree(lock);
  return rc;
}

namespace {

// Records a semaphore waiter with its time-out (-1: untimed).
int RecordSemaphoreWaiter(TrackedSemaphore *lock, const char *function, uint32_t line,
                          int32_t timeout) {
  return RecordWaiter(&lock->guard, lock->slots, [&](TrackedSemaphoreSlot *slot) {
    slot->function = function;
    slot->line = line;
    slot->timeout = timeout;
  });
}

void ClearSlot(TrackedSemaphore *lock, int slot) {
  if (slot == 0) return;
  TakeGuard(&lock->guard);
  lock->slots[slot] = TrackedSemaphoreSlot{};
  ReleaseGuard(&lock->guard);
}

}  // namespace

int32_t TrackedSemaphore_Wait(TrackedSemaphore *lock, const char *function, uint32_t line) {
  if (lock == nullptr) return -1;
  int waiter = RecordSemaphoreWaiter(lock, function, line, -1);
  int rc;
  do {
    rc = sem_wait(lock->semaphore);
  } while (rc != 0 && errno == EINTR);  // a signal is no reason to give up
  ClearSlot(lock, waiter);
  return rc == 0 ? 0 : -1;
}

int32_t TrackedSemaphore_TimedWait(TrackedSemaphore *lock, int32_t seconds,
                                   const char *function, uint32_t line) {
  if (lock == nullptr) return static_cast<int32_t>(VORN_STATUS_WAIT_TIMED_OUT);
  int waiter = RecordSemaphoreWaiter(lock, function, line, seconds);
  int32_t result = 0;
  if (g_useTimedWait.load(std::memory_order_relaxed) != 0) {
    timespec deadline;
    if (!DeadlineAfter(seconds, &deadline)) {
      result = errno;
    } else if (sem_clockwait(lock->semaphore, CLOCK_MONOTONIC, &deadline) != 0) {
      result = static_cast<int32_t>(VORN_STATUS_WAIT_TIMED_OUT);
    }
  } else if (sem_trywait(lock->semaphore) != 0) {
    result = static_cast<int32_t>(VORN_STATUS_WAIT_TIMED_OUT);
  }
  ClearSlot(lock, waiter);
  return result;
}

int32_t TrackedSemaphore_Post(TrackedSemaphore *lock, const char *function, uint32_t line) {
  if (lock == nullptr) return -1;
  // Slot 0 is written without the guard: a post never waits for a waiter.
  lock->slots[0].function = function;
  lock->slots[0].line = line;
  lock->slots[0].timeout = -1;
  return sem_post(lock->semaphore);
}

int32_t TrackedSemaphore_GetValue(TrackedSemaphore *lock) {
  if (lock == nullptr) return 0;
  int value = 0;
  sem_getvalue(lock->semaphore, &value);
  return value < 0 ? 0 : value;
}

// ---- PlainMutex ----

int32_t PlainMutex_Create(PlainMutex **holder) {
  if (holder == nullptr) return -1;
  *holder = nullptr;
  auto *lock = static_cast<PlainMutex *>(MemCalloc(1, sizeof(PlainMutex)));
  if (lock == nullptr) return -1;
  auto *mutex = static_cast<pthread_mutex_t *>(MemCalloc(1, sizeof(pthread_mutex_t)));
  if (mutex == nullptr || pthread_mutex_init(mutex, nullptr) != 0) {
    MemFree(mutex);
    MemFree(lock);
    return -1;
  }
  lock->mutex = mutex;
  *holder = lock;
  return 0;
}

void PlainMutex_Lock(PlainMutex **holder, const char *function, uint32_t line) {
  if (holder == nullptr || *holder == nullptr) return;
  PlainMutex *lock = *holder;
  pthread_mutex_lock(lock->mutex);
  lock->holderFunction = reinterpret_cast<uint64_t>(function);
  lock->holderLine = line;
}

int32_t PlainMutex_Unlock(PlainMutex **holder) {
  if (holder == nullptr || *holder == nullptr) return EINVAL;
  PlainMutex *lock = *holder;
  lock->holderFunction = 0;
  lock->holderLine = 0;
  return pthread_mutex_unlock(lock->mutex);
}

void PlainMutex_Destroy(PlainMutex *lock) {
  if (lock == nullptr) return;
  pthread_mutex_destroy(lock->mutex);
  MemFree(lock->mutex);
  MemFree(lock);
}

}  // extern "C"
