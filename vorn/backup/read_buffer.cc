// read_buffer.cc: the buffers hung on data sets and the process-wide cache
// policy that bounds the bytes they hold.
//
// The policy keeps buffered read-ahead within a share of the memory that is
// free: 75 % of (free + buffered) memory, 50 % below a fifth of physical
// memory, 25 % below a tenth, never above the configured threshold. Each
// job is held within a bound of its own below that (read_workers.cc), so
// one engine cannot fill the machine's share with buffers it reads later.
// Free memory is read at most every 10 ms. Waits on the cache semaphore are
// one-second rounds, so a missed post only delays. The cache semaphore is
// created once (never by racing workers).

#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "agent_globals.h"
#include "backup_job.h"
#include "debug_log.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

constexpr uint32_t kPolicyWaits = 10;
std::mutex gCacheSemaphoreOnce;  // guards the creation of CacheSemaphore
std::mutex gBytesLock;           // guards ReadBufferBytes and CacheLimitBytes
// The free pages last read and when (CLOCK_MONOTONIC_COARSE, ns).
std::atomic<long> gFreePages{0};
std::atomic<int64_t> gFreePagesAt{INT64_MIN};
constexpr int64_t kFreePagesAge = 10 * 1000 * 1000;

// The machine's free pages, read at most every 10 ms: the policy is tested
// before every buffer, far more often than the figure moves, and each read
// is a system call.
long FreePages() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const int64_t at = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  const int64_t last = gFreePagesAt.load(std::memory_order_acquire);
  if (last != INT64_MIN && at - last < kFreePagesAge && at >= last)
    return gFreePages.load(std::memory_order_relaxed);
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  gFreePages.store(pages, std::memory_order_relaxed);
  gFreePagesAt.store(at, std::memory_order_release);
  return pages;
}

void AddBufferBytes(int64_t delta) {
  std::lock_guard<std::mutex> hold(gBytesLock);
  ReadBufferBytes = static_cast<uint64_t>(static_cast<int64_t>(ReadBufferBytes) + delta);
}

uint64_t BufferBytes() {
  std::lock_guard<std::mutex> hold(gBytesLock);
  return ReadBufferBytes;
}

uint64_t LimitBytes() {
  std::lock_guard<std::mutex> hold(gBytesLock);
  return CacheLimitBytes;
}

TrackedSemaphore *CacheSemaphoreOnce() {
  std::lock_guard<std::mutex> hold(gCacheSemaphoreOnce);
  if (CacheSemaphore == nullptr)
    CacheSemaphore = TrackedSemaphore_Create("VORNFS: Memory allocation control", 0);
  return CacheSemaphore;
}

}  // namespace

extern "C" {

TrackedSemaphore *CacheSemaphore = nullptr;
// 64-bit: a 32-bit count would wrap with many large buffers in flight.
uint64_t ReadBufferBytes = 0;
uint64_t CacheLimitBytes = 0;

ReadBuffer *NewReadBuffer(void) {
  auto *buffer = static_cast<ReadBuffer *>(MemCalloc(1, sizeof(ReadBuffer)));
  if (buffer != nullptr) buffer->pending = 1;
  return buffer;
}

uint32_t AllocVORNReadBuffer(ReadBuffer *buffer, uint32_t length) {
  if (buffer == nullptr) {
    VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 3, "%s", "I/O read buffer is NULL.\n");
    return VORN_ERR_INTERNAL;
  }
  buffer->data = static_cast<uint8_t *>(MemAlloc(length));
  if (buffer->data == nullptr) {
    VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 3, "%s", "Out of Memory\n");
    buffer->capacity = 0;
    buffer->used = 0;
    return VORN_ERR_OUT_OF_MEMORY;
  }
  buffer->capacity = length;
  buffer->used = 0;
  AddBufferBytes(length);
  return 0;
}

uint32_t ReAllocVORNReadBuffer(ReadBuffer *buffer, uint32_t length) {
  if (buffer == nullptr || buffer->data == nullptr) return VORN_ERR_INTERNAL;
  if (buffer->capacity >= length) return 0;
  auto *grown = static_cast<uint8_t *>(MemAlloc(length));
  if (grown == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  memcpy(grown, buffer->data, buffer->capacity);
  AddBufferBytes(static_cast<int64_t>(length) - buffer->capacity);
  MemFree(buffer->data);
  buffer->data = grown;
  buffer->capacity = length;
  return 0;
}

void FreeVORNReadBuffer(ReadBuffer *buffer) {
  if (buffer == nullptr) return;
  if (buffer->data != nullptr) {
    MemFree(buffer->data);
    AddBufferBytes(-static_cast<int64_t>(buffer->capacity));
    buffer->data = nullptr;
  }
  TrackedSemaphore *semaphore = CacheSemaphore;
  if (semaphore != nullptr && TrackedSemaphore_GetValue(semaphore) == 0 &&
      BufferBytes() < LimitBytes())
    TrackedSemaphore_Post(semaphore, __func__, __LINE__);
  MemFree(buffer);
}

// Computed in 64 bits: the share of a large machine's memory overflows a
// signed 32-bit product.
uint64_t CacheManager_ComputeLimit(uint64_t available, uint64_t physical, uint64_t threshold) {
  uint64_t percent = 75;
  if (available < physical / 10)
    percent = 25;
  else if (available < physical / 5)
    percent = 50;
  double share = static_cast<double>(percent) * (static_cast<double>(available) / 100.0);
  uint64_t limit = share < 4294967295.0 ? (available / 100) * percent : 0x7FFFFFFFull;
  return limit < threshold ? limit : threshold;
}

uint64_t CacheManager_ReadAheadLimit(uint32_t readBufferSize) {
  const uint64_t size = readBufferSize != 0 ? readBufferSize : READ_DEFAULT_BUFFER_SIZE;
  const uint64_t own = JOB_READ_AHEAD_BUFFERS * size;
  const uint64_t shared = LimitBytes();
  // 0 before the policy first ran: the job's own bound alone.
  return shared != 0 && shared < own ? shared : own;
}

int32_t CacheManager_EnforcePolicy(void) { return CacheManager_EnforcePolicyWaits(kPolicyWaits); }

int32_t CacheManager_EnforcePolicyWaits(uint32_t waits) {
  TrackedSemaphore *semaphore = CacheSemaphoreOnce();
  long freePages = FreePages();
  uint64_t available =
      (freePages > 0 ? static_cast<uint64_t>(freePages) : 0) * SystemPageSize + BufferBytes();
  uint64_t limit = CacheManager_ComputeLimit(available, PhysicalMemorySize,
                                             CacheMemoryThresholdBytes);
  {
    std::lock_guard<std::mutex> hold(gBytesLock);
    CacheLimitBytes = limit;
  }
  for (uint32_t wait = 0; wait < waits && BufferBytes() > limit; ++wait) {
    if (semaphore == nullptr) {
      usleep(1000 * 1000);
    } else {
      TrackedSemaphore_TimedWait(semaphore, 1, "CacheManager_EnforcePolicy", __LINE__);
    }
  }
  return BufferBytes() > limit ? 0 : 1;
}

}  // extern "C"
