// drav_names.cc: UTF-16 names, the name table of a DRAV record, and engine
// paths as DRAV volumes and names relative to them.

#include "drav_names.h"

#include <cwctype>

#include "backup_job.h"
#include "debug_log.h"
#include "drav_fs.h"
#include "drav_internal.h"
#include "krvut_strings.h"
#include "resource_list.h"
#include "utf16_name.h"
#include "vorn_error.h"
#include "zinfo.h"


using drav::Owned;

namespace drav {

// Turns engine paths into a DRAV volume plus a UTF-16 name relative to that volume. The path's
// resource is looked up in the resource list for its device, the path is matched against the
// resource in whole components, and the rest is converted. FS_FixPathToDRAV does this for a
// handle: it first takes base key and task from the job while the base key is still 0, then keeps
// the resource name and volume key in the handle for later calls. FS_GetVolKeyAndRelName does the
// same for a bare path and hands the opened key to its caller.
void AdoptJobContext(FileOrDirHandle *h) {
  if (h == nullptr || h->context.drav.baseKey != 0 || h->owningDataSet == nullptr) return;
  const JobRecord *job = h->owningDataSet->job;
  if (job == nullptr) return;
  uint64_t root = 0;
  memcpy(&root, job->fsTask, sizeof(root));
  h->context.drav.baseKey = root;
  if (h->task == 0) h->task = job->fsTaskWord;
}

}  // namespace drav

namespace {

constexpr wchar_t kSeparator = L'/';

// Reads n characters of both strings without looking for a terminator, so the caller must know
// that both are at least that long.
bool SameIgnoringCase(const wchar_t *a, const wchar_t *b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (towlower(static_cast<wint_t>(a[i])) != towlower(static_cast<wint_t>(b[i]))) return false;
  return true;
}

// Length of a path without one trailing separator (a lone "/" stays).
size_t Trimmed(const wchar_t *path) {
  size_t n = wcslen(path);
  // "/home/" and "/home" both give 5, so a trailing separator makes no difference when paths are
  // compared.
  if (n > 1 && path[n - 1] == kSeparator) --n;
  return n;
}

// The part of `path` below `resource`: the offset just past the resource
// and one separator, -1 when `resource` is not a leading part in whole
// components, or the length of `path` when they name the same thing.
long RelativeStart(const wchar_t *path, size_t pathLength, const wchar_t *resource) {
  size_t r = Trimmed(resource);
  // The length test comes first and keeps the comparison inside `path`.
  if (pathLength < r || !SameIgnoringCase(path, resource, r)) return -1;
  if (pathLength == r) return static_cast<long>(pathLength);
  // Here the separator is already part of the resource: "/etc" below "/" starts at 1, giving
  // "etc".
  if (r > 0 && resource[r - 1] == kSeparator) return static_cast<long>(r);  // resource "/"
  // Rejects a match that ends inside a component: "/home2" starts with "/home", but the character
  // at 5 is "2".
  if (path[r] != kSeparator) return -1;
  return static_cast<long>(r + 1);
}

// The converter takes a terminated string and no length, so the part wanted is copied and
// terminated first. The caller owns the converted name.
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


}  // namespace

extern "C" {

// The device name is copied while the list is locked, because the entry belongs to the list and
// may not be used after the unlock. The caller frees the copy.
uint32_t DravResourceDevice(const wchar_t *resourceName, wchar_t **device) {
  *device = nullptr;
  if (resourceName == nullptr) return VORN_ERR_INVALID_PATH;
  uint32_t lock = LockResourceList();
  if (lock != 0) return lock;
  ResourceEntry *entry = GetResourceByUniName(resourceName);
  uint32_t result = VORN_ERR_INVALID_PATH;
  // An entry without a wide device name is reported like an unknown resource, as an invalid path.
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
  // Without a separator there is nothing to make relative, so no resource name is needed.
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
  // Must come before DravVolumeKey below, which opens the volume with this base key and task.
  drav::AdoptJobContext(handle);
  const uint32_t nameSpace = drav::DravNameSpaceOf(handle->nameSpace);
  if (handle->resourceName == nullptr) {
    // A local pointer is passed on, so handle->path itself keeps pointing at the start of the
    // path.
    const wchar_t *path = handle->path;
    wchar_t *resource = nullptr;  // the record is packed: no pointer into it
    if (GetPrimaryResourceUni(&path, static_cast<int32_t>(handle->nameSpace), &resource) ==
        nullptr) {
      VORN_DEBUG_EXIT(VORN_ERR_INVALID_PATH);
      return VORN_ERR_INVALID_PATH;
    }
    // The handle holds the name from here on, even if a later step fails, and the next call skips
    // the lookup.
    handle->resourceName = resource;
  }
  Owned<wchar_t> device;
  uint32_t result = DravResourceDevice(handle->resourceName, device.out());
  if (result == 0) {
    size_t length = Trimmed(handle->path);
    long start = RelativeStart(handle->path, length, handle->resourceName);
    if (start < 0) {
      result = VORN_ERR_INVALID_PATH;
    } else if (static_cast<size_t>(start) == length) {
      // The base key stays as it is here, since a device name is not relative to the volume.
      result = FS_Fix4to2ByteUnicode(device.get(), out);  // the volume itself
    } else {
      // The volume is opened once per handle. A failed open puts the key back to 0, so the next
      // call tries again.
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
        // The name returned is relative to the volume, so the handle's base key must be the volume
        // key when the name is opened.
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
  // The key is opened as the last step: nothing after it can fail, so no error path has to close
  // it. Either output may be null when the caller does not want it.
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

// Returns a pointer into `path`, not a copy. In name spaces 0, 2 and 4 "VOL:/a/b" and "VOL:a/b"
// both give "a/b"; in name space 1 "VOL::a/b" does. A path without the volume mark, or another
// name space, gives null.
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
