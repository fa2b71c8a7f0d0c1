// cbackup_run_job.cc: the main flow of a run: the command line, the scan
// control it asks for, the connection and the target's names, one action,
// then the summary, the agent's logs and the release of what the run took.

#include <langinfo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cbackup_branches.h"
#include "cbackup_command_line.h"
#include "cbackup_job.h"
#include "cbackup_messages.h"
#include "cbackup_settings.h"
#include "client_archive.h"
#include "client_connection.h"
#include "client_names.h"
#include "client_output.h"
#include "client_restore.h"
#include "client_text_utils.h"
#include "krv_wire_client.h"
#include "server_login.h"
#include "toolkit_settings.h"

// Takes a run from the command line to an exit status. RunJob stores a new context in
// cbackupSettings, has the switches parsed, and turns them into scan-control bits and a message
// level before connecting. Listing an archive needs no agent; the other actions connect, pass
// through PrepareTarget and reach RunAction, which picks the branch, prints the summary and
// fetches the agent's logs. RunJob releases nothing itself, so FreeProgramState has to follow it
// on failures too. OnInterruptSignal only sets flags, which RunJob checks before the action and
// again at the end.
CbackupJobState cbackupJob = {nullptr, 1, nullptr, 0, 0, "", -1, 1, 0, ""};
volatile sig_atomic_t cbackupInterrupted = 0;

namespace {

constexpr uint32_t kMsgConnectionDenied = 59;
constexpr uint32_t kMsgInvalidDate = 102;
constexpr uint32_t kMsgCodeSetMissing = 164;
constexpr uint32_t kMsgNotUtf8Shell = 165;
constexpr uint32_t kMsgDirectories = 64;
constexpr uint32_t kMsgFiles = 65;
constexpr uint32_t kMsgDataSize = 66;
constexpr uint32_t kMsgElapsed = 67;
constexpr uint32_t kMsgThroughput = 68;
constexpr uint32_t kConfigureCaching = 0x10003u;
constexpr uint32_t kOptionNotKnown = 0xFFFEFFFBu;
constexpr int32_t kSummaryLevel = 2;

// Scan-type bits of the scan control.
constexpr uint32_t kScanNoFileData = 0x1000u | 0x200000u | 0x800u;
constexpr uint32_t kScanNoTrustees = 0x40u | 0x80u;
// Also one of the bits in kScanNoFileData, so leaving out file data sets it as well.
constexpr uint32_t kScanDirectoriesOnly = 0x1000u;
constexpr uint32_t kScanExpandCompressed = 0x4000u;
constexpr uint32_t kScanKeepMigrated = 0x2000u;
constexpr uint32_t kScanNoDirectoryQuotas = 0x400u;
constexpr uint32_t kScanNoUserQuotas = 0x200u;
constexpr uint32_t kScanDateFilter = 0x800000u;

// The date switches in the order they are parsed, with the scan-control
// limit each fills (access, creation, modification: first, last).
struct DateLimit {
  CbackupDate date;
  int limit;
};
// Two slots per kind, with the earlier bound on the even index: CBACKUP_CREATED_BEFORE fills
// dateRanges[3], the upper end of the pair 2 and 3.
constexpr DateLimit kDateLimits[] = {
    {CBACKUP_MODIFIED_AFTER, 4}, {CBACKUP_MODIFIED_BEFORE, 5}, {CBACKUP_CREATED_AFTER, 2},
    {CBACKUP_CREATED_BEFORE, 3}, {CBACKUP_ACCESSED_AFTER, 0},  {CBACKUP_ACCESSED_BEFORE, 1},
};

// Matched as case-sensitive substrings of the agent's name. The first two contain "File System",
// so those agents also meet the code set check in PrepareTarget.
const char *const kFailoverKinds[] = {"Talvex Cluster File System", "Linux Cluster File System",
                                      "Cluster Larkbox Store"};

// Bits are added to what scanType already holds, so the context's own start value stays in force
// where no switch changes it.
void SetUpScanControl(ClientContext *ctx) {
  const CbackupSettings &s = cbackupSettings;
  const ToolkitSettings &t = toolkitSettings;
  ScanControl &scan = ctx->scanControl;
  scan.childTerminalNameOnly = s.fullPaths ? 0 : 1;
  if (t.excludeFileData || t.listMetadata) scan.scanType |= kScanNoFileData;
  if (t.excludeTrustees) scan.scanType |= kScanNoTrustees;
  if (s.trusteesDirsOnly) {
    scan.scanType |= kScanDirectoriesOnly;
    scan.parentsOnly = 1;
  }
  if (s.expandCompressedSwitch) scan.scanType |= kScanExpandCompressed;
  // The one bit that a switch clears instead of setting; it matters only if scanType came in with
  // it on.
  if (t.demigrate) scan.scanType &= ~kScanKeepMigrated;
  if (t.excludeDirectoryQuotas) scan.scanType |= kScanNoDirectoryQuotas;
  if (t.excludeUserQuotas) scan.scanType |= kScanNoUserQuotas;
}

// Later tests win: summary with verbose gives CLIENT_LEVEL_NORMAL, and debug overrides both. Debug
// leaves printStatistics alone, and a metadata listing keeps it off even with verbose.
void SetMessageLevel(ClientContext *ctx) {
  const CbackupSettings &s = cbackupSettings;
  int32_t level = 1;
  if (s.summary) level = kSummaryLevel;
  if ((s.verbose || toolkitSettings.listMode) && !toolkitSettings.listMetadata) {
    ctx->printStatistics = 1;
    level = CLIENT_LEVEL_NORMAL;
  } else {
    ctx->printStatistics = 0;
  }
  if (s.debug) level = CLIENT_LEVEL_DETAIL;
  SetDebugLevel(level);
}

bool SetDateLimits(ClientContext *ctx) {
  const CbackupSettings &s = cbackupSettings;
  bool any = false;
  for (uint16_t given : s.dateGiven) any = any || given != 0;
  if (!any) return true;
  // One bit turns on filtering for all six limits; a limit without a switch keeps the value
  // dateRanges already has.
  ctx->scanControl.scanType |= kScanDateFilter;
  for (const DateLimit &d : kDateLimits) {
    if (!s.dateGiven[d.date]) continue;
    uint32_t value = ParseDateTime(s.dateText[d.date]);
    if (value == CLIENT_INVALID_DATE) {
      PrintCbackupMessage(CBACKUP_LEVEL_ERROR, kMsgInvalidDate);
      PrintCbackupMessage(CBACKUP_LEVEL_ALWAYS, CBACKUP_MSG_TRY_HELP);
      return false;
    }
    ctx->scanControl.dateRanges[d.limit] = value;
  }
  return true;
}

// Steps after the connection up to the action: 0, or the run's status.
int32_t PrepareTarget(ClientContext *ctx) {
  const CbackupSettings &s = cbackupSettings;
  if (!SetDateLimits(ctx)) return CBACKUP_EXIT_FAILURE;
  for (const char *kind : kFailoverKinds) {
    if (strstr(ctx->agentName, kind) == nullptr) continue;
    if (EnableFailoverReconnect(ctx) != 0) {
      PrintCbackupMessage(CBACKUP_LEVEL_ERROR, CBACKUP_MSG_NO_MEMORY);
      return CBACKUP_EXIT_FAILURE;
    }
    break;
  }
  ProbeUtf8NameSpace(ctx);
  // Without UTF-8 name spaces, PutStartName converts each name to a local code set, so such an
  // agent is refused unless the user named one.
  if (strstr(ctx->agentName, "File System") != nullptr && !ctx->utf8NameSpaces &&
      !s.codeSetGiven) {
    PrintCbackupMessage(CBACKUP_LEVEL_ERROR, kMsgCodeSetMissing);
    return CBACKUP_EXIT_FAILURE;
  }
  const char *codeSet = nl_langinfo(CODESET);
  // Only reported; the run goes on.
  if (codeSet == nullptr || strcmp(codeSet, "UTF-8") != 0)
    PrintCbackupMessage(CBACKUP_LEVEL_ERROR, kMsgNotUtf8Shell);
  ctx->nameSpace = GetTargetNameSpace(ctx);
  if (ctx->utf8NameSpaces) ctx->nameSpace = MapToUtf8NameSpace(ctx->nameSpace);
  // Has to follow the choice of nameSpace, because each selection entry is added under
  // ctx->nameSpace.
  if (FillSelectionList(ctx) != 0) {
    PrintCbackupMessage(CBACKUP_LEVEL_ERROR, CBACKUP_MSG_INVALID_OPTIONS);
    PrintCbackupMessage(CBACKUP_LEVEL_ALWAYS, CBACKUP_MSG_TRY_HELP);
    return CBACKUP_EXIT_FAILURE;
  }
  // A null cursor alone would read as an exhausted path list; nameRestart is what makes NextText
  // begin at the head.
  cbackupJob.nameCursor = nullptr;
  cbackupJob.nameRestart = 1;
  if (toolkitSettings.listMetadata || s.disableCaching) {
    uint64_t off = 0;
    uint32_t code = QZKRTSConfigureTargetService(ctx->connection, kConfigureCaching, &off);
    // kOptionNotKnown is tolerated, so a target answering with it does not stop the run; another
    // failure is reported and becomes the status.
    if (code != 0 && code != kOptionNotKnown) {
      ReportAPIError(code, "QZKRTSConfigureTargetService", 0, ctx);
      return StatusOfCode(code);
    }
  }
  if (s.append) ctx->backupOptions->appendArchive = 1;
  return 0;
}

void PrintSummary(ClientContext *ctx) {
  const CbackupSettings &s = cbackupSettings;
  // SetMessageLevel sets printStatistics for verbose runs, which therefore get the summary without
  // asking for it.
  if (!s.summary && !ctx->printStatistics) return;
  if (ctx->directoryCount != 0)
    PrintMessage(kSummaryLevel, GetProgramMessage(kMsgDirectories), ctx->directoryCount);
  if (ctx->fileCount != 0) PrintMessage(kSummaryLevel, GetProgramMessage(kMsgFiles), ctx->fileCount);
  if (!(s.create || s.extract || s.append) || ctx->totalBytes == 0) return;
  // For 3145728 bytes in 120 seconds: 3072 KB, 2 minutes, and a throughput of 3072 / 2 / 1024 =
  // 1.5 MB per minute. The zero test below keeps a very short run from dividing by zero.
  const double kilobytes = static_cast<double>(ctx->totalBytes) / 1024.0;
  const double minutes = ctx->elapsedSeconds / 60;
  PrintMessage(kSummaryLevel, GetProgramMessage(kMsgDataSize), kilobytes);
  PrintMessage(kSummaryLevel, GetProgramMessage(kMsgElapsed), minutes);
  if (minutes != 0) PrintMessage(kSummaryLevel, GetProgramMessage(kMsgThroughput), kilobytes / minutes / 1024);
}

// The run once connected and prepared: the action, then what follows it.
int32_t RunAction(ClientContext *ctx) {
  const CbackupSettings &s = cbackupSettings;
  // Backup is tested first and wins over extract; the version query is what remains when neither
  // applies.
  const bool backup = s.create || s.append || toolkitSettings.listMetadata;
  BranchResult result = backup      ? RunBackupBranch(ctx)
                        : s.extract ? RunExtractBranch(ctx)
                                    : RunVersionBranch(ctx);
  if (s.create && result.status == 0 && toolkitSettings.progress) {
    // The shift rounds down to whole megabytes: 7340031 bytes print as 6. The count serves as both
    // figures because the backup has finished.
    unsigned long long megabytes = toolkitSettings.bytesDone >> 20;
    fprintf(stderr, "\nProcessed %lluMB of %lluMB", megabytes, megabytes);
  }
  PrintSummary(ctx);
  if (result.copyLogs) {
    // The error log goes first, since the file is closed after the skipped data sets.
    DumpAgentLogResource(ctx, CBACKUP_ERROR_LOG);
    DumpAgentLogResource(ctx, CBACKUP_SKIPPED_DATA_SETS);
    // The agent logged errors or skipped data sets: not a whole success.
    if (cbackupJob.warningsWritten && result.status == 0) result.status = CBACKUP_EXIT_FAILURE;
  }
  // Done whatever the action's status; a failure here is printed but does not change the exit
  // status.
  if (toolkitSettings.loginsDisabledNow && EnableServerLogins() != 0)
    PrintMessage(CLIENT_LEVEL_ERROR, "Unable to enable login on %s", cbackupJob.host);
  return result.status;
}

}  // namespace

int32_t RunJob(int32_t argc, char **argv) {
  ClientContext *ctx = CreateClientContext();
  if (ctx == nullptr) {
    PrintCbackupMessage(CBACKUP_LEVEL_ERROR, CBACKUP_MSG_NO_MEMORY);
    return CBACKUP_EXIT_FAILURE;
  }
  // Stored before the first early return below, so that main can hand the context to
  // FreeProgramState.
  cbackupSettings.context = ctx;
  if (SetUpCommandLine(argc, argv, ctx) != 0) return CBACKUP_EXIT_FAILURE;
  if (cbackupSettings.options.helpShown) return CBACKUP_EXIT_SUCCESS;
  SetUpScanControl(ctx);
  // Here 0 means refused, the reverse of SetUpCommandLine above.
  if (CheckSwitchCombination() == 0) return CBACKUP_EXIT_FAILURE;
  SetMessageLevel(ctx);

  int32_t status;
  if (toolkitSettings.listMode) {
    if (cbackupSettings.multiVolume) ctx->restoreOptions->multiVolume = 1;
    status = ListArchive(ctx) != 0 ? CBACKUP_EXIT_FAILURE : CBACKUP_EXIT_SUCCESS;
  } else if (ConnectToAgent(ctx) != 0) {
    PrintCbackupMessage(CBACKUP_LEVEL_ERROR, kMsgConnectionDenied);
    status = CBACKUP_EXIT_FAILURE;
  } else {
    status = PrepareTarget(ctx);
    if (status == 0 && !cbackupInterrupted) status = RunAction(ctx);
  }
  // Replaces success and failure alike, so a backup cut short exits with 130 even if its archive
  // was finished properly.
  if (cbackupInterrupted) status = CBACKUP_EXIT_INTERRUPTED;
  return status;
}

// The connection is closed while the context still exists, and the context is freed last; the
// global pointer is then cleared so it does not dangle.
void FreeProgramState(ClientContext *ctx) {
  CloseWarningsFile(ctx);
  if (ctx != nullptr) CloseConnection(ctx);
  QZKRFreeNameList(cbackupJob.resources);
  cbackupJob.resources = nullptr;
  ReleaseCbackupSettings();
  FreeClientContext(ctx);
  cbackupSettings.context = nullptr;
}

// RunJob reads the first flag, the engines the toolkit's. With the default action restored, a
// second Ctrl-C skips the archive's trailer and FreeProgramState.
void OnInterruptSignal(int) {
  cbackupInterrupted = 1;
  toolkitInterrupted = 1;
  // A second interrupt ends the program at once.
  signal(SIGINT, SIG_DFL);
}
