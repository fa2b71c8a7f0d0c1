// vfs_scan_stream.cc: the look-ahead directory stream of VFS scans (see
// vfs_scan_stream.h).

#include "vfs_scan_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fs_access_id.h"
#include "krvut_strings.h"
#include "sized_alloc.h"

namespace {

// Enough to spread one identity bracket over many entries, small enough
// that every level of a deep directory stack can hold its stretch.
constexpr uint32_t kLookAhead = 32;
constexpr uint32_t kSkipDotNames = 0x10;

struct HeldEntry {
  struct stat status;
  uint32_t nameOffset;  // in the stream's name buffer
  int failure;
  bool testRead;
  bool readable;
  long after;           // the directory position after this entry
};

}  // namespace

struct VfsScanStream {
  DIR *dir;
  bool atEnd;             // the directory was read to its end
  bool directories;       // the pass the held entries belong to
  uint32_t held;          // entries read ahead
  uint32_t next;          // the next of them to hand out
  long resume;            // the position after the last entry handed out
  char *names;            // the held entries' names, each terminated
  uint32_t namesUsed;
  uint32_t namesCapacity;
  HeldEntry entries[kLookAhead];
};

namespace vfs {
namespace {

bool KeepName(VfsScanStream *s, const char *name, uint32_t *offset) {
  const uint32_t length = static_cast<uint32_t>(strlen(name)) + 1;
  if (s->namesCapacity - s->namesUsed < length) {
    uint32_t capacity = s->namesCapacity * 2 + length;
    void *grown = MemRealloc(s->names, capacity);
    if (grown == nullptr) return false;
    s->names = static_cast<char *>(grown);
    s->namesCapacity = capacity;
  }
  memcpy(s->names + s->namesUsed, name, length);
  *offset = s->namesUsed;
  s->namesUsed += length;
  return true;
}

// Reads the next stretch of the pass: up to kLookAhead entries it takes
// (or whose status failed), their status taken as the agent, then the read
// tests of all of them in one bracket of the user's identity. False when
// memory ran out before anything was held.
bool Fill(VfsScanStream *s, const PassChoice &choice) {
  s->held = 0;
  s->next = 0;
  s->namesUsed = 0;
  s->directories = choice.directories;
  const int dirFd = dirfd(s->dir);
  bool anyTest = false;
  while (s->held < kLookAhead && !s->atEnd) {
    struct dirent *d = readdir(s->dir);
    if (d == nullptr) {
      s->atEnd = true;  // the step that hands out the last entry does not read again
      break;
    }
    const char *name = d->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    // Where the directory says what an entry is, the other pass's entries
    // need no status call.
    if (d->d_type != DT_UNKNOWN && (d->d_type == DT_DIR) != choice.directories) continue;
    HeldEntry &held = s->entries[s->held];
    ExaminedEntry examined{};
    bool testRead = false;
    Verdict verdict = ExamineName(dirFd, name, choice, true, &examined, &testRead);
    if (verdict == Verdict::kPass) continue;
    if (!KeepName(s, name, &held.nameOffset)) {
      // Without room for the name the entry is read again by the next
      // stretch; the step that cannot hold it fails.
      seekdir(s->dir, s->held > 0 ? s->entries[s->held - 1].after : s->resume);
      s->atEnd = false;
      if (s->held == 0) return false;
      break;
    }
    held.status = examined.status;
    held.failure = examined.failure;
    held.testRead = testRead;
    held.readable = !testRead;
    held.after = telldir(s->dir);
    anyTest = anyTest || testRead;
    ++s->held;
  }
  if (!anyTest) return true;
  const bool asAgent =
      choice.userId == GetSavedFSUserId() && choice.groupId == GetSavedFSGroupId();
  // A failed switch fails closed: nothing is readable.
  const bool asUser = asAgent || SetFSAccessId(choice.userId, choice.groupId, nullptr) == 0;
  for (uint32_t i = 0; i < s->held; ++i) {
    HeldEntry &held = s->entries[i];
    if (!held.testRead) continue;
    held.readable = asUser && faccessat(dirFd, s->names + held.nameOffset, R_OK,
                                        AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
  }
  if (asUser && !asAgent) UnSetFSAccessId();
  return true;
}

}  // namespace

Verdict ExamineName(int dirFd, const char *name, const PassChoice &choice, bool usePattern,
                    ExaminedEntry *out, bool *testRead) {
  *testRead = false;
  out->failure = 0;
  struct stat &st = out->status;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != EACCES && errno != ENOENT) {
      out->failure = errno;
      return Verdict::kFail;
    }
    return Verdict::kPass;
  }
  bool take;
  if (choice.directories) {
    take = S_ISDIR(st.st_mode);
    *testRead = take;
  } else if (S_ISDIR(st.st_mode)) {
    take = false;
  } else if (S_ISLNK(st.st_mode)) {
    struct stat target;
    take = true;
    if (fstatat(dirFd, name, &target, 0) != 0) {
      if (errno == EACCES) take = false;
      else st.st_size = 0;
    } else {
      st.st_size = S_ISDIR(target.st_mode) ? 0 : target.st_size;
    }
  } else {
    take = true;
    *testRead = true;
  }
  if (take && (choice.matchAttributes & kSkipDotNames) && name[0] == '.') take = false;
  if (take && usePattern && choice.pattern != nullptr &&
      QZKRMatchName(2, choice.pattern, name, 0) != QZKR_MATCH)
    take = false;
  if (!take) *testRead = false;
  return take ? Verdict::kTake : Verdict::kPass;
}

bool ReadableByUser(int dirFd, const char *name, uint32_t userId, uint32_t groupId) {
  if (userId == GetSavedFSUserId() && groupId == GetSavedFSGroupId())
    return faccessat(dirFd, name, R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
  if (SetFSAccessId(userId, groupId, nullptr) != 0) return false;
  bool ok = faccessat(dirFd, name, R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
  UnSetFSAccessId();
  return ok;
}

VfsScanStream *OpenScanStream(DIR *dir) {
  auto *s = static_cast<VfsScanStream *>(MemAlloc(sizeof(VfsScanStream)));
  if (s == nullptr) {
    closedir(dir);
    return nullptr;
  }
  s->dir = dir;
  s->atEnd = false;
  s->directories = false;
  s->held = 0;
  s->next = 0;
  s->resume = telldir(dir);
  s->names = nullptr;
  s->namesUsed = 0;
  s->namesCapacity = 0;
  return s;
}

int CloseScanStream(VfsScanStream *stream) {
  if (stream == nullptr) return 0;
  int rc = closedir(stream->dir);
  MemFree(stream->names);
  MemFree(stream);
  return rc == 0 ? 0 : -1;
}

void RewindScanStream(VfsScanStream *stream) {
  rewinddir(stream->dir);
  stream->atEnd = false;
  stream->held = 0;
  stream->next = 0;
  stream->resume = telldir(stream->dir);
}

int ScanStreamFd(const VfsScanStream *stream) { return dirfd(stream->dir); }

bool ReadOneEntry(VfsScanStream *stream) { return readdir(stream->dir) != nullptr; }

int NextScanEntry(VfsScanStream *s, const PassChoice &choice, ExaminedEntry *out) {
  // A step of the other kind reads on after the last entry handed out, as
  // if nothing had been read ahead.
  if (s->held > 0 && choice.directories != s->directories) {
    seekdir(s->dir, s->resume);
    s->atEnd = false;
    s->held = 0;
    s->next = 0;
  }
  if (s->next == s->held) {
    // The held entries are handed out: the directory position is where the
    // next stretch begins, also for a step of the other kind.
    if (s->held > 0) s->resume = s->entries[s->held - 1].after;
    if (!Fill(s, choice)) return -1;
    if (s->held == 0) return 0;
  }
  const HeldEntry &held = s->entries[s->next++];
  s->resume = held.after;
  out->name = s->names + held.nameOffset;
  out->status = held.status;
  out->readable = held.readable;
  out->failure = held.failure;
  return 1;
}

}  // namespace vfs
