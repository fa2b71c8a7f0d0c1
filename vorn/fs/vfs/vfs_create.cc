// vfs_create.cc: bringing entries into existence during restore: files,
// directories, special files and their missing parents, sizes, hard and
// symbolic links, the parent directories of links.
//
// Everything is made as the restoring user. The entry itself is opened
// with O_NOFOLLOW, so a symbolic link planted at its name is refused
// instead of followed; a directory that was just made is not opened.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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

int MakeDirectory(const char *path) {
  return (mkdir(path, 0755) == 0 || errno == EEXIST) ? 0 : -1;
}

// Makes every missing directory of `path` (a Linux path); the last
// component is opened as a file with `flags` unless `lastIsDirectory`.
// Answers the descriptor of the file, 0 for a directory, or -1.
int MakeParents(const std::string &path, bool lastIsDirectory, int flags) {
  size_t at = 1;
  for (;;) {
    size_t next = path.find('/', at);
    bool last = next == std::string::npos || next + 1 == path.size();
    std::string prefix = path.substr(0, last ? std::string::npos : next);
    if (last) {
      int r = lastIsDirectory ? MakeDirectory(prefix.c_str()) : open(prefix.c_str(), flags, 0600);
      if (r < 0)
        VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1,
                         "open/mkdir failed while creating non existant node in the restore path %d\n",
                         errno);
      return r;
    }
    if (MakeDirectory(prefix.c_str()) != 0) {
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1,
                       "open/mkdir failed while creating non existant node in the restore path %d\n",
                       errno);
      return -1;
    }
    at = next + 1;
  }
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
  char *path = nullptr;
  bool recordPath = true;
  result = FS_VFS_FixBytePathToVFS(h->context.vfs.mountPrefix, h->linuxPath, &path);
  vfs::MemHolder holdPath(path);
  if (result == 0) {
    VORN_DEBUG_PRINT(0xA0, 3, "path %s, filetype %x, buffer %p\n", path, h->fileType, record);
    const zInfo *info = vfs::Info(record);
    int fd = -1;
    bool done = false;  // success without a descriptor
    int error = 0;
    if ((linkFlags & 0x2) && (linkFlags & 0x4)) {
      done = true;
    } else {
      if (h->isDirectory) {
        if (!existing) {
          done = mkdir(path, 0755) == 0;
        } else if (strpbrk(path, "*?") != nullptr) {
          done = MakeDirectory(path) == 0;
        }
        error = errno;
      }
      if (info != nullptr && !done) {
        if (IsSpecialType(h->fileType)) {
          if (!existing) {
            done = mknod(path, info->unixMode, static_cast<dev_t>(static_cast<int32_t>(info->unixRdev))) == 0;
            error = errno;
          } else {
            done = true;
          }
        } else if (h->fileType == FS_FILE_TYPE_SOCKET) {
          VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "Cannot restore sockets - %s\n", path);
          done = true;
          recordPath = false;
        } else if (!(h->isDirectory && !existing)) {
          fd = open(path, flags, 0600);
          error = errno;
        }
      }
      if (fd < 0 && !done && fullPath != 0 && (info != nullptr || h->isDirectory)) {
        int r = MakeParents(path, h->isDirectory != 0, flags);
        error = errno;
        if (r >= 0 && !h->isDirectory) fd = r;
        else if (r == 0) done = true;
        VORN_DEBUG_PRINT(0xA0, 3, "path %s, filetype %x\n", path, h->fileType);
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
  char *path = nullptr;
  uint32_t result = FS_VFS_FixBytePathToVFS(h->context.vfs.mountPrefix, h->linuxPath, &path);
  if (result != 0) return result;
  vfs::MemHolder hold(path);
  std::string parent(path);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  size_t slash = parent.rfind('/');
  if (slash == std::string::npos || slash == 0) return 0;
  parent.resize(slash);
  result = SetFSAccessId(h->userId, h->groupId, h->userName);
  if (result != 0) return result;
  if (MakeParents(parent, true, 0) < 0) result = VORN_ERR_CREATE_DIRECTORY_ENTRY;
  uint32_t unset = UnSetFSAccessId();
  if (result == 0) result = unset;
  VORN_DEBUG_EXIT(result);
  return result;
}
