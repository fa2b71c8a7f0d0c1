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
// Copies up to `wanted` bytes of the data set's SIDF stream into buffer, in
// stream order: 0 with *bytesRead = wanted, fewer only at the end of the
// data set (0 once the end was delivered); for a log job, bytes of its log
// from the read position. VORN_ERR_INVALID_PARAMETER without buffer or
// bytesRead, or for a handle that names no backup job;
// VORN_ERR_INVALID_CONNECTION; VORN_ERR_INVALID_DATA_SET_HANDLE for a
// handle without bit 31, 0xB1B1B1B1, or one that names no data set the
// engine holds open; the data set's read error (a discarded data set gives
// VORN_ERR_INTERNAL after normalisation), answered by every later read.
// The data set's read log goes to the connection's error log at the end.
uint32_t ReadDataSet(uint32_t connection, uint32_t dataSetHandle, uint32_t wanted,
                     uint32_t *bytesRead, void *buffer);
// Ends a data set. A backup data set the engine holds open leaves the ring
// and goes to the job's close list; a restore data set is destroyed after
// the restore step let go of it (its first restore error, or
// VORN_ERR_TRAILER_NOT_FOUND without a trailer). *dataSetHandle becomes 0
// once the data set was handled; 0xB1B1B1B1 closes nothing (0); a log job's
// close empties its log. VORN_ERR_INVALID_DATA_SET_HANDLE for a backup
// handle without bit 31 or one the engine no longer holds open.
uint32_t CloseDataSet(uint32_t connection, uint32_t *dataSetHandle);
// Sets the archive attributes (set flags 0x1 clear, 0x8 and 0x10 set) and
// the archive date and time (0x2) of a data set the engine holds open.
// VORN_ERR_INVALID_DATA_SET_HANDLE for a closed or stale handle;
// VORN_ERR_NO_SUCH_PROPERTY where the file system keeps no archive status;
// VORN_ERR_NOT_SUPPORTED for an empty request.
uint32_t SetArchiveStatus(uint32_t connection, uint32_t dataSetHandle, uint32_t setFlags,
                          uint32_t dateAndTime);
}

#endif  // VORN_AGENT_BACKUP_OPERATIONS_H_
