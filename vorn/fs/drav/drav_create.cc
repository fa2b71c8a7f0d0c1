// drav_create.cc: creating entries on a DRAV volume for restore: files,
// directories, data streams, extended attributes, missing parents, links
// and the preparation of a restore target.

#include <cwchar>

#include "convert_text.h"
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

// The same bit is tested as a literal in FS_Create, where it picks the create flags, and is masked
// out by FS_CreateSoftLink.
constexpr uint32_t kRestoreFlagInUse = 0x10u;

uint32_t MappedNameSpace(const FileOrDirHandle *h) {
  return drav::DravNameSpaceOf(h->nameSpace);
}

// The DRAV name of `path` as the handle's own (the handle's path is put
// back afterwards).
uint32_t NameOfPath(FileOrDirHandle *h, const wchar_t *path, uint16_t **out) {
  // The conversion works on the path inside the handle, so the path is lent to it for one call.
  // The handle must not be used by another thread meanwhile, and the saved pointer goes back on
  // failure too.
  wchar_t *saved = h->path;
  h->path = const_cast<wchar_t *>(path);
  uint32_t result = FS_FixPathToDRAV(h, out);
  h->path = saved;
  return result;
}

// The create of the missing parents and then the entry, one node at a
// time from the start of the name. The last request's status.
uint32_t CreateWalk(FileOrDirHandle *h, uint32_t nameSpace, uint16_t *name, uint32_t attributes,
                    uint32_t createFlags, uint32_t rights, uint64_t *keyOut) {
  // For "a/b/c" this creates "a", then "a/b", then "a/b/c", each as a full name under the base
  // key. The name is cut in place by a 0 at the separator, which is put back before going on, so
  // the buffer must be writable.
  uint32_t status = 0;
  for (uint16_t *at = name;;) {
    uint16_t *separator = at;
    while (*separator != 0 && *separator != u'/') ++separator;
    const bool last = *separator == 0;
    const bool asDirectory = h->isDirectory != 0 || !last;
    *separator = 0;
    uint64_t key = 0;
    // Parents are always made as directories and their keys are not asked for, so none has to be
    // closed on the way. Just the last node takes the caller's attributes, flags and rights, and
    // only when it is not itself a directory.
    status = zCreate(h->context.drav.baseKey, h->task, 0, nameSpace, name, DRAV_OBJECT_ENTRY,
                     asDirectory ? ZATTR_DIRECTORY : attributes, asDirectory ? 1 : createFlags,
                     asDirectory ? 0x80000003u : rights, last ? &key : nullptr);
    if (!last) {
      *separator = u'/';
      // The status of a parent is dropped here.
      at = separator + 1;
      if (*at == 0) {
        if (status != 0) VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zCreate", status, nullptr);
        return status;  // a trailing separator: the directory itself was last
      }
      continue;  // an existing directory on the way is no failure
    }
    if (status != 0)
      VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zCreate", status, nullptr);
    else if (keyOut != nullptr)
      *keyOut = key;
    else
      zClose(key);
    return status;
  }
}

}  // namespace

extern "C" {

uint32_t FS_Create(FileOrDirHandle *handle, uint32_t, uint32_t rights, uint64_t attributes,
                   uint32_t nameSpaceMode, void *keyOut, const wchar_t *path,
                   uint32_t restoreFlags, uint64_t fullPath, RestoreLinkRecord *link, void *) {
  if (handle == nullptr) {
    VORN_DEBUG_PRINT(DBG_STARTUP, 3, "%s", "fileOrDirHandle is NULL\n");
    return 0xFFFFFFFFu;
  }
  uint64_t *key = static_cast<uint64_t *>(keyOut);
  // Modes 2 and 3 use the handle's name space as it stands; other modes, such as the 1 passed by
  // the functions below, map it to its DRAV value first.
  const uint32_t nameSpace = nameSpaceMode == 2 || nameSpaceMode == 3 ? handle->nameSpace
                                                                      : MappedNameSpace(handle);
  // A missing record is taken as one with no flags.
  const uint32_t linkFlags = link != nullptr ? link->flags : 0;
  // A directory gets 1. Otherwise restore flag 0x10 gives 3 with RESTORE_LINK_STEP_8 and 1 without
  // it, and a clear 0x10 gives 1 with RESTORE_LINK_STEP_4 and 3 without it. With no link record, a
  // file therefore gets 1 when 0x10 is set and 3 when it is not.
  uint32_t createFlags;
  if ((attributes & ZATTR_DIRECTORY) != 0)
    createFlags = 1;
  else if ((restoreFlags & 0x10u) != 0)
    createFlags = (linkFlags & RESTORE_LINK_STEP_8) != 0 ? 3 : 1;
  else
    createFlags = (linkFlags & RESTORE_LINK_STEP_4) != 0 ? 1 : 3;
  const wchar_t *target = path != nullptr ? path : handle->path;
  if (target == nullptr) return VORN_ERR_INVALID_PATH;

  if (fullPath != 0) {
    // The lookup takes the address of the cursor, so it works on a copy and target still points at
    // the start of the path for the comparison and the conversion.
    const wchar_t *cursor = target;
    Owned<wchar_t> resource;
    if (GetPrimaryResourceUni(&cursor, static_cast<int32_t>(handle->nameSpace), resource.out()) ==
        nullptr)
      return 156;
    if (wcscasecmp(target, resource.get()) == 0) {  // the volume root: opened, not created
      Owned<uint16_t> name;
      uint32_t result = NameOfPath(handle, target, name.out());
      if (result != 0) return result;
      // This path returns the status of zOpen as it is, not one of the VORN_ERR codes that the
      // create below maps to.
      uint32_t status = zOpen(handle->context.drav.baseKey, handle->task, DRAV_NS_LONG,
                              name.get(), 0x13u, key);
      if (status != 0) VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zOpen", status, nullptr);
      VORN_DEBUG_EXIT(status);
      return status;
    }
  }

  // A stream or extended attribute is named relative to its entry, so its name is converted
  // without path handling and its parent is the key in stream slot 0. That entry must already be
  // open.
  const bool sub = nameSpace == DRAV_NS_STREAM || nameSpace == DRAV_NS_EA;
  Owned<uint16_t> name;
  uint32_t result = sub || fullPath == 0 ? FS_Fix4to2ByteUnicode(target, name.out())
                                         : NameOfPath(handle, target, name.out());
  if (result != 0) return result;
  const uint64_t parent = sub ? StreamKey(handle, 0) : handle->context.drav.baseKey;

  uint32_t status;
  // With RESTORE_LINK_STEP_4 the entry is expected to exist, so it is opened and a failure is
  // reported as VORN_ERR_OPEN_FILE, with no attempt to create it. A symbolic link, or a record of
  // kind 3, adds DRAV_NS_RETRY to the name space and 0x60 to the rights.
  if (link != nullptr && (linkFlags & RESTORE_LINK_STEP_4) != 0) {
    uint32_t ns = nameSpace;
    if ((linkFlags & RESTORE_LINK_SYMBOLIC) != 0 || link->kind == 3) {
      ns |= DRAV_NS_RETRY;
      rights |= 0x60u;
    }
    status = zOpen(parent, handle->task, ns, name.get(), rights, key);
    if (status != 0) {
      VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zOpen", status, nullptr);
      VORN_DEBUG_EXIT(VORN_ERR_OPEN_FILE);
      return VORN_ERR_OPEN_FILE;
    }
    VORN_DEBUG_EXIT(0);
    return 0;
  }
  const uint32_t kind = nameSpace == DRAV_NS_STREAM ? DRAV_OBJECT_STREAM
                        : nameSpace == DRAV_NS_EA   ? DRAV_OBJECT_EA
                                                    : DRAV_OBJECT_ENTRY;
  // The entry is tried directly first, so the walk over the parents costs requests only when this
  // fails. The status of the walk then replaces this one.
  status = zCreate(parent, handle->task, 0, nameSpace, name.get(), kind,
                   static_cast<uint32_t>(attributes), createFlags, rights, key);
  if (status != 0) VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zCreate", status, nullptr);
  // Missing parents, for entries only (a stream or attribute has none).
  if (status != 0 && fullPath != 0 && !sub)
    status = CreateWalk(handle, nameSpace, name.get(), static_cast<uint32_t>(attributes),
                        createFlags, rights, key);
  result = 0;
  if (status != 0) {
    // The later tests override the earlier ones. With restore flag 0x10 set, a full volume is
    // therefore reported as VORN_ERR_DATA_SET_IN_USE or VORN_ERR_OPEN_FILE, not as
    // VORN_ERR_OUT_OF_DISK_SPACE.
    result = handle->isDirectory != 0 ? VORN_ERR_CREATE_DIRECTORY_ENTRY : VORN_ERR_CREATE_FILE;
    if (status == DRAV_STATUS_OUT_OF_SPACE) result = VORN_ERR_OUT_OF_DISK_SPACE;
    if ((restoreFlags & kRestoreFlagInUse) != 0)
      result = drav::IsInUse(status) ? VORN_ERR_DATA_SET_IN_USE : VORN_ERR_OPEN_FILE;
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

uint32_t FS_CreateParentPath(FileOrDirHandle *handle, const wchar_t *path, uint32_t nameSpace,
                             uint32_t restoreFlags) {
  if (handle == nullptr || path == nullptr) return VORN_ERR_INVALID_PARAMETER;
  // Works on a copy because the path is cut in place. For "VOL:/a/b/" the trailing slash goes
  // first, giving "VOL:/a/b", and the cut at the last slash leaves "VOL:/a". Without the first
  // step the cut would only remove the trailing slash. "/a" has nothing above it and returns 0.
  size_t n = wcslen(path);
  Owned<wchar_t> parent(static_cast<wchar_t *>(MemAlloc((n + 1) * sizeof(wchar_t))));
  if (!parent) return VORN_ERR_OUT_OF_MEMORY;
  wmemcpy(parent.get(), path, n + 1);
  while (n > 1 && parent.get()[n - 1] == L'/') parent.get()[--n] = 0;
  wchar_t *slash = wcsrchr(parent.get(), L'/');
  if (slash == nullptr || slash == parent.get()) return 0;  // nothing above it
  *slash = 0;
  // A temporary handle stands for the parent, so the caller's handle keeps its path and its
  // directory flag. isDirectory makes each node of the walk a directory and selects the directory
  // error code. The path stays owned by parent, while resourceName has to be freed by hand.
  FileOrDirHandle temp;
  memset(&temp, 0, sizeof(temp));
  temp.path = parent.get();
  temp.nameSpace = nameSpace;
  temp.context = handle->context;
  temp.task = handle->task;
  temp.isDirectory = 1;
  temp.userId = handle->userId;
  temp.groupId = handle->groupId;
  uint64_t key = 0;
  uint32_t result = FS_Create(&temp, 0, 3, ZATTR_DIRECTORY, 1, &key, parent.get(), restoreFlags, 1,
                              nullptr, nullptr);
  if (key != 0) zClose(key);
  MemFree(temp.resourceName);  // found by the path conversion
  VORN_DEBUG_EXIT(result);
  return result;
}

uint32_t FS_CreateSoftLink(FileOrDirHandle *handle, RestoreLinkRecord *link, uint64_t linkPath,
                           uint64_t, uint64_t restoreFlags, uint64_t fullPath) {
  if (handle == nullptr || link == nullptr || link->target == nullptr || handle->streams == nullptr)
    return VORN_ERR_INVALID_PARAMETER;
  // The path arrives as an integer that holds a pointer. With 0 it becomes null, and FS_Create
  // falls back to the path of the handle.
  const auto *path = reinterpret_cast<const wchar_t *>(static_cast<uintptr_t>(linkPath));
  uint64_t key = 0;
  // Without 0x10 and with no link record the link is created with flags 3, and a failure is
  // reported as a create error, not as an open error.
  uint32_t result = FS_Create(handle, 0, 3, ZATTR_SYMBOLIC_LINK, 1, &key, path,
                              static_cast<uint32_t>(restoreFlags) & ~0x10u,
                              static_cast<int16_t>(fullPath), nullptr, nullptr);
  // FS_Write takes a handle and a stream index, not a key, so the new key is placed in slot 0 for
  // the write. This is why the function insists on handle->streams.
  SetStreamKey(handle, 0, key);
  if (result == 0) {
    Owned<char> utf8;
    uint32_t length = 0;
    result = KRV_UnicodeToUTF8(link->target, utf8.out(), &length);
    if (result == 0) {
      uint32_t written = 0;
      // The link target is stored as the content of the entry, in UTF-8 and without a terminator.
      result = FS_Write(handle, 0, static_cast<uint32_t>(strlen(utf8.get())), utf8.get(), &written, 0);
    }
  }
  if (key != 0) zClose(key);
  SetStreamKey(handle, 0, 0);  // released once
  VORN_DEBUG_EXIT(result);
  return result;
}

uint32_t FS_Link(FileOrDirHandle *handle, RestoreLinkRecord *link, uint64_t, uint64_t, uint64_t) {
  if (handle == nullptr || link == nullptr || link->existingPath == nullptr || link->newPath == nullptr)
    return VORN_ERR_INVALID_PARAMETER;
  const auto *existing = static_cast<const wchar_t *>(link->existingPath);
  const auto *created = static_cast<const wchar_t *>(link->newPath);
  const uint32_t ns = link->nameSpace;
  // Must come before the base key and the task of the handle are used below.
  drav::AdoptJobContext(handle);
  // Both names must lie on one volume: a link cannot cross resources.
  Owned<wchar_t> from, to;
  // The lookups get cursors of their own, so existing and created still point at the full paths
  // when they are split further down.
  const wchar_t *a = existing, *b = created;
  if (GetPrimaryResourceUni(&a, static_cast<int32_t>(ns), from.out()) == nullptr ||
      GetPrimaryResourceUni(&b, static_cast<int32_t>(ns), to.out()) == nullptr)
    return VORN_ERR_INVALID_PATH;
  if (wcscasecmp(from.get(), to.get()) != 0) return VORN_ERR_CREATE_FILE;
  uint64_t volume = 0;
  Owned<uint16_t> existingName, newName;
  // Only the existing name yields a volume key; the second call asks just for the relative name.
  // One key serves both names in zLink because the resources were found equal above. The key is
  // closed below on success and failure alike.
  uint32_t result = FS_GetVolKeyAndRelName(handle->context.drav.baseKey, handle->task, ns, existing,
                                           &volume, existingName.out());
  if (result == 0)
    result = FS_GetVolKeyAndRelName(0, 0, ns, created, nullptr, newName.out());
  if (result == 0) {
    const uint32_t dravNs = drav::DravNameSpaceOf(ns);
    uint32_t status = zLink(volume, 0, dravNs, existingName.get(), 0, dravNs, newName.get(), 1);
    if (status != 0) {
      VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "zLink", status, nullptr);
      result = VORN_ERR_CREATE_FILE;
    }
  }
  if (volume != 0) zClose(volume);
  VORN_DEBUG_EXIT(result);
  return result;
}

uint32_t FS_SetReadyFileDirForRestore(FileOrDirHandle *handle, uint32_t fullPath,
                                      const wchar_t *path, uint32_t restoreFlags,
                                      uint32_t createFlags, uint32_t rights, uint64_t attributes,
                                      RestoreLinkRecord *link, void *) {
  if (handle == nullptr || handle->streams == nullptr) return VORN_ERR_INVALID_PARAMETER;
  const uint32_t flags = link != nullptr ? link->flags : 0;
  drav::AdoptJobContext(handle);
  uint32_t result;
  // For a hard or symbolic link that is not yet at step 4, the name has to be free, so an entry in
  // its place is deleted and nothing is created here. A full path is resolved to a volume key and
  // relative name first; otherwise the handle itself names the entry.
  if ((flags & (RESTORE_LINK_HARD | RESTORE_LINK_SYMBOLIC)) != 0 && (flags & RESTORE_LINK_STEP_4) == 0) {
    if (fullPath != 0) {
      uint64_t volume = 0;
      Owned<uint16_t> relative;
      result = FS_GetVolKeyAndRelName(handle->context.drav.baseKey, handle->task, handle->nameSpace,
                                      path != nullptr ? path : handle->path, &volume, relative.out());
      if (result == 0) {
        const uint32_t ns = MappedNameSpace(handle);
        result = zDelete(volume, 0, ns, relative.get(), 0, 0);
        // A name space error gets one more try, with DRAV_NS_RETRY added. Other errors are
        // returned as they are.
        if (result == DRAV_STATUS_NAME_SPACE)
          result = zDelete(volume, 0, ns | DRAV_NS_RETRY, relative.get(), 0, 0);
      }
      if (volume != 0) zClose(volume);
    } else {
      result = FS_DeleteFile(handle, 0);
    }
    VORN_DEBUG_EXIT(result);
    return result;
  }
  uint64_t key = 0;
  result = FS_Create(handle, createFlags, rights & ~0x2u, attributes, 1, &key, path, restoreFlags,
                     fullPath, link, nullptr);
  // FS_GetInfo, FS_ModifyInfo and FS_Close below work through the handle, so the key goes in slot
  // 0. On failure the slot is set to 0 and no stale key stays behind.
  SetStreamKey(handle, 0, result == 0 ? key : 0);
  if (result != 0) {
    VORN_DEBUG_EXIT(result);
    return result;
  }
  // A handle with no streams counts as having one while slot 0 is in use. The old count goes back
  // only after FS_Close.
  const uint32_t savedCount = handle->streamCount;
  if (handle->streamCount == 0) handle->streamCount = 1;
  // Clearing the attributes is optional: if the memory or the information cannot be had, the step
  // is skipped and preparation goes on.
  Owned<uint8_t> info(static_cast<uint8_t *>(MemCalloc(1, ZINFO_RESTORE_SIZE)));
  if (info && FS_GetInfo(handle, 1, ZINFO_RESTORE_SIZE, info.get()) == 0) {
    zInfo *z = reinterpret_cast<zInfo *>(info.get());
    const uint32_t cleared = ZATTR_READ_ONLY | ZATTR_HIDDEN | ZATTR_SYSTEM | ZATTR_INHIBIT_RENAME |
                             ZATTR_INHIBIT_DELETE;
    if ((z->attributes & cleared) != 0) {
      // Drops just the five listed bits, and writes the record back only if one was set. Read-only
      // plus directory becomes directory alone.
      z->attributes &= ~cleared;
      FS_ModifyInfo(handle, 1, ZINFO_RESTORE_SIZE, info.get());
    }
  }
  result = FS_Close(handle, 0);
  handle->streamCount = savedCount;
  VORN_DEBUG_EXIT(result);
  return result;
}

}  // extern "C"
