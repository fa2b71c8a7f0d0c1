// pending_operations.cc: placeholders for the operations of units that are
// not linked into the library yet (scans, data-set names, resources and
// options, the backup and restore paths, connects and release).
//
// A placeholder takes the connection handle as its first argument (callers
// pass the operation's full argument list; the rest is not read), runs the
// operation frame and answers VORN_ERR_INTERNAL, so a bad handle still gives
// VORN_ERR_INVALID_CONNECTION exactly as the real operation will.

#include "pending_operations.h"

#include "pending_calls.h"

#include "agent_operations.h"
#include "connection.h"
#include "debug_log.h"
#include "vorn_error.h"

namespace {

uint32_t PendingWork(const char *function, uint32_t handle) {
  return RunInVornFrame(function, handle, 0, [](Connection *) { return VORN_ERR_INTERNAL; });
}

}  // namespace

// Each row: slot, the operation's name (weakly referenced) and its
// placeholder.
#define VORN_PENDING_OPERATIONS(X)                         \
  X(2, ScanDataSetBegin) X(3, ScanNextDataSet)             \
  X(4, ScanDataSetEnd) X(5, SetRestoreOptions)             \
  X(6, OpenDataSetForBackup) X(7, OpenDataSetForRestore)   \
  X(8, RenameDataSet) X(9, SetArchiveStatus)               \
  X(10, ReadDataSet) X(11, WriteDataSet)                   \
  X(12, ScanTargetServiceName) X(13, ScanTargetServiceResource) \
  X(14, GetTargetScanTypeString) X(15, GetTargetSelectionTypeStr) \
  X(17, IsDataSetExcluded) X(19, ReturnToParent)           \
  X(20, ScanSupportedNameSpaces) X(22, CatDataSetName)     \
  X(23, ParseDataSetName) X(24, SeparateDataSetName)       \
  X(25, GetTargetResourceInfo) X(26, GetNameSpaceTypeInfo) \
  X(27, CloseDataSet) X(28, GetOpenModeOptionString)       \
  X(31, GetUnsupportedOptions) X(34, FixDataSetName)       \
  X(38, ScanDataSetContinue) X(53, PreScanSize)            \
  X(56, GetTargetResourceInfoEx)

extern "C" {
#define DECLARE_PENDING(slot, name)                                    \
  void name(void) VORN_WEAK;                               \
  static uint32_t Pending##name(uint32_t connection) {                 \
    return PendingWork(#name, connection);                             \
  }
VORN_PENDING_OPERATIONS(DECLARE_PENDING)
#undef DECLARE_PENDING

uint32_t PendingConnectToTargetServiceEx(uint32_t *, char *, char *, void *, int32_t) {
  return VornFrameFinish("ConnectToTargetServiceEx", VORN_ERR_INTERNAL);
}

uint32_t PendingConnectToTargetService(uint32_t *, char *, char *, void *) {
  return VornFrameFinish("ConnectToTargetService", VORN_ERR_INTERNAL);
}

// The release of a connection that the table holds; a null word gives
// VORN_ERR_INVALID_PARAMETER, a handle that names none
// VORN_ERR_INVALID_CONNECTION, and the caller's word is set to 0.
uint32_t PendingReleaseTargetService(uint32_t *connection) {
  if (connection == nullptr) return VornFrameFinish("ReleaseTargetService", VORN_ERR_INVALID_PARAMETER);
  Connection *removed = ConnectionTable_Remove(*connection, 1);
  uint32_t code = removed == nullptr ? VORN_ERR_INVALID_CONNECTION : DeleteConnection(removed);
  *connection = 0;
  return VornFrameFinish("ReleaseTargetService", code);
}
}  // extern "C"

namespace {

template <typename F>
PELKOperation Op(F function) {
  return reinterpret_cast<PELKOperation>(function);
}

struct PendingRow {
  uint32_t slot;
  void (*real)(void);
  PELKOperation placeholder;
};

const PendingRow kRows[] = {
#define PENDING_ROW(slot, name) {slot, name, Op(Pending##name)},
    VORN_PENDING_OPERATIONS(PENDING_ROW)
#undef PENDING_ROW
};

}  // namespace

uint32_t PendingSlotCount() { return sizeof(kRows) / sizeof(kRows[0]); }

PendingSlot PendingSlotAt(uint32_t index) {
  const PendingRow &row = kRows[index];
  return {row.slot, row.real != nullptr ? row.real : row.placeholder};
}
