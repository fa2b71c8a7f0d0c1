// krvtool_run.cc: krvtool's run from the command line to the exit status:
// connecting the source context, its scan control and name space, and the
// dispatch to one action; for --finddiff the destination context and the
// comparison of every path pair.
//
// The status is the first failure of the run: a path that failed is not
// hidden by a later one that succeeded.

#include <langinfo.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "client_connection.h"
#include "client_names.h"
#include "client_output.h"
#include "krvtool_command_line.h"
#include "krvtool_flow.h"
#include "krvtool_messages.h"
#include "krvtool_settings.h"

// Takes one krvtool run through a fixed order of steps. RunKrvtool creates both contexts before
// the parse, because the user switches and -R write straight into them, then checks the switches,
// opens the delete list and calls RunConnected. That function configures and connects the source,
// settles its name space and only then starts the chosen action. krvtoolRun holds the current
// paths, cursors and name space info that the path loops advance and RunKrvtool releases. The
// loops poll krvtoolInterrupted between paths, so an interrupted run still reaches the flush and
// the closing of both connections.
KrvtoolRun krvtoolRun;

namespace {

// 46 and 47 are both printed and returned as the run's status, so renumbering them changes what
// the caller gets. 37 is only printed.
constexpr uint32_t kMessageCodeSetMissing = 46;
constexpr uint32_t kMessageNotUtf8Shell = 47;
constexpr uint32_t kMessageGenerating = 37;
constexpr int32_t kReturnNameSpaceLocal = -1;

// Records a result: the first failure stays the run's status.
void Keep(int32_t *status, uint32_t result) {
  // Results 0, 5, 7 in that order leave 5.
  if (*status == 0 && result != 0) *status = static_cast<int32_t>(result);
}

// Returns 0 with no file opened unless -o, --finddiff and --print-deleted-paths were all given.
// RunKrvtool calls it after the switch checks, so a refused command line does not truncate an
// earlier delete list.
int32_t OpenDeleteList() {
  KrvtoolSettings &s = krvtoolSettings;
  if (!(s.outputFileGiven && s.findDiff && s.printDeletedPaths)) return 0;
  // out.txt gives out.txt.delete. The name is built in a std::string because a name filling
  // outputFileName would leave no room for the suffix.
  std::string name = std::string(s.outputFileName) + ".delete";
  s.deleteListFile = fopen(name.c_str(), "w+");
  if (s.deleteListFile != nullptr) return 0;
  // perror comes first: the message call after it could change errno.
  perror("fopen");
  PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, "Failed to create file %s\n", name.c_str());
  return KRVTOOL_MSG_INVALID_FILE;
}

void PrepareSourceScanControl(ScanControl *control) {
  KrvtoolSettings &s = krvtoolSettings;
  control->childTerminalNameOnly = 0;
  // printDirsOnly starts at 1, so a plain --listfiles sets parentsOnly, while --finddiff leaves it
  // 0 whatever that switch says.
  control->parentsOnly = s.printDirsOnly != 0 && s.listFiles != 0 ? 1 : 0;
  if (s.recurse == 0) control->scanType |= KRVTOOL_SCAN_NO_SUBDIRECTORIES;
  control->scanType |= KRVTOOL_SCAN_NO_DATA | KRVTOOL_SCAN_NO_TRUSTEES | KRVTOOL_SCAN_NO_QUOTAS;
}

// The six date filters into the scan control's ranges (access, creation,
// modification: first, last); different filters select with OR.
void ApplyDateFilters(ScanControl *control) {
  KrvtoolSettings &s = krvtoolSettings;
  // Without a filter the scan type must stay as it is, so the OR bit is not set either.
  if (s.dateFilterGiven == 0) return;
  control->scanType |= KRVTOOL_SCAN_DATES_OR;
  // The enum and the ranges are ordered differently, hence the table: KRVTOOL_MODIFIED_AFTER is 0
  // in the enum but belongs in range 4. The sync time has no row because it does not filter.
  const struct {
    KrvtoolDate date;
    int range;
  } kRanges[] = {{KRVTOOL_ACCESSED_AFTER, 0},  {KRVTOOL_ACCESSED_BEFORE, 1},
                 {KRVTOOL_CREATED_AFTER, 2},   {KRVTOOL_CREATED_BEFORE, 3},
                 {KRVTOOL_MODIFIED_AFTER, 4},  {KRVTOOL_MODIFIED_BEFORE, 5}};
  // -1 marks a date that was not given; its range keeps the value it had.
  for (const auto &r : kRanges)
    if (s.parsedDate[r.date] != -1)
      control->dateRanges[r.range] = static_cast<uint32_t>(s.parsedDate[r.date]);
}

// Case-sensitive and matches anywhere, so "File System" is also found in "Talvex Cluster File
// System".
bool ContainsText(const char *text, const char *part) { return strstr(text, part) != nullptr; }

int32_t ListEveryPath(ClientContext *source) {
  KrvtoolSettings &s = krvtoolSettings;
  int32_t status = 0;
  uint32_t error = 0;
  // The interrupt flag is tested before the next path is fetched. A nonzero return with error set
  // means the walk itself failed, which ends the loop, whereas a failing ListFiles is only
  // recorded and the next path is still listed.
  while (!krvtoolInterrupted && GetNextListPath(source, &s.sourcePaths, &krvtoolRun.sourceCursor,
                                                krvtoolRun.source, &krvtoolRun.sourcePath,
                                                &error) != 0) {
    if (error != 0) {
      Keep(&status, error);
      break;
    }
    // Printed once for each path here, but once for the whole run in CompareEveryPair.
    if (s.outputFileGiven) PrintKrvtoolMessageNumber(KRVTOOL_LEVEL_STDOUT, kMessageGenerating);
    Keep(&status, ListFiles(source));
  }
  return status;
}

int32_t CompareEveryPair(ClientContext *source, ClientContext *destination) {
  KrvtoolSettings &s = krvtoolSettings;
  int32_t status = 0;
  uint32_t code = DisableKrvtoolCaching(destination);
  if (code != 0)
    PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, "Unable to disable vornfs caching: 0x%x", code);
  ProbeUtf8NameSpace(destination);
  // Unlike the source, the destination has no fallback to a local name space, so the comparison
  // stops here.
  if (destination->utf8NameSpaces == 0) {
    PrintKrvtoolMessageNumber(KRVTOOL_LEVEL_ERROR, KRVTOOL_STATUS_NO_UTF8_DESTINATION);
    return KRVTOOL_STATUS_NO_UTF8_DESTINATION;
  }
  destination->scanControl.returnNameSpace = CLIENT_RETURN_NS_UTF8;
  destination->nameSpace = MapToUtf8NameSpace(CLIENT_NS_NFS);
  code = GetKrvtoolNameSpaceInfo(destination, &krvtoolRun.destination);
  if (code != 0) return static_cast<int32_t>(code);
  if (s.outputFileGiven) PrintKrvtoolMessageNumber(KRVTOOL_LEVEL_STDOUT, kMessageGenerating);
  // RunConnected has reset the source cursor. Both walks must start at the first entry, because
  // SplitDiffPair appends each pair's halves to two separate lists and only their position ties
  // them together.
  krvtoolRun.destinationCursor = KrvtoolPathCursor{};
  for (;;) {
    if (krvtoolInterrupted) break;
    uint32_t error = 0;
    if (GetNextListPath(source, &s.sourcePaths, &krvtoolRun.sourceCursor, krvtoolRun.source,
                        &krvtoolRun.sourcePath, &error) == 0)
      break;
    // The destination moves on only if the source step succeeded. After a source error, control
    // falls through to the report below.
    if (error == 0 &&
        GetNextListPath(destination, &s.destinationPaths, &krvtoolRun.destinationCursor,
                        krvtoolRun.destination, &krvtoolRun.destinationPath, &error) == 0)
      break;
    if (error != 0) {
      PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, "Unable to get next dataset\n");
      Keep(&status, error);
      break;
    }
    Keep(&status, FindDifferences(source, destination));
    // An interrupt during FindDifferences also skips the deletion pass for this pair.
    if (s.printDeletedPaths && !krvtoolInterrupted)
      Keep(&status, FindDeletedPaths(source, destination));
  }
  return status;
}

// Steps 5 to 14 and the action, with the source connected or not.
int32_t RunConnected(ClientContext *source, ClientContext *destination) {
  KrvtoolSettings &s = krvtoolSettings;
  PrepareSourceScanControl(&source->scanControl);
  int32_t status = ConnectKrvtoolContext(source, true, s.sourcePassword);
  if (status != 0) return status;
  uint32_t code = DisableKrvtoolCaching(source);
  // Caching that cannot be disabled is reported but does not stop the run; an agent that does not
  // offer the call is passed over silently.
  if (code != 0 && code != KRVTOOL_NOT_OFFERED)
    PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, "Unable to disable vornfs caching: 0x%x", code);

  ProbeUtf8NameSpace(source);
  // All three must hold to stop the run: a file system agent, no UTF-8 name spaces, and no
  // --usecodeset to say how its names are encoded.
  if (ContainsText(source->agentName, "File System") && source->utf8NameSpaces == 0 &&
      s.codeSetGiven == 0) {
    PrintKrvtoolMessageNumber(KRVTOOL_LEVEL_ERROR, kMessageCodeSetMissing);
    return kMessageCodeSetMissing;
  }
  // nl_langinfo reports the code set of the current locale. The comparison is exact, so a process
  // in the plain C locale is refused.
  const char *codeSet = nl_langinfo(CODESET);
  if (codeSet == nullptr || strcmp(codeSet, "UTF-8") != 0) {
    PrintKrvtoolMessageNumber(KRVTOOL_LEVEL_ERROR, kMessageNotUtf8Shell);
    return kMessageNotUtf8Shell;
  }
  if (s.continueAfterFailover) {
    if (!ContainsText(source->agentName, "Talvex Cluster File System") &&
        !ContainsText(source->agentName, "Linux Cluster File System")) {
      PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR,
                          "--continue-after-failover specifed and not connected to a cluster "
                          "resource\n");
      return KRVTOOL_STATUS_CONNECT;
    }
    if (EnableFailoverReconnect(source) != 0) {
      PrintKrvtoolMessageNumber(KRVTOOL_LEVEL_ERROR, KRVTOOL_MSG_NO_MEMORY);
      return KRVTOOL_MSG_NO_MEMORY;
    }
  }
  // An agent name with "Linux" in it gets the NFS name space, any other the long one. With UTF-8
  // support the choice is then mapped to its UTF-8 counterpart; otherwise it is used as it stands.
  uint32_t family = ContainsText(source->agentName, "Linux") ? CLIENT_NS_NFS : CLIENT_NS_LONG;
  if (source->utf8NameSpaces != 0) {
    source->nameSpace = MapToUtf8NameSpace(family);
    source->scanControl.returnNameSpace = CLIENT_RETURN_NS_UTF8;
  } else {
    source->nameSpace = family;
    source->scanControl.returnNameSpace = kReturnNameSpaceLocal;
  }
  krvtoolRun.sourceCursor = KrvtoolPathCursor{};
  ApplyDateFilters(&source->scanControl);
  code = GetKrvtoolNameSpaceInfo(source, &krvtoolRun.source);
  if (code != 0) return static_cast<int32_t>(code);
  code = FillExcludeSelectionList(source);
  if (code != 0) return static_cast<int32_t>(code);

  if (s.listExtensions) {
    // The path given with the switch, not a listed one.
    krvtoolRun.sourcePath = s.actionValue;
    return static_cast<int32_t>(ListExtensions(source));
  }
  // The destination is connected only for this action. Its scan bits are set before connecting, as
  // for the source, but the date ranges are not applied to it.
  if (s.findDiff) {
    destination->scanControl.childTerminalNameOnly = 0;
    destination->scanControl.scanType |=
        KRVTOOL_SCAN_NO_DATA | KRVTOOL_SCAN_NO_TRUSTEES | KRVTOOL_SCAN_NO_QUOTAS;
    if (s.recurse == 0) destination->scanControl.scanType |= KRVTOOL_SCAN_NO_SUBDIRECTORIES;
    status = ConnectKrvtoolContext(destination, false, s.destinationPassword);
    if (status != 0) return status;
    return CompareEveryPair(source, destination);
  }
  if (s.listClusterVolumes) return static_cast<int32_t>(ListClusterVolumes(source));
  return ListEveryPath(source);
}

}  // namespace

int32_t RunKrvtool(int32_t argc, char **argv) {
  KrvtoolSettings &s = krvtoolSettings;
  s.sourceContext = CreateClientContext();
  s.destinationContext = CreateClientContext();
  if (s.sourceContext == nullptr || s.destinationContext == nullptr) {
    PrintKrvtoolMessageNumber(KRVTOOL_LEVEL_ERROR, KRVTOOL_MSG_NO_MEMORY);
    return KRVTOOL_MSG_NO_MEMORY;
  }
  int32_t status = SetUpKrvtoolCommandLine(argc, argv, s.sourceContext);
  if (status != 0) return status;
  // Help alone counts as success. This has to come before the checks, which would refuse a command
  // line without an action.
  if (s.options.helpShown) return 0;
  if (!CheckKrvtoolSwitches()) return KRVTOOL_STATUS_CHECKS_FAILED;
  status = OpenDeleteList();
  if (status != 0) return status;

  status = RunConnected(s.sourceContext, s.destinationContext);
  // Runs whatever the status is, since buffered output may fail only when flushed. An output error
  // turns a success into a failure but does not replace an earlier one.
  if (!FlushKrvtoolOutputs() || KrvtoolOutputError() != 0) {
    PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, "Unable to write the list: %s",
                        strerror(KrvtoolOutputError()));
    if (status == 0) status = KRVTOOL_MSG_INVALID_FILE;
  }
  // An interrupt overrides even a failure recorded before it.
  if (krvtoolInterrupted) status = KRVTOOL_STATUS_INTERRUPTED;
  // Reached even when the destination was never connected or its info never filled, so these calls
  // must cope with that.
  FreeKrvtoolNameSpaceInfo(&krvtoolRun.source);
  FreeKrvtoolNameSpaceInfo(&krvtoolRun.destination);
  CloseConnection(s.sourceContext);
  CloseConnection(s.destinationContext);
  return status;
}
