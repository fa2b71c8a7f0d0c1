// resource_list_fake.cc: see resource_list_fake.h.

#include "resource_list_fake.h"

#include <string.h>

#include <atomic>

#include "vorn_error.h"

// Supplies the resource list for the tests: its globals, its locks and the calls that take and
// release the list's lock. Set-up must run before LockResourceList, because it creates the mutex.
// One static entry backs slot 0, so setting a resource overwrites the previous one.
struct ResourceListTable ResourceList = {};
char *DravAdminMountPoint = nullptr;
TrackedMutex *ResourceListLock = nullptr;
TrackedMutex *FileSystemAccessLock = nullptr;

namespace {
std::atomic<bool> failLock{false};
ResourceEntry theEntry;
}  // namespace

void FakeResourceListSetUp() {
  // Locks are created once and reused by later set-ups.
  if (ResourceListLock == nullptr) ResourceListLock = TrackedMutex_Create("VORN Resource List Lock");
  if (FileSystemAccessLock == nullptr)
    FileSystemAccessLock = TrackedMutex_Create("File System Access Lock");
  FakeResourceListClear();
}

void FakeResourceListFailLock(bool fail) { failLock = fail; }

void FakeResourceListSetOne(const char *mountPoint, uint32_t kind) {
  memset(&theEntry, 0, sizeof theEntry);
  // strncpy does not terminate a name that fills its bound; the last byte stays zero from the
  // memset.
  strncpy(theEntry.name, mountPoint, sizeof theEntry.name - 1);
  theEntry.kind = kind;
  theEntry.id = 1;
  ResourceList.entries[0] = &theEntry;
  ResourceList.count = 1;
}

void FakeResourceListClear() {
  ResourceList.entries[0] = nullptr;
  ResourceList.count = 0;
  DravAdminMountPoint = nullptr;
  failLock = false;
}

extern "C" uint32_t LockResourceList(void) {
  // Fails before the mutex is touched, so there is nothing to unlock afterwards.
  if (failLock) return VORN_ERR_INTERNAL;
  return TrackedMutex_Lock(ResourceListLock, "LockResourceList", __LINE__) == 0 ? 0
                                                                              : VORN_ERR_INTERNAL;
}

extern "C" uint32_t UnlockResourceList(void) {
  return TrackedMutex_Unlock(ResourceListLock) == 0 ? 0 : VORN_ERR_INTERNAL;
}
