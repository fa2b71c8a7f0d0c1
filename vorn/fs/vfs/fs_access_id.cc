// fs_access_id.cc: the file-system identity bracket.
//
// setfsuid and setfsgid answer the previous id and show a failure only by
// not changing the id, so each switch is checked by asking for the id again
// with an invalid value (-1), which changes nothing and answers the current
// one.
//
// The user's supplementary groups are part of the identity (a file the
// user may read through a group must be readable inside the bracket). They
// are set with the raw system call, which changes only the calling thread:
// glibc's setgroups changes every thread of the process, by signalling
// each one, so it would both swap the groups under threads working for
// other users and interrupt their system calls. The groups of a user are
// looked up once and kept for ten seconds.

#include "fs_access_id.h"

#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "debug_log.h"
#include "resource_list.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

// Long enough to spare the password and group files a look-up per file,
// short enough that a change of membership reaches running connections soon.
constexpr auto kGroupsKept = std::chrono::seconds(10);
constexpr int kMostGroups = 65536;  // NGROUPS_MAX of Linux

uint32_t savedUserId = 0;   // written once by SaveFSAccessId at start-up
uint32_t savedGroupId = 0;

// The calling thread's groups from before its outermost bracket, and how
// deep in brackets it is (the access lock is recursive).
thread_local std::vector<gid_t> threadGroups;
thread_local int bracketDepth = 0;

struct UserGroups {
  gid_t primary;
  std::vector<gid_t> groups;
  std::chrono::steady_clock::time_point found;
};
std::mutex groupsMutex;                 // guards groupsOfUser
std::map<uid_t, UserGroups> groupsOfUser;

// The supplementary groups of the user (its primary group among them); an
// unknown user gets the primary group alone.
std::vector<gid_t> GroupsOf(uid_t uid, gid_t primary) {
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(groupsMutex);
    auto it = groupsOfUser.find(uid);
    if (it != groupsOfUser.end() && it->second.primary == primary &&
        now - it->second.found < kGroupsKept)
      return it->second.groups;
  }
  std::vector<gid_t> groups{primary};
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd *found = nullptr;
  int rc;
  while ((rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (rc == 0 && found != nullptr) {
    int count = 32;
    std::vector<gid_t> list(static_cast<size_t>(count));
    while (getgrouplist(entry.pw_name, primary, list.data(), &count) < 0 && count <= kMostGroups)
      list.resize(static_cast<size_t>(count));
    if (count >= 1 && count <= kMostGroups) {
      list.resize(static_cast<size_t>(count));
      groups = std::move(list);
    }
  }
  std::lock_guard<std::mutex> lock(groupsMutex);
  groupsOfUser[uid] = UserGroups{primary, groups, now};
  return groups;
}

// This thread only (see above). A process without the privilege (a test
// run as the user itself) keeps its own groups, as it keeps its own ids.
bool SetThreadGroups(const std::vector<gid_t> &groups) {
  if (syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0)
    return true;
  return errno == EPERM && geteuid() != 0;
}

bool SaveThreadGroups() {
  int count = getgroups(0, nullptr);
  if (count < 0) return false;
  threadGroups.resize(static_cast<size_t>(count));
  return getgroups(count, threadGroups.data()) == count;
}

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
  // Once, at start-up, for the whole process (glibc's call reaches every
  // thread); from here on groups change per thread only.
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
  std::vector<gid_t> groups = GroupsOf(static_cast<uid_t>(userId), static_cast<gid_t>(groupId));
  bool outermost = bracketDepth == 0;
  if ((outermost && !SaveThreadGroups()) || !SetThreadGroups(groups)) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "setgroups", static_cast<uint32_t>(errno), nullptr);
    if (TrackedMutex_Unlock(FileSystemAccessLock) != 0)
      VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Failed to unlock resource access lock.\n");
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
  if (ok) {
    ++bracketDepth;
    return 0;
  }
  if (outermost) SetThreadGroups(threadGroups);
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
  // Inner brackets leave the groups to the outermost one.
  if (bracketDepth > 0 && --bracketDepth == 0 && !SetThreadGroups(threadGroups)) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "setgroups", static_cast<uint32_t>(errno), nullptr);
    result = VORN_ERR_INTERNAL;
  }
  if (FileSystemAccessLock == nullptr || TrackedMutex_Unlock(FileSystemAccessLock) != 0) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Failed to unlock resource access lock.\n");
    result = VORN_ERR_INTERNAL;
  }
  return result;
}
