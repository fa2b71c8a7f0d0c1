// api_frame.cc: the frame every target-service operation runs in (enter,
// cluster check, leave, exit trace, normalisation). The frame's only shared
// state is the connection table, held for the look-up alone.

#include "agent_operations.h"
#include "connection.h"
#include "debug_log.h"
#include "pending_units.h"
#include "vorn_error.h"

namespace {

// The family is the high half of the code: 0xFFFD0012 shifts down to 0xFFFD and belongs, while 5
// shifts to 0 and does not.
bool InFamily(uint32_t code) {
  uint32_t family = code >> 16;
  return family == 0xFFFDu || family == 0xFFFBu;
}

}  // namespace

extern "C" {

Connection *VornFrameEnter(uint32_t handle) { return BecomeConnection(handle, nullptr); }

uint32_t VornFrameLeave(const char *function, uint32_t handle, Connection *connection,
                        uint32_t code, int32_t clusterCheck) {
  // The strict rule: a failed leave replaces even an error the operation already reported.
  return VornFrameLeaveWithRule(function, handle, connection, code, clusterCheck, VORN_LEAVE_FAILS);
}

uint32_t VornFrameLeaveWithRule(const char *function, uint32_t handle, Connection *connection,
                                uint32_t code, int32_t clusterCheck, int32_t leaveRule) {
  // Only a failed operation is checked, so a success is never overruled. The check reads the
  // record and therefore comes before the leave, after which nothing here touches it.
  if (clusterCheck != 0 && code != 0 && connection != nullptr && connection->isClusterTarget != 0 &&
      PendingCluster() != nullptr && connection->targetName != nullptr &&
      PendingCluster()->CheckClusterTargetOnThisNode(connection->targetName) != 0) {
    code = VORN_ERR_CLUSTER_TARGET_GONE;
  }
  if (LeaveConnectionRecord(handle, connection) != 0) {
    if (DEBUG_MESSAGE_ON(DBG_API_ERRORS))
      DebugPrintf(function, __LINE__, 3, "Failed to leave connection. Connection=%u, oldConn=%u.\n",
                  handle, 0u);
    // VORN_LEAVE_FAILS_SUCCESS turns only a 0 into the internal error, so the operation's own
    // error survives; any other rule just logs.
    if (leaveRule == VORN_LEAVE_FAILS || (leaveRule == VORN_LEAVE_FAILS_SUCCESS && code == 0))
      code = VORN_ERR_INTERNAL;
  }
  return code;
}

// Zero lies outside both families, hence its own test.
uint32_t VornNormaliseResult(uint32_t code) {
  return code != 0 && !InFamily(code) ? VORN_ERR_INTERNAL : code;
}

uint32_t VornFrameFinish(const char *function, uint32_t code) {
  if (DEBUG_EXIT_ON()) DebugTraceExit(function, code);
  uint32_t normal = VornNormaliseResult(code);
  // The first trace shows the raw code, this one what the engine receives.
  if (normal == VORN_ERR_INTERNAL && DEBUG_EXIT_ON()) DebugTraceExit(function, normal);
  return normal;
}

}  // extern "C"
