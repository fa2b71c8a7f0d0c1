// backup_engine.cc: one backup run: scan, then per data set open, read its
// stream into the archive (or the metadata dump) and close; with a
// reconnect policy, a failover reconnects and resumes the scan after the
// last data set completed.
//
// What a run took is released on every way out: an open data set is
// closed and an open scan ended before the run returns.

#include <stdlib.h>
#include <string.h>

#include "backup_internal.h"
#include "client_archive.h"
#include "client_connection.h"
#include "client_messages.h"
#include "client_metadata_dump.h"
#include "client_names.h"
#include "client_output.h"
#include "client_text_utils.h"
#include "toolkit_settings.h"

namespace {

using backup::ResumePoint;
using backup::ScanState;
using backup::StartResult;

constexpr uint32_t kMsgArchiveRead = 69;
constexpr uint32_t kMsgRecordStart = 70;
constexpr uint32_t kMsgPrimarySize = 76;
constexpr uint32_t kMsgTotalSize = 77;
constexpr uint32_t kMsgOpen = 78;
constexpr uint32_t kMsgRead = 79;
constexpr uint32_t kMsgModifyBitSet = 90;
constexpr uint32_t kMsgModifyBitReset = 91;
constexpr uint32_t kMsgStartFailed = 94;
constexpr uint32_t kMsgReadFailed = 105;
constexpr uint32_t kMsgNameTooDeep = 121;

// What happens after a step of the run.
enum class Step {
  kNext,       // go on with the scan's next data set
  kResumed,    // a resumed scan delivered a data set: back it up
  kEndOk,      // the run ends after scanning
  kEndFailed,  // the run failed
};

enum class Counted { kNone, kFile, kDirectory };

struct Run {
  ClientContext *ctx = nullptr;
  const BackupTargetCalls *calls = nullptr;
  ScanState scan;
  ResumePoint resume;
  bool continueAvailable = true;
  bool listing = false;
  bool writing = false;
  char *printedParent = nullptr;  // the parent name printed last
  bool closeOwed = false;         // a close was sent ahead; its result not taken
  uint32_t files = 0;
  uint32_t directories = 0;
  uint32_t dataSets = 0;
  uint64_t bytes = 0;
};

bool HavePolicy(const Run &run) { return run.ctx->reconnectPolicy != nullptr; }

bool FullPaths(const ClientContext *ctx) { return ctx->scanControl.childTerminalNameOnly == 0; }

bool CanResume(const Run &run, uint32_t code) {
  return IsFailoverError(code) && run.continueAvailable && HavePolicy(run);
}

ScanInformation *Info(Run *run) { return run->scan.scanInformation; }
int32_t IsParent(Run *run) { return Info(run) != nullptr && Info(run)->parentFlag != 0; }

// The name of the current data set for messages.
const char *CurrentName(Run *run) {
  const char *name = nullptr;
  GetPreferredDataSetName(run->scan.names, 1, &name, nullptr);
  return name != nullptr ? name : "";
}

uint32_t BeginScan(Run *run) {
  ClientContext *ctx = run->ctx;
  uint32_t code = run->calls->scanBegin(ctx->connection, ctx->backupOptions->startNames,
                                        &ctx->scanControl, ctx->selectionList,
                                        &run->scan.sequence, &run->scan.scanInformation,
                                        &run->scan.names);
  run->scan.open = code == 0;
  return code;
}

// The connection, the scan and any open data set are gone; builds the
// connection up again. false (message 37) when that failed.
bool Reconnect(Run *run) {
  run->scan.open = false;
  if (run->calls->reconnect(run->ctx) == 0) return true;
  PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(CLIENT_MSG_RECONNECT_FAILED));
  return false;
}

// A new scan after the last data set completed (from the start when none
// was): 0, or the failing code (reported).
uint32_t ResumeScan(Run *run) {
  ClientContext *ctx = run->ctx;
  if (run->resume.Empty()) {
    uint32_t code = BeginScan(run);
    if (code != 0) ReportAPIError(code, "QZKRTSScanDataSetBegin", 0, ctx);
    return code;
  }
  void *list = nullptr;
  uint32_t code = run->resume.BuildList(&list);
  if (code == 0) {
    code = run->calls->scanContinue(ctx->connection, ctx->backupOptions->startNames,
                                    &ctx->scanControl, ctx->selectionList, list,
                                    &run->scan.sequence, &run->scan.scanInformation,
                                    &run->scan.names);
    run->scan.open = code == 0;
  }
  free(list);
  if (code != 0) ReportAPIError(code, "QZKRTSScanDataSetContinue", 0, ctx);
  return code;
}

// Reconnects and resumes: kResumed, or how the run ends.
Step ReconnectAndResume(Run *run) {
  if (!Reconnect(run)) return Step::kEndOk;
  return ResumeScan(run) == 0 ? Step::kResumed : Step::kEndFailed;
}

// The data set will come again from the resumed scan: it must not count
// twice.
void TakeBack(Run *run, Counted counted, uint64_t progressAdded) {
  --run->dataSets;
  if (counted == Counted::kFile) --run->files;
  if (counted == Counted::kDirectory) --run->directories;
  toolkitSettings.bytesDone = toolkitSettings.bytesDone - progressAdded;
}

Counted CountDataSet(Run *run) {
  ++run->dataSets;
  if (!IsParent(run)) {
    ++run->files;
    return Counted::kFile;
  }
  uint32_t mode[CLIENT_SCAN_EXTENSION_MODE_WORDS];
  if (GetScanInfoModeExtension(Info(run), mode) != 0 || (mode[0] & CLIENT_MODE_DIRECTORY) != 0) {
    ++run->directories;
    return Counted::kDirectory;
  }
  return Counted::kNone;
}

void CloseDataSet(Run *run, uint32_t handle) {
  uint32_t code = run->calls->close(run->ctx->connection, handle);
  if (code != 0) ReportAPIError(code, "QZKRTSCloseDataSet", 0, run->ctx);
}

// The close of a data set whose next step is the scan's next call: it goes
// out with that call and its result is reported as soon as the call
// returned, before anything the call's result leads to; nothing is printed
// in between, so the run reports what closing at once reports.
void CloseBeforeNext(Run *run, uint32_t handle) {
  if (run->calls->closeLater == nullptr || run->calls->closeResult == nullptr) {
    CloseDataSet(run, handle);
    return;
  }
  uint32_t code = run->calls->closeLater(run->ctx->connection, handle);
  if (code != 0)
    ReportAPIError(code, "QZKRTSCloseDataSet", 0, run->ctx);
  else
    run->closeOwed = true;
}

// Reports the result of a close sent ahead.
void SettleClose(Run *run) {
  if (!run->closeOwed) return;
  run->closeOwed = false;
  uint32_t code = run->calls->closeResult(run->ctx->connection);
  if (code != 0) ReportAPIError(code, "QZKRTSCloseDataSet", 0, run->ctx);
}

// Backs up the data set the scan stands on.
Step BackUpDataSet(Run *run) {
  ClientContext *ctx = run->ctx;
  ScanInformation *info = Info(run);
  ctx->scanInformation = info;
  int32_t isParent = IsParent(run);

  Counted counted = CountDataSet(run);
  if (HavePolicy(*run)) run->resume.Note(run->scan.names);
  if (PrintDataSetName(isParent, &run->printedParent, ctx, 1, run->scan.names) != 0)
    return Step::kEndFailed;
  PrintMessage(CLIENT_LEVEL_TRACE, GetToolkitMessage(kMsgPrimarySize),
               static_cast<int>(info != nullptr ? info->primarySize : 0));
  PrintMessage(CLIENT_LEVEL_TRACE, GetToolkitMessage(kMsgTotalSize),
               static_cast<int>(info != nullptr ? info->totalSize : 0));
  bool modifyBit = info != nullptr && (info->attributes & CLIENT_ATTRIBUTE_MODIFY_BIT) != 0;
  PrintMessage(CLIENT_LEVEL_TRACE, "%s",
               GetToolkitMessage(modifyBit ? kMsgModifyBitSet : kMsgModifyBitReset));

  uint32_t handle = 0;
  uint32_t code = run->calls->openForBackup(
      ctx->connection, run->scan.sequence,
      run->listing ? CLIENT_BACKUP_OPEN_MODE_METADATA : CLIENT_BACKUP_OPEN_MODE, &handle);
  if (code != 0) {
    if (CanResume(*run, code)) {
      TakeBack(run, counted, 0);
      return ReconnectAndResume(run);
    }
    ReportDataSetError(code, "QZKRTSOpenDataSetForBackup", isParent, &run->printedParent, ctx, 1,
                       run->scan.names);
    return Step::kNext;
  }

  if (run->writing && StartDataSetRecord(run->scan.names, ctx) != 0) {
    PrintMessage(CLIENT_LEVEL_DETAIL, "%s", GetToolkitMessage(kMsgRecordStart));
    CloseDataSet(run, handle);
    return Step::kEndFailed;
  }
  PrintMessage(CLIENT_LEVEL_TRACE, "%s", GetToolkitMessage(kMsgOpen));
  PrintMessage(CLIENT_LEVEL_TRACE, "%s", GetToolkitMessage(kMsgRead));

  // A file that grows while it is read counts no more than its scanned
  // size towards the progress figures.
  const uint64_t expected = GetScanInfoPrimarySize(info);
  uint64_t dataSetBytes = 0;
  uint64_t progressAdded = 0;
  bool progress = toolkitSettings.progress != 0 && !run->listing;
  uint32_t got = 0;
  do {
    got = 0;
    code = run->calls->read(ctx->connection, handle, CLIENT_DATA_BUFFER_SIZE, &got,
                            ctx->dataBuffer);
    if (code != 0) break;
    dataSetBytes += got;
    if (progress) {
      if (progressAdded < expected) {
        uint64_t add = expected - progressAdded < got ? expected - progressAdded : got;
        toolkitSettings.bytesDone = toolkitSettings.bytesDone + add;
        progressAdded += add;
      }
      if (toolkitSettings.progressTick != 0) {
        PrintProgress();
        toolkitSettings.progressTick = 0;
      }
    }
    bool copyFailed = false;
    if (run->listing) {
      if (MetadataDump(ctx->dataBuffer, got) != 0) {
        PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(kMsgArchiveRead));
        CloseDataSet(run, handle);
        return Step::kEndOk;
      }
      // One data set is one file, however many reads it takes.
      if (dataSetBytes == got) toolkitSettings.filesDone = toolkitSettings.filesDone + 1;
    } else if (run->writing) {
      ctx->sourcePosition = ctx->dataBuffer;
      copyFailed = CopyToTransferBuffer(ctx, got) != 0;
    }
    PrintMessage(CLIENT_LEVEL_TRACE, "\n\r %-8lu ", static_cast<unsigned long>(dataSetBytes));
    if (copyFailed) break;
  } while (got == CLIENT_DATA_BUFFER_SIZE && !toolkitInterrupted);

  if (code == 0 && HavePolicy(*run) &&
      !run->resume.Remember(run->scan.names, isParent != 0, FullPaths(ctx))) {
    PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(CLIENT_MSG_NO_MEMORY));
    if (run->writing) FinishDataSetRecord(ctx);
    CloseDataSet(run, handle);
    return Step::kEndFailed;
  }
  if (code != 0 && CanResume(*run, code)) {
    if (run->writing) FinishDataSetRecord(ctx);
    TakeBack(run, counted, progressAdded);
    return ReconnectAndResume(run);
  }
  if (code != 0) {
    ReportDataSetError(code, "QZKRTSReadDataSet", isParent, &run->printedParent, ctx, 1,
                       run->scan.names);
    PrintMessage(CLIENT_LEVEL_ERROR, GetToolkitMessage(kMsgReadFailed), CurrentName(run));
  }
  if (run->writing) FinishDataSetRecord(ctx);
  run->bytes += dataSetBytes;

  if (toolkitSettings.noDirectoryTraverse != 0 && FullPaths(ctx)) {
    CloseDataSet(run, handle);
    backup::EndScan(ctx, run->calls, &run->scan);
    return Step::kEndOk;
  }
  CloseBeforeNext(run, handle);
  return Step::kNext;
}

// Steps the scan on: kResumed with a data set to back up, or how the run
// ends.
Step NextDataSet(Run *run) {
  ClientContext *ctx = run->ctx;
  uint32_t code = run->calls->scanNext(ctx->connection, &run->scan.sequence,
                                       &run->scan.scanInformation, &run->scan.names);
  SettleClose(run);
  if (code == 0) return Step::kResumed;
  if (CanResume(*run, code)) return ReconnectAndResume(run);
  if (code == VORN_ERR_NO_MORE_DATA_SETS) {
    run->scan.open = false;
    return Step::kEndOk;
  }
  if (code == CLIENT_ERR_NAME_TOO_DEEP)
    PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(kMsgNameTooDeep));
  else
    ReportDataSetError(code, "QZKRTSScanNextDataSet", IsParent(run), &run->printedParent, ctx, 1,
                       run->scan.names);
  return Step::kEndOk;
}

// The checkpoint's parent becomes the parent of the first name lines.
bool TakeCheckpoint(Run *run) {
  ClientContext *ctx = run->ctx;
  char *parent = nullptr;
  if (GetCheckpointParent(ctx, &parent) != 0) return false;
  free(run->printedParent);
  run->printedParent = parent;
  free(ctx->checkpointName);
  ctx->checkpointName = nullptr;
  return true;
}

// Starts the scan: kResumed on a data set to back up, kNext on the
// checkpoint (the run goes on after it), or how the run ends.
Step StartScan(Run *run) {
  ClientContext *ctx = run->ctx;
  if (ctx->checkpointName != nullptr) {
    uint32_t failure = 0;
    StartResult start = backup::StartAtCheckpoint(ctx, run->calls, &run->scan, true,
                                                  &run->continueAvailable, &failure);
    if (start == StartResult::kFailed) return Step::kEndFailed;
    if (start != StartResult::kNotStarted) {
      if (!TakeCheckpoint(run)) return Step::kEndFailed;
      StartTimer();
      return start == StartResult::kAtDataSet ? Step::kResumed : Step::kNext;
    }
    free(ctx->checkpointName);
    ctx->checkpointName = nullptr;
  }

  StartTimer();
  uint32_t code = BeginScan(run);
  if (code != 0 && IsFailoverError(code) && HavePolicy(*run)) {
    if (!Reconnect(run)) return Step::kEndOk;
    code = BeginScan(run);
  }
  if (code != 0) {
    PrintMessage(CLIENT_LEVEL_ERROR, GetToolkitMessage(kMsgStartFailed), backup::StartName(ctx));
    ReportAPIError(code, "QZKRTSScanDataSetBegin", 0, ctx);
    return Step::kEndOk;
  }
  return Step::kResumed;
}

Step RunScan(Run *run) {
  if (!run->resume.Allocate()) {
    PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(CLIENT_MSG_NO_MEMORY));
    return Step::kEndFailed;
  }
  Step step = StartScan(run);
  for (;;) {
    // An interrupt ends the run after the data set in hand, whose record
    // is finished: the archive stays readable up to it.
    if (toolkitInterrupted && (step == Step::kResumed || step == Step::kNext))
      return Step::kEndFailed;
    if (step == Step::kResumed)
      step = BackUpDataSet(run);
    else if (step == Step::kNext)
      step = NextDataSet(run);
    else
      return step;
  }
}

}  // namespace

extern "C" {

void PerformBackup(ClientContext *ctx, int32_t *ok) {
  if (ctx == nullptr || ctx->backupOptions == nullptr || ctx->dataBuffer == nullptr) return;
  ++toolkitEngineNesting;
  ctx->scanInformation = nullptr;
  toolkitSettings.filesDone = 0;

  Run run;
  run.ctx = ctx;
  run.calls = GetBackupTargetCalls();
  run.listing = toolkitSettings.listMetadata != 0;
  run.writing = !run.listing && ctx->backupOptions->writeArchive != 0;

  Step end = RunScan(&run);
  SettleClose(&run);  // an interrupt ends the run before the next scan call
  backup::EndScan(ctx, run.calls, &run.scan);
  if (end == Step::kEndOk) {
    ctx->fileCount += run.files;
    ctx->directoryCount += run.directories;
    ctx->dataSetCount += run.dataSets;
    ctx->totalBytes += run.bytes;
    ctx->elapsedSeconds += GetElapsedSeconds();
    if (ok != nullptr) *ok = 1;
  }

  free(run.printedParent);
  ctx->scanInformation = nullptr;
  if (run.listing) ReleaseDumpName();
  --toolkitEngineNesting;
}

}  // extern "C"
