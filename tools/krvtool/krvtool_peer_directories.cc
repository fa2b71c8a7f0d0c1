// krvtool_peer_directories.cc: the answers of the lookups on the other
// side of a comparison, one directory listing at a time.
//
// A lookup of one name costs the agent a job and, for a file, a listing of
// the file's whole directory with the name as pattern. The scans on both
// sides meet the data sets of one directory together (the directory, its
// files, then each subdirectory), so the first lookup below a directory
// lists that directory once on the other side, one level deep, and every
// lookup of its children is answered from that listing. The listings of
// the directories above it are kept while the scan is below them, so
// coming back to a parent costs nothing.

#include <stdlib.h>
#include <string.h>

#include <string>

#include "client_output.h"
#include "krv_wire_client.h"
#include "krvtool_diff_internal.h"

namespace krvdiff {
namespace {

std::string WithoutTrailingSeparators(const std::string &name) {
  size_t length = name.size();
  while (length > 1 && name[length - 1] == '/') --length;
  return name.substr(0, length);
}

bool IsAtOrBelow(const std::string &path, const std::string &directory) {
  if (directory == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, directory.size(), directory) == 0 &&
         (path.size() == directory.size() || path[directory.size()] == '/');
}

// The terminal or whole name of the current data set, in the side's form.
std::string CurrentName(const ClientContext *side, const void *names) {
  QZKRNameInfo info{};
  if (names == nullptr ||
      QZKRGetDataSetName(names, static_cast<int32_t>(side->nameSpace), &info) != 0 ||
      info.name == nullptr)
    return std::string();
  return WithoutTrailingSeparators(std::string(info.name, info.nameLength));
}

}  // namespace

void PeerDirectories::Reset() { chain_.clear(); }

Lookup PeerDirectories::Find(ClientContext *other, const KrvtoolNameSpaceInfo &info,
                             const std::string &peer, ScanInformation *found, uint32_t *code) {
  *code = 0;
  const std::string want = WithoutTrailingSeparators(peer);
  size_t cut = want.rfind('/');
  if (cut == std::string::npos || cut + 1 >= want.size()) return Lookup::kFailed;
  const std::string parent = cut == 0 ? "/" : want.substr(0, cut);
  const std::string leaf = want.substr(cut + 1);
  while (!chain_.empty() && !IsAtOrBelow(parent, chain_.back().path)) chain_.pop_back();
  if (chain_.empty() || chain_.back().path != parent) {
    Directory listed;
    listed.path = parent;
    Lookup answer = List(other, info, &listed, code);
    if (answer == Lookup::kFailed) return answer;
    chain_.push_back(std::move(listed));
  }
  const Directory &directory = chain_.back();
  auto child = directory.children.find(leaf);
  if (child == directory.children.end()) return Lookup::kAbsent;
  memcpy(found, &child->second, sizeof(*found));
  return Lookup::kFound;
}

// Lists `directory` one level deep. kFound with its children (none when it
// does not exist or is no directory), or kFailed with the code.
Lookup PeerDirectories::List(ClientContext *other, const KrvtoolNameSpaceInfo &info,
                             Directory *directory, uint32_t *code) {
  void *nameList = nullptr;
  *code = QZKRPutOneName(&nameList, static_cast<int32_t>(other->nameSpace), 0, info.reverseOrder,
                         info.Volume(), info.Path(), directory->path.c_str());
  if (*code != 0) {
    ReportAPIError(*code, "QZKRPutOneName", __LINE__, other);
    return Lookup::kFailed;
  }
  ScanControl control = other->scanControl;
  control.scanType |= KRVTOOL_SCAN_NO_SUBDIRECTORIES;
  control.childTerminalNameOnly = 1;  // the children by their own names
  control.parentsOnly = 0;
  uint32_t sequence = KRVTOOL_SEQUENCE_PRESET;
  ScanInformation *scanInfo = nullptr;
  void *names = nullptr;
  *code = QZKRTSScanDataSetBegin(other->connection, nameList, &control, other->selectionList,
                                 &sequence, &scanInfo, &names);
  free(nameList);
  if (*code != 0) {
    if (*code != KRVTOOL_NOT_FOUND && *code != KRVTOOL_NOT_FOUND_PATH) return Lookup::kFailed;
    *code = 0;
    return Lookup::kFound;  // no such directory: no children
  }
  // The first data set is the directory itself; a file of that name makes
  // the agent list the file's own directory instead, which has no children
  // to give here.
  Lookup answer = Lookup::kFound;
  if (scanInfo != nullptr && scanInfo->parentFlag != 0 &&
      CurrentName(other, names) == directory->path) {
    for (;;) {
      if (krvtoolInterrupted) {  // a huge directory must not hold up Ctrl-C
        *code = KRVTOOL_STATUS_INTERRUPTED;
        answer = Lookup::kFailed;
        break;
      }
      uint32_t next = QZKRTSScanNextDataSet(other->connection, &sequence, &scanInfo, &names);
      if (next == KRVTOOL_SCAN_END) break;
      if (next != 0) {
        *code = next;
        answer = Lookup::kFailed;
        break;
      }
      if (scanInfo == nullptr) continue;
      // Files come by their terminal names, directories by their whole
      // names: the last element is the child's name either way.
      std::string name = CurrentName(other, names);
      name.erase(0, name.rfind('/') + 1);
      if (!name.empty()) directory->children.emplace(std::move(name), *scanInfo);
    }
  }
  QZKRTSScanDataSetEnd(other->connection, &sequence, &scanInfo, &names);
  return answer;
}

}  // namespace krvdiff
