// tracked_lock_test.cc: counters, tracked mutexes and semaphores, plain
// mutexes; the waiter records and the timed waits in 1-second rounds.

#include "tracked_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "shared_counter.h"
#include "vorn_error.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads a lock's records the way the lock writes them: under its guard.
template <typename F>
void UnderGuard(uint32_t *guard, F read) {
  while (Counter_Exchange(guard, 1) != 0) std::this_thread::yield();
  // The guard is a plain exchange flag with no owner, so the callback must not lock, unlock or
  // wait on the same lock: it would spin forever on the guard this thread already holds.
  read();
  Counter_Exchange(guard, 0);
}

// Counts from slot 1 because slot 0 belongs to the holder; a null function marks a free slot. It
// takes no guard itself, so call it inside UnderGuard or once no other thread uses the lock.
int RecordedWaiters(const TrackedMutex *lock) {
  int used = 0;
  for (int i = 1; i < TRACKED_LOCK_SLOTS; ++i) used += lock->slots[i].function != nullptr;
  return used;
}

TEST(Counter, OperationsAndSignedComparisons) {
  uint32_t a = 0;
  Counter_Set(&a, 5);
  Counter_Increment(&a);
  Counter_Add(&a, -2);
  Counter_Subtract(&a, 1);
  Counter_Decrement(&a);
  // 5 + 1 - 2 - 1 - 1 = 2.
  EXPECT_EQ(Counter_Get(&a), 2u);
  EXPECT_EQ(Counter_Exchange(&a, 9), 2u);
  EXPECT_EQ(a, 9u);
  uint32_t minusOne = 0xFFFFFFFFu, one = 1;
  EXPECT_EQ(Counter_IsLess(&minusOne, &one), 1);  // signed: -1 < 1
  EXPECT_EQ(Counter_IsGreater(&minusOne, &one), 0);
  EXPECT_EQ(Counter_IsGreaterOrEqual(&one, &one), 1);
  // 1 - 0xFFFFFFFF wraps to 2 in 32 bits, the same as 1 - (-1).
  EXPECT_EQ(Counter_Difference(&one, &minusOne), 2u);
}

// A non-atomic increment would lose updates and end below 8 * 5000 = 40000.
TEST(Counter, ConcurrentIncrementsAreNotLost) {
  uint32_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) Counter_Increment(&counter);
    });
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(Counter_Get(&counter), 40000u);
}

TEST(TrackedMutex, CreateHasLayoutAndIsRecursive) {
  TrackedMutex *lock = TrackedMutex_Create("test lock");
  ASSERT_NE(lock, nullptr);
  // One holder slot plus 37 waiter slots.
  EXPECT_EQ(lock->slotCount, 38);
  EXPECT_EQ(lock->slots, lock->slotArray);
  ASSERT_EQ(TrackedMutex_Lock(lock, "outer", 10), 0);
  EXPECT_STREQ(lock->slots[0].function, "outer");
  ASSERT_EQ(TrackedMutex_Lock(lock, "inner", 20), 0);
  EXPECT_EQ(lock->slots[0].line, 20u);  // the inner caller overwrites slot 0
  EXPECT_EQ(TrackedMutex_Unlock(lock), 0);
  // The first unlock clears the record although the outer hold remains, so an empty slot 0 does
  // not prove that the mutex is free.
  EXPECT_EQ(lock->slots[0].function, nullptr);
  EXPECT_EQ(TrackedMutex_Unlock(lock), 0);
  EXPECT_EQ(TrackedMutex_Destroy(lock), 0);
  EXPECT_EQ(TrackedMutex_Destroy(nullptr), 0);
}

// 40 threads on one lock: mutual exclusion holds, at most 37 waiters are
// recorded (the 38th and later wait unrecorded), and every slot is free at
// the end.
TEST(TrackedMutex, FortyThreadsShareOneLock) {
  TrackedMutex *lock = TrackedMutex_Create("forty");
  ASSERT_NE(lock, nullptr);
  constexpr int kThreads = 40;
  std::atomic<int> inside{0};
  std::atomic<int> maxRecorded{0};
  std::atomic<bool> overlap{false};
  long total = 0;
  ASSERT_EQ(TrackedMutex_Lock(lock, "main", 1), 0);  // let all 40 queue up
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // The waiter slot is filled before the call blocks, which is how the main thread can see
        // the queue while it holds the lock.
        TrackedMutex_Lock(lock, "worker", 2);
        if (inside.fetch_add(1) != 0) overlap = true;
        // A plain long on purpose: only the lock under test protects it, so broken exclusion can
        // also show up as a total below 8000.
        ++total;
        inside.fetch_sub(1);
        TrackedMutex_Unlock(lock);
      }
    });
  auto start = Clock::now();
  // Threads need time to start, so poll for up to 2 seconds and stop early once 37 of the 40 are
  // recorded; the other 3 find no free slot.
  while (SecondsSince(start) < 2.0) {
    int recorded = 0;
    UnderGuard(&lock->guard, [&] { recorded = RecordedWaiters(lock); });
    maxRecorded = std::max(maxRecorded.load(), recorded);
    if (recorded == TRACKED_LOCK_SLOTS - 1) break;
    std::this_thread::yield();
  }
  EXPECT_EQ(maxRecorded.load(), 37);  // all waiter slots in use, no more
  // Readable without the guard: slot 0 changes only when a thread gets or releases the mutex, and
  // this thread still holds it.
  EXPECT_STREQ(lock->slots[0].function, "main");
  TrackedMutex_Unlock(lock);
  for (auto &thread : threads) thread.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(total, kThreads * 200L);
  EXPECT_EQ(RecordedWaiters(lock), 0);
  EXPECT_EQ(lock->slots[0].function, nullptr);
  EXPECT_EQ(lock->guard, 0u);
  EXPECT_EQ(TrackedMutex_Destroy(lock), 0);
}

// The semaphore starts at 0, so a wait succeeds only after a post.
class TimedWait : public ::testing::Test {
 protected:
  void SetUp() override {
    semaphore_ = TrackedSemaphore_Create("Job Scan Synchronisation", 0);
    ASSERT_NE(semaphore_, nullptr);
  }
  void TearDown() override {
    // The switch is process-wide; put its default back so that the next test waits in timed mode
    // again.
    RuntimeSetUseTimedWait(1);
    TrackedSemaphore_Destroy(semaphore_);
  }
  TrackedSemaphore *semaphore_ = nullptr;
};

TEST_F(TimedWait, WithoutTimedWaitIsOneTry) {
  // With the switch off, the wait becomes a single sem_trywait and the 1 second passed below is
  // only recorded, not waited.
  RuntimeSetUseTimedWait(0);
  auto start = Clock::now();
  EXPECT_EQ(TrackedSemaphore_TimedWait(semaphore_, 1, __func__, __LINE__),
            static_cast<int32_t>(VORN_STATUS_WAIT_TIMED_OUT));
  EXPECT_LT(SecondsSince(start), 0.2);
  ASSERT_EQ(TrackedSemaphore_Post(semaphore_, "poster", 7), 0);
  // For a semaphore, slot 0 names the last poster, not a holder.
  EXPECT_STREQ(semaphore_->slots[0].function, "poster");
  EXPECT_EQ(semaphore_->slots[0].timeout, -1);
  EXPECT_EQ(TrackedSemaphore_GetValue(semaphore_), 1);
  EXPECT_EQ(TrackedSemaphore_TimedWait(semaphore_, 1, __func__, __LINE__), 0);
  EXPECT_EQ(TrackedSemaphore_GetValue(semaphore_), 0);
}

TEST_F(TimedWait, PostAfterHalfASecondIsTaken) {
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    TrackedSemaphore_Post(semaphore_, "poster", 1);
  });
  auto start = Clock::now();
  EXPECT_EQ(TrackedSemaphore_TimedWait(semaphore_, 1, __func__, __LINE__), 0);
  // Staying under the 1-second deadline shows that the post at 0.5 s woke the waiter.
  EXPECT_LT(SecondsSince(start), 0.95);
  poster.join();
}

TEST_F(TimedWait, NoPostRunsOutAfterAboutOneSecondAndRecordsTheWaiter) {
  std::atomic<int32_t> seenTimeout{0};
  std::thread watcher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // At 300 ms the waiter is still blocked, and as the only one it has the first waiter slot. The
    // initial 0 would survive if no record had been written.
    UnderGuard(&semaphore_->guard, [&] { seenTimeout = semaphore_->slots[1].timeout; });
  });
  auto start = Clock::now();
  EXPECT_EQ(TrackedSemaphore_TimedWait(semaphore_, 1, "waiter", 5),
            static_cast<int32_t>(VORN_STATUS_WAIT_TIMED_OUT));
  double waited = SecondsSince(start);
  watcher.join();
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 1.5);
  EXPECT_EQ(seenTimeout.load(), 1);
  EXPECT_EQ(semaphore_->slots[1].function, nullptr);  // cleared on return
}

TEST_F(TimedWait, UntimedWaitTakesAUnit) {
  // The post may come before or after the wait starts; the semaphore keeps the unit either way.
  std::thread poster([&] { TrackedSemaphore_Post(semaphore_, "poster", 1); });
  EXPECT_EQ(TrackedSemaphore_Wait(semaphore_, __func__, __LINE__), 0);
  poster.join();
}

TEST(PlainMutex, RecordsHolderAndFreesOnDestroy) {
  // A junk non-null value, so the checks below show that Create really overwrites the pointer.
  PlainMutex *lock = reinterpret_cast<PlainMutex *>(0x1);
  ASSERT_EQ(PlainMutex_Create(&lock), 0);
  ASSERT_NE(lock, nullptr);
  PlainMutex_Lock(&lock, "JOB_FindDataSet", 77);
  // The field holds the string's address as an integer, not a copy, so the name must stay valid
  // while it is recorded.
  EXPECT_STREQ(reinterpret_cast<const char *>(lock->holderFunction), "JOB_FindDataSet");
  EXPECT_EQ(lock->holderLine, 77);
  EXPECT_EQ(PlainMutex_Unlock(&lock), 0);
  EXPECT_EQ(lock->holderFunction, 0u);
  // Destroy takes the pointer itself, unlike lock and unlock, so it cannot null the caller's
  // variable; lock dangles from here on.
  PlainMutex_Destroy(lock);
  PlainMutex_Destroy(nullptr);
  EXPECT_EQ(PlainMutex_Create(nullptr), -1);
}

}  // namespace
