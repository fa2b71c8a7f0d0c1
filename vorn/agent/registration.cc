// registration.cc: the agent's module records, its one operation table and
// their registration with the data requester, the local-target check and
// the unload check.
//
// The table is filled completely once; later fills rewrite only slots 0 and
// 52 (the connects) with single pointer stores, so a caller dispatching
// through the table while a cluster registration rebuilds it always finds a
// filled slot.

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "agent_globals.h"
#include "agent_operations.h"
#include "backup_operations.h"
#include "connection.h"
#include "debug_log.h"
#include "message_catalogue.h"
#include "module_registration.h"
#include "pending_units.h"
#include "restore_options.h"
#include "scan_operations.h"
#include "vorn_error.h"

namespace {

// Set by the first FillOperationTable call and not cleared in this unit, so the memset in
// FillAllSlots does not run again over a table that exported records already point to.
bool g_tableFilled = false;

template <typename F>
PELKOperation Op(F function) {
  // The cast changes only the pointer type. Calling through it is defined only with the function's
  // own signature, so a new operation must take exactly the parameters that callers of its slot
  // pass.
  return reinterpret_cast<PELKOperation>(function);
}

// The release store pairs with an acquire load of the entry, so a reader that sees the new pointer
// also sees the writes made before it. The number and pad are plain stores, but a rewrite puts
// back the values already there: slot 52 gets number 52 each time.
void SetSlot(uint32_t slot, PELKOperation entry) {
  OperationSlot &row = VORNOperationTable.slots[slot];
  __atomic_store_n(&row.entry, entry, __ATOMIC_RELEASE);
  row.operationNumber = static_cast<uint16_t>(slot);
  row.pad = 0;
}

PELKOperation PlainConnect() { return Op(ConnectToTargetService); }
PELKOperation PlainConnectEx() { return Op(ConnectToTargetServiceEx); }

// Leaves the two connect slots null after the memset. FillOperationTable, the caller, sets them
// straight afterwards, so this must finish before any record that points to the table is exported.
// A slot with no line here keeps a null entry and number 0.
void FillAllSlots() {
  memset(&VORNOperationTable, 0, sizeof(VORNOperationTable));
  SetSlot(SLOT_RELEASE, Op(ReleaseTargetService));
  SetSlot(SLOT_SCAN_BEGIN, Op(ScanDataSetBegin));
  SetSlot(SLOT_SCAN_NEXT, Op(ScanNextDataSet));
  SetSlot(SLOT_SCAN_END, Op(ScanDataSetEnd));
  SetSlot(SLOT_SET_RESTORE_OPTIONS, Op(SetRestoreOptions));
  SetSlot(SLOT_OPEN_FOR_BACKUP, Op(OpenDataSetForBackup));
  SetSlot(SLOT_OPEN_FOR_RESTORE, Op(OpenDataSetForRestore));
  SetSlot(SLOT_RENAME, Op(RenameDataSet));
  SetSlot(SLOT_SET_ARCHIVE_STATUS, Op(SetArchiveStatus));
  SetSlot(SLOT_READ, Op(ReadDataSet));
  SetSlot(SLOT_WRITE, Op(WriteDataSet));
  SetSlot(SLOT_SCAN_TARGET_NAME, Op(ScanTargetServiceName));
  SetSlot(SLOT_SCAN_TARGET_RESOURCE, Op(ScanTargetServiceResource));
  SetSlot(SLOT_SCAN_TYPE_STRING, Op(GetTargetScanTypeString));
  SetSlot(SLOT_SELECTION_TYPE_STRING, Op(GetTargetSelectionTypeStr));
  SetSlot(SLOT_IS_EXCLUDED, Op(IsDataSetExcluded));
  SetSlot(SLOT_RETURN_TO_PARENT, Op(ReturnToParent));
  SetSlot(SLOT_SCAN_NAME_SPACES, Op(ScanSupportedNameSpaces));
  SetSlot(SLOT_CAT_NAME, Op(CatDataSetName));
  SetSlot(SLOT_PARSE_NAME, Op(ParseDataSetName));
  SetSlot(SLOT_SEPARATE_NAME, Op(SeparateDataSetName));
  SetSlot(SLOT_RESOURCE_INFO, Op(GetTargetResourceInfo));
  SetSlot(SLOT_NAME_SPACE_INFO, Op(GetNameSpaceTypeInfo));
  SetSlot(SLOT_CLOSE, Op(CloseDataSet));
  SetSlot(SLOT_OPEN_MODE_STRING, Op(GetOpenModeOptionString));
  SetSlot(SLOT_UNSUPPORTED_OPTIONS, Op(GetUnsupportedOptions));
  SetSlot(SLOT_FIX_NAME, Op(FixDataSetName));
  SetSlot(SLOT_SCAN_CONTINUE, Op(ScanDataSetContinue));
  SetSlot(SLOT_PRE_SCAN_SIZE, Op(PreScanSize));
  SetSlot(SLOT_RESOURCE_INFO_EX, Op(GetTargetResourceInfoEx));
  SetSlot(SLOT_CONVERT_ERROR, Op(ConvertVORNError));
  SetSlot(SLOT_DELETE, Op(DeleteDataSet));
  SetSlot(SLOT_BUILD_RESOURCE_LIST, Op(BuildResourceList));
  SetSlot(SLOT_SERVICE_TYPE, Op(GetTargetServiceType));
  // Four slots share one function, so a caller that dispatches through them finds an entry instead
  // of a null pointer.
  SetSlot(SLOT_TO_BE_IMPLEMENTED_1, Op(ToBeImplemented));
  SetSlot(SLOT_TO_BE_IMPLEMENTED_2, Op(ToBeImplemented));
  SetSlot(SLOT_BEGIN_RESTORE_SESSION, Op(BeginRestoreSession));
  SetSlot(SLOT_TO_BE_IMPLEMENTED_3, Op(ToBeImplemented));
  SetSlot(SLOT_TO_BE_IMPLEMENTED_4, Op(ToBeImplemented));
  SetSlot(SLOT_CONFIGURE, Op(ConfigureTargetService));
  SetSlot(SLOT_API_VERSION, Op(GetTargetServiceApiVersion));
  SetSlot(SLOT_NAME_TYPES, Op(GetSupportedNameTypes));
}

// Builds everything but the display name, which RegisterPair sets just before export. Only the
// Linux records pass through here; each Talvex record is cloned from its Linux partner.
void FillRecord(ModuleRecord *record, uint32_t clusterWord) {
  memset(record, 0, sizeof(*record));
  record->header = 0;
  snprintf(record->id, sizeof(record->id), "%s", VORN_MODULE_ID);
  // Counts the whole constant, while the snprintf above cuts the text to fit the field. The two
  // agree only while VORN_MODULE_ID fits in record->id with its terminator, and its length must
  // also fit in 8 bits.
  record->idLength = static_cast<uint8_t>(strlen(VORN_MODULE_ID));
  record->marker = 1;
  record->operationCount = PELK_OPERATION_SLOTS;
  record->reserved = 0;
  // Every record shares this one table, so a change of the connect slots takes effect at once for
  // records exported earlier too.
  record->operations = &VORNOperationTable;
  record->flags = VORN_MODULE_FLAGS;
  record->clusterWord = clusterWord;
  snprintf(record->moduleName, sizeof(record->moduleName), "%s", VORN_MODULE_NAME);
  snprintf(record->systemName, sizeof(record->systemName), "%s", VORN_SYSTEM_NAME);
  record->systemMajor = VORN_SYSTEM_MAJOR;
  record->systemMinor = VORN_SYSTEM_MINOR;
  record->systemRevision = 0;
  record->moduleMajor = VORN_MODULE_MAJOR;
  record->moduleMinor = VORN_MODULE_MINOR;
  record->moduleRevision = VORN_MODULE_REVISION;
}

// Clearing the field first leaves no tail of an earlier, longer name behind the terminator. A name
// that does not fit is cut.
void SetDisplayName(ModuleRecord *record, const char *name) {
  memset(record->displayName, 0, sizeof(record->displayName));
  snprintf(record->displayName, sizeof(record->displayName), "%s", name);
}

// Exports the Linux record and then the Talvex copy as the mode asks.
uint32_t RegisterPair(ModuleRecord *linuxRecord, uint32_t *linuxFlag, const char *linuxName,
                      ModuleRecord *talvexRecord, uint32_t *talvexFlag, const char *talvexName) {
  int32_t mode = GetVornMode();
  // Nothing has been exported yet, so both flags keep their values.
  if (mode == VORN_MODE_UNKNOWN) return VORN_ERR_INTERNAL;
  if (mode == VORN_MODE_LINUX || mode == VORN_MODE_DUAL) {
    SetDisplayName(linuxRecord, linuxName);
    uint32_t code = QZKRExportModuleToPELK(linuxRecord);
    if (code != 0) return code;
    *linuxFlag = 1;
  }
  if (mode == VORN_MODE_TALVEX || mode == VORN_MODE_DUAL) {
    // Switches the connects before the Talvex record becomes visible. In Dual mode the Linux
    // record was exported a moment ago with whatever connects the table then held, and from here
    // on it uses the emulation ones as well.
    FillOperationTable(1);
    // In Talvex mode the Linux record serves purely as the template: it is filled but not
    // exported, and its flag is not set here.
    memcpy(talvexRecord, linuxRecord, sizeof(*talvexRecord));
    SetDisplayName(talvexRecord, talvexName);
    uint32_t code = QZKRExportModuleToPELK(talvexRecord);
    // In Dual mode the Linux record stays exported with its flag at 1 when this fails, so a later
    // WithdrawPair still retracts it.
    if (code != 0) return code;
    *talvexFlag = 1;
  }
  return 0;
}

// Handles each record by its own flag, so a pair that was only half registered is withdrawn
// correctly. When a retraction fails the flag stays 1: a later call tries again, and
// CheckVORNUnload goes on counting that record's users. The failure code goes to the debug log,
// not to the caller.
void WithdrawPair(const char *function, ModuleRecord *linuxRecord, uint32_t *linuxFlag,
                  const char *linuxName, ModuleRecord *talvexRecord, uint32_t *talvexFlag,
                  const char *talvexName) {
  struct Member {
    ModuleRecord *record;
    uint32_t *flag;
    const char *name;
  };
  const Member pair[] = {{linuxRecord, linuxFlag, linuxName},
                         {talvexRecord, talvexFlag, talvexName}};
  for (const Member &member : pair) {
    if (*member.flag == 0) continue;
    SetDisplayName(member.record, member.name);
    uint32_t code = QZKRRetractModuleFromPELK(member.record);
    if (code == 0) {
      *member.flag = 0;
    } else if (DEBUG_MESSAGE_ON(DBG_CLOSE)) {
      DebugPrintf(function, __LINE__, 1, "UnRegisterClusterModuleFromPELK ccode=%x\n", code);
    }
  }
}

}  // namespace

extern "C" {

// The registration calls hand out the addresses of these records, and CheckVORNUnload reads their
// display names later, so they need static storage.
ModuleRecord LocalLinuxModule = {};
ModuleRecord LocalTalvexModule = {};
ModuleRecord ClusterLinuxModule = {};
ModuleRecord ClusterTalvexModule = {};
// RegisterPair sets a flag after its record's export succeeds, and WithdrawPair clears it after
// the retraction succeeds.
uint32_t LocalLinuxRegistered = 0;
uint32_t LocalTalvexRegistered = 0;
uint32_t ClusterLinuxRegistered = 0;
uint32_t ClusterTalvexRegistered = 0;
// Copied into the cluster record when it is filled, so a new value takes effect at the next
// cluster registration.
uint32_t ClusterRecordWord = VORN_CLUSTER_WORD;
// Packed slots sit at 12-byte strides; aligning the table keeps the two
// slots that are rewritten while callers may read them (0 and 52) 8-byte
// aligned within one cache line, so their stores cannot tear.
alignas(64) OperationTable VORNOperationTable = {};

// Mode 1 selects the emulation connects and any other value the plain ones. The full fill has to
// come first, because its memset would wipe the connects.
void FillOperationTable(uint32_t mode) {
  if (!g_tableFilled) {
    FillAllSlots();
    g_tableFilled = true;
  }
  if (mode == 1) {
    SetSlot(SLOT_CONNECT, Op(TalvexEmulationConnectToTargetService));
    SetSlot(SLOT_CONNECT_EX, Op(TalvexEmulationConnectToTargetServiceEx));
  } else {
    SetSlot(SLOT_CONNECT, PlainConnect());
    SetSlot(SLOT_CONNECT_EX, PlainConnectEx());
  }
}

// Starts with the plain connects. In Talvex or Dual mode RegisterPair then calls
// FillOperationTable(1), so the table ends up with the emulation connects.
uint32_t RegisterWithPELK(void) {
  FillOperationTable(0);
  FillRecord(&LocalLinuxModule, 0);
  return RegisterPair(&LocalLinuxModule, &LocalLinuxRegistered, LOCAL_LINUX_NAME,
                      &LocalTalvexModule, &LocalTalvexRegistered, LOCAL_TALVEX_NAME);
}

uint32_t RegisterClusterModuleWithPELK(void) {
  // In Talvex or Dual mode the connects must stay the emulation ones for
  // the local records that already use this table.
  int32_t mode = GetVornMode();
  FillOperationTable(mode == VORN_MODE_TALVEX || mode == VORN_MODE_DUAL ? 1 : 0);
  FillRecord(&ClusterLinuxModule, ClusterRecordWord);
  ClusterLinuxModule.useCount = 0;
  uint32_t code = RegisterPair(&ClusterLinuxModule, &ClusterLinuxRegistered, CLUSTER_LINUX_NAME,
                               &ClusterTalvexModule, &ClusterTalvexRegistered,
                               CLUSTER_TALVEX_NAME);
  VORN_DEBUG_EXIT(code);
  return code;
}

// Answers 0 even when a retraction failed; the flag left at 1 shows it.
uint32_t UnRegisterClusterModuleFromPELK(void) {
  WithdrawPair(__func__, &ClusterLinuxModule, &ClusterLinuxRegistered, CLUSTER_LINUX_NAME,
               &ClusterTalvexModule, &ClusterTalvexRegistered, CLUSTER_TALVEX_NAME);
  VORN_DEBUG_EXIT(0);
  return 0;
}

uint32_t DeRegisterWithPELK(void) {
  WithdrawPair(__func__, &LocalLinuxModule, &LocalLinuxRegistered, LOCAL_LINUX_NAME,
               &LocalTalvexModule, &LocalTalvexRegistered, LOCAL_TALVEX_NAME);
  VORN_DEBUG_EXIT(0);
  return 0;
}

// Answers 1 for a local name and 0 otherwise, null included. The comparison ignores case and looks
// at no more than LOCAL_SERVER_NAME_SIZE bytes. Without the cluster unit only the server's own
// name counts as local.
int32_t IsLocalTargetName(const char *name) {
  if (name == nullptr) return 0;
  if (strncasecmp(name, LocalServerName, LOCAL_SERVER_NAME_SIZE) == 0) return 1;
  // The cluster tracking answers 0 for a target on this node.
  const ClusterCalls *cluster = PendingCluster();
  return cluster != nullptr && cluster->IsClusterTarget(name) == 0 ? 1 : 0;
}

// Answers 0 when the module may unload. Otherwise the result is either the number of users or the
// failure code of the connection shutdown, so callers can rely only on zero against nonzero.
uint32_t CheckVORNUnload(void) {
  struct Registered {
    const ModuleRecord *record;
    const uint32_t *flag;
  };
  const Registered records[] = {{&LocalLinuxModule, &LocalLinuxRegistered},
                                {&LocalTalvexModule, &LocalTalvexRegistered},
                                {&ClusterLinuxModule, &ClusterLinuxRegistered},
                                {&ClusterTalvexModule, &ClusterTalvexRegistered}};
  uint32_t users = 0;
  for (const Registered &entry : records) {
    // A record that is not exported may have an empty or outdated display name, so it is not
    // looked up.
    if (*entry.flag == 0) continue;
    // Read under the registry's lock, which guards every change of it.
    uint32_t count = 0;
    // Looks the module up by the name it was exported under. A failed lookup adds nothing; counts
    // of 2 and 1 from two records give 3 users.
    if (PELKFindModule(entry.record->displayName, nullptr, &count) == 0) users += count;
  }
  if (users != 0) {
    // The catalogue text is the format string, so it may contain at most one conversion, a %s for
    // the module name.
    printf(GetMessageText(63), VORN_MODULE_NAME);
    fflush(stdout);
    return users;
  }
  // Reached only with no users left, since shutting the connection services down earlier would cut
  // off callers still counted above.
  uint32_t code = ShutDownVORNConnectionServices();
  if (code != 0) {
    printf(GetMessageText(63), VORN_MODULE_NAME);
    fflush(stdout);
    return code;
  }
  VORN_DEBUG_EXIT(0);
  return 0;
}

// Checks a handle by entering its connection and leaving it again. A handle that cannot be entered
// gives VORN_ERR_INVALID_CONNECTION, while a failed leave is only logged and the answer is still
// 0.
uint32_t ConnNOP(uint32_t connection) {
  Connection *entered = VornFrameEnter(connection);
  if (entered == nullptr) {
    VORN_DEBUG_PRINT(DBG_CONNECTIONS, 3, "Failed to become connection.\n");
    VORN_DEBUG_EXIT(VORN_ERR_INVALID_CONNECTION);
    return VORN_ERR_INVALID_CONNECTION;
  }
  if (LeaveConnectionRecord(connection, entered) != 0)
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "Failed to leave connection. Connection=%u, oldConn=%u.\n",
                     connection, 0u);
  VORN_DEBUG_EXIT(0);
  return 0;
}

uint32_t NoConnNOP(void) { return 0; }

}  // extern "C"
