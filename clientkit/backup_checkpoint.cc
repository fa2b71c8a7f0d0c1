// backup_checkpoint.cc: starting a backup's scan after a checkpoint, and
// the pre-scan that counts the progress totals.
//
// A checkpoint is the name of the last data set an earlier run completed.
// The scan continues after it where the target offers the continue call;
// elsewhere a scan from the start steps to it.

#include <stdlib.h>
#include <string.h>

#include "backup_internal.h"
#include "client_messages.h"
#include "client_names.h"
#include "client_output.h"
#include "krvut_names.h"
#include "toolkit_settings.h"

namespace backup {

namespace {

// Starts a scan after a checkpoint in one of two ways and runs the counting pass that fills the
// progress totals. StartAtCheckpoint checks the checkpoint against the start name, tries the
// target's continue call, and falls back to ScanToCheckpointState, which walks a fresh scan by
// name. The ScanState passed along holds the sequence and the open flag that EndScan relies on, so
// whoever opens a scan must set the flag. The caller has to act on the StartResult, because the
// fallback stops on the checkpoint itself and the continue call beyond it.
constexpr uint32_t kMsgStartFailed = 94;
constexpr uint32_t kMsgNameTooDeep = 121;
constexpr uint32_t kMsgNeedsFullPaths = 155;
constexpr uint32_t kMsgTryHelp = 119;
// A checkpoint outside the start name.
constexpr uint32_t kCheckpointOutside = 0xFFFFFFFFu;

// Only these two codes lead to the stepping fallback; any other code from the continue call is a
// failure of the start.
bool ContinueNotOffered(uint32_t code) {
  return code == CLIENT_CONTINUE_NOT_OFFERED || code == CLIENT_CONTINUE_NOT_SUPPORTED;
}

uint32_t BeginScan(ClientContext *ctx, const BackupTargetCalls *calls, ScanState *scan) {
  uint32_t code = calls->scanBegin(ctx->connection, ctx->backupOptions->startNames,
                                   &ctx->scanControl, ctx->selectionList, &scan->sequence,
                                   &scan->scanInformation, &scan->names);
  scan->open = code == 0;
  return code;
}

}  // namespace

// Looks for a name in the context's name space first, then takes the list's first usable entry.
// The result is never null, so callers can pass it straight to a message format.
const char *StartName(const ClientContext *ctx) {
  const void *list = ctx->backupOptions != nullptr ? ctx->backupOptions->startNames : nullptr;
  QZKRNameInfo info;
  memset(&info, 0, sizeof(info));
  if (QZKRGetDataSetName(list, static_cast<int32_t>(ctx->nameSpace), &info) == 0 &&
      info.name != nullptr)
    return info.name;
  // Cleared again so that nothing the failed lookup left behind can pass for a result of the
  // second one.
  memset(&info, 0, sizeof(info));
  if (QZKRGetOneName(list, QZKRGetNameListSize(list), &info) == 0 && info.name != nullptr)
    return info.name;
  return "";
}

// The open flag makes a second call harmless, so error paths and a common exit may both call it.
void EndScan(ClientContext *ctx, const BackupTargetCalls *calls, ScanState *scan) {
  if (!scan->open) return;
  calls->scanEnd(ctx->connection, &scan->sequence, &scan->scanInformation, &scan->names);
  scan->open = false;
}

// On success the scan stays open, standing on the checkpoint, and the caller must step once before
// taking new data sets. On failure the scan is already ended.
uint32_t ScanToCheckpointState(ClientContext *ctx, const BackupTargetCalls *calls,
                               ScanState *scan, bool verbose) {
  const char *checkpoint = ctx->checkpointName;
  if (checkpoint == nullptr || ctx->backupOptions == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  uint32_t code = BeginScan(ctx, calls, scan);
  if (code != 0) {
    if (verbose) {
      PrintMessage(CLIENT_LEVEL_ERROR, GetToolkitMessage(kMsgStartFailed), StartName(ctx));
      ReportAPIError(code, "QZKRTSScanDataSetBegin", 0, ctx);
    }
    return code;
  }
  for (;;) {
    QZKRNameInfo info;
    memset(&info, 0, sizeof(info));
    code = QZKRGetOneName(scan->names, QZKRGetNameListSize(scan->names), &info);
    // A lookup that succeeds without a name becomes UTIL_ERR_MALFORMED, since returning its 0
    // would tell the caller the checkpoint was reached.
    if (code != 0 || info.name == nullptr) {
      if (verbose)
        PrintMessage(CLIENT_LEVEL_ERROR, GetToolkitMessage(CLIENT_MSG_CHECKPOINT), checkpoint);
      EndScan(ctx, calls, scan);
      return code != 0 ? code : UTIL_ERR_MALFORMED;
    }
    if (strcmp(info.name, checkpoint) == 0) {
      // The context borrows the transport's pointer, which holds only until the next call of this
      // scan.
      ctx->scanInformation = scan->scanInformation;
      return 0;
    }
    code = calls->scanNext(ctx->connection, &scan->sequence, &scan->scanInformation,
                           &scan->names);
    if (code == 0) continue;
    if (verbose && code != VORN_ERR_NO_MORE_DATA_SETS) {
      if (code == CLIENT_ERR_NAME_TOO_DEEP)
        PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(kMsgNameTooDeep));
      PrintMessage(CLIENT_LEVEL_ERROR, GetToolkitMessage(CLIENT_MSG_CHECKPOINT), checkpoint);
    }
    EndScan(ctx, calls, scan);
    return code;
  }
}

StartResult StartAtCheckpoint(ClientContext *ctx, const BackupTargetCalls *calls,
                              ScanState *scan, bool verbose, bool *continueAvailable,
                              uint32_t *failure) {
  *failure = 0;
  const char *checkpoint = ctx->checkpointName;
  const void *startNames = ctx->backupOptions->startNames;
  QZKRNameInfo start;
  memset(&start, 0, sizeof(start));
  uint32_t code = QZKRGetOneName(startNames, QZKRGetNameListSize(startNames), &start);
  if (code != 0 || start.name == nullptr) {
    *failure = code != 0 ? code : UTIL_ERR_MALFORMED;
    return StartResult::kFailed;
  }
  // Must come before the prefix test, which an equal name would pass too.
  if (strcmp(checkpoint, start.name) == 0) return StartResult::kNotStarted;
  // The checkpoint must begin with the start name: with start SYS:A, SYS:A/B goes on and SYS:C is
  // refused with kCheckpointOutside.
  if (strncmp(checkpoint, start.name, strlen(start.name)) != 0) {
    *failure = kCheckpointOutside;
    return StartResult::kFailed;
  }

  uint16_t reverse = 0;
  QZKRString *volumeSeparator = nullptr;
  QZKRString *pathSeparator = nullptr;
  code = calls->getNameSpaceTypeInfo(ctx->connection, ctx->nameSpace, &reverse,
                                     &volumeSeparator, &pathSeparator);
  // Stays null when the separators could not be fetched, so the free on the failure path is
  // harmless.
  void *resume = nullptr;
  if (code == 0)
    code = QZKRPutOneName(&resume, static_cast<int32_t>(ctx->nameSpace), 0, reverse,
                          volumeSeparator != nullptr ? volumeSeparator->text : nullptr,
                          pathSeparator != nullptr ? pathSeparator->text : nullptr, checkpoint);
  QZKRFreeString(volumeSeparator);
  QZKRFreeString(pathSeparator);
  if (code != 0) {
    if (verbose)
      PrintMessage(CLIENT_LEVEL_ERROR, GetToolkitMessage(CLIENT_MSG_CHECKPOINT), checkpoint);
    free(resume);
    *failure = code;
    return StartResult::kFailed;
  }

  code = calls->scanContinue(ctx->connection, startNames, &ctx->scanControl, ctx->selectionList,
                             resume, &scan->sequence, &scan->scanInformation, &scan->names);
  free(resume);
  if (code == 0) {
    scan->open = true;
    return StartResult::kAtDataSet;
  }
  // Past this test the continue call is known to be missing. Clearing *continueAvailable also
  // makes the engine's CanResume refuse a resume after a failover, which would need the same call.
  if (!ContinueNotOffered(code)) {
    if (verbose) ReportAPIError(code, "QZKRTSScanDataSetContinue", 0, ctx);
    *failure = code;
    return StartResult::kFailed;
  }

  *continueAvailable = false;
  if (ctx->scanControl.childTerminalNameOnly != 0) {
    // Stepping compares whole names, which a scan of child names never
    // gives.
    PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(kMsgNeedsFullPaths));
    PrintMessage(CLIENT_LEVEL_ALWAYS, "%s", GetToolkitMessage(kMsgTryHelp));
    *failure = code;
    return StartResult::kFailed;
  }
  code = ScanToCheckpointState(ctx, calls, scan, verbose);
  if (code != 0) {
    *failure = code;
    return StartResult::kFailed;
  }
  return StartResult::kAfterDataSet;
}

}  // namespace backup

extern "C" {

// Hands back only the sequence, and only on success; the scan is left open on the target under
// that number.
uint32_t ScanToCheckpoint(ClientContext *ctx, uint32_t *sequence, int32_t verbose) {
  if (ctx == nullptr || sequence == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  backup::ScanState scan;
  uint32_t code = backup::ScanToCheckpointState(ctx, GetBackupTargetCalls(), &scan, verbose != 0);
  if (code == 0) *sequence = scan.sequence;
  return code;
}

// Adds to the totals without resetting them. A failure midway leaves what was counted so far in
// the settings.
uint32_t CountBackupTotals(ClientContext *ctx) {
  if (ctx == nullptr || ctx->backupOptions == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  const BackupTargetCalls *calls = GetBackupTargetCalls();
  backup::ScanState scan;
  bool started = false;
  bool afterCheckpoint = false;
  if (ctx->checkpointName != nullptr) {
    bool continueAvailable = true;
    uint32_t failure = 0;
    backup::StartResult start =
        backup::StartAtCheckpoint(ctx, calls, &scan, false, &continueAvailable, &failure);
    // Cleared before the failure return as well, and not freed here, unlike in the engine's run.
    ctx->checkpointName = nullptr;  // the host holds it and puts it back
    if (start == backup::StartResult::kFailed) return failure;
    started = start != backup::StartResult::kNotStarted;
    afterCheckpoint = start == backup::StartResult::kAfterDataSet;
  }

  uint32_t code = 0;
  if (!started) {
    code = calls->scanBegin(ctx->connection, ctx->backupOptions->startNames, &ctx->scanControl,
                            ctx->selectionList, &scan.sequence, &scan.scanInformation,
                            &scan.names);
    // Nothing to end here: the open flag is still false.
    if (code != 0) return code;
    scan.open = true;
  }
  // The checkpoint was completed earlier and must not count. With data sets A, B, C and checkpoint
  // B, stepping stops on B and this call moves to C; the continue call already stands on C. Either
  // way one data set is counted.
  if (afterCheckpoint)
    code = calls->scanNext(ctx->connection, &scan.sequence, &scan.scanInformation, &scan.names);
  while (code == 0) {
    toolkitSettings.filesTotal = toolkitSettings.filesTotal + 1;
    // The same size caps what the engine adds to bytesDone per data set, so both figures use one
    // measure.
    toolkitSettings.bytesTotal =
        toolkitSettings.bytesTotal + GetScanInfoPrimarySize(scan.scanInformation);
    code = calls->scanNext(ctx->connection, &scan.sequence, &scan.scanInformation, &scan.names);
  }
  backup::EndScan(ctx, calls, &scan);
  // Running out of data sets is the normal end of the loop and counts as success.
  return code == VORN_ERR_NO_MORE_DATA_SETS ? 0 : code;
}

}  // extern "C"
