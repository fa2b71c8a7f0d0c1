// vfs_paths.cc: engine paths to Linux paths.
//
// Engine paths are joined below a resource's mount point; a component "."
// or ".." would climb out of it, so such paths are refused here, once, for
// every caller.

#include <sys/stat.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "agent_globals.h"
#include "convert.h"
#include "debug_log.h"
#include "fs_access_id.h"
#include "krvut_strings.h"
#include "vfs.h"
#include "vfs_internal.h"
#include "vorn_error.h"

// Turns engine paths into the byte strings that Linux calls take, returned as heap copies that the
// caller releases with MemFree. FS_VFS_FixPathToVFS converts wide text and passes it to this
// function, which joins prefix and path without touching the disk. FS_VFS_RebuildEnginePath
// instead probes the disk as the connection's user to find the encoding each name is stored in.
extern "C" uint32_t FS_VFS_FixBytePathToVFS(const char *prefix, const char *path, char **out) {
  uint32_t result = 0;
  if (path == nullptr || out == nullptr || !vfs::PathHasNoDotComponents(path)) {
    result = VORN_ERR_INVALID_PATH;
  } else {
    std::string joined;
    if (prefix != nullptr && *prefix != 0) {
      joined = prefix;
      // A slash is added only when the prefix already looks like a path: "/mnt" and "a" give
      // "/mnt/a", while "vol:" and "a" give "vol:a".
      if (strchr(prefix, '/') != nullptr && joined.back() != '/') joined += '/';
    }
    joined += path;
    *out = vfs::CopyText(joined.c_str());
    if (*out == nullptr) result = VORN_ERR_OUT_OF_MEMORY;
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

// The caller picks the encoding here, whereas FS_VFS_UnicodeToBytes follows LocaleIsUTF8. A null
// out is caught by the function called below.
extern "C" uint32_t FS_VFS_FixPathToVFS(const char *prefix, const wchar_t *path, char **out,
                                        uint32_t useUTF8) {
  if (path == nullptr) return VORN_ERR_INVALID_PATH;
  char *bytes = nullptr;
  uint32_t length = 0;
  uint32_t result = useUTF8 ? KRV_UnicodeToUTF8(path, &bytes, &length)
                            : KRV_UnicodeToLocal(path, &length, &bytes);
  if (result != 0) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Conversion Error\n");
  } else {
    result = FS_VFS_FixBytePathToVFS(prefix, bytes, out);
  }
  // The joined path is a separate copy, so the converted bytes are released on success and failure
  // alike.
  if (bytes) MemFree(bytes);
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" uint32_t FS_VFS_UnicodeToBytes(const wchar_t *wide, uint32_t *length, char **bytes) {
  uint32_t n = 0;
  // Cleared first so that a stale pointer of the caller's is not mistaken for a result.
  if (bytes) *bytes = nullptr;
  uint32_t r = LocaleIsUTF8 ? KRV_UnicodeToUTF8(wide, bytes, &n)
                            : KRV_UnicodeToLocal(wide, &n, bytes);
  if (length) *length = n;
  return r;
}

namespace {

// Appends one wide component (with its leading "/") in the given encoding.
bool AppendComponent(std::string &built, const std::wstring &component, bool utf8) {
  char *bytes = nullptr;
  uint32_t n = 0;
  uint32_t r = utf8 ? KRV_UnicodeToUTF8(component.c_str(), &bytes, &n)
                    : KRV_UnicodeToLocal(component.c_str(), &n, &bytes);
  // Nothing has been appended at this point, so built is unchanged on failure.
  if (r != 0) return false;
  built += bytes;
  MemFree(bytes);
  return true;
}

}  // namespace

// Tries the whole path in the locale's encoding first, and only if that is not on disk searches
// component by component. This finds paths whose directories were named under different encodings.
extern "C" uint32_t FS_VFS_RebuildEnginePath(FileOrDirHandle *h, const wchar_t *path,
                                             uint32_t nameSpace, uint64_t *notDirectory,
                                             char **linuxPath, const void *) {
  if (h == nullptr || path == nullptr || notDirectory == nullptr) return VORN_ERR_INVALID_PATH;
  char *bytes = nullptr;
  uint32_t result = FS_VFS_UnicodeToBytes(path, nullptr, &bytes);
  if (result != 0) return result;
  vfs::MemHolder holdBytes(bytes);
  if (SetFSAccessId(h->userId, h->groupId, h->userName) != 0) return VORN_ERR_INVALID_PATH;
  QZKRGenericStripEndSeparator(NameSpaceUnicodeToByte(static_cast<int32_t>(nameSpace)), bytes);
  std::string found;
  struct stat st;
  bool ok = vfs::PathHasNoDotComponents(bytes);
  if (ok && lstat(bytes, &st) == 0) {
    found = bytes;
  } else if (ok) {
    // Without this a trailing slash would become a component of its own. A lone "/" is kept.
    std::wstring wide(path);
    while (wide.size() > 1 && wide.back() == L'/') wide.pop_back();
    std::string built;
    size_t i = 0;
    while (ok && i < wide.size()) {
      // Searching from i + 1 skips the component's own leading slash, so "/a/bc" splits into "/a"
      // and "/bc".
      size_t next = wide.find(L'/', i + 1);
      std::wstring component = wide.substr(i, next == std::wstring::npos ? std::wstring::npos
                                                                         : next - i);
      i = next == std::wstring::npos ? wide.size() : next;
      std::string local = built, utf8 = built;
      // Each candidate extends the part already found, and the local encoding wins if both exist.
      // One component missing in both ends the search.
      if (AppendComponent(local, component, false) && lstat(local.c_str(), &st) == 0) {
        built = local;
      } else if (AppendComponent(utf8, component, true) && lstat(utf8.c_str(), &st) == 0) {
        built = utf8;
      } else {
        ok = false;
      }
    }
    if (ok) found = built;
  }
  UnSetFSAccessId();
  // The dot check is repeated because found may hold bytes from another conversion than the one
  // checked above. An empty path also ends here. Past this test, st describes the last component
  // found.
  if (!ok || found.empty() || !vfs::PathHasNoDotComponents(found.c_str())) {
    result = VORN_ERR_INVALID_PATH;
  } else {
    *notDirectory = S_ISDIR(st.st_mode) ? 0 : 1;
    if (linuxPath) {
      *linuxPath = vfs::CopyText(found.c_str());
      if (*linuxPath == nullptr) result = VORN_ERR_OUT_OF_MEMORY;
    }
  }
  VORN_DEBUG_EXIT(result);
  return result;
}
