// small_operations.cc: the operations of the table that need no other unit:
// error texts, API version, configuration actions, target type, the
// not-supported placeholder, the calls that only check the connection,
// deletion of a data set, name types and the Talvex-emulation connects.
//
// Each runs in the operation frame (agent_operations.h). Configuration
// actions write the connection's words without its parameter lock, as the
// parameter push is the only other writer and writes whole words.

#include <cstdio>
#include <cstring>

#include "agent_globals.h"
#include "agent_operations.h"
#include "backup_job.h"
#include "charconv.h"
#include "connection.h"
#include "debug_log.h"
#include "message_catalogue.h"
#include "module_registration.h"
#include "quillpost.h"
#include "vorn_error.h"

namespace {

// GetTargetServiceType hands this to snprintf as the size of the caller's type buffer, so a caller
// must provide at least 64 bytes.
constexpr size_t kServiceTypeMax = 64;  // the type text is the catalogue's "Linux"

// Logs the failure and nothing more; the caller still has to turn its own result into
// VORN_ERR_INTERNAL. The function name comes from the caller, while __LINE__ is the line in this
// helper.
void LeaveFailedLine(const char *function, uint32_t handle) {
  if (DEBUG_MESSAGE_ON(DBG_API_ERRORS))
    DebugPrintf(function, __LINE__, 3, "Failed to leave connection. Connection=%u, oldConn=%u.\n",
                handle, 0u);
}

// Enter and leave only.
uint32_t EnterAndLeave(const char *function, uint32_t handle) {
  Connection *connection = VornFrameEnter(handle);
  // This value stands when VornFrameEnter gives no connection; there is then nothing to leave, and
  // the code goes straight to VornFrameFinish.
  uint32_t code = VORN_ERR_INVALID_CONNECTION;
  if (connection != nullptr) {
    code = 0;
    // Leaving can fail although entering succeeded, for example when the connection was taken out
    // of the table in between, so a good result is replaced here.
    if (LeaveConnectionRecord(handle, connection) != 0) {
      LeaveFailedLine(function, handle);
      code = VORN_ERR_INTERNAL;
    }
  }
  return VornFrameFinish(function, code);
}

// The conversion library and LocaleIsUTF8 are global, so a change asked for through one connection
// reaches the whole process; codeSetChanged alone belongs to the connection.
uint32_t RestartCodeSet(Connection *connection, const char *codeSet) {
  KRShutDownUniLibrary(nullptr);
  if (KRInitUniLibrary(codeSet) != 0) {
    // The library is already shut down at this point, so a refused name must be followed by a new
    // start with the code set from the switch, or with nullptr when that switch is empty. The
    // connection's codeSetChanged keeps its old value.
    KRInitUniLibrary(SwitchUseCodeset[0] != '\0' ? SwitchUseCodeset : nullptr);
    return VORN_ERR_INVALID_PARAMETER;
  }
  // Cleared for whatever name was accepted, "UTF-8" included.
  LocaleIsUTF8 = 0;
  connection->codeSetChanged = 1;
  return 0;
}

// Must run between enter and leave, since it writes into the connection. What argument means
// depends on the action: a pointer to a number, the address of a text, or nothing. The actions
// that use it refuse nullptr before reading it.
uint32_t Configure(Connection *connection, uint32_t action, uint64_t *argument) {
  switch (action) {
    // Action 0 counts as a bad parameter, whereas an unknown action reaches the default case and
    // is reported as an unsupported option.
    case 0:
      return VORN_ERR_INVALID_PARAMETER;
    case CONFIGURE_RECREATE_LOGS:
      return CONN_RecreateLogs(connection);
    case CONFIGURE_EXCLUDE_FLAGGED:
      connection->excludeBackupFlaggedVolumes = 1;
      return 0;
    case CONFIGURE_CACHING:
      if (argument == nullptr) return VORN_ERR_INVALID_PARAMETER;
      // The sense is inverted: an argument of 0 stores 1 (caching off), and an argument of 7
      // stores 0.
      connection->cachingDisabled = *argument == 0 ? 1 : 0;
      return 0;
    case CONFIGURE_TREE_MIGRATION:
      if (argument == nullptr) return VORN_ERR_INVALID_PARAMETER;
      connection->treeMigrationWord = *argument;
      return 0;
    case CONFIGURE_MAIL_DATABASE:
      if (argument == nullptr) return VORN_ERR_INVALID_PARAMETER;
      // The caller's number is stored as it is, not reduced to 0 or 1; any non-zero value loads
      // the engine and 0 unloads it.
      connection->mailDatabaseEnabled = *argument;
      if (*argument != 0) {
        LoadQuillpostEngine(connection->mailEngine);
      } else {
        UnloadQuillpostEngine(connection->mailEngine);
      }
      return 0;
    case CONFIGURE_SKIPPED_LOG_PATH:
    case CONFIGURE_ERROR_LOG_PATH: {
      if (argument == nullptr) return VORN_ERR_INVALID_PARAMETER;
      // Both log paths share one call, where 1 selects the error log and 0 the skipped log. The
      // argument is itself the path text, not a pointer to a number.
      int32_t which = action == CONFIGURE_ERROR_LOG_PATH ? 1 : 0;
      return ConfigureLog(connection, reinterpret_cast<const char *>(argument), which);
    }
    case CONFIGURE_CODE_SET:
      if (argument == nullptr) return VORN_ERR_INVALID_PARAMETER;
      return RestartCodeSet(connection, reinterpret_cast<const char *>(argument));
    default:
      return VORN_ERR_OPTION_NOT_SUPPORTED;
  }
}

// The order of the tests matters: scanControl is checked before its scanType is read. The last
// test protects DeleteWork, which writes to info->attributes as soon as this returns true.
bool PurgeBeforeDelete(const JobRecord *job, const DataSetRecord *dataSet) {
  return dataSet->isDirectory == 0 && job->scanControl != nullptr &&
         (job->scanControl->scanType & JOB_OPTION_PURGE_IMMEDIATE) != 0 && dataSet->info != nullptr;
}

// One handle names both the job and the data set within it: 0x00010005 is position 5 of job number
// 1. A failed lookup of either gives the same sequence number error.
uint32_t DeleteWork(Connection *connection, uint32_t handle) {
  JobRecord *job = JOB_FindJob(connection, handle);
  DataSetRecord *dataSet = job != nullptr ? JOB_FindDataSet(job, handle) : nullptr;
  if (dataSet == nullptr) return VORN_ERR_INVALID_SEQUENCE_NUMBER;
  // A data set of another kind, or one without a table, is answered with 0 and no file-system call
  // is made.
  if (dataSet->fileSystemKind != FS_KIND_CHOSEN || dataSet->fsTable == nullptr) return 0;
  const FSTableView *table = dataSet->fsTable;
  // Without entry information there is no attribute word to mark; the entry
  // is then deleted without the purge.
  if (PurgeBeforeDelete(job, dataSet)) {
    // The bit is added to the attributes already there, so 0x20 becomes 0x10020, and the whole
    // word is passed on to the purge call.
    dataSet->info->attributes |= ZINFO_ATTR_PURGE_IMMEDIATE;
    auto purge = reinterpret_cast<FSDeleteSetPurgeFn>(table->slots[FS_SLOT_DELETE_SET_PURGE]);
    // Marking for purge does not decide the outcome: the slot may be empty, its result is not
    // looked at, and the deletion below follows in either case.
    if (purge != nullptr) purge(&dataSet->fileHandle, dataSet->info->attributes);
  }
  auto deleteFile = reinterpret_cast<FSDeleteFileFn>(table->slots[FS_SLOT_DELETE_FILE]);
  // An empty slot and a non-zero answer from the file system are reported alike, so the caller
  // cannot tell them apart.
  if (deleteFile == nullptr || deleteFile(&dataSet->fileHandle, 1) != 0) return VORN_ERR_DELETE_DATA_SET;
  return 0;
}

// Marks a new connection as made through an emulation connect. When the
// connection cannot be entered or left, the engine gets an error, so the
// connection is released again instead of staying behind unused.
uint32_t MarkEmulation(const char *function, uint32_t *out, uint32_t code) {
  // A failed connect passes through with its own code; the handle is not read, as it need not name
  // a connection.
  if (code != 0 || out == nullptr) return code;
  uint32_t handle = *out;
  Connection *connection = BecomeConnection(handle, nullptr);
  uint32_t result = 0;
  if (connection == nullptr) {
    if (DEBUG_MESSAGE_ON(DBG_API_IN_OUT))
      DebugPrintf(function, __LINE__, 3, "Function BecomeConnection failed\n");
    result = VORN_ERR_INTERNAL;
  } else {
    connection->emulation = 1;
    if (LeaveConnectionRecord(handle, connection) != 0) {
      if (DEBUG_MESSAGE_ON(DBG_API_IN_OUT))
        DebugPrintf(function, __LINE__, 3, "Function LeaveConnection failed\n");
      result = VORN_ERR_INTERNAL;
    }
  }
  if (result != 0) {
    // ReleaseTargetService takes a pointer and clears the word behind it, so it works on a copy;
    // the engine's own word is then set to 0 so that it keeps no handle to a released connection.
    uint32_t release = handle;
    ReleaseTargetService(&release);
    *out = 0;
  }
  return result;
}

}  // namespace

extern "C" {

// The first argument is ignored, so no connection is needed. The text buffer must hold
// CONVERT_ERROR_TEXT_MAX bytes; for an unknown code it is left untouched.
uint32_t ConvertVORNError(uint32_t, uint32_t code, char *text) {
  const VORNErrorInfo *info = GetVORNErrorInfo(code);
  if (info == nullptr || text == nullptr) {
    VORN_DEBUG_EXIT(VORN_ERR_INVALID_MESSAGE_NUMBER);
    return VORN_ERR_INVALID_MESSAGE_NUMBER;
  }
  const char *own = VORNErrorOwnText(code);
  // Catalogue numbers count upwards from 256 as the low half of the code counts down from 0xFFFF:
  // 0xFFFDFFFF gives 256, and 0xFFFDFFE7 gives 256 + 24 = 280. A code with its own text shows
  // number 0 instead.
  int32_t number = own != nullptr ? 0 : static_cast<int32_t>(256 + (0xFFFFu - (code & 0xFFFFu)));
  const char *message = own != nullptr ? own : GetMessageText(static_cast<uint32_t>(number));
  snprintf(text, CONVERT_ERROR_TEXT_MAX, "(%s %u.%u.%u %d) %s", "libvornfs.so", VORN_MODULE_MAJOR,
           VORN_MODULE_MINOR, VORN_MODULE_REVISION, number, message);
  VORN_DEBUG_EXIT(0);
  return 0;
}

uint32_t GetTargetServiceApiVersion(uint32_t connection, uint32_t *major, uint32_t *minor) {
  VORN_DEBUG_PRINT(DBG_API_IN_OUT, 3, "IN: conn=%x\n", connection);
  // Checked before the handle, so a missing output pointer is reported even when the connection is
  // invalid too.
  if (major == nullptr || minor == nullptr) return VORN_ERR_INVALID_PARAMETER;
  Connection *entered = VornFrameEnter(connection);
  if (entered == nullptr) return VORN_ERR_INVALID_CONNECTION;
  *major = API_VERSION_MAJOR;
  *minor = API_VERSION_MINOR;
  // Both version words are already stored here, so a failed leave returns an error with the
  // outputs filled.
  uint32_t code = 0;
  if (LeaveConnectionRecord(connection, entered) != 0) {
    LeaveFailedLine(__func__, connection);
    code = VORN_ERR_INTERNAL;
  }
  VORN_DEBUG_PRINT(DBG_API_IN_OUT, 3, "OUT: major=%x, minor=%x\n", *major, *minor);
  return code;
}

uint32_t ConfigureTargetService(uint32_t connection, uint32_t action, uint64_t *argument) {
  VORN_DEBUG_PRINT(DBG_API_IN_OUT, 3, "IN: conn=%x, action=%x\n", connection, action);
  Connection *entered = VornFrameEnter(connection);
  if (entered == nullptr) return VornFrameFinish(__func__, VORN_ERR_INVALID_CONNECTION);
  uint32_t code = Configure(entered, action, argument);
  // The result of Configure goes through the leave step, which gives the code that is finally
  // reported; an action may have taken effect even when that code is an error.
  code = VornFrameLeave(__func__, connection, entered, code, 0);
  return VornFrameFinish(__func__, code);
}

// The first argument is ignored, and success depends on the name being that of this node. With any
// other name, or a null pointer, both output texts keep their contents.
uint32_t GetTargetServiceType(uint32_t, const char *targetName, char *type, char *version) {
  uint32_t code = VORN_ERR_INVALID_PARAMETER;
  if (targetName != nullptr && type != nullptr && version != nullptr &&
      IsLocalTargetName(targetName)) {
    snprintf(type, kServiceTypeMax, "%s", GetMessageText(MSG_LINUX));
    // The minor number is padded to two digits, so 7 and 0 give "7.00".
    snprintf(version, SERVICE_VERSION_TEXT_MAX, "%d.%02d", VORN_SYSTEM_MAJOR, VORN_SYSTEM_MINOR);
    code = 0;
  }
  return VornFrameFinish(__func__, code);
}

uint32_t ToBeImplemented(void) { return VORN_ERR_NOT_SUPPORTED; }

uint32_t BuildResourceList(uint32_t connection) { return EnterAndLeave(__func__, connection); }

uint32_t BeginRestoreSession(uint32_t connection) { return EnterAndLeave(__func__, connection); }

uint32_t DeleteDataSet(uint32_t connection, uint32_t dataSetHandle) {
  VORN_DEBUG_PRINT(DBG_API_IN_OUT, 3, "IN: conn=%x, seq=%x\n", connection, dataSetHandle);
  // The frame enters and leaves the connection around the lambda, so DeleteWork can return from
  // any point without a leave of its own.
  return RunInVornFrame(__func__, connection, 1, [dataSetHandle](Connection *entered) {
    return DeleteWork(entered, dataSetHandle);
  });
}

uint32_t GetSupportedNameTypes(uint32_t connection, uint32_t *types) {
  Connection *entered = VornFrameEnter(connection);
  if (entered == nullptr) return VornFrameFinish(__func__, VORN_ERR_INVALID_CONNECTION);
  // A null pointer is accepted here, and the call then serves as a plain check of the handle.
  if (types != nullptr) *types = SUPPORTED_NAME_TYPES;
  uint32_t code = 0;
  if (LeaveConnectionRecord(connection, entered) != 0) {
    LeaveFailedLine(__func__, connection);
    code = VORN_ERR_INTERNAL;
  }
  return VornFrameFinish(__func__, code);
}

uint32_t TalvexEmulationConnectToTargetServiceEx(uint32_t *connection, char *targetName,
                                                 char *userName, void *authentication,
                                                 int32_t authenticationType) {
  uint32_t code = ConnectToTargetServiceEx(connection, targetName, userName, authentication,
                                           authenticationType);
  code = MarkEmulation(__func__, connection, code);
  VORN_DEBUG_EXIT(code);
  return code;
}

uint32_t TalvexEmulationConnectToTargetService(uint32_t *connection, char *targetName,
                                               char *userName, void *authentication) {
  // The older connect form has no authentication type argument, so it passes 1 and otherwise takes
  // the same path as the Ex form, marking included.
  uint32_t code = ConnectToTargetServiceEx(connection, targetName, userName, authentication, 1);
  code = MarkEmulation(__func__, connection, code);
  VORN_DEBUG_EXIT(code);
  return code;
}

}  // extern "C"
