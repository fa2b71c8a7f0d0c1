// restore_engine.cc: one restore run: each data set of the open archive
// session is opened for restore on the target (parents alone, children
// under the parent open at the time), its records' data written, and
// closed before the next one opens.
//
// At most one parent and one child are open; both are closed, the archive
// closed and the session's buffers freed on every way out.
//
// Calls sent ahead. When the target offers it, a data set's open and its
// first write leave without waiting, behind the close of the data set
// before, and their results are taken together ("settled") before anything
// that depends on them: the data set's next write, the end of its data,
// and anything printed. Each result is then acted on exactly as a result
// that came at once would be, in the order the calls were made, so what is
// printed, the counts and the run's result are those of calls made one by
// one. The target sees the same calls in the same order: nothing sent
// ahead depends on a result not taken yet (a close's result is only
// reported; the open's first write is chained to it, and not made when the
// open fails, as it would not be made after a failed open). The one thing
// that moves is the text look-up of a failed close's code, a call that
// now follows the next data set's open and first write.

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "client_archive.h"
#include "client_backup.h"
#include "client_messages.h"
#include "client_names.h"
#include "client_output.h"
#include "client_restore.h"
#include "client_text_utils.h"
#include "toolkit_settings.h"

namespace {

constexpr uint32_t kMsgArchiveRead = 69;
constexpr uint32_t kMsgClose = 80;
constexpr uint32_t kMsgCloseParent = 81;
constexpr uint32_t kMsgCreateParent = 82;
constexpr uint32_t kMsgMode = 83;
constexpr uint32_t kMsgOpenChild = 84;
constexpr uint32_t kMsgValid = 87;
constexpr uint32_t kMsgExcluded = 88;
constexpr uint32_t kMsgExists = 89;
constexpr uint32_t kMsgNameInformation = 118;
// The result of a run stopped by an interrupt.
constexpr uint32_t kInterrupted = 1;

enum class Step { kNext, kEnd };

struct Current;

// A call sent ahead whose result is not taken yet.
struct Pending {
  enum Kind : uint8_t { kClose, kOpen, kWrite };
  explicit Pending(Kind k) : kind(k) {}
  Kind kind;
  bool known = false;     // the send answered at once: nothing is owed
  uint32_t code = 0;      // that answer
  std::shared_ptr<Current> set;  // kOpen, kWrite, a chained close: the data set
  uint32_t handle = 0;    // kClose of a known handle: that handle
  bool parent = false;    // kClose: of the parent
  uint64_t bytes = 0;     // kWrite: the run's counts once its chunk was read
  uint32_t dataSets = 0;
};

// Calls sent ahead of their results at most: 16 writes of one file (1 MiB
// of records), or about eight small data sets.
constexpr size_t kWritesAhead = 16;
constexpr size_t kCallsAhead = 24;
// When the window is full, the newest results stay owed: the daemon makes
// those calls while the engine reads the next data sets.
constexpr size_t kCallsLeftOwed = 12;

struct Run {
  ClientContext *ctx = nullptr;
  const RestoreTargetCalls *calls = nullptr;
  uint32_t result = 0;
  uint32_t parentHandle = 0;
  uint32_t childHandle = 0;
  bool parentOpen = false;
  bool childOpen = false;
  bool parentSeen = false;
  // Children are not restored under an excluded parent, a parent whose
  // rename failed or one that could not be opened.
  bool excludedParent = false;
  bool renameFailed = false;
  bool parentUnavailable = false;
  int32_t selected = 1;
  int32_t objectSelected = 1;
  ExtractFileMatch match{};
  void *newName = nullptr;
  char *printedParent = nullptr;
  uint32_t dataSets = 0;
  uint64_t bytes = 0;
  // Calls go out ahead of their results (the target offers it); with
  // `window`, also the next data sets' calls (the target makes none sent
  // ahead after a write that answered "out of disk space").
  bool ahead = false;
  bool window = false;
  std::vector<Pending> pending;
  bool settling = false;
  bool ended = false;  // a settled result ended the run
  // The child whose open's result is not taken yet (window only).
  std::shared_ptr<Current> childOwed;
};

// The data set being restored.
struct Current {
  int32_t isParent = 0;
  const void *names = nullptr;
  const void *messageNames = nullptr;  // the new name when renamed
  // With the window, the names reactions print outlive the reader's record:
  // messageNames then points here.
  std::vector<uint8_t> messageCopy;
  // Whether its record named it by its full path (the name lines' form).
  decltype(ClientRecordHeader::fullNameFlag) fullNameFlag = 0;
  bool closeSent = false;  // closed before its open's result was taken
  bool open = false;
  bool openSent = false;  // sent ahead, its result not taken yet
  uint32_t handle = 0;    // the open's, once taken
  bool writing = false;   // the data set's data still goes to the target
  bool errorPending = false;
  bool reported = false;
  bool targetNewer = false;
};

void Settle(Run *run, size_t keep = 0);

// A message printed in its place among the results: those of calls sent
// before it are taken (and their messages printed) first. False, printing
// nothing, when one of them ended the run: nothing after it happens.
bool Trace(Run *run, const char *text) {
  if (MessageShown(CLIENT_LEVEL_TRACE) != 0) Settle(run);
  if (run->ended) return false;
  PrintMessage(CLIENT_LEVEL_TRACE, "%s", text);
  return true;
}

uint32_t RestoreMode(const ClientContext *ctx, int32_t isParent) {
  const ToolkitSettings &s = toolkitSettings;
  uint32_t mode = ctx->restoreOptions->effectiveOverwrite != 0 ? CLIENT_RESTORE_MODE_OVERWRITE
                                                              : CLIENT_RESTORE_MODE_KEEP;
  if (!isParent && s.restoreIfNewer != 0) mode = CLIENT_RESTORE_MODE_IF_NEWER;
  if (s.excludeFileData != 0) mode |= CLIENT_RESTORE_MODE_NO_FILE_DATA;
  if (s.excludeTrustees != 0) mode |= CLIENT_RESTORE_MODE_NO_TRUSTEES;
  if (s.excludeDirectoryQuotas != 0) mode |= CLIENT_RESTORE_MODE_NO_DIRECTORY_QUOTAS;
  if (s.excludeUserQuotas != 0) mode |= CLIENT_RESTORE_MODE_NO_USER_QUOTAS;
  if (s.demigrate != 0) mode |= CLIENT_RESTORE_MODE_DEMIGRATE;
  if (s.deleteExistingTrustees != 0) mode |= CLIENT_RESTORE_MODE_DELETE_TRUSTEES;
  if (s.deleteFileOnRestoreError != 0) mode |= CLIENT_RESTORE_MODE_DELETE_ON_ERROR;
  return mode;
}

void CloseResult(Run *run, uint32_t code) {
  if (code != 0) ReportAPIError(code, "QZKRTSCloseDataSet", 0, run->ctx);
}

void CloseHandle(Run *run, uint32_t handle, bool parent) {
  if (run->ahead) {
    uint32_t code = run->calls->closeLater(run->ctx->connection, handle);
    Pending p(Pending::kClose);
    p.known = code != 0;
    p.code = code;
    p.handle = handle;
    p.parent = parent;
    run->pending.push_back(std::move(p));
    return;
  }
  CloseResult(run, run->calls->close(run->ctx->connection, handle));
}

void CloseChild(Run *run) {
  // Whether its close line is shown depends on its open's result.
  if (run->childOwed != nullptr && MessageShown(CLIENT_LEVEL_TRACE) != 0) Settle(run);
  if (run->ended) return;
  if (run->childOwed != nullptr) {
    // Its open's result is not taken yet (and no trace line is shown): the
    // close is chained to that open (not made when it failed, as it would
    // not be).
    Pending p(Pending::kClose);
    p.code = run->calls->closeChained(run->ctx->connection);
    p.known = p.code != 0;
    p.set = std::move(run->childOwed);
    p.set->closeSent = true;
    run->childOwed = nullptr;
    run->pending.push_back(std::move(p));
    return;
  }
  if (!run->childOpen || !Trace(run, GetToolkitMessage(kMsgClose))) return;
  CloseHandle(run, run->childHandle, false);
  run->childOpen = false;
  run->childHandle = 0;
}

void CloseParent(Run *run) {
  if (!run->parentOpen || !Trace(run, GetToolkitMessage(kMsgCloseParent))) return;
  CloseHandle(run, run->parentHandle, true);
  run->parentOpen = false;
  run->parentHandle = 0;
}

// Reads the rest of the data set and drops it.
void Drop(Run *run) {
  Settle(run);  // the reader may print
  if (run->ended) return;
  uint32_t size = 0;
  while (GetNextDataChunk(&size, run->ctx) != nullptr) {
  }
}

// Selection by the extract lists; false when matching failed.
bool Select(Run *run, Current *set) {
  ClientContext *ctx = run->ctx;
  if (toolkitSettings.extractFileList != nullptr) {
    const char *name = nullptr;
    int32_t isUtf8 = 0;
    GetPreferredDataSetName(set->names, 1, &name, &isUtf8);
    char *selectionName = nullptr;
    if (GetSelectionName(set->isParent, name, ctx, isUtf8, &selectionName) != 0) return false;
    uint32_t code = MatchExtractFileList(set->isParent, &run->match, ctx, selectionName,
                                         &run->selected);
    free(selectionName);
    if (code != 0) return false;
  }
  if (toolkitSettings.extractObjectList != nullptr &&
      MatchExtractObjectList(set->names, &run->objectSelected) != 0)
    return false;
  return true;
}

// What the open's result leads to; a failure is reported and the data set
// skipped.
void OpenResult(Run *run, Current *set, uint32_t code) {
  set->openSent = false;
  if (run->childOwed.get() == set) run->childOwed = nullptr;
  if (code == 0) {
    if (set->isParent) {
      run->parentHandle = set->handle;
      run->parentOpen = true;
    } else if (!set->closeSent) {
      run->childHandle = set->handle;
      run->childOpen = true;
    }
    set->open = true;
    return;
  }
  if (set->isParent) run->parentUnavailable = true;
  run->result = code;
  set->errorPending = true;
  set->writing = false;
  ReportDataSetError(code, "QZKRTSOpenDataSetForRestore", set->isParent, &run->printedParent,
                     run->ctx, 0, set->messageNames);
}

// Opens the data set (or sends its open ahead).
void Open(Run *run, const std::shared_ptr<Current> &set) {
  ClientContext *ctx = run->ctx;
  const uint32_t mode = RestoreMode(ctx, set->isParent);
  // A renamed data set opens under its new name; every other one under its
  // own, which the target needs to place it.
  const void *names = run->newName != nullptr ? run->newName : set->names;
  if (set->isParent) {
    if (!Trace(run, GetToolkitMessage(kMsgCreateParent))) return;
    PrintMessage(CLIENT_LEVEL_TRACE, GetToolkitMessage(kMsgMode), mode);
  } else if (!Trace(run, GetToolkitMessage(kMsgOpenChild))) {
    return;
  }
  const uint32_t parent = set->isParent || !run->parentOpen ? 0 : run->parentHandle;
  if (run->ahead) {
    uint32_t code = run->calls->openLater(ctx->connection, parent, names, mode, &set->handle);
    if (code != 0) {
      OpenResult(run, set.get(), code);
      return;
    }
    set->openSent = true;
    if (run->window && !set->isParent) run->childOwed = set;
    Pending p(Pending::kOpen);
    p.set = set;
    run->pending.push_back(std::move(p));
    return;
  }
  OpenResult(run, set.get(),
             run->calls->openForRestore(ctx->connection, parent, names, mode, &set->handle));
}

// What a write's result leads to. kEnd when the target is full or the data
// set's name line cannot be printed.
Step WriteResult(Run *run, Current *set, uint32_t code) {
  // A write chained to an open that failed was not made.
  if (!set->open) return Step::kNext;
  switch (code) {
    case 0:
      break;
    case VORN_ERR_VALID_PARENT_HANDLE:
      PrintMessage(CLIENT_LEVEL_TRACE, "%s", GetToolkitMessage(kMsgValid));
      break;
    case VORN_ERR_DATA_SET_EXCLUDED:
      PrintMessage(CLIENT_LEVEL_TRACE, "%s", GetToolkitMessage(kMsgExcluded));
      if (set->isParent) run->excludedParent = true;
      set->writing = false;
      break;
    case VORN_ERR_TARGET_IS_NEWER:
      set->targetNewer = true;
      [[fallthrough]];
    case VORN_ERR_DATA_SET_NAME_IN_USE:
      PrintMessage(CLIENT_LEVEL_TRACE, "%s", GetToolkitMessage(kMsgExists));
      set->writing = false;
      break;
    default:
      run->result = code;
      ReportDataSetError(code, "QZKRTSWriteDataSet", set->isParent, &run->printedParent,
                         run->ctx, 0, set->messageNames);
      if (code == VORN_ERR_OUT_OF_DISK_SPACE) return Step::kEnd;
      set->errorPending = true;
      set->writing = false;
      return Step::kNext;
  }
  if (set->reported) return Step::kNext;
  set->reported = true;
  if (toolkitSettings.restoreIfNewer != 0 && set->targetNewer) return Step::kNext;
  if (PrintDataSetName(set->isParent, &run->printedParent, run->ctx, 0, set->messageNames) != 0)
    return Step::kEnd;
  return Step::kNext;
}

// Takes the results of the calls sent ahead, oldest first, and acts on
// each as on a result that came at once; the newest `keep` stay owed
// unless one ended the run.
void Settle(Run *run, size_t keep) {
  if (run->settling) return;  // a result's own messages
  run->settling = true;
  size_t i = 0;
  for (; i < run->pending.size() && (run->ended || run->pending.size() - i > keep); ++i) {
    const Pending &p = run->pending[i];
    uint32_t code = p.known ? p.code : run->calls->takeResult(run->ctx->connection);
    if (run->ended) {
      // Nothing sent after the result that ended the run was made. A close
      // among them is made as the run's last (as it would have been).
      if (p.kind == Pending::kClose && !p.known) {
        if (p.parent) {
          run->parentOpen = true;
          run->parentHandle = p.handle;
        } else if (p.set == nullptr || p.set->open) {
          run->childOpen = true;
          run->childHandle = p.set != nullptr ? p.set->handle : p.handle;
        }
      }
      continue;
    }
    // Its messages name it as its own record did.
    ClientRecordHeader &header = run->ctx->recordHeader;
    const auto flag = header.fullNameFlag;
    if (p.set != nullptr) header.fullNameFlag = p.set->fullNameFlag;
    switch (p.kind) {
      case Pending::kClose:
        // A chained close after a failed open was not made.
        if (p.set == nullptr || p.set->open) CloseResult(run, code);
        break;
      case Pending::kOpen:
        OpenResult(run, p.set.get(), code);
        break;
      case Pending::kWrite:
        // After a failed write the data set's writes sent with it were not
        // made: writing stopped there, as it would have.
        if (!p.set->writing) break;
        if (WriteResult(run, p.set.get(), code) == Step::kEnd) {
          // The run stops here: the data read after this chunk was not
          // restored (and the calls sent after it were not made).
          run->ended = true;
          run->bytes = p.bytes;
          run->dataSets = p.dataSets;
          run->childOwed = nullptr;
        }
        break;
    }
    header.fullNameFlag = flag;
  }
  run->pending.erase(run->pending.begin(), run->pending.begin() + static_cast<std::ptrdiff_t>(i));
  run->settling = false;
}

// The window is full: the oldest results are taken (a directory's all: its
// next call may depend on its last result).
void MakeRoom(Run *run, const Current *set) {
  Settle(run, run->window && !set->isParent ? kCallsLeftOwed : 0);
}

// The output barrier of a run with the window: whatever prints first takes
// the results of the calls sent before it.
void SettleBeforeOutput(void *arg) { Settle(static_cast<Run *>(arg)); }

// True when the data set's next write may go ahead of the results of the
// writes before it: a file's writes after its first (whose result printed
// its name line), where any failure only stops the data set's writes (the
// transport then makes none of the chained writes after it) or ends the
// run. A directory's write may answer "valid parent handle" and go on, and
// a run over several volumes may prompt for the next one while reading: those
// wait for each result.
bool WritesAhead(const Run *run, const Current *set) {
  if (run->window) return !set->isParent && run->pending.size() < kCallsAhead;
  return run->ahead && !set->isParent && set->open && set->reported &&
         run->ctx->restoreOptions->multiVolume == 0 && run->pending.size() < kWritesAhead;
}

// Writes the data set's chunks. kEnd when the target is full or its name
// line cannot be printed. The first write of a data set whose open went
// ahead goes with it; its result is taken before the reader looks for
// more data (it may print) and before anything the write's result decides.
// A file's later writes go ahead (WritesAhead); the reader then reads up
// to kWritesAhead records beyond a write whose result is not taken yet.
Step Write(Run *run, const std::shared_ptr<Current> &set) {
  ClientContext *ctx = run->ctx;
  set->writing = (set->open || set->openSent) && !set->errorPending;
  uint32_t size = 0;
  for (bool first = true;; first = false) {
    if (!first && !WritesAhead(run, set.get())) MakeRoom(run, set.get());
    if (run->ended) return Step::kEnd;
    const uint8_t *chunk = GetNextDataChunk(&size, ctx);
    if (chunk == nullptr) break;
    run->bytes += size;
    if (!set->writing) continue;
    if (set->openSent || WritesAhead(run, set.get())) {
      Pending p(Pending::kWrite);
      p.code = run->calls->writeChained(ctx->connection, size, chunk);
      p.known = p.code != 0;
      p.set = set;
      p.bytes = run->bytes;
      p.dataSets = run->dataSets;
      run->pending.push_back(std::move(p));
      continue;
    }
    const uint32_t handle = set->isParent ? run->parentHandle : run->childHandle;
    if (WriteResult(run, set.get(), run->calls->write(ctx->connection, handle, size, chunk)) ==
        Step::kEnd)
      return Step::kEnd;
  }
  // A file's results may stay owed while the next data sets go (window);
  // a directory's are taken: its children need its handle and its answers.
  if (!run->window || set->isParent)
    Settle(run);
  else if (run->pending.size() >= kCallsAhead)
    MakeRoom(run, set.get());
  return run->ended ? Step::kEnd : Step::kNext;
}

Step RestoreDataSet(Run *run, int32_t isParent, const void *names) {
  ClientContext *ctx = run->ctx;
  if (isParent) {
    // The parent before is done with: a child must never open under it
    // once another parent's data has begun, restored or not.
    CloseParent(run);
    if (run->ended) return Step::kEnd;
    run->excludedParent = false;
    run->renameFailed = false;
    run->parentUnavailable = false;
  } else if (run->excludedParent || run->renameFailed || run->parentUnavailable) {
    Drop(run);
    return run->ended ? Step::kEnd : Step::kNext;
  }
  // Data cut off at the start of a later volume: no name, or a child
  // named relative to a parent this run never saw.
  if (names == nullptr || (!isParent && !run->parentSeen && ctx->recordHeader.fullNameFlag == 0)) {
    Drop(run);
    return run->ended ? Step::kEnd : Step::kNext;
  }
  if (isParent) run->parentSeen = true;

  auto shared = std::make_shared<Current>();
  Current &set = *shared;
  set.isParent = isParent;
  set.names = names;
  set.fullNameFlag = ctx->recordHeader.fullNameFlag;
  free(run->newName);
  run->newName = nullptr;
  const bool renaming =
      ctx->restoreOptions->renameList != nullptr && ctx->recordHeader.fullNameFlag != 0;
  if (renaming) Settle(run);  // renaming may print
  if (run->ended) return Step::kEnd;
  if (renaming && ApplyRename(ctx, names, &run->newName) != 0) {
    free(run->newName);
    run->newName = nullptr;
    if (isParent) run->renameFailed = true;
    PrintDataSetName(isParent, &run->printedParent, ctx, 0, names);
    PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(kMsgNameInformation));
    Drop(run);
    return Step::kNext;
  }
  set.messageNames = run->newName != nullptr ? run->newName : names;
  if (run->window) {
    const uint8_t *list = static_cast<const uint8_t *>(set.messageNames);
    set.messageCopy.assign(list, list + QZKRGetNameListSize(set.messageNames));
    set.messageNames = set.messageCopy.data();
  }
  // Matching may print.
  if (toolkitSettings.extractFileList != nullptr || toolkitSettings.extractObjectList != nullptr)
    Settle(run);
  if (run->ended || !Select(run, &set)) return Step::kEnd;
  if (run->selected && run->objectSelected) Open(run, shared);
  if (run->ended) return Step::kEnd;
  return Write(run, shared);
}

void RunSession(Run *run) {
  ClientContext *ctx = run->ctx;
  for (;;) {
    if (run->ended) return;
    if (toolkitInterrupted) {
      Settle(run);
      run->result = kInterrupted;
      return;
    }
    int32_t isParent = 0;
    void *names = nullptr;
    int32_t endFlag = 0;
    bool more = NextDataSet(&isParent, &names, ctx, &endFlag) != 0;
    // What the reader printed took the results before it; one may have
    // ended the run.
    if (run->ended) return;
    if (!more && ctx->lastBlockRead == CLIENT_HEADER_BLOCK_SIZE) return;
    if (!more || endFlag) {
      // Reading ended before the trailer: the reader reported what it
      // met; the run answers its code.
      Settle(run);
      run->result = ctx->tbState.readFailure > 1 ? ctx->tbState.readFailure : kMsgArchiveRead;
      return;
    }
    ++run->dataSets;
    CloseChild(run);
    if (RestoreDataSet(run, isParent, names) == Step::kEnd) return;
  }
}

}  // namespace

extern "C" {

uint32_t PerformRestore(ClientContext *ctx, int32_t *ok) {
  if (ok != nullptr) *ok = 0;
  if (ctx == nullptr || ctx->restoreOptions == nullptr) return 1;
  ++toolkitEngineNesting;
  Run run;
  run.ctx = ctx;
  run.calls = GetRestoreTargetCalls();
  run.ahead = run.calls->openLater != nullptr && run.calls->writeChained != nullptr &&
              run.calls->closeLater != nullptr && run.calls->takeResult != nullptr;
  // The next data sets' calls go before the last ones' results only where
  // the target holds them back after a full disk (the one result that ends
  // a run), and not over several volumes (reading ahead could prompt).
  run.window = run.ahead && run.calls->closeChained != nullptr &&
               run.calls->setStopCode != nullptr && ctx->restoreOptions->multiVolume == 0 &&
               run.calls->setStopCode(ctx->connection, VORN_ERR_OUT_OF_DISK_SPACE) == 0;
  if (run.window) SetOutputBarrier(SettleBeforeOutput, &run);
  // With an extract-file list only what a directory's match selects is
  // restored, also before the first directory.
  run.selected = toolkitSettings.extractFileList != nullptr ? 0 : 1;
  if (ctx->selectionList != nullptr) {
    uint32_t code = run.calls->setRestoreOptions(ctx->connection, 0, 0, ctx->selectionList);
    if (code != 0) {
      ReportAPIError(code, "QZKRTSSetRestoreOptions", 0, ctx);
      run.result = code;
    }
  }
  ResetArchiveReader(ctx);
  StartTimer();

  bool started = ctx->transferBuffer != nullptr && NextTransferBuffer(ctx) != 0;
  if (!started) {
    PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(kMsgArchiveRead));
    run.result = kMsgArchiveRead;
  } else {
    RunSession(&run);
  }

  Settle(&run);
  SetOutputBarrier(nullptr, nullptr);
  // Later calls of the session (another run) are not held back.
  if (run.window) run.calls->setStopCode(ctx->connection, 0);
  PrintMessage(CLIENT_LEVEL_NORMAL, "\n");
  // The last closes are made at once: nothing follows them (also after a
  // result that ended the run).
  run.ahead = false;
  run.window = false;
  run.ended = false;
  CloseChild(&run);
  CloseParent(&run);
  CloseArchive(ctx);
  if (started) {
    ctx->dataSetCount = run.dataSets;
    ctx->totalBytes = run.bytes;
    ctx->elapsedSeconds = GetElapsedSeconds();
    if (ok != nullptr) *ok = 1;
  }
  free(ctx->selectionList);
  ctx->selectionList = nullptr;
  ReleaseArchiveBuffers(ctx);
  free(run.newName);
  free(run.printedParent);
  --toolkitEngineNesting;
  return run.result;
}

}  // extern "C"
