// drav_internal.h: helpers the DRAV operations share: owned strings from the
// agent's allocator, the keys of a handle's streams, and the 20429 retry.
#ifndef VORN_FS_DRAV_INTERNAL_H_
#define VORN_FS_DRAV_INTERNAL_H_

#include <cstdint>
#include <cstring>
#include <cwchar>

#include "drav_channel.h"
#include "fs_handle.h"
#include "krvut_strings.h"
#include "sized_alloc.h"

namespace drav {

// A block from the agent's allocator, freed on scope exit.
template <typename T>
struct Owned {
  T *p = nullptr;
  Owned() = default;
  explicit Owned(T *value) : p(value) {}
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
  ~Owned() { MemFree(p); }
  T **out() { return &p; }
  T *get() const { return p; }
  T *release() {
    T *value = p;
    p = nullptr;
    return value;
  }
  explicit operator bool() const { return p != nullptr; }
};

// The records are packed: keys are read and written by value.
inline uint64_t StreamKey(const FileOrDirHandle *h, uint32_t index) {
  return h->streams[index].handle.drav.key;
}
inline void SetStreamKey(FileOrDirHandle *h, uint32_t index, uint64_t key) {
  h->streams[index].handle.drav.key = key;
}

inline bool IsInUse(uint32_t status) {
  return status == DRAV_STATUS_IN_USE_905 || status == DRAV_STATUS_IN_USE_906 ||
         status == DRAV_STATUS_IN_USE_907 || status == DRAV_STATUS_IN_USE ||
         status == DRAV_STATUS_IN_USE_445;
}

// zOpen, repeated once after 20429 with the retry flag and 0x60 rights.
inline uint32_t OpenRetrying(uint64_t base, uint32_t task, uint32_t nameSpace, const void *name,
                             uint32_t rights, uint64_t *key, uint32_t retryRights) {
  uint32_t status = zOpen(base, task, nameSpace, name, rights, key);
  if (status == DRAV_STATUS_NAME_SPACE)
    status = zOpen(base, task, nameSpace | DRAV_NS_RETRY, name, retryRights, key);
  return status;
}

// The DRAV name space of an engine name space; -2 (a resource named
// whole) counts as NFS, as the resource list counts it.
inline uint32_t DravNameSpaceOf(uint32_t engineNameSpace) {
  if (static_cast<int32_t>(engineNameSpace) == -2) return DRAV_NS_NFS;
  return static_cast<uint32_t>(MapToDRAVNameSpace(static_cast<int32_t>(engineNameSpace)));
}

// A handle whose layer context was never filled (the restore path's data
// sets) takes its job's root key and task: names are opened from there.
void AdoptJobContext(FileOrDirHandle *h);

// A wide string's length up to `max` characters.
inline size_t WideLength(const wchar_t *s) { return s != nullptr ? wcslen(s) : 0; }

// Copies a UTF-16 name of at most `maxUnits` units (terminator excluded)
// found at `at`; 0 units when none is terminated inside the bound.
size_t Utf16Length(const uint16_t *at, size_t maxUnits);

}  // namespace drav

#endif  // VORN_FS_DRAV_INTERNAL_H_
