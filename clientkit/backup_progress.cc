// backup_progress.cc: the progress figures of a backup and the alarm
// handlers that drive them.
//
// Handlers run at any point of the host's thread, also inside stdio or the
// allocator, so they touch only the volatile figures, re-arm the alarm and,
// for the file counts, format into their own buffer and write(2) it.

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <unistd.h>

#include "client_backup.h"
#include "toolkit_settings.h"

namespace {

constexpr uint64_t kMegabyte = 1048576;

unsigned AlarmInterval() {
  uint32_t interval = toolkitSettings.progressInterval;
  return interval != 0 ? interval : CLIENT_PROGRESS_INTERVAL_DEFAULT;
}

// Appends the decimal digits of value at *at (bounded by end).
void AppendNumber(char **at, char *end, uint32_t value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0 && *at < end) *(*at)++ = digits[--n];
}

void AppendText(char **at, char *end, const char *text) {
  while (*text != '\0' && *at < end) *(*at)++ = *text++;
}

}  // namespace

extern "C" {

void PrintProgress(void) {
  uint64_t done = toolkitSettings.bytesDone;
  uint64_t total = toolkitSettings.bytesTotal;
  fprintf(stderr, "\nProcessed %" PRIu64 "MB of %" PRIu64 "MB", done / kMegabyte,
          total / kMegabyte);
}

void ProgressAlarmHandler(int) {
  int saved = errno;
  toolkitSettings.progressTick = 1;
  alarm(AlarmInterval());
  errno = saved;
}

void FileCountAlarmHandler(int) {
  int saved = errno;
  // "\nProcessed %u of %u files\n"
  char line[64];
  char *at = line;
  char *end = line + sizeof(line);
  AppendText(&at, end, "\nProcessed ");
  AppendNumber(&at, end, toolkitSettings.filesDone);
  AppendText(&at, end, " of ");
  AppendNumber(&at, end, toolkitSettings.filesTotal);
  AppendText(&at, end, " files\n");
  ssize_t written = write(STDERR_FILENO, line, static_cast<size_t>(at - line));
  (void)written;
  alarm(AlarmInterval());
  errno = saved;
}

}  // extern "C"
