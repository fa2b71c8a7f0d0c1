// vfs_scan.cc: directory scans of Linux file systems.
//
// The directory is opened as the user (no symbolic link followed); each
// step examines entries relative to that open directory (fstatat, never a
// re-walked path) and tests read access with the user's identity
// (faccessat with AT_EACCESS honours the switched file-system ids). An
// entry the user cannot read is not passed over in silence: the step
// reports it with VORN_ERR_ACCESS_DENIED, its path and its information, so
// the backup can say what it left out. The directory stream belongs to the
// scan context alone: the handle's stream 0 keeps only the path, so ending
// a scan leaves nothing dangling.
//
// The context records the scanning user in words the VFS layer does not
// otherwise use: the user id in `unused32`, the group id in the directory's
// descriptor word.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "agent_globals.h"
#include "backup_job.h"
#include "debug_log.h"
#include "fs_access_id.h"
#include "krvut_strings.h"
#include "vfs.h"
#include "vfs_internal.h"
#include "vorn_error.h"

namespace {

constexpr uint32_t kSkipDotNames = 0x10;

// Opens a directory stream without following a link; ENOTDIR and ELOOP
// (not a directory) give a null stream and 0.
uint32_t OpenDirectory(const char *path, DIR **out) {
  *out = nullptr;
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR || errno == ELOOP) return 0;
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "opendir", static_cast<uint32_t>(errno), path);
    return VORN_ERR_SCAN_FAILED;
  }
  *out = fdopendir(fd);
  if (*out == nullptr) {
    close(fd);
    return VORN_ERR_SCAN_FAILED;
  }
  return 0;
}

uint32_t FillContext(FileOrDirHandle *h, ScanContext *context, DIR *dir, const char *path,
                     const void *pattern, uint64_t mask) {
  char *copy = vfs::CopyText(path);
  if (copy == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  context->directory.vfs.dir = dir;
  context->directory.vfs.path = copy;
  context->directory.vfs.fd = static_cast<int32_t>(h->groupId);
  context->unused32 = h->userId;
  context->pattern = const_cast<void *>(pattern);
  context->infoMask = mask;
  context->literalName = 0;
  return 0;
}

bool ReadableByUser(int dirFd, const char *name, uint32_t userId, uint32_t groupId) {
  if (userId == GetSavedFSUserId() && groupId == GetSavedFSGroupId())
    return faccessat(dirFd, name, R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
  if (SetFSAccessId(userId, groupId, nullptr) != 0) return false;
  bool ok = faccessat(dirFd, name, R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
  UnSetFSAccessId();
  return ok;
}

uint32_t ScanStep(ScanContext *context, ScanEntry *entry, bool directories) {
  if (context == nullptr || entry == nullptr || entry->info == nullptr) return 0xFFFFFFFEu;
  DIR *dir = context->directory.vfs.dir;
  if (dir == nullptr) return VORN_ERR_NO_MORE_ENTRIES;
  const char *dirPath = context->directory.vfs.path ? context->directory.vfs.path : "";
  const char *pattern = static_cast<const char *>(context->pattern);
  const uint32_t userId = context->unused32;
  const uint32_t groupId = static_cast<uint32_t>(context->directory.vfs.fd);
  const uint32_t match = directories ? entry->dirMatchAttributes : entry->fileMatchAttributes;
  const int dirFd = dirfd(dir);
  std::string full;
  struct stat st;
  bool accepted = false;
  bool denied = false;
  uint32_t result = 0;
  while (!accepted) {
    errno = 0;
    struct dirent *d = readdir(dir);
    if (d == nullptr) break;
    const char *name = context->literalName ? pattern : d->d_name;
    if (name == nullptr || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
      if (context->literalName) break;
      continue;
    }
    // Each pass takes one kind: where the directory says what an entry is,
    // the other pass's entries need no status call.
    if (!context->literalName && d->d_type != DT_UNKNOWN && (d->d_type == DT_DIR) != directories)
      continue;
    full = dirPath;
    if (full.empty() || full.back() != '/') full += '/';
    full += name;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != EACCES && errno != ENOENT) {
        VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "lstat", static_cast<uint32_t>(errno), full.c_str());
        result = VORN_ERR_SCAN_FILE_ENTRY;
        break;
      }
      if (context->literalName) break;
      continue;
    }
    bool take;
    bool readable = true;
    if (directories) {
      take = S_ISDIR(st.st_mode);
      readable = take && ReadableByUser(dirFd, name, userId, groupId);
    } else if (S_ISDIR(st.st_mode)) {
      take = false;
    } else if (S_ISLNK(st.st_mode)) {
      struct stat target;
      take = true;
      if (fstatat(dirFd, name, &target, 0) != 0) {
        if (errno == EACCES) take = false;
        else st.st_size = 0;
      } else {
        st.st_size = S_ISDIR(target.st_mode) ? 0 : target.st_size;
      }
    } else {
      take = true;
      readable = ReadableByUser(dirFd, name, userId, groupId);
    }
    if (take && (match & kSkipDotNames) && name[0] == '.') take = false;
    if (take && pattern && !context->literalName &&
        QZKRMatchName(2, pattern, name, 0) != QZKR_MATCH)
      take = false;
    // A restore's look-up of one name keeps the old answer: not found.
    if (take && !readable && context->literalName) take = false;
    accepted = take;
    denied = take && !readable;
    if (context->literalName) break;
  }
  if (entry->linuxPath) MemFree(entry->linuxPath);
  entry->linuxPath = nullptr;
  if (result == 0 && !accepted) result = VORN_ERR_NO_MORE_ENTRIES;
  // The path first: an entry whose record cannot be built is still named
  // in the skipped-data-sets log, never dropped without a word.
  if (result == 0) {
    entry->linuxPath = vfs::CopyText(full.c_str());
    if (entry->linuxPath == nullptr) result = VORN_ERR_OUT_OF_MEMORY;
  }
  if (result == 0) {
    const char *name = strrchr(full.c_str(), '/') + 1;
    entry->nameIsUTF8 = vfs::IsValidUtf8(name) ? 1 : 0;
    uint32_t fileType = entry->fileType = 0;
    result = FS_VFS_PopulatezInfoFromVFS(entry->info, entry->infoSize, &st, full.c_str(),
                                         context->infoMask, &fileType, entry->nameIsUTF8);
    entry->fileType = fileType;
  }
  if (result == 0) {
    entry->isDirectory = directories ? 1 : 0;
    entry->resourceRoot = 0;
    if (denied) result = VORN_ERR_ACCESS_DENIED;
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

void SetStreamPath(FileOrDirHandle *h, const char *path) {
  if (!vfs::EnsureStreams(h, 1)) return;
  StreamEntry *s0 = &h->streams[0];
  if (s0->handle.vfs.path) MemFree(s0->handle.vfs.path);
  s0->handle.vfs.path = vfs::CopyText(path);
  if (h->streamCount == 0) h->streamCount = 1;
}

}  // namespace

extern "C" void FS_VFS_SetScanMatchAttributesFromFlags(uint32_t flags, ScanEntry *entry) {
  if (entry == nullptr) return;
  entry->fileMatchAttributes = 0;
  entry->dirMatchAttributes = 0;
  if (flags & 0x4) entry->fileMatchAttributes = 16;
  if (flags & 0x10) entry->fileMatchAttributes += 8;
  if (flags & 0x8) entry->dirMatchAttributes = 16;
  if (flags & 0x20) entry->dirMatchAttributes += 8;
}

// Slot 0: the job's walk reads its entry's match attributes at every step;
// they follow the scan type of the engine's scan control.
extern "C" void FS_VFS_SetScanMatchAttributes(JobRecord *job) {
  if (job == nullptr || job->scanControl == nullptr) return;
  FS_VFS_SetScanMatchAttributesFromFlags(job->scanControl->scanType, &job->scanState.entry);
}

extern "C" uint32_t FS_VFS_InitScan(FileOrDirHandle *h, const void *pattern, uint64_t mask,
                                    ScanContext *context) {
  if (h == nullptr || context == nullptr) return 0xFFFFFFFEu;
  uint32_t result = SetFSAccessId(h->userId, h->groupId, h->userName);
  if (result != 0) return result;
  char *path = nullptr;
  const char *prefix = h->context.vfs.mountPrefix;
  if ((prefix && *prefix) || h->secondLinuxPath == nullptr) {
    result = FS_VFS_FixPathToVFS(prefix, h->path, &path, LocaleIsUTF8);
    struct stat st;
    if (result == 0 && stat(path, &st) != 0) {
      char *other = nullptr;
      if (FS_VFS_FixPathToVFS(prefix, h->path, &other, LocaleIsUTF8 ? 0 : 1) == 0) {
        MemFree(path);
        path = other;
      }
    }
  } else {
    path = vfs::CopyText(h->secondLinuxPath);
    if (path == nullptr) result = VORN_ERR_OUT_OF_MEMORY;
  }
  DIR *dir = nullptr;
  if (result == 0) {
    QZKRGenericStripEndSeparator(2, path);
    result = OpenDirectory(path, &dir);
  }
  UnSetFSAccessId();
  if (result == 0) {
    SetStreamPath(h, path);
    result = FillContext(h, context, dir, path, pattern, mask);
    if (result != 0 && dir) closedir(dir);
  }
  if (path) MemFree(path);
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" uint32_t FS_VFS_ReInitScan(ScanContext *context) {
  if (context && context->directory.vfs.dir) rewinddir(context->directory.vfs.dir);
  return 0;
}

extern "C" uint32_t FS_VFS_EndScan(ScanContext *context) {
  if (context == nullptr) return 0;
  uint32_t result = 0;
  if (context->directory.vfs.dir && closedir(context->directory.vfs.dir) != 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "closedir", static_cast<uint32_t>(errno), nullptr);
    result = 0xFFFFFFFFu;
  }
  context->directory.vfs.dir = nullptr;
  if (context->directory.vfs.path) MemFree(context->directory.vfs.path);
  context->directory.vfs.path = nullptr;
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" uint32_t FS_VFS_ScanNextFileEntry(ScanContext *context, ScanEntry *entry) {
  return ScanStep(context, entry, false);
}

extern "C" uint32_t FS_VFS_ScanNextDirectoryEntry(ScanContext *context, ScanEntry *entry) {
  return ScanStep(context, entry, true);
}

extern "C" uint32_t FS_VFS_RestoreInitScan(FileOrDirHandle *h, const void *name, uint64_t mask,
                                           ScanContext *context) {
  if (h == nullptr || context == nullptr) return 0xFFFFFFFEu;
  // The looked-up name is joined to the directory: one plain component only.
  if (!vfs::IsSafeName(static_cast<const char *>(name))) return VORN_ERR_INVALID_PATH;
  char *path = nullptr;
  uint32_t result = FS_VFS_FixBytePathToVFS(h->context.vfs.mountPrefix,
                                            h->isDirectory ? h->linuxPath : h->secondLinuxPath,
                                            &path);
  if (result != 0) return result;
  vfs::MemHolder hold(path);
  result = SetFSAccessId(h->userId, h->groupId, h->userName);
  if (result != 0) return result;
  DIR *dir = nullptr;
  result = OpenDirectory(path, &dir);
  if (result == 0 && dir == nullptr) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "opendir", ENOTDIR, path);
    result = VORN_ERR_SCAN_FAILED;
  }
  uint32_t unset = UnSetFSAccessId();
  if (result == 0) result = unset;
  if (result == 0) {
    SetStreamPath(h, path);
    result = FillContext(h, context, dir, path, name, mask);
    context->literalName = 1;
  }
  if (result != 0 && dir) closedir(dir);
  VORN_DEBUG_EXIT(result);
  return result;
}
