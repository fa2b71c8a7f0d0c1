// path_choice.cc: small path functions shared with the file-system layer
// and the restore path (volume splitting, node counts, the engine-path
// component check), and the engine's directory stack with the unwinding of
// the scan worker's stack that ReturnToParent asks for.

#include <sys/stat.h>

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

#include "backup_job.h"
#include "convert_text.h"
#include "debug_log.h"
#include "resource_choice.h"
#include "resource_list.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

constexpr uint32_t kDebugScan = 0x400u;

template <typename Char>
size_t Length(const Char *s) {
  size_t n = 0;
  while (s[n] != Char(0)) ++n;
  return n;
}

// Returns the index of the first match at or after from, or the largest size_t when there is none.
// The bound keeps a whole needle inside length, so a from beyond the end finds nothing.
template <typename Char>
size_t Find(const Char *s, size_t length, const Char *needle, size_t needleLength,
            size_t from = 0) {
  for (size_t i = from; i + needleLength <= length; ++i)
    if (std::char_traits<Char>::compare(s + i, needle, needleLength) == 0) return i;
  return static_cast<size_t>(-1);
}

// Counts names by jumping from separator to separator, a volume counting as the first name. With
// ":" and "/", "VOL:a/b" gives 1 for the volume, 2 at the slash and 3 for the last name. A
// trailing separator adds nothing: "a/" is 1.
template <typename Char>
uint32_t CountNodes(const Char *path, uint32_t length, const Char *volume, const Char *separator) {
  if (path == nullptr) return NODE_COUNT_INVALID;
  // The length is an upper bound; a terminator before it ends the path early.
  size_t n = 0;
  while (n < length && path[n] != Char(0)) ++n;
  size_t volumeLength = volume != nullptr ? Length(volume) : 0;
  size_t separatorLength = separator != nullptr ? Length(separator) : 0;
  uint32_t count = 0;
  size_t at = 0;
  bool volumeFound = false;
  if (volumeLength != 0 && volumeLength < n) {
    size_t v = Find(path, n, volume, volumeLength);
    // A volume separator at index 0 has no volume name before it.
    if (v == 0) return NODE_COUNT_INVALID;
    if (v != static_cast<size_t>(-1)) {
      if (separatorLength != 0 && Find(path, v, separator, separatorLength) != static_cast<size_t>(-1))
        return NODE_COUNT_INVALID;  // a path separator before the volume's
      volumeFound = true;
      count = 1;
      at = v + volumeLength;
      if (at >= n) return 1;
    }
  }
  if (separatorLength == 0) return count + (at < n ? 1 : 0);
  // One separator at the start of the path, or right after the volume, belongs to no name and is
  // stepped over before counting.
  if (Find(path, n, separator, separatorLength, at) == at) at += separatorLength;  // leading
  while (at < n) {
    size_t next = Find(path, n, separator, separatorLength, at);
    if (next == static_cast<size_t>(-1)) return count + 1;  // a last name
    // An empty name is an error only after a volume: "V:a//b" is invalid, while "a//b" skips the
    // gap and counts 2.
    if (next == at) {
      if (volumeFound) return NODE_COUNT_INVALID;  // two separators in a row
    } else {
      ++count;
    }
    at = next + separatorLength;
  }
  return count;
}

// Looks the path up under the resource list's lock, then again without one trailing slash, so
// "/v/" also finds "/v". A failed lock reads as "not a resource".
bool NamesResource(const std::wstring &path) {
  if (LockResourceList() != 0) return false;
  bool found = GetResourceByUniName(path.c_str()) != nullptr;
  if (!found && path.size() > 1 && path.back() == L'/')
    found = GetResourceByUniName(path.substr(0, path.size() - 1).c_str()) != nullptr;
  UnlockResourceList();
  return found;
}

void FreeNode(EngineDirNode *node) {
  MemFree(node->data);
  MemFree(node);
}

// Case-insensitive prefix test: "/v" leads "/v/", but "/v/a" is longer than "/v/" and so does not.
bool LeadingPartOf(const wchar_t *node, const std::wstring &parent) {
  size_t n = wcslen(node);
  if (n > parent.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (towupper(node[i]) != towupper(parent[i])) return false;
  return true;
}

}  // namespace

// Copies the volume with its colon into the caller's buffer and moves *path behind it: "VOL:dir"
// in mode 0 gives "VOL:" and "dir". Mode 1 demands a double colon and skips both. On failure *path
// and the buffer stay untouched.
extern "C" char *SplitVolumeFromPath(const char **path, int32_t mode, char *volume) {
  if (path == nullptr || *path == nullptr || volume == nullptr) return nullptr;
  const char *colon = strchr(*path, ':');
  if (colon == nullptr) return nullptr;
  if (mode == 1 && colon[1] != ':') return nullptr;
  size_t part = static_cast<size_t>(colon - *path) + 1;
  // The part includes the colon but not the terminator, so the buffer needs
  // RESOURCE_CHOICE_VOLUME_MAX + 1 bytes.
  if (part > RESOURCE_CHOICE_VOLUME_MAX) return nullptr;
  memcpy(volume, *path, part);
  volume[part] = '\0';
  *path = colon + (mode == 1 ? 2 : 1);
  return volume;
}

// Same split as the byte form, but the volume goes into a new block with no length limit. The
// result and *volume are the same pointer, so the caller frees it once.
extern "C" wchar_t *SplitVolumeFromUniPath(const wchar_t **path, int32_t mode, wchar_t **volume) {
  if (path == nullptr || *path == nullptr || volume == nullptr) return nullptr;
  const wchar_t *colon = wcschr(*path, L':');
  if (colon == nullptr || (mode == 1 && colon[1] != L':')) return nullptr;
  size_t part = static_cast<size_t>(colon - *path) + 1;
  wchar_t *copy = static_cast<wchar_t *>(MemAlloc((part + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  wmemcpy(copy, *path, part);
  copy[part] = L'\0';
  *volume = copy;
  *path = colon + (mode == 1 ? 2 : 1);
  return copy;
}

extern "C" uint32_t GetNumberOfNodeNamesInThePath(const char *path, uint32_t length,
                                                  const char *volumeSeparator,
                                                  const char *pathSeparator) {
  return CountNodes<char>(path, length, volumeSeparator, pathSeparator);
}

// The length counts wide characters, not bytes.
extern "C" uint32_t GetNumberOfNodeNamesInTheUniPath(const wchar_t *path, uint32_t length,
                                                     const wchar_t *volumeSeparator,
                                                     const wchar_t *pathSeparator) {
  return CountNodes<wchar_t>(path, length, volumeSeparator, pathSeparator);
}

// Rejects a path with a component that is exactly "." or ".."; longer names such as "..." and
// empty components pass.
extern "C" uint32_t CheckEnginePathComponents(const wchar_t *path) {
  if (path == nullptr) return VORN_ERR_INVALID_PATH;
  // Components run between "/" (or the volume's ":") and the next "/".
  const wchar_t *p = path;
  const wchar_t *colon = wcschr(path, L':');
  // A colon is a volume separator only before the first slash. "VOL:../x" is therefore checked
  // from "../x" and refused, while in "/a/b:c" the colon is part of a name.
  if (colon != nullptr && (wcschr(path, L'/') == nullptr || colon < wcschr(path, L'/'))) p = colon + 1;
  while (*p != L'\0') {
    while (*p == L'/') ++p;
    const wchar_t *end = p;
    while (*end != L'\0' && *end != L'/') ++end;
    size_t n = static_cast<size_t>(end - p);
    if ((n == 1 && p[0] == L'.') || (n == 2 && p[0] == L'.' && p[1] == L'.'))
      return VORN_ERR_INVALID_PATH;
    p = end;
  }
  return 0;
}

// Keeps the stack a chain of ancestors with the newest directory on top. With "/v/a/x", "/v/a" and
// "/v" stacked, adding "/v/b" looks for leading parts of "/v/", pops the first two and leaves
// "/v/b" above "/v".
extern "C" uint32_t JOB_AddDirNodeToEnginePath(const wchar_t *path, EngineDirNode **stack) {
  if (path == nullptr || stack == nullptr) return VORN_ERR_INVALID_PARAMETER;
  std::wstring text;
  try {
    text = path;
  } catch (...) {
    return VORN_ERR_OUT_OF_MEMORY;
  }
  auto *node = static_cast<EngineDirNode *>(MemCalloc(1, sizeof(EngineDirNode)));
  wchar_t *copy = static_cast<wchar_t *>(MemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (node == nullptr || copy == nullptr) {
    MemFree(node);
    MemFree(copy);
    return VORN_ERR_OUT_OF_MEMORY;
  }
  wmemcpy(copy, path, text.size() + 1);
  node->data = copy;
  // A resource root has no ancestors on this stack, so the old chain is freed completely before it
  // is pushed.
  if (NamesResource(text)) {
    while (*stack != nullptr) {
      EngineDirNode *top = *stack;
      *stack = top->next;
      FreeNode(top);
    }
  } else {
    size_t slash = text.rfind(L'/');
    // Without a slash there is no parent to compare with; the new node is freed and the stack
    // stays as it was.
    if (slash == std::wstring::npos) {
      VORN_DEBUG_PRINT(kDebugScan, 0, "Internal Error\n");
      FreeNode(node);
      return VORN_ERR_INTERNAL;
    }
    std::wstring parent = text.substr(0, slash + 1);
    while (*stack != nullptr &&
           !LeadingPartOf(static_cast<const wchar_t *>((*stack)->data), parent)) {
      EngineDirNode *top = *stack;
      *stack = top->next;
      FreeNode(top);
    }
  }
  node->next = *stack;
  *stack = node;
  return 0;
}

extern "C" uint32_t JOB_AddDirNodeToEngineStack(JobRecord *job, DataSetRecord *dataSet) {
  if (job == nullptr || dataSet == nullptr) return VORN_ERR_INVALID_PARAMETER;
  uint32_t ns = dataSet->primaryNameSpace % 256;
  const wchar_t *path = ns < JOB_NAME_SPACES ? dataSet->widePaths[ns] : nullptr;
  // When the primary name space has no path, the first one present stands in for it.
  for (uint32_t i = 0; path == nullptr && i < JOB_NAME_SPACES; ++i) path = dataSet->widePaths[i];
  if (path == nullptr) return VORN_ERR_INTERNAL;
  return JOB_AddDirNodeToEnginePath(path, &job->engineStack);
}

// Unwinds the scan worker's directory stack to the engine's top node by comparing path lengths,
// not text. For a top of "/v/a" the limit is 5, so frames "/v/a/x/" (7) and "/v/a/" (5) are both
// popped and the loop ends after the second.
extern "C" uint32_t JOB_PopInternalDirStackTillNode(JobRecord *job) {
  if (job == nullptr) return VORN_ERR_INVALID_PARAMETER;
  const wchar_t *top = job->engineStack != nullptr
                           ? static_cast<const wchar_t *>(job->engineStack->data)
                           : nullptr;
  if (top == nullptr || wcschr(top, L'/') == nullptr) {
    VORN_DEBUG_PRINT(kDebugScan, 0, "Internal Error\n");
    return VORN_ERR_INTERNAL;
  }
  // The extra character allows for a trailing separator on the frame's path.
  size_t limit = wcslen(top) + 1;
  while (job->dirStack != nullptr) {
    const wchar_t *framePath = job->dirStack->fullPath;
    // Worked out before the pop, while this frame is still the top one. A frame without a path has
    // length 0 and ends the unwinding.
    bool last = limit >= (framePath != nullptr ? wcslen(framePath) : 0);
    uint32_t status = JOB_PopDirectory(job);
    if (status != 0) return status;
    if (last) break;
  }
  // The walk resumes in the directory popped to, not inside a child.
  job->subdirEntered = 0;
  return 0;
}

extern "C" uint32_t JOB_IsResourceSingleFile(JobRecord *job, uint16_t *flag) {
  if (job == nullptr || flag == nullptr) return VORN_ERR_INVALID_PARAMETER;
  if (job->singleFile != 0) {
    *flag = 1;
    return 0;
  }
  *flag = 0;
  const wchar_t *name = job->resourceWideName;
  if (name == nullptr || job->fsTable == nullptr) return 0;
  // This layer is asked for the entry's attributes instead of the local file system; bit 0x10 set
  // means the name is not a single file.
  if (job->fsTable == &DRAVFSTable) {
    uint32_t attributes = 0;
    wchar_t *entryName = nullptr;
    if (job->fsTable->GetNameSpaceEntryName != nullptr &&
        job->fsTable->GetNameSpaceEntryName(0, name, 4, job->currentNameSpace, &entryName,
                                            job->fsTaskWord, job->fsTask, &attributes) == 0)
      *flag = (attributes & 0x10u) != 0 ? 0 : 1;
    MemFree(entryName);
    return 0;  // a failed query means "not a single file"
  }
  char *local = nullptr;
  uint32_t length = 0;
  uint32_t status = KRV_UnicodeToLocal(name, &length, &local);
  if (status != 0) return status;
  struct stat info;
  // lstat does not follow links, so a symbolic link to a directory counts as a single file.
  int rc = lstat(local, &info);
  MemFree(local);
  if (rc != 0) return VORN_ERR_INVALID_PATH;
  *flag = S_ISDIR(info.st_mode) ? 0 : 1;
  return 0;
}
