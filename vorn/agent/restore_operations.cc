// restore_operations.cc: the engine's restore of a data set: open it under
// the connection's restore job (slot 7) and hand over its SIDF stream one
// buffer at a time (slot 11). The work lives in the restore unit
// (restore_job.h); here are the operation frames: argument checks, enter
// and leave the connection, the cluster check and the normalised result.

#include "agent_operations.h"
#include "connection.h"
#include "debug_log.h"
#include "restore_job.h"
#include "vorn_error.h"

extern "C" {

// 0 and the new handle ((number & 0xFFFF) | (job << 16)); on failure a
// VORNError with the failure handle (0 when the connection is not valid).
uint32_t OpenDataSetForRestore(uint32_t connection, uint32_t parentHandle, void *nameList,
                               uint32_t openMode, uint32_t *handle) {
  const char *function = "OpenDataSetForRestore";
  if (handle == nullptr) return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  *handle = 0;
  return RunInVornFrame(function, connection, 1, VORN_LEAVE_FAILS_SUCCESS,
                        [&](Connection *entered) {
                          return RESTORE_OpenDataSet(entered, parentHandle, nameList, openMode,
                                                     handle);
                        });
}

// 0, the data set's restore error, or a VORNError.
uint32_t WriteDataSet(uint32_t connection, uint32_t dataSetHandle, uint32_t length, void *bytes) {
  const char *function = "WriteDataSet";
  if (bytes == nullptr || length == 0) return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  return RunInVornFrame(function, connection, 1, VORN_LEAVE_FAILS_SUCCESS,
                        [&](Connection *entered) {
                          return RESTORE_WriteDataSet(entered, dataSetHandle, length, bytes);
                        });
}

}  // extern "C"
