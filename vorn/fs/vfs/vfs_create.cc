// vfs_create.cc: bringing entries into existence during restore: files,
// directories, special files and their missing parents, sizes, hard and
// symbolic links, the parent directories of links.
//
// Everything is made as the restoring user, and below the resource's mount
// point nothing follows a link: the directories are walked one component at
// a time (openat with O_NOFOLLOW), the entry is made relative to its
// directory's descriptor, so a link planted at any component is refused
// instead of followed. A directory that was just made is not opened.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "convert.h"
#include "debug_log.h"
#include "fs_access_id.h"
#include "krvut_strings.h"
#include "vfs.h"
#include "vfs_internal.h"
#include "vorn_error.h"

namespace {

constexpr uint32_t kRestoreExisting = 0x10;

bool IsSpecialType(uint32_t t) {
  return t == FS_FILE_TYPE_FIFO || t == FS_FILE_TYPE_CHAR_DEVICE || t == FS_FILE_TYPE_BLOCK_DEVICE;
}

// A directory descriptor for the walk, closed on scope exit.
struct DirFd {
  int fd = -1;
  DirFd() = default;
  explicit DirFd(int f) : fd(f) {}
  ~DirFd() { if (fd >= 0) close(fd); }
  DirFd(const DirFd &) = delete;
  DirFd &operator=(const DirFd &) = delete;
  void reset(int f) { if (fd >= 0) close(fd); fd = f; }
};

// Where a restored entry goes: the directory the walk starts from (the
// resource's mount point, which comes from the mount table and may be
// reached through links), the components below it, which come from the
// engine and are walked without following any link, and the joined Linux
// path that the stream records.
struct Target {
  std::string start;                    // "" for the working directory
  std::vector<std::string> components;  // the last one is the entry
};

bool SplitTarget(const char *prefix, const char *path, Target &t) {
  std::string rest;
  if (prefix != nullptr && strchr(prefix, '/') != nullptr) {
    t.start = prefix;
    rest = path;
  } else {
    std::string joined = prefix ? std::string(prefix) + path : std::string(path);
    if (!joined.empty() && joined[0] == '/') t.start = "/";
    rest = joined;
  }
  size_t at = 0;
  while (at <= rest.size()) {
    size_t next = rest.find('/', at);
    if (next == std::string::npos) next = rest.size();
    if (next > at) t.components.push_back(rest.substr(at, next - at));
    at = next + 1;
  }
  return !t.components.empty();
}

// Opens the directory that holds the entry, component by component from
// the start, refusing to pass a symbolic link (O_NOFOLLOW with O_DIRECTORY
// fails on one). With `makeMissing` a missing directory is made (0755) and
// entered. Answers the descriptor, or -1 with errno set.
int OpenParent(const Target &t, bool makeMissing) {
  DirFd dir(t.start.empty() ? open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                            : open(t.start.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return -1;
  const int walkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  for (size_t i = 0; i + 1 < t.components.size(); ++i) {
    const char *name = t.components[i].c_str();
    int next = openat(dir.fd, name, walkFlags);
    if (next < 0 && errno == ENOENT && makeMissing) {
      if (mkdirat(dir.fd, name, 0755) != 0 && errno != EEXIST) return -1;
      next = openat(dir.fd, name, walkFlags);
    }
    if (next < 0) {
      if (errno == ENOTDIR || errno == ELOOP) {
        struct stat st;
        if (fstatat(dir.fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
          errno = ELOOP;  // a link where a directory should be
      }
      return -1;
    }
    dir.reset(next);
  }
  int fd = dir.fd;
  dir.fd = -1;
  return fd;
}

void ReportParentFailure(int error) {
  VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1,
                   "open/mkdir failed while creating non existant node in the restore path %d\n",
                   error);
}

// A path of the record in the local code set (wide family) or as bytes.
uint32_t RecordPath(const RestoreLinkRecord *link, const void *path, std::string &out) {
  if (path == nullptr) return VORN_ERR_INVALID_PATH;
  if (QZKRIsNameSpaceUnicode(static_cast<int32_t>(link->nameSpace))) {
    char *bytes = nullptr;
    uint32_t n = 0;
    uint32_t r = KRV_UnicodeToLocal(static_cast<const wchar_t *>(path), &n, &bytes);
    if (r != 0) return r;
    out = bytes;
    MemFree(bytes);
  } else {
    out = static_cast<const char *>(path);
  }
  return vfs::PathHasNoDotComponents(out.c_str()) ? 0 : VORN_ERR_INVALID_PATH;
}

}  // namespace

extern "C" uint32_t FS_VFS_Create(FileOrDirHandle *h, uint32_t, uint32_t rights,
                                  uint64_t attributes, uint32_t mode, void *keyOut,
                                  const wchar_t *, uint32_t restoreFlags, uint64_t fullPath,
                                  RestoreLinkRecord *link, void *record) {
  if (h == nullptr) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "fileOrDirHandle is NULL.\n");
    return 0xFFFFFFFFu;
  }
  if (mode == 2) return VORN_ERR_WRITE_EXTENDED_ATTRIBUTE;
  if (mode == 3) return 0;
  StreamEntry *stream = static_cast<StreamEntry *>(keyOut);
  if (stream == nullptr) return 0xFFFFFFFFu;
  uint32_t result = SetFSAccessId(h->userId, h->groupId, h->userName);
  if (result != 0) return result;
  const bool isDir = (attributes & ZATTR_DIRECTORY) != 0;
  const bool existing = (restoreFlags & kRestoreExisting) != 0;
  const uint16_t linkFlags = link ? link->flags : 0;
  int flags = O_NOFOLLOW | O_CLOEXEC;
  if (isDir) {
    flags |= existing ? (O_DIRECTORY | O_RDONLY) : O_RDWR;
  } else if (existing) {
    flags |= (linkFlags & 0x8) ? (O_CREAT | O_TRUNC) : (O_RDWR | O_CREAT);
  } else {
    flags |= (linkFlags & 0x4) ? O_CREAT : (O_CREAT | O_TRUNC);
  }
  if (rights & 0x2) flags = (flags & ~O_ACCMODE) | O_RDWR;
  if (isDir && existing) flags = (flags & ~O_ACCMODE) | O_RDONLY;
  const char *prefix = h->context.vfs.mountPrefix;
  char *path = nullptr;
  bool recordPath = true;
  result = FS_VFS_FixBytePathToVFS(prefix, h->linuxPath, &path);
  vfs::MemHolder holdPath(path);
  Target target;
  if (result == 0 && !SplitTarget(prefix, h->linuxPath, target)) result = VORN_ERR_INVALID_PATH;
  if (result == 0) {
    VORN_DEBUG_PRINT(0xA0, 3, "path %s, filetype %x, buffer %p\n", path, h->fileType, record);
    const zInfo *info = vfs::Info(record);
    const char *name = target.components.back().c_str();
    int fd = -1;
    bool done = false;  // success without a descriptor
    int error = 0;
    if ((linkFlags & 0x2) && (linkFlags & 0x4)) {
      done = true;
    } else if (info != nullptr && h->fileType == FS_FILE_TYPE_SOCKET) {
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "Cannot restore sockets - %s\n", path);
      done = true;
      recordPath = false;
    } else {
      // The first pass takes the parents as they are; the second, with the
      // full-path flag, makes the missing ones and then the entry.
      for (int pass = 0; pass < 2 && fd < 0 && !done; ++pass) {
        const bool parents = pass == 1;
        if (parents && (fullPath == 0 || (info == nullptr && !h->isDirectory))) break;
        if (parents) VORN_DEBUG_PRINT(0xA0, 3, "path %s, filetype %x\n", path, h->fileType);
        DirFd parent(OpenParent(target, parents));
        if (parent.fd < 0) {
          error = errno;
          if (parents) ReportParentFailure(error);
          continue;
        }
        if (h->isDirectory && (parents || !existing || strpbrk(path, "*?") != nullptr)) {
          done = mkdirat(parent.fd, name, 0755) == 0 || (errno == EEXIST && (parents || existing));
          error = errno;
          if (parents && !done) ReportParentFailure(error);
        }
        if (done || info == nullptr || (h->isDirectory && (parents || !existing))) continue;
        if (IsSpecialType(h->fileType)) {
          if (existing) {
            done = true;
          } else {
            done = mknodat(parent.fd, name, info->unixMode,
                           static_cast<dev_t>(static_cast<int32_t>(info->unixRdev))) == 0;
            error = errno;
          }
        } else {
          // O_NONBLOCK so that a FIFO found at the name cannot stall the
          // restore; it is cleared again for the data.
          fd = openat(parent.fd, name, flags | O_NONBLOCK, 0600);
          error = errno;
          if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        }
        if (parents && fd < 0 && !done) ReportParentFailure(error);
      }
      if (fd < 0 && !done && (info != nullptr || h->isDirectory)) {
        if (h->isDirectory) {
          result = VORN_ERR_CREATE_DIRECTORY_ENTRY;
        } else if (error == ENXIO || error == ENODEV) {
          VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "%s",
                           "Error opening special device files.\nDevice doesn't exists...Skipping!!!\n");
        } else {
          VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "open error %d\n", error);
          result = error == ETXTBSY ? VORN_ERR_DATA_SET_IN_USE : VORN_ERR_CREATE_FILE;
        }
      }
    }
    if (stream->handle.vfs.fd >= 0 && fd >= 0) close(stream->handle.vfs.fd);
    if (fd >= 0) stream->handle.vfs.fd = fd;
  }
  uint32_t unset = UnSetFSAccessId();
  if (result == 0) result = unset;
  if (result == 0 && recordPath && path) {
    if (stream->handle.vfs.path) MemFree(stream->handle.vfs.path);
    stream->handle.vfs.path = static_cast<char *>(holdPath.release());
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" uint32_t FS_VFS_SetFileSize(FileOrDirHandle *h, uint64_t size, int32_t index) {
  if (h == nullptr || h->streams == nullptr || index < 0) return VORN_ERR_INVALID_PARAMETER;
  StreamEntry *s = &h->streams[index];
  VORN_DEBUG_PRINT(DBG_FILE_SYSTEM, 3, "path %s, size %lu\n",
                   s->handle.vfs.path ? s->handle.vfs.path : "", static_cast<unsigned long>(size));
  if (IsSpecialType(h->fileType) || h->fileType == FS_FILE_TYPE_SOCKET) return 0;
  uint32_t result = SetFSAccessId(h->userId, h->groupId, h->userName);
  if (result != 0) return result;
  if (!h->isDirectory) {
    int r;
    if (s->handle.vfs.fd >= 0) {
      r = ftruncate(s->handle.vfs.fd, static_cast<off_t>(size));
    } else {
      int fd = s->handle.vfs.path ? open(s->handle.vfs.path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
      r = fd < 0 ? -1 : ftruncate(fd, static_cast<off_t>(size));
      int saved = errno;
      if (fd >= 0) close(fd);
      errno = saved;
    }
    if (r != 0) result = static_cast<uint32_t>(errno ? errno : EINVAL);
  }
  uint32_t unset = UnSetFSAccessId();
  if (result == 0) result = unset;
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" uint32_t FS_VFS_Link(FileOrDirHandle *h, RestoreLinkRecord *link, uint64_t, uint64_t,
                                uint64_t) {
  if (h == nullptr || link == nullptr) return VORN_ERR_INVALID_PARAMETER;
  std::string existing, created;
  uint32_t result = RecordPath(link, link->existingPath, existing);
  if (result == 0) result = RecordPath(link, link->newPath, created);
  if (result != 0) return result;
  result = SetFSAccessId(h->userId, h->groupId, h->userName);
  if (result != 0) return result;
  if (::link(existing.c_str(), created.c_str()) != 0) {
    int e = errno;
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "link", static_cast<uint32_t>(e), created.c_str());
    switch (e) {
      case EXDEV: result = VORN_ERR_NOT_SUPPORTED; break;
      case EACCES: case EROFS: case EMLINK: result = VORN_ERR_ACCESS_DENIED; break;
      case ENAMETOOLONG: case ENOENT: result = VORN_ERR_INVALID_PATH; break;
      case EEXIST: result = VORN_ERR_DATA_SET_NAME_IN_USE; break;
      default: result = VORN_ERR_CREATE_FILE; break;
    }
  }
  uint32_t unset = UnSetFSAccessId();
  if (result == 0) result = unset;
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" uint32_t FS_VFS_CreateSoftLink(FileOrDirHandle *h, RestoreLinkRecord *link, uint64_t,
                                          uint64_t, uint64_t, uint64_t) {
  if (h == nullptr || link == nullptr || link->target == nullptr || link->newPath == nullptr)
    return VORN_ERR_INVALID_PARAMETER;
  char *target = nullptr, *created = nullptr;
  uint32_t n = 0;
  uint32_t result = KRV_UnicodeToLocal(link->target, &n, &target);
  if (result == 0)
    result = QZKRIsNameSpaceUnicode(static_cast<int32_t>(link->nameSpace))
                 ? KRV_UnicodeToLocal(static_cast<const wchar_t *>(link->newPath), &n, &created)
                 : (created = vfs::CopyText(static_cast<const char *>(link->newPath)))
                       ? 0u
                       : VORN_ERR_OUT_OF_MEMORY;
  vfs::MemHolder holdTarget(target), holdCreated(created);
  if (result != 0) return result;
  // The target is data (it may name anything); the link's own path must not
  // climb out of the restore target.
  if (!vfs::PathHasNoDotComponents(created)) return VORN_ERR_INVALID_PATH;
  result = SetFSAccessId(h->userId, h->groupId, h->userName);
  if (result != 0) return result;
  if (symlink(target, created) != 0) {
    int e = errno;
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "symlink", static_cast<uint32_t>(e), created);
    switch (e) {
      case EPERM: result = VORN_ERR_NOT_SUPPORTED; break;
      case EACCES: result = VORN_ERR_ACCESS_DENIED; break;
      case ENOENT: result = 0; break;
      case ENOTDIR: result = VORN_ERR_INVALID_PATH; break;
      default: result = VORN_ERR_CREATE_FILE; break;
    }
  }
  uint32_t unset = UnSetFSAccessId();
  if (result == 0) result = unset;
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" uint32_t FS_VFS_CreateParentPath(FileOrDirHandle *h, const wchar_t *, uint32_t,
                                            uint32_t) {
  // Makes the missing directories above the entry (mode 0755, existing ones
  // accepted) as the restoring user, so that a link can be made there.
  if (h == nullptr || h->linuxPath == nullptr) return 0;
  Target target;
  if (!vfs::PathHasNoDotComponents(h->linuxPath) ||
      !SplitTarget(h->context.vfs.mountPrefix, h->linuxPath, target))
    return VORN_ERR_INVALID_PATH;
  if (target.components.size() < 2) return 0;  // its directory is the start
  uint32_t result = SetFSAccessId(h->userId, h->groupId, h->userName);
  if (result != 0) return result;
  DirFd parent(OpenParent(target, true));
  if (parent.fd < 0) {
    ReportParentFailure(errno);
    result = VORN_ERR_CREATE_DIRECTORY_ENTRY;
  }
  uint32_t unset = UnSetFSAccessId();
  if (result == 0) result = unset;
  VORN_DEBUG_EXIT(result);
  return result;
}
