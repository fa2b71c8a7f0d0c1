// cbackup_warnings.cc: the warnings file of a run, which receives the
// agent's error log and its list of skipped data sets after a backup,
// listing or restore.
//
// The file is created only when the agent has something to report. It is
// never opened through a symbolic link, never truncated when it is not a
// plain file of its own, and readable by its owner only: the logs name the
// files of whoever ran the backup. Line ends are rewritten through a new
// file moved over the old one.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cbackup_job.h"
#include "cbackup_messages.h"
#include "cbackup_settings.h"
#include "client_names.h"
#include "client_output.h"
#include "krv_wire_client.h"

namespace {

constexpr uint32_t kMsgOpenFailed = 43;
constexpr uint32_t kMsgSeeWarnings = 116;
constexpr uint32_t kMsgCloseFailed = 92;
constexpr uint32_t kLogSequence = 0xFF00FF00u;
constexpr uint32_t kReadSize = CLIENT_DATA_BUFFER_SIZE;
constexpr mode_t kWarningsMode = 0600;

bool WriteAll(int fd, const void *data, size_t length) {
  const auto *p = static_cast<const uint8_t *>(data);
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool Restoring(const ClientContext *ctx) {
  return ctx->restoreOptions != nullptr && ctx->restoreOptions->extractMode != 0;
}

// Writes the bytes of a log, the run's header before the first of them.
bool WriteLogBytes(ClientContext *ctx, const char *resourceName, const void *data, size_t length) {
  CbackupJobState &job = cbackupJob;
  if (length == 0) return true;
  if (job.warningsHeaderPending) {
    if (OpenWarningsFile(ctx) != 0) return false;
    job.warningsHeaderPending = 0;
    if (!WriteAll(job.warningsFd, resourceName, strlen(resourceName)) ||
        !WriteAll(job.warningsFd, "\n\n", 2))
      return false;
  }
  if (job.warningsFd < 0) return false;
  job.warningsWritten = 1;
  return WriteAll(job.warningsFd, data, length);
}

// Writes the names of the skipped-data-set records in buffer[0, *held);
// an incomplete last record moves to the start. False when the dump ends.
bool WriteSkippedNames(ClientContext *ctx, const char *resourceName, uint8_t *buffer,
                       uint32_t *held) {
  uint32_t at = 0;
  while (*held - at >= 2) {
    uint16_t size = 0;
    memcpy(&size, buffer + at, sizeof(size));
    if (size < QZKR_NAME_LIST_HEADER_SIZE) return false;  // never a record: the log is damaged
    if (size > *held - at) break;                         // completed by the next read
    QZKRNameInfo info{};
    if (QZKRGetOneName(buffer + at, size, &info) != 0) return false;
    if (info.name != nullptr && !QZKRIsNameSpaceUnicode(info.nameSpace)) {
      std::string line(info.name, info.nameLength);
      line += '\n';
      if (!WriteLogBytes(ctx, resourceName, line.data(), line.size())) return false;
    }
    at += size;
  }
  memmove(buffer, buffer + at, *held - at);
  *held -= at;
  return true;
}

// Reads the opened log and writes it out.
void CopyLog(ClientContext *ctx, const char *resourceName, uint32_t handle, bool skipped) {
  uint8_t *buffer = ctx->dataBuffer;
  uint8_t *owned = nullptr;
  if (skipped) {
    owned = static_cast<uint8_t *>(malloc(2 * kReadSize));
    if (owned == nullptr) {
      PrintCbackupMessage(CBACKUP_LEVEL_ERROR, CBACKUP_MSG_NO_MEMORY);
      return;
    }
    buffer = owned;
  }
  uint32_t held = 0;
  for (;;) {
    uint32_t got = 0;
    if (QZKRTSReadDataSet(ctx->connection, handle, kReadSize, &got, buffer + held) != 0) break;
    if (got > kReadSize) break;
    bool goOn;
    if (skipped) {
      held += got;
      goOn = WriteSkippedNames(ctx, resourceName, buffer, &held);
    } else {
      goOn = WriteLogBytes(ctx, resourceName, buffer, got);
    }
    if (!goOn || got < kReadSize) break;
  }
  free(owned);
}

// Rewrites the file with every CR LF as LF; failures leave it as it is.
void ConvertLineEnds(const char *path) {
  FILE *in = fopen(path, "rbe");
  if (in == nullptr) return;
  std::string temp = std::string(path) + ".XXXXXX";
  int out = mkstemp(temp.data());
  if (out < 0) {
    fclose(in);
    return;
  }
  bool ok = fchmod(out, kWarningsMode) == 0;
  std::string chunk;
  char block[8192];
  bool pendingCr = false;
  size_t n;
  while (ok && (n = fread(block, 1, sizeof(block), in)) > 0) {
    chunk.clear();
    for (size_t i = 0; i < n; ++i) {
      if (pendingCr && block[i] != '\n') chunk += '\r';
      pendingCr = block[i] == '\r';
      if (!pendingCr) chunk += block[i];
    }
    ok = WriteAll(out, chunk.data(), chunk.size());
  }
  if (ok && pendingCr) ok = WriteAll(out, "\r", 1);
  ok = ok && !ferror(in);
  fclose(in);
  if (close(out) != 0) ok = false;
  if (!ok || rename(temp.c_str(), path) != 0) unlink(temp.c_str());
}

}  // namespace

void WarningsFileName(const ClientContext *ctx, char *out, size_t size) {
  const char *suffix = cbackupSettings.create ? "_backup.warn" : "_restore.warn";
  if (ctx->archiveName[0] == '\0' || strcmp(ctx->archiveName, "/dev/null") == 0) {
    snprintf(out, size, "cbackup%s", suffix);
    return;
  }
  // Cut in the base name only: a dot in a directory name must not move the
  // file to another directory.
  std::string name = ctx->archiveName;
  size_t base = name.rfind('/');
  base = base == std::string::npos ? 0 : base + 1;
  size_t dot = name.find('.', base);
  if (dot != std::string::npos) name.resize(dot);
  snprintf(out, size, "%s%s", name.c_str(), suffix);
}

int32_t OpenWarningsFile(ClientContext *ctx) {
  CbackupJobState &job = cbackupJob;
  if (job.warningsFd >= 0) return 0;
  WarningsFileName(ctx, job.warningsName, sizeof(job.warningsName));
  const bool append = Restoring(ctx) && ctx->archiveName[0] == '\0';
  int fd = open(job.warningsName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC |
                                      (append ? O_APPEND : 0),
                kWarningsMode);
  struct stat st;
  bool own = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
  if (own && !append && ftruncate(fd, 0) != 0) own = false;
  if (!own) {
    if (fd >= 0) close(fd);
    PrintCbackupMessage(CBACKUP_LEVEL_ERROR, kMsgOpenFailed, job.warningsName);
    return 1;
  }
  job.warningsFd = fd;
  PrintCbackupMessage(CBACKUP_LEVEL_ERROR, kMsgSeeWarnings, job.warningsName);
  return 0;
}

void CloseWarningsFile(ClientContext *) {
  CbackupJobState &job = cbackupJob;
  if (job.warningsFd < 0) return;
  if (close(job.warningsFd) != 0) PrintCbackupMessage(CBACKUP_LEVEL_ERROR, kMsgCloseFailed);
  job.warningsFd = -1;
}

void DumpAgentLogResource(ClientContext *ctx, const char *resourceName) {
  if (ctx == nullptr || resourceName == nullptr || ctx->connection == 0) return;
  const bool skipped = strcmp(resourceName, CBACKUP_SKIPPED_DATA_SETS) == 0;
  ctx->scanInformation = nullptr;
  void *names = nullptr;
  if (QZKRPutOneName(&names, QZKR_NAME_SPACE_RESOURCE, 0, 0, nullptr, nullptr, resourceName) ==
      0) {
    uint32_t sequence = kLogSequence;
    void *dataSetNames = nullptr;
    if (QZKRTSScanDataSetBegin(ctx->connection, names, &ctx->scanControl, ctx->selectionList,
                               &sequence, &ctx->scanInformation, &dataSetNames) == 0) {
      uint32_t handle = 0;
      if (QZKRTSOpenDataSetForBackup(ctx->connection, sequence, 0, &handle) == 0) {
        CopyLog(ctx, resourceName, handle, skipped);
        QZKRTSCloseDataSet(ctx->connection, handle);
      }
      QZKRTSScanDataSetEnd(ctx->connection, &sequence, &ctx->scanInformation, &dataSetNames);
    }
  }
  free(names);
  ctx->scanInformation = nullptr;
  if (skipped) {
    CloseWarningsFile(ctx);
    if (cbackupJob.warningsWritten) ConvertLineEnds(cbackupJob.warningsName);
  }
}
