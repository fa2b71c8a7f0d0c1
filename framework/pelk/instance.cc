// instance.cc: the daemon instance lock, the IPC key and the shared data.
//
// A running daemon holds an open-file-description write lock on
// "<run>/corvane-pelkd.lock". The kernel drops it when the process ends,
// kill -9 included, so a leftover file never blocks a restart, and testers
// (IsPelkLoaded) only query the lock (F_OFD_GETLK) without taking it, so a
// krvconfig probing at the wrong moment cannot make a starting daemon fail.
// IPC objects are keyed to the daemon directory, so a test build whose
// paths sit under a test root never meets the host's daemon.

#include <errno.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "pelk.h"
#include "pelk_internal.h"

extern "C" {
LnxSharedData* gpLnxShData = nullptr;
}

namespace {

std::mutex gInstanceMutex;
int gLockFd = -1;   // guarded by gInstanceMutex; kept open while we are the daemon
int gShmId = -1;    // guarded by gInstanceMutex; the segment this process created

struct flock whole_file_lock(short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  return fl;
}

}  // namespace

namespace pelk {

uint32_t AcquireInstanceLock() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (gLockFd >= 0) return PELK_OK;
  if (createDirPath(kLockFile) != PELK_OK) return PELK_ERR_IO;
  int fd = open(kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return PELK_ERR_IO;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return PELK_ERR_IO;
  }
  struct flock fl = whole_file_lock(F_WRLCK);
  if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    int err = errno;
    close(fd);
    return (err == EAGAIN || err == EACCES) ? PELK_ERR_INSTANCE : PELK_ERR_IO;
  }
  gLockFd = fd;
  return PELK_OK;
}

bool HoldsInstanceLock() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  return gLockFd >= 0;
}

bool OtherInstanceRunning() {
  int fd = open(kLockFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl = whole_file_lock(F_WRLCK);
  bool held = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  close(fd);
  // Our own lock lives on another open file description, so the query also
  // reports it; a process holding the lock is itself a running daemon.
  return held;
}

key_t DaemonKey(int projectId, bool create) {
  if (create) {
    std::string dir(kKrvDir);
    if (createDirPath((dir + "/x").c_str()) != PELK_OK) return -1;
  }
  return ftok(kKrvDir, projectId);
}

}  // namespace pelk

extern "C" int32_t IsPelkLoaded(void) {
  return (pelk::HoldsInstanceLock() || pelk::OtherInstanceRunning()) ? 1 : 0;
}

extern "C" uint32_t CreateSharedData(int32_t which) {
  if (which != 1) return PELK_ERR_INVALID_PARAMETER;
  uint32_t rc = pelk::AcquireInstanceLock();
  if (rc != PELK_OK) return rc;
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (gpLnxShData) return PELK_OK;
  key_t key = pelk::DaemonKey(pelk::kShmProjectId, true);
  if (key == -1) return PELK_ERR_IO;
  int id = shmget(key, sizeof(LnxSharedData), IPC_CREAT | IPC_EXCL | 0600);
  if (id < 0 && errno == EEXIST) {
    // We hold the instance lock, so whatever sits at our key is a leftover
    // (or was planted): remove it and start clean.
    int old = shmget(key, 0, 0);
    if (old >= 0) shmctl(old, IPC_RMID, nullptr);
    id = shmget(key, sizeof(LnxSharedData), IPC_CREAT | IPC_EXCL | 0600);
  }
  if (id < 0) return errno == ENOMEM ? PELK_ERR_NO_MEMORY : PELK_ERR_IO;
  void* p = shmat(id, nullptr, 0);
  if (p == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return PELK_ERR_IO;
  }
  auto* data = static_cast<LnxSharedData*>(p);
  std::memset(data, 0, sizeof *data);
  data->tag = PELK_SHARED_DATA_TAG;
  data->version = 1;
  data->size = sizeof(LnxSharedData);
  data->daemonPid = static_cast<int32_t>(getpid());
  data->createdTime = static_cast<uint64_t>(time(nullptr));
  gShmId = id;
  gpLnxShData = data;
  return PELK_OK;
}

extern "C" uint32_t DeleteSharedData(int32_t which) {
  if (which != 1) return PELK_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (gpLnxShData) {
    shmdt(gpLnxShData);
    gpLnxShData = nullptr;
  }
  if (gShmId >= 0) {
    shmctl(gShmId, IPC_RMID, nullptr);
    gShmId = -1;
  }
  return PELK_OK;
}

extern "C" uint32_t DeleteShmSegments(int32_t which) {
  if (which != 1) return PELK_ERR_INVALID_PARAMETER;
  if (!pelk::HoldsInstanceLock() && pelk::OtherInstanceRunning()) return PELK_ERR_INSTANCE;
  key_t key = pelk::DaemonKey(pelk::kShmProjectId, false);
  if (key == -1) return PELK_OK;  // no daemon directory: nothing left over
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  int id = shmget(key, 0, 0);
  if (id >= 0 && id != gShmId) shmctl(id, IPC_RMID, nullptr);
  return PELK_OK;
}
