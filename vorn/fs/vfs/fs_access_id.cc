// fs_access_id.cc: the file-system identity bracket.
//
// setfsuid and setfsgid answer the previous id and show a failure only by
// not changing the id, so each switch is checked by asking for the id again
// with an invalid value (-1), which changes nothing and answers the current
// one.

#include "fs_access_id.h"

#include <grp.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cerrno>

#include "debug_log.h"
#include "resource_list.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

uint32_t savedUserId = 0;   // written once by SaveFSAccessId at start-up
uint32_t savedGroupId = 0;

bool SwitchFSUser(uint32_t id) {
  setfsuid(static_cast<uid_t>(id));
  return static_cast<uint32_t>(setfsuid(static_cast<uid_t>(-1))) == id;
}

bool SwitchFSGroup(uint32_t id) {
  setfsgid(static_cast<gid_t>(id));
  return static_cast<uint32_t>(setfsgid(static_cast<gid_t>(-1))) == id;
}

}  // namespace

extern "C" uint32_t SaveFSAccessId(void) {
  savedUserId = static_cast<uint32_t>(geteuid());
  savedGroupId = static_cast<uint32_t>(getegid());
  if (setgroups(0, nullptr) != 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "setgroups", static_cast<uint32_t>(errno), nullptr);
    return 0xFFFFFFFFu;
  }
  return 0;
}

extern "C" uint32_t GetSavedFSUserId(void) { return savedUserId; }
extern "C" uint32_t GetSavedFSGroupId(void) { return savedGroupId; }

extern "C" uint32_t SetFSAccessId(uint32_t userId, uint32_t groupId, const char * /*userName*/) {
  if (FileSystemAccessLock == nullptr ||
      TrackedMutex_Lock(FileSystemAccessLock, "SetFSAccessId", __LINE__) != 0) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Failed to lock resource access lock.\n");
    return VORN_ERR_INTERNAL;
  }
  bool ok = false;
  if (!SwitchFSUser(userId)) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "setfsuid", userId, nullptr);
  } else if (!SwitchFSGroup(groupId)) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "setfsgid", groupId, nullptr);
    if (!SwitchFSUser(savedUserId))
      VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "setfsuid", savedUserId, nullptr);
  } else {
    ok = true;
  }
  if (ok) return 0;
  if (TrackedMutex_Unlock(FileSystemAccessLock) != 0)
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Failed to unlock resource access lock.\n");
  return VORN_ERR_INTERNAL;
}

extern "C" uint32_t UnSetFSAccessId(void) {
  uint32_t result = 0;
  if (!SwitchFSUser(savedUserId)) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "setfsuid", savedUserId, nullptr);
    result = VORN_ERR_INTERNAL;
  } else if (!SwitchFSGroup(savedGroupId)) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "setfsgid", savedGroupId, nullptr);
    result = VORN_ERR_INTERNAL;
  }
  if (FileSystemAccessLock == nullptr || TrackedMutex_Unlock(FileSystemAccessLock) != 0) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Failed to unlock resource access lock.\n");
    result = VORN_ERR_INTERNAL;
  }
  return result;
}
