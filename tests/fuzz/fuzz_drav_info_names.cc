// Fuzzes the rewriting of a DRAV entry information record's names (bytes
// the module writes): any record either is refused or comes back with a
// name table whose names are terminated inside the record.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "drav_names.h"
#include "sized_alloc.h"
#include "zinfo.h"

// The allocator reads the debug words; the harness runs with them clear.
extern "C" {
uint32_t KrvDebug = 0;
uint32_t KrvDebug2 = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8 || size > 64 * 1024) return 0;
  // The first bytes choose the buffer's length beside the record's bytes.
  uint32_t extra = (data[0] | (data[1] << 8)) & 0x3FFF;
  data += 2;
  size -= 2;
  uint32_t length = static_cast<uint32_t>(ZINFO_VARIABLE_AREA + extra);
  if (size > length) length = static_cast<uint32_t>(size);
  void *record = MemCalloc(1, length);
  if (record == nullptr) return 0;
  memcpy(record, data, size);
  uint32_t room = length;
  if (FS_InfoConvertToUniNames(&record, &room) == 0) {
    const zInfo *z = static_cast<const zInfo *>(record);
    if (z->size > room || z->nextFree > z->size) __builtin_trap();
    for (uint32_t index : {0u, 1u, 2u, 4u}) {
      const auto *name = static_cast<const wchar_t *>(zInfoGetFileName(record, index));
      if (name == nullptr) continue;
      size_t offset = reinterpret_cast<const uint8_t *>(name) - static_cast<const uint8_t *>(record);
      if (wcsnlen(name, (z->size - offset) / sizeof(wchar_t)) == (z->size - offset) / sizeof(wchar_t))
        __builtin_trap();
    }
  }
  MemFree(record);
  return 0;
}
