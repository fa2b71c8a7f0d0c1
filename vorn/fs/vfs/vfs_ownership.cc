// vfs_ownership.cc: renames, owner names and identities, file locks, and
// the slots with nothing to do on Linux.

#include <fcntl.h>
#include <pwd.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "agent_globals.h"
#include "convert.h"
#include "debug_log.h"
#include "fs_access_id.h"
#include "vfs.h"
#include "vfs_internal.h"
#include "vorn_error.h"

namespace {

// UTF-16 (surrogate pairs combined) to a wide string.
std::wstring FromUtf16(const uint16_t *in) {
  std::wstring out;
  // A null input gives an empty string.
  for (; in && *in; ++in) {
    uint32_t c = *in;
    // Reading in[1] stays in bounds: at worst it is the terminator, which fails the range test. A
    // lone surrogate is passed on unchanged.
    if (c >= 0xD800 && c <= 0xDBFF && in[1] >= 0xDC00 && in[1] <= 0xDFFF) {
      // For example, 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (in[1] - 0xDC00);
      ++in;
    }
    out += static_cast<wchar_t>(c);
  }
  return out;
}

// The reverse of FromUtf16, relying on wchar_t holding a full code point, as it does on Linux. The
// terminator is part of the vector, so its size counts it.
std::vector<uint16_t> ToUtf16(const wchar_t *in) {
  std::vector<uint16_t> out;
  for (; *in; ++in) {
    uint32_t c = static_cast<uint32_t>(*in);
    if (c >= 0x10000) {
      // For example, 0x1F600 becomes 0xF600, whose upper bits give 0xD83D and whose lower ten bits
      // give 0xDE00.
      c -= 0x10000;
      out.push_back(static_cast<uint16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(c));
    }
  }
  out.push_back(0);
  return out;
}

}  // namespace

extern "C" uint32_t FS_VFS_OpenAndRename(FileOrDirHandle *h, uint64_t, uint64_t, uint64_t,
                                         uint64_t, const wchar_t *newName) {
  const char *path = vfs::StreamPath(h);
  // The stream's own path is preferred; linuxPath serves when there is none.
  if (path == nullptr && h) path = h->linuxPath;
  if (path == nullptr || newName == nullptr) {
    VORN_DEBUG_PRINT(DBG_SCANS, 1, "%s", "Invalid path");
    return VORN_ERR_INTERNAL;  // nothing was renamed
  }
  char *name = nullptr;
  uint32_t result = FS_VFS_UnicodeToBytes(newName, nullptr, &name);
  if (result != 0) return result;
  vfs::MemHolder holdName(name);
  if (!vfs::IsSafeName(name)) return VORN_ERR_INTERNAL;  // stays in its directory
  std::string old(path);
  // A trailing slash must not count as the separator. For "/a/b/" the search starts at the "b" and
  // finds the slash before it, so the new name "c" gives "/a/c".
  size_t slash = old.size() > 1 && old.back() == '/' ? old.rfind('/', old.size() - 2)
                                                      : old.rfind('/');
  // A bare name without a directory part is refused, as there is no parent to put the new name
  // under.
  if (slash == std::string::npos) {
    VORN_DEBUG_PRINT(DBG_FILE_SYSTEM, 3, "%s", "dirOffset is NULL.\n");
    return VORN_ERR_INTERNAL;
  }
  std::string renamed = old.substr(0, slash + 1) + name;
  result = SetFSAccessId(h->userId, h->groupId, h->userName);
  if (result != 0) return result;
  // rename() replaces an existing file of the new name without asking, so a caller that minds must
  // check first.
  if (rename(old.c_str(), renamed.c_str()) != 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "rename", static_cast<uint32_t>(errno), old.c_str());
    result = VORN_ERR_INTERNAL;
  }
  uint32_t unset = UnSetFSAccessId();
  return result ? result : unset;
}

extern "C" uint32_t FS_VFS_SetOwnerID(uint64_t, const uint16_t *utf16, uint64_t, uint64_t,
                                      uint64_t, FileOrDirHandle *h) {
  if (utf16 == nullptr || h == nullptr || h->streams == nullptr) return 0;
  std::wstring wide = FromUtf16(utf16);
  char *bytes = nullptr;
  // A name that cannot be converted leaves the owner as it was and is not reported as an error.
  if (FS_VFS_UnicodeToBytes(wide.c_str(), nullptr, &bytes) != 0) return 0;
  std::string name(bytes);
  MemFree(bytes);
  // A lone dot is emptied so that it fails the test below like any name without a dot.
  if (name == ".") name.clear();
  size_t dot = name.find('.');
  if (dot == std::string::npos) {
    VORN_DEBUG_PRINT(DBG_FILE_SYSTEM, 3, "%s", "Improper FDN.\n");
    return VORN_ERR_INTERNAL;
  }
  // Only the first component counts, and only what follows its last equals sign:
  // "CN=backup.OU=lab" becomes "CN=backup", then "backup".
  name.resize(dot);
  size_t eq = name.rfind('=');
  if (eq != std::string::npos) name = name.substr(eq + 1);
  // sysconf may return -1 when there is no fixed limit. From the fallback, the four attempts use
  // 16384, 32768, 65536 and 131072 bytes.
  long recommended = sysconf(_SC_GETPW_R_SIZE_MAX);
  size_t size = recommended > 0 ? static_cast<size_t>(recommended) : 16384;
  for (int attempt = 0; attempt < 4; ++attempt, size *= 2) {
    std::vector<char> buffer(size);
    struct passwd pw, *found = nullptr;
    int r = getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found);
    if (r == ERANGE) continue;
    if (r != 0) VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "getpwnam_r", static_cast<uint32_t>(r), nullptr);
    // An unknown user is no error for getpwnam_r: it returns 0 with found null, and the owner
    // stays as it was. The strings in pw point into buffer, so only the numeric ids are kept.
    if (found) {
      h->streams[0].ownerUser = found->pw_uid;
      h->streams[0].ownerGroup = found->pw_gid;
    }
    break;
  }
  return 0;
}

// *size is the capacity in bytes on entry and the bytes written, terminator included, on success.
// The lookup asks a cache only, so its error code is passed straight back.
extern "C" uint32_t FS_VFS_GetNameFromID(const uint32_t *uid, void *buffer, uint64_t *size) {
  if (!WEXApi.bound || WEXApi.getUserFDNfromUIDCacheOnly == nullptr) return FS_ERR_NOT_SUPPORTED;
  if (uid == nullptr || buffer == nullptr || size == nullptr) return VORN_ERR_INTERNAL;
  char fdn[512] = {0};
  int32_t r = WEXApi.getUserFDNfromUIDCacheOnly(*uid, fdn);
  if (r != 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "QLPwexGetUserFDNfromUIDCacheOnly",
                       static_cast<uint32_t>(r), nullptr);
    return static_cast<uint32_t>(r);
  }
  // Guards the loop below against a name that fills the whole array.
  fdn[sizeof(fdn) - 1] = 0;
  // Produces the dotted form that FS_VFS_SetOwnerID splits: "cn=backup,ou=lab" becomes
  // "cn=backup.ou=lab".
  for (char *p = fdn; *p; ++p)
    if (*p == ',') *p = '.';
  wchar_t *wide = nullptr;
  uint32_t length = 0;
  if (KRV_LocalToUnicode(fdn, &length, &wide) != 0) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Failed to convert path=%s from byte to unicode.\n", fdn);
    return VORN_ERR_INTERNAL;
  }
  std::vector<uint16_t> utf16 = ToUtf16(wide);
  MemFree(wide);
  // Sixteen characters plus the terminator make 17 units, or 34 bytes. If they do not fit, *size
  // is left alone, so the caller does not learn the size needed.
  uint64_t bytes = utf16.size() * 2;
  if (bytes > *size) return VORN_ERR_INTERNAL;  // the caller's capacity
  memcpy(buffer, utf16.data(), bytes);
  *size = bytes;
  return 0;
}

// Takes a write lock on the first byte only, which works as a flag between cooperating programs;
// it does not stop others from reading or writing. The timeout is in milliseconds, and 0 means a
// single try.
extern "C" uint32_t FS_VFS_Lock(FileOrDirHandle *h, int32_t index, uint64_t, uint64_t,
                                uint32_t timeout) {
  if (h == nullptr) return VORN_ERR_INVALID_PARAMETER;
  if (h->streams == nullptr || index < 0 ||
      static_cast<uint32_t>(index) >= h->streamCount + h->eaCount)
    return VORN_ERR_INVALID_PARAMETER;
  int fd = h->streams[index].handle.vfs.fd;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  struct timeval start;
  gettimeofday(&start, nullptr);
  uint32_t result = 0;
  // F_SETLK returns at once, so the wait is a polling loop; the blocking form would have no time
  // limit.
  while (fcntl(fd, F_SETLK, &lock) != 0) {
    // Only a lock held elsewhere is worth waiting for.
    if (errno != EAGAIN && errno != EACCES) {
      result = VORN_ERR_DATA_SET_IN_USE;
      break;
    }
    struct timeval now;
    gettimeofday(&now, nullptr);
    // The microsecond part may be negative: from 10.9 s to 12.1 s is 2000 - 800 = 1200. In
    // unsigned arithmetic the wrapped value still sums correctly.
    uint64_t elapsed = static_cast<uint64_t>(now.tv_sec - start.tv_sec) * 1000 +
                       (now.tv_usec - start.tv_usec) / 1000;
    if (elapsed >= timeout) {
      result = VORN_ERR_DATA_SET_IN_USE;
      break;
    }
    // Sleeps 0.3 ms between tries so that the loop does not spin.
    struct timespec pause = {0, 300000};
    nanosleep(&pause, nullptr);
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" uint32_t FS_VFS_Unlock(FileOrDirHandle *h, int32_t index, uint64_t, uint64_t) {
  if (h == nullptr) return VORN_ERR_INVALID_PARAMETER;
  if (h->streams == nullptr || index < 0 ||
      static_cast<uint32_t>(index) >= h->streamCount + h->eaCount)
    return VORN_ERR_INVALID_PARAMETER;
  // Must describe the same range as FS_VFS_Lock, byte 0 with length 1; l_start is 0 from the
  // initialiser. Unlocking a range that is not held succeeds.
  struct flock lock = {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  uint32_t result = 0;
  if (fcntl(h->streams[index].handle.vfs.fd, F_SETLK, &lock) != 0) {
    VORN_DEBUG_PRINT(DBG_FILE_SYSTEM, 3, "%s", "fcntl failed. Error=%m.\n");
    result = VORN_ERR_INTERNAL;
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" uint32_t FS_VFS_CheckCOWOnName(const wchar_t *, uint32_t, uint64_t *flag) {
  if (flag) *flag = 0;
  return 0;
}
// Among these slots, one that would have to fill an output it cannot supply returns
// FS_ERR_NOT_SUPPORTED, so the untouched output is not taken for an answer. The setters return 0
// because there is nothing to apply.
extern "C" uint32_t FS_VFS_GetDirSpaceRestriction(const void *, int64_t *) {
  return FS_ERR_NOT_SUPPORTED;
}
extern "C" uint32_t FS_VFS_SetCompressedFileSize(FileOrDirHandle *, uint64_t) { return 0; }
extern "C" uint32_t FS_VFS_ModifyPrimaryNameSpace(FileOrDirHandle *, uint32_t) { return 0; }
extern "C" uint32_t FS_VFS_ConvertIDToName(const void *, void *, uint64_t *) {
  return FS_ERR_NOT_SUPPORTED;
}
extern "C" uint32_t FS_VFS_ConvertNameToID(const void *, uint32_t, void *) {
  return FS_ERR_NOT_SUPPORTED;
}
// The "no" is an error code, so the result must not be tested as a boolean.
extern "C" uint32_t FS_VFS_IsArchiveStatusSupported(void) { return VORN_ERR_NO_SUCH_PROPERTY; }
extern "C" uint32_t FS_VFS_IsOwnerNameSupported(void) { return 0; }
extern "C" uint32_t FS_VFS_SetFileEntryInfo(FileOrDirHandle *, uint32_t, uint32_t, uint32_t,
                                            uint32_t) {
  return 0;
}
extern "C" uint32_t FS_VFS_SetNameSpaceName(FileOrDirHandle *, uint8_t, const wchar_t *) {
  return 0;
}
