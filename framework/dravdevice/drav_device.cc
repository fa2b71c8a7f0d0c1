// drav_device.cc: binds the DRAV device calls once. The agent is loaded with
// RTLD_DEEPBIND, so a preloaded library cannot reach its system calls; a
// stand-in of the module is therefore named by KRV_DRAV_STANDIN and bound
// here, and only when the file is root's and writable by root alone.

#include "drav_device.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace {

int LibcOpen(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t LibcPread(int fd, void *buffer, size_t count, off_t offset) {
  return ::pread64(fd, buffer, count, offset);
}
int LibcStat(const char *path, struct stat *status) { return ::stat(path, status); }

const DravDeviceCalls kLibc = {
    sizeof(DravDeviceCalls), DRAV_DEVICE_CALLS_VERSION, LibcOpen, LibcPread, ::read, ::write,
    ::lseek, ::close, LibcStat,
};

const DravDeviceCalls *g_bound = &kLibc;
std::once_flag g_once;

bool Complete(const DravDeviceCalls *t) {
  return t != nullptr && t->size == sizeof(DravDeviceCalls) &&
         t->version == DRAV_DEVICE_CALLS_VERSION && t->open && t->pread64 && t->read &&
         t->write && t->lseek && t->close && t->stat;
}

void Refuse(const char *path, const char *why) {
  syslog(LOG_WARNING, "KRV_DRAV_STANDIN %s not used: %s", path, why);
}

void Bind() {
  const char *path = getenv(DRAV_STANDIN_VARIABLE);
  if (path == nullptr || *path == '\0') return;
  if (DravStandinPathTrusted(path) != 1) {
    Refuse(path, "not a file owned by root and writable by root alone");
    return;
  }
  // Kept loaded for the life of the process: the table points into it.
  void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    Refuse(path, dlerror());
    return;
  }
  auto entry = reinterpret_cast<DravDeviceCallsFn>(dlsym(library, DRAV_DEVICE_CALLS_SYMBOL));
  const DravDeviceCalls *table = entry != nullptr ? entry() : nullptr;
  if (!Complete(table)) {
    Refuse(path, "no complete call table of this version");
    dlclose(library);
    return;
  }
  g_bound = table;
}

}  // namespace

extern "C" int32_t DravStandinPathTrusted(const char *path) {
  struct stat status{};
  if (path == nullptr || ::stat(path, &status) != 0) return 0;
  if (!S_ISREG(status.st_mode) || status.st_uid != 0) return 0;
  return (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 ? 1 : 0;
}

extern "C" const DravDeviceCalls *DravDevice(void) {
  std::call_once(g_once, Bind);
  return g_bound;
}
