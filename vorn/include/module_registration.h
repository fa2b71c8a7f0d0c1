/*
 * module_registration.h: the agent's four module records, its one operation
 * table and their registration with the data requester.
 *
 * The records and the table live in static storage from load to unload: the
 * data requester keeps their addresses. The table is filled once, fully,
 * before the first export; later registration calls only rewrite slots 0 and
 * 52 (plain or Talvex-emulation connects), each with one aligned pointer
 * store, so an operation dispatched while the table is rebuilt never meets
 * an empty slot.
 *
 * Registered flags are set only after a successful export and cleared only
 * after a successful withdrawal, so a failed withdrawal is tried again at the
 * next call. Registration runs on the start-up thread and on the cluster
 * tracking's threads, never two at once.
 */
#ifndef VORN_INCLUDE_MODULE_REGISTRATION_H_
#define VORN_INCLUDE_MODULE_REGISTRATION_H_

#include <stdint.h>

#include "pelk_module.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_MODULE_ID "vorn_LNXFS"
#define VORN_MODULE_MAJOR 6
#define VORN_MODULE_MINOR 50
#define VORN_MODULE_REVISION 0
#define VORN_SYSTEM_NAME "Linux"
#define VORN_SYSTEM_MAJOR 7
#define VORN_SYSTEM_MINOR 0
#define VORN_MODULE_FLAGS 0x20000u
#define VORN_CLUSTER_WORD 0xFFFFFFFFu

#define LOCAL_LINUX_NAME "Linux File System"
#define LOCAL_TALVEX_NAME "Talvex File System"
#define CLUSTER_LINUX_NAME "Linux Cluster File System"
#define CLUSTER_TALVEX_NAME "Talvex Cluster File System"

/* Slots of the operation table. */
enum VornOperationSlot {
  SLOT_CONNECT = 0, SLOT_RELEASE = 1, SLOT_SCAN_BEGIN = 2, SLOT_SCAN_NEXT = 3, SLOT_SCAN_END = 4,
  SLOT_SET_RESTORE_OPTIONS = 5, SLOT_OPEN_FOR_BACKUP = 6, SLOT_OPEN_FOR_RESTORE = 7,
  SLOT_RENAME = 8, SLOT_SET_ARCHIVE_STATUS = 9, SLOT_READ = 10, SLOT_WRITE = 11,
  SLOT_SCAN_TARGET_NAME = 12, SLOT_SCAN_TARGET_RESOURCE = 13, SLOT_SCAN_TYPE_STRING = 14,
  SLOT_SELECTION_TYPE_STRING = 15, SLOT_CONVERT_ERROR = 16, SLOT_IS_EXCLUDED = 17,
  SLOT_DELETE = 18, SLOT_RETURN_TO_PARENT = 19, SLOT_SCAN_NAME_SPACES = 20,
  SLOT_BUILD_RESOURCE_LIST = 21, SLOT_CAT_NAME = 22, SLOT_PARSE_NAME = 23,
  SLOT_SEPARATE_NAME = 24, SLOT_RESOURCE_INFO = 25, SLOT_NAME_SPACE_INFO = 26, SLOT_CLOSE = 27,
  SLOT_OPEN_MODE_STRING = 28, SLOT_SERVICE_TYPE = 29, SLOT_UNSUPPORTED_OPTIONS = 31,
  SLOT_TO_BE_IMPLEMENTED_1 = 32, SLOT_TO_BE_IMPLEMENTED_2 = 33, SLOT_FIX_NAME = 34,
  SLOT_BEGIN_RESTORE_SESSION = 35, SLOT_TO_BE_IMPLEMENTED_3 = 36, SLOT_TO_BE_IMPLEMENTED_4 = 37,
  SLOT_SCAN_CONTINUE = 38, SLOT_CONFIGURE = 51, SLOT_CONNECT_EX = 52, SLOT_PRE_SCAN_SIZE = 53,
  SLOT_API_VERSION = 54, SLOT_NAME_TYPES = 55, SLOT_RESOURCE_INFO_EX = 56
};

/* The records and their registered flags. */
extern ModuleRecord LocalLinuxModule;
extern ModuleRecord LocalTalvexModule;
extern ModuleRecord ClusterLinuxModule;
extern ModuleRecord ClusterTalvexModule;
extern uint32_t LocalLinuxRegistered;
extern uint32_t LocalTalvexRegistered;
extern uint32_t ClusterLinuxRegistered;
extern uint32_t ClusterTalvexRegistered;
/* The clusterWord the cluster records get (start-up sets it to -1). */
extern uint32_t ClusterRecordWord;
extern OperationTable VORNOperationTable;

/* Mode 1: Talvex-emulation connects in slots 0 and 52; else the plain ones. */
void FillOperationTable(uint32_t mode);
/* 0; the data requester's code of the first export that failed; or
 * VORN_ERR_INTERNAL when --vornMode is none of the three words. */
uint32_t RegisterWithPELK(void);
uint32_t RegisterClusterModuleWithPELK(void);
/* Withdraw the registered records of the pair (Linux, then Talvex); 0. */
uint32_t UnRegisterClusterModuleFromPELK(void);
uint32_t DeRegisterWithPELK(void);

/* True when the name is this host (first 48 characters, case ignored) or
 * the virtual server of a cluster target assigned to this node. */
int32_t IsLocalTargetName(const char *name);

/* The in-use check before an unload: the users of every registered record
 * (non-zero: message 63 printed, the count returned); else every connection
 * is removed and 0 (or the removal's code) is returned. */
uint32_t CheckVORNUnload(void);
uint32_t ConnNOP(uint32_t connection);
uint32_t NoConnNOP(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_MODULE_REGISTRATION_H_ */
