// resource_build.cc: building the lists: the resource list and the exclude
// list from the mount table, the QLP volume list from the QLP server, and
// the start-up and shutdown of the whole unit.
//
// Identifiers are handed out anew at every build (1, 2, 3 ... in mount-table
// order); a mount that cannot be added gives its number back, so refused
// mounts leave no gap. A later mount on the same mount point replaces the
// earlier entry and goes to the end of the list.

#include <cerrno>
#include <cstring>
#include <mntent.h>
#include <sys/stat.h>

#include "debug_log.h"
#include "qlp_client.h"
#include "resource_internal.h"
#include "sized_alloc.h"
#include "vorn_error.h"

using namespace vorn_resources;

namespace {

// Mount types that never become resources (each compared over its own
// length, so "tmpfs" also covers longer names that begin with it).
constexpr const char *kPseudoTypes[] = {
    "proc",   "tmpfs",    "devpts",  "binfmt_misc", "usbfs",     "sysfs",
    "dravadmin", "dravpool", "debugfs", "fusectl", "securityfs",
};

bool begins_with(const char *text, const char *word) {
  return text != nullptr && std::strncmp(text, word, std::strlen(word)) == 0;
}

bool is_pseudo_type(const char *type) {
  for (const char *word : kPseudoTypes)
    if (begins_with(type, word)) return true;
  return false;
}

void free_exclude_list() {
  MandatoryExcludeNode *node = MandatoryExcludeList;
  while (node != nullptr) {
    MandatoryExcludeNode *next = node->next;
    MemFree(node->path);
    MemFree(node);
    node = next;
  }
  MandatoryExcludeList = nullptr;
}

bool drav_device_present() {
  const ResourceDravQueries &q = drav_queries();
  struct stat status{};
  int rc = q.statDevice != nullptr ? q.statDevice(KRV_DRAV_DEVICE_PATH, &status)
                                   : stat(KRV_DRAV_DEVICE_PATH, &status);
  if (rc != 0) {
    VORN_DEBUG_PRINT(DBG_SCANS, 3, "stat /dev/dravapi ccode : %d\n", errno);
    return false;
  }
  return S_ISCHR(status.st_mode);
}

// Removes an entry whose name equals mountPoint (case-sensitive): the later
// mount replaces it. Takes the lock (recursive).
void drop_same_mount_point(const char *mountPoint) {
  if (LockResourceList() != 0) return;
  for (int32_t i = 0; i < ResourceList.count; ++i) {
    ResourceEntry *entry = ResourceList.entries[i];
    if (entry == nullptr || std::strcmp(entry->name, mountPoint) != 0) continue;
    MemFree(entry->uniDevice);
    MemFree(entry);
    for (int32_t j = i; j + 1 < ResourceList.count; ++j)
      ResourceList.entries[j] = ResourceList.entries[j + 1];
    ResourceList.entries[--ResourceList.count] = nullptr;
    break;
  }
  UnlockResourceList();
}

// The mount table, closed on every path.
struct MountTable {
  FILE *file = nullptr;
  MountTable() {
    file = setmntent(KRV_MTAB_PATH, "r");
    if (file == nullptr) file = setmntent(KRV_PROC_MOUNTS_PATH, "r");
  }
  ~MountTable() {
    if (file != nullptr) endmntent(file);
  }
};

// Builds while the lock is held (by the caller or by BuildInitialResourceList).
uint32_t build_locked(uint32_t holdsLock) {
  if (offers_pseudo_resource()) {
    ResourceMountEntry pseudo = {RESOURCE_PSEUDO_NAME, RESOURCE_PSEUDO_NAME, "vornfsMntType",
                                 "vornfsReadWrite"};
    uint32_t rc = AddResource(RESOURCE_PSEUDO_ID, RESOURCE_PSEUDO_NAME, &pseudo, 15, holdsLock);
    if (rc != 0) return rc;
  }

  free_exclude_list();
  uint32_t rc = AddMandatoryExcludeList("/dev");
  if (rc != 0) return rc;

  const bool dravDevice = drav_device_present();
  MountTable table;
  if (table.file == nullptr) return VORN_ERR_INTERNAL;

  uint32_t counter = 0;
  mntent row{};
  char text[4 * 4096];
  while (getmntent_r(table.file, &row, text, sizeof(text)) != nullptr) {
    const char *type = row.mnt_type;
    if (is_pseudo_type(type)) {
      if (begins_with(type, "dravadmin") && DravAdminMountPoint == nullptr) {
        size_t length = std::strlen(row.mnt_dir);
        DravAdminMountPoint = static_cast<char *>(MemAlloc(length + 1));
        if (DravAdminMountPoint != nullptr) std::memcpy(DravAdminMountPoint, row.mnt_dir, length + 1);
      }
      rc = AddMandatoryExcludeList(row.mnt_dir);
      if (rc != 0) return rc;
      continue;
    }
    const bool dravType = begins_with(type, "dravvol");
    if (dravType && !dravDevice && !use_vfs_for_drav_backup()) {
      rc = AddMandatoryExcludeList(row.mnt_dir);
      if (rc != 0) return rc;
      continue;
    }
    drop_same_mount_point(row.mnt_dir);
    ++counter;
    ResourceMountEntry entry = {row.mnt_fsname, row.mnt_dir, row.mnt_type, row.mnt_opts};
    if (AddResource(counter, row.mnt_dir, &entry, dravType ? 15u : 8u, 0) != 0) --counter;
  }
  return 0;
}

}  // namespace

extern "C" uint32_t AddMandatoryExcludeList(const char *path) {
  wchar_t *wide = nullptr;
  uint32_t rc = to_wide_alloc(path, 0, &wide);
  if (rc == 0) {
    auto *node = static_cast<MandatoryExcludeNode *>(MemCalloc(1, sizeof(MandatoryExcludeNode)));
    if (node == nullptr) {
      MemFree(wide);
      rc = VORN_ERR_OUT_OF_MEMORY;
    } else {
      node->path = wide;
      MandatoryExcludeNode **tail = &MandatoryExcludeList;
      while (*tail != nullptr) tail = &(*tail)->next;
      *tail = node;
    }
  }
  VORN_DEBUG_EXIT(rc);
  return rc;
}

extern "C" uint32_t BuildInitialResourceList(uint32_t holdsLock) {
  // The exclude list is rebuilt here too; holding the lock for the whole
  // build keeps readers from ever seeing it half made.
  uint32_t rc = holdsLock ? 0 : LockResourceList();
  if (rc == 0) {
    rc = build_locked(holdsLock);
    if (!holdsLock) {
      uint32_t unlock = UnlockResourceList();
      if (rc == 0) rc = unlock;
    }
  }
  VORN_DEBUG_EXIT(rc);
  return rc;
}

extern "C" uint32_t BuildQLPVolumeList(uint32_t holdsLock) {
  QLPVolumeItem *items[QLP_VOLUME_LIST_MAX] = {};
  uint32_t count = QLP_VOLUME_LIST_MAX;
  if (IPCListVolumes(items, &count) != 0) return 0;

  uint32_t next = 0;
  if (holdsLock || LockQLPList() == 0) {
    for (; next < count; ++next) {
      QLPVolumeItem *item = items[next];
      items[next] = nullptr;
      // A mount point that does not fit its entry is left out: a cut path
      // would name another directory.
      size_t nameLength = strnlen(item->name, sizeof(item->name));
      size_t pathLength = strnlen(item->mountPoint, sizeof(item->mountPoint));
      if (nameLength >= sizeof(QLPVolumeEntry::name) || pathLength >= sizeof(QLPVolumeEntry::path) ||
          QLPVolumeList.count >= QLP_VOLUME_LIST_MAX) {
        MemFree(item);
        continue;
      }
      auto *entry = static_cast<QLPVolumeEntry *>(MemCalloc(1, sizeof(QLPVolumeEntry)));
      if (entry == nullptr) {
        MemFree(item);
        ++next;
        break;
      }
      std::memcpy(entry->name, item->name, nameLength);
      std::memcpy(entry->path, item->mountPoint, pathLength);
      QLPVolumeList.entries[QLPVolumeList.count++] = entry;
      MemFree(item);
    }
    if (!holdsLock) UnlockQLPList();
  }
  for (uint32_t i = 0; i < count; ++i) MemFree(items[i]);
  return 0;
}

extern "C" uint32_t VORNResourceInit(void) {
  std::memset(&ResourceList, 0, sizeof(ResourceList));
  // A watch that cannot be armed is skipped: the agent runs without it.
  WatchMountTable();
  WatchQLPConfig();

  uint32_t result = 0;
  ResourceListLock = TrackedMutex_Create("VORN Resource List Lock");
  if (ResourceListLock == nullptr) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Failed to create lock for resource list.\n");
    result = VORN_ERR_INTERNAL;
  }
  if (result == 0) {
    QLPListLock = TrackedMutex_Create("QLP List Lock");
    if (QLPListLock == nullptr) {
      VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Failed to create lock for QLP volume list.\n");
      result = VORN_ERR_INTERNAL;
    }
  }
  if (result == 0) {
    FileSystemAccessLock = TrackedMutex_Create("File System Access Lock");
    if (FileSystemAccessLock == nullptr) {
      VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Failed to create lock for resource access.\n");
      result = VORN_ERR_INTERNAL;
    }
  }
  if (result == 0 && BuildInitialResourceList(0) != 0) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Failed to build resource list.\n");
    result = VORN_ERR_INTERNAL;
  }
  if (result != 0) {
    VORNResourceShutdown();
    return VORN_ERR_INTERNAL;
  }
  BuildQLPVolumeList(0);
  // Notifications that arrived since the watches were armed are waiting in
  // the pipe; the notifier runs them now that the locks exist.
  start_notifier_thread();
  return 0;
}

extern "C" uint32_t VORNResourceShutdown(void) {
  // No handler may run once the locks are gone: the watches are disarmed
  // and closed, SIGIO is given back and the notifier joined first.
  stop_notifier();

  if (ResourceList.count > 0) {
    // Without a lock (a failed start) no other thread can reach the list.
    uint32_t rc = EmptyResourceList(ResourceListLock == nullptr);
    if (rc != 0)
      VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Failed to empty resource list. Error=%u.\n", rc);
  }
  if (QLPVolumeList.count > 0) {
    uint32_t rc = EmptyQLPList(QLPListLock == nullptr);
    if (rc != 0) VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Failed to empty QLP list. Error=%u.\n", rc);
  }
  TrackedMutex **locks[] = {&ResourceListLock, &QLPListLock, &FileSystemAccessLock};
  for (TrackedMutex **lock : locks) {
    if (*lock == nullptr) continue;
    int32_t rc = TrackedMutex_Destroy(*lock);
    if (rc != 0)
      VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Failed to destroy mutex. Error=%u.\n",
                       static_cast<unsigned>(rc));
    *lock = nullptr;
  }
  free_exclude_list();
  return 0;
}
