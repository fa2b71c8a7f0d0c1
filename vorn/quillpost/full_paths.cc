// full_paths.cc: a data set's full path for the mail-database support, and
// its upper-case form, each computed once and cached in the data set.
//
// Whichever thread first needs a path builds it without a lock and stores
// it under the data set's mail-path mutex; a thread that lost the race frees
// its copy and answers the stored one. A stored path is never replaced, so
// the pointer a caller gets stays valid until the data set is destroyed.

#include <cwchar>

#include "backup_job.h"
#include "charconv.h"
#include "convert_name_space.h"
#include "convert_text.h"
#include "quillpost.h"
#include "quillpost_internal.h"
#include "sized_alloc.h"
#include "tracked_lock.h"

namespace {

bool IsByteFamily(uint32_t nameSpace) { return nameSpace <= NAME_SPACE_LONG; }
bool IsUtf8Family(uint32_t nameSpace) {
  return nameSpace >= NAME_SPACE_UTF8_BASE && nameSpace <= NAME_SPACE_UTF8_BASE + NAME_SPACE_LONG;
}

wchar_t *CopyWide(const wchar_t *text) {
  size_t n = wcslen(text);
  auto *copy = static_cast<wchar_t *>(MemAlloc((n + 1) * sizeof(wchar_t)));
  if (copy != nullptr) wmemcpy(copy, text, n + 1);
  return copy;
}

// A new wide copy of a restore name stored in the form of its name space:
// bytes in the agent's code set, UTF-8, or wide. NULL when it cannot be
// converted.
wchar_t *WideOf(const void *name, uint32_t nameSpace) {
  if (name == nullptr) return nullptr;
  wchar_t *wide = nullptr;
  uint32_t length = 0;
  if (IsByteFamily(nameSpace)) {
    if (KRV_LocalToUnicode(static_cast<const char *>(name), &length, &wide) != 0) return nullptr;
    return wide;
  }
  if (IsUtf8Family(nameSpace)) {
    if (KRV_UTF8ToUnicode(static_cast<const char *>(name), &wide, &length) != 0) return nullptr;
    return wide;
  }
  return CopyWide(static_cast<const wchar_t *>(name));
}

// Restore: the name is relative to the parent data set; join it to the
// parent's path with one path separator.
wchar_t *JoinToParent(DataSetRecord *dataSet) {
  wchar_t *name = WideOf(dataSet->fileHandle.path, dataSet->fileHandle.nameSpace);
  if (name == nullptr) return nullptr;
  DataSetRecord *parent = dataSet->restoreParent;
  wchar_t *parentPath =
      parent != nullptr ? WideOf(parent->fileHandle.path, parent->fileHandle.nameSpace) : nullptr;
  if (parentPath == nullptr || parentPath[0] == 0) {
    MemFree(parentPath);
    return name;
  }
  wchar_t volume[NAME_SPACE_VOLUME_SEPARATOR_SIZE] = {}, separator[NAME_SPACE_PATH_SEPARATOR_SIZE] = {};
  wchar_t *joined = nullptr;
  if (quillpost::SeparatorsOf(dataSet, volume, separator)) {
    size_t head = wcslen(parentPath), tail = wcslen(name);
    bool addSeparator = parentPath[head - 1] != separator[0];
    size_t total = head + (addSeparator ? 1 : 0) + tail;
    joined = static_cast<wchar_t *>(MemAlloc((total + 1) * sizeof(wchar_t)));
    if (joined != nullptr) {
      wmemcpy(joined, parentPath, head);
      if (addSeparator) joined[head++] = separator[0];
      wmemcpy(joined + head, name, tail + 1);
    }
  }
  MemFree(parentPath);
  MemFree(name);
  return joined;
}

// The data set's mail-path mutex, made by the first thread that needs it.
TrackedMutex *PathLock(DataSetRecord *dataSet) {
  TrackedMutex *lock = __atomic_load_n(&dataSet->mailPathLock, __ATOMIC_ACQUIRE);
  if (lock != nullptr) return lock;
  TrackedMutex *made = TrackedMutex_Create("VORN DataSet Mail Path Lock");
  if (made == nullptr) return nullptr;
  TrackedMutex *expected = nullptr;
  if (__atomic_compare_exchange_n(&dataSet->mailPathLock, &expected, made, false,
                                  __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return made;
  TrackedMutex_Destroy(made);
  return expected;
}

const wchar_t *Cached(TrackedMutex *lock, wchar_t *const *slot, const char *owner) {
  TrackedMutex_Lock(lock, owner, __LINE__);
  const wchar_t *path = *slot;
  TrackedMutex_Unlock(lock);
  return path;
}

// Stores `made` unless another thread stored first; answers the stored path.
const wchar_t *StoreOnce(TrackedMutex *lock, wchar_t **slot, wchar_t *made, const char *owner) {
  if (made == nullptr) return nullptr;
  TrackedMutex_Lock(lock, owner, __LINE__);
  if (*slot == nullptr) {
    *slot = made;
    made = nullptr;
  }
  const wchar_t *path = *slot;
  TrackedMutex_Unlock(lock);
  MemFree(made);
  return path;
}

}  // namespace

namespace quillpost {

bool SeparatorsOf(const DataSetRecord *dataSet, wchar_t *volume, wchar_t *path) {
  int32_t nameSpace = static_cast<int32_t>(dataSet->fileHandle.nameSpace);
  if (IsUtf8Family(static_cast<uint32_t>(nameSpace))) nameSpace = NameSpaceUTF8ToUnicode(nameSpace);
  return GetUniNameSpaceSeparators(nameSpace, volume, path) == 0;
}

}  // namespace quillpost

extern "C" {

const wchar_t *_GetQPUniFullPathOriginal(DataSetRecord *dataSet) {
  static const char kOwner[] = "_GetQPUniFullPathOriginal";
  if (dataSet == nullptr || dataSet->fileHandle.path == nullptr) return nullptr;
  TrackedMutex *lock = PathLock(dataSet);
  if (lock == nullptr) return nullptr;
  const wchar_t *path = Cached(lock, &dataSet->mailFullPath, kOwner);
  if (path != nullptr) return path;
  wchar_t *made = nullptr;
  if (dataSet->mode == JOB_MODE_BACKUP)
    made = CopyWide(dataSet->fileHandle.path);
  else if (dataSet->mode == JOB_MODE_RESTORE)
    made = JoinToParent(dataSet);
  return StoreOnce(lock, &dataSet->mailFullPath, made, kOwner);
}

const wchar_t *_GetQPUniFullPathUpper(DataSetRecord *dataSet) {
  static const char kOwner[] = "_GetQPUniFullPathUpper";
  const wchar_t *original = _GetQPUniFullPathOriginal(dataSet);
  if (original == nullptr) return nullptr;
  TrackedMutex *lock = PathLock(dataSet);
  const wchar_t *path = Cached(lock, &dataSet->mailFullPathUpper, kOwner);
  if (path != nullptr) return path;
  wchar_t *made = CopyWide(original);
  if (made != nullptr) KRuniupr(made);
  return StoreOnce(lock, &dataSet->mailFullPathUpper, made, kOwner);
}

}  // extern "C"
