// temp_file.cc: the TempFile record and its file operations.
//
// Numbered files are made with O_EXCL relative to a descriptor of the
// checked private directory, so the name tried is either new and ours or
// passed over; nothing that already exists under our names is opened. A
// named file (one the engine chose) that exists is opened for appending only
// when it is a regular file reached without a link, and it is never removed:
// only what a record created goes away with it.
//
// Reads and writes use pread/pwrite at the record's offset, looping over
// partial transfers, so the descriptor's own position is never shared state.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "debug_log.h"
#include "logs_internal.h"
#include "sized_alloc.h"
#include "temp_file.h"
#include "vorn_error.h"

namespace vornlogs {
namespace {

constexpr uint32_t kCopyPiece = 16384;  // bytes moved per step of a log copy

bool IsOpen(const TempFile *file) {
  return file != nullptr && file->tag == TEMP_FILE_TAG && file->fd >= 0;
}

void Clear(TempFile *file) {
  file->tag = 0;
  file->offset = 0;
  file->total = 0;
  file->fd = -1;
  file->path = nullptr;
  file->number = -1;
  file->directory = 0;
  file->origin = TEMP_FILE_FOUND;
  file->reserved = 0;
}

// A sized-allocator copy of dir + "/" + name (name may be null: dir alone).
char *CopyPath(const char *dir, const char *name) {
  const size_t a = std::strlen(dir);
  const size_t b = name == nullptr ? 0 : std::strlen(name) + 1;
  char *path = static_cast<char *>(MemAlloc(a + b + 1));
  if (path == nullptr) return nullptr;
  std::memcpy(path, dir, a);
  if (name != nullptr) {
    path[a] = '/';
    std::memcpy(path + a + 1, name, b - 1);
  }
  path[a + b] = '\0';
  return path;
}

void Fill(TempFile *file, int fd, char *path, int16_t number, uint8_t directory, uint8_t origin) {
  Clear(file);
  file->fd = fd;
  file->path = path;
  file->number = number;
  file->directory = directory;
  file->origin = origin;
  file->tag = TEMP_FILE_TAG;
}

uint32_t OpenFailureCode(int error) {
  return error == ENOMEM ? VORN_ERR_ACCESS_DENIED : VORN_ERR_CREATE_FILE;
}

uint32_t CreateNumbered(TempFile *file) {
  std::lock_guard<std::mutex> hold(DirectoryMutex());
  const uint8_t index = CurrentDirectory();
  const char *dirPath = DirectoryPath(index);
  const int dir = OpenPrivateDirectory(dirPath, true);
  if (dir < 0) return VORN_ERR_CREATE_FILE;
  uint32_t result = VORN_ERR_CREATE_FILE;
  for (uint32_t number = 0; number < TEMP_FILE_NAME_COUNT; ++number) {
    char name[kTempNameSize];
    TempFileName(number, name);
    const int fd = openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == ENOMEM) {
        result = VORN_ERR_ACCESS_DENIED;
        break;
      }
      continue;  // taken, or not usable: the next number
    }
    char *path = CopyPath(dirPath, name);
    if (path == nullptr) {
      close(fd);
      unlinkat(dir, name, 0);
      result = VORN_ERR_ACCESS_DENIED;
      break;
    }
    Fill(file, fd, path, static_cast<int16_t>(number), index, TEMP_FILE_CREATED);
    MarkLive(index, number, true);
    result = 0;
    break;
  }
  close(dir);
  return result;
}

uint32_t CreateNamed(TempFile *file, const char *path) {
  uint8_t origin = TEMP_FILE_CREATED;
  int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    // O_NONBLOCK so that a FIFO or device planted under the name cannot hold
    // the open; the type is checked before the file is used.
    origin = TEMP_FILE_FOUND;
    fd = open(path, O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st {};
      if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        VORN_DEBUG_PRINT(DBG_FILE_SYSTEM, 0, "%s is not a regular file, not used as a log\n", path);
        return VORN_ERR_CREATE_FILE;
      }
      (void)fcntl(fd, F_SETFL, O_APPEND);
    }
  }
  if (fd < 0) return OpenFailureCode(errno);
  char *copy = CopyPath(path, nullptr);
  if (copy == nullptr) {
    close(fd);
    if (origin == TEMP_FILE_CREATED) unlink(path);
    return VORN_ERR_ACCESS_DENIED;
  }
  Fill(file, fd, copy, -1, 0, origin);
  return 0;
}

// Writes all of [bytes, bytes + length) at position; answers what was written.
uint32_t WriteAll(int fd, const char *bytes, uint32_t length, uint64_t position, int *error) {
  uint32_t done = 0;
  *error = 0;
  while (done < length) {
    const ssize_t n = pwrite(fd, bytes + done, length - done, static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      break;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

// Reads up to length bytes at position; answers what was read. *error holds
// errno of a failed read, 0 at the end of the file.
uint32_t ReadAll(int fd, char *bytes, uint32_t length, uint64_t position, int *error) {
  uint32_t done = 0;
  *error = 0;
  while (done < length) {
    const ssize_t n = pread(fd, bytes + done, length - done, static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      break;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

bool IsPositionError(int error) { return error == EINVAL || error == ESPIPE || error == EOVERFLOW; }

}  // namespace
}  // namespace vornlogs

using namespace vornlogs;

extern "C" {

uint32_t CreateTempFile(TempFile *file, const char *path) {
  // An open record is refused rather than overwritten, which would lose
  // its descriptor and leave its file behind.
  if (file == nullptr || file->tag == TEMP_FILE_TAG) return VORN_ERR_INVALID_PARAMETER;
  Clear(file);
  return path == nullptr ? CreateNumbered(file) : CreateNamed(file, path);
}

uint32_t WriteTempFile(TempFile *file, const void *bytes, uint32_t length, uint32_t *written) {
  if (written != nullptr) *written = 0;
  if (!IsOpen(file) || (bytes == nullptr && length != 0)) return VORN_ERR_INVALID_PARAMETER;
  if (length == 0) return 0;
  // offset and total are 32-bit: a log never passes 4 GiB.
  if (length > UINT32_MAX - file->offset || length > UINT32_MAX - file->total)
    return VORN_ERR_WRITE_FILE;
  int error = 0;
  const uint32_t done = WriteAll(file->fd, static_cast<const char *>(bytes), length, file->offset, &error);
  if (written != nullptr) *written = done;
  if (done < length) {
    if (DEBUG_FAILURE_ON(DBG_FILE_SYSTEM)) {
      char arguments[64];
      std::snprintf(arguments, sizeof arguments, "bytesToWrite=%0X, _bytesWritten=%0X", length, done);
      DebugTraceFailure("WriteTempFile", __LINE__, "write", static_cast<uint32_t>(error), arguments);
    }
    file->offset += done;
    return VORN_ERR_WRITE_FILE;
  }
  file->offset += length;
  file->total += length;
  return 0;
}

uint32_t ReadTempFile(TempFile *file, uint32_t accumulate, void **destination, uint32_t *wanted,
                      uint32_t *count) {
  if (!IsOpen(file) || destination == nullptr || wanted == nullptr || count == nullptr ||
      (*destination == nullptr && *wanted != 0))
    return VORN_ERR_INVALID_PARAMETER;
  const uint32_t left = file->offset < file->total ? file->total - file->offset : 0;
  const uint32_t ask = *wanted < left ? *wanted : left;
  int error = 0;
  const uint32_t done = ask == 0 ? 0 : ReadAll(file->fd, static_cast<char *>(*destination), ask,
                                                 file->offset, &error);
  if (done == 0 && IsPositionError(error)) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "lseek", static_cast<uint32_t>(error), nullptr);
    return VORN_ERR_INVALID_PARAMETER;
  }
  file->offset += done;
  if (accumulate != 0) {
    *destination = static_cast<char *>(*destination) + done;
    *wanted -= done;
    *count += done;
  } else {
    *count = done;
  }
  if (done < ask) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "read", static_cast<uint32_t>(error), nullptr);
    return VORN_ERR_READ_FILE;
  }
  return 0;
}

uint32_t CloseAndDeleteTempFile(TempFile *file) {
  if (!IsOpen(file)) {
    if (DEBUG_MESSAGE_ON(DBG_FILE_SYSTEM))
      DebugPrint("CloseAndDeleteTempFile", __LINE__, "invalid handle!\n", 0);
    return 0;
  }
  file->tag = 0;
  close(file->fd);
  if (file->origin == TEMP_FILE_CREATED && file->path != nullptr) {
    if (file->number >= 0) {
      // Removed before the number is released, so a new file under the same
      // name is never the one removed here.
      std::lock_guard<std::mutex> hold(DirectoryMutex());
      unlink(file->path);
      MarkLive(file->directory, static_cast<uint32_t>(file->number), false);
    } else {
      unlink(file->path);
    }
  }
  MemFree(file->path);
  Clear(file);
  return 0;
}

uint32_t WriteErrorBuffer(TempFile *destination, TempFile *source) {
  if (!IsOpen(destination) || !IsOpen(source) || destination == source)
    return VORN_ERR_INVALID_PARAMETER;
  char *work = static_cast<char *>(MemAlloc(kCopyPiece));
  if (work == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  uint32_t result = 0;
  // Only what the source holds for its reader is copied: bytes past its
  // total are left over from before the log was last emptied.
  for (uint32_t position = 0; position < source->total;) {
    const uint32_t left = source->total - position;
    const uint32_t piece = left < kCopyPiece ? left : kCopyPiece;
    int error = 0;
    const uint32_t got = ReadAll(source->fd, work, piece, position, &error);
    if (got == 0 && IsPositionError(error)) {
      VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "lseek", static_cast<uint32_t>(error), nullptr);
      result = VORN_ERR_INVALID_PARAMETER;
      break;
    }
    if (got != 0) {
      result = WriteTempFile(destination, work, got, nullptr);
      if (result != 0) break;
    }
    if (got < piece) {
      result = VORN_ERR_READ_FILE;
      break;
    }
    position += got;
  }
  MemFree(work);
  return result;
}

}  // extern "C"
