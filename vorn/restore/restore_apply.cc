// restore_apply.cc: an entry's metadata once its data is written: owner,
// mode, POSIX ACLs, ext2 flags and times; for a directory all of it is held
// on the directory-mode stack until the restore leaves the directory (a
// data set outside it arrives) or ends, so that making its children changes
// neither its times nor a mode that would lock the restoring user out.
//
// Every call goes to the entry's own descriptor (or /proc/self/fd of it, or
// a no-follow call for a symbolic link), never to a path that a link could
// redirect. A symbolic link gets only its owner and times. The set-user-id
// and set-group-id bits are cleared unless the backed-up owner and group
// were applied. The order matters: owner first (chown clears those bits),
// then mode, ACLs (which rewrite the group bits), times, and the ext2 flags
// last (an immutable entry accepts no further change).

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <linux/fs.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "agent_globals.h"
#include "debug_log.h"
#include "fs_access_id.h"
#include "restore_internal.h"
#include "vorn_error.h"

namespace restore {
namespace {

constexpr uint32_t kModeTypeMask = 0xFu;
constexpr uint32_t kModeOverwrite = 0x1u;
constexpr uint32_t kModeIfNewer = 0x4u;

template <typename T>
T Acl(ACLSymbol s) {
  return reinterpret_cast<T>(ACLApi.symbols[s]);
}

bool AclLibrary() {
  if (ACLApi.available == 0) return false;
  for (ACLSymbol s : {ACL_INIT, ACL_CREATE_ENTRY, ACL_SET_TAG_TYPE, ACL_SET_QUALIFIER,
                      ACL_GET_PERMSET, ACL_ADD_PERM, ACL_SET_FILE, ACL_FREE})
    if (ACLApi.symbols[s] == nullptr) return false;
  return true;
}

// Builds and sets one ACL; entries of names unknown here are left out.
void SetAcl(const char *path, acl_type_t type, const std::vector<AclItem> &items) {
  acl_t acl = Acl<acl_t (*)(int)>(ACL_INIT)(static_cast<int>(items.size()));
  if (acl == nullptr) return;
  bool ok = true;
  for (const AclItem &item : items) {
    if ((item.tag == ACL_USER || item.tag == ACL_GROUP) && item.qualifier < 0) continue;
    acl_entry_t entry;
    acl_permset_t permset;
    if (Acl<int (*)(acl_t *, acl_entry_t *)>(ACL_CREATE_ENTRY)(&acl, &entry) != 0 ||
        Acl<int (*)(acl_entry_t, acl_tag_t)>(ACL_SET_TAG_TYPE)(entry, item.tag) != 0) {
      ok = false;
      break;
    }
    if (item.tag == ACL_USER || item.tag == ACL_GROUP) {
      const id_t id = static_cast<id_t>(item.qualifier);
      if (Acl<int (*)(acl_entry_t, const void *)>(ACL_SET_QUALIFIER)(entry, &id) != 0) {
        ok = false;
        break;
      }
    }
    if (Acl<int (*)(acl_entry_t, acl_permset_t *)>(ACL_GET_PERMSET)(entry, &permset) != 0) {
      ok = false;
      break;
    }
    for (acl_perm_t perm : {ACL_READ, ACL_WRITE, ACL_EXECUTE})
      if ((item.permissions & perm) != 0)
        Acl<int (*)(acl_permset_t, acl_perm_t)>(ACL_ADD_PERM)(permset, perm);
  }
  if (ok && Acl<int (*)(const char *, acl_type_t, acl_t)>(ACL_SET_FILE)(path, type, acl) != 0)
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "cannot set the ACL of %s: %d\n", path, errno);
  Acl<int (*)(void *)>(ACL_FREE)(acl);
}

// An access ACL of the three base entries says no more than the mode;
// it is set only when the entry carries an extended one to be replaced.
bool OnlyTheMode(const std::vector<AclItem> &items) {
  for (const AclItem &item : items)
    if (item.tag != ACL_USER_OBJ && item.tag != ACL_GROUP_OBJ && item.tag != ACL_OTHER) return false;
  return true;
}

// The descriptor's name in /proc, made only when a call needs it (most
// entries need none).
struct ProcName {
  int fd;
  char text[40] = {};
  const char *Get() {
    if (text[0] == '\0') snprintf(text, sizeof text, "/proc/self/fd/%d", fd);
    return text;
  }
};

bool HasExtendedAcl(int fd) {
  return fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0 || errno != ENODATA;
}

}  // namespace

bool AttributeAllowed(const RestoreJobState *job, const std::string &name) {
  // ACLs come through their own fields; other users than root may set only
  // their own name space (trusted.* and security.* would need the agent's
  // privileges).
  if (name == "system.posix_acl_access" || name == "system.posix_acl_default") return false;
  return job->privileged || name.compare(0, 5, "user.") == 0;
}

mode_t CreationMode(const RestoreEntry &e) {
  return e.haveNfs ? (e.mode & 0755) | 0600 : 0600;
}

void ApplyMetadata(RestoreJobState *job, int fd, mode_t type, const RestoreEntry &e, int dirFd,
                   const char *name, bool mayHoldAcl) {
  if (type == S_IFDIR) ++job->aclEpoch;  // its default ACL may change here
  ProcName proc{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  bool ownerApplied = false, groupApplied = false;
  if (e.haveNfs) {
    if (st.st_uid != e.uid || st.st_gid != e.gid) {
      // Root sets both; another user can only give a file to a group of his.
      if (fchownat(fd, "", job->privileged ? e.uid : static_cast<uid_t>(-1), e.gid,
                   AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
        VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "owner %u:%u not applied: %d\n", e.uid, e.gid, errno);
      fstat(fd, &st);
    }
    ownerApplied = st.st_uid == e.uid;
    groupApplied = st.st_gid == e.gid;
  }
  if (type != S_IFLNK) {
    if (e.haveNfs) {
      mode_t mode = e.mode & 07777;
      if (!ownerApplied) mode &= ~static_cast<mode_t>(S_ISUID);
      if (!groupApplied) mode &= ~static_cast<mode_t>(S_ISGID);
      if ((st.st_mode & 07777) != mode) {
        const int r =
            (type == S_IFREG || type == S_IFDIR) ? fchmod(fd, mode) : chmod(proc.Get(), mode);
        if (r != 0) VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "chmod failed: %d\n", errno);
      }
    }
    if (AclLibrary() && (type == S_IFREG || type == S_IFDIR)) {
      if (e.haveAccessAcl && !e.accessAcl.empty() &&
          (!OnlyTheMode(e.accessAcl) || (mayHoldAcl && HasExtendedAcl(fd))))
        SetAcl(proc.Get(), ACL_TYPE_ACCESS, e.accessAcl);
      if (type == S_IFDIR && e.haveDefaultAcl) SetAcl(proc.Get(), ACL_TYPE_DEFAULT, e.defaultAcl);
    }
  }
  if (e.haveAccessTime || e.haveModifyTime) {
    struct timespec times[2];
    times[0].tv_sec = e.accessTime;
    times[0].tv_nsec = e.haveAccessTime ? 0 : UTIME_OMIT;
    times[1].tv_sec = e.modifyTime;
    times[1].tv_nsec = e.haveModifyTime ? 0 : UTIME_OMIT;
    int r;
    if (type == S_IFREG || type == S_IFDIR)
      r = futimens(fd, times);
    else if (type == S_IFLNK)
      r = dirFd >= 0 ? utimensat(dirFd, name, times, AT_SYMLINK_NOFOLLOW) : 0;
    else
      r = utimensat(AT_FDCWD, proc.Get(), times, 0);
    if (r != 0) VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "times not applied: %d\n", errno);
  }
  // On the descriptor itself: the flag library opens names without
  // following links, which a /proc/self/fd name is.
  if (e.haveExt2 && (type == S_IFREG || type == S_IFDIR)) {
    int current = 0;
    const bool known = ioctl(fd, FS_IOC_GETFLAGS, &current) == 0;
    int wanted = static_cast<int>(e.ext2Flags);
    if ((!known || current != wanted) && ioctl(fd, FS_IOC_SETFLAGS, &wanted) != 0)
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "ext2 flags %x not applied: %d\n", e.ext2Flags, errno);
  }
}

void PopCacheEntry(RestoreJobState *job, const char *path) {
  while (!job->dirModes.empty()) {
    DirModeEntry &top = job->dirModes.back();
    if (path != nullptr) {
      const size_t n = top.path.size();
      if (strncmp(path, top.path.c_str(), n) == 0 && path[n] == '/') return;
    }
    ApplyMetadata(job, top.fd, S_IFDIR, top.entry, -1, nullptr);
    close(top.fd);
    job->dirModes.pop_back();
  }
}

uint32_t FinishEntry(DataSetRecord *dataSet, RestoreState *state) {
  RestoreTarget &t = state->target;
  if (t.drav) return FinishDravEntry(dataSet, state);
  // A second name of a file has its metadata already.
  if (!t.materialized || t.refused || t.fd < 0 || t.linked) return 0;
  RestoreJobState *job = JobStateOf(dataSet->job);
  if (job == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  PopCacheEntry(job, t.path.c_str());
  const uint32_t modeType = dataSet->restoreMode & kModeTypeMask;
  // What was there before keeps its own metadata unless the engine asked
  // to overwrite it.
  const bool apply = t.created || modeType == kModeOverwrite || modeType == kModeIfNewer;
  if (!apply) return 0;
  if (t.type == S_IFDIR) {
    if (job->dirModes.size() >= kDirModeEntries) {
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "directory stack full at %s\n", t.path.c_str());
      ApplyMetadata(job, t.fd, S_IFDIR, state->entry, -1, nullptr);
      return 0;
    }
    DirModeEntry entry;
    entry.path = t.path;
    entry.fd = fcntl(t.fd, F_DUPFD_CLOEXEC, 0);
    if (entry.fd < 0) return VORN_ERR_OUT_OF_MEMORY;
    entry.entry = state->entry;
    job->dirModes.push_back(std::move(entry));
    return 0;
  }
  ApplyMetadata(job, t.fd, t.type, state->entry, t.parentFd, t.name.c_str(), !t.noInheritedAcl);
  return 0;
}

}  // namespace restore

extern "C" void RESTORE_EndJob(JobRecord *job) {
  auto *state = static_cast<restore::RestoreJobState *>(job->restoreState);
  if (state == nullptr) return;
  // DRAV requests are judged by the job's root key, made for the user.
  restore::PopDravDirectories(state, job, nullptr);
  // As the restoring user, as every other change of the restore.
  if (!state->dirModes.empty()) {
    if (SetFSAccessId(job->userId, restore::RestoreGroup(job), nullptr) == 0) {
      restore::PopCacheEntry(state, nullptr);
      UnSetFSAccessId();
    } else {
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "%s", "directory modes not applied: no identity\n");
    }
  }
  delete state;
  job->restoreState = nullptr;
}
