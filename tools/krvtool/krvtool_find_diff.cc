// krvtool_find_diff.cc: the first pass of --finddiff: each source data set
// is looked up on the destination and reported when it must be copied
// there, or when it was modified or its metadata changed.
//
// The kind decides first: a data set whose peer is of the other kind (a
// file where the destination has a directory, or the reverse) must be
// copied whatever its times, so it gets a copy line and never a modified
// one. A directory that is missing (or a file) on the destination is one
// copy line, and its subtree is stepped over without lookups.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client_backup.h"
#include "client_connection.h"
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

bool IsModified(const ScanInformation &source, const ScanInformation &destination) {
  if (source.modifyDateTime != destination.modifyDateTime) return true;
  if (source.creationDateTime != 0 && destination.creationDateTime != 0 &&
      source.creationDateTime != destination.creationDateTime)
    return true;
  // All 64 bits: sizes a multiple of 4 GiB apart differ too.
  return GetScanInfoPrimarySize(&source) != GetScanInfoPrimarySize(&destination);
}

// Begins the source scan, once more after a failover when a policy allows.
uint32_t BeginSourceScan(SideScan *scan) {
  ClientContext *ctx = scan->ctx;
  for (int attempt = 0;; ++attempt) {
    scan->sequence = KRVTOOL_SEQUENCE_PRESET;
    uint32_t code = QZKRTSScanDataSetBegin(ctx->connection, ctx->backupOptions->startNames,
                                           &ctx->scanControl, ctx->selectionList,
                                           &scan->sequence, &ctx->scanInformation, &scan->names);
    if (code == 0) return 0;
    if (attempt == 0 && ctx->reconnectPolicy != nullptr && IsFailoverError(code)) {
      if (ReconnectAfterFailover(ctx) != 0) {
        PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, "Could not reconnect to Cluster Target");
        return code;
      }
      DisableKrvtoolCaching(ctx);
      continue;
    }
    PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, GetProgramMessage(kMessageFailedToOpen),
                        krvtoolRun.sourcePath.c_str());
    ReportAPIError(code, "QZKRTSScanDataSetBegin", __LINE__, ctx);
    return code;
  }
}

}  // namespace

uint32_t FindDifferences(ClientContext *source, ClientContext *destination) {
  KrvtoolSettings &s = krvtoolSettings;
  source->scanInformation = nullptr;
  destination->scanInformation = nullptr;
  const std::string destinationBase = krvtoolRun.destinationPath;
  uint32_t code = GetKrvtoolNameSpaceInfo(destination, &krvtoolRun.destination);
  if (code != 0) return code;

  SideScan scan{source, &krvtoolRun.source, false};
  code = BeginSourceScan(&scan);
  if (code != 0) return code;
  ArmKrvtoolProgressAlarm();

  const uint32_t syncTime = static_cast<uint32_t>(s.parsedDate[KRVTOOL_SYNC_TIME]);
  bool metaCheck = true;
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
    if (current) krvtoolRun.lastName = scan.raw;
    if (current && first) {
      scan.prefix = scan.name.size();
      if (scan.prefix > 1 && scan.name.back() == '/') --scan.prefix;
      scan.base = scan.name;
      std::string shown;
      AppendEscapedName(&shown, scan.name.data(), scan.name.size());
      fprintf(stderr, "Starting scan on source path %s\n", shown.c_str());
    }
    first = false;
    const ScanInformation *info = source->scanInformation;
    if (current && info != nullptr) {
      const bool sourceIsDirectory = info->parentFlag != 0;
      const std::string relative = scan.Relative();
      if (sourceIsDirectory && krvtoolProgressWanted) {
        krvtoolProgressWanted = 0;
        krvdiff::ShowScanProgress(scan.name, scan.base, false);
      }
      bool skip = false;  // the source directory's subtree is stepped over
      if (krvdiff::BuildPeerName(destinationBase, relative, &peer, destination,
                                 krvtoolRun.destination, &peerName) != 0) {
        PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, "Can't get destination name");
      } else {
        ScanInformation found{};
        uint32_t lookupCode = 0;
        bool written = true;
        Lookup answer =
            relative.empty()
                ? krvdiff::LookUp(destination, peer, peerName, &found, &lookupCode)
                : peers.Find(destination, krvtoolRun.destination, peerName, &found, &lookupCode);
        switch (answer) {
          case Lookup::kAbsent:
            written = krvdiff::Report(Finding::kCopy, scan.name, scan.prefix);
            skip = sourceIsDirectory;
            break;
          case Lookup::kFound: {
            const bool destinationIsDirectory = found.parentFlag != 0;
            if (sourceIsDirectory != destinationIsDirectory) {
              written = krvdiff::Report(Finding::kCopy, scan.name, scan.prefix);
              skip = sourceIsDirectory;
            } else if (!sourceIsDirectory && IsModified(*info, found)) {
              written = krvdiff::Report(Finding::kModified, scan.name, scan.prefix);
            } else if (metaCheck && (sourceIsDirectory || s.trusteesDirsOnly == 0)) {
              uint32_t sourceTime = 0, destinationTime = 0;
              if (GetScanInfoMetaModifiedTime(info, &sourceTime) != 0 ||
                  GetScanInfoMetaModifiedTime(&found, &destinationTime) != 0) {
                metaCheck = false;
              } else if (syncTime < sourceTime || syncTime < destinationTime) {
                written = krvdiff::Report(Finding::kMetaModified, scan.name, scan.prefix);
              }
            }
            break;
          }
          case Lookup::kFailed:
            if (krvtoolInterrupted) break;  // the loop ends the run
            fprintf(stderr, "QZKRTSScanDataSetBegin returned 0x%x\n", lookupCode);
            ReportAPIError(lookupCode, "QZKRTSScanDataSetBegin", __LINE__, destination);
            if (result == 0) result = lookupCode;
            break;
        }
        if (!written) {
          result = KRVTOOL_MSG_INVALID_FILE;
          break;
        }
      }
      if (skip) {
        code = krvdiff::SkipSubtree(&scan, relative, &scanOpen);
        if (code == 0) continue;  // the data set it stopped at is next
        if (code != KRVTOOL_SCAN_END && result == 0) result = code;
        break;
      }
    }
    code = krvdiff::StepScan(&scan, &scanOpen, krvtoolRun.lastName.c_str());
    if (code == 0) continue;
    if (code != KRVTOOL_SCAN_END && result == 0) result = code;
    break;
  }
  free(peer);
  if (scanOpen)
    QZKRTSScanDataSetEnd(source->connection, &scan.sequence, &source->scanInformation, &scan.names);
  source->scanInformation = nullptr;
  return result;
}
