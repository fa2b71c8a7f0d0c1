// drav_first_contact.cc: a new user's first contact with the DRAV file
// system.
//
// Reading the status of a DRAV volume as the user makes the file system
// meet the user once, before any job works under that identity. The
// results of the status calls are not examined: only the contact counts.
// Lock order: the resource list first, then "File System Access Lock".

#include <errno.h>
#include <sys/fsuid.h>
#include <sys/stat.h>

#include <atomic>

#include "auth.h"
#include "debug_log.h"
#include "resource_list.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

std::atomic<AuthStatFunction> dravStat{nullptr};

int StatPath(const char *path) {
  struct stat status;
  AuthStatFunction function = dravStat.load(std::memory_order_acquire);
  return function != nullptr ? function(path, &status) : stat(path, &status);
}

// setfsuid answers the previous id and shows a failure only by leaving the
// id unchanged, so the switch is checked by asking again with -1, which
// changes nothing.
bool SwitchFSUser(uint32_t id) {
  setfsuid(static_cast<uid_t>(id));
  return static_cast<uint32_t>(setfsuid(static_cast<uid_t>(-1))) == id;
}

const ResourceEntry *FirstDravResource() {
  int32_t count = ResourceList.count;
  if (count > RESOURCE_LIST_MAX) count = RESOURCE_LIST_MAX;
  for (int32_t i = 0; i < count; ++i) {
    const ResourceEntry *entry = ResourceList.entries[i];
    if (entry != nullptr && entry->kind == RESOURCE_KIND_DRAV) return entry;
  }
  return nullptr;
}

// Under the access lock, as the user: the two status reads.
uint32_t TouchAsUser(const ResourceEntry *volume, uint32_t fsUserId) {
  if (FileSystemAccessLock == nullptr ||
      TrackedMutex_Lock(FileSystemAccessLock, "InitDRAVFSConnection", __LINE__) != 0) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Failed to lock Resource access lock\n");
    return VORN_ERR_INTERNAL;
  }
  uint32_t rc = 0;
  uint32_t previous = static_cast<uint32_t>(setfsuid(static_cast<uid_t>(-1)));
  if (!SwitchFSUser(fsUserId)) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "UserId is not correct.Error=%d\n", errno);
    rc = VORN_ERR_INTERNAL;
  } else {
    (void)StatPath(volume->name);
    const char *admin = DravAdminMountPoint;
    if (admin != nullptr && admin[0] != '\0') (void)StatPath(admin);
    if (!SwitchFSUser(previous)) {
      VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Setting FS UID failed.Error=%d\n", errno);
      rc = VORN_ERR_INTERNAL;
    }
  }
  if (TrackedMutex_Unlock(FileSystemAccessLock) != 0) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Failed to unlock Resource access lock\n");
    if (rc == 0) rc = VORN_ERR_INTERNAL;
  }
  return rc;
}

}  // namespace

extern "C" void AUTH_SetDravStatFunction(AuthStatFunction function) {
  dravStat.store(function, std::memory_order_release);
}

extern "C" uint32_t AUTH_InitDRAVFSAccess(uint32_t fsUserId) {
  if (LockResourceList() != 0) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Failed to lock Resource list\n");
    return VORN_ERR_INTERNAL;
  }
  uint32_t rc = 0;
  const ResourceEntry *volume = FirstDravResource();
  if (volume != nullptr) rc = TouchAsUser(volume, fsUserId);
  if (UnlockResourceList() != 0) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Failed to unlock Resource access lock\n");
    if (rc == 0) rc = VORN_ERR_INTERNAL;
  }
  return rc;
}
