// tree_migration.cc: the tree-to-tree name-mapping hook.
//
// The restore path asks the hook for a new name while its reference count
// is above 0. The agent itself never loads a hook, so the count stays 0
// unless something sets it; this unit keeps the state and releases it at
// connection release and at shutdown.

#include <dlfcn.h>

#include "auth.h"
#include "tracked_lock.h"

struct TreetoTreeMigrationState TreetoTreeMigration = {nullptr, nullptr, 0, 1, nullptr, nullptr};

extern "C" int32_t InitTreetoTreeMigration(void) {
  TreetoTreeMigration.fptrMapTreeFDNtoTreeFDN = nullptr;
  TreetoTreeMigration.fptrEndTreeFDNMapping = nullptr;
  TreetoTreeMigration.referenceCount = 0;
  TreetoTreeMigration.useUTF8 = 1;
  TreetoTreeMigration.library = nullptr;
  if (TreetoTreeMigration.lock == nullptr)
    TreetoTreeMigration.lock = TrackedMutex_Create("MapTreetoTree Mutex");
  return TreetoTreeMigration.lock != nullptr ? 0 : -1;
}

extern "C" int32_t DeInitTreetoTreeMigration(int32_t force) {
  TrackedMutex *lock = TreetoTreeMigration.lock;
  if (lock == nullptr || TrackedMutex_Lock(lock, "DeInitTreetoTreeMigration", __LINE__) != 0)
    return 0;
  TreetoTreeMigrationState &state = TreetoTreeMigration;
  bool end = force != 0;
  if (state.referenceCount > 0 && --state.referenceCount == 0) end = true;
  int32_t result = 0;
  if (end) {
    if (state.fptrEndTreeFDNMapping != nullptr) result = state.fptrEndTreeFDNMapping(0);
    state.fptrMapTreeFDNtoTreeFDN = nullptr;
    state.fptrEndTreeFDNMapping = nullptr;
    state.referenceCount = 0;
    if (state.library != nullptr) {
      dlclose(state.library);
      state.library = nullptr;
    }
  }
  TrackedMutex_Unlock(lock);
  return result;
}

extern "C" void DestroyTreetoTreeMigration(void) {
  if (TreetoTreeMigration.lock == nullptr) return;
  (void)DeInitTreetoTreeMigration(1);
  TrackedMutex_Destroy(TreetoTreeMigration.lock);
  TreetoTreeMigration.lock = nullptr;
}
