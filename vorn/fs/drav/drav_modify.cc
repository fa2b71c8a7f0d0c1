// drav_modify.cc: changes of existing DRAV entries: sizes, information
// records, the archive status, names in a name space, renames and deletes.

#include <cwchar>
#include <string>

#include "debug_log.h"
#include "drav_fs.h"
#include "drav_internal.h"
#include "drav_names.h"
#include "krvut_strings.h"
#include "utf16_name.h"
#include "vorn_error.h"
#include "zinfo.h"

using drav::Owned;
using drav::StreamKey;

namespace {

constexpr uint32_t kRecordSize = 1212, kNamesSize = 8192;

uint32_t MappedNameSpace(const FileOrDirHandle *h) {
  return drav::DravNameSpaceOf(h->nameSpace);
}

// Same range as the stream array, data streams then extended attributes, but for a signed index.
bool HasStream(const FileOrDirHandle *h, int32_t index) {
  return h != nullptr && h->streams != nullptr && index >= 0 &&
         static_cast<uint32_t>(index) < h->streamCount + h->eaCount;
}

void SizeTrace(const char *which, uint64_t size, uint32_t status) {
  char text[96];
  // The size is printed as two 8-digit halves: 0x123456789 appears as 0000000123456789.
  snprintf(text, sizeof(text), "setting %s. size=%-8.8X%-8.8X", which,
           static_cast<unsigned>(size >> 32), static_cast<unsigned>(size));
  VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zSetEOF", status, text);
}

// A name of the wide path's last node: its offset, -1 when it has none.
long LastNode(const wchar_t *path, size_t length) {
  while (length > 0 && path[length - 1] == L'/') --length;
  // Trailing slashes were dropped above, so "VOL:dir/file/" gives 8, the start of "file". For
  // "VOL:" the result is 4, the path's length, which the caller must recognise as an empty node.
  for (size_t i = length; i > 0; --i)
    if (path[i - 1] == L'/' || path[i - 1] == L':') return static_cast<long>(i);
  return -1;
}

// A new name from the engine: one node, never a way out of its directory.
bool SafeNodeName(const wchar_t *name) {
  // The null and empty tests come first because the searches after them need a real string.
  return name != nullptr && name[0] != 0 && wcschr(name, L'/') == nullptr &&
         wcschr(name, L'\\') == nullptr && wcschr(name, L':') == nullptr &&
         wcscmp(name, L".") != 0 && wcscmp(name, L"..") != 0;
}

}  // namespace

extern "C" {

// Sets the physical end first and the logical one only if that worked. If either answers
// DRAV_STATUS_EOF_RETRY, one plain call replaces both, and its status is the result.
uint32_t FS_SetFileSize(FileOrDirHandle *handle, uint64_t size, int32_t index) {
  if (!HasStream(handle, index)) return VORN_ERR_INVALID_PARAMETER;
  const uint64_t key = StreamKey(handle, static_cast<uint32_t>(index));
  uint32_t status = zSetEOF(key, 0, size, DRAV_EOF_PHYSICAL);
  // The retry status is expected here and leads to the plain call below, so it is not traced.
  if (status != 0 && status != DRAV_STATUS_EOF_RETRY) SizeTrace("physical", size, status);
  if (status == 0) {
    status = zSetEOF(key, 0, size, DRAV_EOF_LOGICAL);
    if (status != 0) SizeTrace("logical", size, status);
  }
  if (status == DRAV_STATUS_EOF_RETRY) status = zSetEOF(key, 0, size, DRAV_EOF_PLAIN);
  return status;
}

// Moves just the logical end of stream 0; the physical end is not touched.
uint32_t FS_SetCompressedFileSize(FileOrDirHandle *handle, uint64_t size) {
  if (!HasStream(handle, 0)) return VORN_ERR_INVALID_PARAMETER;
  uint32_t status = zSetEOF(StreamKey(handle, 0), 0, size, DRAV_EOF_LOGICAL);
  if (status != 0) SizeTrace("logical", size, status);
  return status;
}

uint32_t FS_SetLogicalEOF(uint64_t key, uint64_t size) {
  return zSetEOF(key, 0, size, DRAV_EOF_LOGICAL);
}

uint32_t FS_ModifyPrimaryNameSpace(FileOrDirHandle *handle, uint32_t nameSpace) {
  if (!HasStream(handle, 0)) return VORN_ERR_INVALID_PARAMETER;
  // The rest of the record stays zero; mask 0x400 selects the one field filled in.
  uint8_t record[kRecordSize] = {};
  reinterpret_cast<zInfo *>(record)->nameSpace = nameSpace;
  return zModifyInfo(StreamKey(handle, 0), 0, 0x400, sizeof(record), 1, record);
}

// Adjusts the caller's record in place before sending it, so a record should not be passed twice:
// the directory quota, for one, would be shifted again.
uint32_t FS_ModifyInfo(FileOrDirHandle *handle, uint64_t mask, int32_t size, void *info) {
  if (info == nullptr || size <= 0) return 0xFFFFFFFEu;
  // The fixed part of the record is read and written below, so a smaller buffer is refused.
  if (!HasStream(handle, 0) || static_cast<uint32_t>(size) < ZINFO_VARIABLE_AREA)
    return 0xFFFFFFFEu;
  zInfo *z = static_cast<zInfo *>(info);
  // Both branches store the same values; a firstCreator of 0 counts only when a mode is present. A
  // mode of 0x81A4 leaves 0x8000.
  if ((mask & 0x2000u) != 0) {
    if (z->firstCreator == 1) {
      z->firstCreator = 0xFF;
      z->unixRdev = z->unixMode & 0xE000u;
    } else if (z->firstCreator == 0 && z->unixMode != 0) {
      z->unixRdev = z->unixMode & 0xE000u;
      z->firstCreator = 0xFF;
    }
  }
  // These two bits are dropped from the record whatever the mask says.
  z->attributes &= ~(0x4000u | 0x8000u);
  if ((mask & 0x1u) != 0) z->attributeChangeMask = 0xFFFFFFFFu;
  // A new modify time also sets the metadata modify time, and bit 0x20 is added so that the module
  // takes that field.
  if ((mask & 0x8u) != 0) {
    mask |= 0x20u;
    z->metadataModifyTime = z->modifyTime;
  }
  if ((mask & 0x2000000u) != 0) {
    // The quota applies to directories alone; for a file its bit is removed and the other changes
    // still go through.
    if (handle->isDirectory == 0) {
      mask &= ~0x2000000ull;
    } else {
      // A zero quota is not sent: its bit is removed, and the shift below leaves 0 as it is.
      if (z->dirSpaceRestriction == 0) {
        VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 2, "%s", "Dir Quota is zero bytes\n");
        mask &= ~0x2000000ull;
      }
      // Converts units of 4096 into bytes, so 3 becomes 12288. The shift is done unsigned to avoid
      // shifting a signed value.
      z->dirSpaceRestriction = static_cast<int64_t>(static_cast<uint64_t>(z->dirSpaceRestriction) << 12);
    }
  }
  // A record that carries no version is sent as version 5.
  uint32_t status = zModifyInfo(StreamKey(handle, 0), 0, mask, static_cast<uint32_t>(size),
                                z->version != 0 ? z->version : 5, info);
  uint32_t result = status;
  if (status != 0) {
    VORN_DEBUG_FAILURE(DBG_ATTRIBUTE_MASK, "zModifyInfo", status, nullptr);
    if (status == DRAV_STATUS_QUOTA_303) result = VORN_ERR_QUOTA_EXCEEDED;
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

// Bits are added to *mask and none are cleared, so the caller sets it to a start value first.
// Request flags 0x2 and 0x40 add 0x1 and 0x4, giving 0x5; flags missing from the table are
// ignored.
void FS_ModifyFlagsToMask(uint32_t requestFlags, uint64_t *mask) {
  if (mask == nullptr) return;
  static const struct { uint32_t flag; uint64_t bit; } kMap[] = {
      {0x2, 0x1}, {0x8, 0x2}, {0x10, 0x40}, {0x40, 0x4},
      {0x80, 0x80}, {0x200, 0x8}, {0x400, 0x100}, {0x800, 0x10}};
  for (const auto &m : kMap)
    if ((requestFlags & m.flag) != 0) *mask |= m.bit;
}

// Builds a fresh record, fills the fields that the translated mask selects and passes it to
// FS_ModifyInfo. The third argument is not used.
uint32_t FS_SetFileEntryInfo(FileOrDirHandle *handle, uint32_t requestFlags, uint32_t,
                             uint32_t attributes, uint32_t dosTime) {
  Owned<uint8_t> record(static_cast<uint8_t *>(MemCalloc(1, ZINFO_RESTORE_SIZE)));
  if (!record) return VORN_ERR_OUT_OF_MEMORY;
  zInfo *z = reinterpret_cast<zInfo *>(record.get());
  z->version = 5;
  z->size = ZINFO_RESTORE_SIZE;
  z->nextFree = ZINFO_VARIABLE_AREA;
  uint64_t mask = 0;
  FS_ModifyFlagsToMask(requestFlags, &mask);
  if ((mask & 0x1u) != 0) z->attributes = attributes;
  if ((mask & 0x4u) != 0) {
    int64_t unixTime = 0;
    FS_DOSTimeToUnixTime(&unixTime, dosTime);
    z->archiveTime = static_cast<uint64_t>(unixTime);
  }
  // A null handle is passed over here and then refused by FS_ModifyInfo, so it ends as an ordinary
  // failure.
  if ((mask & 0x80u) != 0 && handle != nullptr) FS_ConvertIDToGuid(handle->userId, z->archiver);
  uint32_t result = FS_ModifyInfo(handle, mask, ZINFO_RESTORE_SIZE, record.get());
  // Any failure, an exceeded quota included, becomes this one code.
  if (result != 0) result = VORN_ERR_SET_FILE_INFORMATION;
  VORN_DEBUG_EXIT(result);
  return result;
}

// Opens the directory that holds the entry, in two steps: the volume from the job's base key, then
// the parent path from the volume. On success the caller owns *key and must close it.
uint32_t FS_WorkAroundGetDirHandle(FileOrDirHandle *handle, uint64_t *key) {
  if (handle == nullptr || handle->path == nullptr || key == nullptr) return VORN_ERR_INVALID_PATH;
  *key = 0;
  // Must come before the opens, which use the handle's base key and task.
  drav::AdoptJobContext(handle);
  const uint32_t ns = MappedNameSpace(handle);
  size_t n = wcslen(handle->path);
  // A private copy, because the path is cut in place at the volume and again at the last
  // separator.
  Owned<wchar_t> path(static_cast<wchar_t *>(MemAlloc((n + 1) * sizeof(wchar_t))));
  if (!path) return VORN_ERR_OUT_OF_MEMORY;
  wmemcpy(path.get(), handle->path, n + 1);
  wchar_t *colon = wcschr(path.get(), L':');
  if (colon == nullptr) return VORN_ERR_INVALID_PATH;
  // The volume: the part up to and including its separator.
  wchar_t keep = colon[1];
  // "VOL:dir/file" is cut to "VOL:" for the conversion, and the saved character is put back before
  // the rest of the path is used.
  colon[1] = 0;
  Owned<uint16_t> volumeName;
  uint32_t result = FS_Fix4to2ByteUnicode(path.get(), volumeName.out());
  colon[1] = keep;
  if (result != 0) return result;
  uint64_t volume = 0;
  uint32_t status = zOpen(handle->context.drav.baseKey, handle->task, DRAV_NS_LONG,
                          volumeName.get(), 0x80000011u, &volume);
  if (status != 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zOpen", status, nullptr);
    return VORN_ERR_OPEN_FILE;
  }
  wchar_t *rest = colon + 1;
  // In the Mac name space the colon also separates nodes, so a second one right after the volume
  // is skipped and the last colon, not the last slash, ends the parent.
  if (ns == DRAV_NS_MAC && *rest == L':') ++rest;
  wchar_t *last = wcsrchr(rest, ns == DRAV_NS_MAC ? L':' : L'/');
  if (last == nullptr) {
    *key = volume;  // at the volume root
    VORN_DEBUG_EXIT(0);
    return 0;
  }
  *last = 0;
  Owned<uint16_t> parent;
  result = FS_Fix4to2ByteUnicode(rest, parent.out());
  if (result == 0) {
    status = zOpen(volume, handle->task, ns, parent.get(), 0x80000011u, key);
    if (status != 0) {
      VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zOpen", status, nullptr);
      result = VORN_ERR_OPEN_FILE;
      *key = 0;
    }
  }
  // From here on the volume key has served its purpose, whether or not the parent could be opened.
  zClose(volume);
  VORN_DEBUG_EXIT(result);
  return result;
}

// The name in one name space is set in the entry's own directory.
uint32_t FS_SetNameSpaceName(FileOrDirHandle *handle, uint8_t nameSpace, const wchar_t *name) {
  if (!HasStream(handle, 0) || handle->path == nullptr || !SafeNodeName(name))
    return VORN_ERR_INVALID_PARAMETER;
  const uint32_t ns = drav::DravNameSpaceOf(nameSpace);
  Owned<uint8_t> info(static_cast<uint8_t *>(MemCalloc(1, kNamesSize)));
  if (!info) return VORN_ERR_OUT_OF_MEMORY;
  // Asks for the names without converting them, because zRename below takes the current name as
  // UTF-16.
  uint32_t status = zGetInfo(StreamKey(handle, 0), 0x4, kNamesSize, 1, info.get());
  if (status != 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zGetInfo", status, nullptr);
    return VORN_ERR_GET_NAME_SPACE_ENTRY_NAME;
  }
  // Points into the info block, which must stay alive until the rename is done.
  const auto *current = static_cast<const uint16_t *>(zInfoGetFileName(info.get(), ns));
  if (current == nullptr) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zInfoGetFileName", 0, nullptr);
    return VORN_ERR_GET_NAME_SPACE_ENTRY_NAME;
  }
  const size_t room = (kNamesSize - static_cast<size_t>(reinterpret_cast<const uint8_t *>(current) - info.get())) / 2;
  // The conversion that follows has no bound, so the terminator must be found inside the buffer
  // first.
  if (drav::Utf16Length(current, room) == room) return VORN_ERR_GET_NAME_SPACE_ENTRY_NAME;
  Owned<wchar_t> wide;
  uint32_t result = FS_Fix2to4ByteUnicodeName(current, wide.out());
  if (result != 0) return result;
  // The name is already right, so the entry is not touched.
  if (wcscmp(wide.get(), name) == 0) return 0;
  Owned<uint16_t> newName;
  result = FS_Fix4to2ByteUnicode(name, newName.out());
  if (result != 0) return result;
  // The entry's directory: opened from the volume by the parent's path.
  Owned<uint16_t> relative;
  result = FS_FixPathToDRAV(handle, relative.out());
  if (result != 0) return result;
  // An entry directly below the base key has no slash in its path and is renamed from that key;
  // opened then stays 0.
  uint64_t directory = handle->context.drav.baseKey, opened = 0;
  uint16_t *slash = nullptr;
  for (uint16_t *at = relative.get(); *at != 0; ++at)
    if (*at == u'/') slash = at;
  // Cutting at the last slash turns "dir/sub/file" into "dir/sub".
  if (slash != nullptr) {
    *slash = 0;
    status = zOpen(directory, handle->task, MappedNameSpace(handle), relative.get(), 0x80000011u, &opened);
    if (status != 0) {
      VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zOpen", status, nullptr);
      return VORN_ERR_WRITE_FILE;
    }
    directory = opened;
  }
  status = zRename(directory, 0, ns, current, 0xFFFFFFFFu, ns, newName.get(), 5);
  if (status == DRAV_STATUS_NAME_SPACE)
    status = zRename(directory, 0, ns, current, 0xFFFFFFFFu, ns | DRAV_NS_RETRY, newName.get(), 5);
  // Closes just the directory opened here; the base key belongs to the handle.
  if (opened != 0) zClose(opened);
  // These refusals are accepted as success, so a name the module will not set does not fail the
  // caller. The name-space status counts here only after the repeated call has given it again.
  if (status == 0 || status == DRAV_STATUS_NAME_SPACE || status == DRAV_STATUS_SAME_NAME ||
      status == DRAV_STATUS_NAME_NOT_KEPT)
    result = 0;
  else {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zRename", status, nullptr);
    result = VORN_ERR_WRITE_FILE;
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

// The current path arrives as a pointer inside a 64-bit word, and the unnamed arguments are
// ignored. The path is split into parent and node, the parent is opened, and the node is renamed
// within it.
uint32_t FS_OpenAndRename(FileOrDirHandle *handle, uint64_t, uint64_t currentPathWord,
                          uint64_t nameSpaceWord, uint64_t, const wchar_t *newName) {
  const auto *currentPath = reinterpret_cast<const wchar_t *>(static_cast<uintptr_t>(currentPathWord));
  if (handle == nullptr || currentPath == nullptr) return 0xFFFFFFFFu;
  if (!SafeNodeName(newName)) return 0xFFFFFFFFu;
  const uint32_t ns = drav::DravNameSpaceOf(static_cast<uint32_t>(nameSpaceWord));
  const size_t length = wcslen(currentPath);
  long node = LastNode(currentPath, length);
  if (node < 0) {
    VORN_DEBUG_PRINT(DBG_FILE_SYSTEM, 3, "%s", "DirOffset is NULL\n");
    return 0xFFFFFFFFu;
  }
  size_t end = length;
  while (end > 0 && currentPath[end - 1] == L'/') --end;
  // Nothing follows the last separator, as in "VOL:", so there is no node to rename.
  if (static_cast<size_t>(node) >= end) {
    VORN_DEBUG_PRINT(DBG_FILE_SYSTEM, 3, "%s", "childName is NULL\n");
    return 0xFFFFFFFFu;
  }
  Owned<uint16_t> oldName, newUnits;
  // Taken without trailing slashes: "VOL:dir/old/" gives the child "old" and, below, the parent
  // "VOL:dir".
  std::wstring child(currentPath + node, end - static_cast<size_t>(node));
  uint32_t result = FS_Fix4to2ByteUnicode(child.c_str(), oldName.out());
  if (result == 0) result = FS_Fix4to2ByteUnicode(newName, newUnits.out());
  if (result != 0) return result;
  // The parent: the path up to the node, without its separator.
  std::wstring parent(currentPath, static_cast<size_t>(node));
  while (parent.size() > 1 && (parent.back() == L'/' || parent.back() == L':')) parent.pop_back();
  uint64_t key = 0;
  bool retried = false;
  Owned<uint16_t> relative;
  wchar_t *savedPath = handle->path;
  // FS_FixPathToDRAV works from the handle's path, so the parent is lent to it for this one call.
  // The old pointer must be back before any return, because the parent string is local.
  handle->path = const_cast<wchar_t *>(parent.c_str());
  result = FS_FixPathToDRAV(handle, relative.out());
  handle->path = savedPath;
  if (result != 0) return result;
  // When the parent is the resource itself, the base key already is the directory and no open is
  // needed. Letter case is ignored.
  const bool atRoot = handle->resourceName != nullptr && wcscasecmp(parent.c_str(), handle->resourceName) == 0;
  uint64_t directory = handle->context.drav.baseKey;
  if (!atRoot) {
    uint32_t status = zOpen(directory, handle->task, ns, relative.get(), 0x80000000u, &key);
    if (status == DRAV_STATUS_NAME_SPACE) {
      // Remembered so that the rename uses the same retry flag the open needed.
      retried = true;
      status = zOpen(directory, handle->task, ns | DRAV_NS_RETRY, relative.get(), 0x80000060u, &key);
    }
    if (status != 0) {
      VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zOpen", status, nullptr);
      return status;
    }
    directory = key;
  }
  const uint32_t useNs = retried ? ns | DRAV_NS_RETRY : ns;
  uint32_t status = zRename(directory, 0, useNs, oldName.get(), 0xFFFFFFFFu, useNs, newUnits.get(), 5);
  if (status != 0) VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zRename", status, nullptr);
  // Key 0 means the base key was used, which stays open.
  if (key != 0) zClose(key);
  VORN_DEBUG_EXIT(status);
  return status;
}

// Deletes by path from the base key, without opening the entry. After a name-space refusal the
// call is repeated once with the retry flag, and that second status is the one returned.
uint32_t FS_DeleteFile(FileOrDirHandle *handle, uint32_t flags) {
  if (handle == nullptr || handle->path == nullptr) return VORN_ERR_INVALID_PATH;
  Owned<uint16_t> name;
  uint32_t result = FS_FixPathToDRAV(handle, name.out());
  if (result != 0) return result;
  const uint32_t ns = MappedNameSpace(handle);
  uint32_t status = zDelete(handle->context.drav.baseKey, 0, ns, name.get(), 0, flags);
  if (status == DRAV_STATUS_NAME_SPACE)
    status = zDelete(handle->context.drav.baseKey, 0, ns | DRAV_NS_RETRY, name.get(), 0, flags);
  if (status != 0) VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zDelete", status, nullptr);
  return status;
}

// Deletes nothing itself: it opens the entry by path and sets its attributes to the given value.
uint32_t FS_DeleteSetPurge(FileOrDirHandle *handle, uint32_t attributes) {
  if (handle == nullptr || handle->path == nullptr) return VORN_ERR_INVALID_PATH;
  Owned<uint16_t> name;
  uint32_t result = FS_FixPathToDRAV(handle, name.out());
  if (result != 0) return result;
  uint64_t key = 0;
  uint32_t status = zOpen(handle->context.drav.baseKey, handle->task, MappedNameSpace(handle),
                          name.get(), 0x80000011u, &key);
  if (status != 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zOpen", status, nullptr);
    VORN_DEBUG_EXIT(status);
    return status;
  }
  uint8_t record[kRecordSize] = {};
  zInfo *z = reinterpret_cast<zInfo *>(record);
  z->attributes = attributes;
  // All ones, so that bits absent from the new value are cleared as well as the others set.
  z->attributeChangeMask = 0xFFFFFFFFu;
  status = zModifyInfo(key, 0, 0x1, sizeof(record), 1, record);
  if (status != 0) VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zModifyInfo", status, nullptr);
  // The key was opened here, so it is closed even when the change failed; the status of the change
  // is what the caller gets.
  zClose(key);
  VORN_DEBUG_EXIT(status);
  return status;
}

}  // extern "C"
