// krvls_run.cc: krvls's run: the command line and its checks, the epoch
// commands, then the changed-file scan and the list of deleted files.
//
// Exit status: 0 after a complete listing (or --list-epochs); the command
// line's result; 255 after failed checks; 30 when the connection fails; 16
// without memory; 61, 49 or 35 when the state file is not initialised (or
// damaged), no filter is left, or the lists cannot be created; 130 after
// Ctrl-C or SIGTERM; otherwise the failing step's code.

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "client_connection.h"
#include "client_names.h"
#include "client_output.h"
#include "krv_wire_client.h"
#include "krvls_flow.h"
#include "krvls_messages.h"
#include "krvls_settings.h"
#include "toolkit_settings.h"

namespace {

constexpr uint32_t kScanArchived = 0x8000u;
constexpr uint32_t kScanMetaArchived = 0x10000u;
// Leave out file data and trustees: only the names are wanted.
constexpr uint32_t kScanNamesOnly = 0x1000u | 0x40u | 0x80u;
constexpr uint32_t kConfigureCaching = 0x10003u;
constexpr int32_t kReturnNameSpace = -8;
constexpr int kModifiedAfter = 4;  // the modification range's first limit

void OnKrvlsInterrupt(int) { krvlsSettings.interrupted = 1; }

void PrepareScanControl(ClientContext *ctx) {
  KrvlsSettings &s = krvlsSettings;
  ScanControl &c = ctx->scanControl;
  c.childTerminalNameOnly = 0;
  if (s.listArchived) c.scanType |= kScanArchived;
  if (s.listMetaArchived) c.scanType |= kScanMetaArchived;
  if (s.listArchived || s.listMetaArchived) {
    s.storedDate = 0;
    PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_IGNORING_DATE, s.confFile);
  }
  if (s.storedDate != 0) {
    c.dateRanges[kModifiedAfter] = s.storedDate;
    c.dateRanges[kModifiedAfter + 1] = 0;
  }
  c.scanType |= kScanNamesOnly;
}

int32_t RunKrvls(int32_t argc, char **argv) {
  KrvlsSettings &s = krvlsSettings;
  ClientContext *ctx = CreateClientContext();
  if (ctx == nullptr) {
    PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_NO_MEMORY);
    return KRVLS_MSG_NO_MEMORY;
  }
  s.context = ctx;
  int32_t result = SetUpKrvlsCommandLine(argc, argv, ctx);
  if (result != 0 || s.options.helpShown) return result;
  if (CheckKrvlsSwitches() == 0) return -1;
  if (s.initialise) return InitializeEpoch();
  if (s.listEpochs) return ShowEpochs();
  // A state file that cannot be read is reported, never taken as "nothing
  // changed".
  if (ReadStateFile() != 0 || s.storedEpoch[0] == '\0') {
    PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_NOT_INITIALISED);
    return KRVLS_MSG_NOT_INITIALISED;
  }
  if (!s.listArchived && !s.listMetaArchived && !s.storedDateValid) {
    PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_NO_FILTER);
    PrintKrvlsMessage(KRVLS_LEVEL_ALWAYS, KRVLS_MSG_TRY_HELP);
    return KRVLS_MSG_NO_FILTER;
  }
  PrepareScanControl(ctx);
  if (ConnectKrvlsContext(ctx) != 0) {
    PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_CONNECTION_DENIED);
    return KRVLS_MSG_CONNECTION_DENIED;
  }
  if (s.outputGiven && OpenKrvlsOutputFiles() == 0) {
    PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_INVALID_FILE);
    return KRVLS_MSG_INVALID_FILE;
  }
  if ((strstr(ctx->agentName, "Talvex Cluster File System") != nullptr ||
       strstr(ctx->agentName, "Linux Cluster File System") != nullptr) &&
      EnableFailoverReconnect(ctx) != 0) {
    PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_NO_MEMORY);
    return KRVLS_MSG_NO_MEMORY;
  }
  if (strstr(ctx->agentName, "Linux") != nullptr) {
    uint64_t off = 0;
    if (QZKRTSConfigureTargetService(ctx->connection, kConfigureCaching, &off) != 0)
      PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_CONFIGURE_FAILED, "noCachingMode");
  }
  ProbeUtf8NameSpace(ctx);
  ctx->nameSpace = GetTargetNameSpace(ctx);
  if (ctx->utf8NameSpaces != 0) ctx->nameSpace = MapToUtf8NameSpace(ctx->nameSpace);
  ctx->scanControl.returnNameSpace = kReturnNameSpace;
  KrvlsSeparators &sep = s.separators;
  uint32_t code = QZKRTSGetNameSpaceTypeInfo(ctx->connection, ctx->nameSpace, &sep.reverseOrder,
                                             &sep.volumeSeparator, &sep.pathSeparator);
  if (code != 0) {
    ReportAPIError(code, "QZKRTSGetNameSpaceTypeInfo", __LINE__, ctx);
    return static_cast<int32_t>(code);
  }
  PrintKrvlsMessage(KRVLS_LEVEL_ALWAYS, KRVLS_MSG_GENERATING);
  // What the state file records: the time before the scan, so that a
  // change made while it runs is listed next time.
  s.runStart = time(nullptr);
  code = ScanChangedFiles(ctx);
  if (code != 0) return static_cast<int32_t>(code);
  if (s.interrupted) return KRVLS_STATUS_INTERRUPTED;
  result = ListDeletedFiles();
  if (result == 0 && s.interrupted) result = KRVLS_STATUS_INTERRUPTED;
  return result;
}

}  // namespace

int main(int argc, char **argv) {
  ResetKrvlsSettings();
  struct sigaction action {};
  action.sa_handler = OnKrvlsInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  SetDebugLevel(1);
  SetModuleName("krvls");
  int32_t result = RunKrvls(argc, argv);
  FreeKrvlsState(krvlsSettings.context);
  return result;
}
