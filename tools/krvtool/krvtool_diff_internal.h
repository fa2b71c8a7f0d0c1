// krvtool_diff_internal.h: what the two passes of the difference finder
// share: one side's running scan, the lookup of a name on the other side,
// the stepping over a subtree and the findings they print.

#ifndef TOOLS_KRVTOOL_KRVTOOL_DIFF_INTERNAL_H_
#define TOOLS_KRVTOOL_KRVTOOL_DIFF_INTERNAL_H_

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "client_context.h"
#include "krvtool_flow.h"
#include "scan_records.h"

namespace krvdiff {

// One side's scan from begin to end.
struct SideScan {
  SideScan(ClientContext *c, KrvtoolNameSpaceInfo *i, bool isDestination)
      : ctx(c), info(i), destination(isDestination) {}
  ClientContext *ctx;
  KrvtoolNameSpaceInfo *info;
  bool destination;                 // which progress line it shows
  uint32_t sequence = KRVTOOL_SEQUENCE_PRESET;
  void *names = nullptr;            // the transport's copy; never freed here
  size_t prefix = 0;                // names below the path share this many bytes
  std::string base;                 // the scan's first name, for progress lines
  std::string name;                 // current data set, UTF-8
  std::string raw;                  // current data set, in the scan's own form
  std::string Relative() const { return name.substr(prefix < name.size() ? prefix : name.size()); }
};

enum class Finding { kCopy, kModified, kMetaModified, kDelete };
// Prints one finding for `full` (or its part after `prefix` without -F).
// False when the list could not be written.
bool Report(Finding finding, const std::string &full, size_t prefix);

// The other side's name for `relative` below `base`: base with its
// trailing separator dropped, then relative (which is empty or begins with
// the separator). Put into *list in the other side's name space; *peerName
// holds it in that side's form.
uint32_t BuildPeerName(const std::string &base, const std::string &relative, void **list,
                       ClientContext *other, const KrvtoolNameSpaceInfo &info,
                       std::string *peerName);

enum class Lookup { kFound, kAbsent, kFailed };
// Looks the peer (its name list and its name in the other side's form) up
// on `other` with a scan that begins at it, ended at once; a found data
// set's scan information is copied to *found.
Lookup LookUp(ClientContext *other, const void *nameList, const std::string &peer,
              ScanInformation *found, uint32_t *code);

// The lookups below the path of a comparison, answered from one-level
// listings of the other side's directories (krvtool_peer_directories.cc).
class PeerDirectories {
 public:
  // Looks `peer` (the other side's form; never the path itself) up.
  Lookup Find(ClientContext *other, const KrvtoolNameSpaceInfo &info, const std::string &peer,
              ScanInformation *found, uint32_t *code);
  // Forgets every listing (a new comparison, or a reconnected side).
  void Reset();

 private:
  struct Directory {
    std::string path;
    std::unordered_map<std::string, ScanInformation> children;
  };
  Lookup List(ClientContext *other, const KrvtoolNameSpaceInfo &info, Directory *directory,
              uint32_t *code);
  std::vector<Directory> chain_;  // the listed directory and those above it, outermost first
};

// Reads the current data set's names into scan->name and scan->raw. 0, or
// non-zero after printing why the data set is passed over.
uint32_t TakeName(SideScan *scan, const char *conversionError);

// Steps the scan over the subtree of the directory whose relative name is
// given. 0 with the first data set outside it current, KRVTOOL_SCAN_END at
// the end of the scan, else the code that ended it (the scan is then gone
// when scanOpen is cleared).
uint32_t SkipSubtree(SideScan *scan, const std::string &directory, bool *scanOpen);

// The next data set of the scan, with the failover resume. 0, or
// KRVTOOL_SCAN_END, or the code that ended it (printed; *scanOpen cleared
// when the scan is gone).
uint32_t StepScan(SideScan *scan, bool *scanOpen, const char *failedPath);

void ShowScanProgress(const std::string &name, const std::string &base, bool destination);

}  // namespace krvdiff

#endif  // TOOLS_KRVTOOL_KRVTOOL_DIFF_INTERNAL_H_
