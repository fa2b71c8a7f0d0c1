// sized_alloc.cc: blocks with a 4- or 16-byte size header.
//
// The system block always starts 16 bytes before the caller's address, so
// every block keeps malloc's 16-byte alignment; the header proper (the u32
// total) sits 4 or 16 bytes before the address. A bare 4-byte prefix would
// hand out blocks that are misaligned for every pointer and 64-bit field.
//
// The header size is latched together with the count of live blocks in one
// atomic word (count << 8 | header size): the first block allocated while no
// block lives decides the size from KrvDebug2 bit 0x10000, and no later
// change of that bit can alter it until every block is freed again. Freeing
// reads the size from the same word, which cannot change while the block
// being freed is alive.

#include "sized_alloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "debug_log.h"

namespace {

constexpr uint64_t kNarrowHeader = 4;
constexpr uint64_t kWideHeader = 16;
constexpr uint64_t kPrefix = 16;  // bytes between the system block and the address

std::atomic<uint64_t> g_latch{0};          // live blocks << 8 | header size
std::atomic<uint64_t> g_bytesInUse{0};

uint64_t WantedHeaderSize() {
  return (DebugWord2() & DBG2_WIDE_HEADERS) != 0 ? kWideHeader : kNarrowHeader;
}

// Registers one more live block and answers the header size it must use.
uint64_t AcquireHeaderSize() {
  uint64_t state = g_latch.load(std::memory_order_relaxed);
  for (;;) {
    uint64_t count = state >> 8;
    uint64_t header = count == 0 ? WantedHeaderSize() : (state & 0xFF);
    uint64_t next = ((count + 1) << 8) | header;
    if (g_latch.compare_exchange_weak(state, next, std::memory_order_acq_rel)) return header;
  }
}

void ReleaseHeaderSlot() { g_latch.fetch_sub(uint64_t{1} << 8, std::memory_order_acq_rel); }

// Header size of a live block.
uint64_t LiveHeaderSize() { return g_latch.load(std::memory_order_acquire) & 0xFF; }

void *AllocateBlock(uint64_t size, bool clear) {
  // Refuse before touching the latch; 16 is the larger header.
  if (size >= SIZED_ALLOC_LIMIT - kWideHeader) return nullptr;
  uint64_t header = AcquireHeaderSize();
  uint64_t total = size + header;
  void *raw = clear ? std::calloc(1, size + kPrefix) : std::malloc(size + kPrefix);
  if (raw == nullptr) {
    ReleaseHeaderSlot();
    return nullptr;
  }
  unsigned char *block = static_cast<unsigned char *>(raw) + kPrefix;
  uint32_t stored = static_cast<uint32_t>(total);
  std::memcpy(block - header, &stored, sizeof(stored));
  g_bytesInUse.fetch_add(total, std::memory_order_relaxed);
  return block;
}

uint32_t StoredTotal(const void *block, uint64_t header) {
  uint32_t stored;
  std::memcpy(&stored, static_cast<const unsigned char *>(block) - header, sizeof(stored));
  return stored;
}

}  // namespace

extern "C" {

void *MemAlloc(size_t size) { return AllocateBlock(size, false); }

void *MemAllocEx(size_t size) { return AllocateBlock(size, false); }

void *MemCalloc(size_t count, size_t size) {
  size_t product;
  if (__builtin_mul_overflow(count, size, &product)) return nullptr;
  return AllocateBlock(product, true);
}

void *MemCallocEx(size_t count, size_t size, uint32_t /*tag*/) { return MemCalloc(count, size); }

void *MemRealloc(void *block, size_t size) {
  if (size >= SIZED_ALLOC_LIMIT - kWideHeader) return nullptr;  // old block untouched
  if (size == 0) {
    MemFree(block);
    return nullptr;
  }
  size_t usable = 0;
  if (block != nullptr) {
    usable = MemUsableSize(block);
    if (usable >= size) return block;  // blocks never shrink
  }
  void *grown = AllocateBlock(size, false);
  if (grown == nullptr) {
    MemFree(block);  // the old block does not survive a failed growth
    return nullptr;
  }
  if (block != nullptr) {
    std::memcpy(grown, block, usable);
    MemFree(block);
  }
  return grown;
}

void MemFree(void *block) {
  if (block == nullptr) return;
  uint64_t header = LiveHeaderSize();
  unsigned char *raw = static_cast<unsigned char *>(block) - kPrefix;
  g_bytesInUse.fetch_sub(StoredTotal(block, header), std::memory_order_relaxed);
  std::free(raw);
  ReleaseHeaderSlot();
}

uint64_t MemBytesInUse(void) { return g_bytesInUse.load(std::memory_order_relaxed); }

uint32_t MemHeaderSize(void) {
  uint64_t state = g_latch.load(std::memory_order_acquire);
  return static_cast<uint32_t>((state >> 8) == 0 ? WantedHeaderSize() : (state & 0xFF));
}

size_t MemUsableSize(const void *block) {
  if (block == nullptr) return 0;
  uint64_t header = LiveHeaderSize();
  return StoredTotal(block, header) - header;
}

}  // extern "C"
