// drav_names.cc: UTF-16 names, the name table of a DRAV record, and engine
// paths as DRAV volumes and names relative to them.

#include "drav_names.h"

#include <cwctype>

#include "debug_log.h"
#include "drav_fs.h"
#include "drav_internal.h"
#include "krvut_strings.h"
#include "resource_list.h"
#include "utf16_name.h"
#include "vorn_error.h"
#include "zinfo.h"

namespace drav {

size_t Utf16Length(const uint16_t *at, size_t maxUnits) {
  for (size_t n = 0; n < maxUnits; ++n)
    if (at[n] == 0) return n;
  return maxUnits;  // not terminated inside the bound
}

}  // namespace drav

using drav::Owned;

namespace {

constexpr wchar_t kSeparator = L'/';

bool SameIgnoringCase(const wchar_t *a, const wchar_t *b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (towlower(static_cast<wint_t>(a[i])) != towlower(static_cast<wint_t>(b[i]))) return false;
  return true;
}

// Length of a path without one trailing separator (a lone "/" stays).
size_t Trimmed(const wchar_t *path) {
  size_t n = wcslen(path);
  if (n > 1 && path[n - 1] == kSeparator) --n;
  return n;
}

// The part of `path` below `resource`: the offset just past the resource
// and one separator, -1 when `resource` is not a leading part in whole
// components, or the length of `path` when they name the same thing.
long RelativeStart(const wchar_t *path, size_t pathLength, const wchar_t *resource) {
  size_t r = Trimmed(resource);
  if (pathLength < r || !SameIgnoringCase(path, resource, r)) return -1;
  if (pathLength == r) return static_cast<long>(pathLength);
  if (r > 0 && resource[r - 1] == kSeparator) return static_cast<long>(r);  // resource "/"
  if (path[r] != kSeparator) return -1;
  return static_cast<long>(r + 1);
}

uint32_t ToUtf16(const wchar_t *wide, size_t length, uint16_t **out) {
  Owned<wchar_t> copy(static_cast<wchar_t *>(MemAlloc((length + 1) * sizeof(wchar_t))));
  if (!copy) return VORN_ERR_OUT_OF_MEMORY;
  wmemcpy(copy.get(), wide, length);
  copy.get()[length] = 0;
  return FS_Fix4to2ByteUnicode(copy.get(), out);
}

wchar_t *CopyWide(const wchar_t *text) {
  size_t n = wcslen(text);
  auto *copy = static_cast<wchar_t *>(MemAlloc((n + 1) * sizeof(wchar_t)));
  if (copy != nullptr) wmemcpy(copy, text, n + 1);
  return copy;
}

uint32_t Get32(const uint8_t *record, unsigned at) {
  uint32_t v;
  memcpy(&v, record + at, 4);
  return v;
}
void Put32(uint8_t *record, unsigned at, uint32_t v) { memcpy(record + at, &v, 4); }

}  // namespace

extern "C" {

uint32_t FS_Fix2to4ByteUnicodeName(const uint16_t *name, wchar_t **out) {
  if (out == nullptr) return VORN_ERR_INVALID_PARAMETER;
  *out = nullptr;
  if (name == nullptr) return VORN_ERR_INVALID_PATH;
  size_t units = 0;
  while (name[units] != 0) ++units;
  Owned<wchar_t> wide(static_cast<wchar_t *>(MemAlloc((units + 1) * sizeof(wchar_t))));
  if (!wide) return VORN_ERR_OUT_OF_MEMORY;
  size_t n = 0;
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = name[i];
    if (c >= 0xD800u && c < 0xDC00u) {
      if (i + 1 >= units || name[i + 1] < 0xDC00u || name[i + 1] >= 0xE000u)
        return VORN_ERR_INVALID_PATH;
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
  uint64_t table = (static_cast<uint64_t>(z->nextFree) + 3) & ~3ull;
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
    if (result == 0) needed += 4ull * (wcslen(names[i]) + 1);
  }
  if (result == 0) {
    // The rewritten area: the names and a 5-entry table with its alignment.
    uint64_t total = ZINFO_VARIABLE_AREA + needed + 4 * 5 + 4;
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
        Put32(record, z->nameTableOffset + 4 * kIndexes[i], z->nextFree);
        memcpy(record + z->nextFree, names[i], bytes);
        z->nextFree += static_cast<uint32_t>(bytes);
      }
    }
  }
  for (wchar_t *name : names) MemFree(name);
  (void)Get32;
  return result;
}

uint32_t DravResourceDevice(const wchar_t *resourceName, wchar_t **device) {
  *device = nullptr;
  if (resourceName == nullptr) return VORN_ERR_INVALID_PATH;
  uint32_t lock = LockResourceList();
  if (lock != 0) return lock;
  ResourceEntry *entry = GetResourceByUniName(resourceName);
  uint32_t result = VORN_ERR_INVALID_PATH;
  if (entry != nullptr && entry->uniDevice != nullptr) {
    *device = CopyWide(entry->uniDevice);
    result = *device != nullptr ? 0 : VORN_ERR_OUT_OF_MEMORY;
  }
  UnlockResourceList();
  return result;
}

uint32_t FS_GetPathToDRAV(const wchar_t *path, const wchar_t *resourceName, uint32_t,
                          uint16_t **out) {
  if (path == nullptr || out == nullptr) return VORN_ERR_INVALID_PARAMETER;
  *out = nullptr;
  uint32_t result;
  if (wcschr(path, kSeparator) == nullptr) {
    result = FS_Fix4to2ByteUnicode(path, out);  // a plain name
  } else if (resourceName == nullptr) {
    result = VORN_ERR_INVALID_PARAMETER;
  } else {
    size_t length = Trimmed(path);
    long start = RelativeStart(path, length, resourceName);
    if (start < 0) {
      result = VORN_ERR_INVALID_PATH;
    } else if (static_cast<size_t>(start) == length) {
      Owned<wchar_t> device;
      result = DravResourceDevice(resourceName, device.out());
      if (result == 0) result = FS_Fix4to2ByteUnicode(device.get(), out);
    } else {
      // The trailing separator set aside goes back on.
      result = ToUtf16(path + start, wcslen(path) - static_cast<size_t>(start), out);
    }
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

uint32_t FS_FixPathToDRAV(FileOrDirHandle *handle, uint16_t **out) {
  if (handle == nullptr || handle->path == nullptr || out == nullptr)
    return VORN_ERR_INVALID_PARAMETER;
  *out = nullptr;
  const uint32_t nameSpace = drav::DravNameSpaceOf(handle->nameSpace);
  if (handle->resourceName == nullptr) {
    const wchar_t *path = handle->path;
    if (GetPrimaryResourceUni(&path, static_cast<int32_t>(handle->nameSpace),
                              &handle->resourceName) == nullptr) {
      VORN_DEBUG_EXIT(VORN_ERR_INVALID_PATH);
      return VORN_ERR_INVALID_PATH;
    }
  }
  Owned<wchar_t> device;
  uint32_t result = DravResourceDevice(handle->resourceName, device.out());
  if (result == 0) {
    size_t length = Trimmed(handle->path);
    long start = RelativeStart(handle->path, length, handle->resourceName);
    if (start < 0) {
      result = VORN_ERR_INVALID_PATH;
    } else if (static_cast<size_t>(start) == length) {
      result = FS_Fix4to2ByteUnicode(device.get(), out);  // the volume itself
    } else {
      if (handle->volumeKey == 0) {
        Owned<uint16_t> volume;
        result = FS_Fix4to2ByteUnicode(device.get(), volume.out());
        if (result == 0) {
          uint64_t key = 0;
          uint32_t status = DravVolumeKey(handle->context.drav.baseKey, handle->task,
                                          volume.get(), &key);
          handle->volumeKey = key;
          if (status != 0) {
            VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zOpen", status, nullptr);
            handle->volumeKey = 0;
            result = VORN_ERR_OPEN_FILE;
          }
        }
      }
      if (result == 0) {
        handle->context.drav.baseKey = handle->volumeKey;
        result = ToUtf16(handle->path + start, length - static_cast<size_t>(start), out);
      }
    }
  }
  (void)nameSpace;
  VORN_DEBUG_EXIT(result);
  return result;
}

uint32_t FS_GetVolKeyAndRelName(uint64_t baseKey, uint32_t task, uint32_t nameSpace,
                                const wchar_t *path, uint64_t *volumeKey,
                                uint16_t **relativeName) {
  if (path == nullptr) return VORN_ERR_INVALID_PARAMETER;
  if (relativeName != nullptr) *relativeName = nullptr;
  Owned<wchar_t> resource;
  const wchar_t *cursor = path;
  if (GetPrimaryResourceUni(&cursor, static_cast<int32_t>(nameSpace), resource.out()) == nullptr)
    return VORN_ERR_INVALID_PATH;
  Owned<wchar_t> device;
  uint32_t result = DravResourceDevice(resource.get(), device.out());
  if (result == 0 && relativeName != nullptr) {
    size_t length = Trimmed(path);
    long start = RelativeStart(path, length, resource.get());
    // The resource itself has no name below its volume: a request with it
    // would act on the volume root.
    if (start < 0 || static_cast<size_t>(start) == length)
      result = VORN_ERR_INVALID_PATH;
    else
      result = ToUtf16(path + start, length - static_cast<size_t>(start), relativeName);
  }
  if (result == 0 && volumeKey != nullptr) {
    Owned<uint16_t> volume;
    result = FS_Fix4to2ByteUnicode(device.get(), volume.out());
    if (result == 0) result = zOpen(baseKey, task, DRAV_NS_LONG, volume.get(), 0x80000010u, volumeKey);
  }
  if (result != 0 && relativeName != nullptr) {
    MemFree(*relativeName);
    *relativeName = nullptr;
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

const char *removeVolName(const char *path, uint64_t, uint32_t nameSpace) {
  if (path == nullptr) return nullptr;
  if (nameSpace == 0 || nameSpace == 2 || nameSpace == 4) {
    const char *colon = strchr(path, ':');
    if (colon == nullptr) return nullptr;
    ++colon;
    if (*colon == '/') ++colon;
    return colon;
  }
  if (nameSpace == 1) {
    const char *pair = strstr(path, "::");
    return pair != nullptr ? pair + 2 : nullptr;
  }
  return nullptr;
}

}  // extern "C"
