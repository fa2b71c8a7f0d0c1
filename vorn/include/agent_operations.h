/*
 * agent_operations.h: the operation frame every target-service operation
 * runs in, and the operations of the agent core that need no other unit.
 *
 * The frame (VornFrame*): entry trace, argument checks, enter the connection
 * named by the handle (VORN_ERR_INVALID_CONNECTION when it names none), the
 * work, for a connection to a cluster target the check that a failure was
 * not caused by the target leaving this node (VORN_ERR_CLUSTER_TARGET_GONE),
 * leave (VORN_ERR_INTERNAL when that fails), exit trace, and normalisation of
 * any code outside the 0xFFFD and 0xFFFB families to VORN_ERR_INTERNAL.
 *
 * All operations are extern "C", return 32-bit codes and never throw. They
 * run concurrently on the data requester's threads.
 */
#ifndef VORN_INCLUDE_AGENT_OPERATIONS_H_
#define VORN_INCLUDE_AGENT_OPERATIONS_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct Connection;

#define CONVERT_ERROR_TEXT_MAX 131  /* longest ConvertVORNError text with NUL */
#define SERVICE_VERSION_TEXT_MAX 5
#define API_VERSION_MAJOR 4
#define API_VERSION_MINOR 1
#define SUPPORTED_NAME_TYPES 3

/* Configure actions. */
#define CONFIGURE_RECREATE_LOGS      0x10001u
#define CONFIGURE_EXCLUDE_FLAGGED    0x10002u
#define CONFIGURE_CACHING            0x10003u
#define CONFIGURE_TREE_MIGRATION     0x10004u
#define CONFIGURE_MAIL_DATABASE      0x10005u
#define CONFIGURE_SKIPPED_LOG_PATH   0x20001u
#define CONFIGURE_ERROR_LOG_PATH     0x20002u
#define CONFIGURE_CODE_SET           0x20003u

/* ---- frame ---- */
/* Step 3: the connection of the handle with its use count raised, or NULL. */
struct Connection *VornFrameEnter(uint32_t handle);
/* What a failed leave does to an operation's result; operations differ. */
enum VornLeaveRule {
  VORN_LEAVE_FAILS = 0,          /* the result becomes VORN_ERR_INTERNAL */
  VORN_LEAVE_FAILS_SUCCESS = 1,  /* only a successful result does */
  VORN_LEAVE_LOGGED = 2          /* the failure is only logged */
};
/* Steps 5 and 6: cluster check (when clusterCheck is non-zero) and leave;
 * returns the code to go on with. VornFrameLeave is the VORN_LEAVE_FAILS
 * rule. */
uint32_t VornFrameLeave(const char *function, uint32_t handle, struct Connection *connection,
                        uint32_t code, int32_t clusterCheck);
uint32_t VornFrameLeaveWithRule(const char *function, uint32_t handle,
                                struct Connection *connection, uint32_t code,
                                int32_t clusterCheck, int32_t leaveRule);
/* Steps 7 and 8: exit trace and normalisation; returns the final code. */
uint32_t VornFrameFinish(const char *function, uint32_t code);
/* The normalisation alone. */
uint32_t VornNormaliseResult(uint32_t code);

/* ---- operations of the table ---- */
uint32_t ConvertVORNError(uint32_t connection, uint32_t code, char *text);
uint32_t GetTargetServiceApiVersion(uint32_t connection, uint32_t *major, uint32_t *minor);
uint32_t ConfigureTargetService(uint32_t connection, uint32_t action, uint64_t *argument);
uint32_t GetTargetServiceType(uint32_t connection, const char *targetName, char *type,
                              char *version);
uint32_t ToBeImplemented(void);
uint32_t BuildResourceList(uint32_t connection);
uint32_t BeginRestoreSession(uint32_t connection);
uint32_t DeleteDataSet(uint32_t connection, uint32_t dataSetHandle);
uint32_t GetSupportedNameTypes(uint32_t connection, uint32_t *types);
uint32_t TalvexEmulationConnectToTargetServiceEx(uint32_t *connection, char *targetName,
                                                 char *userName, void *authentication,
                                                 int32_t authenticationType);
uint32_t TalvexEmulationConnectToTargetService(uint32_t *connection, char *targetName,
                                               char *userName, void *authentication);

/* The connects and the release of the connection unit. */
uint32_t ConnectToTargetServiceEx(uint32_t *connection, char *targetName, char *userName,
                                  void *authentication, int32_t authenticationType);
uint32_t ConnectToTargetService(uint32_t *connection, char *targetName, char *userName,
                                void *authentication);
uint32_t ReleaseTargetService(uint32_t *connection);

/* Operations whose units are not in this library yet: each runs the frame
 * for its connection handle and answers VORN_ERR_INTERNAL (see
 * pending_operations.cc for the slots). */

#ifdef __cplusplus
}  /* extern "C" */

/* The frame as one call for C++ operations: work(connection) runs between
 * enter and leave; the result is traced and normalised. An exception from
 * the work (scratch strings that could not grow) becomes
 * VORN_ERR_OUT_OF_MEMORY, so nothing leaves the agent. */
template <typename Work>
uint32_t RunInVornFrame(const char *function, uint32_t handle, int32_t clusterCheck,
                        int32_t leaveRule, Work work) {
  struct Connection *connection = VornFrameEnter(handle);
  uint32_t code;
  if (connection == nullptr) {
    code = 0xFFFDFFE7u;
  } else {
    try {
      code = work(connection);
    } catch (...) {
      code = 0xFFFDFFC9u;
    }
    code = VornFrameLeaveWithRule(function, handle, connection, code, clusterCheck, leaveRule);
  }
  return VornFrameFinish(function, code);
}
template <typename Work>
uint32_t RunInVornFrame(const char *function, uint32_t handle, int32_t clusterCheck, Work work) {
  return RunInVornFrame(function, handle, clusterCheck, VORN_LEAVE_FAILS, work);
}
#endif

#endif  /* VORN_INCLUDE_AGENT_OPERATIONS_H_ */
