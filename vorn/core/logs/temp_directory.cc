// temp_directory.cc: where the numbered temporary files live, and the
// removal of leftovers at start-up.
//
// The agent runs as root and the logs hold what engines send, so the files
// never lie in a directory others can write: a shared directory would let
// any user plant a link under a predictable name. Both directories are
// private (0700, the agent's own user) and refused when they are anything
// else. The clean-up looks at nothing but regular files of our own names,
// examined without following links, and passes over the files that live
// records of this process hold, so a clean at run time cannot pull a log
// from under another connection.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <string>

#include "debug_log.h"
#include "logs_internal.h"
#include "temp_file.h"

#ifndef KRV_TEMP_DIRECTORY_PRIMARY
#define KRV_TEMP_DIRECTORY_PRIMARY "/tmp/vornfs"
#endif
#ifndef KRV_TEMP_DIRECTORY_ALTERNATE
#define KRV_TEMP_DIRECTORY_ALTERNATE "/var/tmp/vornfs"
#endif

namespace vornlogs {
namespace {

const char *g_paths[kDirectoryCount] = {KRV_TEMP_DIRECTORY_PRIMARY, KRV_TEMP_DIRECTORY_ALTERNATE};
std::atomic<uint8_t> g_current{0};
std::bitset<TEMP_FILE_NAME_COUNT> g_live[kDirectoryCount];  // guarded by DirectoryMutex()

}  // namespace

uint8_t CurrentDirectory() { return g_current.load(std::memory_order_acquire); }

const char *DirectoryPath(uint8_t index) { return g_paths[index < kDirectoryCount ? index : 0]; }

int OpenPrivateDirectory(const char *path, bool create) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(path, flags);
  if (fd < 0 && errno == ENOENT && create) {
    (void)mkdir(path, 0700);  // a failure shows in the open that follows
    fd = open(path, flags);
  }
  if (fd < 0) {
    if (errno != ENOENT)
      VORN_DEBUG_PRINT(DBG_FILE_SYSTEM, 0, "Temporary directory %s cannot be used, errno %d\n",
                       path, errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0)) {
    VORN_DEBUG_PRINT(DBG_FILE_SYSTEM, 0, "Temporary directory %s is not private, not used\n",
                     path);
    close(fd);
    return -1;
  }
  return fd;
}

void TempFileName(uint32_t number, char (&name)[kTempNameSize]) {
  std::snprintf(name, sizeof name, "vorn$temp.%03X", number & (TEMP_FILE_NAME_COUNT - 1));
}

std::mutex &DirectoryMutex() {
  static std::mutex mutex;
  return mutex;
}

void MarkLive(uint8_t directory, uint32_t number, bool live) {
  if (directory < kDirectoryCount && number < TEMP_FILE_NAME_COUNT) g_live[directory][number] = live;
}

bool IsLive(uint8_t directory, uint32_t number) {
  return directory < kDirectoryCount && number < TEMP_FILE_NAME_COUNT && g_live[directory][number];
}

}  // namespace vornlogs

using namespace vornlogs;

extern "C" {

void CleanTempDirectory(void) {
  std::lock_guard<std::mutex> hold(DirectoryMutex());
  const uint8_t index = CurrentDirectory();
  const int dir = OpenPrivateDirectory(DirectoryPath(index), false);
  if (dir < 0) return;
  const uid_t self = geteuid();
  for (uint32_t number = 0; number < TEMP_FILE_NAME_COUNT; ++number) {
    if (IsLive(index, number)) continue;
    char name[kTempNameSize];
    TempFileName(number, name);
    struct stat st {};
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != self) continue;
    if (unlinkat(dir, name, 0) != 0)
      VORN_DEBUG_PRINT(DBG_FILE_SYSTEM, 0, "Cannot remove %s/%s, errno %d\n",
                       DirectoryPath(index), name, errno);
  }
  close(dir);
}

void SwitchTempDirectory(void) { g_current.fetch_xor(1, std::memory_order_acq_rel); }

const char *GetTempDirectory(void) { return DirectoryPath(CurrentDirectory()); }

#ifdef KRV_LOGS_TEST_HOOKS
void TempDirectory_SetPathsForTesting(const char *primary, const char *alternate) {
  static std::string paths[kDirectoryCount];
  std::lock_guard<std::mutex> hold(DirectoryMutex());
  paths[0] = primary;
  paths[1] = alternate;
  g_paths[0] = paths[0].c_str();
  g_paths[1] = paths[1].c_str();
  g_current.store(0, std::memory_order_release);
}
#endif

}  // extern "C"
