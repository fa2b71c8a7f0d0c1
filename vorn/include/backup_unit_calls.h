/*
 * backup_unit_calls.h: the calls the backup unit makes into the units above
 * it, as small const tables installed once: the connection calls of the
 * agent (a worker enters and leaves the job's connection, a scan logs a
 * skipped data set) and the restore unit's fields of restore jobs and data
 * sets.
 *
 * The agent installs both at start-up (vorn/agent/unit_wiring.cc) before
 * the first operation; a test installs what its fixture needs. Until a
 * table is installed its calls are not made: no use count is kept, no
 * skipped data set is logged, and restore records carry only the fields
 * of this unit.
 */
#ifndef VORN_INCLUDE_BACKUP_UNIT_CALLS_H_
#define VORN_INCLUDE_BACKUP_UNIT_CALLS_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct Connection;
struct JobRecord;
struct DataSetRecord;

struct BackupConnectionCalls {
  /* Raises and drops the connection's use count around a worker's turn. */
  void (*enter)(struct Connection *connection);
  void (*leave)(struct Connection *connection);
  /* Names the job's current directory (which 0) or entry (1) in the
   * skipped data sets' log, with the reason code. */
  void (*logSkipped)(struct Connection *connection, struct JobRecord *job, uint32_t reason,
                     uint32_t which);
};

struct RestoreFieldHooks {
  uint32_t (*createJobFields)(struct JobRecord *job);
  void (*destroyJobFields)(struct JobRecord *job);
  uint32_t (*createDataSetFields)(struct DataSetRecord *dataSet);
  uint32_t (*destroyDataSetFields)(struct DataSetRecord *dataSet);
};

/* Installers (null: no calls again) and readers (never null). */
void JOB_SetConnectionCalls(const struct BackupConnectionCalls *calls);
const struct BackupConnectionCalls *JOB_ConnectionCalls(void);
void JOB_SetRestoreFieldHooks(const struct RestoreFieldHooks *hooks);
const struct RestoreFieldHooks *JOB_RestoreFieldHooks(void);

/* The connection calls as the workers make them; a null connection or an
 * absent call does nothing. */
void JOB_EnterConnection(struct Connection *connection);
void JOB_LeaveConnection(struct Connection *connection);
void JOB_LogSkippedDataSet(struct Connection *connection, struct JobRecord *job, uint32_t reason,
                           uint32_t which);

/* Fills the backup unit's own slots of both file-system tables (the first
 * data set of a job, slot 14; the scan control's exclusion test, slot 23).
 * Call after FS_InitFSTables, which leaves them to this unit. */
void JOB_FillFSTableSlots(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_BACKUP_UNIT_CALLS_H_ */
