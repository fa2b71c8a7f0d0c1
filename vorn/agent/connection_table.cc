// connection_table.cc: the table of open connections, entering and leaving
// a connection, and pushing switch values into live ones.
//
// The use count is raised while the table lock is held, so a connection that
// BecomeConnection found cannot be removed and freed before the raise. Every
// lowering of the count goes through DropUse, which frees a deleted record
// when the count reaches 0 (see DeleteConnection in connection_populate.cc).

#include <pthread.h>

#include "agent_globals.h"
#include "connection.h"
#include "debug_log.h"
#include "shared_counter.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

bool ValidHandle(uint32_t handle) { return handle >= 1 && handle <= VORN_MAX_CONNECTIONS; }

void FreeSlot(uint32_t index) {
  VORNConnectionTable.slots[index].id = CONNECTION_SLOT_FREE;
  VORNConnectionTable.slots[index].connection = nullptr;
}

// Serialises "lower the count, then see whether the record must go", so
// that exactly one thread frees a deleted record and none reads it after.
// Static: it must outlive every connection, including those of a shutdown.
pthread_mutex_t g_dropGuard = PTHREAD_MUTEX_INITIALIZER;

void CopyParameters(Connection *connection, uint32_t groups) {
  if ((groups & 2u) != 0) {
    connection->readBufferSize = SwitchReadBufferSize;
    connection->readThreadsPerJob = SwitchReadThreadsPerJob;
    connection->readAheadThrottle = SwitchReadAheadThrottle;
    connection->readThreadsPerDataSet = ReadThreadsPerDataSet;
  }
  if ((groups & 1u) != 0) connection->cachingDisabled = CachingDisabled;
  if ((groups & 4u) != 0) connection->mailDatabaseEnabled = SwitchEnableQP;
}

}  // namespace

extern "C" {

struct ConnectionTable VORNConnectionTable = {};

uint32_t ConnectionTable_Init(void) {
  if (VORNConnectionTable.lock == nullptr) {
    VORNConnectionTable.lock = TrackedMutex_Create("VORN Connection Table Lock");
    if (VORNConnectionTable.lock == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  }
  VORNConnectionTable.count = 0;
  for (uint32_t i = 0; i <= VORN_MAX_CONNECTIONS; ++i) FreeSlot(i);
  return 0;
}

uint32_t ShutDownVORNConnectionServices(void) {
  if (VORNConnectionTable.lock == nullptr) return 0;
  uint32_t result = 0;
  for (uint32_t handle = 1; handle <= VORN_MAX_CONNECTIONS; ++handle) {
    Connection *connection = ConnectionTable_Remove(handle, 1);
    if (connection != nullptr) {
      uint32_t code = DeleteConnection(connection);
      if (code != 0) result = code;
    }
  }
  TrackedMutex_Destroy(VORNConnectionTable.lock);
  VORNConnectionTable.lock = nullptr;
  VORN_DEBUG_EXIT(result);
  return result;
}

uint32_t ConnectionTable_Lock(void) {
  if (VORNConnectionTable.lock == nullptr) return VORN_ERR_INTERNAL;
  return TrackedMutex_Lock(VORNConnectionTable.lock, __func__, __LINE__) == 0 ? 0
                                                                              : VORN_ERR_INTERNAL;
}

uint32_t ConnectionTable_Unlock(void) {
  if (VORNConnectionTable.lock == nullptr) return VORN_ERR_INTERNAL;
  return TrackedMutex_Unlock(VORNConnectionTable.lock) == 0 ? 0 : VORN_ERR_INTERNAL;
}

uint32_t ConnectionTable_Insert(Connection *connection, uint32_t *handle) {
  if (connection == nullptr || handle == nullptr) return VORN_ERR_INVALID_PARAMETER;
  if (ConnectionTable_Lock() != 0) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Failed to lock connection table. Error=%u\n",
                     VORN_ERR_INTERNAL);
    return VORN_ERR_INTERNAL;
  }
  uint32_t code = VORN_ERR_INTERNAL;
  for (uint32_t slot = 1; slot <= VORN_MAX_CONNECTIONS; ++slot) {
    if (VORNConnectionTable.slots[slot].id != CONNECTION_SLOT_FREE) continue;
    VORNConnectionTable.slots[slot].id = static_cast<int32_t>(slot);
    VORNConnectionTable.slots[slot].connection = connection;
    VORNConnectionTable.count++;
    *handle = slot;
    code = 0;
    break;
  }
  ConnectionTable_Unlock();
  if (code != 0)
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "VORN connection table reached maximum connections.\n");
  VORN_DEBUG_EXIT(code);
  return code;
}

Connection *ConnectionTable_Remove(uint32_t handle, int32_t doNotCheckUseCount) {
  if (handle > VORN_MAX_CONNECTIONS) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "connection Id:%u is greater than maximum connections\n",
                     handle);
    return nullptr;
  }
  if (handle == 0 || ConnectionTable_Lock() != 0) return nullptr;
  Connection *removed = nullptr;
  ConnectionSlot &slot = VORNConnectionTable.slots[handle];
  if (slot.id == static_cast<int32_t>(handle)) {
    Connection *connection = slot.connection;
    if (connection == nullptr) {
      VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "connection is NULL\n");
    } else if (doNotCheckUseCount == 0 && Counter_Get(&connection->useCount) != 0) {
      VORN_DEBUG_PRINT(DBG_API_ERRORS, 3,
                       "Internal Error. connection useCount=%u, doNotCheckUseCount=%d\n",
                       Counter_Get(&connection->useCount), doNotCheckUseCount);
    } else {
      FreeSlot(handle);
      VORNConnectionTable.count--;
      removed = connection;
    }
  }
  ConnectionTable_Unlock();
  VORN_DEBUG_EXIT(removed != nullptr ? 0 : 1);
  return removed;
}

Connection *BecomeConnection(uint32_t handle, uint32_t *) {
  if (handle > VORN_MAX_CONNECTIONS) {
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Maximum number of connections reached\n");
    return nullptr;
  }
  if (!ValidHandle(handle)) return nullptr;
  if (ConnectionTable_Lock() != 0) {
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Failed to lock connection table\n");
    return nullptr;
  }
  Connection *connection = nullptr;
  const ConnectionSlot &slot = VORNConnectionTable.slots[handle];
  if (slot.id == static_cast<int32_t>(handle) && slot.connection != nullptr) {
    connection = slot.connection;
    Counter_Increment(&connection->useCount);
  }
  ConnectionTable_Unlock();
  return connection;
}

uint32_t LeaveConnection(uint32_t handle, uint32_t) {
  if (handle > VORN_MAX_CONNECTIONS) {
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Maximum number of connections reached\n");
    return VORN_ERR_INVALID_CONNECTION;
  }
  if (ConnectionTable_Lock() != 0) return VORN_ERR_INTERNAL;
  const ConnectionSlot &slot = VORNConnectionTable.slots[handle];
  if (ValidHandle(handle) && slot.id == static_cast<int32_t>(handle) && slot.connection != nullptr) {
    Connection *connection = slot.connection;
    ConnectionTable_Unlock();
    CONN_DropUse(connection);
    return 0;
  }
  VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Connection handle is invalid\n");
  ConnectionTable_Unlock();
  return VORN_ERR_INVALID_CONNECTION;
}

uint32_t LeaveConnectionRecord(uint32_t handle, Connection *connection) {
  if (connection == nullptr) return VORN_ERR_INVALID_CONNECTION;
  bool named = false;
  if (ConnectionTable_Lock() == 0) {
    named = ValidHandle(handle) &&
            VORNConnectionTable.slots[handle].id == static_cast<int32_t>(handle) &&
            VORNConnectionTable.slots[handle].connection == connection;
    ConnectionTable_Unlock();
  }
  CONN_DropUse(connection);
  if (!named) VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Connection handle is invalid\n");
  return named ? 0 : VORN_ERR_INVALID_CONNECTION;
}

void CONN_IncrementUseCount(Connection *connection) {
  if (connection != nullptr) Counter_Increment(&connection->useCount);
}

void CONN_DecrementUseCount(Connection *connection) {
  if (connection != nullptr) CONN_DropUse(connection);
}

void CONN_DropUse(Connection *connection) {
  bool free = false;
  pthread_mutex_lock(&g_dropGuard);
  Counter_Decrement(&connection->useCount);
  if (Counter_Get(&connection->useCount) == 0 && Counter_Get(&connection->released) == 1) {
    Counter_Set(&connection->released, 2);
    free = true;
  }
  pthread_mutex_unlock(&g_dropGuard);
  if (free) {
    connection->tag = 0;
    MemFree(connection);
  }
}

void CONN_FreeWhenUnused(Connection *connection) {
  pthread_mutex_lock(&g_dropGuard);
  Counter_Set(&connection->released, 1);
  pthread_mutex_unlock(&g_dropGuard);
  CONN_DropUse(connection);
}

uint32_t Connection_SetStartupParam(uint32_t groups) {
  if (ConnectionTable_Lock() != 0) return 0;
  for (uint32_t slot = 1; slot <= VORN_MAX_CONNECTIONS; ++slot) {
    Connection *connection = VORNConnectionTable.slots[slot].connection;
    if (VORNConnectionTable.slots[slot].id != static_cast<int32_t>(slot) || connection == nullptr)
      continue;
    if (connection->paramsLock != nullptr)
      TrackedMutex_Lock(connection->paramsLock, __func__, __LINE__);
    CopyParameters(connection, groups);
    if (connection->paramsLock != nullptr) TrackedMutex_Unlock(connection->paramsLock);
  }
  ConnectionTable_Unlock();
  return 0;
}

void CONN_InitStartupParam(Connection *connection) {
  if (connection == nullptr) return;
  if (connection->paramsLock != nullptr)
    TrackedMutex_Lock(connection->paramsLock, __func__, __LINE__);
  CopyParameters(connection, 1u | 2u | 4u);
  if (connection->paramsLock != nullptr) TrackedMutex_Unlock(connection->paramsLock);
}

}  // extern "C"
