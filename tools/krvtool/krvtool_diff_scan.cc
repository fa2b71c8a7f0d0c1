// krvtool_diff_scan.cc: the pieces both passes of the difference finder
// use: findings, peer names, lookups of one data set, stepping a scan and
// over a subtree, and the progress line.
//
// A lookup is a scan that begins at exactly the peer's name. It does not
// descend (only its first data set is read), and it is always ended, so
// the agent keeps no job open for it.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client_connection.h"
#include "client_names.h"
#include "client_output.h"
#include "krv_wire_client.h"
#include "krvtool_diff_internal.h"
#include "krvtool_messages.h"
#include "krvtool_settings.h"

namespace krvdiff {
namespace {

constexpr size_t kProgressBytes = 4096;
// Data sets a file lookup reads past its directory before it gives up.
constexpr uint32_t kLookupSteps = 64;

struct FindingForm {
  const char *prefix;  // on standard output
};
const FindingForm kForms[] = {
    {"Copy:"}, {"Modified:"}, {"Meta Modified:"}, {"Delete:"}};

FILE *FileFor(Finding finding) {
  KrvtoolSettings &s = krvtoolSettings;
  switch (finding) {
    case Finding::kCopy:
    case Finding::kModified: return s.outputFile;
    case Finding::kMetaModified: return s.metaOutputFile;
    case Finding::kDelete: return s.outputFile != nullptr ? s.deleteListFile : nullptr;
  }
  return nullptr;
}

}  // namespace

bool Report(Finding finding, const std::string &full, size_t prefix) {
  const char *shown = full.c_str();
  size_t length = full.size();
  if (krvtoolSettings.printFullPaths == 0) {
    size_t cut = prefix < length ? prefix : length;
    shown += cut;
    length -= cut;
  }
  FILE *file = FileFor(finding);
  if (file != nullptr) return WriteKrvtoolName(file, "", shown, length);
  return WriteKrvtoolName(stdout, kForms[static_cast<int>(finding)].prefix, shown, length);
}

uint32_t BuildPeerName(const std::string &base, const std::string &relative, void **list,
                       ClientContext *other, const KrvtoolNameSpaceInfo &info,
                       std::string *peerName) {
  std::string peer = base;
  if (!relative.empty()) {
    while (!peer.empty() && peer.back() == '/') peer.pop_back();
    peer += relative;
  }
  // One separator between elements, as the agent names its data sets: the
  // lookups compare the names they get with this one.
  std::string single;
  for (char c : peer)
    if (c != '/' || single.empty() || single.back() != '/') single.push_back(c);
  peer.swap(single);
  free(*list);
  *list = nullptr;
  char *local = nullptr;
  if (other->utf8NameSpaces == 0) {
    uint32_t code = AllocUtf8ToLoc(peer.c_str(), nullptr, &local);
    if (code != 0) return code;
  }
  peerName->assign(local != nullptr ? local : peer.c_str());
  uint32_t code = QZKRPutOneName(list, static_cast<int32_t>(other->nameSpace), 0,
                                 info.reverseOrder, info.Volume(), info.Path(), peerName->c_str());
  free(local);
  if (code != 0) ReportAPIError(code, "QZKRPutOneName", __LINE__, other);
  return code;
}

namespace {

std::string WithoutTrailingSeparators(const char *name, size_t length) {
  while (length > 1 && name[length - 1] == '/') --length;
  return std::string(name, length);
}

// The current data set's name in the side's own name space, or "".
std::string NameOf(const ClientContext *side, const void *names) {
  QZKRNameInfo info{};
  if (names == nullptr ||
      QZKRGetDataSetName(names, static_cast<int32_t>(side->nameSpace), &info) != 0 ||
      info.name == nullptr)
    return std::string();
  return WithoutTrailingSeparators(info.name, info.nameLength);
}

}  // namespace

Lookup LookUp(ClientContext *other, const void *nameList, const std::string &peer,
              ScanInformation *found, uint32_t *code) {
  // The agent begins a scan at a single file only for an engine that takes
  // terminal names, and then lists the file's directory with the file's
  // name as pattern: the directory comes first, then the file.
  ScanControl control = other->scanControl;
  control.scanType |= KRVTOOL_SCAN_NO_SUBDIRECTORIES;
  control.childTerminalNameOnly = 1;
  uint32_t sequence = KRVTOOL_SEQUENCE_PRESET;
  ScanInformation *info = nullptr;
  void *names = nullptr;
  *code = QZKRTSScanDataSetBegin(other->connection, nameList, &control, other->selectionList,
                                 &sequence, &info, &names);
  if (*code != 0) {
    if (*code == KRVTOOL_NOT_FOUND || *code == KRVTOOL_NOT_FOUND_PATH) return Lookup::kAbsent;
    return Lookup::kFailed;
  }
  const std::string want = WithoutTrailingSeparators(peer.data(), peer.size());
  const std::string leaf = want.substr(want.rfind('/') + 1);
  Lookup answer = Lookup::kAbsent;
  if (info != nullptr && NameOf(other, names) == want) {
    answer = Lookup::kFound;
  } else {
    // The file itself, by its whole terminal name: the pattern may match
    // other names too when the name holds a wildcard character.
    for (uint32_t step = 0; step < kLookupSteps; ++step) {
      uint32_t next = QZKRTSScanNextDataSet(other->connection, &sequence, &info, &names);
      if (next != 0) {
        if (next != KRVTOOL_SCAN_END) {
          *code = next;
          answer = Lookup::kFailed;
        }
        break;
      }
      if (info != nullptr && NameOf(other, names) == leaf) {
        answer = Lookup::kFound;
        break;
      }
    }
  }
  if (answer == Lookup::kFound) memcpy(found, info, sizeof(*found));
  QZKRTSScanDataSetEnd(other->connection, &sequence, &info, &names);
  return answer;
}

uint32_t TakeName(SideScan *scan, const char *conversionError) {
  uint32_t code = CurrentDataSetName(scan->ctx, scan->names, &scan->name, &scan->raw);
  if (code != 0 && code != KRVTOOL_MSG_NO_NAME) fprintf(stderr, conversionError, scan->raw.c_str());
  return code;
}

uint32_t StepScan(SideScan *scan, bool *scanOpen, const char *failedPath) {
  ClientContext *ctx = scan->ctx;
  for (;;) {
    uint32_t code =
        QZKRTSScanNextDataSet(ctx->connection, &scan->sequence, &ctx->scanInformation, &scan->names);
    if (code == 0 || code == KRVTOOL_SCAN_END) return code;
    if (ctx->reconnectPolicy != nullptr && IsFailoverError(code) && !krvtoolInterrupted) {
      code = ResumeScanAfterFailover(ctx, scan->info, &scan->sequence, &ctx->scanInformation,
                                     &scan->names);
      if (code == 0) return 0;  // the scan goes on after the last name
      *scanOpen = false;
      return code;
    }
    ReportAPIError(code, "QZKRTSScanNextDataSet", __LINE__, ctx);
    if (failedPath != nullptr)
      fprintf(stderr, "QZKRTSScanNextDataSet returned 0x%x for path: %s\n", code, failedPath);
    return code;
  }
}

uint32_t SkipSubtree(SideScan *scan, const std::string &directory, bool *scanOpen) {
  // Below the directory means its name and a separator: a sibling "ab"
  // beside "a" is not inside "a".
  std::string inside = directory;
  while (!inside.empty() && inside.back() == '/') inside.pop_back();
  inside.push_back('/');
  for (;;) {
    if (krvtoolInterrupted) return KRVTOOL_STATUS_INTERRUPTED;
    uint32_t code = StepScan(scan, scanOpen, directory.c_str());
    if (code != 0) return code;
    if (TakeName(scan, "UTF8 conversion failure for %s\n") != 0) continue;
    if (scan->ctx->reconnectPolicy != nullptr) krvtoolRun.lastName = scan->raw;
    std::string relative = scan->Relative();
    if (relative.compare(0, inside.size(), inside) != 0) return 0;
    const ScanInformation *info = scan->ctx->scanInformation;
    if (krvtoolProgressWanted && info != nullptr && info->parentFlag != 0) {
      krvtoolProgressWanted = 0;
      ShowScanProgress(scan->name, scan->base, scan->destination);
    }
  }
}

void ShowScanProgress(const std::string &name, const std::string &base, bool destination) {
  std::string path = name;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string text = path;
  std::string top = base;
  if (top.empty() || top.back() != '/') top += '/';
  if (path.compare(0, top.size(), top) == 0) {
    std::string below = path.substr(top.size());
    size_t first = below.find('/');
    size_t last = below.rfind('/');
    if (first != std::string::npos && first != last)
      text = top + below.substr(0, first) + "/..." + below.substr(last) + "/";
  }
  std::string shown;
  AppendEscapedName(&shown, text.data(), text.size());
  if (shown.size() >= kProgressBytes) shown.resize(kProgressBytes - 1);
  fprintf(stderr, destination ? "Scanning destination path %s\n" : "Scanning source path %s\n",
          shown.c_str());
}

}  // namespace krvdiff
