// sidf_growing_write.cc: one table into a read buffer, growing the buffer
// for as long as the table does not fit. The trustee and volume-restriction
// writers write one table per trustee or user, so a retry after a growth
// rewrites only that one.

#include <cstdint>

#include "sidf_sections.h"
#include "vorn_error.h"

extern "C" uint32_t SIDF_PutTableGrowing(ReadBuffer *buffer, SidfFieldEntry *table,
                                         uint32_t closeFlag, uint32_t closingFid,
                                         uint64_t *offsetAddress, uint16_t *offsetWidth) {
  if (buffer == nullptr || buffer->data == nullptr || table == nullptr ||
      buffer->used > buffer->capacity)
    return VORN_ERR_INTERNAL;
  for (;;) {
    uint8_t *cursor = buffer->data + buffer->used;
    uint32_t room = buffer->capacity - buffer->used;
    uint32_t written = 0;
    const uint32_t result = PutFieldInBuffer(&cursor, &room, table, &written, closeFlag,
                                             closingFid, offsetAddress, offsetWidth);
    if (result == 0) {
      buffer->used += written;
      return 0;
    }
    if (result != VORN_ERR_UINT64_OVERFLOW) return result;

    // The growth moves the data: keep the section's offset field as a
    // distance from the start and put it back on the new block.
    const bool haveOffset = offsetAddress != nullptr && *offsetAddress != 0;
    const uint64_t distance =
        haveOffset ? *offsetAddress - reinterpret_cast<uintptr_t>(buffer->data) : 0;
    if (buffer->capacity > UINT32_MAX - SIDF_GROWTH_STEP) return VORN_ERR_OUT_OF_MEMORY;
    const uint32_t grown = ReAllocVORNReadBuffer(buffer, buffer->capacity + SIDF_GROWTH_STEP);
    if (grown != 0) return grown;
    if (haveOffset) *offsetAddress = reinterpret_cast<uintptr_t>(buffer->data) + distance;
  }
}
