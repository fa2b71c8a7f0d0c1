// drav_info_names.cc: UTF-16 names to wide ones, and the name table of an
// entry information record as the module fills it, rewritten with wide
// names. Module records are outside bytes: every offset and name is read
// within the record's size word. Built alone by its fuzz target.

#include <cstring>
#include <cwchar>

#include "drav_internal.h"
#include "drav_names.h"
#include "sized_alloc.h"
#include "vorn_error.h"
#include "zinfo.h"

using drav::Owned;

namespace drav {

// The bound itself is the answer for a name with no terminator, so callers compare the result with
// the bound: a terminated name gives a smaller number, and a bound of 0 also reads as not
// terminated.
size_t Utf16Length(const uint16_t *at, size_t maxUnits) {
  for (size_t n = 0; n < maxUnits; ++n)
    if (at[n] == 0) return n;
  return maxUnits;  // not terminated inside the bound
}

}  // namespace drav

namespace {

// Copied bytewise, so the target offset needs no alignment.
void Put32(uint8_t *record, unsigned at, uint32_t v) { memcpy(record + at, &v, 4); }

}  // namespace

extern "C" {

// The name must end in a zero unit, since the length scan has no bound of its own; callers that
// read module records check that with Utf16Length first. On success the caller owns *out and frees
// it with MemFree; on failure it stays null.
uint32_t FS_Fix2to4ByteUnicodeName(const uint16_t *name, wchar_t **out) {
  if (out == nullptr) return VORN_ERR_INVALID_PARAMETER;
  *out = nullptr;
  if (name == nullptr) return VORN_ERR_INVALID_PATH;
  size_t units = 0;
  while (name[units] != 0) ++units;
  // One wide character per unit is an upper bound, because a surrogate pair shrinks to one
  // character.
  Owned<wchar_t> wide(static_cast<wchar_t *>(MemAlloc((units + 1) * sizeof(wchar_t))));
  if (!wide) return VORN_ERR_OUT_OF_MEMORY;
  size_t n = 0;
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = name[i];
    if (c >= 0xD800u && c < 0xDC00u) {
      // A high half must be followed by a low half inside the name; a lone half of either kind
      // refuses the whole name.
      if (i + 1 >= units || name[i + 1] < 0xDC00u || name[i + 1] >= 0xE000u)
        return VORN_ERR_INVALID_PATH;
      // Steps over the low half as well. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000u + ((c - 0xD800u) << 10) + (name[++i] - 0xDC00u);
    } else if (c >= 0xDC00u && c < 0xE000u) {
      return VORN_ERR_INVALID_PATH;
    }
    wide.get()[n++] = static_cast<wchar_t>(c);
  }
  wide.get()[n] = 0;
  *out = wide.release();
  return 0;
}

uint32_t FS_InfoInitFileName(void *info, uint32_t count) {
  auto *record = static_cast<uint8_t *>(info);
  zInfo *z = static_cast<zInfo *>(info);
  // Rounds up to a multiple of 4, so 441 becomes 444. The sum is made in 64 bits so that a large
  // nextFree cannot wrap.
  uint64_t table = (static_cast<uint64_t>(z->nextFree) + 3) & ~3ull;
  // A table that would end exactly at the record's size is refused too.
  if (z->version > 5 || table >= z->size || table + 4ull * count >= z->size) {
    z->nameTableOffset = 0;
    z->nameTableCount = 0;
    return ZINFO_STATUS_NO_ROOM;
  }
  z->nameTableOffset = static_cast<uint32_t>(table);
  z->nameTableCount = count;
  memset(record + table, 0, 4ull * count);
  z->nextFree = static_cast<uint32_t>(table + 4ull * count);
  return 0;
}

// Works in two passes: the names are first copied out as wide strings, then the variable area they
// came from is overwritten. A bad name therefore ends the call before the record is changed.
uint32_t FS_InfoConvertToUniNames(void **info, uint32_t *size) {
  if (info == nullptr || *info == nullptr || size == nullptr) return VORN_ERR_INVALID_PARAMETER;
  auto *record = static_cast<uint8_t *>(*info);
  zInfo *z = static_cast<zInfo *>(*info);
  if (z->version >= ZINFO_VERSION_REFUSED) return VORN_ERR_INVALID_DATA;
  // The module's size word must not claim more than the buffer has.
  if (z->size > *size || z->size < ZINFO_VARIABLE_AREA) return ZINFO_STATUS_NO_ROOM;
  static const uint32_t kIndexes[4] = {ZNAME_DOS, ZNAME_MAC, ZNAME_NFS, ZNAME_LONG};
  wchar_t *names[4] = {};
  uint32_t result = 0;
  uint64_t needed = 0;
  for (int i = 0; i < 4 && result == 0; ++i) {
    const auto *at = static_cast<const uint8_t *>(zInfoGetFileName(record, kIndexes[i]));
    if (at == nullptr) continue;  // no name in this name space
    size_t room = (z->size - static_cast<size_t>(at - record)) / 2;
    const auto *units = reinterpret_cast<const uint16_t *>(at);
    if (reinterpret_cast<uintptr_t>(at) % 2 != 0 || drav::Utf16Length(units, room) == room) {
      result = ZINFO_STATUS_NO_ROOM;  // not terminated inside the record
      break;
    }
    result = FS_Fix2to4ByteUnicodeName(units, &names[i]);
    // Four bytes per character plus the terminator: a two-letter name adds 12.
    if (result == 0) needed += 4ull * (wcslen(names[i]) + 1);
  }
  if (result == 0) {
    // The rewritten area: the names and a 5-entry table with its alignment.
    uint64_t total = ZINFO_VARIABLE_AREA + needed + 4 * 5 + 4;
    // The last 4 spare bytes cover up to 3 of alignment and the strict size test in
    // FS_InfoInitFileName.
    if (total > z->size) {
      uint32_t grow = static_cast<uint32_t>(total - z->size);
      auto *bigger = static_cast<uint8_t *>(MemCalloc(1, *size + grow));
      if (bigger == nullptr) {
        result = VORN_ERR_OUT_OF_MEMORY;
      } else {
        memcpy(bigger, record, *size);
        MemFree(record);
        record = bigger;
        *info = bigger;
        *size += grow;
        z = reinterpret_cast<zInfo *>(record);
        z->size += grow;
      }
    }
  }
  if (result == 0) {
    z->nextFree = ZINFO_VARIABLE_AREA;
    z->nameOffset = 0;
    uint32_t first = 0;
    // The DOS name goes in front of the table and the others behind it, so its offset is kept
    // until the table exists.
    if (names[0] != nullptr) {
      first = ZINFO_VARIABLE_AREA;
      size_t n = wcslen(names[0]) + 1;
      memcpy(record + first, names[0], 4 * n);
      z->nameOffset = first;
      z->nextFree += static_cast<uint32_t>(4 * n);
    }
    result = FS_InfoInitFileName(record, 5);
    if (result == 0) {
      Put32(record, z->nameTableOffset + 4 * ZNAME_DOS, first);
      for (int i = 1; i < 4 && result == 0; ++i) {
        if (names[i] == nullptr) continue;
        uint64_t bytes = 4ull * (wcslen(names[i]) + 1);
        if (kIndexes[i] >= z->nameTableCount || z->nextFree + bytes > z->size) {
          result = ZINFO_STATUS_BAD_INDEX;
          break;
        }
        // The offset is stored before nextFree moves past the name.
        Put32(record, z->nameTableOffset + 4 * kIndexes[i], z->nextFree);
        memcpy(record + z->nextFree, names[i], bytes);
        z->nextFree += static_cast<uint32_t>(bytes);
      }
    }
  }
  // Reached after success and failure alike; unused slots are null.
  for (wchar_t *name : names) MemFree(name);
  return result;
}

}  // extern "C"
