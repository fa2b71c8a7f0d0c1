// vfs_scan.cc: directory scans of Linux file systems.
//
// The directory is opened as the user (no symbolic link followed); each
// step examines entries relative to that open directory (fstatat, never a
// re-walked path) and tests read access with the user's identity
// (faccessat with AT_EACCESS honours the switched file-system ids), a
// stretch of entries at a time under one switch (vfs_scan_stream.h). An
// entry the user cannot read is not passed over in silence: the step
// reports it with VORN_ERR_ACCESS_DENIED, its path and its information, so
// the backup can say what it left out. The directory stream belongs to the
// scan context alone: the handle's stream 0 keeps only the path, so ending
// a scan leaves nothing dangling.
//
// The context records the scanning user in words the VFS layer does not
// otherwise use: the user id in `unused32`, the group id in the directory's
// descriptor word.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "agent_globals.h"
#include "backup_job.h"
#include "debug_log.h"
#include "fs_access_id.h"
#include "krvut_strings.h"
#include "vfs.h"
#include "vfs_internal.h"
#include "vfs_scan_stream.h"
#include "vorn_error.h"

namespace {

// Opens a directory stream without following a link; ENOTDIR and ELOOP
// (not a directory) give a null stream and 0.
uint32_t OpenDirectory(const char *path, VfsScanStream **out) {
  *out = nullptr;
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR || errno == ELOOP) return 0;
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "opendir", static_cast<uint32_t>(errno), path);
    return VORN_ERR_SCAN_FAILED;
  }
  DIR *dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return VORN_ERR_SCAN_FAILED;
  }
  *out = vfs::OpenScanStream(dir);
  return *out != nullptr ? 0 : VORN_ERR_OUT_OF_MEMORY;
}

uint32_t FillContext(FileOrDirHandle *h, ScanContext *context, VfsScanStream *dir,
                     const char *path, const void *pattern, uint64_t mask) {
  char *copy = vfs::CopyText(path);
  if (copy == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  context->directory.vfs.dir = dir;
  context->directory.vfs.path = copy;
  context->directory.vfs.fd = static_cast<int32_t>(h->groupId);
  context->unused32 = h->userId;
  context->pattern = const_cast<void *>(pattern);
  context->infoMask = mask;
  context->literalName = 0;
  return 0;
}

// A restore's look-up of one name: one directory entry read per step, the
// name itself examined (never the entry read), and an entry the user may
// not read is "not found".
bool LookUpLiteral(ScanContext *context, const vfs::PassChoice &choice, vfs::ExaminedEntry *out) {
  VfsScanStream *stream = context->directory.vfs.dir;
  const char *name = static_cast<const char *>(context->pattern);
  if (name == nullptr || !vfs::ReadOneEntry(stream)) return false;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  const int dirFd = vfs::ScanStreamFd(stream);
  bool testRead = false;
  if (vfs::ExamineName(dirFd, name, choice, false, out, &testRead) == vfs::Verdict::kPass)
    return false;
  out->name = name;
  out->readable = true;
  if (out->failure != 0) return true;
  return !testRead || vfs::ReadableByUser(dirFd, name, choice.userId, choice.groupId);
}

uint32_t ScanStep(ScanContext *context, ScanEntry *entry, bool directories) {
  if (context == nullptr || entry == nullptr || entry->info == nullptr) return 0xFFFFFFFEu;
  VfsScanStream *stream = context->directory.vfs.dir;
  if (stream == nullptr) return VORN_ERR_NO_MORE_ENTRIES;
  const char *dirPath = context->directory.vfs.path ? context->directory.vfs.path : "";
  vfs::PassChoice choice;
  choice.directories = directories;
  choice.matchAttributes = directories ? entry->dirMatchAttributes : entry->fileMatchAttributes;
  choice.pattern = static_cast<const char *>(context->pattern);
  choice.userId = context->unused32;
  choice.groupId = static_cast<uint32_t>(context->directory.vfs.fd);
  vfs::ExaminedEntry found{};
  uint32_t result = 0;
  bool accepted;
  if (context->literalName) {
    accepted = LookUpLiteral(context, choice, &found);
  } else {
    int next = vfs::NextScanEntry(stream, choice, &found);
    if (next < 0) result = VORN_ERR_OUT_OF_MEMORY;
    accepted = next > 0;
  }
  std::string full;
  if (accepted) {
    full = dirPath;
    if (full.empty() || full.back() != '/') full += '/';
    full += found.name;
    if (found.failure != 0) {
      VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "lstat", static_cast<uint32_t>(found.failure),
                         full.c_str());
      result = VORN_ERR_SCAN_FILE_ENTRY;
    }
  }
  if (entry->linuxPath) MemFree(entry->linuxPath);
  entry->linuxPath = nullptr;
  if (result == 0 && !accepted) result = VORN_ERR_NO_MORE_ENTRIES;
  // The path first: an entry whose record cannot be built is still named
  // in the skipped-data-sets log, never dropped without a word.
  if (result == 0) {
    entry->linuxPath = vfs::CopyText(full.c_str());
    if (entry->linuxPath == nullptr) result = VORN_ERR_OUT_OF_MEMORY;
  }
  if (result == 0) {
    entry->nameIsUTF8 = vfs::IsValidUtf8(found.name) ? 1 : 0;
    uint32_t fileType = entry->fileType = 0;
    // A file or directory lists its attributes through its descriptor when
    // it is opened; only what is never opened so counts them here.
    uint64_t mask = context->infoMask;
    if (S_ISREG(found.status.st_mode) || S_ISDIR(found.status.st_mode))
      mask &= ~ZINFO_MASK_EA_COUNT;
    result = vfs::PopulateInfo(entry->info, entry->infoSize, &found.status, full.c_str(), mask,
                               &fileType, entry->nameIsUTF8, false);
    entry->fileType = fileType;
  }
  if (result == 0) {
    entry->isDirectory = directories ? 1 : 0;
    entry->resourceRoot = 0;
    if (!found.readable) result = VORN_ERR_ACCESS_DENIED;
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

void SetStreamPath(FileOrDirHandle *h, const char *path) {
  if (!vfs::EnsureStreams(h, 1)) return;
  StreamEntry *s0 = &h->streams[0];
  if (s0->handle.vfs.path) MemFree(s0->handle.vfs.path);
  s0->handle.vfs.path = vfs::CopyText(path);
  if (h->streamCount == 0) h->streamCount = 1;
}

}  // namespace

extern "C" void FS_VFS_SetScanMatchAttributesFromFlags(uint32_t flags, ScanEntry *entry) {
  if (entry == nullptr) return;
  entry->fileMatchAttributes = 0;
  entry->dirMatchAttributes = 0;
  if (flags & 0x4) entry->fileMatchAttributes = 16;
  if (flags & 0x10) entry->fileMatchAttributes += 8;
  if (flags & 0x8) entry->dirMatchAttributes = 16;
  if (flags & 0x20) entry->dirMatchAttributes += 8;
}

// Slot 0: the job's walk reads its entry's match attributes at every step;
// they follow the scan type of the engine's scan control.
extern "C" void FS_VFS_SetScanMatchAttributes(JobRecord *job) {
  if (job == nullptr || job->scanControl == nullptr) return;
  FS_VFS_SetScanMatchAttributesFromFlags(job->scanControl->scanType, &job->scanState.entry);
}

extern "C" uint32_t FS_VFS_InitScan(FileOrDirHandle *h, const void *pattern, uint64_t mask,
                                    ScanContext *context) {
  if (h == nullptr || context == nullptr) return 0xFFFFFFFEu;
  uint32_t result = SetFSAccessId(h->userId, h->groupId, h->userName);
  if (result != 0) return result;
  char *path = nullptr;
  const char *prefix = h->context.vfs.mountPrefix;
  if ((prefix && *prefix) || h->secondLinuxPath == nullptr) {
    result = FS_VFS_FixPathToVFS(prefix, h->path, &path, LocaleIsUTF8);
    struct stat st;
    if (result == 0 && stat(path, &st) != 0) {
      char *other = nullptr;
      if (FS_VFS_FixPathToVFS(prefix, h->path, &other, LocaleIsUTF8 ? 0 : 1) == 0) {
        MemFree(path);
        path = other;
      }
    }
  } else {
    path = vfs::CopyText(h->secondLinuxPath);
    if (path == nullptr) result = VORN_ERR_OUT_OF_MEMORY;
  }
  VfsScanStream *dir = nullptr;
  if (result == 0) {
    QZKRGenericStripEndSeparator(2, path);
    result = OpenDirectory(path, &dir);
  }
  UnSetFSAccessId();
  if (result == 0) {
    SetStreamPath(h, path);
    result = FillContext(h, context, dir, path, pattern, mask);
    if (result != 0) vfs::CloseScanStream(dir);
  }
  if (path) MemFree(path);
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" uint32_t FS_VFS_ReInitScan(ScanContext *context) {
  if (context && context->directory.vfs.dir) vfs::RewindScanStream(context->directory.vfs.dir);
  return 0;
}

extern "C" uint32_t FS_VFS_EndScan(ScanContext *context) {
  if (context == nullptr) return 0;
  uint32_t result = 0;
  if (context->directory.vfs.dir && vfs::CloseScanStream(context->directory.vfs.dir) != 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "closedir", static_cast<uint32_t>(errno), nullptr);
    result = 0xFFFFFFFFu;
  }
  context->directory.vfs.dir = nullptr;
  if (context->directory.vfs.path) MemFree(context->directory.vfs.path);
  context->directory.vfs.path = nullptr;
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" uint32_t FS_VFS_ScanNextFileEntry(ScanContext *context, ScanEntry *entry) {
  return ScanStep(context, entry, false);
}

extern "C" uint32_t FS_VFS_ScanNextDirectoryEntry(ScanContext *context, ScanEntry *entry) {
  return ScanStep(context, entry, true);
}

extern "C" uint32_t FS_VFS_RestoreInitScan(FileOrDirHandle *h, const void *name, uint64_t mask,
                                           ScanContext *context) {
  if (h == nullptr || context == nullptr) return 0xFFFFFFFEu;
  // The looked-up name is joined to the directory: one plain component only.
  if (!vfs::IsSafeName(static_cast<const char *>(name))) return VORN_ERR_INVALID_PATH;
  char *path = nullptr;
  uint32_t result = FS_VFS_FixBytePathToVFS(h->context.vfs.mountPrefix,
                                            h->isDirectory ? h->linuxPath : h->secondLinuxPath,
                                            &path);
  if (result != 0) return result;
  vfs::MemHolder hold(path);
  result = SetFSAccessId(h->userId, h->groupId, h->userName);
  if (result != 0) return result;
  VfsScanStream *dir = nullptr;
  result = OpenDirectory(path, &dir);
  if (result == 0 && dir == nullptr) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "opendir", ENOTDIR, path);
    result = VORN_ERR_SCAN_FAILED;
  }
  uint32_t unset = UnSetFSAccessId();
  if (result == 0) result = unset;
  if (result == 0) {
    SetStreamPath(h, path);
    result = FillContext(h, context, dir, path, name, mask);
    context->literalName = 1;
  }
  if (result != 0) vfs::CloseScanStream(dir);
  VORN_DEBUG_EXIT(result);
  return result;
}
