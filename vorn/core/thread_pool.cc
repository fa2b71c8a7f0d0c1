// thread_pool.cc: the optional thread pool and vornScheduleWork.
//
// Pool threads are joinable and are joined by ThreadPool_Deinit before the
// pool's semaphore and mutex are destroyed. Init and Deinit take the pool
// life lock for writing; schedulers take it for reading with a try, so a
// scheduler never meets a pool being torn down (it starts a detached thread
// instead) and a pool worker that schedules work during Deinit never waits
// for the thread that is joining it.

#include "thread_pool.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

constexpr int kMinimumDeinitYields = 100;

pthread_rwlock_t g_poolLife = PTHREAD_RWLOCK_INITIALIZER;
ThreadPool *g_pool = nullptr;           // written under g_poolLife (write)
std::atomic<uint64_t> g_stop{0};        // set by Deinit, cleared by Init
std::atomic<uint32_t> g_threadPooling{0};
std::vector<pthread_t> *g_threads = nullptr;  // under the pool mutex

class ReadHold {
 public:
  ReadHold() : held_(pthread_rwlock_tryrdlock(&g_poolLife) == 0) {}
  ~ReadHold() {
    if (held_) pthread_rwlock_unlock(&g_poolLife);
  }
  bool held() const { return held_; }
  ReadHold(const ReadHold &) = delete;
  ReadHold &operator=(const ReadHold &) = delete;

 private:
  bool held_;
};

void AdjustUnderLock(ThreadPool *pool, uint32_t ThreadPool::*field, int delta) {
  TrackedMutex_Lock(pool->lock, "ThreadPool_WaitForWork", __LINE__);
  pool->*field += static_cast<uint32_t>(delta);
  TrackedMutex_Unlock(pool->lock);
}

// The body of each pool thread.
void *PoolWorkerMain(void *argument) {
  auto *pool = static_cast<ThreadPool *>(argument);
  while (g_stop.load() == 0) {
    AdjustUnderLock(pool, &ThreadPool::idle, 1);
    TrackedSemaphore_Wait(pool->sync, "ThreadPool_WaitForWork", __LINE__);
    AdjustUnderLock(pool, &ThreadPool::idle, -1);
    if (g_stop.load() != 0) break;
    ThreadPoolWorkItem *item = nullptr;
    ThreadPool_DequeueWork(&item);
    if (item != nullptr) {
      item->worker(item->argument);
      MemFree(item);
    }
  }
  AdjustUnderLock(pool, &ThreadPool::workers, -1);
  return nullptr;
}

// Queues one item on a live pool; the caller holds the life lock for reading.
uint32_t EnqueueOnPool(ThreadPool *pool, VornWorkFunction worker, void *startRecord) {
  auto *item = static_cast<ThreadPoolWorkItem *>(MemAlloc(sizeof(ThreadPoolWorkItem)));
  if (item == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  item->worker = worker;
  item->argument = startRecord;
  item->next = nullptr;
  if (TrackedMutex_Lock(pool->lock, "ThreadPool_EnqueueWork", __LINE__) != 0) {
    MemFree(item);
    return VORN_ERR_INTERNAL;
  }
  if (g_stop.load() != 0) {
    TrackedMutex_Unlock(pool->lock);
    MemFree(item);
    return VORN_ERR_INTERNAL;
  }
  ThreadPoolWorkItem **tail = &pool->first;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = item;
  pool->queued += 1;
  uint32_t result = 0;
  if (pool->queued > pool->idle) {
    pool->workers += 1;
    pthread_t thread;
    int rc = pthread_create(&thread, nullptr, PoolWorkerMain, pool);
    if (rc == 0) {
      g_threads->push_back(thread);
    } else {
      pool->workers -= 1;
      if (pool->workers == 0) {
        // Nobody would ever take it: withdraw the item and report.
        *tail = nullptr;
        pool->queued -= 1;
        MemFree(item);
        result = static_cast<uint32_t>(rc);
      }
    }
  }
  TrackedMutex_Unlock(pool->lock);
  return result;
}

uint32_t StartDetached(VornWorkFunction worker, WorkStartRecord *record) {
  pthread_attr_t attributes;
  int rc = pthread_attr_init(&attributes);
  if (rc != 0) return static_cast<uint32_t>(rc);
  rc = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attributes, worker, record);
  pthread_attr_destroy(&attributes);
  return static_cast<uint32_t>(rc);
}

}  // namespace

extern "C" {

void RuntimeSetThreadPooling(uint32_t on) { g_threadPooling.store(on != 0 ? 1 : 0); }

uint32_t RuntimeGetThreadPooling(void) { return g_threadPooling.load(); }

int32_t ThreadPool_Init(void) {
  pthread_rwlock_wrlock(&g_poolLife);
  int32_t result = -1;
  if (g_pool == nullptr) {
    auto *pool = static_cast<ThreadPool *>(MemCalloc(1, sizeof(ThreadPool)));
    auto *threads = new (std::nothrow) std::vector<pthread_t>();
    if (pool != nullptr && threads != nullptr) {
      pool->sync = TrackedSemaphore_Create("Thread Pool Sync", 0);
      pool->lock = TrackedMutex_Create("Thread Pool Mutex");
    }
    if (pool != nullptr && threads != nullptr && pool->sync != nullptr && pool->lock != nullptr) {
      g_threads = threads;
      g_stop.store(0);
      g_pool = pool;
      result = 0;
    } else {
      if (pool != nullptr) {
        TrackedSemaphore_Destroy(pool->sync);
        TrackedMutex_Destroy(pool->lock);
      }
      MemFree(pool);
      delete threads;
    }
  }
  pthread_rwlock_unlock(&g_poolLife);
  return result;
}

void ThreadPool_Deinit(void) {
  pthread_rwlock_wrlock(&g_poolLife);
  ThreadPool *pool = g_pool;
  if (pool == nullptr) {
    pthread_rwlock_unlock(&g_poolLife);
    return;
  }
  TrackedMutex_Lock(pool->lock, "ThreadPool_Deinit", __LINE__);
  g_stop.store(1);
  uint32_t alive = pool->workers;
  std::vector<pthread_t> threads;
  threads.swap(*g_threads);
  TrackedMutex_Unlock(pool->lock);

  for (uint32_t i = 0; i < alive; ++i) TrackedSemaphore_Post(pool->sync, "ThreadPool_Deinit", __LINE__);
  for (pthread_t thread : threads) pthread_join(thread, nullptr);
  for (int yields = 0; yields < kMinimumDeinitYields; ++yields) sched_yield();

  // Work that never ran: its start record goes with it (the worker would
  // have freed it).
  ThreadPoolWorkItem *item = pool->first;
  while (item != nullptr) {
    ThreadPoolWorkItem *next = item->next;
    std::free(item->argument);
    MemFree(item);
    item = next;
  }
  TrackedSemaphore_Destroy(pool->sync);
  TrackedMutex_Destroy(pool->lock);
  MemFree(pool);
  delete g_threads;
  g_threads = nullptr;
  g_pool = nullptr;
  pthread_rwlock_unlock(&g_poolLife);
}

ThreadPool *ThreadPool_Get(void) {
  ReadHold hold;
  return hold.held() ? g_pool : nullptr;
}

uint32_t ThreadPool_EnqueueWork(VornWorkFunction worker, void *startRecord) {
  if (worker == nullptr) return VORN_ERR_INVALID_PARAMETER;
  ReadHold hold;
  if (!hold.held() || g_pool == nullptr) return VORN_ERR_INTERNAL;
  return EnqueueOnPool(g_pool, worker, startRecord);
}

int32_t ThreadPool_DequeueWork(ThreadPoolWorkItem **item) {
  if (item == nullptr) return -1;
  *item = nullptr;
  ThreadPool *pool = g_pool;  // called by pool threads, which the pool outlives
  if (pool == nullptr) return 0;
  if (TrackedMutex_Lock(pool->lock, "ThreadPool_DequeueWork", __LINE__) != 0) return 0;
  ThreadPoolWorkItem *first = pool->first;
  if (first != nullptr) {
    pool->first = first->next;
    first->next = nullptr;
    pool->queued -= 1;
  }
  TrackedMutex_Unlock(pool->lock);
  *item = first;
  return 0;
}

uint32_t vornScheduleWork(VornWorkFunction worker, struct JobRecord *job) {
  if (worker == nullptr) return VORN_ERR_INVALID_PARAMETER;
  auto *record = static_cast<WorkStartRecord *>(std::calloc(1, sizeof(WorkStartRecord)));
  if (record == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  record->job = job;
  if (g_threadPooling.load() != 0) {
    ReadHold hold;
    if (hold.held() && g_pool != nullptr) {
      uint32_t rc = EnqueueOnPool(g_pool, worker, record);
      if (rc == 0) {
        TrackedSemaphore_Post(g_pool->sync, "vornScheduleWork", __LINE__);
        return 0;
      }
      if (rc == VORN_ERR_OUT_OF_MEMORY) {
        std::free(record);
        return rc;
      }
      // The pool cannot take it (stopping, or no thread could start):
      // fall back to a thread of its own below.
    }
  }
  uint32_t rc = StartDetached(worker, record);
  if (rc != 0) std::free(record);  // no thread will ever free it
  return rc;
}

}  // extern "C"
