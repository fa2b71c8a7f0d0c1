// unit_calls.cc: the tables of calls the backup unit makes into the units
// above it, and its own slots of the file-system tables
// (backup_unit_calls.h).

#include "backup_unit_calls.h"

#include <initializer_list>

#include "backup_job.h"
#include "fs_table.h"
#include "selection_list.h"

namespace {

// Two swappable call tables sit behind atomic pointers, and small wrappers call through them. A
// setter given null installs an all-null table, so readers get a valid pointer and test just the
// member they need. One further routine puts this unit's functions into both file-system tables.
const BackupConnectionCalls kNoConnectionCalls = {};
const RestoreFieldHooks kNoRestoreFields = {};
// Written at start-up (or by a test's set-up) before any worker runs.
const BackupConnectionCalls *g_connectionCalls = &kNoConnectionCalls;
const RestoreFieldHooks *g_restoreFields = &kNoRestoreFields;

}  // namespace

extern "C" {

void JOB_SetConnectionCalls(const BackupConnectionCalls *calls) {
  // The release store pairs with the acquire load in the getter, so a thread that sees the pointer
  // also sees the table's contents. The pointer is kept, not the contents, so the table must
  // outlive its use.
  __atomic_store_n(&g_connectionCalls, calls != nullptr ? calls : &kNoConnectionCalls,
                   __ATOMIC_RELEASE);
}

const BackupConnectionCalls *JOB_ConnectionCalls(void) {
  return __atomic_load_n(&g_connectionCalls, __ATOMIC_ACQUIRE);
}

void JOB_SetRestoreFieldHooks(const RestoreFieldHooks *hooks) {
  __atomic_store_n(&g_restoreFields, hooks != nullptr ? hooks : &kNoRestoreFields,
                   __ATOMIC_RELEASE);
}

const RestoreFieldHooks *JOB_RestoreFieldHooks(void) {
  return __atomic_load_n(&g_restoreFields, __ATOMIC_ACQUIRE);
}

void JOB_EnterConnection(Connection *connection) {
  const BackupConnectionCalls *calls = JOB_ConnectionCalls();
  if (connection != nullptr && calls->enter != nullptr) calls->enter(connection);
}

void JOB_LeaveConnection(Connection *connection) {
  const BackupConnectionCalls *calls = JOB_ConnectionCalls();
  if (connection != nullptr && calls->leave != nullptr) calls->leave(connection);
}

void JOB_LogSkippedDataSet(Connection *connection, JobRecord *job, uint32_t reason,
                           uint32_t which) {
  // Unlike enter and leave, a null connection is passed on here.
  const BackupConnectionCalls *calls = JOB_ConnectionCalls();
  if (calls->logSkipped != nullptr) calls->logSkipped(connection, job, reason, which);
}

void JOB_FillFSTableSlots(void) {
  for (FSTable *table : {&DRAVFSTable, &VFSFSTable}) {
    table->GetInfoAboutFirstDataSet = JOB_GetInfoAboutFirstDataSet;
    table->FileExcludedByScanControl = FS_FileExcludedByScanControl;
  }
}

}  // extern "C"
