// connection_logs.cc: a connection's two logs (the error log and the
// skipped-data-set log): their creation, re-creation, the move into a file
// the engine names, their deletion, and the records of skipped data sets.
//
// Files the engine names are opened and removed with the connected user's
// file-system identity, never with the agent's own, so the engine can reach
// only what that user may write, and a path changed under the agent's feet
// cannot make it remove another file. A numbered log that cannot be made
// makes the agent switch to its other temporary directory and try once more;
// the directories are emptied only at start-up, because other connections'
// logs live in them.

#include <cstring>

#include "connection.h"
#include "debug_log.h"
#include "fs_access_id.h"
#include "sized_alloc.h"
#include "temp_file.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

bool IsOpen(const TempFile &file) { return file.tag == TEMP_FILE_TAG; }

// Runs work with the connection user's file-system identity; fails closed
// (VORN_ERR_ACCESS_DENIED, work not run) when the identity cannot be taken.
template <typename Work>
uint32_t AsUser(const Connection *connection, Work work) {
  if (SetFSAccessId(connection->fsUserId, connection->fsGroupId, connection->userName) != 0)
    return VORN_ERR_ACCESS_DENIED;
  uint32_t code = work();
  if (UnSetFSAccessId() != 0 && code == 0) code = VORN_ERR_INTERNAL;
  return code;
}

// A new log: a numbered temporary file (path NULL), or the engine's file.
uint32_t CreateLog(const Connection *connection, TempFile *file, const char *path) {
  if (path == nullptr) {
    uint32_t code = CreateTempFile(file, nullptr);
    if (code == VORN_ERR_CREATE_FILE) {
      SwitchTempDirectory();
      code = CreateTempFile(file, nullptr);
    }
    if (code != 0) VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Failed to create temp file\n");
    return code;
  }
  uint32_t code = AsUser(connection, [&] { return CreateTempFile(file, path); });
  if (code == VORN_ERR_CREATE_FILE)
    code = AsUser(connection, [&] { return CreateTempFile(file, path); });
  if (code != 0) VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Failed to create temp file\n");
  return code;
}

// Closes a log; a file the engine named is removed (when the agent made it)
// with the user's identity, and left in place when that cannot be had.
uint32_t CloseLog(const Connection *connection, TempFile *file) {
  if (!IsOpen(*file)) return 0;
  if (file->number >= 0 || file->origin != TEMP_FILE_CREATED)
    return CloseAndDeleteTempFile(file);
  uint32_t code = AsUser(connection, [&] { return CloseAndDeleteTempFile(file); });
  if (code == VORN_ERR_ACCESS_DENIED) {
    file->origin = TEMP_FILE_FOUND;  // keep the file: it is not ours to remove now
    code = CloseAndDeleteTempFile(file);
  }
  return code;
}

// A heap copy of a log's path when the engine named it, else NULL.
char *NamedPath(const TempFile &file, uint64_t named) {
  if (named == 0 || !IsOpen(file) || file.path == nullptr) return nullptr;
  size_t length = strlen(file.path);
  char *copy = static_cast<char *>(MemAlloc(length + 1));
  if (copy != nullptr) memcpy(copy, file.path, length + 1);
  return copy;
}

uint16_t ReadU16(const uint8_t *bytes) {
  uint16_t value;
  memcpy(&value, bytes, sizeof(value));
  return value;
}

}  // namespace

extern "C" {

uint32_t CONN_CreateLogs(Connection *connection) {
  uint32_t code = CreateLog(connection, &connection->errorLog, nullptr);
  if (code == 0) code = CreateLog(connection, &connection->skippedLog, nullptr);
  VORN_DEBUG_EXIT(code);
  return code;
}

uint32_t CONN_CloseLogs(Connection *connection) {
  uint32_t code = 0;
  uint32_t closed = CloseLog(connection, &connection->errorLog);
  if (closed != 0) code = closed;
  closed = CloseLog(connection, &connection->skippedLog);
  if (closed != 0) code = closed;
  connection->errorLog.tag = 0;
  connection->skippedLog.tag = 0;
  return code;
}

uint32_t CONN_RecreateLogs(Connection *connection) {
  if (connection == nullptr) return VORN_ERR_INVALID_PARAMETER;
  char *errorPath = NamedPath(connection->errorLog, connection->errorLogNamed);
  char *skippedPath = NamedPath(connection->skippedLog, connection->skippedLogNamed);
  if (connection->logLock != nullptr) TrackedMutex_Lock(connection->logLock, __func__, __LINE__);
  CONN_CloseLogs(connection);
  uint32_t code = CreateLog(connection, &connection->errorLog, errorPath);
  connection->errorLogNamed = code == 0 && errorPath != nullptr ? 1 : 0;
  if (code == 0) {
    code = CreateLog(connection, &connection->skippedLog, skippedPath);
    connection->skippedLogNamed = code == 0 && skippedPath != nullptr ? 1 : 0;
    if (code != 0) {
      CloseLog(connection, &connection->errorLog);
      connection->errorLogNamed = 0;
    }
  }
  if (connection->logLock != nullptr) TrackedMutex_Unlock(connection->logLock);
  MemFree(errorPath);
  MemFree(skippedPath);
  VORN_DEBUG_EXIT(code);
  return code;
}

uint32_t ConfigureLog(Connection *connection, const char *path, int32_t which) {
  if (connection == nullptr || path == nullptr || path[0] == '\0')
    return VORN_ERR_INVALID_PARAMETER;
  TempFile *log = which == CONNECTION_LOG_ERROR ? &connection->errorLog : &connection->skippedLog;
  uint64_t *named =
      which == CONNECTION_LOG_ERROR ? &connection->errorLogNamed : &connection->skippedLogNamed;
  TempFile fresh = {};
  fresh.fd = -1;
  uint32_t code = CreateLog(connection, &fresh, path);
  if (code != 0) {
    VORN_DEBUG_EXIT(code);
    return code;
  }
  if (connection->logLock != nullptr) TrackedMutex_Lock(connection->logLock, __func__, __LINE__);
  if (IsOpen(*log)) {
    code = WriteErrorBuffer(&fresh, log);
    uint32_t closed = CloseLog(connection, log);
    if (closed != 0) code = closed;
  }
  *log = fresh;
  *named = 1;
  if (connection->logLock != nullptr) TrackedMutex_Unlock(connection->logLock);
  VORN_DEBUG_EXIT(code);
  return code;
}

uint32_t CONN_BuildSkippedDataSetRecord(const void *nameList, int32_t reason, void **record,
                                        uint32_t *length) {
  if (nameList == nullptr || record == nullptr || length == nullptr)
    return VORN_ERR_INVALID_PARAMETER;
  const auto *list = static_cast<const uint8_t *>(nameList);
  uint32_t size = ReadU16(list);
  if (size < 6) return VORN_ERR_INVALID_PARAMETER;
  uint32_t room = size + 6;
  uint32_t reasonAt = static_cast<uint32_t>(list[5]) + 10;
  uint32_t recordLength = static_cast<uint32_t>(ReadU16(list + 2)) + 2;
  // Both come from the list itself: a record must not reach past the copy.
  if (reasonAt + sizeof(int32_t) > room || recordLength > room || recordLength < 6)
    return VORN_ERR_INVALID_PARAMETER;
  auto *buffer = static_cast<uint8_t *>(MemCalloc(1, room));
  if (buffer == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  memcpy(buffer, list, size);
  memcpy(buffer + reasonAt, &reason, sizeof(reason));
  uint16_t first = static_cast<uint16_t>(recordLength);
  memcpy(buffer, &first, sizeof(first));
  *record = buffer;
  *length = recordLength;
  return 0;
}

void CONN_LogSkippedDataSetNameList(Connection *connection, const void *nameList, int32_t reason) {
  if (connection == nullptr || nameList == nullptr || !IsOpen(connection->skippedLog)) {
    if (DEBUG_MESSAGE_ON(DBG_SCANS)) DebugPrint(__func__, __LINE__, "skippedDataSetsFileHandle is NULL \n", 1);
    VORN_DEBUG_EXIT(0);
    return;
  }
  void *record = nullptr;
  uint32_t length = 0;
  uint32_t code = CONN_BuildSkippedDataSetRecord(nameList, reason, &record, &length);
  if (code == 0) {
    if (connection->logLock != nullptr)
      TrackedMutex_Lock(connection->logLock, __func__, __LINE__);
    code = WriteTempFile(&connection->skippedLog, record, length, nullptr);
    if (connection->logLock != nullptr) TrackedMutex_Unlock(connection->logLock);
    MemFree(record);
  }
  if (code != 0) VORN_DEBUG_PRINT(DBG_SCANS, 3, "CONN_LogSkippedDataSetNameList failed \n");
  VORN_DEBUG_EXIT(code);
}

}  // extern "C"
