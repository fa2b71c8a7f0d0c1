// zinfo_names.cc: the names of an entry information record by name-space
// index, bounded by the record's own size word. A unit of its own: the
// DRAV layer reads module records with it, and its fuzz target builds it
// alone.

#include <cstring>

#include "zinfo.h"

extern "C" const void *zInfoGetFileName(const void *record, uint64_t index) {
  if (record == nullptr) return nullptr;
  const zInfo *info = static_cast<const zInfo *>(record);
  if (info->version >= ZINFO_VERSION_REFUSED || index >= info->nameTableCount ||
      info->nameTableOffset == 0)
    return nullptr;
  uint64_t entryAt = info->nameTableOffset + 4ull * index;
  if (info->nameTableOffset < ZINFO_VARIABLE_AREA || entryAt + 4 > info->size) return nullptr;
  uint32_t offset;
  memcpy(&offset, static_cast<const uint8_t *>(record) + entryAt, 4);
  if (offset == 0 || offset < ZINFO_VARIABLE_AREA || offset >= info->size) return nullptr;
  return static_cast<const uint8_t *>(record) + offset;
}

