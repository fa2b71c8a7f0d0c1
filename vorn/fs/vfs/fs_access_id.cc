// fs_access_id.cc: the file-system identity bracket.
//
// The user's supplementary groups are part of the identity (a file the
// user may read through a group must be readable inside the bracket). They
// are set with the raw system call, which changes only the calling thread:
// glibc's setgroups changes every thread of the process, by signalling
// each one, so it would both swap the groups under threads working for
// other users and interrupt their system calls. The groups of a user are
// looked up once and kept for ten seconds; each thread keeps the last ones
// it used, so a run of brackets for one user takes no lock and copies
// nothing.
//
// Each thread knows the ids and groups it holds, so a bracket makes only
// the system calls that change something: an inner bracket for the same
// user makes none, and one for another user puts the outer bracket's
// identity back at its end (not the agent's: the outer work goes on).
//
// setfsuid and setfsgid answer the previous id and show a failure only by
// not changing the id. A switch to the user is checked before any work by
// asking for the id again with an invalid value (-1), which changes nothing
// and answers the current one. A switch back to the agent's own ids needs
// no privilege (they are the process's effective ids, which the kernel
// always allows as file-system ids), so it is not asked again: its answer,
// the id in force during the work, is checked instead, and the next
// bracket's first switch answers the id it found, which must be the
// agent's.
//
// Outside brackets the agent holds no supplementary groups: SaveFSAccessId
// drops them for the whole process and a login drops them for its thread.
// So the end of a bracket sets none, without asking what the thread had.
// Where they could not be dropped (a process without the privilege, or
// SaveFSAccessId not run), the thread's groups are read at its outermost
// bracket and put back, as they were.

#include "fs_access_id.h"

#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

using Clock = std::chrono::steady_clock;

uint32_t savedUserId = 0;   // written once by SaveFSAccessId at start-up
uint32_t savedGroupId = 0;
std::atomic<bool> groupsDropped{false};  // the agent holds no supplementary groups

struct UserGroups {
  gid_t primary;
  std::vector<gid_t> groups;
  Clock::time_point found;
};
std::mutex groupsMutex;                 // guards groupsOfUser
std::map<uid_t, UserGroups> groupsOfUser;

// An identity a thread holds: file-system ids and supplementary groups.
struct Identity {
  uint32_t userId = 0;
  uint32_t groupId = 0;
  std::vector<gid_t> groups;
};

// Per thread: the identity held now, those to go back to at the end of each
// open bracket (the access lock is recursive), how deep it is, and the last
// user's groups it used. The vectors keep their room from bracket to
// bracket.
struct ThreadIdentity {
  Identity now;
  std::vector<Identity> outer;
  size_t depth = 0;
  bool lastValid = false;
  uid_t lastUser = 0;
  UserGroups last;
};
thread_local ThreadIdentity self;

// The supplementary groups of the user (its primary group among them); an
// unknown user gets the primary group alone.
UserGroups GroupsOf(uid_t uid, gid_t primary) {
  auto now = Clock::now();
  {
    std::lock_guard<std::mutex> lock(groupsMutex);
    auto it = groupsOfUser.find(uid);
    if (it != groupsOfUser.end() && it->second.primary == primary &&
        now - it->second.found < kGroupsKept)
      return it->second;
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
  UserGroups &kept = groupsOfUser[uid];
  kept = UserGroups{primary, groups, now};
  return kept;
}

// The user's groups, from the thread's own copy while it is fresh.
const std::vector<gid_t> &ThreadGroupsOf(uid_t uid, gid_t primary) {
  if (!self.lastValid || self.lastUser != uid || self.last.primary != primary ||
      Clock::now() - self.last.found >= kGroupsKept) {
    self.last = GroupsOf(uid, primary);
    self.lastUser = uid;
    self.lastValid = true;
  }
  return self.last.groups;
}

// This thread only (see above). A process without the privilege (a test
// run as the user itself) keeps its own groups, as it keeps its own ids.
bool SetThreadGroups(const std::vector<gid_t> &groups) {
  if (syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0)
    return true;
  return errno == EPERM && geteuid() != 0;
}

// What the thread holds outside brackets: the agent's ids and groups.
bool ReadAgentIdentity(Identity *agent) {
  agent->userId = savedUserId;
  agent->groupId = savedGroupId;
  if (groupsDropped.load(std::memory_order_relaxed)) {
    agent->groups.clear();
    return true;
  }
  int count = getgroups(0, nullptr);
  if (count < 0) return false;
  agent->groups.resize(static_cast<size_t>(count));
  return getgroups(count, agent->groups.data()) == count;
}

// Switches one file-system id from `from` (the id the thread holds, when
// known) to `to`. Only a switch to another id than the process's own
// effective one can be refused; it is asked again before anything runs
// under it. The answer of the switch itself must be `from`.
template <typename Call>
bool SwitchId(Call call, const char *what, bool known, uint32_t from, uint32_t to, uint32_t own,
              bool *unexpected) {
  if (known && from == to) return true;
  const uint32_t previous = static_cast<uint32_t>(call(to));
  if (previous != from) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, what, previous, nullptr);
    *unexpected = true;
  }
  if (to == own) return true;
  return static_cast<uint32_t>(call(static_cast<uint32_t>(-1))) == to;
}

int CallSetFSUid(uint32_t id) { return setfsuid(static_cast<uid_t>(id)); }
int CallSetFSGid(uint32_t id) { return setfsgid(static_cast<gid_t>(id)); }

bool SameGroups(const std::vector<gid_t> &a, const std::vector<gid_t> &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Makes the thread hold the given identity, coming from what it holds now
// (`known`: the thread's record of that is exact, as inside a bracket of
// its own; at the outermost bracket every switch is made). false when a
// switch was refused (the record then says what the thread holds);
// *unexpected when a switch found ids the record did not have.
bool Become(uint32_t userId, uint32_t groupId, const std::vector<gid_t> &groups, bool known,
            bool *unexpected) {
  Identity &now = self.now;
  if (!known || !SameGroups(now.groups, groups)) {
    if (!SetThreadGroups(groups)) {
      VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "setgroups", static_cast<uint32_t>(errno), nullptr);
      return false;
    }
    if (&now.groups != &groups) now.groups = groups;
  }
  if (!SwitchId(CallSetFSUid, "setfsuid", known, now.userId, userId, savedUserId, unexpected)) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "setfsuid", userId, nullptr);
    now.userId = static_cast<uint32_t>(setfsuid(static_cast<uid_t>(-1)));
    return false;
  }
  now.userId = userId;
  if (!SwitchId(CallSetFSGid, "setfsgid", known, now.groupId, groupId, savedGroupId, unexpected)) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "setfsgid", groupId, nullptr);
    now.groupId = static_cast<uint32_t>(setfsgid(static_cast<gid_t>(-1)));
    return false;
  }
  now.groupId = groupId;
  return true;
}

void UnlockAccess() {
  if (FileSystemAccessLock == nullptr || TrackedMutex_Unlock(FileSystemAccessLock) != 0)
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Failed to unlock resource access lock.\n");
}

}  // namespace

extern "C" uint32_t SaveFSAccessId(void) {
  savedUserId = static_cast<uint32_t>(geteuid());
  savedGroupId = static_cast<uint32_t>(getegid());
  // Once, at start-up, for the whole process (glibc's call reaches every
  // thread); from here on groups change per thread only.
  if (setgroups(0, nullptr) != 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "setgroups", static_cast<uint32_t>(errno), nullptr);
    groupsDropped.store(false, std::memory_order_relaxed);
    return 0xFFFFFFFFu;
  }
  groupsDropped.store(true, std::memory_order_relaxed);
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
  const bool outermost = self.depth == 0;
  if (self.outer.size() <= self.depth) self.outer.resize(self.depth + 1);
  Identity &back = self.outer[self.depth];
  if (outermost) {
    if (!ReadAgentIdentity(&back)) {
      VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "getgroups", static_cast<uint32_t>(errno), nullptr);
      UnlockAccess();
      return VORN_ERR_INTERNAL;
    }
    self.now = back;
  } else {
    back = self.now;
  }
  const std::vector<gid_t> &groups =
      ThreadGroupsOf(static_cast<uid_t>(userId), static_cast<gid_t>(groupId));
  bool unexpected = false;  // an outermost bracket only traces it: the new ids are checked
  if (Become(userId, groupId, groups, !outermost, &unexpected)) {
    ++self.depth;
    return 0;
  }
  // Refused: back to what the thread held, which the record now says.
  if (!Become(back.userId, back.groupId, back.groups, true, &unexpected))
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "setfsuid", back.userId, nullptr);
  UnlockAccess();
  return VORN_ERR_INTERNAL;
}

extern "C" uint32_t UnSetFSAccessId(void) {
  uint32_t result = 0;
  if (self.depth == 0) {
    // Not in a bracket of this thread: the agent's ids, as after one.
    setfsuid(static_cast<uid_t>(savedUserId));
    setfsgid(static_cast<gid_t>(savedGroupId));
    result = VORN_ERR_INTERNAL;
  } else {
    --self.depth;
    const Identity &back = self.outer[self.depth];
    // A switch that found other ids than the bracket's means the work did
    // not run as it should have.
    bool unexpected = false;
    if (!Become(back.userId, back.groupId, back.groups, true, &unexpected) || unexpected)
      result = VORN_ERR_INTERNAL;
  }
  if (FileSystemAccessLock == nullptr || TrackedMutex_Unlock(FileSystemAccessLock) != 0) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "Failed to unlock resource access lock.\n");
    result = VORN_ERR_INTERNAL;
  }
  return result;
}
