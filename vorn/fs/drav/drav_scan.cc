// drav_scan.cc: directory scans of DRAV volumes, names in other name
// spaces, engine paths, directory restrictions and the volume queries.

#include <cwchar>

#include "backup_job.h"
#include "debug_log.h"
#include "drav_fs.h"
#include "drav_internal.h"
#include "drav_names.h"
#include "krvut_strings.h"
#include "resource_list.h"
#include "utf16_name.h"
#include "vorn_error.h"
#include "zinfo.h"

using drav::Owned;
using drav::SetStreamKey;
using drav::StreamKey;

namespace {

// Walks directories of DRAV volumes and answers questions about names and volumes through the z
// calls. FS_InitScan or FS_RestoreInitScan opens the directory, keeps its key in stream 0 of the
// handle and copies it into the ScanContext; ScanNext reads entries through that context, and
// FS_EndScan closes the key. For a job, FS_SetScanMatchAttributes must run first, as it sets the
// handle's context and task and the attributes that ScanNext matches. Queries that need a key of
// their own close it before they return.
constexpr uint32_t kDirectoryRights = 0x80000010u;
constexpr uint32_t kNameInfoSize = 1588, kVolumeInfoSize = 1212;

// The scan setup keeps the directory key in stream 0, so a handle without streams gets one zeroed
// entry first. Existing entries are left alone.
bool EnsureStream0(FileOrDirHandle *h) {
  if (h->streams != nullptr) return true;
  h->streams = static_cast<StreamEntry *>(MemCalloc(1, sizeof(StreamEntry)));
  if (h->streams == nullptr) return false;
  h->streamCount = 1;
  return true;
}

uint32_t DravNameSpace(const FileOrDirHandle *h) {
  return drav::DravNameSpaceOf(h->nameSpace);
}

// One scan step: file entries (with the 20429 retry) or directory entries.
uint32_t ScanNext(ScanContext *context, ScanEntry *entry, bool files) {
  if (context == nullptr || entry == nullptr || entry->info == nullptr) return 0xFFFFFFFEu;
  Owned<uint16_t> pattern;
  if (context->pattern != nullptr &&
      FS_Fix4to2ByteUnicode(static_cast<const wchar_t *>(context->pattern), pattern.out()) != 0)
    return VORN_ERR_SCAN_FILE_ENTRY;
  const uint64_t key = context->directory.drav.key;
  const uint32_t base = files ? entry->fileMatchAttributes : entry->dirMatchAttributes;
  // With the values FS_SetScanMatchAttributes stores, the added 0x8 or 0x4 lands on a clear bit:
  // 0x22 becomes 0x2A for files and 0x26 for directories.
  uint32_t status = zWildRead(key, DRAV_NS_NFS, DRAV_WILD_ENTRIES, pattern.get(),
                              base + (files ? 0x8u : 0x4u), context->infoMask, entry->infoSize, 5,
                              entry->info);
  // Only file steps are retried; a directory step with this status is reported as a failure below.
  if (files && status == DRAV_STATUS_NAME_SPACE)
    status = zWildRead(key, DRAV_NS_NFS, DRAV_WILD_ENTRIES, pattern.get(), base + 0x68u,
                       context->infoMask, entry->infoSize, 5, entry->info);
  if (status == DRAV_STATUS_NO_MORE_ENTRIES) return VORN_ERR_NO_MORE_ENTRIES;
  if (status != 0) {
    // A failing step is no end of the directory: the rest would be lost.
    VORN_DEBUG_FAILURE(DBG_SCANS, "zWildRead", status, nullptr);
    VORN_DEBUG_EXIT(VORN_ERR_SCAN_FILE_ENTRY);
    return VORN_ERR_SCAN_FILE_ENTRY;
  }
  entry->isDirectory = files ? 0 : 1;
  entry->resourceRoot = 0;
  void *record = entry->info;
  uint32_t size = entry->infoSize;
  // The conversion may replace the record and its size, so it works on local copies and leaves the
  // fields of entry alone.
  uint32_t result = FS_InfoConvertToUniNames(&record, &size);
  if (record != entry->info) {
    // The caller keeps its own pointer to the entry buffer: a moved record
    // cannot be handed back, so the step fails instead.
    MemFree(record);
    result = VORN_ERR_SCAN_FILE_ENTRY;
  }
  if (result != 0) VORN_DEBUG_EXIT(result);
  return result;
}

// The resource's DRAV context as the job hands it (root key first).
uint64_t RootKeyOf(const void *dravContext) {
  // The context is untyped, so the key is copied out by bytes, which needs no alignment. A null
  // context gives key 0.
  uint64_t key = 0;
  if (dravContext != nullptr) memcpy(&key, dravContext, sizeof(key));
  return key;
}

// The volume's attribute word at 440, or false.
bool VolumeBits(const char *volume, uint64_t *bits) {
  if (volume == nullptr) return false;
  // Two keys are in play: the root, and the volume opened relative to it. The volume key is closed
  // only where its open worked, the root key on both paths, and *bits is written only on success.
  uint64_t root = 0, key = 0;
  uint32_t status = zRootKey(0, &root);
  if (status != 0) {
    VORN_DEBUG_FAILURE(DBG_RESOURCE_INFO, "zRootKey", status, nullptr);
    return false;
  }
  bool ok = false;
  // The byte-name flag goes with the char string; the other opens here pass two-byte names.
  status = zOpen(root, 50, DRAV_NS_BYTE_NAME | DRAV_NS_LONG, volume, kDirectoryRights, &key);
  if (status != 0) {
    VORN_DEBUG_FAILURE(DBG_RESOURCE_INFO, "zOpen", status, nullptr);
  } else {
    uint8_t info[kVolumeInfoSize] = {};
    status = zGetInfo(key, 0x10000, sizeof(info), 1, info);
    if (status != 0) {
      VORN_DEBUG_FAILURE(DBG_RESOURCE_INFO, "zGetInfo", status, nullptr);
    } else {
      *bits = reinterpret_cast<const zInfo *>(info)->volumeAttributes;
      ok = true;
    }
    zClose(key);
  }
  zClose(root);
  return ok;
}

// A volume that is null or cannot be read gives 0, just like a clear bit, so a caller cannot tell
// the two apart.
int32_t VolumeBit(const char *volume, uint64_t bit) {
  uint64_t bits = 0;
  return VolumeBits(volume, &bits) && (bits & bit) != 0 ? 1 : 0;
}

}  // namespace

extern "C" {

// Called for each resource the job turns to, before its scan starts: the
// scan handle's names are opened from the job's root key under its task.
void FS_SetScanMatchAttributes(JobRecord *job) {
  if (job == nullptr) return;
  FileOrDirHandle &handle = job->scanState.handle;
  memcpy(&handle.context, job->fsTask, sizeof(handle.context));
  handle.task = job->fsTaskWord;
  // Cleared so that no volume key from the last resource is carried over to this one.
  handle.volumeKey = 0;
  // The resource the path choice has just taken; the scan state owns the
  // name, the handle only borrows it (so the path conversions neither look
  // it up again nor keep the last resource's name).
  handle.resourceName = job->scanState.resourceName;
  // Without scan control the handle is already set up, but the entry keeps whatever match
  // attributes it had.
  if (job->scanControl == nullptr) return;
  const uint32_t flags = job->scanControl->scanType;
  ScanEntry &entry = job->scanState.entry;
  entry.fileMatchAttributes = 0;
  entry.dirMatchAttributes = 0;
  // Scan type bits 0x4 and 0x10 concern files, 0x8 and 0x20 directories. A scanType of 0x14 gives
  // 0x22 for files and 0 for directories.
  if (flags & 0x4u) entry.fileMatchAttributes = 2;
  if (flags & 0x10u) entry.fileMatchAttributes += 0x20;
  if (flags & 0x8u) entry.dirMatchAttributes = 2;
  if (flags & 0x20u) entry.dirMatchAttributes += 0x20;
}

// A zero key in stream 0 means the directory is not open yet, so it is opened here; a key that is
// already there is only rewound. The context is filled only on success. It borrows the pattern,
// which ScanNext reads at each step, so the pattern must outlive the scan.
uint32_t FS_InitScan(FileOrDirHandle *dir, const void *pattern, uint64_t infoMask,
                     ScanContext *context) {
  if (dir == nullptr || context == nullptr) return 0xFFFFFFFEu;
  if (!EnsureStream0(dir)) return VORN_ERR_OUT_OF_MEMORY;
  uint64_t key = StreamKey(dir, 0);
  uint32_t result = 0;
  if (key == 0) {
    // Names go relative to the volume key, whatever depth the directory
    // lies at: its path is an engine path from the resource on.
    Owned<uint16_t> name;
    result = FS_FixPathToDRAV(dir, name.out());
    if (result != 0) {
      VORN_DEBUG_PRINT(DBG_SCANS, 3, "Failed to convert path 4to2Byte unicode. Error=%u\n", result);
      result = VORN_ERR_INTERNAL;
    } else {
      // baseKey is read only now, because the path conversion above can change it.
      uint32_t status = drav::OpenRetrying(dir->context.drav.baseKey, dir->task, DravNameSpace(dir),
                                           name.get(), kDirectoryRights, &key, 0x80000071u);
      if (status != 0) {
        // A zero in stream 0 makes the next FS_InitScan open the directory again instead of
        // rewinding a key that was never opened.
        key = 0;
        VORN_DEBUG_FAILURE(DBG_SCANS, "zOpen", status, nullptr);
        result = VORN_ERR_SCAN_FAILED;
      }
      SetStreamKey(dir, 0, key);
    }
  } else {
    uint32_t status = zWildRewind(key);
    if (status != 0) {
      VORN_DEBUG_FAILURE(DBG_SCANS, "zWildRewind", status, nullptr);
      // A failed rewind hands back the raw status, while a failed open becomes
      // VORN_ERR_SCAN_FAILED.
      result = status;
    }
  }
  if (result == 0) {
    memset(&context->directory, 0, sizeof(context->directory));
    context->directory.drav.key = key;
    context->pattern = const_cast<void *>(pattern);
    context->infoMask = infoMask;
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

uint32_t FS_EndScan(ScanContext *context) {
  if (context == nullptr || context->directory.drav.key == 0) return 0;
  // The key is forgotten whatever the close returns, so a second call finds zero and does nothing.
  uint32_t status = zClose(context->directory.drav.key);
  context->directory.drav.key = 0;  // released once
  return status;
}

uint32_t FS_ReInitScan(ScanContext *context) {
  // Here a missing key is an error, unlike in FS_EndScan, since there is nothing to rewind.
  // Pattern and mask stay in the context, so the scan starts over with the same filter.
  if (context == nullptr || context->directory.drav.key == 0) return 0xFFFFFFFFu;
  uint32_t status = zWildRewind(context->directory.drav.key);
  if (status != 0) VORN_DEBUG_FAILURE(DBG_SCANS, "zWildRewind", status, nullptr);
  return status;
}

uint32_t FS_ScanNextFileEntry(ScanContext *context, ScanEntry *entry) {
  return ScanNext(context, entry, true);
}

uint32_t FS_ScanNextDirectoryEntry(ScanContext *context, ScanEntry *entry) {
  return ScanNext(context, entry, false);
}

const wchar_t *FS_InfoGetFileName(const void *info, uint64_t index) {
  return static_cast<const wchar_t *>(zInfoGetFileName(info, index));
}

const wchar_t *FS_InfoGetEntryName(const void *info) {
  if (info == nullptr) return nullptr;
  // The record's own name space chooses which of its names is returned.
  return FS_InfoGetFileName(info, static_cast<const zInfo *>(info)->nameSpace);
}

// Opens the directory on every call, where FS_InitScan would rewind a key it finds, and returns
// conversion and open errors as they are. The context is filled only after a successful open, and
// here too it borrows the pattern.
uint32_t FS_RestoreInitScan(FileOrDirHandle *dir, const void *pattern, uint64_t infoMask,
                            ScanContext *context) {
  if (dir == nullptr || context == nullptr) return 0xFFFFFFFEu;
  if (!EnsureStream0(dir)) return VORN_ERR_OUT_OF_MEMORY;
  const uint64_t saved = dir->context.drav.baseKey;
  Owned<uint16_t> name;
  uint32_t result = FS_FixPathToDRAV(dir, name.out());
  const uint64_t volume = dir->context.drav.baseKey;
  // The conversion can put another key into baseKey. That key is kept for the open below and the
  // handle gets its own back before the result is checked, so error returns leave it unchanged
  // too.
  dir->context.drav.baseKey = saved;
  if (result != 0) return result;
  uint32_t nameSpace = DravNameSpace(dir);
  // A path that is the resource itself, compared without regard to case, is opened in the long
  // name space whatever the handle says.
  if (dir->resourceName != nullptr && wcscasecmp(dir->path, dir->resourceName) == 0)
    nameSpace = DRAV_NS_LONG;
  uint64_t key = 0;
  // If the conversion left no key in baseKey, the one saved beforehand serves as the base.
  uint32_t status = drav::OpenRetrying(volume != 0 ? volume : saved, dir->task, nameSpace,
                                       name.get(), kDirectoryRights, &key, kDirectoryRights | 0x60u);
  SetStreamKey(dir, 0, status == 0 ? key : 0);
  if (status != 0) {
    VORN_DEBUG_FAILURE(DBG_SCANS, "zOpen", status, nullptr);
    return status;
  }
  memset(&context->directory, 0, sizeof(context->directory));
  context->directory.drav.key = key;
  context->pattern = const_cast<void *>(pattern);
  context->infoMask = infoMask;
  return 0;
}

// Opens the path, reads the entry's record and copies out its name in wantedNameSpace. *name stays
// null unless the result is 0; then the caller owns the copy. Both name and attributes may be null
// when not wanted, and attributes can be filled even when the name is not found.
uint32_t FS_GetNameSpaceEntryName(uint32_t, const wchar_t *path, uint32_t wantedNameSpace,
                                  uint32_t pathNameSpace, wchar_t **name, uint32_t task,
                                  const void *dravContext, uint32_t *attributes) {
  if (name != nullptr) *name = nullptr;
  if (path == nullptr) return VORN_ERR_INVALID_PATH;
  FileOrDirHandle temp;
  memset(&temp, 0, sizeof(temp));
  // The temporary handle only borrows the path and the resource name; nothing is freed through it.
  temp.path = const_cast<wchar_t *>(path);
  temp.nameSpace = pathNameSpace;
  temp.context.drav.baseKey = RootKeyOf(dravContext);
  temp.task = task;
  const wchar_t *cursor = path;
  Owned<wchar_t> resource;
  uint32_t result = 0;
  uint64_t key = 0;
  Owned<uint8_t> info;
  if (GetPrimaryResourceUni(&cursor, static_cast<int32_t>(pathNameSpace), resource.out()) == nullptr) {
    result = VORN_ERR_INVALID_PATH;
  } else {
    temp.resourceName = resource.get();
    Owned<uint16_t> drav;
    result = FS_FixPathToDRAV(&temp, drav.out());
    if (result == 0)
      result = drav::OpenRetrying(temp.context.drav.baseKey, task, DravNameSpace(&temp), drav.get(),
                                  kDirectoryRights, &key, kDirectoryRights | 0x60u);
    if (result != 0 && result != VORN_ERR_INVALID_PATH) VORN_DEBUG_FAILURE(DBG_SCANS, "zOpen", result, nullptr);
  }
  uint32_t size = kNameInfoSize;
  // The buffer starts at 1588 bytes and grows by 512 while the call reports no room: 1588, 2100,
  // 2612, up to 33844 in round 64. If that is still too small, the status stays and counts as a
  // failure. A failed open skips the loop.
  for (int round = 0; result == 0 && round < 64; ++round) {
    MemFree(info.release());
    *info.out() = static_cast<uint8_t *>(MemCalloc(1, size));
    if (!info) {
      result = VORN_ERR_OUT_OF_MEMORY;
      break;
    }
    result = zGetInfo(key, 0x5, size, 5, info.get());
    if (result != DRAV_STATUS_NO_ROOM) break;
    size += 512;
  }
  if (result != 0 && result != VORN_ERR_INVALID_PATH) VORN_DEBUG_FAILURE(DBG_SCANS, "zGetInfo", result, nullptr);
  if (result == 0) {
    // The conversion may move the record, so info gives up ownership first and then takes
    // whichever pointer comes back. Unlike in ScanNext a moved record is no problem, as the buffer
    // belongs to this function.
    void *record = info.release();
    result = FS_InfoConvertToUniNames(&record, &size);
    *info.out() = static_cast<uint8_t *>(record);
  }
  if (result == 0) {
    if (attributes != nullptr) *attributes = reinterpret_cast<const zInfo *>(info.get())->attributes;
    if (name != nullptr) {
      const wchar_t *found = FS_InfoGetFileName(info.get(), wantedNameSpace);
      if (found == nullptr) {
        result = VORN_ERR_NO_DATA_SETS_FOUND;  // no name in that name space
      } else {
        // found points into the record, which is freed on return, so the caller needs a copy. n
        // counts the terminating null.
        size_t n = wcslen(found) + 1;
        *name = static_cast<wchar_t *>(MemAlloc(n * sizeof(wchar_t)));
        if (*name == nullptr)
          result = VORN_ERR_OUT_OF_MEMORY;
        else
          wmemcpy(*name, found, n);
      }
    }
  }
  // There is no return between the open and this line, so failed reads and conversions close the
  // key too.
  if (key != 0) zClose(key);
  if (result == 0 || result == VORN_ERR_NO_DATA_SETS_FOUND || result == VORN_ERR_OUT_OF_MEMORY)
    return result;
  // Raw statuses are folded here: the three that mean no entry become VORN_ERR_NO_DATA_SETS_FOUND,
  // and the rest VORN_ERR_INVALID_PATH.
  if (result == DRAV_STATUS_NO_MORE_ENTRIES || result == DRAV_STATUS_NO_SUCH_ENTRY ||
      result == DRAV_STATUS_NOT_FOUND)
    return VORN_ERR_NO_DATA_SETS_FOUND;
  return VORN_ERR_INVALID_PATH;
}

// Looks the path up for its attributes alone and hands no path back; the unnamed parameters are
// ignored. *notDirectory is written only when the lookup succeeds.
uint32_t FS_RebuildEnginePath(FileOrDirHandle *, const wchar_t *path, uint32_t nameSpace,
                              uint64_t *notDirectory, char **, const void *dravContext) {
  if (path == nullptr) return VORN_ERR_INVALID_PATH;
  size_t n = wcslen(path);
  Owned<wchar_t> copy(static_cast<wchar_t *>(MemAlloc((n + 1) * sizeof(wchar_t))));
  if (!copy) return VORN_ERR_OUT_OF_MEMORY;
  wmemcpy(copy.get(), path, n + 1);
  // One trailing slash is cut from the private copy, so "vol/dir/" is looked up as "vol/dir". The
  // n > 1 test keeps a lone "/" whole.
  if (n > 1 && copy.get()[n - 1] == L'/') copy.get()[n - 1] = 0;
  uint32_t attributes = 0;
  uint32_t result = FS_GetNameSpaceEntryName(0, copy.get(), ZNAME_LONG, nameSpace, nullptr, 50,
                                             dravContext, &attributes);
  if (result == 0 && notDirectory != nullptr) *notDirectory = (attributes & ZATTR_DIRECTORY) != 0 ? 0 : 1;
  return result;
}

uint32_t FS_GetDirSpaceRestriction(const void *info, int64_t *restriction) {
  if (info == nullptr || restriction == nullptr) return 0xFFFFFFFEu;
  const zInfo *z = static_cast<const zInfo *>(info);
  // Other record versions return 0 with *restriction untouched, so the caller should set it
  // beforehand.
  if (z->version != 5) return 0;
  int64_t bytes = z->dirSpaceRestriction;
  // INT64_MAX and negative values yield an error code and no number. Others are divided into whole
  // 4 KB blocks: 1048576 bytes give 256, 10000 give 2.
  if (bytes == INT64_MAX || bytes < 0) return 0xFFFFFFFCu;
  *restriction = bytes / 4096;
  return 0;
}

uint32_t FS_CheckCOWOnName(const wchar_t *name, uint32_t nameSpace, uint64_t *flag) {
  // Cleared first, so each error return leaves 0 behind.
  if (flag != nullptr) *flag = 0;
  if (name == nullptr || flag == nullptr) return VORN_ERR_INVALID_PATH;
  const wchar_t *cursor = name;
  Owned<wchar_t> resource;
  if (GetPrimaryResourceUni(&cursor, static_cast<int32_t>(nameSpace), resource.out()) == nullptr)
    return VORN_ERR_INVALID_PATH;
  // The entry is read while the list is locked, and both the found and the not found case go on to
  // the unlock.
  if (LockResourceList() != 0) return VORN_ERR_INVALID_PATH;
  const ResourceEntry *entry = GetResourceByUniName(resource.get());
  uint32_t result = VORN_ERR_INVALID_PATH;
  if (entry != nullptr) {
    *flag = entry->cowEnabled != 0 ? 1 : 0;
    VORN_DEBUG_PRINT(DBG_RESOURCE_INFO, 3, *flag != 0 ? "Volume : %s : COWEnabled : TRUE\n"
                                                      : "Volume : %s : COWEnabled : FALSE\n",
                     entry->device);
    result = 0;
  }
  UnlockResourceList();
  return result;
}

// Goes from path to resource, from resource to device, and from there to the two-byte volume name
// opened under rootKey. There is one read at the given size, with no growing as in
// FS_GetNameSpaceEntryName.
uint32_t FS_GetVolumeInfo(uint64_t rootKey, uint32_t task, int32_t nameSpace, const void *path,
                          void **info, uint32_t *size) {
  if (path == nullptr || info == nullptr || size == nullptr) return VORN_ERR_INVALID_PATH;
  const wchar_t *cursor = static_cast<const wchar_t *>(path);
  Owned<wchar_t> resource, device;
  if (GetPrimaryResourceUni(&cursor, nameSpace, resource.out()) == nullptr)
    return VORN_ERR_INVALID_PATH;
  uint32_t result = DravResourceDevice(resource.get(), device.out());
  if (result != 0) return result;
  Owned<uint16_t> volume;
  result = FS_Fix4to2ByteUnicode(device.get(), volume.out());
  if (result != 0) return result;
  // A null *info asks for a buffer, which is the caller's to free even if a later step fails.
  // Otherwise *size must be the size of the buffer passed in.
  if (*info == nullptr) {
    *info = MemCalloc(1, kNameInfoSize);
    if (*info == nullptr) return VORN_ERR_OUT_OF_MEMORY;
    *size = kNameInfoSize;
  }
  uint64_t key = 0;
  result = zOpen(rootKey, task, DRAV_NS_LONG, volume.get(), kDirectoryRights, &key);
  if (result != 0) return result;
  result = zGetInfo(key, 0x1, *size, 5, *info);
  // Closed before the read's result is returned, so a failed read leaves no key open.
  zClose(key);
  return result;
}

// Reads the bit from the volume itself, where FS_CheckCOWOnName asks the resource list. A volume
// that cannot be read is logged as FALSE.
int32_t FS_IsCOWEnabled(const char *volume) {
  int32_t set = VolumeBit(volume, 0x40000u);
  VORN_DEBUG_PRINT(DBG_RESOURCE_INFO, 3, set != 0 ? "Volume : %s : COWEnabled : TRUE\n"
                                                  : "Volume : %s : COWEnabled : FALSE\n",
                   volume != nullptr ? volume : "");
  return set;
}
int32_t FS_CheckBackupBit(const char *volume) { return VolumeBit(volume, 0x400000u); }
int32_t FS_CheckCompressionBit(const char *volume) { return VolumeBit(volume, 0x8u); }
int32_t FS_CheckMigrationBit(const char *volume) { return VolumeBit(volume, 0x10000000u); }
// This mask is bit 34, above the low 32 bits, which is why VolumeBit takes a 64-bit mask.
int32_t FS_IsVolADEnabled(const char *volume) { return VolumeBit(volume, 0x400000000ull); }
void FS_NoteVolumeMountPoint(const char *) {}

}  // extern "C"
