// vfs_modify_info.cc: writing an entry's metadata back during restore:
// mode, owner, times, POSIX ACLs and ext2 flags.
//
// Everything runs as the restoring user, on one O_PATH descriptor opened
// without following a link and reached again through /proc/self/fd, so a
// link planted at the path after the entry was created is never followed
// (as root that would change the owner, ACL or flags of its target). For a
// symbolic link only the owner is set, on the link itself; ACLs and ext2
// flags would follow it. ext2 flags are set on regular files and
// directories only (setting them opens the entry, which for a device could
// have effects of its own). One failed piece never undoes the others.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "agent_globals.h"
#include "debug_log.h"
#include "fs_access_id.h"
#include "vfs.h"
#include "vfs_internal.h"
#include "vorn_error.h"

namespace {

using AclGetFile = acl_t (*)(const char *, acl_type_t);
using AclDup = acl_t (*)(acl_t);
using AclGetEntry = int (*)(acl_t, int, acl_entry_t *);
using AclGetTagType = int (*)(acl_entry_t, acl_tag_t *);
using AclGetQualifier = void *(*)(acl_entry_t);
using AclCreateEntry = int (*)(acl_t *, acl_entry_t *);
using AclSetTagType = int (*)(acl_entry_t, acl_tag_t);
using AclSetQualifier = int (*)(acl_entry_t, const void *);
using AclGetPermset = int (*)(acl_entry_t, acl_permset_t *);
using AclPerm = int (*)(acl_permset_t, acl_perm_t);
using AclCalcMask = int (*)(acl_t *);
using AclSetFile = int (*)(const char *, acl_type_t, acl_t);
using AclFree = int (*)(void *);

// Casts a libacl entry point from the symbol table to its function type. The compiler cannot check
// the match, so T has to fit the symbol, and AclAvailable must have found the symbol before it is
// called.
template <typename T>
T Sym(ACLSymbol s) {
  return reinterpret_cast<T>(ACLApi.symbols[s]);
}

void FreeAclList(PosixAclEntry *list) {
  for (PosixAclEntry *node = list; node != nullptr;) {
    // The link is read before the node is freed, since the node's memory is gone afterwards.
    PosixAclEntry *next = node->next;
    MemFree(node);
    node = next;
  }
}

// Finds the entry of that tag and qualifier; 1 found, 0 none, -1 failure.
int FindAclEntry(acl_t acl, const PosixAclEntry *node, acl_entry_t *found) {
  acl_entry_t entry;
  // acl_get_entry answers 1 for an entry, 0 at the end and -1 on failure, so the loop runs on for
  // a failure too and the body reports it.
  for (int r = Sym<AclGetEntry>(ACL_GET_ENTRY)(acl, ACL_FIRST_ENTRY, &entry); r != 0;
       r = Sym<AclGetEntry>(ACL_GET_ENTRY)(acl, ACL_NEXT_ENTRY, &entry)) {
    if (r < 0) {
      VORN_DEBUG_FAILURE(DBG_UNIX_ACL, "acl_get_entry", static_cast<uint32_t>(errno), nullptr);
      return -1;
    }
    acl_tag_t tag;
    if (Sym<AclGetTagType>(ACL_GET_TAG_TYPE)(entry, &tag) != 0) {
      VORN_DEBUG_FAILURE(DBG_UNIX_ACL, "acl_get_tag_type", static_cast<uint32_t>(errno), nullptr);
      return -1;
    }
    if (tag != node->tag) continue;
    // Just named users and groups carry an id. The other tags compare 0 with 0 below and so match
    // by tag alone, while ACL_USER with id 1000 matches no entry of another user.
    int32_t qualifier = 0;
    if (tag == ACL_USER || tag == ACL_GROUP) {
      void *q = Sym<AclGetQualifier>(ACL_GET_QUALIFIER)(entry);
      if (q) {
        qualifier = *static_cast<int32_t *>(q);
        // acl_get_qualifier returns allocated memory, which has to go back through acl_free.
        Sym<AclFree>(ACL_FREE)(q);
      }
    }
    if (qualifier == (tag == ACL_USER || tag == ACL_GROUP ? node->qualifier : 0)) {
      *found = entry;
      return 1;
    }
  }
  return 0;
}

// Merges the saved entries into the ACL the entry has now: matching entries get the saved
// permissions, absent ones are created, and others stay. The work happens on a copy that is
// written back at the end, so an empty list changes nothing on disk. Failures are logged and not
// returned.
void ApplyAclPass(const char *path, acl_type_t type, const PosixAclEntry *list, bool isDefault) {
  acl_t read = Sym<AclGetFile>(ACL_GET_FILE)(path, type);
  acl_t work = nullptr;
  if (read == nullptr) {
    VORN_DEBUG_FAILURE(DBG_UNIX_ACL, "acl_get_file", static_cast<uint32_t>(errno), path);
  } else if ((work = Sym<AclDup>(ACL_DUP)(read)) == nullptr) {
    VORN_DEBUG_FAILURE(DBG_UNIX_ACL, "acl_dup", static_cast<uint32_t>(errno), path);
  } else {
    bool created = false, changed = false;
    for (const PosixAclEntry *node = list; node != nullptr; node = node->next) {
      if (node->qualifier == -1) continue;
      acl_entry_t entry;
      int found = FindAclEntry(work, node, &entry);
      // A node that fails is left out and the remaining nodes are still tried.
      if (found < 0) continue;
      if (found == 0) {
        // Takes the address of work because libacl may move the ACL when it grows.
        if (Sym<AclCreateEntry>(ACL_CREATE_ENTRY)(&work, &entry) != 0) {
          VORN_DEBUG_FAILURE(DBG_UNIX_ACL, "acl_create_entry", static_cast<uint32_t>(errno), path);
          continue;
        }
        if (Sym<AclSetTagType>(ACL_SET_TAG_TYPE)(entry, static_cast<acl_tag_t>(node->tag)) != 0) {
          VORN_DEBUG_FAILURE(DBG_UNIX_ACL, "acl_set_tag_type", static_cast<uint32_t>(errno), path);
          continue;
        }
        if ((node->tag == ACL_USER || node->tag == ACL_GROUP) &&
            Sym<AclSetQualifier>(ACL_SET_QUALIFIER)(entry, &node->qualifier) != 0) {
          VORN_DEBUG_FAILURE(DBG_UNIX_ACL, "acl_set_qualifier", static_cast<uint32_t>(errno), path);
          continue;
        }
        created = true;
      }
      acl_permset_t permset;
      if (Sym<AclGetPermset>(ACL_GET_PERMSET)(entry, &permset) != 0) {
        VORN_DEBUG_FAILURE(DBG_UNIX_ACL, "acl_get_permset", static_cast<uint32_t>(errno), path);
        continue;
      }
      // The old permissions are removed first, because adding alone would leave them in place: an
      // entry with rwx and a saved value of 4 ends up with r-- and not rwx.
      if (Sym<AclPerm>(ACL_DELETE_PERM)(permset, ACL_READ) != 0 ||
          Sym<AclPerm>(ACL_DELETE_PERM)(permset, ACL_WRITE) != 0 ||
          Sym<AclPerm>(ACL_DELETE_PERM)(permset, ACL_EXECUTE) != 0) {
        VORN_DEBUG_FAILURE(DBG_UNIX_ACL, "acl_delete_perm", static_cast<uint32_t>(errno), path);
        continue;
      }
      // The low three bits are used directly as ACL_READ 4, ACL_WRITE 2 and ACL_EXECUTE 1. A saved
      // 0 adds nothing, which leaves the entry without permissions.
      if (node->permissions & 7 &&
          Sym<AclPerm>(ACL_ADD_PERM)(permset, static_cast<acl_perm_t>(node->permissions & 7)) != 0) {
        VORN_DEBUG_FAILURE(DBG_UNIX_ACL, "acl_add_perm", static_cast<uint32_t>(errno), path);
        continue;
      }
      changed = true;
    }
    bool write = changed;
    // An ACL with named users or groups needs a mask entry to be valid, so the mask is worked out
    // again after entries were added. Without additions the mask stays as it is in work.
    if (write && created && Sym<AclCalcMask>(ACL_CALC_MASK)(&work) != 0) {
      VORN_DEBUG_FAILURE(DBG_UNIX_ACL, "acl_calc_mask", static_cast<uint32_t>(errno), path);
      write = false;
    }
    if (write && Sym<AclSetFile>(ACL_SET_FILE)(path, type, work) != 0) {
      if (isDefault)
        VORN_DEBUG_PRINT(0x4080, 1, "default acl_set_file errno: %d", errno);
      else
        VORN_DEBUG_FAILURE(DBG_UNIX_ACL, "acl_set_file", static_cast<uint32_t>(errno), path);
    }
  }
  if (work) Sym<AclFree>(ACL_FREE)(work);
  if (read) Sym<AclFree>(ACL_FREE)(read);
}

bool AclAvailable() {
  if (!ACLApi.available) return false;
  // These are the symbols the ACL code here calls through Sym. One that is missing turns the ACL
  // step off altogether, so a newly used symbol has to be added to this list.
  for (ACLSymbol s : {ACL_GET_FILE, ACL_DUP, ACL_GET_ENTRY, ACL_GET_TAG_TYPE, ACL_GET_QUALIFIER,
                      ACL_CREATE_ENTRY, ACL_SET_TAG_TYPE, ACL_SET_QUALIFIER, ACL_GET_PERMSET,
                      ACL_DELETE_PERM, ACL_ADD_PERM, ACL_CALC_MASK, ACL_SET_FILE, ACL_FREE})
    if (ACLApi.symbols[s] == nullptr) return false;
  return true;
}

// What fsetflags does, on a descriptor of the very entry: fsetflags itself
// reopens by name without following links, which refuses the /proc path.
int SetExt2Flags(const char *proc, const struct stat &expected, unsigned long flags) {
  // O_NONBLOCK keeps the open from waiting, and read access is enough for the ioctl.
  int fd = open(proc, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  int r = -1;
  // Device and inode are compared with those of the descriptor already held, so the flags go to
  // that entry and to no other.
  if (fstat(fd, &st) == 0 && st.st_dev == expected.st_dev && st.st_ino == expected.st_ino) {
    int value = static_cast<int>(flags);
    r = ioctl(fd, FS_IOC_SETFLAGS, &value);
  }
  // close may overwrite errno, which the caller logs.
  int saved = errno;
  close(fd);
  errno = saved;
  return r;
}

}  // namespace

extern "C" uint32_t FS_VFS_ModifyInfo(FileOrDirHandle *h, uint64_t mask, int32_t size,
                                      void *record) {
  if (h == nullptr) return 0xFFFFFFFEu;
  if (h->fileType == FS_FILE_TYPE_SOCKET) return 0;
  if (record == nullptr || size == 0) return 0xFFFFFFFEu;
  StreamEntry *s0 = h->streams;
  const char *path = vfs::StreamPath(h);
  if (path == nullptr) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "%s", "Invalid path");
    return 0;
  }
  // A request that includes the Unix part is answered as done without touching the entry or the
  // ACL lists.
  if (mask & ZINFO_MASK_UNIX) return 0;
  const zInfo *info = vfs::Info(record);
  // The user is switched before the open, so the open and the steps after it run with that user's
  // rights. The exits below this point have to switch back.
  uint32_t result = SetFSAccessId(h->userId, h->groupId, h->userName);
  if (result != 0) return result;
  const bool linkType = h->fileType == FS_FILE_TYPE_SYMLINK || h->fileType == FS_FILE_TYPE_SYMLINK2;
  int fd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "open", static_cast<uint32_t>(errno), path);
    if (fd >= 0) close(fd);
    UnSetFSAccessId();
    return 0xFFFFFFFFu;
  }
  const bool isLink = linkType || S_ISLNK(st.st_mode);
  const bool isDir = S_ISDIR(st.st_mode);
  char proc[64];
  // An O_PATH descriptor cannot be given to calls such as fchmod, so the path form is used on this
  // name instead. Descriptor 7 gives "/proc/self/fd/7", which leads to the opened entry itself.
  snprintf(proc, sizeof(proc), "/proc/self/fd/%d", fd);
  const uint32_t mode = info->unixMode;
  if (mode != 0 && !isLink) {
    const uint32_t a = info->attributes;
    // A provisional mode closes the entry to group and others while the rest is applied. Read-only
    // gives 0400, hidden 0200, both 0 and neither 0600; a directory gets 0100 on top, so a
    // read-only directory has 0500.
    uint32_t provisional = ((a & ZATTR_READ_ONLY) && (a & ZATTR_HIDDEN)) ? 0
                           : (a & ZATTR_READ_ONLY)                       ? 0400
                           : (a & ZATTR_HIDDEN)                          ? 0200
                                                                         : 0600;
    if (h->isDirectory || isDir) provisional |= 0100;
    if (chmod(proc, provisional) != 0)
      VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "chmod", static_cast<uint32_t>(errno), path);
  }
  // All ones means that no owner was recorded, so the restoring user becomes the owner.
  if (s0->ownerUser == 0xFFFFFFFFu) {
    s0->ownerUser = h->userId;
    s0->ownerGroup = h->groupId;
  }
  int64_t atime = 0, mtime = 0;
  uint32_t chain = 0;
  if (h->userId == 0 &&
      fchownat(fd, "", s0->ownerUser, s0->ownerGroup, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, isLink ? "lchown errno: %d" : "chown errno: %d", errno);
    chain = 0xFFFFFFFFu;
  }
  // From here a failure skips the remaining steps of this chain: a failed owner change leaves
  // times and mode alone, so the saved mode is not granted to the wrong owner.
  if (!isLink && chain == 0) {
    if (mask & 0x18) {
      atime = (mask & 0x10) ? static_cast<int64_t>(info->accessTime) : 0;
      mtime = (mask & 0x8) ? static_cast<int64_t>(info->modifyTime) : 0;
      struct timespec times[2] = {{static_cast<time_t>(atime), 0}, {static_cast<time_t>(mtime), 0}};
      if (utimensat(AT_FDCWD, proc, times, 0) != 0) {
        VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "utime errno: %d", errno);
        chain = 0xFFFFFFFFu;
      }
    }
    // Comes after the owner change, because chown can clear the set-user-ID and set-group-ID bits.
    // The 07777 drops the file type: 0100644 becomes 0644. chmod does not disturb the times set
    // above.
    if (chain == 0 && info->attributeChangeMask != 0xFFFFFFFFu && mode != 0 &&
        chmod(proc, mode & 07777) != 0) {
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "chmod errno: %d", errno);
      chain = 0xFFFFFFFFu;
    }
  }
  // The answer is settled here for the entry itself; failures in the ACL, flag and directory steps
  // below are just logged.
  result = chain;
  if (result != 0)
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "Mode %ld, atime %ld, mtime %ld, uid %ld, gid %ld",
                     static_cast<long>(mode), static_cast<long>(atime), static_cast<long>(mtime),
                     static_cast<long>(info->unixUid), static_cast<long>(info->unixGid));
  if (!isLink) {
    // The ACLs follow the chmod because a chmod rewrites the permissions, or the mask, of an
    // access ACL. Default ACLs exist on directories alone.
    if (AclAvailable()) {
      ApplyAclPass(proc, ACL_TYPE_ACCESS, s0->accessAcl, false);
      if (h->isDirectory || isDir) ApplyAclPass(proc, ACL_TYPE_DEFAULT, s0->defaultAcl, true);
    }
    if (Ext2Api.available && Ext2Api.fsetflags && (S_ISREG(st.st_mode) || isDir) &&
        SetExt2Flags(proc, st, static_cast<unsigned long>(s0->ext2Flags)) != 0)
      VORN_DEBUG_PRINT(0x4080, 1, "ext2 fsetflags errno: %d", errno);
    // With this switch on, a directory restored by a user other than 0 ends with mode 0755
    // whatever mode was saved.
    if (SwitchEnableROrestore && (h->isDirectory || isDir) && h->userId != 0 &&
        chmod(proc, 0755) != 0)
      VORN_DEBUG_PRINT(0x4080, 1, "useModeCache chmod errno: %d", errno);
  }
  // ACL lists are consumed whatever was applied.
  FreeAclList(s0->accessAcl);
  // Set to null so that a later call on the same handle neither applies nor frees the lists again.
  s0->accessAcl = nullptr;
  FreeAclList(s0->defaultAcl);
  s0->defaultAcl = nullptr;
  close(fd);
  uint32_t unset = UnSetFSAccessId();
  if (result == 0) result = unset;
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" uint32_t FS_VFS_SetReadyFileDirForRestore(FileOrDirHandle *h, uint32_t fullPath,
                                                     const wchar_t *path, uint32_t restoreFlags,
                                                     uint32_t createFlags, uint32_t,
                                                     uint64_t attributes, RestoreLinkRecord *link,
                                                     void *info) {
  if (h == nullptr) return 0xFFFFFFFFu;
  // Without a link record the flags are 0, which selects the create branch.
  const uint16_t flags = link ? link->flags : 0;
  uint32_t result;
  // A plain file with flags 0x1 or 0x2 is deleted; flags of 0 or 0x5, or any directory, lead to a
  // create.
  if ((flags & 0x3) == 0 || (flags & 0x4) || h->isDirectory) {
    // FS_VFS_Create gets the address of stream 0, so the array has to exist before the call.
    if (!vfs::EnsureStreams(h, 1)) return VORN_ERR_OUT_OF_MEMORY;
    result = FS_VFS_Create(h, createFlags, 256, attributes, 1, &h->streams[0], path, restoreFlags,
                           fullPath, link, info);
    if (result == 0) {
      // The stream counts as open while the record is read, and the count drops back after Close
      // has released it.
      h->streamCount += 1;
      void *record = MemCalloc(1, ZINFO_RESTORE_SIZE);
      if (record && FS_VFS_GetInfo(h, ZINFO_MASK_STANDARD, ZINFO_RESTORE_SIZE, record) == 0) {
        zInfo *z = vfs::Info(record);
        const uint32_t clear = ZATTR_READ_ONLY | ZATTR_HIDDEN | ZATTR_SYSTEM |
                               ZATTR_INHIBIT_RENAME | ZATTR_INHIBIT_DELETE;
        if ((z->attributes & clear) && h->fileType != FS_FILE_TYPE_SOCKET) {
          z->attributes &= ~clear;
          FS_VFS_ModifyInfo(h, ZINFO_MASK_STANDARD, ZINFO_RESTORE_SIZE, record);
        }
      }
      // Flags of 0 release the path as well as the descriptor, so the handle is left without an
      // open stream. From here the answer is that of the close.
      result = FS_VFS_Close(h, 0);
      h->streamCount -= 1;
      if (record) MemFree(record);
    }
  } else {
    result = FS_VFS_DeleteFile(h, 0);
  }
  VORN_DEBUG_EXIT(result);
  return result;
}
