// archive_file.cc: the archive descriptor, whole-block I/O, field access
// and the volume prompt, shared by the archive writer and reader.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "archive_internal.h"
#include "client_messages.h"
#include "client_output.h"
#include "toolkit_settings.h"

namespace {

// Waits for a line on the terminal, or on standard input when there is no
// terminal. End of input abandons the change, so a prompt nobody can
// answer never repeats for ever.
int32_t WaitForLine(ClientContext *, uint32_t) {
  // Only a descriptor opened here is closed at the end; standard input is borrowed and has to stay
  // open.
  int fd = open("/dev/tty", O_RDONLY | O_CLOEXEC);
  const bool own = fd >= 0;
  if (!own) fd = STDIN_FILENO;
  int32_t answer = 1;
  for (;;) {
    // One byte is read at a time, so nothing after the newline is consumed and further input stays
    // there for a later prompt.
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of input and a read error both leave the answer at 1, even when some characters were
    // typed before them.
    if (n <= 0) break;
    if (c == '\n') {
      answer = 0;
      break;
    }
  }
  if (own) close(fd);
  return answer;
}

ArchiveVolumePrompt g_prompt = WaitForLine;

}  // namespace

namespace archive {

// Formats the numbered message first, then hands it on as an argument of "%s", so a percent sign
// in an archive name is not taken as a conversion.
void PrintRow(int32_t level, uint32_t number, ...) {
  char text[CLIENT_MESSAGE_BUFFER_SIZE];
  va_list args;
  va_start(args, number);
  int n = vsnprintf(text, sizeof(text), GetToolkitMessage(number), args);
  va_end(args);
  if (n < 0) text[0] = '\0';
  PrintMessage(level, "%s", text);
}

// Loops because a pipe or device may take part of the data. A result below size means that a write
// failed or took nothing. With progress on, SIGALRM stays pending until the block is out, so its
// handler cannot interrupt the write.
uint32_t WriteWhole(int fd, const uint8_t *bytes, uint32_t size) {
  sigset_t alarm, saved;
  const bool hold = toolkitSettings.progress != 0;
  if (hold) {
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm, &saved);
  }
  uint32_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  // Puts back the caller's mask instead of unblocking SIGALRM, which the caller may itself have
  // blocked.
  if (hold) sigprocmask(SIG_SETMASK, &saved, nullptr);
  return done;
}

// Collects short reads until size bytes have arrived. A short count with *failed false means end
// of input or, if asked for, a trailer block; only a read error sets *failed.
uint32_t ReadWhole(int fd, uint8_t *bytes, uint32_t size, bool stopAtTrailer, bool *failed) {
  *failed = false;
  uint32_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *failed = true;
      break;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
    // A pipe's writer may keep it open after the trailer: do not wait for
    // bytes that will not come.
    if (stopAtTrailer && done == CLIENT_HEADER_BLOCK_SIZE &&
        StartsWithField(bytes, done, ARCHIVE_FID_SESSION_TRAILER)) {
      break;
    }
  }
  return done;
}

uint32_t AwaitVolume(ClientContext *ctx, uint32_t volume) {
  // Standard input or output cannot be reopened as another volume, and the
  // answer to the prompt would be read from the archive itself.
  if (ctx->archiveName[0] == '\0') return 1;
  return g_prompt(ctx, volume) == 0 ? 0 : 1;
}

bool StartsWithField(const uint8_t *block, uint32_t size, uint32_t fid) {
  KRDFFieldInfo f;
  return KRDFGetNextField(block, size, &f) == UTIL_OK && f.fid == fid;
}

// Walks the fields from the opening media header field to the volume number. Returns 1 if the
// block starts with another field, a field cannot be parsed, or the section closes first.
uint32_t FindVolumeNumber(uint8_t *block, uint32_t size, uint16_t *value, uint8_t **data) {
  const uint8_t *position = block;
  uint32_t remaining = size;
  KRDFFieldInfo f;
  if (GetNextArchiveField(&f, &position, &remaining) != UTIL_OK ||
      f.fid != ARCHIVE_FID_MEDIA_HEADER) {
    return 1;
  }
  for (;;) {
    if (GetNextArchiveField(&f, &position, &remaining) != UTIL_OK) return 1;
    if (f.fid == ARCHIVE_FID_MEDIA_HEADER) return 1;  // the section ended
    if (f.fid == ARCHIVE_FID_VOLUME_NUMBER) break;
  }
  // The value is stored low byte first: bytes 02 01 give 0x0102, volume 258.
  if (f.kind != KRDF_KIND_SHORT || f.dataSize != 2) return 1;
  *value = static_cast<uint16_t>(f.data[0] | (f.data[1] << 8));
  // Rebuilds the field's address from the writable block, because the parser hands out a const
  // pointer; the caller can then patch the number in place.
  if (data != nullptr) *data = block + (f.data - block);
  return 0;
}

// Writes the low width bytes, lowest first: 0x1234 with width 2 becomes 34 12. Higher bytes are
// dropped, and width must not exceed 4.
void StoreLE(uint8_t *bytes, uint32_t value, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace archive

extern "C" {

void SetArchiveVolumePrompt(ArchiveVolumePrompt prompt) {
  // A null prompt restores the default one, so g_prompt can be called without a check.
  g_prompt = prompt != nullptr ? prompt : WaitForLine;
}

uint32_t OpenArchiveFile(int32_t flags, ClientContext *ctx) {
  // An archive that is already open is refused, so its descriptor is not overwritten and lost.
  if (ctx == nullptr || ctx->archiveFd != CLIENT_NO_ARCHIVE) return 1;
  if (ctx->archiveName[0] != '\0') {
    int fd = open(ctx->archiveName, flags | O_CLOEXEC, CLIENT_ARCHIVE_FILE_MODE);
    if (fd < 0) {
      archive::PrintRow(CLIENT_LEVEL_ERROR, archive::kMsgOpenFailed, ctx->archiveName);
      return 1;
    }
    ctx->archiveFd = fd;
    return 0;
  }
  // An empty name means a standard stream. Extract mode selects standard input even when the flags
  // ask for writing.
  const bool reading = (flags & O_ACCMODE) == O_RDONLY ||
                       (ctx->restoreOptions != nullptr && ctx->restoreOptions->extractMode != 0);
  ctx->archiveFd = reading ? STDIN_FILENO : STDOUT_FILENO;
  return 0;
}

uint32_t CloseArchive(ClientContext *ctx) {
  if (ctx == nullptr || ctx->archiveFd == CLIENT_NO_ARCHIVE) return 0;
  // Standard input and output stay open: closing them would hand their
  // numbers to the next file opened.
  if (ctx->archiveName[0] != '\0' && close(ctx->archiveFd) != 0)
    archive::PrintRow(CLIENT_LEVEL_ERROR, archive::kMsgCloseFailed);
  // Cleared even when close failed, so a second call does nothing and OpenArchiveFile accepts the
  // context again.
  ctx->archiveFd = CLIENT_NO_ARCHIVE;
  return 0;
}

uint32_t GetNextArchiveField(KRDFFieldInfo *field, const uint8_t **position,
                             uint32_t *remaining) {
  if (field == nullptr || position == nullptr || remaining == nullptr)
    return UTIL_ERR_INVALID_PARAMETER;
  uint32_t rc = KRDFGetNextField(*position, *remaining, field);
  // On failure, position and remaining stay put, still describing the field that could not be
  // parsed.
  if (rc != UTIL_OK) return rc;
  *position += field->consumed;
  *remaining -= static_cast<uint32_t>(field->consumed);
  return UTIL_OK;
}

uint32_t PutField(uint32_t identifier, const void *data, uint8_t sizeCode, uint32_t dataLength,
                  uint8_t **dataPosition, uint8_t **position, uint32_t *remaining,
                  uint32_t *added) {
  if (position == nullptr || *position == nullptr || remaining == nullptr || added == nullptr)
    return UTIL_ERR_FIELD_BUFFER_FULL;
  KRDFField field{};
  field.fid = identifier;
  field.data = data;
  uint32_t rc = KRDFPutNextField(*position, *remaining, &field, sizeCode, dataLength);
  // The cursor, the room left and the running total move only after this check, so a caller can
  // make room and retry the same field, as PutTBHeaderField does.
  if (rc != UTIL_OK || field.overflow != 0) return UTIL_ERR_FIELD_BUFFER_FULL;
  // The data ends the field, so its start is found by counting back: 7 bytes written with 4 of
  // data put it at offset 3. For size codes from KRDF_SIZE_BIT up, no data bytes are subtracted.
  const uint32_t dataBytes = sizeCode >= KRDF_SIZE_BIT ? 0 : dataLength;
  if (dataPosition != nullptr) *dataPosition = *position + field.bytesWritten - dataBytes;
  *position += field.bytesWritten;
  *remaining -= field.bytesWritten;
  *added += field.bytesWritten;
  return UTIL_OK;
}

void ReleaseArchiveBuffers(ClientContext *ctx) {
  if (ctx == nullptr) return;
  free(ctx->transferBuffer);
  free(ctx->sessionHeaderBlock);
  free(ctx->trailerBlock);
  free(ctx->mediaHeaderBlock);
  free(ctx->tbHeader.bytes);
  // Freed pointers are cleared so that a repeated call is harmless; transferPosition is cleared
  // without being freed.
  ctx->transferBuffer = nullptr;
  ctx->transferPosition = nullptr;
  ctx->sessionHeaderBlock = nullptr;
  ctx->trailerBlock = nullptr;
  ctx->mediaHeaderBlock = nullptr;
  // Zeroes capacity and length along with the pointer, since GrowTemplate would otherwise trust
  // room that is gone.
  memset(&ctx->tbHeader, 0, sizeof(ctx->tbHeader));
  ctx->transferUsed = 0;
  ctx->transferFree = 0;
  QZKRReleaseRecordHeaderInfo(&ctx->recordHeader);
  ctx->recordHeader.sizeField = nullptr;
}

}  // extern "C"
