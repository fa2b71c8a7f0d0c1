// resource_list.cc: the resource list itself: adding, removing, emptying,
// look-ups, the iterator, and the list locks.
//
// Entries occupy slots 0..count-1 without holes, in the order they were
// added. Every change and every read happens under "VORN Resource List
// Lock" (recursive), so an addition made while the caller already holds it
// nests safely.

#include <cstring>
#include <cwchar>
#include <mutex>
#include <strings.h>

#include "debug_log.h"
#include "message_catalogue.h"
#include "resource_internal.h"
#include "sized_alloc.h"
#include "vorn_error.h"

#include "charconv.h"

// Keeps the resource and QLP volume tables, their locks, and the settings and text conversions
// used to build them. AddResource completes an entry before storing it in the table, which then
// owns it until it is removed, replaced or emptied. The FindResourceIndex functions and those
// returning an entry pointer leave locking to the caller, while the ones returning an id, a name
// or a mask lock for themselves and copy the result out. The locks are created by
// VORNResourceInit; before that, or after shutdown, locking fails with VORN_ERR_INTERNAL.
struct ResourceListTable ResourceList = {};
struct QLPVolumeListTable QLPVolumeList = {};
// Freed and filled again by each build, while the resource list lock is held. Each node owns its
// wide path.
MandatoryExcludeNode *MandatoryExcludeList = nullptr;
uint16_t ResourceListChanged = 0;
// Set by a build from the first dravadmin mount it meets while this is still NULL; later builds
// keep that value.
char *DravAdminMountPoint = nullptr;
TrackedMutex *ResourceListLock = nullptr;
TrackedMutex *QLPListLock = nullptr;
TrackedMutex *FileSystemAccessLock = nullptr;

namespace vorn_resources {
namespace {

// Both settings come from ResourceListConfigure and are read at each build or addition, so a
// change does not touch entries already in the list.
bool gOffersPseudo = false;
bool gUseVfsForDrav = false;
// With no queries installed every function pointer is NULL, so callers test each pointer before
// using it.
ResourceDravQueries gDravQueries = {sizeof(ResourceDravQueries), 1, nullptr, nullptr,
                                    nullptr, nullptr, nullptr};

// Guards the narrow and the wide separator together: whichever accessor runs first loads both.
std::once_flag gSeparatorOnce;
char gSeparator[4] = ":";
wchar_t gUniSeparator[4] = L":";

// Replaces the default colon with the catalogue's text if it has at most 3 bytes, which leaves
// room for the terminator. Both buffers change only after the wide conversion has succeeded, so
// the two forms stay in step. After a failure the colon remains for the life of the process, as
// the load is not repeated.
void load_separators() {
  const char *text = GetMessageText(MSG_VOLUME_SEPARATOR);
  if (text == nullptr || std::strlen(text) >= sizeof(gSeparator)) return;
  wchar_t wide[4];
  if (to_wide(text, wide, sizeof(wide)) != 0) return;
  std::memcpy(gSeparator, text, std::strlen(text) + 1);
  std::memcpy(gUniSeparator, wide, sizeof(wide));
}

// Copies text into a field of capacity bytes, cutting it to capacity - 1.
void copy_cut(char *field, size_t capacity, const char *text) {
  // A NULL text gives an empty field. The capacity must be at least 1: with 8, "/mnt/data" is
  // stored as "/mnt/da" and its terminator. The cut counts bytes, so it can fall inside a
  // multibyte character.
  if (text == nullptr) text = "";
  size_t length = std::strlen(text);
  if (length >= capacity) length = capacity - 1;
  std::memcpy(field, text, length);
  field[length] = '\0';
}

bool begins_with(const char *text, const char *word) {
  return text != nullptr && std::strncmp(text, word, std::strlen(word)) == 0;
}

// The wide device name is a block of its own and must go before the entry that points to it. NULL
// is accepted, which lets AddResource call this on every path.
void free_entry(ResourceEntry *entry) {
  if (entry == nullptr) return;
  MemFree(entry->uniDevice);
  MemFree(entry);
}

}  // namespace

bool offers_pseudo_resource() { return gOffersPseudo; }
bool use_vfs_for_drav_backup() { return gUseVfsForDrav; }
const ResourceDravQueries &drav_queries() { return gDravQueries; }

// Measures first by converting without a destination, then converts for real. KRloc2uni counts in
// characters while the capacity is in bytes: 512 bytes with a 4-byte wchar_t give room for 128
// characters.
uint32_t to_wide(const char *text, wchar_t *dst, uint64_t capacityBytes) {
  uint64_t needed = 0;
  if (text == nullptr || KRloc2uni(nullptr, &needed, text, nullptr, nullptr) != 0)
    return VORN_ERR_INVALID_PATH;
  if (needed * sizeof(wchar_t) > capacityBytes) return VORN_ERR_OUT_OF_MEMORY;
  uint64_t room = capacityBytes / sizeof(wchar_t);
  uint32_t rc = KRloc2uni(dst, &room, text, nullptr, nullptr);
  if (rc == UTIL_ERR_FIELD_BUFFER_FULL) return VORN_ERR_OUT_OF_MEMORY;
  return rc == 0 ? 0 : VORN_ERR_INVALID_PATH;
}

// The block is zeroed, and the caller releases it with MemFree. A failure of the second conversion
// frees the block and leaves *out NULL.
uint32_t to_wide_alloc(const char *text, uint64_t extra, wchar_t **out) {
  *out = nullptr;
  uint64_t needed = 0;
  if (text == nullptr || KRloc2uni(nullptr, &needed, text, nullptr, nullptr) != 0)
    return VORN_ERR_INVALID_PATH;
  const uint64_t bytes = (needed + extra) * sizeof(wchar_t);
  wchar_t *block = static_cast<wchar_t *>(MemCalloc(1, bytes));
  if (block == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  uint32_t rc = to_wide(text, block, bytes);
  if (rc != 0) {
    MemFree(block);
    return rc;
  }
  *out = block;
  return 0;
}

// The returned text is static and must not be freed.
const char *volume_separator() {
  std::call_once(gSeparatorOnce, load_separators);
  return gSeparator;
}

const wchar_t *uni_volume_separator() {
  std::call_once(gSeparatorOnce, load_separators);
  return gUniSeparator;
}

}  // namespace vorn_resources

using namespace vorn_resources;

// The mode is compared without regard to case, and NULL turns the pseudo resource off. The
// settings are written without a lock, so call this before another thread can build the list.
extern "C" void ResourceListConfigure(const char *vornMode, uint32_t useVfsForDravBackup) {
  gOffersPseudo = vornMode != nullptr &&
                  (strcasecmp(vornMode, "Talvex") == 0 || strcasecmp(vornMode, "Dual") == 0);
  gUseVfsForDrav = useVfsForDravBackup != 0;
}

extern "C" void ResourceListSetDravQueries(const struct ResourceDravQueries *queries) {
  ResourceDravQueries none = {sizeof(ResourceDravQueries), 1, nullptr, nullptr,
                              nullptr, nullptr, nullptr};
  // The structure is copied, so the caller's own need not outlive the call. One with another size
  // or version is not used: it resets all queries to NULL, as a NULL argument does.
  if (queries != nullptr && queries->size == sizeof(ResourceDravQueries) && queries->version == 1)
    gDravQueries = *queries;
  else
    gDravQueries = none;
}

// ---- Locks ----

extern "C" uint32_t LockResourceList(void) {
  // The pointer is NULL until VORNResourceInit has created the lock and again after shutdown has
  // destroyed it.
  if (ResourceListLock == nullptr) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Resource list lock is NULL.\n");
    return VORN_ERR_INTERNAL;
  }
  int32_t rc = TrackedMutex_Lock(ResourceListLock, "LockResourceList", __LINE__);
  if (rc != 0) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Failed to lock ResourceListLock. Error=%u.\n",
                     static_cast<unsigned>(rc));
    // Every lock failure becomes this one code; the mutex's own error number appears just in the
    // debug message.
    return VORN_ERR_INTERNAL;
  }
  return 0;
}

extern "C" uint32_t UnlockResourceList(void) {
  if (ResourceListLock == nullptr) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Resource list lock is NULL.\n");
    return VORN_ERR_INTERNAL;
  }
  int32_t rc = TrackedMutex_Unlock(ResourceListLock);
  if (rc != 0) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Failed to unlock ResourceListLock. Error=%u.\n",
                     static_cast<unsigned>(rc));
    return VORN_ERR_INTERNAL;
  }
  return 0;
}

// This lock guards the QLP volume table and is separate from the resource list lock, so holding
// one gives no right to touch the other table.
extern "C" uint32_t LockQLPList(void) {
  if (QLPListLock == nullptr) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "QLP list lock is NULL.\n");
    return VORN_ERR_INTERNAL;
  }
  int32_t rc = TrackedMutex_Lock(QLPListLock, "LockQLPList", __LINE__);
  if (rc != 0) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Failed to lock QLPListLock. Error=%u.\n",
                     static_cast<unsigned>(rc));
    return VORN_ERR_INTERNAL;
  }
  return 0;
}

extern "C" uint32_t UnlockQLPList(void) {
  if (QLPListLock == nullptr) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "QLP list lock is NULL.\n");
    return VORN_ERR_INTERNAL;
  }
  int32_t rc = TrackedMutex_Unlock(QLPListLock);
  if (rc != 0) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Failed to unlock QLPListLock. Error=%u.\n",
                     static_cast<unsigned>(rc));
    return VORN_ERR_INTERNAL;
  }
  return 0;
}

// ---- Adding and removing ----

extern "C" uint32_t AddResource(uint32_t id, const char *name,
                                const struct ResourceMountEntry *entry, uint32_t nameSpaceMask,
                                uint32_t holdsLock) {
  // An entry without any name space is refused as well. Duplicate names or ids are not checked
  // here: the build removes an older entry for the same mount point before it calls this.
  if (name == nullptr || nameSpaceMask == 0 || entry == nullptr) {
    VORN_DEBUG_EXIT(VORN_ERR_INVALID_PARAMETER);
    return VORN_ERR_INVALID_PARAMETER;
  }
  const bool pseudo = id == RESOURCE_PSEUDO_ID;
  const char *separator = volume_separator();
  const wchar_t *uniSeparator = uni_volume_separator();
  ResourceEntry *resource = static_cast<ResourceEntry *>(MemCalloc(1, sizeof(ResourceEntry)));
  if (resource == nullptr) {
    VORN_DEBUG_EXIT(VORN_ERR_OUT_OF_MEMORY);
    return VORN_ERR_OUT_OF_MEMORY;
  }
  // Name space 3 is marked unsupported; the other five are marked supported for every resource.
  for (int ns = 0; ns < 6; ++ns) resource->nameSpaceSupported[ns] = ns == 3 ? 0 : 1;

  const bool dravType = begins_with(entry->type, "dravvol");
  // The order decides: the pseudo resource is DRAV whatever the settings say, then the VFS setting
  // overrides the mount type, and only without it does a dravvol mount become DRAV.
  if (pseudo)
    resource->kind = RESOURCE_KIND_DRAV;
  else if (use_vfs_for_drav_backup())
    resource->kind = RESOURCE_KIND_VFS;
  else
    resource->kind = dravType ? RESOURCE_KIND_DRAV : RESOURCE_KIND_VFS;
  resource->nameSpaceMask = nameSpaceMask;
  resource->id = id;
  copy_cut(resource->name, sizeof(resource->name), name);
  copy_cut(resource->device, sizeof(resource->device), entry->source);
  if (!pseudo) {
    size_t used = std::strlen(resource->device);
    // Appends the separator in the space left after the source: "/dev/sda1" has 9 bytes, so ":" is
    // written at offset 9 and gives "/dev/sda1:". A source that fills the field leaves room for
    // just the terminator.
    copy_cut(resource->device + used, sizeof(resource->device) - used, separator);
  }
  copy_cut(resource->mountOptions, sizeof(resource->mountOptions), entry->options);
  copy_cut(resource->mountType, sizeof(resource->mountType), entry->type);

  // The wide name holds at most 127 characters (512 bytes offered).
  uint32_t result = to_wide(name, resource->uniName, RESOURCE_UNINAME_CAPACITY);
  wchar_t *wideSource = nullptr;
  // A missing source is converted as empty text, because to_wide_alloc refuses NULL.
  if (result == 0) result = to_wide_alloc(entry->source != nullptr ? entry->source : "", 0,
                                          &wideSource);
  if (result == 0) {
    const size_t sourceChars = std::wcslen(wideSource);
    const size_t separatorChars = pseudo ? 0 : std::wcslen(uniSeparator);
    // The extra character is the terminator, already zero from the allocation: "/dev/sda1" with
    // ":" takes 9 + 1 + 1 = 11 characters. Unlike the narrow device field, this one is sized to
    // the text and never cut.
    resource->uniDevice = static_cast<wchar_t *>(
        MemCalloc(sourceChars + separatorChars + 1, sizeof(wchar_t)));
    if (resource->uniDevice == nullptr) {
      result = VORN_ERR_OUT_OF_MEMORY;
    } else {
      std::wmemcpy(resource->uniDevice, wideSource, sourceChars);
      std::wmemcpy(resource->uniDevice + sourceChars, uniSeparator, separatorChars);
    }
  }
  // Reached on success and failure alike; the text has been copied by now or is not needed.
  MemFree(wideSource);

  if (result == 0) {
    resource->isMounted = pseudo ? 0 : 1;
    // Asked by mount type and not by kind, so a dravvol mount handled as VFS still gets these
    // flags. A flag is set when its query exists and returns exactly 1; any other result leaves it
    // off. The device passed already ends with the separator.
    if (dravType) {
      const ResourceDravQueries &q = drav_queries();
      resource->compressionEnabled =
          q.checkCompressionBit != nullptr && q.checkCompressionBit(resource->device) == 1;
      resource->migrationEnabled =
          q.checkMigrationBit != nullptr && q.checkMigrationBit(resource->device) == 1;
      resource->cowEnabled = q.isCOWEnabled != nullptr && q.isCOWEnabled(resource->device) == 1;
      if (q.noteVolumeMountPoint != nullptr) q.noteVolumeMountPoint(resource->name);
    }
    // The entry is complete by now, so the lock taken here covers only the table update. The build
    // passes 0 although it holds the lock, which works because the lock is recursive.
    if (!holdsLock) result = LockResourceList();
    if (result == 0) {
      if (ResourceList.count >= RESOURCE_LIST_MAX) {
        VORN_DEBUG_PRINT(DBG_FILE_SYSTEM, 3, "Resource count reached maximum limit.\n");
        result = VORN_ERR_INTERNAL;
      } else {
        ResourceList.entries[ResourceList.count++] = resource;
        // Ownership has passed to the table; without this the clean-up below would free an entry
        // the list still points to.
        resource = nullptr;
      }
      if (!holdsLock) {
        uint32_t unlock = UnlockResourceList();
        if (unlock != 0) result = unlock;
      }
    }
  }
  free_entry(resource);  // NULL once the list owns it
  VORN_DEBUG_EXIT(result);
  return result;
}

// A nonzero holdsLock means that no locking is done, either because the caller holds the lock or,
// as in a shutdown after a failed start, because it does not exist. Entry pointers obtained
// earlier are invalid afterwards.
extern "C" uint32_t EmptyResourceList(uint32_t holdsLock) {
  if (!holdsLock) {
    uint32_t rc = LockResourceList();
    if (rc != 0) return rc;
  }
  for (int32_t slot = ResourceList.count - 1; slot >= 0; --slot) {
    free_entry(ResourceList.entries[slot]);
    ResourceList.entries[slot] = nullptr;
  }
  ResourceList.count = 0;
  return holdsLock ? 0 : UnlockResourceList();
}

extern "C" uint32_t EmptyQLPList(uint32_t holdsLock) {
  if (!holdsLock) {
    uint32_t rc = LockQLPList();
    if (rc != 0) return rc;
  }
  // The slot is signed, so an empty list starts at -1 and the loop does not run.
  for (int64_t slot = static_cast<int64_t>(QLPVolumeList.count) - 1; slot >= 0; --slot) {
    MemFree(QLPVolumeList.entries[slot]);
    QLPVolumeList.entries[slot] = nullptr;
  }
  QLPVolumeList.count = 0;
  return holdsLock ? 0 : UnlockQLPList();
}

// Looks up, frees and closes the gap under one lock, so the slot found cannot shift in between.
// The name is matched without regard to case.
extern "C" uint32_t RemoveResource(const char *name) {
  if (name == nullptr) return VORN_ERR_INVALID_PARAMETER;
  uint32_t rc = LockResourceList();
  if (rc != 0) return rc;
  int32_t slot = FindResourceIndexByName(name);
  if (slot < 0) {
    rc = VORN_ERR_RESOURCE_NOT_FOUND;
  } else {
    free_entry(ResourceList.entries[slot]);
    // Keeps the slots free of holes and in order: removing slot 1 of 4 moves slots 2 and 3 down,
    // clears slot 3 and leaves a count of 3.
    for (int32_t i = slot; i + 1 < ResourceList.count; ++i)
      ResourceList.entries[i] = ResourceList.entries[i + 1];
    ResourceList.entries[--ResourceList.count] = nullptr;
  }
  uint32_t unlock = UnlockResourceList();
  // The first error wins; the unlock result is returned only if the removal itself succeeded.
  return rc != 0 ? rc : unlock;
}

// ---- Look-ups (caller holds the lock) ----

extern "C" int32_t FindResourceIndexByName(const char *name) {
  // Returns the first match in list order, ignoring case, or -1. The slot stays right only until
  // the list changes, so the lock must be held for as long as it is used.
  if (name == nullptr) return -1;
  for (int32_t i = 0; i < ResourceList.count; ++i)
    if (ResourceList.entries[i] != nullptr && strcasecmp(ResourceList.entries[i]->name, name) == 0)
      return i;
  return -1;
}

extern "C" int32_t FindResourceIndexByUniName(const wchar_t *name) {
  if (name == nullptr) return -1;
  for (int32_t i = 0; i < ResourceList.count; ++i)
    if (ResourceList.entries[i] != nullptr &&
        wcscasecmp(ResourceList.entries[i]->uniName, name) == 0)
      return i;
  return -1;
}

// Ids are handed out anew by each build, so an id kept from before a rebuild may now find another
// resource or none.
extern "C" int32_t FindResourceIndexById(uint32_t id) {
  for (int32_t i = 0; i < ResourceList.count; ++i)
    if (ResourceList.entries[i] != nullptr && ResourceList.entries[i]->id == id) return i;
  return -1;
}

// The pointer leads into the list's own entry. It must not be freed, nor used after the lock is
// released, since a rebuild frees the entries.
extern "C" ResourceEntry *GetResourceByName(const char *name) {
  int32_t slot = FindResourceIndexByName(name);
  return slot < 0 ? nullptr : ResourceList.entries[slot];
}

extern "C" ResourceEntry *GetResourceByUniName(const wchar_t *name) {
  int32_t slot = FindResourceIndexByUniName(name);
  return slot < 0 ? nullptr : ResourceList.entries[slot];
}

extern "C" ResourceEntry *GetResourceById(uint32_t id) {
  int32_t slot = FindResourceIndexById(id);
  return slot < 0 ? nullptr : ResourceList.entries[slot];
}

// ---- Look-ups that lock ----

extern "C" int32_t GetResourceIdByName(const char *name) {
  // The result -1 covers an unknown name as well as a failed lock or unlock.
  if (LockResourceList() != 0) return -1;
  ResourceEntry *entry = GetResourceByName(name);
  int32_t id = entry != nullptr ? static_cast<int32_t>(entry->id) : -1;
  if (UnlockResourceList() != 0) return -1;
  return id;
}

extern "C" void GetResourceNameById(uint32_t id, char *buffer) {
  if (buffer == nullptr) return;
  // Emptied first, so an unknown id or a failed lock leaves an empty string. The whole name field
  // is copied and not just its text, so the buffer must be as large as that field.
  buffer[0] = '\0';
  if (LockResourceList() != 0) return;
  if (ResourceEntry *entry = GetResourceById(id))
    std::memcpy(buffer, entry->name, sizeof(entry->name));
  UnlockResourceList();
}

extern "C" void GetResourceUniNameById(uint32_t id, wchar_t *buffer) {
  if (buffer == nullptr) return;
  buffer[0] = L'\0';
  if (LockResourceList() != 0) return;
  // The buffer holds 512 bytes, which is where the wide name is bounded.
  if (ResourceEntry *entry = GetResourceById(id))
    std::memcpy(buffer, entry->uniName, RESOURCE_UNINAME_CAPACITY);
  UnlockResourceList();
}

extern "C" uint32_t GetResourceNameSpacesById(uint32_t id) {
  if (LockResourceList() != 0) return 0;
  ResourceEntry *entry = GetResourceById(id);
  // Keeps the four lowest bits. The build passes 15 for dravvol mounts and the pseudo resource and
  // 8 for other mounts; 0 is returned for an unknown id or a failed lock.
  uint32_t mask = entry != nullptr ? (entry->nameSpaceMask & 15u) : 0;
  UnlockResourceList();
  return mask;
}

extern "C" uint32_t GetResourceNameSpacesByName(const char *name) {
  if (LockResourceList() != 0) return 0;
  ResourceEntry *entry = GetResourceByName(name);
  uint32_t mask = entry != nullptr ? (entry->nameSpaceMask & 15u) : 0;
  UnlockResourceList();
  return mask;
}

// Steps through the list one id per call, with the position kept by the caller. Start with *index
// at 0. With ids 1, 2, 3 the calls give id 1 and index 1, id 2 and index 2, id 3 and index 3, and
// then VORN_ERR_RESOURCE_NOT_FOUND. On an error found here both values stay as they were.
extern "C" uint32_t GetNextResourceId(int32_t *index, int32_t *id) {
  if (index == nullptr || id == nullptr) return VORN_ERR_INVALID_PARAMETER;
  uint32_t rc = LockResourceList();
  if (rc != 0) return rc;
  const int32_t at = *index;
  if (ResourceList.count == 0 || at < 0 || at >= ResourceList.count) {
    rc = VORN_ERR_RESOURCE_NOT_FOUND;
  } else if (at == 0) {
    *index = 1;
    *id = static_cast<int32_t>(ResourceList.entries[0]->id);
  } else {
    // *index is the slot of the next entry, so the one handed out last sits just before it. The
    // lock is not held between calls, and comparing that entry's id with *id shows whether the
    // list has shifted under the caller.
    ResourceEntry *previous = ResourceList.entries[at - 1];
    ResourceEntry *next = ResourceList.entries[at];
    if (previous == nullptr)
      rc = VORN_ERR_INVALID_PARAMETER;
    else if (static_cast<int32_t>(previous->id) != *id)
      rc = VORN_ERR_RESOURCE_NOT_FOUND;  // the list was rebuilt between calls
    else if (next == nullptr)
      rc = VORN_ERR_INVALID_PARAMETER;
    else {
      *id = static_cast<int32_t>(next->id);
      *index = at + 1;
    }
  }
  uint32_t unlock = UnlockResourceList();
  return rc != 0 ? rc : unlock;
}
