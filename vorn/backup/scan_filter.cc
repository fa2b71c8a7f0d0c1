// scan_filter.cc: the verdict on each entry of a backup scan: the engine's
// scan-control tests (attributes, name space, date ranges), the selection
// lists, and two fixed rules (named pipes, "Network Trash Folder").
//
// Runs on the scan worker's thread for every entry: nothing here allocates
// unless a selection list or the trash-folder rule needs a converted name.

#include <cstddef>
#include <cstring>
#include <string>

#include "agent_globals.h"
#include "backup_job.h"
#include "backup_unit_calls.h"
#include "convert_text.h"
#include "convert_time.h"
#include "krvut_strings.h"
#include "krvut_time.h"
#include "selection_list.h"
#include "sized_alloc.h"
#include "vorn_error.h"
#include "zinfo.h"

namespace {

constexpr const char *kTrashFolder = "Network Trash Folder";

const zInfo *EntryInfo(const JobRecord *job) {
  return static_cast<const zInfo *>(job->scanState.entry.info);
}

// The DOS form of an entry time; 0 (no time) outside 1970-2106.
uint32_t DosTime(uint64_t unixTime) {
  return UnixTimeToDOSTime(unixTime);
}

bool AttributesExclude(uint32_t scanType, uint32_t attributes) {
  bool archive = (attributes & SEL_ATTR_ARCHIVE) != 0;
  bool metadata = (attributes & SEL_ATTR_METADATA_CHANGE) != 0;
  if (scanType & SCAN_TYPE_CHANGED_ONLY) {
    if (!archive && (SwitchSkipMetaDataArchive != 0 || !metadata)) return true;
  } else if (scanType & SCAN_TYPE_DATA_CHANGED_ONLY) {
    if (!archive) return true;
  } else if (scanType & SCAN_TYPE_META_CHANGED_ONLY) {
    if (!metadata) return true;
  }
  return (scanType & SCAN_TYPE_NO_MIGRATED) != 0 && (attributes & SEL_ATTR_MIGRATED) != 0;
}

uint32_t CallScanControlTest(const JobRecord *job) {
  const FSTable *table = job->fsTable;
  const void *control = job->scanControl;
  const void *info = job->scanState.entry.info;
  if (table != nullptr && table->FileExcludedByScanControl != nullptr) {
    uint32_t answer = table->FileExcludedByScanControl(control, info);
    if (answer != FS_ERR_NOT_SUPPORTED) return answer;
  }
  // A layer without the slot leaves the test to the backup path itself.
  return FS_FileExcludedByScanControl(control, info);
}

}  // namespace

extern "C" uint32_t FS_FileExcludedByScanControl(const void *scanControl, const void *info) {
  if (scanControl == nullptr || info == nullptr) return 0;
  const ScanControl *control = static_cast<const ScanControl *>(scanControl);
  const zInfo *entry = static_cast<const zInfo *>(info);
  if (control->bufferSize == 0) return 0;
  if (entry->attributes & SEL_ATTR_DIRECTORY) return 0;
  if (control->scanChildNameSpace != -1 &&
      static_cast<uint32_t>(control->scanChildNameSpace) != entry->nameSpace)
    return 1;
  if (AttributesExclude(control->scanType, entry->attributes)) return 1;
  // Access, creation, modification, archive: the order of the ranges. A
  // range without bounds takes every time, so only bounded ones convert
  // theirs (a local time costs a time-zone look-up).
  const uint64_t unixTimes[4] = {entry->accessTime, entry->creationTime, entry->modifyTime,
                                 entry->archiveTime};
  uint32_t ranges[8];
  memcpy(ranges, reinterpret_cast<const uint8_t *>(control) + offsetof(ScanControl, dateRanges),
         sizeof(ranges));
  auto bounded = [&](int i) { return ranges[2 * i] != 0 || ranges[2 * i + 1] != 0; };
  if ((control->scanType & SCAN_TYPE_DATES_OR) == 0) {
    for (int i = 0; i < 4; ++i)
      if (bounded(i) &&
          QZKRCheckDateAndTimeRange(ranges[2 * i], ranges[2 * i + 1], DosTime(unixTimes[i])) != 0)
        return 1;
    return 0;
  }
  bool anyBound = false;
  for (int i = 0; i < 4; ++i) anyBound = anyBound || bounded(i);
  if (!anyBound) return 0;
  uint32_t result = 1;
  for (int i = 0; i < 4; ++i) {
    if (!bounded(i)) continue;
    const uint32_t time = DosTime(unixTimes[i]);
    if (i == 1 && time == 0) continue;  // no creation time to test
    if (QZKRCheckDateAndTimeRange(ranges[2 * i], ranges[2 * i + 1], time) == 0) result = 0;
  }
  return result;
}

extern "C" uint32_t JOB_SkipPipeEntry(JobRecord *job, uint32_t *verdict) {
  if (job == nullptr || verdict == nullptr) return 0;
  // 0x4000 marks a named pipe only on the VFS layer; on DRAV it is an
  // ordinary attribute of a file that must be backed up.
  if (job->fsTable != &VFSFSTable) return 0;
  const zInfo *info = EntryInfo(job);
  if (job->scanState.entry.isDirectory != 0 || info == nullptr ||
      (info->attributes & SEL_ATTR_NAMED_PIPE) == 0)
    return 0;
  *verdict = SCAN_VERDICT_SKIP;
  JOB_LogSkippedDataSet(job->connection, job, 0, 1);
  return 0;
}

extern "C" uint32_t JOB_IsTrashFolder(JobRecord *job, uint32_t *verdict, uint32_t rootEntry) {
  if (job == nullptr || verdict == nullptr) return VORN_ERR_INVALID_PARAMETER;
  const wchar_t *longPath = job->paths[4];
  const FSTable *table = job->fsTable;
  const void *info = job->scanState.entry.info;
  const wchar_t *name = nullptr;
  if (table != nullptr && table->InfoGetFileName != nullptr && info != nullptr)
    name = table->InfoGetFileName(info, 4);
  if (longPath == nullptr || name == nullptr) return 0;  // nothing to compare
  std::wstring wide = longPath;
  if (rootEntry == 0) {
    wide += name;
    wide += L'/';
  }
  char *local = nullptr;
  uint32_t length = 0;
  uint32_t status = KRV_UnicodeToLocal(wide.c_str(), &length, &local);
  if (status != 0) return status;
  uint32_t positions = CountPositions(4, local, ":", "/");
  MemFree(local);
  if (positions > 2) return 0;
  char *entryName = nullptr;
  status = KRV_UnicodeToLocal(name, &length, &entryName);
  if (status != 0) return status;
  if (StrIEqu(entryName, kTrashFolder)) *verdict = SCAN_VERDICT_SKIP;
  MemFree(entryName);
  return 0;
}

extern "C" uint32_t JOB_FilterScanEntry(JobRecord *job, const wchar_t *resourcePath,
                                        uint32_t *verdict, uint32_t rootEntry) {
  if (job == nullptr || verdict == nullptr) return VORN_ERR_INVALID_PARAMETER;
  *verdict = SCAN_VERDICT_INCLUDE;
  if (resourcePath != nullptr) {
    uint32_t status = RefreshExcludeListAfterResourceChange(job, resourcePath);
    if (status != 0) return status;
  }
  if (rootEntry == 0 && CallScanControlTest(job) != 0) {
    *verdict = SCAN_VERDICT_SKIP;
    return 0;
  }
  bool directory = job->scanState.entry.isDirectory != 0;
  if (rootEntry != 0 && QZKRGetListHead(&job->selectionLists[SEL_LIST_DIRECTORY_INCLUDE]) != nullptr) {
    *verdict = SCAN_VERDICT_DESCEND;
    return 0;
  }
  if (directory) {
    uint32_t status = JOB_IsTrashFolder(job, verdict, rootEntry);
    if (status != 0) return status;
    if (*verdict == SCAN_VERDICT_SKIP) return 0;
  }
  if (rootEntry == 0) {
    uint32_t answer = ExcludedBySelectionList(job, directory ? SEL_KIND_DIRECTORY : SEL_KIND_FILE,
                                              resourcePath, rootEntry);
    if (answer > SCAN_VERDICT_SKIP) return answer;
    *verdict = answer;
  }
  return 0;
}
