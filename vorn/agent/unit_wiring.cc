// unit_wiring.cc: the tables of calls through which the units below the
// agent reach the units above them, installed once at start-up before the
// agent registers its operations.

#include "agent_internal.h"
#include "backup_unit_calls.h"
#include "connection.h"
#include "drav_fs.h"
#include "restore_job.h"

namespace {

// The skipped data sets' log is the connection's; the workers enter and
// leave the connection so that a release waits for them.
const BackupConnectionCalls kConnectionCalls = {
    CONN_IncrementUseCount,
    CONN_DecrementUseCount,
    CONN_LogSkippedDataSetName,
};

}  // namespace

namespace vorn_agent {

void InstallUnitCalls() {
  FS_DRAV_InstallLayer();
  JOB_SetConnectionCalls(&kConnectionCalls);
  RESTORE_InstallFieldHooks();
  InstallBuiltUnits();
}

}  // namespace vorn_agent
