// files.cc: directories, the pid and socket files, the fixed paths and the
// small helpers the other units share.

#include <errno.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pelk.h"
#include "pelk_internal.h"

namespace pelk {

bool NamesEqual(const char* a, const char* b, size_t n) {
  return strncasecmp(a, b, n) == 0;
}

void SleepMs(unsigned ms) {
  struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

bool ProcessExists(pid_t pid) {
  if (pid <= 0) return false;
  return kill(pid, 0) == 0 || errno == EPERM;
}

bool ProcessIsRoot(pid_t pid) {
  if (pid <= 0) return false;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d", static_cast<int>(pid));
  struct stat st;
  return stat(path, &st) == 0 && st.st_uid == 0;
}

}  // namespace pelk

namespace {

// Removes path only when it is of the wanted file type (S_IFREG, S_IFSOCK),
// so a link or directory planted at a fixed path is never followed.
uint32_t remove_if_type(const char* path, mode_t type) {
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT ? PELK_OK : PELK_ERR_IO;
  if ((st.st_mode & S_IFMT) != type) return PELK_ERR_IO;
  if (unlink(path) != 0 && errno != ENOENT) return PELK_ERR_IO;
  return PELK_OK;
}

}  // namespace

extern "C" uint32_t createDirPath(const char* path) {
  if (!path || !*path) return PELK_ERR_INVALID_PARAMETER;
  std::string p(path);
  size_t last = p.find_last_of('/');
  if (last == std::string::npos || last == 0) return PELK_OK;  // no directory part
  for (size_t pos = p.find('/', 1); pos != std::string::npos && pos <= last;
       pos = p.find('/', pos + 1)) {
    std::string dir = p.substr(0, pos);
    if (dir.empty() || dir.back() == '/') continue;  // "//" in the path
    if (mkdir(dir.c_str(), 0755) == 0) continue;
    if (errno != EEXIST) return PELK_ERR_IO;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return PELK_ERR_IO;
  }
  return PELK_OK;
}

extern "C" uint32_t ErasePidFile(void) { return remove_if_type(pelk::kPidFile, S_IFREG); }

extern "C" uint32_t EraseUDSSocketFile(void) { return remove_if_type(pelk::kSocketFile, S_IFSOCK); }

extern "C" const char* PELKPidFilePath(void) { return pelk::kPidFile; }
extern "C" const char* PELKSocketPath(void) { return pelk::kSocketFile; }
extern "C" const char* PELKLogFilePath(void) { return pelk::kLogFile; }
