// daemon_log.cc: the daemon log, one line per call.
//
// The file is opened without following a link at its last component and
// must be a regular file, since root appends to it at a fixed path. Each
// line is built whole and written with one write() on an O_APPEND
// descriptor, so lines from several threads or processes never interleave.
// Caller text is data: only the caller's own format argument is a format,
// and control characters in the result are turned into blanks so a text
// cannot forge further log lines.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "pelk.h"
#include "pelk_internal.h"

namespace {

constexpr size_t kMaxLine = 2048;   // whole line, newline included
constexpr size_t kMaxComponent = 32;

std::mutex gLogMutex;
int gLogFd = -1;  // guarded by gLogMutex

const char* level_name(int level, char (&buf)[16]) {
  static const char* const kNames[] = {"EMERG", "ALERT", "FATAL", "ERROR",
                                       "WARNING", "NOTICE", "INFO", "DEBUG"};
  if (level >= 0 && level <= 7) return kNames[level];
  std::snprintf(buf, sizeof buf, "LEVEL%d", level);
  return buf;
}

// Replaces control characters by blanks and drops trailing blanks.
void fold_controls(char* s) {
  size_t n = 0;
  for (char* p = s; *p; ++p, ++n) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) *p = ' ';
  }
  while (n > 0 && s[n - 1] == ' ') s[--n] = '\0';
}

}  // namespace

namespace pelk {

bool WriteLogLine(int level, const char* component, const char* text) {
  char line[kMaxLine];
  char stamp[32];
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);

  char comp[kMaxComponent + 1];
  std::snprintf(comp, sizeof comp, "%s", component ? component : "");
  fold_controls(comp);
  char lv[16];
  int head = std::snprintf(line, sizeof line, "%s %s %s[%d]: ", stamp, level_name(level, lv), comp,
                           static_cast<int>(getpid()));
  if (head < 0) return false;
  size_t used = static_cast<size_t>(head) < sizeof line - 2 ? static_cast<size_t>(head) : sizeof line - 2;
  // The text after the head, cut so the newline always fits.
  std::snprintf(line + used, sizeof line - used - 1, "%s", text ? text : "");
  fold_controls(line + used);
  used = std::strlen(line);
  line[used++] = '\n';

  std::lock_guard<std::mutex> lock(gLogMutex);
  if (gLogFd < 0) return false;
  const char* p = line;
  size_t left = used;
  while (left > 0) {
    ssize_t n = write(gLogFd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace pelk

extern "C" uint32_t KROpenLog(const char* path) {
  if (!path || !*path) return PELK_ERR_INVALID_PARAMETER;
  KRCloseLog();
  if (createDirPath(path) != PELK_OK) return PELK_ERR_IO;
  // O_NONBLOCK: a FIFO planted at the path must not hang the open.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0640);
  if (fd < 0) return PELK_ERR_IO;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return PELK_ERR_IO;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::lock_guard<std::mutex> lock(gLogMutex);
  gLogFd = fd;
  return PELK_OK;
}

extern "C" uint32_t KRLogMessage(int32_t level, const char* component, const char* format, ...) {
  if (!format) return PELK_ERR_INVALID_PARAMETER;
  char text[kMaxLine];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) return PELK_ERR_INVALID_PARAMETER;
  return pelk::WriteLogLine(level, component, text) ? PELK_OK : PELK_ERR_IO;
}

extern "C" void KRCloseLog(void) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  if (gLogFd >= 0) close(gLogFd);
  gLogFd = -1;
}
