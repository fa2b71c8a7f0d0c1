// connection_connect.cc: the connect operations (slots 0 and 52) and the
// release (slot 1).
//
// A connect logs the user in, rebuilds the resource list and the QLP volume
// list, gives the connection its locks, logs, hard-link table and job list,
// its parameters and its restore job (slot 1, job number 2), and only then
// publishes it in the table. Any failure deletes what was made; the engine's
// word stays 0 and the first failure's code is the answer. A refused login
// answers only after a fixed delay, so guessing passwords is slow.

#include <sched.h>
#include <strings.h>
#include <time.h>

#include <cstring>

#include "agent_globals.h"
#include "agent_operations.h"
#include "auth.h"
#include "backup_job.h"
#include "charconv.h"
#include "connection.h"
#include "debug_log.h"
#include "module_registration.h"
#include "quillpost.h"
#include "resource_list.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

// Seconds, then nanoseconds: one full second.
constexpr timespec kFailedLoginDelay = {1, 0};

// The acquire load keeps the reads that follow it from moving ahead of the state check.
uint32_t LoadAgentState() { return __atomic_load_n(&AgentState, __ATOMIC_ACQUIRE); }

// Waits while start-up runs: 0 once the agent runs, else
// VORN_ERR_SERVER_NOT_READY (shut down, or a start that failed).
uint32_t WaitUntilRunning() {
  uint32_t state = LoadAgentState();
  // There is no time limit: the caller yields its processor until the state leaves STARTING,
  // whatever it changes to.
  while (state == AGENT_STATE_STARTING) {
    sched_yield();
    state = LoadAgentState();
  }
  if (state == AGENT_STATE_RUNNING) return 0;
  VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "VORN is not loaded\n");
  return VORN_ERR_SERVER_NOT_READY;
}

// The text must not be null. The extra byte carries the terminator, and null comes back when the
// allocation fails.
char *CopyText(const char *text) {
  size_t length = strlen(text);
  char *copy = static_cast<char *>(MemAlloc(length + 1));
  if (copy != nullptr) memcpy(copy, text, length + 1);
  return copy;
}

uint32_t Authenticate(Connection *connection, void *authentication, const char *userName,
                      int32_t kind) {
  uint32_t code = CONN_ValidateAuthentication(connection, authentication, userName, kind);
  if (code != 0) {
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3,
                     "Connect to Target service. Authentication failure. Error=%u\n", code);
    // Only a denied login waits; any other authentication failure answers at once. The wait blocks
    // the calling thread alone, as the record is not in the table yet and no list lock is held.
    if (code == VORN_ERR_LOGIN_DENIED) nanosleep(&kFailedLoginDelay, nullptr);
  }
  return code;
}

// Empties and refills the shared list under one hold of its lock, so a thread that takes the lock
// never finds it half built.
uint32_t RebuildResources() {
  uint32_t code = LockResourceList();
  if (code != 0) {
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Failed to lock resource list. Error=%u", code);
    return code;
  }
  EmptyResourceList(1);
  BuildInitialResourceList(1);
  // The count is read while the lock is still held, and judged only after the unlock, so neither
  // error return leaves the list locked. An empty list outranks a failed unlock.
  bool empty = ResourceList.count <= 0;
  uint32_t unlocked = UnlockResourceList();
  if (empty) {
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Resource name not found.\n");
    return VORN_ERR_RESOURCE_NOT_FOUND;
  }
  if (unlocked != 0) {
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Failed to unlock resource list.\n");
    return unlocked;
  }
  return 0;
}

// Unlike the resource list, an empty volume list does not fail the connect; only the lock and
// unlock codes count.
uint32_t RebuildQLPVolumes() {
  uint32_t code = LockQLPList();
  if (code != 0) return code;
  EmptyQLPList(1);
  BuildQLPVolumeList(1);
  return UnlockQLPList();
}

// The restore job goes into slot 1 (job number 2) by filling slot 0 with a
// first job for the time being.
uint32_t CreateRestoreJob(Connection *connection) {
  uint32_t code = 0;
  // Job numbers are slot plus one, as JOB_FindJob reads jobs[number - 1]: this job fills slot 0 as
  // number 1, which pushes the next into slot 1 as number 2. Swapping or dropping a call would
  // move the restore job.
  JobRecord *first = CONN_CreateJob(connection, nullptr, nullptr, nullptr, JOB_MODE_RESTORE, &code);
  if (first == nullptr) {
    // A null job with code 0 would look like success to BuildConnection, so out of memory is
    // reported instead.
    if (code == 0) code = VORN_ERR_OUT_OF_MEMORY;
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Out of Memory\n");
    return code;
  }
  JobRecord *restore =
      CONN_CreateJob(connection, nullptr, nullptr, nullptr, JOB_MODE_RESTORE, &code);
  if (restore == nullptr) {
    if (code == 0) code = VORN_ERR_OUT_OF_MEMORY;
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Out of Memory\n");
    // The result of this delete is ignored, so the answer stays the reason the creation failed.
    CONN_DeleteJobFromJobList(connection, first);
    return code;
  }
  // Frees slot 0 again. A failure here fails the whole connect, although the restore job exists by
  // then.
  code = CONN_DeleteJobFromJobList(connection, first);
  if (code != 0) VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Failed to delete job from jobList\n");
  return code;
}

// Steps 5 to 14 of the connect, on a record that is not published yet.
uint32_t BuildConnection(Connection *connection, char *targetName, char *userName,
                         void *authentication, int32_t kind, uint32_t *handle) {
  connection->tag = CONNECTION_TAG;
  connection->userId = 0xFFFFFFFFu;
  // In a zeroed record the descriptors would be 0, which is a valid one. They become -1 before the
  // first return that sends the record to DeleteConnection.
  connection->errorLog.fd = -1;
  connection->skippedLog.fd = -1;
  connection->targetName = CopyText(targetName);
  if (connection->targetName == nullptr) {
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Out of Memory\n");
    return VORN_ERR_OUT_OF_MEMORY;
  }
  // The comparison ignores case and stops after LOCAL_SERVER_NAME_SIZE characters. A name other
  // than the local server's marks a cluster target, and VornFrameLeaveWithRule later uses this
  // flag and the copied name to check a failed operation.
  connection->isClusterTarget =
      strncasecmp(targetName, LocalServerName, LOCAL_SERVER_NAME_SIZE) != 0 ? 1 : 0;
  ImportWEXApis();
  // Each step runs only while the code is 0, so a refused login never rebuilds the shared lists,
  // and the first failure is the one returned.
  uint32_t code = Authenticate(connection, authentication, userName, kind);
  if (code == 0) code = RebuildResources();
  if (code == 0) code = RebuildQLPVolumes();
  if (code == 0) code = CONN_Populate(connection, 0);
  if (code != 0) return code;
  if (SwitchEnableQP != 0) LoadQuillpostEngine(connection->mailEngine);
  CONN_InitStartupParam(connection);
  code = CreateRestoreJob(connection);
  if (code != 0) return code;
  // Comes last because other threads can look the connection up once it is in the table. If the
  // insert fails, the record is still the caller's to delete.
  code = ConnectionTable_Insert(connection, handle);
  if (code != 0)
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3,
                     "Failed to insert new connection in VORNConnection table. Error=%u\n", code);
  return code;
}

}  // namespace

extern "C" {

uint32_t ConnectToTargetServiceEx(uint32_t *connection, char *targetName, char *userName,
                                  void *authentication, int32_t authenticationType) {
  static const char kFunction[] = "ConnectToTargetServiceEx";
  // The state is tested before the arguments, so even a bad call waits for start-up to end. The
  // engine's word is cleared only after the argument checks; an earlier refusal leaves it as it
  // was.
  uint32_t code = WaitUntilRunning();
  if (code != 0) return VornFrameFinish(kFunction, code);
  if (connection == nullptr || targetName == nullptr || targetName[0] == '\0' ||
      authentication == nullptr) {
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3,
                     "Either connection or target service name or authentication are NULL\n");
    return VornFrameFinish(kFunction, VORN_ERR_INVALID_PARAMETER);
  }
  if (IsLocalTargetName(targetName) == 0) {
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Invalid target service name\n");
    return VornFrameFinish(kFunction, VORN_ERR_INVALID_PARAMETER);
  }
  // The precision cuts the logged name to 50 characters.
  VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "IN: name=%-.50s\n", targetName);
  *connection = 0;
  auto *record = static_cast<Connection *>(MemCalloc(1, sizeof(Connection)));
  if (record == nullptr) {
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Out of Memory\n");
    return VornFrameFinish(kFunction, VORN_ERR_OUT_OF_MEMORY);
  }
  uint32_t handle = 0;
  // The handle goes into a local first, so the engine's word receives it only after every step
  // succeeded.
  code = BuildConnection(record, targetName, userName, authentication, authenticationType, &handle);
  if (code != 0) {
    // BuildConnection never frees the record, so this is the one place a failed connect deletes
    // it. The result of the delete is dropped in favour of the build's code.
    DeleteConnection(record);
    return VornFrameFinish(kFunction, code);
  }
  *connection = handle;
  return VornFrameFinish(kFunction, 0);
}

uint32_t ConnectToTargetService(uint32_t *connection, char *targetName, char *userName,
                                void *authentication) {
  // Fixes the authentication type at 1 for callers of the shorter form.
  return ConnectToTargetServiceEx(connection, targetName, userName, authentication, 1);
}

// Past the null test, the engine's word becomes 0 on every path, even when no connection was found
// or its deletion failed.
uint32_t ReleaseTargetService(uint32_t *connection) {
  static const char kFunction[] = "ReleaseTargetService";
  if (connection == nullptr) {
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Invalid connection handle\n");
    return VornFrameFinish(kFunction, VORN_ERR_INVALID_PARAMETER);
  }
  // Taking the record out of the table comes before deleting it, so a later look-up of this handle
  // cannot reach a record being torn down.
  Connection *removed = ConnectionTable_Remove(*connection, 1);
  uint32_t code = 0;
  if (removed == nullptr) {
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Failed to remove connection structure\n");
    code = VORN_ERR_INVALID_CONNECTION;
  } else {
    // This connection changed the code set, so the library is restarted with the configured one,
    // or with its default followed by a locale check when none is configured. The flag must be
    // read before DeleteConnection.
    if (removed->codeSetChanged != 0) {
      KRShutDownUniLibrary(nullptr);
      if (SwitchUseCodeset[0] != '\0') {
        KRInitUniLibrary(SwitchUseCodeset);
      } else {
        KRInitUniLibrary(nullptr);
        CheckLocaleCodeset();
      }
    }
    // The migration clean-up below runs even when this fails, and the deletion's code remains the
    // answer.
    code = DeleteConnection(removed);
    if (code != 0) VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Failed to delete connection\n");
    DeInitTreetoTreeMigration(0);
  }
  *connection = 0;
  return VornFrameFinish(kFunction, code);
}

}  // extern "C"
