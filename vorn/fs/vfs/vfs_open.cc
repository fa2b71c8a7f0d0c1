// vfs_open.cc: opening a Linux entry's streams and the open rights.
//
// The entry is opened as the connection's user, without following a
// symbolic link and without blocking, and the descriptor is checked with
// fstat to be the regular file or directory the scan described (same device
// and inode), so a link or FIFO swapped in after the scan is never opened.
// Extended attributes are listed and sized on that descriptor.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

#include "agent_globals.h"
#include "convert.h"
#include "debug_log.h"
#include "fs_access_id.h"
#include "quillpost.h"
#include "vfs.h"
#include "vfs_internal.h"
#include "vorn_error.h"

namespace {

// Turns an open mode into rights and flags, then uses them to open an entry, verify it, lock it
// and fill stream 0, with the extended attributes in the slots after it. FS_VFS_ComputeOpenRights
// is plain bit arithmetic; FS_VFS_Open does the system calls between SetFSAccessId and
// UnSetFSAccessId. Once stream 0 holds the path and descriptor, they are released through
// FS_VFS_Close. Special files, and links that are not to be followed, succeed with a path and no
// descriptor.
constexpr uint32_t kWriteRight = 0x8;

// Opening a device or FIFO can have side effects and a socket cannot be opened at all, so
// FS_VFS_Open tests this before any open().
bool IsSpecial(uint32_t mode) {
  return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

// utf8Name gets the raw bytes whatever their encoding, cut to the field's size. displayName goes
// through wide characters to the local encoding; a failure leaves it empty and is only logged, so
// one odd name does not stop the listing.
void FillEADisplayName(StreamEntry *s, const char *name) {
  snprintf(s->utf8Name, sizeof(s->utf8Name), "%s", name);
  s->displayName[0] = 0;
  if (!vfs::IsValidUtf8(name)) {
    snprintf(s->displayName, sizeof(s->displayName), "%s", name);
    return;
  }
  wchar_t *wide = nullptr;
  uint32_t length = 0;
  uint32_t r = KRV_UTF8ToUnicode(name, &wide, &length);
  if (r == 0) {
    char *local = nullptr;
    uint32_t size = 0;
    r = KRV_UnicodeToLocal(wide, &size, &local);
    // The strict comparison leaves room for the terminator. A name that is too long is dropped
    // rather than cut, which could split a multibyte character.
    if (r == 0 && strlen(local) < sizeof(s->displayName))
      memcpy(s->displayName, local, strlen(local) + 1);
    else if (r == 0)
      r = VORN_ERR_OUT_OF_MEMORY;
    if (local) MemFree(local);
  }
  if (wide) MemFree(wide);
  if (r != 0) VORN_DEBUG_PRINT(DBG_OPENS, 2, "EA Name conversion: %d", static_cast<int>(r));
}

// Lists the attributes of the open descriptor into streams 1..n.
uint32_t OpenEAStreams(FileOrDirHandle *h, int fd) {
  char *list = nullptr;
  char **names = nullptr;
  int32_t count = FS_VFS_GetEACountAndNameListFd(fd, &list, &names);
  if (count < 0) return VORN_ERR_OPEN_DATA_STREAM;
  vfs::MemHolder holdList(list), holdNames(names);
  VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 0, "No. of EAs are: %d\n", count);
  if (count == 0) return 0;
  // With streamCount 1 and three attributes this asks for four entries, and the attributes land in
  // 1 to 3. streamCount itself is not raised; eaCount carries the rest, which is why FS_VFS_Lock
  // bounds its index by the sum.
  if (!vfs::EnsureStreams(h, h->streamCount + static_cast<uint32_t>(count)))
    return VORN_ERR_OUT_OF_MEMORY;
  for (int32_t i = 0; i < count; ++i) {
    StreamEntry *s = &h->streams[h->streamCount + i];
    FS_VFS_InitStreamEntry(s);
    FillEADisplayName(s, names[i]);
    // A null buffer of size 0 makes fgetxattr return the value's length without reading it. An
    // attribute that cannot be sized is kept with size 0.
    ssize_t size = fgetxattr(fd, names[i], nullptr, 0);
    s->size = size < 0 ? 0 : static_cast<uint64_t>(size);
    s->eaWord = 0;
    s->kind = FS_STREAM_KIND_EA;
    h->eaCount = static_cast<uint32_t>(i + 1);
  }
  return 0;
}

}  // namespace

// Overwrites any path pointer without freeing it, so it suits only an entry that owns nothing. The
// descriptor is set after the memset because 0 is a valid descriptor.
extern "C" void FS_VFS_InitStreamEntry(StreamEntry *stream) {
  if (stream == nullptr) return;
  memset(stream, 0, sizeof(*stream));
  stream->handle.vfs.fd = FS_VFS_NO_DESCRIPTOR;
  // Zero would mean root, so an unknown owner is all bits set until FS_VFS_SetOwnerID finds one.
  stream->ownerUser = 0xFFFFFFFFu;
  stream->ownerGroup = 0xFFFFFFFFu;
}

// Each output pointer may be null. For example, openMode 0x40202 has type 2: rights become
// 0x80000019, tolerant becomes 1, and the flags are the defaults without 0x4 and with
// FS_KEEP_TIMES.
extern "C" uint32_t FS_VFS_ComputeOpenRights(FileOrDirHandle *, uint32_t openMode,
                                             uint32_t defaultFlags, uint32_t, uint32_t,
                                             ScanEntry *, uint32_t *rights, uint64_t *tolerant,
                                             uint32_t *openModeFlags, uint64_t) {
  uint32_t type = openMode & 0xF;
  if (rights) *rights = 0x80000011u | (type <= 2 ? kWriteRight : 0);
  if (tolerant) {
    // Type 0 and types above 3 leave *tolerant as it was, so the caller must set it beforehand.
    if (type == 1 || type == 3) *tolerant = 0;
    else if (type == 2) *tolerant = 1;
  }
  uint32_t flags = defaultFlags;
  if (openMode & (0x100 | 0x100000)) flags &= ~0x2u;
  if (openMode & 0x200) flags &= ~0x4u;
  if (openMode & 0x40000) flags |= FS_KEEP_TIMES;
  if (openMode & 0x80000) flags &= ~0x40u;
  if (openModeFlags) *openModeFlags = flags;
  return 0;
}

extern "C" uint32_t FS_VFS_Open(FileOrDirHandle *h, uint32_t rights, uint32_t openModeFlags,
                                ScanEntry *openInfo, uint64_t tolerant, uint32_t) {
  if (h == nullptr || openInfo == nullptr || openInfo->info == nullptr ||
      (openModeFlags & FS_PRIMARY_DATA_STREAM) == 0 || h->linuxPath == nullptr) {
    VORN_DEBUG_PRINT(DBG_DATA_STREAMS, 3,
                     "fileOrDirHandle or info is NULL. openModeFlags & FS_PRIMARY_DATA_STREAM=%d",
                     static_cast<int>(openModeFlags & FS_PRIMARY_DATA_STREAM));
    return 0xFFFFFFFFu;
  }
  const zInfo *info = vfs::Info(openInfo->info);
  const bool isDir = openInfo->isDirectory != 0;
  // Linux refuses to open a directory for writing. Without the right, the entry also skips the
  // lockf step below.
  if (isDir || openInfo->resourceRoot != 0) rights &= ~kWriteRight;
  char *pathCopy = vfs::CopyText(h->linuxPath);
  if (pathCopy == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  if (!vfs::EnsureStreams(h, 1)) {
    MemFree(pathCopy);
    return VORN_ERR_OUT_OF_MEMORY;
  }
  StreamEntry *s0 = &h->streams[0];
  const bool isLink = (info->attributes & ZATTR_SYMBOLIC_LINK) != 0;
  const bool followLink = isLink && (openModeFlags & FS_OPEN_SYMLINK) && !isDir;
  // This returns before the user switch, so there is no identity to restore. Stream 0 takes over
  // pathCopy, and streamCount is not touched.
  if ((isLink && !followLink) || IsSpecial(info->unixMode)) {
    if (s0->handle.vfs.path) MemFree(s0->handle.vfs.path);
    s0->handle.vfs.path = pathCopy;
    if (!isLink) s0->kind = FS_STREAM_KIND_SPECIAL;
    return 0;
  }
  // Once this succeeds, every path must reach UnSetFSAccessId, so later errors are carried in
  // result instead of being returned at once.
  uint32_t result = SetFSAccessId(h->userId, h->groupId, h->userName);
  if (result != 0) {
    MemFree(pathCopy);
    return result;
  }
  // O_NOFOLLOW guards only the last path component; links in parent directories are still
  // followed.
  const int base = O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  // Write access is wanted for the lock, not for changing data: lockf needs a writable descriptor.
  bool readWrite = (rights & kWriteRight) != 0, readOnlyTolerant = false;
  int fd = open(pathCopy, base | (readWrite ? O_RDWR : O_RDONLY));
  if (fd < 0 && readWrite && errno == EROFS) {
    // A read-only mount: read it without the write lock.
    readWrite = false;
    fd = open(pathCopy, base | O_RDONLY);
  }
  // A file with the append-only attribute refuses a writable open with EPERM unless O_APPEND is
  // given.
  if (fd < 0 && errno == EPERM)
    fd = open(pathCopy, base | O_APPEND | (readWrite ? O_RDWR : O_RDONLY));
  // A missing write permission or a running executable blocks only the writable open, so a
  // tolerant caller gets a read-only descriptor with no lock.
  if (fd < 0 && (errno == EACCES || errno == ETXTBSY) && tolerant) {
    fd = open(pathCopy, base | O_RDONLY | O_APPEND);
    if (fd >= 0) { readWrite = false; readOnlyTolerant = true; }
  }
  // Saved now because the fstat and close calls below can change errno.
  int openErrno = errno;
  if (fd >= 0) {
    struct stat st;
    bool same = fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
    // A followed link has its target's inode, not the scanned one, so the comparison is skipped
    // for it. It also needs the mask bit that marks the scanned values as filled in.
    if (same && !followLink && (info->mask & ZINFO_MASK_STANDARD) &&
        (st.st_dev != info->device || st.st_ino != info->inode))
      same = false;
    if (!same) {
      close(fd);
      fd = -1;
      openErrno = ESTALE;
    }
  }
  if (fd < 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "open", static_cast<uint32_t>(openErrno), pathCopy);
    result = openErrno == ETXTBSY ? VORN_ERR_DATA_SET_IN_USE : VORN_ERR_OPEN_DATA_STREAM;
  } else {
    s0->lockState = FS_LOCK_STATE_NONE;
    if ((h->flags & QP_FLAG_SUPPORTED) != 0) {
      // A verified mail database is read without the whole-file lock; the
      // backup path locks it while it reads. Without the mail support the
      // file is an ordinary file.
      QP_FS_VFS_CheckForQuillpostDatabaseSignature(h, fd);
      if ((h->flags & QP_FLAG_SIGNATURE) != 0) h->flags |= QP_FLAG_VERIFIED_OPEN;
    }
    if (readWrite && (h->flags & 0x10) == 0) {
      // Length 0 at offset 0 covers the whole file however far it grows, and F_TLOCK does not
      // wait. Such locks belong to the process, so closing any other descriptor of this file would
      // drop them.
      if (lockf(fd, F_TLOCK, 0) != 0) {
        int lockErrno = errno;
        if (lockErrno != EAGAIN && !tolerant) {
          VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 0, "Lock failed %d", lockErrno);
          close(fd);
          fd = -1;
          result = (lockErrno == ENOLCK || lockErrno == EINVAL) ? VORN_ERR_DATA_SET_IN_USE
                                                                : VORN_ERR_OPEN_DATA_STREAM;
        }
      }
      if (fd >= 0) s0->lockState = FS_LOCK_STATE_LOCKF;
    } else if (!readWrite && tolerant) {
      s0->lockState = FS_LOCK_STATE_TOLERANT;
    }
    (void)readOnlyTolerant;
    if (fd >= 0) {
      if (s0->handle.vfs.path) MemFree(s0->handle.vfs.path);
      s0->handle.vfs.path = pathCopy;
      // Ownership has moved to stream 0; clearing the pointer keeps the MemFree at the end from
      // freeing it too.
      pathCopy = nullptr;
      s0->handle.vfs.fd = fd;
      s0->size = info->dataSize;
      h->streamCount = 1;
      if (openModeFlags & FS_KEEP_TIMES) {
        h->savedAccessTime = info->accessTime;
        h->savedModifyTime = info->modifyTime;
      }
      if (openModeFlags & FS_EXTENDED_ATTRIBUTES) result = OpenEAStreams(h, fd);
    }
  }
  uint32_t unset = UnSetFSAccessId();
  // The first error wins, but a failure to restore the identity alone also fails the open.
  if (result == 0) result = unset;
  // A descriptor closed earlier was set to -1, so this runs only when stream 0 owns it, for
  // example after the attribute listing failed.
  if (result != 0 && fd >= 0) {
    FS_VFS_Close(h, openModeFlags & FS_KEEP_TIMES);
    h->streamCount = 0;
    h->eaCount = 0;
  }
  if (pathCopy) MemFree(pathCopy);
  VORN_DEBUG_EXIT(result);
  return result;
}
