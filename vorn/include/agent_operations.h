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

#include "krvut_strings.h"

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

/* The name operations (name_operations.cc, name_operations_rename.cc). */
uint32_t GetNameSpaceTypeInfo(uint32_t connection, uint32_t nameSpace, uint16_t *reverseOrder,
                              QZKRString **volumeSeparator, QZKRString **pathSeparator);
uint32_t CatDataSetName(uint32_t connection, uint32_t nameSpace, const char *parent,
                        const char *child, uint32_t childIsParent, void **result);
uint32_t SeparateDataSetName(uint32_t connection, uint32_t nameSpace, const char *name,
                             void **parent, void **child);
uint32_t ParseDataSetName(uint32_t connection, uint32_t nameSpace, char *name, uint16_t *count,
                          void **namePositions, void **separatorPositions);
uint32_t FixDataSetName(uint32_t connection, const char *name, uint32_t nameSpace,
                        uint32_t parentFlag, uint32_t wildcardsInLastElement,
                        QZKRString **result);
uint32_t RenameDataSet(uint32_t connection, uint32_t sequence, uint32_t nameSpace,
                       const char *newName);

/* The resource and option operations (resource_operations*.cc). */
uint32_t ScanTargetServiceName(uint32_t connection, uint32_t *sequence, const char *pattern,
                               char *targetName);
uint32_t ScanTargetServiceResource(uint32_t connection, uint32_t *sequence, char *name);
uint32_t ScanSupportedNameSpaces(uint32_t connection, uint32_t *sequence, const char *resourceName,
                                 uint32_t *nameSpaceType, char *nameSpaceName);
uint32_t GetTargetResourceInfo(uint32_t connection, const char *resourceName, uint16_t *blockSize,
                               uint32_t *totalBlocks, uint32_t *freeBlocks, uint16_t *reserved16,
                               uint32_t *reserved1, uint32_t *reserved2, uint32_t *reserved3,
                               uint32_t *reserved4, uint32_t *reserved5);
uint32_t GetTargetResourceInfoEx(uint32_t connection, const char *resourceName, uint32_t *length,
                                 void *buffer);
uint32_t GetTargetScanTypeString(uint32_t connection, uint32_t scanTypeBit, char *text,
                                 uint32_t *requiredMask, uint32_t *excludedMask);
uint32_t GetTargetSelectionTypeStr(uint32_t connection, uint32_t selectionType, char *excludeText,
                                   char *includeText);
uint32_t GetOpenModeOptionString(uint32_t connection, uint32_t optionBit, char *text);
uint32_t GetUnsupportedOptions(uint32_t connection, uint32_t *firstMask, uint32_t *secondMask);

/* The restore operations (restore_operations.cc). */
uint32_t OpenDataSetForRestore(uint32_t connection, uint32_t parentHandle, void *nameList,
                               uint32_t openMode, uint32_t *handle);
uint32_t WriteDataSet(uint32_t connection, uint32_t dataSetHandle, uint32_t length, void *bytes);
/* The restore options (slot 5) and the exclusion question (slot 17) are in
 * restore_options.h. */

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
