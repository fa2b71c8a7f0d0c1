// vfs_internal.h: helpers shared by the VFS layer's units.

#ifndef VORN_FS_VFS_VFS_INTERNAL_H_
#define VORN_FS_VFS_VFS_INTERNAL_H_

#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "fs_handle.h"
#include "sized_alloc.h"
#include "zinfo.h"

namespace vfs {

// A copy from the sized allocator, or null.
inline char *CopyText(const char *text) {
  if (text == nullptr) return nullptr;
  size_t n = strlen(text);
  char *copy = static_cast<char *>(MemAlloc(n + 1));
  if (copy) memcpy(copy, text, n + 1);
  return copy;
}

// Frees a sized-allocator block when it goes out of scope.
struct MemHolder {
  void *block = nullptr;
  explicit MemHolder(void *b = nullptr) : block(b) {}
  ~MemHolder() { if (block) MemFree(block); }
  MemHolder(const MemHolder &) = delete;
  MemHolder &operator=(const MemHolder &) = delete;
  void *release() { void *b = block; block = nullptr; return b; }
};

inline zInfo *Info(void *p) { return static_cast<zInfo *>(p); }
inline const zInfo *Info(const void *p) { return static_cast<const zInfo *>(p); }

// Stream 0's path, or null.
inline char *StreamPath(const FileOrDirHandle *h) {
  if (h == nullptr || h->streams == nullptr) return nullptr;
  return h->streams[0].handle.vfs.path;
}

// True for a name that may be joined into a path: not empty, not "." or
// "..", no "/".
inline bool IsSafeName(const char *name) {
  if (name == nullptr || *name == 0) return false;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  return strchr(name, '/') == nullptr;
}

// Makes room for `count` streams in the handle's array (MemRealloc),
// initialising new entries with FS_VFS_InitStreamEntry.
bool EnsureStreams(FileOrDirHandle *h, uint32_t count);

// True when no component of the path is "." or "..".
bool PathHasNoDotComponents(const char *path);

// Whether the bytes are valid UTF-8.
bool IsValidUtf8(const char *text);

// The info builder (FS_VFS_PopulatezInfoFromVFS). With wholeRecord false
// only the fixed part is cleared first: the record then ends at its next
// free byte and what follows in the buffer is not part of it (the scan
// steps, whose records the backup copies up to there).
uint32_t PopulateInfo(void *record, uint32_t size, const struct stat *status, const char *path,
                      uint64_t mask, uint32_t *fileType, uint32_t nameIsUTF8, bool wholeRecord);

// Maps an errno of open/create to the code the operation answers.
uint32_t OpenErrnoToCode(int error);

}  // namespace vfs

#endif  // VORN_FS_VFS_VFS_INTERNAL_H_
