// thread_pool_test.cc: vornScheduleWork with and without the pool, the pool's
// worker start rule, discarding queued work, and a clean shutdown.

#include "thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "vorn_error.h"

namespace {

std::atomic<int> g_ran{0};
std::atomic<int> g_blocked{0};
std::atomic<bool> g_release{false};

void *CountingWorker(void *record) {
  g_ran.fetch_add(1);
  std::free(record);
  return nullptr;
}

void *BlockingWorker(void *record) {
  g_blocked.fetch_add(1);
  while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::free(record);
  return nullptr;
}

bool WaitFor(const std::atomic<int> &value, int wanted) {
  for (int i = 0; i < 5000 && value.load() < wanted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return value.load() >= wanted;
}

uint32_t Count(ThreadPool *pool, uint32_t ThreadPool::*field) {
  TrackedMutex_Lock(pool->lock, "test", __LINE__);
  uint32_t value = pool->*field;
  TrackedMutex_Unlock(pool->lock);
  return value;
}

WorkStartRecord *NewRecord() { return static_cast<WorkStartRecord *>(std::calloc(1, sizeof(WorkStartRecord))); }

class Scheduling : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ran = 0;
    g_blocked = 0;
    g_release = false;
  }
  void TearDown() override {
    g_release = true;
    ThreadPool_Deinit();
    RuntimeSetThreadPooling(0);
  }
};

TEST_F(Scheduling, NullWorkerIsRefused) {
  EXPECT_EQ(vornScheduleWork(nullptr, nullptr), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ThreadPool_DequeueWork(nullptr), -1);
}

TEST_F(Scheduling, ThousandDetachedWorksRun) {
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(vornScheduleWork(CountingWorker, nullptr), 0u);
  EXPECT_TRUE(WaitFor(g_ran, 1000));
}

TEST_F(Scheduling, ThousandPooledWorksRunAndShutdownIsClean) {
  RuntimeSetThreadPooling(1);
  ASSERT_EQ(ThreadPool_Init(), 0);
  EXPECT_EQ(ThreadPool_Init(), -1);  // one pool at a time
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(vornScheduleWork(CountingWorker, nullptr), 0u);
  EXPECT_TRUE(WaitFor(g_ran, 1000));
  ThreadPool *pool = ThreadPool_Get();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(Count(pool, &ThreadPool::queued), 0u);
  ThreadPool_Deinit();  // joins every pool thread
  EXPECT_EQ(ThreadPool_Get(), nullptr);
  EXPECT_EQ(g_ran.load(), 1000);
}

// Regression: with pooling on and no pool (a failed ThreadPool_Init), the
// scheduler used to dereference the missing pool. It now starts a thread.
TEST_F(Scheduling, PoolingWithoutAPoolFallsBackToThreads) {
  RuntimeSetThreadPooling(1);
  ASSERT_EQ(ThreadPool_Get(), nullptr);
  EXPECT_EQ(vornScheduleWork(CountingWorker, nullptr), 0u);
  EXPECT_TRUE(WaitFor(g_ran, 1));
  WorkStartRecord *record = NewRecord();
  EXPECT_EQ(ThreadPool_EnqueueWork(CountingWorker, record), VORN_ERR_INTERNAL);  // reported, not dropped
  std::free(record);
}

TEST_F(Scheduling, TwoWorksBackToBackStartASecondWorker) {
  ASSERT_EQ(ThreadPool_Init(), 0);
  ThreadPool *pool = ThreadPool_Get();
  ASSERT_EQ(ThreadPool_EnqueueWork(CountingWorker, NewRecord()), 0u);
  TrackedSemaphore_Post(pool->sync, "test", __LINE__);
  ASSERT_TRUE(WaitFor(g_ran, 1));
  for (int i = 0; i < 2000 && Count(pool, &ThreadPool::idle) != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(Count(pool, &ThreadPool::workers), 1u);
  ASSERT_EQ(Count(pool, &ThreadPool::idle), 1u);
  // Neither is announced yet: the second finds 2 queued and 1 idle.
  ASSERT_EQ(ThreadPool_EnqueueWork(CountingWorker, NewRecord()), 0u);
  EXPECT_EQ(Count(pool, &ThreadPool::workers), 1u);
  ASSERT_EQ(ThreadPool_EnqueueWork(CountingWorker, NewRecord()), 0u);
  EXPECT_EQ(Count(pool, &ThreadPool::workers), 2u);
  TrackedSemaphore_Post(pool->sync, "test", __LINE__);
  TrackedSemaphore_Post(pool->sync, "test", __LINE__);
  EXPECT_TRUE(WaitFor(g_ran, 3));
}

TEST_F(Scheduling, DeinitDiscardsQueuedWorkUnrun) {
  ASSERT_EQ(ThreadPool_Init(), 0);
  ThreadPool *pool = ThreadPool_Get();
  // Occupy the only worker, then queue work nobody announces.
  ASSERT_EQ(ThreadPool_EnqueueWork(BlockingWorker, NewRecord()), 0u);
  TrackedSemaphore_Post(pool->sync, "test", __LINE__);
  ASSERT_TRUE(WaitFor(g_blocked, 1));
  ASSERT_EQ(ThreadPool_EnqueueWork(CountingWorker, NewRecord()), 0u);
  ASSERT_EQ(ThreadPool_EnqueueWork(CountingWorker, NewRecord()), 0u);
  std::thread releaser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_release = true;
  });
  ThreadPool_Deinit();  // waits for the busy worker; the queued items go unrun
  releaser.join();
  EXPECT_EQ(g_ran.load(), 0);
  EXPECT_EQ(ThreadPool_Get(), nullptr);
}

TEST_F(Scheduling, DeinitWithoutWorkersAndRestart) {
  ASSERT_EQ(ThreadPool_Init(), 0);
  ThreadPool_Deinit();
  ThreadPool_Deinit();  // nothing to do
  RuntimeSetThreadPooling(1);
  ASSERT_EQ(ThreadPool_Init(), 0);  // a new pool after a stop
  EXPECT_EQ(vornScheduleWork(CountingWorker, nullptr), 0u);
  EXPECT_TRUE(WaitFor(g_ran, 1));
}

}  // namespace
