// restore_target.cc: where a restore data set's entry goes on a Linux file
// system, making it, and writing its streams.
//
// Names never lead out of the restore target, and nothing is made or
// changed through a symbolic link:
//  - A data set named relative to its parent, or by a full path below its
//    parent's, is resolved beneath the parent's directory descriptor.
//  - Any other full path is resolved beneath the restore root it lies
//    under: the directory that holds the first data set of the restore in
//    that place. The root itself is the engine's choice and is opened as the
//    system names it; every component below it is walked one at a time with
//    O_NOFOLLOW, so a link planted by an earlier data set is refused.
//  - ".", ".." and NUL never pass; empty components (doubled separators)
//    are dropped.
//  - An entry already at the name is removed (never opened) before a file
//    of that name is made, so a link there is replaced, not followed.
//  - Hard links go only to files this restore made, found again below
//    their root and checked by device and inode.
// Everything runs under the restoring user's file-system identity (the
// restore step switches it); device nodes only for root.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "convert_text.h"
#include "debug_log.h"
#include "krvut_strings.h"
#include "krvut_time.h"
#include "pending_units.h"
#include "restore_internal.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace restore {
namespace {

constexpr uint32_t kModeTypeMask = 0xFu;
constexpr uint32_t kModeOverwrite = 0x1u;
constexpr uint32_t kModeIfNewer = 0x4u;

void CloseFd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

void ForgetWalk(RestoreJobState *job) {
  CloseFd(&job->walked.fd);
  job->walked.path.clear();
  job->walked.defaultAcl = DefaultAclSeen();
}

// Whether entries made in the directory get an ACL from it; true also when
// that cannot be told.
bool PassesAcl(int dirFd) {
  if (fgetxattr(dirFd, "system.posix_acl_default", nullptr, 0) >= 0) return true;
  if (errno == EBADF) {  // an O_PATH descriptor: through its name in /proc
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", dirFd);
    if (getxattr(proc, "system.posix_acl_default", nullptr, 0) >= 0) return true;
  }
  return errno != ENODATA;
}

// The job's ACL epoch when the directory gives new entries no ACL, else 0.
uint32_t QuietEpoch(RestoreJobState *job, DefaultAclSeen *seen, int dirFd) {
  if (seen->epoch != job->aclEpoch) {
    seen->passes = PassesAcl(dirFd);
    seen->epoch = job->aclEpoch;
  }
  return seen->passes ? 0 : job->aclEpoch;
}

// The components of a path; false for ".", ".." or an empty path.
bool SplitPath(const std::string &path, std::vector<std::string> *out) {
  out->clear();
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) {
      std::string part = path.substr(at, end - at);
      if (part == "." || part == "..") return false;
      out->push_back(std::move(part));
    }
    at = end + 1;
  }
  return !out->empty();
}

std::string Join(const std::vector<std::string> &parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) path += "/" + parts[i];
  return path;
}

bool Under(const std::string &path, const std::string &directory) {
  return path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
         path[directory.size()] == '/';
}

// Walks parts[first .. last) beneath dirFd without following links, making
// missing directories when asked. The descriptor of the last one (O_PATH),
// or -1 with errno.
int WalkBeneath(int dirFd, const std::vector<std::string> &parts, size_t first, size_t last,
                bool make) {
  int fd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  for (size_t i = first; i < last && fd >= 0; ++i) {
    const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = openat(fd, parts[i].c_str(), flags);
    if (next < 0 && errno == ENOENT && make) {
      if (mkdirat(fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
      }
      next = openat(fd, parts[i].c_str(), flags);
    }
    int saved = errno;
    close(fd);
    errno = saved;
    fd = next;
  }
  return fd;
}

// The directory of a new restore root, made when missing.
int OpenRootDirectory(const std::string &directory) {
  const char *name = directory.empty() ? "/" : directory.c_str();
  int fd = open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  std::vector<std::string> parts;
  if (!SplitPath(directory, &parts)) return -1;
  int base = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) return -1;
  // The root's own path is the engine's: missing parts are made as named.
  std::string at;
  for (const std::string &part : parts) {
    at += "/" + part;
    if (mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) break;
  }
  close(base);
  return open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The parent directory of a full path below the job's roots (a new root
// when it lies under none). 0 with *parentFd and *name, or a code.
uint32_t ResolveFullPath(RestoreJobState *job, const std::vector<std::string> &parts, bool make,
                         int *parentFd, DefaultAclSeen **seen = nullptr) {
  const std::string path = Join(parts, parts.size());
  const RestoreRoot *best = nullptr;
  for (const RestoreRoot &root : job->roots)
    if ((root.path.empty() || Under(path, root.path)) &&
        (best == nullptr || root.path.size() > best->path.size()))
      best = &root;
  if (best == nullptr) {
    if (!make) return VORN_ERR_INVALID_PATH;
    RestoreRoot root;
    root.path = Join(parts, parts.size() - 1);
    root.fd = OpenRootDirectory(root.path);
    if (root.fd < 0) return VORN_ERR_INVALID_PATH;
    job->roots.push_back(root);
    best = &job->roots.back();
  }
  std::vector<std::string> rootParts;
  const size_t depth = best->path.empty() ? 0 : (SplitPath(best->path, &rootParts), rootParts.size());
  WalkedDirectory &walked = job->walked;
  const bool below = depth + 1 < parts.size();
  const std::string directory = below ? Join(parts, parts.size() - 1) : std::string();
  if (below && walked.fd >= 0 && walked.path == directory) {
    *parentFd = fcntl(walked.fd, F_DUPFD_CLOEXEC, 0);
    if (*parentFd >= 0) {
      if (seen != nullptr) *seen = &walked.defaultAcl;
      return 0;
    }
  }
  *parentFd = WalkBeneath(best->fd, parts, depth, parts.size() - 1, make);
  if (below && *parentFd >= 0) {
    CloseFd(&walked.fd);
    walked.fd = fcntl(*parentFd, F_DUPFD_CLOEXEC, 0);
    walked.path = directory;
    walked.defaultAcl = DefaultAclSeen();
    if (seen != nullptr && walked.fd >= 0) *seen = &walked.defaultAcl;
  }
  if (*parentFd < 0) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "cannot reach the directory of %s: %d\n", path.c_str(),
                     errno);
    return errno == ELOOP || errno == ENOTDIR ? VORN_ERR_INVALID_PATH
                                              : VORN_ERR_CREATE_DIRECTORY_ENTRY;
  }
  return 0;
}

// The data set's own name as bytes (wide names in UTF-8).
uint32_t OpenName(const DataSetRecord *dataSet, std::string *out) {
  if (dataSet->restoreName == nullptr) return VORN_ERR_INVALID_PATH;
  if (QZKRIsNameSpaceUnicode(static_cast<int32_t>(dataSet->restoreNameSpace))) {
    char *text = nullptr;
    uint32_t length = 0;
    uint32_t code =
        KRV_UnicodeToUTF8(static_cast<const wchar_t *>(dataSet->restoreName), &text, &length);
    if (code == 0 && text != nullptr) *out = text;
    MemFree(text);
    return code;
  }
  *out = static_cast<const char *>(dataSet->restoreName);
  return 0;
}

// Removes what is at the name so that a new entry can be made there. A
// directory removed may be the one last walked to: it is walked again.
bool RemoveExisting(RestoreJobState *job, int dirFd, const char *name, const struct stat &st) {
  if (S_ISDIR(st.st_mode)) ForgetWalk(job);
  return unlinkat(dirFd, name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT;
}

LinkedFile *FindLink(RestoreJobState *job, uint64_t linkId) {
  for (LinkedFile &link : job->links)
    if (link.linkId == linkId) return &link;
  return nullptr;
}

// The file an earlier data set made for this link id, as an O_PATH
// descriptor, or -1.
int OpenLinkedFile(RestoreJobState *job, const LinkedFile &link) {
  std::vector<std::string> parts;
  if (!SplitPath(link.path, &parts)) return -1;
  int dir = -1;
  if (ResolveFullPath(job, parts, false, &dir) != 0) return -1;
  int fd = openat(dir, parts.back().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  close(dir);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != link.device ||
                  st.st_ino != link.inode)) {
    close(fd);
    fd = -1;
  }
  return fd;
}

void MarkMade(DataSetRecord *dataSet, bool existed) {
  uint32_t tag = 0;
  memcpy(&tag, DSET_TAG_RESTORE, sizeof tag);
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  dataSet->stateFlags |= DSET_F_TARGET_CREATED;
  dataSet->pathsDecodedTag = tag;
  if (existed) dataSet->nameFlags |= RESTORE_NAME_TARGET_EXISTS;
  PlainMutex_Unlock(&dataSet->lock);
}

uint32_t WriteAll(int fd, const uint8_t *bytes, uint32_t count, uint64_t offset) {
  while (count != 0) {
    ssize_t n = pwrite(fd, bytes, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = n < 0 ? errno : ENOSPC;
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "This program cannot write file. Error code: %d\n", e);
      return e == ENOSPC || e == EDQUOT ? VORN_ERR_OUT_OF_DISK_SPACE : VORN_ERR_WRITE_FILE;
    }
    bytes += n;
    count -= static_cast<uint32_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

// Writes a fresh file's bytes, leaving aligned runs of zero blocks as
// holes (the stream's size is set at its end), so that a sparse file that
// arrives as plain data stays sparse.
constexpr uint64_t kHoleBlock = 4096;

bool ZeroBlock(const uint8_t *bytes) {
  uint64_t word = 0;
  for (uint64_t i = 0; i < kHoleBlock; i += 8) {
    uint64_t v;
    memcpy(&v, bytes + i, 8);
    word |= v;
    if (word != 0) return false;
  }
  return true;
}

// *end: the end of the last bytes written, at least as it was. Everything
// between the holes goes in one write, however the bytes lie against the
// block boundaries.
uint32_t WriteKeepingHoles(int fd, const uint8_t *bytes, uint32_t count, uint64_t offset,
                           uint64_t *end) {
  uint32_t from = 0;  // the first byte not yet written
  uint64_t block = (kHoleBlock - offset % kHoleBlock) % kHoleBlock;  // the first whole block
  while (block + kHoleBlock <= count) {
    if (!ZeroBlock(bytes + block)) {
      block += kHoleBlock;
      continue;
    }
    uint64_t zeros = block + kHoleBlock;
    while (zeros + kHoleBlock <= count && ZeroBlock(bytes + zeros)) zeros += kHoleBlock;
    if (block > from) {
      const uint32_t code =
          WriteAll(fd, bytes + from, static_cast<uint32_t>(block - from), offset + from);
      if (code != 0) return code;
      if (offset + block > *end) *end = offset + block;
    }
    from = static_cast<uint32_t>(zeros);
    block = zeros;
  }
  if (count > from) {
    const uint32_t code = WriteAll(fd, bytes + from, count - from, offset + from);
    if (code != 0) return code;
    if (offset + count > *end) *end = offset + count;
  }
  return 0;
}

bool MapBit(const RestoreStream &s, uint64_t block) {
  return block / 8 < s.map.size() && (s.map[block / 8] & (1u << (block % 8))) != 0;
}

uint32_t PwriteRun(void *context, uint64_t offset, const uint8_t *bytes, uint32_t count) {
  return WriteAll(*static_cast<const int *>(context), bytes, count, offset);
}

}  // namespace

uint32_t WriteSparseRuns(RestoreStream &s, SparseRunWriter write, void *context,
                         const uint8_t *bytes, uint32_t count) {
  const uint64_t blocks = static_cast<uint64_t>(s.map.size()) * 8u;
  const uint64_t bs = s.blockSize;
  while (count != 0) {
    if (s.block == ~0ull || s.inBlock == bs) {
      uint64_t k = s.block == ~0ull ? 0 : s.block + 1;
      while (k < blocks && !MapBit(s, k)) ++k;
      if (k >= blocks) return VORN_ERR_INVALID_DATA;  // bytes beyond the marked blocks
      s.block = k;
      s.inBlock = 0;
    }
    uint64_t run = 1;
    while (s.block + run < blocks && MapBit(s, s.block + run) && run * bs - s.inBlock < count) ++run;
    const uint64_t room = run * bs - s.inBlock;
    const uint32_t chunk = room < count ? static_cast<uint32_t>(room) : count;
    const uint64_t offset = s.block * bs + s.inBlock;  // below 2^32 blocks of 2^32 bytes
    if (write != nullptr) {
      const uint32_t code = write(context, offset, bytes, chunk);
      if (code != 0) return code;
    }
    const uint64_t total = s.inBlock + chunk;
    if (total % bs == 0) {
      s.block += total / bs - 1;
      s.inBlock = bs;
    } else {
      s.block += total / bs;
      s.inBlock = total % bs;
    }
    bytes += chunk;
    count -= chunk;
  }
  return 0;
}

SharedDirectory::~SharedDirectory() { CloseFd(&fd); }

RestoreState::~RestoreState() {
  CloseFd(&target.fd);
  if (target.parentShared == nullptr) CloseFd(&target.parentFd);
}

RestoreJobState::~RestoreJobState() {
  CloseFd(&walked.fd);
  for (RestoreRoot &root : roots) CloseFd(&root.fd);
  for (DirModeEntry &entry : dirModes) CloseFd(&entry.fd);
}

RestoreState *StateOf(DataSetRecord *dataSet) {
  if (dataSet->restoreState == nullptr) dataSet->restoreState = new (std::nothrow) RestoreState;
  return static_cast<RestoreState *>(dataSet->restoreState);
}

RestoreJobState *JobStateOf(JobRecord *job) {
  if (job->restoreState == nullptr) {
    auto *state = new (std::nothrow) RestoreJobState;
    if (state != nullptr) state->privileged = job->userId == 0;
    job->restoreState = state;
  }
  return static_cast<RestoreJobState *>(job->restoreState);
}

uint32_t ResolveTarget(DataSetRecord *dataSet, RestoreState *state) {
  RestoreTarget &t = state->target;
  if (t.resolved) return 0;
  RestoreJobState *job = JobStateOf(dataSet->job);
  if (job == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  std::string name;
  bool full = true;
  if (dataSet->restoreName != nullptr) {
    uint32_t code = OpenName(dataSet, &name);
    if (code != 0) return code;
    full = dataSet->nameFullyQualified != 0;
  } else {
    // Without a name at open the stream's own full path places it.
    if (!state->entry.streamPathFull || state->entry.streamPath.empty() ||
        state->entry.streamPath[0] != '/')
      return VORN_ERR_INVALID_PATH;
    name = state->entry.streamPath;
  }
  if (name.find('\0') != std::string::npos) return VORN_ERR_INVALID_PATH;
  bool drav = false;
  uint32_t dravCode = ResolveDravTarget(dataSet, state, name, full, &drav);
  if (drav) return dravCode;
  // A full path here is a Linux path; a volume name ("VOL:/...") is not one
  // and is never taken for a directory below "/".
  if (full && (name.empty() || name[0] != '/')) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "not a Linux path, not restored: %s\n", name.c_str());
    return VORN_ERR_INVALID_PATH;
  }
  std::vector<std::string> parts;
  if (!SplitPath(name, &parts)) return VORN_ERR_INVALID_PATH;

  DataSetRecord *parent = dataSet->restoreParent;
  RestoreState *parentState =
      parent != nullptr ? static_cast<RestoreState *>(parent->restoreState) : nullptr;
  const bool parentUsable = parentState != nullptr && parentState->target.fd >= 0 &&
                            parentState->target.type == S_IFDIR;
  const std::string path = full ? Join(parts, parts.size()) : std::string();
  int parentFd = -1;
  DefaultAclSeen *seen = nullptr;  // what is known of the directory's default ACL
  if (!full || (parentUsable && Under(path, parentState->target.path))) {
    if (!parentUsable) return VORN_ERR_INVALID_DATA_SET_HANDLE;
    size_t first = 0;
    if (full) {
      std::vector<std::string> parentParts;
      SplitPath(parentState->target.path, &parentParts);
      first = parentParts.size();
    }
    const uint64_t serial = parentState->target.serial;
    if (first + 1 == parts.size() && serial != 0) {
      // In the parent itself: its children share one descriptor of it,
      // which outlives the parent's own (the engine may close it first).
      if (job->childDirectory == nullptr || job->childDirectorySerial != serial) {
        auto shared = std::make_shared<SharedDirectory>();
        shared->fd = fcntl(parentState->target.fd, F_DUPFD_CLOEXEC, 0);
        if (shared->fd < 0) return VORN_ERR_CREATE_DIRECTORY_ENTRY;
        job->childDirectory = std::move(shared);
        job->childDirectorySerial = serial;
      }
      t.parentShared = job->childDirectory;
      parentFd = t.parentShared->fd;
    } else {
      parentFd = WalkBeneath(parentState->target.fd, parts, first, parts.size() - 1, true);
      if (parentFd < 0) return errno == ELOOP || errno == ENOTDIR ? VORN_ERR_INVALID_PATH
                                                                  : VORN_ERR_CREATE_DIRECTORY_ENTRY;
    }
    if (first + 1 == parts.size()) seen = &parentState->target.defaultAcl;  // the parent itself
    t.path = full ? path
                  : parentState->target.path + Join(parts, parts.size());
  } else {
    uint32_t code = ResolveFullPath(job, parts, true, &parentFd, &seen);
    if (code != 0) return code;
    t.path = path;
  }
  t.quietParentEpoch = seen != nullptr ? QuietEpoch(job, seen, parentFd) : 0;
  t.parentFd = parentFd;
  t.name = parts.back();
  t.resolved = true;
  return 0;
}

uint32_t MaterializeTarget(DataSetRecord *dataSet, RestoreState *state) {
  RestoreTarget &t = state->target;
  const RestoreEntry &e = state->entry;
  if (t.materialized) return t.refused ? VORN_ERR_DATA_SET_NAME_IN_USE : 0;
  if (t.drav) return MaterializeDravTarget(dataSet, state);
  RestoreJobState *job = JobStateOf(dataSet->job);
  if (job == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  const char *name = t.name.c_str();
  mode_t type = S_IFREG;
  if (e.isDirectory) {
    type = S_IFDIR;
  } else if (e.linkKind == LinkKind::kSymbolic || e.linkKind == LinkKind::kSymbolicMulti) {
    type = S_IFLNK;
  } else if (e.haveNfs && (e.mode & S_IFMT) != 0 && (e.mode & S_IFMT) != S_IFDIR) {
    type = e.mode & S_IFMT;
    // Without its link data a symbolic link becomes a plain file.
    if (type == S_IFLNK && e.linksIgnored) type = S_IFREG;
  }
  int linkedFd = -1;
  if (type == S_IFREG && e.linkKind == LinkKind::kHard && e.linkId != 0) {
    if (const LinkedFile *link = FindLink(job, e.linkId)) linkedFd = OpenLinkedFile(job, *link);
  }
  struct LinkedHolder {
    int &fd;
    ~LinkedHolder() { CloseFd(&fd); }
  } holdLinked{linkedFd};

  // A new file or directory is made at once; only a name already taken
  // needs a look at what is there.
  const uint32_t modeType = dataSet->restoreMode & kModeTypeMask;
  const bool plainFile = type == S_IFREG && linkedFd < 0;
  bool tried = false;
  int made = 0;
  struct stat st;
  if (plainFile) {
    t.fd = openat(t.parentFd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  CreationMode(e));
    tried = true;
  } else if (type == S_IFDIR) {
    t.fd = mkdirat(t.parentFd, name, 0700) == 0
               ? openat(t.parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
               : -1;
    tried = true;
  }
  if (!tried || (t.fd < 0 && errno == EEXIST)) {
    if (fstatat(t.parentFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      t.existed = true;
      if (type == S_IFDIR && S_ISDIR(st.st_mode)) {
        // An existing directory is used as it is (its children go in it).
        t.fd = openat(t.parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (t.fd < 0) return VORN_ERR_CREATE_DIRECTORY_ENTRY;
        t.type = S_IFDIR;
        t.serial = ++job->directories;
        t.materialized = true;
        MarkMade(dataSet, true);
        return 0;
      }
      bool replace = modeType == kModeOverwrite;
      if (modeType == kModeIfNewer) {
        if (e.haveModifyTime && st.st_mtime >= e.modifyTime) {
          t.materialized = t.refused = true;
          return VORN_ERR_TARGET_IS_NEWER;
        }
        replace = true;
      }
      if (!replace) {
        t.materialized = t.refused = true;
        return VORN_ERR_DATA_SET_NAME_IN_USE;
      }
      if (!RemoveExisting(job, t.parentFd, name, st)) {
        VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "cannot replace %s: %d\n", t.path.c_str(), errno);
        return type == S_IFDIR ? VORN_ERR_CREATE_DIRECTORY_ENTRY : VORN_ERR_CREATE_FILE;
      }
    } else if (errno != ENOENT) {
      return VORN_ERR_CREATE_FILE;
    }

    switch (type) {
      case S_IFDIR:
        made = mkdirat(t.parentFd, name, 0700);
        if (made == 0) t.fd = openat(t.parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        break;
      case S_IFLNK:
        if (e.linkPath.empty()) return VORN_ERR_INVALID_DATA;
        made = symlinkat(e.linkPath.c_str(), t.parentFd, name);
        if (made == 0) t.fd = openat(t.parentFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        break;
      case S_IFIFO:
        made = mkfifoat(t.parentFd, name, 0600);
        if (made == 0) t.fd = openat(t.parentFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        break;
      case S_IFCHR:
      case S_IFBLK:
        if (!job->privileged) {
          VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "device node %s not restored: not root\n",
                           t.path.c_str());
          return VORN_ERR_ACCESS_DENIED;
        }
        made = mknodat(t.parentFd, name, type | 0600, static_cast<dev_t>(e.rdev));
        if (made == 0) t.fd = openat(t.parentFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        break;
      case S_IFSOCK:
        VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 3, "Cannot restore sockets - %s\n", t.path.c_str());
        t.materialized = true;
        return 0;
      default:
        if (linkedFd >= 0) {
          char proc[64];
          snprintf(proc, sizeof proc, "/proc/self/fd/%d", linkedFd);
          made = linkat(AT_FDCWD, proc, t.parentFd, name, AT_SYMLINK_FOLLOW);
          if (made == 0) {
            t.linked = true;
            t.fd = openat(t.parentFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
          }
        } else {
          t.fd = openat(t.parentFd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        CreationMode(e));
          made = t.fd >= 0 ? 0 : -1;
        }
        break;
    }
  } else if (t.fd < 0) {
    made = -1;
  }
  if (made != 0 || t.fd < 0) {
    int e2 = errno;
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "cannot create %s: %d\n", t.path.c_str(), e2);
    if (e2 == ENOSPC || e2 == EDQUOT) return VORN_ERR_OUT_OF_DISK_SPACE;
    return type == S_IFDIR ? VORN_ERR_CREATE_DIRECTORY_ENTRY : VORN_ERR_CREATE_FILE;
  }
  t.type = type;
  if (type == S_IFDIR) t.serial = ++job->directories;
  t.created = true;
  t.materialized = true;
  // Nothing changed its directory's default ACL since it was looked at.
  t.noInheritedAcl = t.quietParentEpoch != 0 && t.quietParentEpoch == job->aclEpoch;
  if (type == S_IFREG && !t.linked && e.linkKind == LinkKind::kHard && e.linkId != 0 &&
      FindLink(job, e.linkId) == nullptr && fstat(t.fd, &st) == 0) {
    LinkedFile link;
    link.linkId = e.linkId;
    link.path = t.path;
    link.device = st.st_dev;
    link.inode = st.st_ino;
    job->links.push_back(link);
  }
  MarkMade(dataSet, t.existed);
  return 0;
}

uint32_t BeginStream(DataSetRecord *dataSet, RestoreState *state) {
  RestoreStream &s = state->stream;
  if (s.compressed) {
    // Its bytes are the volume's own coding: written here they would make a
    // file of other contents. The data set fails rather than restore it so.
    LogToConnection(dataSet, 0, kMessageCompressedData);
    return VORN_ERR_COMPRESSED_DATA_ON_UNCOMPRESSED_VOLUME;
  }
  if (s.kind != StreamKind::kSkipped || s.number == 0) return 0;
  // A further data stream (a resource fork, a named stream of a DRAV
  // file): a Linux file has only its primary data.
  if ((dataSet->restoreMode & (kRestoreModeNoFileData | kRestoreModeNoStreams)) != 0) return 0;
  const std::string name = EntryName(dataSet, state);
  const RestoreHelperCalls *helpers = PendingRestoreHelpers();
  const void *path = dataSet->restoreName;
  uint32_t nameSpace = dataSet->restoreNameSpace;
  if (dataSet->nameFullyQualified == 0 && dataSet->restoreParent != nullptr) {
    path = dataSet->restoreParent->restoreName;
    nameSpace = dataSet->restoreParent->restoreNameSpace;
  }
  if (helpers != nullptr && helpers->isNameSpaceSupported != nullptr && path != nullptr &&
      helpers->isNameSpaceSupported(path, nameSpace) == VORN_ERR_INVALID_NAME_SPACE) {
    LogToConnection(dataSet, static_cast<uint32_t>(name.size()), kMessageBadDataStream, name.c_str(),
               2);
    return 0;
  }
  LogToConnection(dataSet, static_cast<uint32_t>(name.size()), kMessageStreamNotRestored, name.c_str(),
             1, static_cast<int32_t>(VORN_ERR_WRITE_EXTENDED_ATTRIBUTE));
  return 0;
}

uint32_t WriteStreamBytes(DataSetRecord *dataSet, RestoreState *state, const uint8_t *bytes,
                          uint32_t count) {
  if (state->target.drav) return WriteDravStreamBytes(dataSet, state, bytes, count);
  RestoreStream &s = state->stream;
  RestoreTarget &t = state->target;
  const bool fileData = t.type == S_IFREG && t.created && !t.linked &&
                        (dataSet->restoreMode & kRestoreModeNoFileData) == 0;
  switch (s.kind) {
    case StreamKind::kPrimary:
    case StreamKind::kSparse: {
      JobRecord *job = dataSet->job;
      if (job != nullptr && job->restoreCheckCRC != 0) s.crc = QZKRGenerateCRC(count, s.crc, bytes);
      const SparseRunWriter runs = fileData ? PwriteRun : nullptr;
      const uint32_t code = s.kind == StreamKind::kSparse ? WriteSparseRuns(s, runs, &t.fd, bytes, count)
                            : fileData ? WriteKeepingHoles(t.fd, bytes, count, s.done, &t.fileEnd)
                                       : 0;
      if (code != 0 && code != VORN_ERR_INVALID_DATA) {
        const std::string name = EntryName(dataSet, state);
        LogToConnection(dataSet, static_cast<uint32_t>(name.size()), kMessageCannotWrite, name.c_str(),
                   code);
      }
      return code;
    }
    case StreamKind::kAttribute:
      if (!s.attributeRefused && (dataSet->restoreMode & kRestoreModeNoAttributes) == 0)
        s.value.insert(s.value.end(), bytes, bytes + count);
      return 0;
    case StreamKind::kSkipped:
      return 0;
  }
  return 0;
}

uint32_t EndStream(DataSetRecord *dataSet, RestoreState *state) {
  if (state->target.drav) return EndDravStream(dataSet, state);
  RestoreStream &s = state->stream;
  RestoreTarget &t = state->target;
  const bool fileData = t.type == S_IFREG && t.created && !t.linked &&
                        (dataSet->restoreMode & kRestoreModeNoFileData) == 0;
  // A file this restore made holds no byte past what was written: only a
  // hole at its end, or a sparse stream's logical size, needs the size set.
  const uint64_t size = s.kind == StreamKind::kSparse ? s.expandedSize : s.size;
  const bool sized = s.kind == StreamKind::kPrimary && t.fileEnd == size;
  if (fileData && (s.kind == StreamKind::kSparse || s.kind == StreamKind::kPrimary) && !sized) {
    if (ftruncate(t.fd, static_cast<off_t>(size)) != 0) return VORN_ERR_WRITE_FILE;
    t.fileEnd = size;
  }
  if (s.kind != StreamKind::kAttribute || (dataSet->restoreMode & kRestoreModeNoAttributes) != 0)
    return 0;
  // ACLs come through their own fields; an entry kept as it was takes
  // nothing. Any other attribute not set is told with its reason.
  if (s.attributeName == "system.posix_acl_access" ||
      s.attributeName == "system.posix_acl_default" || t.refused)
    return 0;
  RestoreJobState *job = JobStateOf(dataSet->job);
  if (job == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  uint32_t failed = 0;
  if (s.attributeRefused) {
    failed = VORN_ERR_WRITE_EXTENDED_ATTRIBUTE;  // no name, or larger than Linux keeps
  } else if (!AttributeAllowed(job, s.attributeName)) {
    failed = VORN_ERR_ACCESS_DENIED;
  } else if ((t.type != S_IFREG && t.type != S_IFDIR) || t.fd < 0) {
    failed = VORN_ERR_WRITE_EXTENDED_ATTRIBUTE;  // links and special files keep none here
  } else if (fsetxattr(t.fd, s.attributeName.c_str(), s.value.data(), s.value.size(), 0) != 0) {
    const int error = errno;
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "cannot set extended attribute %s of %s: %d\n",
                     s.attributeName.c_str(), t.path.c_str(), error);
    failed = error == EACCES || error == EPERM ? VORN_ERR_ACCESS_DENIED
                                               : VORN_ERR_WRITE_EXTENDED_ATTRIBUTE;
  }
  if (failed != 0) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "extended attribute %s of %s not restored: %x\n",
                     s.attributeName.c_str(), t.path.c_str(), failed);
    const std::string name = EntryName(dataSet, state);
    LogToConnection(dataSet, static_cast<uint32_t>(name.size()), kMessageAttributeNotRestored,
               name.c_str(), failed);
  }
  return 0;
}

}  // namespace restore

extern "C" {

void RESTORE_ReleaseStepState(DataSetRecord *dataSet) {
  delete static_cast<restore::RestoreState *>(dataSet->restoreState);
  dataSet->restoreState = nullptr;
}

uint32_t RESTORE_DeleteCreatedTarget(DataSetRecord *dataSet) {
  auto *state = static_cast<restore::RestoreState *>(dataSet->restoreState);
  // A DRAV entry is deleted through the data set's table.
  if (state == nullptr || !state->target.created || state->target.existed || state->target.drav)
    return VORN_ERR_NOT_SUPPORTED;
  restore::RestoreTarget &t = state->target;
  restore::CloseFd(&t.fd);
  if (t.type == S_IFDIR && dataSet->job != nullptr && dataSet->job->restoreState != nullptr)
    restore::ForgetWalk(static_cast<restore::RestoreJobState *>(dataSet->job->restoreState));
  if (unlinkat(t.parentFd, t.name.c_str(), t.type == S_IFDIR ? AT_REMOVEDIR : 0) != 0)
    return VORN_ERR_DELETE_DATA_SET;
  t.created = false;
  return 0;
}

}  // extern "C"
