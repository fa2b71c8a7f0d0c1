// krvtool_find_deleted.cc: the second pass of --finddiff: each destination
// data set is looked up on the source and reported for deletion when the
// source has no data set of that name and kind. The file server's own
// directories on the destination are left out of the scan.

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

using krvdiff::Finding;
using krvdiff::Lookup;
using krvdiff::SideScan;

namespace {

constexpr uint32_t kMessageFailedToOpen = 29;
constexpr int32_t kExcludeDirectory = 4;

// The name must match what the destination scan meets, so it is joined to a base that already ends
// with a separator: "/dst/" and "._TALVEX/" give "/dst/._TALVEX/".
struct ServerDirectory {
  const char *name;   // appended to the destination base
  const char *shown;  // in the message when it cannot be excluded
};
const ServerDirectory kServerDirectories[] = {
    {"._TALVEX/", "._TALVEX/"},
    {"~RLXINFO.8-P", "~RLXINFO.8-P"},
    {"._DUPLICATE_FILES/", "._DUPLICATE_FILES"},
};

// Rebuilds the context's selection list for this base, dropping the one it held, because the
// entries are full names and fit one destination path only. It must run before the scan begins,
// which is handed the list. An entry that cannot be added is reported and the others are still
// tried.
void ExcludeServerDirectories(ClientContext *destination, const std::string &base) {
  free(destination->selectionList);
  destination->selectionList = nullptr;
  QZKRNameCursor *cursor = nullptr;
  for (const ServerDirectory &d : kServerDirectories) {
    std::string name = base + d.name;
    if (AddSelectionListEntry(destination, name.c_str(), destination->nameSpace, kExcludeDirectory,
                              &cursor) != 0)
      PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, "Unable to exclude %s", d.shown);
  }
  QZKRCloseName(cursor);
}

// An empty path becomes "/", and a path that already ends with a separator is left as it is.
std::string WithSeparator(std::string path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}

// A lookup on the source, again after each failover the policy recovers.
Lookup LookUpOnSource(ClientContext *source, krvdiff::PeerDirectories *peers,
                      const std::string &peerName, ScanInformation *found, uint32_t *code,
                      bool *lost) {
  // There is no limit on the rounds: the loop goes on while lookups fail with failover codes and
  // each reconnect succeeds.
  for (;;) {
    Lookup answer = peers->Find(source, krvtoolRun.source, peerName, found, code);
    if (answer != Lookup::kFailed || source->reconnectPolicy == nullptr ||
        !IsFailoverError(*code) || krvtoolInterrupted)
      return answer;
    if (ReconnectAfterFailover(source) != 0) {
      // *lost tells the caller that the connection is gone, which ends the pass, whereas a plain
      // kFailed may concern this one name only.
      PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, "Could not reconnect to Cluster Target");
      *lost = true;
      return Lookup::kFailed;
    }
    DisableKrvtoolCaching(source);
    // The listings came over the earlier connection, so the next round reads the directories
    // again.
    peers->Reset();
  }
}

}  // namespace

// Walks the destination scan and turns each name into its source peer: the part after the
// destination path is put behind the source path and looked up. An absent peer, or one of the
// other kind, gives a delete line. The result is 0 or, in general, the first failure met, since
// many failures don't stop the walk.
uint32_t FindDeletedPaths(ClientContext *source, ClientContext *destination) {
  source->scanInformation = nullptr;
  destination->scanInformation = nullptr;
  const std::string sourceBase = krvtoolRun.sourcePath;
  ExcludeServerDirectories(destination, WithSeparator(krvtoolRun.destinationPath));

  // The separators are needed by each peer name built below, so they are fetched before the scan
  // opens and a failure can return with nothing to end.
  uint32_t code = GetKrvtoolNameSpaceInfo(source, &krvtoolRun.source);
  if (code != 0 && source->reconnectPolicy != nullptr && IsFailoverError(code) &&
      ReconnectAfterFailover(source) == 0) {
    DisableKrvtoolCaching(source);
    code = GetKrvtoolNameSpaceInfo(source, &krvtoolRun.source);
  }
  if (code != 0) return code;

  SideScan scan{destination, &krvtoolRun.destination, true};
  code = QZKRTSScanDataSetBegin(destination->connection, destination->backupOptions->startNames,
                                &destination->scanControl, destination->selectionList,
                                &scan.sequence, &destination->scanInformation, &scan.names);
  if (code != 0) {
    PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, GetProgramMessage(kMessageFailedToOpen),
                        krvtoolRun.destinationPath.c_str());
    ReportAPIError(code, "QZKRTSScanDataSetBegin", __LINE__, destination);
    return code;
  }

  bool first = true;
  bool scanOpen = true;
  void *peer = nullptr;
  std::string peerName;
  krvdiff::PeerDirectories peers;
  uint32_t result = 0;
  for (;;) {
    if (krvtoolInterrupted) {
      result = KRVTOOL_STATUS_INTERRUPTED;
      break;
    }
    bool current = krvdiff::TakeName(&scan, "UTF8 Conversion Error\n") == 0;
    const ScanInformation *info = destination->scanInformation;
    // The scan's first data set is the destination path itself, which is never a candidate for
    // deletion; it only supplies the prefix and base.
    bool compare = current && !first && info != nullptr;
    if (current && first) {
      scan.prefix = scan.name.size();
      // The trailing separator stays with the relative part: for "/dst/a/" the prefix is 6, so
      // "/dst/a/b" gives "/b", the form BuildPeerName expects.
      if (scan.prefix > 1 && scan.name.back() == '/') --scan.prefix;
      scan.base = scan.name;
      std::string shown;
      AppendEscapedName(&shown, scan.name.data(), scan.name.size());
      fprintf(stderr, "Starting scan on destination path %s to find files to be deleted\n",
              shown.c_str());
    }
    first = false;
    if (compare) {
      const bool destinationIsDirectory = info->parentFlag != 0;
      const std::string relative = scan.Relative();
      if (destinationIsDirectory && krvtoolProgressWanted) {
        krvtoolProgressWanted = 0;
        krvdiff::ShowScanProgress(scan.name, scan.base, true);
      }
      bool skip = false;
      // The same peer list is passed each time: BuildPeerName frees the previous one, and the last
      // is freed after the loop.
      if (krvdiff::BuildPeerName(sourceBase, relative, &peer, source, krvtoolRun.source,
                                 &peerName) != 0) {
        PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, "Can't get source name");
      } else {
        ScanInformation found{};
        uint32_t lookupCode = 0;
        bool lost = false;
        bool written = true;
        Lookup answer = LookUpOnSource(source, &peers, peerName, &found, &lookupCode, &lost);
        if (lost) {
          result = KRVTOOL_STATUS_CONNECT;
          break;
        }
        // A name present on both sides still counts as deleted when one is a file and the other a
        // directory. A directory gets one line for its whole subtree, so its contents are not
        // looked up.
        if (answer == Lookup::kAbsent ||
            (answer == Lookup::kFound && (found.parentFlag != 0) != destinationIsDirectory)) {
          written = krvdiff::Report(Finding::kDelete, scan.name, scan.prefix);
          skip = destinationIsDirectory;
        } else if (answer == Lookup::kFailed) {
          if (krvtoolInterrupted) break;  // the loop ends the run
          fprintf(stderr, "QZKRTSScanDataSetBegin returned 0x%x\n", lookupCode);
          ReportAPIError(lookupCode, "QZKRTSScanDataSetBegin", __LINE__, source);
          if (result == 0) result = lookupCode;
          // LookUpOnSource retries these codes when there is a reconnect policy, so here there is
          // none and further lookups would use the same failed connection. Other codes let the
          // walk go on.
          if (IsFailoverError(lookupCode)) break;
        }
        if (!written) {
          // An unwritable list ends the pass, and this status replaces an earlier lookup failure.
          result = KRVTOOL_MSG_INVALID_FILE;
          break;
        }
      }
      if (skip) {
        code = krvdiff::SkipSubtree(&scan, relative, &scanOpen);
        // SkipSubtree has already made the first data set outside the directory current; stepping
        // again would pass over it without a lookup.
        if (code == 0) continue;
        if (code != KRVTOOL_SCAN_END && result == 0) result = code;
        break;
      }
    }
    // The destination scan has no failover resume of its own: this
    // machine's agent does not fail over.
    code = QZKRTSScanNextDataSet(destination->connection, &scan.sequence,
                                 &destination->scanInformation, &scan.names);
    if (code == 0) continue;
    if (code != KRVTOOL_SCAN_END) {
      ReportAPIError(code, "QZKRTSScanNextDataSet", __LINE__, destination);
      if (result == 0) result = code;
    }
    break;
  }
  free(peer);
  // SkipSubtree clears scanOpen when the scan is already gone, and then it must not be ended
  // again.
  if (scanOpen)
    QZKRTSScanDataSetEnd(destination->connection, &scan.sequence, &destination->scanInformation,
                         &scan.names);
  destination->scanInformation = nullptr;
  return result;
}
