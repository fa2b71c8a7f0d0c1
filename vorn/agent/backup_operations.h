// backup_operations.h: the engine's operations on the data sets of a backup
// scan (the scan itself: scan_operations.h).
//
// Each runs in the operation frame (agent_operations.h) on a data
// requester's thread, finds the job and the data set from the engine's
// handle, and leaves the work on the records to the backup unit
// (backup_job.h).

#ifndef VORN_AGENT_BACKUP_OPERATIONS_H_
#define VORN_AGENT_BACKUP_OPERATIONS_H_

#include <stdint.h>

extern "C" {
// Opens a scanned data set in the engine's open mode (any mode is
// accepted). 0 with *engineHandle = the handle with bit 31 set; for a job
// that reads the "ERROR LOG" or "SKIPPED DATA SETS" pseudo resource, 0 with
// that log's read position back at its start. VORN_ERR_INVALID_PARAMETER
// without engineHandle; VORN_ERR_INVALID_CONNECTION;
// VORN_ERR_INVALID_SEQUENCE_NUMBER for a handle that names no backup job or
// data set; VORN_ERR_DATA_SET_ALREADY_OPEN; the data set's open error;
// VORN_ERR_DATA_SET_IN_USE; VORN_ERR_INTERNAL. The open log text of the
// data set goes to the connection's error log.
uint32_t OpenDataSetForBackup(uint32_t connection, uint32_t dataSetHandle, uint32_t openMode,
                              uint32_t *engineHandle);
}

#endif  // VORN_AGENT_BACKUP_OPERATIONS_H_
