/*
 * selection_list.h: the engine's selection list turned into the job's eight
 * typed lists, and the scan filter that judges every resource, directory and
 * file a backup scan meets.
 *
 * Verdicts (JOB_FilterScanEntry, ExcludedBySelectionList): 0 include, 1
 * descend only (the directory is walked but not returned), 2 skip.
 *
 * Conventions:
 *  1. Results are 0 or a VORNError / UtilityError code unless said.
 *  2. Strings are in the width of their name space (krvut_strings.h): wide
 *     names (512 to 767) are 4-byte characters, every other number bytes.
 *  3. Strings handed out through a holder come from the system allocator;
 *     free them with QZKRFreeString.
 *
 * Thread-safety: the filters run on the scan worker's thread (the engine's
 * for a synchronous job). The job's lists are written only by job creation
 * and by RebuildExcludeParentSelectionList on that same thread; the resource
 * list and the mandatory exclude list are read under "VORN Resource List
 * Lock".
 */
#ifndef VORN_INCLUDE_SELECTION_LIST_H_
#define VORN_INCLUDE_SELECTION_LIST_H_

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

struct JobRecord;

/* Selection types of an engine's selection list: even exclude, odd include. */
#define SELECTION_EXCLUDE_RESOURCE   2
#define SELECTION_INCLUDE_RESOURCE   3
#define SELECTION_EXCLUDE_DIRECTORY  4
#define SELECTION_INCLUDE_DIRECTORY  5
#define SELECTION_EXCLUDE_FILE       8
#define SELECTION_INCLUDE_FILE       9
#define SELECTION_EXCLUDE_PATH_FILE  16
#define SELECTION_INCLUDE_PATH_FILE  17

/* The job's eight lists (JobRecord.selectionLists), in record order. */
#define SEL_LIST_RESOURCE_EXCLUDE   0
#define SEL_LIST_RESOURCE_INCLUDE   1
#define SEL_LIST_DIRECTORY_INCLUDE  2
#define SEL_LIST_DIRECTORY_EXCLUDE  3
#define SEL_LIST_FILE_INCLUDE       4
#define SEL_LIST_FILE_EXCLUDE       5
#define SEL_LIST_PATH_FILE_EXCLUDE  6
#define SEL_LIST_PATH_FILE_INCLUDE  7

/* Kinds judged by ExcludedBySelectionList. */
#define SEL_KIND_RESOURCE  (-2)
#define SEL_KIND_DIRECTORY 2
#define SEL_KIND_FILE      1

#define SCAN_VERDICT_INCLUDE     0u
#define SCAN_VERDICT_DESCEND     1u
#define SCAN_VERDICT_SKIP        2u

/* Scan type bits the scan-control test reads. */
#define SCAN_TYPE_CHANGED_ONLY        0x2u
#define SCAN_TYPE_DATA_CHANGED_ONLY   0x8000u
#define SCAN_TYPE_META_CHANGED_ONLY   0x10000u
#define SCAN_TYPE_NO_MIGRATED         0x40000u
#define SCAN_TYPE_DATES_OR            0x800000u

/* Entry attributes the filters read. */
#define SEL_ATTR_DIRECTORY       0x10u
#define SEL_ATTR_ARCHIVE         0x20u
#define SEL_ATTR_NAMED_PIPE      0x4000u
#define SEL_ATTR_MIGRATED        0x400000u
#define SEL_ATTR_METADATA_CHANGE 0x40000000u

/* Name-space families by number (krvut_strings.h): byte 0 to 255, UTF-8
 * 256 to 511. */
static inline int32_t SelectionIsByteNameSpace(int32_t nameSpace) {
  return nameSpace >= 0 && nameSpace <= 255;
}
static inline int32_t SelectionIsUtf8NameSpace(int32_t nameSpace) {
  return nameSpace >= 256 && nameSpace <= 511;
}

/* Builds the job's eight lists (initialised here) from the engine's list
 * (may be NULL), then appends the fixed excludes. 0; the first failing
 * libkrvut code; 0xFFFDFFDA for a malformed directory or path entry;
 * 0xFFFDFFC9 when a list cannot grow. The lists are the job's either way;
 * JOB_DestroyJob frees them. */
uint32_t BuildSelectionList(struct JobRecord *job, void *selectionList);

/* Verdict 0, 1 or 2 for a resource (kind -2, resourcePath its wide name), a
 * directory (2) or a file (1) of the job's current scan entry; or
 * 0xFFFDFFDC when a name cannot be converted, 0xFFFDFFC9. isDirectoryPath
 * set: the job's path already names the directory (the resource root). */
uint32_t ExcludedBySelectionList(struct JobRecord *job, int32_t kind,
                                 const wchar_t *resourcePath, uint32_t isDirectoryPath);

/* The matcher's answer for one directory entry: 0 match, 1 the path lies on
 * the way to the pattern, 2 inside what the pattern names, other no match.
 * pattern and path are modifiable strings of the name space's width; both
 * come back as they went in. */
uint32_t MatchSelectionName(int32_t nameSpace, void *pattern, void *path);

/* Normalises a selection or engine path in place (width of nameSpace). With
 * a holder the result is a new string stored in *holder (whatever it held
 * is freed first) and returned; without one the result is `string` itself,
 * shortened in place. NULL when the path is refused (a byte or long name
 * without a volume that is not a leading "/" path), or memory runs out. */
void *FixDirectoryPath(void *string, int32_t nameSpace, void **holder);

/* Slot 23 of both file-system tables: 0 keep, 1 the engine's scan control
 * excludes the entry (info is its zInfo). */
uint32_t FS_FileExcludedByScanControl(const void *scanControl, const void *info);

/* Judges the job's current scan entry. 0 with *verdict 0, 1 or 2, or a
 * failure that ends the scan. A skipped resource root closes the resource's
 * scan. */
uint32_t JOB_FilterScanEntry(struct JobRecord *job, const wchar_t *resourcePath,
                             uint32_t *verdict, uint32_t rootEntry);
/* Named pipes of the VFS layer: *verdict 2 and a skipped-data-set log line.
 * Always 0. */
uint32_t JOB_SkipPipeEntry(struct JobRecord *job, uint32_t *verdict);
/* *verdict 2 for "Network Trash Folder" directly below a volume root. 0,
 * 0xFFFDFFC9 or a conversion failure. */
uint32_t JOB_IsTrashFolder(struct JobRecord *job, uint32_t *verdict, uint32_t rootEntry);
/* Rebuilds the directory exclude list for a scan of `path`: the engine's
 * type-4 entries, mandatory excludes on the path, and resources below it. */
uint32_t RebuildExcludeParentSelectionList(struct JobRecord *job, const wchar_t *path);
/* Rebuilds the job's directory exclude list for `path` once after every
 * change of the resource list, in every job (the first step of
 * JOB_FilterScanEntry). 0 or the rebuild's failure. */
uint32_t RefreshExcludeListAfterResourceChange(struct JobRecord *job, const wchar_t *path);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_SELECTION_LIST_H_ */
