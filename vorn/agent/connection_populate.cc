// connection_populate.cc: what a connection owns, made when it is connected
// (CONN_Populate) and released when it is deleted (DeleteConnection).
//
// DeleteConnection releases everything at once, in a fixed order, on the
// caller's thread: the job list first (destroying a job stops its workers),
// then the logs, names, locks, the PAM session and the hard-link table. The
// record itself goes when the last user leaves (CONN_FreeWhenUnused).

#include <cstdint>

#include "agent_globals.h"
#include "auth.h"
#include "backup_job.h"
#include "connection.h"
#include "debug_log.h"
#include "pending_units.h"
#include "quillpost.h"
#include "resource_list.h"
#include "shared_counter.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

constexpr uint64_t kCursorEnd = 0xFFFFFFFFu;
constexpr uint32_t kClusterNoVolumes = 3;
// A listing that never reaches its end is cut here (a target has at most a
// few hundred volumes).
constexpr uint32_t kMaxClusterVolumes = 4096;

void DestroyLock(TrackedMutex **lock) {
  TrackedMutex_Destroy(*lock);
  *lock = nullptr;
}

bool HasMountedResource() {
  for (int32_t i = 0; i < ResourceList.count && i < RESOURCE_LIST_MAX; ++i) {
    const ResourceEntry *entry = ResourceList.entries[i];
    if (entry != nullptr && entry->isMounted != 0) return true;
  }
  return false;
}

// A connection to a cluster target needs volumes of that target.
uint32_t CheckClusterVolumes(const Connection *connection) {
  const ClusterCalls *cluster = PendingCluster();
  if (cluster == nullptr) return VORN_ERR_INTERNAL;
  uint64_t cursor = 0;
  for (uint32_t listed = 0; cursor != kCursorEnd && listed < kMaxClusterVolumes; ++listed) {
    char volume[65] = "";
    uint32_t answer = cluster->ListVolumesInClusterTarget(connection->targetName, volume, &cursor);
    if (answer == kClusterNoVolumes) return VORN_ERR_CLUSTER_TARGET_NO_VOLUMES;
    if (answer != 0) {
      VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Failed to list volumes in cluster target=%s, Error=%u\n",
                       connection->targetName, answer);
      return VORN_ERR_INTERNAL;
    }
  }
  return 0;
}

uint32_t CheckResources(const Connection *connection) {
  uint32_t code = LockResourceList();
  if (code != 0) {
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Failed to lock resource list\n");
    return code;
  }
  if (SwitchCluster != 0 && connection->isClusterTarget != 0 && HasMountedResource())
    code = CheckClusterVolumes(connection);
  uint32_t unlocked = UnlockResourceList();
  if (unlocked != 0 && code == 0) code = unlocked;
  return code;
}

}  // namespace

extern "C" {

uint32_t CONN_Populate(Connection *connection, uint32_t) {
  if (connection == nullptr) return VORN_ERR_INVALID_PARAMETER;
  connection->paramsLock = TrackedMutex_Create("VORN Connection Startup Params Lock");
  connection->logLock = TrackedMutex_Create("VORN Logfiles Write Serializiation Lock");
  connection->linkTableLock = TrackedMutex_Create("VORN link table Serializiation Lock");
  uint32_t code = 0;
  if (connection->paramsLock == nullptr || connection->logLock == nullptr ||
      connection->linkTableLock == nullptr) {
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Out of Memory\n");
    code = VORN_ERR_OUT_OF_MEMORY;
  }
  if (code == 0) code = CONN_CreateLogs(connection);
  if (code == 0 && HL_AllocTable(&connection->linkTable) != 0) {
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Out of Memory\n");
    code = VORN_ERR_OUT_OF_MEMORY;
  }
  if (code == 0) {
    // The mail-engine record, empty until the engine is loaded into it.
    connection->mailEngine =
        static_cast<QuillpostEngineContext *>(MemCalloc(1, sizeof(QuillpostEngineContext)));
    if (connection->mailEngine == nullptr) {
      VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Out of Memory\n");
      code = VORN_ERR_OUT_OF_MEMORY;
    }
  }
  if (code == 0) code = CONN_CreateJobList(connection);
  if (code == 0) code = CheckResources(connection);
  VORN_DEBUG_EXIT(code);
  return code;
}

uint32_t DeleteConnection(Connection *connection) {
  if (connection == nullptr) {
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Connection is NULL\n");
    return VORN_ERR_INVALID_PARAMETER;
  }
  Counter_Increment(&connection->useCount);
  uint32_t result = 0;
  CONN_DestroyJobList(connection);
  if (connection->logLock != nullptr) TrackedMutex_Lock(connection->logLock, __func__, __LINE__);
  uint32_t closed = CONN_CloseLogs(connection);
  if (connection->logLock != nullptr) TrackedMutex_Unlock(connection->logLock);
  if (closed != 0) result = closed;
  MemFree(connection->targetName);
  connection->targetName = nullptr;
  // Unloaded whatever the switch says now: the parameter push may have
  // turned it off after the connect loaded the engine. An empty record
  // unloads nothing.
  if (connection->mailEngine != nullptr) {
    UnloadQuillpostEngine(connection->mailEngine);
    MemFree(connection->mailEngine);
    connection->mailEngine = nullptr;
  }
  DestroyLock(&connection->paramsLock);
  DestroyLock(&connection->logLock);
  DestroyLock(&connection->linkTableLock);
  MemFree(connection->userName);
  connection->userName = nullptr;
  ClosePAMSession(connection);
  connection->pamHandle = nullptr;
  if (connection->linkTable != nullptr) {
    HL_ClearTable(connection->linkTable);
    HL_FreeTable(&connection->linkTable);
  }
  VORN_DEBUG_EXIT(result);
  CONN_FreeWhenUnused(connection);
  return result;
}

}  // extern "C"
