// krvtool_list_files.cc: the paths of a run and the listing of the data
// sets under each: the exclude selection list, the name list of the next
// path, the names of scanned data sets, the listing itself and its resume
// after a cluster failover.
//
// A listing prints one line per data set below the path (the path itself,
// the scan's first data set, only sets where the names begin). Names are
// taken in the context's name space and printed as UTF-8, escaped.

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "client_connection.h"
#include "client_names.h"
#include "client_output.h"
#include "krv_wire_client.h"
#include "krvtool_flow.h"
#include "krvtool_messages.h"
#include "krvtool_settings.h"

namespace {

// Prepares the scan of one path and prints one escaped line per data set it meets. ListFiles takes
// its start names and exclude list from the context, where GetNextListPath and
// FillExcludeSelectionList put them, so both must have run first. Its loop keeps the last raw name
// in krvtoolRun.lastName, and ResumeScanAfterFailover turns that name into the point from which a
// new connection continues the scan.
constexpr uint32_t kMessageFailedToOpen = 29;
constexpr int32_t kResourceNameSpace = -2;
constexpr int32_t kExcludeDirectory = 4;
constexpr int32_t kExcludeFile = 8;

// Asks the target for its resource list on each call. A list that can't be had counts as no match,
// so the path is then scanned in the context's own name space. Only a whole name matches, in
// either case of letters; a path below a resource does not.
bool IsResourceName(ClientContext *ctx, const char *path) {
  QZKRList *resources = nullptr;
  if (QZKRTSListTSResources(ctx->connection, &resources) != 0) return false;
  bool found = false;
  for (const QZKRListEntry *e = QZKRGetListHead(resources); e != nullptr && !found; e = e->next)
    found = e->name != nullptr && strcasecmp(e->name, path) == 0;
  QZKRFreeNameList(resources);
  return found;
}

// Length of the path part of the scan's first name that the names below it
// share, so that what follows begins with the separator.
size_t PrefixLength(const std::string &first) {
  // Without its last separator "/media/drav/VOL1/" gives 16, so "/media/drav/VOL1/a" is shown as
  // "/a". For "/" the result is 0 and names below it stay whole.
  size_t length = first.size();
  if (length > 0 && first[length - 1] == '/') --length;
  return length;
}

}  // namespace

// The old list is freed first, so a second call starts afresh. One name cursor serves the entries
// of both groups and is closed once at the end, after a failure too.
uint32_t FillExcludeSelectionList(ClientContext *ctx) {
  KrvtoolSettings &s = krvtoolSettings;
  free(ctx->selectionList);
  ctx->selectionList = nullptr;
  QZKRNameCursor *cursor = nullptr;
  uint32_t result = 0;
  struct {
    const QZKRList *list;
    int32_t type;
  } const groups[] = {{&s.excludePaths, kExcludeDirectory}, {&s.excludeFiles, kExcludeFile}};
  for (const auto &group : groups) {
    // Testing result here stops the current group at the first error and also keeps the next group
    // from starting.
    for (const QZKRListEntry *e = QZKRGetListHead(group.list); e != nullptr && result == 0;
         e = e->next)
      result = AddSelectionListEntry(ctx, e->name, ctx->nameSpace, group.type, &cursor);
  }
  QZKRCloseName(cursor);
  return result;
}

// Returns 1 when a path was taken and 0 when none is left. A 1 can come with a code in *error, so
// callers must look at both; the cursor has then already moved on, and the next call tries the
// following path.
int GetNextListPath(ClientContext *ctx, const QZKRList *paths, KrvtoolPathCursor *cursor,
                    const KrvtoolNameSpaceInfo &info, std::string *path, uint32_t *error) {
  *error = 0;
  if (paths == nullptr || QZKRGetListHead(paths) == nullptr) return 0;
  if (cursor->restart != 0) {
    cursor->next = QZKRGetListHead(paths);
    cursor->restart = 0;
  }
  const char *text = nullptr;
  while (cursor->next != nullptr && text == nullptr) {
    const char *candidate = cursor->next->name;
    // The cursor moves before the entry is judged, so an empty or blank entry is passed over once.
    // With the entries "  " and " /a" the first call gives "/a"; blanks at the end of a path are
    // kept.
    cursor->next = cursor->next->next;
    while (candidate != nullptr && isspace(static_cast<unsigned char>(*candidate))) ++candidate;
    if (candidate != nullptr && *candidate != '\0') text = candidate;
  }
  if (text == nullptr) return 0;
  path->assign(text);
  BackupOptions *options = ctx->backupOptions;
  // Cleared as well as freed, because the conversion below can return early and the next call
  // frees this pointer again.
  free(options->startNames);
  options->startNames = nullptr;
  int32_t nameSpace = IsResourceName(ctx, text) ? kResourceNameSpace
                                                 : static_cast<int32_t>(ctx->nameSpace);
  options->startNamesNameSpace = static_cast<uint32_t>(nameSpace);
  char *local = nullptr;
  // Only a context without UTF-8 name spaces needs the path in the local character set. Otherwise
  // local stays null and the text is used as it is.
  if (ctx->utf8NameSpaces == 0) {
    uint32_t code = AllocUtf8ToLoc(text, nullptr, &local);
    if (code != 0) {
      *error = code;
      return 1;
    }
  }
  uint32_t code = QZKRPutOneName(&options->startNames, nameSpace, 0, info.reverseOrder,
                                 info.Volume(), info.Path(), local != nullptr ? local : text);
  free(local);
  if (code != 0) {
    ReportAPIError(code, "QZKRPutOneName", __LINE__, ctx);
    *error = code;
  }
  return 1;
}

// Gives the name in two forms: raw, as the toolkit returned it, for resuming a scan, and UTF-8 for
// printing. A missing name is reported here; a failed conversion is left to the caller to report.
uint32_t CurrentDataSetName(ClientContext *ctx, const void *names, std::string *utf8,
                            std::string *raw) {
  QZKRNameInfo info{};
  if (names == nullptr ||
      QZKRGetDataSetName(names, static_cast<int32_t>(ctx->nameSpace), &info) != 0 ||
      info.name == nullptr) {
    PrintKrvtoolMessageNumber(KRVTOOL_LEVEL_ERROR, KRVTOOL_MSG_NO_NAME);
    return KRVTOOL_MSG_NO_NAME;
  }
  raw->assign(info.name, info.nameLength);
  if (ctx->utf8NameSpaces != 0) {
    utf8->assign(info.name, info.nameLength);
    return 0;
  }
  char *converted = nullptr;
  uint32_t code = AllocLocToUtf8(raw->c_str(), nullptr, &converted);
  if (code != 0) return code;
  utf8->assign(converted);
  free(converted);
  return 0;
}

// The order matters: the old scan is ended before the connection is replaced, and the name space
// information is read again from the new connection before the resume name is built from it. On
// failure no scan is left for the caller to end.
uint32_t ResumeScanAfterFailover(ClientContext *ctx, KrvtoolNameSpaceInfo *info,
                                 uint32_t *sequence, ScanInformation **scanInfo, void **names) {
  QZKRTSScanDataSetEnd(ctx->connection, sequence, scanInfo, names);
  if (ReconnectAfterFailover(ctx) != 0) {
    PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, "Could not reconnect to Cluster Target");
    return KRVTOOL_STATUS_CONNECT;
  }
  // A new connection caches again unless told otherwise, and every lookup
  // would then wait for the agent's scan rounds.
  DisableKrvtoolCaching(ctx);
  uint32_t code = GetKrvtoolNameSpaceInfo(ctx, info);
  if (code != 0) return code;
  void *resume = nullptr;
  // lastName is still in the raw form the scan gave, so it needs no conversion, unlike the typed
  // path in GetNextListPath.
  code = QZKRPutOneName(&resume, static_cast<int32_t>(ctx->nameSpace), 0, info->reverseOrder,
                        info->Volume(), info->Path(), krvtoolRun.lastName.c_str());
  if (code != 0) {
    ReportAPIError(code, "QZKRPutOneName", __LINE__, ctx);
    return code;
  }
  *sequence = KRVTOOL_SEQUENCE_PRESET;
  code = QZKRTSScanDataSetContinue(ctx->connection, ctx->backupOptions->startNames,
                                   &ctx->scanControl, ctx->selectionList, resume, sequence,
                                   scanInfo, names);
  free(resume);
  if (code != 0) {
    fprintf(stderr, "QZKRTSScanDataSetContinue returned 0x%x\n", code);
    ReportAPIError(code, "QZKRTSScanDataSetContinue", __LINE__, ctx);
  }
  return code;
}

uint32_t ListFiles(ClientContext *ctx) {
  KrvtoolSettings &s = krvtoolSettings;
  ctx->scanInformation = nullptr;
  uint32_t sequence = KRVTOOL_SEQUENCE_PRESET;
  void *names = nullptr;
  uint32_t code = QZKRTSScanDataSetBegin(ctx->connection, ctx->backupOptions->startNames,
                                         &ctx->scanControl, ctx->selectionList, &sequence,
                                         &ctx->scanInformation, &names);
  if (code != 0) {
    PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, GetProgramMessage(kMessageFailedToOpen),
                        krvtoolRun.sourcePath.c_str());
    ReportAPIError(code, "QZKRTSScanDataSetBegin", __LINE__, ctx);
    return code;
  }
  FILE *out = KrvtoolListOutput();
  bool first = true;
  // Used only if the first data set's name can't be read; otherwise that name sets the prefix.
  size_t prefix = krvtoolRun.sourcePath.size();
  std::string name, raw;
  uint32_t result = 0;
  bool scanOpen = true;
  for (;;) {
    // Checked once per data set, and left by break so that the scan is still ended below.
    if (krvtoolInterrupted) {
      result = KRVTOOL_STATUS_INTERRUPTED;
      break;
    }
    // A name that can't be read or converted costs only its own line: the scan goes on, and
    // lastName keeps the previous name.
    uint32_t nameCode = CurrentDataSetName(ctx, names, &name, &raw);
    if (nameCode != 0 && nameCode != KRVTOOL_MSG_NO_NAME) fprintf(stderr, "Could not convert to UTF8\n");
    if (nameCode == 0) {
      if (first) {
        prefix = PrefixLength(name);
      } else {
        const char *shown = name.c_str();
        size_t length = name.size();
        if (s.printFullPaths == 0) {
          // A name shorter than the prefix is cut to nothing instead of moving the pointer past
          // its end.
          size_t cut = prefix < length ? prefix : length;
          shown += cut;
          length -= cut;
        }
        if (!WriteKrvtoolName(out, "", shown, length)) {
          result = static_cast<uint32_t>(KRVTOOL_MSG_INVALID_FILE);
          break;
        }
      }
      // Set only after the line was written, so a resume starts from a name already dealt with.
      krvtoolRun.lastName = raw;
    }
    first = false;
    code = QZKRTSScanNextDataSet(ctx->connection, &sequence, &ctx->scanInformation, &names);
    if (code == 0) continue;
    if (code == KRVTOOL_SCAN_END) break;
    // After a resume, first is already false, so the data set delivered next is printed, with the
    // prefix found before the failover.
    if (ctx->reconnectPolicy != nullptr && IsFailoverError(code)) {
      code = ResumeScanAfterFailover(ctx, &krvtoolRun.source, &sequence, &ctx->scanInformation,
                                     &names);
      if (code == 0) continue;
      result = code;
      // The resume has already ended the old scan, so it must not be ended a second time below.
      scanOpen = false;
      break;
    }
    ReportAPIError(code, "QZKRTSScanNextDataSet", __LINE__, ctx);
    fprintf(stderr, "QZKRTSScanNextDataSet returned 0x%x for path: %s\n", code,
            krvtoolRun.lastName.c_str());
    result = code;
    break;
  }
  if (scanOpen) QZKRTSScanDataSetEnd(ctx->connection, &sequence, &ctx->scanInformation, &names);
  ctx->scanInformation = nullptr;
  return result;
}
