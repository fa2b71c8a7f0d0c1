// drav_open.cc: the rights of an open and the open of a data set's streams
// (primary data, further data streams, extended attributes) on a DRAV
// volume, with the mail-database check and the retries of a busy file.

#include <cstring>

#include "agent_globals.h"
#include "convert_text.h"
#include "debug_log.h"
#include "drav_fs.h"
#include "drav_internal.h"
#include "drav_names.h"
#include "krvut_strings.h"
#include "quillpost.h"
#include "vorn_error.h"
#include "zinfo.h"

using drav::Owned;
using drav::StreamKey;

namespace {

// Works out the rights for opening a data set and opens its streams with them.
// FS_ComputeOpenRights turns an open mode into rights, a tolerance flag and open flags in the form
// FS_Open takes. FS_Open converts the path, which also makes the volume key the handle's base key,
// then opens the primary stream, the further data streams and the extended attributes in that
// order. Keys, sizes and names go into the handle's stream array: primary first, then data
// streams, then attributes. When a step after the path conversion fails, the handle is closed as a
// whole.
constexpr uint32_t kDenyWrite = 0x8u, kStored = 0x100u, kExpanded = 0x200u;
// FS_Open allocates one buffer of the larger size and lends it to the stream and attribute
// listings, so the list size must not exceed the open size.
constexpr uint32_t kOpenInfoSize = 1588, kListInfoSize = 1212;

// A missing entry or missing info counts as no attributes set.
uint32_t AttributesOf(const ScanEntry *entry) {
  return entry != nullptr && entry->info != nullptr ? static_cast<const zInfo *>(entry->info)->attributes
                                                    : 0;
}

// A file in use keeps a code of its own, which FS_Open leaves out of its exit trace.
uint32_t MapOpenFailure(uint32_t status) {
  return drav::IsInUse(status) ? VORN_ERR_DATA_SET_IN_USE : VORN_ERR_OPEN_DATA_STREAM;
}

uint32_t NameSpaceOf(const FileOrDirHandle *h) {
  return drav::DravNameSpaceOf(h->nameSpace);
}

// A stream's or attribute's name for the engine: local code set, at most
// 1,023 bytes, empty when it cannot be converted.
void DisplayName(const wchar_t *wide, char *out) {
  out[0] = 0;
  if (wide == nullptr) return;
  uint32_t room = FS_STREAM_NAME_SIZE;
  char *target = out;
  if (KRV_UnicodeToLocalNoMap(wide, &room, &target) != 0) out[0] = 0;
}

void Utf8Name(const wchar_t *wide, char *out) {
  out[0] = 0;
  if (wide == nullptr) return;
  uint32_t room = FS_STREAM_NAME_SIZE;
  char *target = out;
  if (KRV_UnicodeToUTF8(wide, &target, &room) != 0) out[0] = 0;
}

// The primary stream's open with its retries. Each retry is made once: a
// busy file is tried once without deny-write, never in a loop.
uint32_t OpenPrimary(FileOrDirHandle *h, uint32_t nameSpace, const uint16_t *name,
                     uint32_t rights, bool tolerant, bool isFile, uint64_t *key) {
  // `dropped` means that deny-write was given up only for the mail check and has to come back if
  // the file proves to be an ordinary one.
  bool dropped = false, tolerantTried = false, mailTried = false;
  const bool mailCheck = (h->flags & (QP_FLAG_SUPPORTED | QP_FLAG_CHECK_PENDING)) ==
                         (QP_FLAG_SUPPORTED | QP_FLAG_CHECK_PENDING);
  // The path already points to a mail database, so the first attempt goes without deny-write
  // instead of waiting for a refusal.
  if (mailCheck && (h->flags & QP_FLAG_DATABASE_PATH) != 0 && (rights & kDenyWrite) != 0) {
    rights &= ~kDenyWrite;
    dropped = true;
  }
  uint32_t status = 0;
  // The retry flags end the loop by themselves; the bound of 6 is a backstop.
  for (int attempt = 0; attempt < 6; ++attempt) {
    *key = 0;
    status = drav::OpenRetrying(h->context.drav.baseKey, h->task, nameSpace, name, rights, key,
                                rights | 0x60u);
    // A tolerant open accepts the file without deny-write. Clearing `dropped` keeps the mail check
    // from asking for deny-write again after this attempt succeeds.
    if (status == DRAV_STATUS_IN_USE && tolerant && (rights & kDenyWrite) != 0 && !tolerantTried) {
      tolerantTried = true;
      rights &= ~kDenyWrite;
      if ((h->flags & QP_FLAG_SUPPORTED) != 0) dropped = false;
      continue;
    }
    if (mailCheck && (h->flags & QP_FLAG_CHECK_PENDING) != 0) {
      // For a busy file without tolerance this makes up to three opens: refused with deny-write,
      // opened without it for the signature check, and, if no signature is found, closed and tried
      // with deny-write again. That last result stands, because the pending flag is cleared by
      // then.
      if (status == DRAV_STATUS_IN_USE && (rights & kDenyWrite) != 0 && !mailTried) {
        mailTried = true;
        rights &= ~kDenyWrite;
        dropped = true;
        continue;
      }
      if (status == 0 && (rights & kDenyWrite) == 0) {
        // The check needs an open key, so it runs only after a successful open, and only when that
        // open went without deny-write.
        QP_FS_CheckForQuillpostDatabaseSignature(h, *key);
        if ((h->flags & QP_FLAG_SIGNATURE) == 0) {
          // With the pending flag cleared, the next pass skips the whole mail check and cannot
          // come back to this point.
          h->flags &= ~QP_FLAG_CHECK_PENDING;
          if (dropped) {  // an ordinary file: opened again with deny-write
            zClose(*key);
            rights |= kDenyWrite;
            dropped = false;
            continue;
          }
        } else {
          h->flags |= QP_FLAG_VERIFIED_OPEN;
        }
      } else if (status != 0 && dropped) {
        h->flags &= ~QP_FLAG_CHECK_PENDING;
        rights |= kDenyWrite;
        dropped = false;
        continue;
      }
    }
    break;
  }
  // Records that a tolerant open ended up without deny-write, whichever of the steps above removed
  // it.
  if (status == 0 && isFile && tolerant && (rights & kDenyWrite) == 0)
    h->streams[0].lockState = FS_LOCK_STATE_TOLERANT;
  if (status != 0) VORN_DEBUG_FAILURE(DBG_OPENS, "zOpen", status, nullptr);
  return status;
}

// One further stream or attribute below `parent` (name space 6 or 7).
uint32_t OpenSub(FileOrDirHandle *h, uint64_t parent, uint32_t nameSpace, const uint16_t *name,
                 uint32_t rights, bool tolerant, StreamEntry *stream) {
  uint64_t key = 0;
  uint32_t status = zOpen(parent, h->task, nameSpace, name, rights, &key);
  if (status == DRAV_STATUS_IN_USE && tolerant && (rights & kDenyWrite) != 0) {
    status = zOpen(parent, h->task, nameSpace, name, rights & ~kDenyWrite, &key);
    if (status == 0) stream->lockState = FS_LOCK_STATE_TOLERANT;
  }
  // Key 0 marks an entry that is not open.
  stream->handle.drav.key = status == 0 ? key : 0;
  if (status != 0) VORN_DEBUG_FAILURE(DBG_OPENS, "zOpen", status, nullptr);
  return status;
}

// The further data streams (files only).
uint32_t OpenStreams(FileOrDirHandle *h, uint32_t rights, uint32_t openModeFlags, bool tolerant,
                     uint8_t *info) {
  const uint64_t primary = StreamKey(h, 0);
  // Entry 0 is the primary stream, which is open already. Each pass sends the same arguments, so
  // the loop relies on the listing position being kept with the primary key.
  for (uint32_t i = 1; i < h->streamCount; ++i) {
    memset(info, 0, kListInfoSize);
    uint32_t status = zWildRead(primary, DRAV_NS_NFS, DRAV_WILD_STREAMS, nullptr, 0xFFFFFFFFu,
                                0x84, kListInfoSize, 1, info);
    if (status != 0) {
      VORN_DEBUG_FAILURE(DBG_OPENS, "zWildRead", status, nullptr);
      return MapOpenFailure(status);
    }
    const zInfo *z = reinterpret_cast<const zInfo *>(info);
    StreamEntry *s = &h->streams[i];
    VORN_DEBUG_PRINT(DBG_OPENS, 3, "FS_REMOTE_DATA_ACCESS=0x%x\n", z->attributes & ZATTR_REMOTE_DATA);
    // Size and name are filled in before the remote-data test, so a stream that is left unopened
    // is still described in its entry.
    s->size = z->dataSize;
    s->allocatedSize = z->allocatedSize;
    const auto *name = static_cast<const uint16_t *>(zInfoGetFileName(info, ZNAME_STREAM));
    if (name == nullptr) return VORN_ERR_OPEN_DATA_STREAM;
    Owned<wchar_t> wide;
    // A failed conversion costs only the display name; the open below uses the UTF-16 name as
    // listed.
    if (FS_Fix2to4ByteUnicodeName(name, wide.out()) == 0) DisplayName(wide.get(), s->displayName);
    if ((z->attributes & ZATTR_REMOTE_DATA) != 0 && (openModeFlags & FS_REMOTE_STREAMS) == 0)
      continue;  // left unopened: key 0
    // Further streams are opened without the stored right, even when the primary stream is read as
    // stored.
    uint32_t opened = OpenSub(h, primary, DRAV_NS_STREAM, name, rights & ~kStored, tolerant, s);
    if (opened != 0) return MapOpenFailure(opened);
  }
  return 0;
}

// The extended attributes, listed through a key of their own.
uint32_t OpenAttributes(FileOrDirHandle *h, uint32_t nameSpace, const uint16_t *path,
                        uint32_t rights, uint32_t openModeFlags, bool tolerant, uint8_t *info) {
  if (h->eaCount == 0) return 0;
  uint64_t listing = 0;
  uint32_t status = zOpen(h->context.drav.baseKey, h->task, nameSpace, path, rights & ~kStored,
                          &listing);
  if (status != 0) {
    // No attribute entry has been filled yet, so the count must not promise any.
    h->eaCount = 0;
    VORN_DEBUG_FAILURE(DBG_OPENS, "zOpen", status, nullptr);
    return MapOpenFailure(status);
  }
  uint32_t result = 0;
  const uint32_t count = h->eaCount;
  for (uint32_t n = 0; n < count; ++n) {
    // Attributes follow the data streams: with a streamCount of 3 the first attribute is entry 3.
    // The array must therefore have room for streamCount + eaCount entries.
    StreamEntry *s = &h->streams[h->streamCount + n];
    memset(info, 0, kListInfoSize);
    status = zWildRead(listing, DRAV_NS_NFS, DRAV_WILD_EAS, nullptr, 0xFFFFFFFFu, 0x8004,
                       kListInfoSize, 1, info);
    if (status != 0) {
      // The count is cut to the entries completed. If the third of five attributes fails, n is 2
      // and eaCount becomes 2.
      h->eaCount = n;
      VORN_DEBUG_FAILURE(DBG_OPENS, "zWildRead", status, nullptr);
      result = status;
      break;
    }
    const zInfo *z = reinterpret_cast<const zInfo *>(info);
    const auto *name = static_cast<const uint16_t *>(zInfoGetFileName(info, ZNAME_EA));
    if (name == nullptr) {
      h->eaCount = n;
      result = VORN_ERR_READ_EXTENDED_ATTRIBUTES;
      break;
    }
    if ((z->attributes & ZATTR_REMOTE_DATA) == 0 || (openModeFlags & FS_REMOTE_STREAMS) != 0) {
      status = OpenSub(h, listing, DRAV_NS_EA, name, rights & ~kStored, tolerant, s);
      if (status != 0) {
        h->eaCount = n;
        result = MapOpenFailure(status);
        break;
      }
    }
    Owned<wchar_t> wide;
    uint32_t converted = FS_Fix2to4ByteUnicodeName(name, wide.out());
    if (converted == 0) {
      DisplayName(wide.get(), s->displayName);
      Utf8Name(wide.get(), s->utf8Name);
    }
    // A name that cannot be converted is only logged; the attribute stays open and counted.
    if (converted != 0 || s->utf8Name[0] == 0)
      VORN_DEBUG_PRINT(DBG_OPENS, 3, "EA Name conversion error = 0x%x\n", converted);
    s->eaWord = z->eaWord;
    s->size = z->dataSize;
    s->allocatedSize = z->allocatedSize;
  }
  // Errors inside the loop use break rather than return so that the listing key is closed here in
  // each case. The attributes' own keys stay in their entries.
  zClose(listing);
  return result;
}

}  // namespace

extern "C" {

uint32_t FS_ComputeOpenRights(FileOrDirHandle *handle, uint32_t openMode, uint32_t defaultFlags,
                              uint32_t force, uint32_t scanTypeFlags, ScanEntry *entry,
                              uint32_t *rights, uint64_t *tolerant, uint32_t *openModeFlags,
                              uint64_t remoteData) {
  const uint32_t attributes = AttributesOf(entry);
  const bool compressed = (attributes & ZATTR_COMPRESSED) != 0;
  // Compressed data is read as stored unless the scan type or the open mode asks otherwise.
  const bool asStored = compressed && (scanTypeFlags & 0x4000u) == 0 && (openMode & 0x10000u) == 0;
  uint32_t r = 0x80000011u;
  uint64_t t = 0;
  // Mode 0 insists on deny-write; modes 1 and 2 ask for it but let OpenPrimary fall back. Mode 3
  // goes without it, except for data read as stored, which is treated like modes 1 and 2.
  switch (openMode & 0xFu) {
    case 0: r |= kDenyWrite; break;
    case 1: case 2: r |= kDenyWrite; t = 1; break;
    case 3:
      t = 0;
      if (asStored) {
        r |= kDenyWrite;
        t = 1;
      }
      break;
    default: break;
  }
  if (force != 0) r |= 0x4000000u;
  // Remote data overrides the mode's choice of deny-write, while the tolerance flag stays as the
  // mode set it.
  if (remoteData != 0) r &= ~kDenyWrite;
  // Stored or expanded is chosen only for files with a stream array. Mode 0 on an uncompressed
  // local file gives 0x80000011 | 0x8 | 0x200 = 0x80000219 when nothing is forced.
  if (entry != nullptr && entry->isDirectory == 0 && handle != nullptr && handle->streams != nullptr) {
    StreamEntry *s0 = &handle->streams[0];
    if (asStored) {
      r |= kStored;
      // FS_Open reads this kind to decide which size field receives the data size, so rights and
      // kind have to change together.
      s0->kind = FS_STREAM_KIND_STORED;
    } else {
      r |= kExpanded;
    }
    // Undoes the stored choice made just above: remote data is read expanded even when the file is
    // compressed.
    if (remoteData != 0) {
      s0->kind &= ~FS_STREAM_KIND_STORED;
      r &= ~kStored;
      r |= kExpanded;
    }
  }
  uint32_t flags = defaultFlags;
  // Mode bits can only take flags away from the defaults: defaults of 0x6 with mode 0x200 leave
  // 0x2.
  if ((openMode & (0x100u | 0x100000u)) != 0) flags &= ~0x2u;
  if ((openMode & 0x200u) != 0) flags &= ~0x4u;
  if ((openMode & 0x80000u) != 0) flags &= ~0x40u;
  if ((attributes & ZATTR_REMOTE_DATA) != 0 && (openMode & 0x20000u) == 0 &&
      (scanTypeFlags & 0x2000u) == 0)
    flags |= 0x100u;
  if (rights != nullptr) *rights = r;
  if (tolerant != nullptr) *tolerant = t;
  if (openModeFlags != nullptr) *openModeFlags = flags;
  return 0;
}

uint32_t FS_Open(FileOrDirHandle *handle, uint32_t rights, uint32_t openModeFlags,
                 ScanEntry *openInfo, uint64_t tolerant, uint32_t) {
  // The primary stream is compulsory, since the other streams are opened below its key and its
  // entry must exist to hold that key.
  if (handle == nullptr || openInfo == nullptr || (openModeFlags & FS_PRIMARY_DATA_STREAM) == 0 ||
      handle->streams == nullptr || handle->streamCount == 0) {
    VORN_DEBUG_PRINT(DBG_OPENS, 3,
                     "fileOrDirHandle or info is NULL. openModeFlags & FS_PRIMARY_DATA_STREAM=%d",
                     openModeFlags & FS_PRIMARY_DATA_STREAM);
    return 0xFFFFFFFFu;
  }
  Owned<uint8_t> info(static_cast<uint8_t *>(MemAlloc(kOpenInfoSize)));
  if (!info) {
    VORN_DEBUG_PRINT(DBG_OPENS, 3, "%s", "Out of Memory\n");
    return VORN_ERR_OUT_OF_MEMORY;
  }
  const uint32_t attributes = AttributesOf(openInfo);
  const bool isFile = openInfo->isDirectory == 0;
  // The lock is created once per handle and kept for later opens. Nothing has been opened yet, so
  // a failure here can return directly.
  if ((attributes & ZATTR_REMOTE_DATA) != 0 && isFile && handle->streamAccessLock == nullptr) {
    VORN_DEBUG_PRINT(DBG_OPENS, 3, "%s", "Inside if(attributes & QZFA_REMOTE_DATA_ACCESS)\n");
    handle->streamAccessLock = TrackedMutex_Create("VORN_STREAM_ACCESS_LOCK");
    if (handle->streamAccessLock == nullptr) {
      VORN_DEBUG_PRINT(DBG_OPENS, 3, "attributes = 0x%x\n", attributes);
      VORN_DEBUG_PRINT(DBG_OPENS, 3, "%s", "Invalid mutex.\n");
      return VORN_ERR_INTERNAL;
    }
  }
  if (SwitchDoReadAheadDuringOpen == 0) rights |= 0x4000u;
  // Directories and resource roots are opened without deny-write, whatever rights were computed.
  if (openInfo->isDirectory != 0 || openInfo->resourceRoot != 0) rights &= ~kDenyWrite;
  const uint32_t nameSpace = NameSpaceOf(handle);
  Owned<uint16_t> name;
  // Relative to the job's volume key, which the conversion opens on demand.
  uint32_t result = FS_FixPathToDRAV(handle, name.out());
  if (result != 0) return result;

  uint64_t key = 0;
  // `rights` goes in by value: deny-write given up for the primary stream is still asked for when
  // the further streams and attributes are opened.
  uint32_t status = OpenPrimary(handle, nameSpace, name.get(), rights, tolerant != 0, isFile, &key);
  if (status != 0) {
    result = MapOpenFailure(status);
  } else {
    // Stored before anything else can fail, so that FS_Close below finds the key.
    drav::SetStreamKey(handle, 0, key);
    StreamEntry *s0 = &handle->streams[0];
    status = zGetInfo(key, 0x800, kOpenInfoSize, 5, info.get());
    if (status != 0) {
      result = VORN_ERR_OPEN_DATA_STREAM;
    } else {
      // The size is taken now because the listings below clear and reuse this buffer.
      uint64_t size = reinterpret_cast<const zInfo *>(info.get())->dataSize;
      if (s0->kind == FS_STREAM_KIND_STORED)
        s0->logicalSize = size;
      else
        s0->size = size;
    }
  }
  if (result == 0 && (openModeFlags & (FS_DATA_STREAMS | FS_EXTENDED_ATTRIBUTES)) != 0 &&
      StreamKey(handle, 0) == 0) {
    VORN_DEBUG_PRINT(DBG_OPENS, 3, "%s", "dravHandle is NULL.\n");
    result = VORN_ERR_INTERNAL;
  }
  // Only files have further data streams; the attributes below are opened for directories as well.
  if (result == 0 && (openModeFlags & FS_DATA_STREAMS) != 0 && isFile)
    result = OpenStreams(handle, rights, openModeFlags, tolerant != 0, info.get());
  if (result == 0 && (openModeFlags & FS_EXTENDED_ATTRIBUTES) != 0)
    result = OpenAttributes(handle, nameSpace, name.get(), rights, openModeFlags, tolerant != 0,
                            info.get());
  // One cleanup for each failure above, including a listing that stopped halfway with some streams
  // already open.
  if (result != 0) FS_Close(handle, 0);
  if (result != 0 && result != VORN_ERR_DATA_SET_IN_USE) VORN_DEBUG_EXIT(result);
  return result;
}

}  // extern "C"
