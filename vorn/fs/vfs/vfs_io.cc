// vfs_io.cc: reading, writing and closing the streams of a Linux entry,
// symbolic-link targets, deletes, stream locks and the slots that have
// nothing to do on Linux.
//
// Attribute streams move whole values: a value read in pieces is fetched
// once into a buffer at position 0; a value written in pieces is gathered
// in order and set when the last piece arrives. Pieces that run past the
// declared size, arrive out of order or declare more than 64 KiB are
// refused, so an engine cannot make the layer write outside the buffer.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>

#include "agent_globals.h"
#include "convert.h"
#include "debug_log.h"
#include "fs_access_id.h"
#include "krvut_strings.h"
#include "vfs.h"
#include "vfs_internal.h"
#include "vorn_error.h"

namespace {

// Data and attribute streams share one array, and a valid index is below this sum.
uint32_t StreamTotal(const FileOrDirHandle *h) { return h->streamCount + h->eaCount; }

// Stream 0 carries the path of an entry that was not opened (a link, a
// special file) while the stream count is still 0; Close releases it too.
uint32_t StreamsToClose(const FileOrDirHandle *h) {
  // An unopened link with two attributes has a stream count of 0 and still gives 1 + 2 = 3
  // entries, where StreamTotal would give 2.
  return (h->streamCount ? h->streamCount : 1) + h->eaCount;
}

// The pointer is reset because ReadEA and WriteEA take null to mean that no value is in progress.
void FreeValue(StreamEntry *s) {
  if (s->valueBuffer) MemFree(s->valueBuffer);
  s->valueBuffer = nullptr;
}

// Delivers an attribute value in pieces from a buffer filled at position 0. A value of 10 bytes
// read 4 at a time gives 4, 4 and 2, and the buffer goes with the third piece. FS_VFS_Read moves
// the cursor between calls; this method just reads it.
uint32_t ReadEA(FileOrDirHandle *h, StreamEntry *s, ReadCursor *cursor, uint32_t count,
                uint8_t *dest, uint32_t *got) {
  uint64_t position = cursor->position;
  if (position == 0) {
    // Starting again at 0 drops what an earlier, unfinished read left behind and fetches the value
    // anew.
    FreeValue(s);
    uint64_t size = s->size;
    // The limit is tested before the size is used for an allocation.
    if (size > FS_VFS_EA_VALUE_MAX) return VORN_ERR_READ_EXTENDED_ATTRIBUTES;
    uint8_t *value = static_cast<uint8_t *>(MemAlloc(size ? size : 1));
    if (value == nullptr) {
      VORN_DEBUG_PRINT(DBG_SIZE_DETAILS, 1, "%s", "Out of memory!");
      return VORN_ERR_OUT_OF_MEMORY;
    }
    const StreamEntry *s0 = &h->streams[0];
    // Without a descriptor the path form is used, and lgetxattr reads a link's own attribute
    // instead of following it.
    ssize_t n = s0->handle.vfs.fd >= 0 ? fgetxattr(s0->handle.vfs.fd, s->utf8Name, value, size)
                                       : lgetxattr(s0->handle.vfs.path, s->utf8Name, value, size);
    if (n < 0) {
      VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "lgetxattr2", static_cast<uint32_t>(errno),
                         s->utf8Name);
      VORN_DEBUG_PRINT(DBG_SIZE_DETAILS, 1, "Unable to get value of EA %s for %s\n",
                       s->displayName, s0->handle.vfs.path ? s0->handle.vfs.path : "");
      MemFree(value);
      return VORN_ERR_READ_EXTENDED_ATTRIBUTES;
    }
    s->size = static_cast<uint64_t>(n);  // the value may have shrunk since the open
    s->valueBuffer = value;
  } else if (s->valueBuffer == nullptr || position >= s->size) {
    // Past the value's end: nothing more to deliver. A piece that is not the
    // first and has no buffer came out of order.
    FreeValue(s);
    *got = 0;
    // At or past the end this is a normal end of data with 0 bytes; before the end it means the
    // buffer is missing, which is an error.
    return position >= s->size ? 0 : VORN_ERR_READ_EXTENDED_ATTRIBUTES;
  }
  // Cannot wrap: position is either 0 or below s->size once the branches above are passed.
  uint64_t rest = s->size - position;
  uint32_t n = rest < count ? static_cast<uint32_t>(rest) : count;
  if (n) memcpy(dest, s->valueBuffer + position, n);
  // The buffer is released with the last byte delivered, so a value read to its end leaves nothing
  // for Close to free. An empty value is released at once.
  if (position + n >= s->size) FreeValue(s);
  *got = n;
  return 0;
}

uint32_t SetEA(FileOrDirHandle *h, StreamEntry *s, const void *value, size_t size) {
  const char *name = s->utf8Name;
  char *converted = nullptr;
  // The stored UTF-8 name wins. Without one the display name is used, converted if the locale is
  // UTF-8 and the conversion succeeds, otherwise as it stands.
  if (name[0] == 0) {
    name = s->displayName;
    uint32_t length = 0;
    if (LocaleIsUTF8 && KRV_LocalToUTF8(s->displayName, &length, &converted) == 0)
      name = converted;
  }
  vfs::MemHolder hold(converted);
  // The ACL attributes are refused here because ACLs are restored by FS_VFS_ModifyInfo.
  if (name[0] == 0 || FS_VFS_IsSkippedEA(name)) return VORN_ERR_WRITE_EXTENDED_ATTRIBUTE;
  // Other users may set only their own name space.
  if (h->userId != 0 && strncmp(name, "user.", 5) != 0) return VORN_ERR_WRITE_EXTENDED_ATTRIBUTE;
  StreamEntry *s0 = &h->streams[0];
  int r;
  if (s0->handle.vfs.fd >= 0) {
    r = fsetxattr(s0->handle.vfs.fd, name, value, size, 0);
  } else {
    if (s0->handle.vfs.path == nullptr) return VORN_ERR_WRITE_EXTENDED_ATTRIBUTE;
    // The path form switches to the restoring user around the call, and a failed switch ends the
    // method before anything is set. The descriptor form makes no switch.
    uint32_t id = SetFSAccessId(h->userId, h->groupId, h->userName);
    if (id != 0) return id;
    r = lsetxattr(s0->handle.vfs.path, name, value, size, 0);
    // Undoing the switch may overwrite errno, and the choice of the answer below depends on it.
    int saved = errno;
    UnSetFSAccessId();
    errno = saved;
  }
  if (r != 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "lsetxattr", static_cast<uint32_t>(errno),
                       s0->handle.vfs.path);
    if (errno == ENOSPC) return VORN_ERR_OUT_OF_DISK_SPACE;
    if (errno == EDQUOT) return VORN_ERR_QUOTA_EXCEEDED;
    return VORN_ERR_WRITE_EXTENDED_ATTRIBUTE;
  }
  return 0;
}

uint32_t WriteEA(FileOrDirHandle *h, StreamEntry *s, uint64_t offset, uint32_t count,
                 const uint8_t *data, uint32_t *written) {
  uint64_t size = s->size;
  // The order matters: once offset is known to be at most size, size - offset cannot wrap. With
  // size 10, offset 8 and count 4 the last test refuses the piece, since 4 is more than 2.
  if (size > FS_VFS_EA_VALUE_MAX || offset > size || count > size - offset)
    return VORN_ERR_WRITE_EXTENDED_ATTRIBUTE;
  *written = count;
  // A value that comes in one piece is set straight from the caller's data without a buffer. An
  // empty value, with size and count both 0, takes this route too.
  if (offset == 0 && count == size) {
    FreeValue(s);
    return SetEA(h, s, data, size);
  }
  if (offset == 0) {
    // A new first piece discards a value that was begun and never finished.
    FreeValue(s);
    s->valueBuffer = static_cast<uint8_t *>(MemAlloc(size));
    if (s->valueBuffer == nullptr) {
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "%s", "Out of memory");
      *written = 0;
      return VORN_ERR_OUT_OF_MEMORY;
    }
  } else if (s->valueBuffer == nullptr) {
    *written = 0;
    return VORN_ERR_WRITE_EXTENDED_ATTRIBUTE;  // a later piece without the first
  }
  memcpy(s->valueBuffer + offset, data, count);
  // Earlier pieces answer 0 while nothing is on disk yet, so a failure to set the value shows up
  // on the piece that reaches the end. For 10 bytes in pieces of 4, 4 and 2 that is the one at
  // offset 8.
  if (offset + count == size) {
    uint32_t r = SetEA(h, s, s->valueBuffer, size);
    FreeValue(s);
    return r;
  }
  return 0;
}

}  // namespace

extern "C" uint32_t FS_VFS_Read(FileOrDirHandle *h, ReadCursor *cursor, uint32_t count,
                                void *destination, uint32_t *bytesRead, uint64_t,
                                uint32_t index) {
  if (h == nullptr || cursor == nullptr || destination == nullptr || bytesRead == nullptr ||
      h->streams == nullptr || index >= StreamTotal(h))
    return VORN_ERR_INVALID_PARAMETER;
  StreamEntry *s = &h->streams[index];
  uint32_t got = 0, result = 0;
  if (s->kind == FS_STREAM_KIND_EA) {
    result = ReadEA(h, s, cursor, count, static_cast<uint8_t *>(destination), &got);
  } else {
    // Data is read through the cursor's own descriptor at the cursor's position. pread leaves the
    // file offset alone, so cursors do not disturb each other.
    ssize_t n = pread(cursor->handle.vfs.fd, destination, count,
                      static_cast<off_t>(cursor->position));
    if (n < 0) {
      VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "read", static_cast<uint32_t>(errno), nullptr);
      result = 0xFFFFFFFFu;
    } else {
      got = static_cast<uint32_t>(n);
      // A short read is fine just when it ends at the stream's size. With size 100, position 96
      // and count 8, getting 4 bytes is the normal end; getting 2 answers VORN_ERR_READ_FILE,
      // though those 2 bytes are still reported.
      if (got < count && s->size != cursor->position + got) result = VORN_ERR_READ_FILE;
    }
  }
  *bytesRead = got;
  // Both kinds of stream move on here, and ReadEA depends on it to tell a first piece from a later
  // one.
  cursor->position += got;
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" uint32_t FS_VFS_Write(FileOrDirHandle *h, uint64_t offset, uint32_t count,
                                 const void *data, uint32_t *written, uint32_t index) {
  if (h == nullptr || data == nullptr || written == nullptr || h->streams == nullptr ||
      index >= StreamTotal(h))
    return 0xFFFFFFFEu;
  StreamEntry *s = &h->streams[index];
  *written = 0;
  if (s->kind == FS_STREAM_KIND_EA)
    return WriteEA(h, s, offset, count, static_cast<const uint8_t *>(data), written);
  // Tested after the attribute branch, because an empty attribute value is a valid write while an
  // empty data write is refused.
  if (count == 0) return 0xFFFFFFFEu;
  ssize_t n = pwrite(s->handle.vfs.fd, data, count, static_cast<off_t>(offset));
  if (n < 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "pwrite", static_cast<uint32_t>(errno), nullptr);
    return errno == ENOSPC ? VORN_ERR_OUT_OF_DISK_SPACE : VORN_ERR_WRITE_FILE;
  }
  *written = static_cast<uint32_t>(n);
  // A partial write counts as a failure, but written already holds the number of bytes that went
  // out.
  if (static_cast<uint32_t>(n) < count) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "bytesToWrite : %u bytesWritten : %u\n", count,
                     static_cast<uint32_t>(n));
    return errno == ENOSPC ? VORN_ERR_OUT_OF_DISK_SPACE : VORN_ERR_WRITE_FILE;
  }
  return 0;
}

extern "C" uint32_t FS_VFS_Close(FileOrDirHandle *h, uint32_t flags) {
  if (h == nullptr || h->streams == nullptr) return 0;
  uint32_t result = 0;
  // Flags of 0 or any with FS_KEEP_TIMES cover each stream. Otherwise the two low bits limit the
  // work to streams of kind 2 or 3, and without them the loop skips everything.
  const bool all = flags == 0 || (flags & FS_KEEP_TIMES);
  const bool streamsOnly = !all && (flags & 0x3);
  for (uint32_t i = 0, n = StreamsToClose(h); i < n; ++i) {
    StreamEntry *s = &h->streams[i];
    if (!all && !(streamsOnly && (s->kind == 2 || s->kind == 3))) continue;
    if (s->sparseMap) MemFree(s->sparseMap);
    s->sparseMap = nullptr;
    FreeValue(s);
    int fd = s->handle.vfs.fd;
    if (fd >= 0) {
      // The times are put back before the close, while the descriptor is still there. A saved time
      // of 0 counts as not saved, and both are needed.
      if ((flags & FS_KEEP_TIMES) && h->savedAccessTime && h->savedModifyTime &&
          s->handle.vfs.path) {
        // On the descriptor opened as the user, not by path as the agent.
        struct timespec times[2] = {{static_cast<time_t>(h->savedAccessTime), 0},
                                    {static_cast<time_t>(h->savedModifyTime), 0}};
        futimens(fd, times);
      }
      // A failed close still releases the descriptor on Linux; it is never
      // closed twice.
      s->handle.vfs.fd = FS_VFS_NO_DESCRIPTOR;
      if (close(fd) != 0) {
        VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "close", static_cast<uint32_t>(errno),
                           s->handle.vfs.path);
        // The first failure is remembered and the loop goes on, so one bad stream does not keep
        // the others open.
        if (result == 0) result = VORN_ERR_INTERNAL;
      }
    }
    // With further flag bits set the path stays, so later calls that need StreamPath still work on
    // the handle.
    if ((flags == 0 || flags == FS_KEEP_TIMES) && s->handle.vfs.path) {
      MemFree(s->handle.vfs.path);
      s->handle.vfs.path = nullptr;
    }
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" uint32_t FS_VFS_ReadSoftLink(FileOrDirHandle *h, wchar_t **target) {
  const char *path = vfs::StreamPath(h);
  if (path == nullptr && h) path = h->linuxPath;
  if (path == nullptr || target == nullptr) return VORN_ERR_INVALID_PARAMETER;
  // Link targets reach 4,095 bytes; the buffer always stays terminated.
  char *buffer = static_cast<char *>(MemCalloc(1, PATH_MAX + 1));
  if (buffer == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  vfs::MemHolder hold(buffer);
  // readlink writes no terminator. Asking for PATH_MAX of the PATH_MAX + 1 bytes leaves room for
  // the zero stored below.
  ssize_t n = readlink(path, buffer, PATH_MAX);
  uint32_t result;
  if (n < 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "readLink", static_cast<uint32_t>(errno), path);
    // readlink answers EINVAL for an entry that is not a symbolic link, hence the invalid path
    // code.
    result = (errno == EACCES || errno == ELOOP) ? VORN_ERR_ACCESS_DENIED
             : errno == EINVAL                  ? VORN_ERR_INVALID_PATH
                                                : VORN_ERR_READ_FILE;
  } else {
    buffer[n] = 0;
    uint32_t length = 0;
    // The target is decoded as UTF-8 whatever the locale, and the new block belongs to the caller.
    result = KRV_UTF8ToUnicode(buffer, target, &length);
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" uint32_t FS_VFS_DeleteFile(FileOrDirHandle *h, uint32_t) {
  if (h == nullptr || h->linuxPath == nullptr) {
    VORN_DEBUG_PRINT(DBG_VFS_DELETES, 1, "%s", "Invalid path");
    return VORN_ERR_INVALID_PARAMETER;
  }
  char *path = nullptr;
  uint32_t result = FS_VFS_FixBytePathToVFS(h->context.vfs.mountPrefix, h->linuxPath, &path);
  if (result != 0) return result;
  vfs::MemHolder hold(path);
  result = SetFSAccessId(h->userId, h->groupId, h->userName);
  if (result != 0) return result;
  // remove unlinks a file or a link itself and removes a directory just when it is empty.
  if (remove(path) != 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "remove", static_cast<uint32_t>(errno), path);
    result = VORN_ERR_INTERNAL;
  }
  uint32_t unset = UnSetFSAccessId();
  // The delete's own error comes first; a failure to switch the user back is reported when the
  // delete worked.
  return result ? result : unset;
}

extern "C" uint32_t FS_VFS_DeleteSetPurge(FileOrDirHandle *h, uint32_t unused) {
  return FS_VFS_DeleteFile(h, unused);
}

extern "C" uint32_t FS_VFS_LockStream(FileOrDirHandle *, uint32_t, uint32_t, uint64_t, uint64_t,
                                      uint32_t) {
  // No lock is ever taken: each request is answered as if the stream were in use.
  return VORN_ERR_DATA_SET_IN_USE;
}

extern "C" uint32_t FS_VFS_UnLockStream(FileOrDirHandle *h, uint32_t index, uint64_t, uint64_t) {
  uint32_t result = 0;
  if (h == nullptr || h->streams == nullptr || index >= StreamTotal(h)) {
    result = VORN_ERR_DATA_SET_IN_USE;
  } else if (lockf(h->streams[index].handle.vfs.fd, F_ULOCK, 0) != 0 && errno != EAGAIN) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "lockf", static_cast<uint32_t>(errno), nullptr);
    result = VORN_ERR_DATA_SET_IN_USE;
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" uint32_t FS_VFS_SetSparseStatus(FileOrDirHandle *) { return 0; }

extern "C" uint32_t FS_VFS_GetCompressedFileSize(FileOrDirHandle *) {
  VORN_DEBUG_PRINT(DBG_DATA_STREAMS, 3, "%s", "Compressed file support is not present in VFS.\n");
  return 0xFFFFFFFFu;
}

extern "C" uint32_t FS_VFS_GetNameSpaceEntryName(uint32_t, const wchar_t *path, uint32_t,
                                                 uint32_t, wchar_t **name, uint32_t,
                                                 const void *, uint32_t *) {
  const int32_t ns = 514;
  uint32_t result = 0;
  if (path == nullptr || name == nullptr) {
    result = VORN_ERR_INVALID_PARAMETER;
  } else if (QZKRPathIsNotFullyQualified(ns, path)) {
    // The path has to be fully qualified before its last part is looked up; either test failing
    // answers VORN_ERR_INVALID_PATH and leaves name untouched.
    result = VORN_ERR_INVALID_PATH;
  } else {
    const wchar_t *child = static_cast<const wchar_t *>(QZKRGetPathChild(ns, path));
    if (child == nullptr) {
      result = VORN_ERR_INVALID_PATH;
    } else {
      size_t n = wcslen(child);
      wchar_t *copy = static_cast<wchar_t *>(MemAlloc((n + 1) * sizeof(wchar_t)));
      if (copy == nullptr) {
        result = VORN_ERR_OUT_OF_MEMORY;
      } else {
        // The child points into a string this method does not own, so the caller gets a copy with
        // its terminator and has to free it.
        memcpy(copy, child, (n + 1) * sizeof(wchar_t));
        *name = copy;
      }
    }
  }
  VORN_DEBUG_EXIT(result);
  return result;
}
