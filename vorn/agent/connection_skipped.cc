// connection_skipped.cc: the skipped-data-set entry of a backup job's
// current path. The scan worker calls it when a directory cannot be opened
// or an entry cannot be read or is passed over on purpose (named pipes), so
// the engine can later tell the user which data sets the backup left out.
//
// The entry is written only when the engine asked for the log in its scan
// control. The name goes into the log as a one-name data-set name list, in
// UTF-8 when the job holds the path as a wide string, so readers of the log
// need no wide-character support.

#include <cstdlib>

#include "backup_job.h"
#include "connection.h"
#include "convert_name_space.h"
#include "convert_text.h"
#include "debug_log.h"
#include "krvut_names.h"
#include "sized_alloc.h"
#include "utf16_name.h"
#include "vorn_error.h"

namespace {

constexpr uint32_t kWhichDirectory = 0;
constexpr uint32_t kWhichEntry = 1;

// The path to log: either narrow text already in its name space, or a wide
// path with the wide name-space number it is written in.
struct SkippedPath {
  const char *bytes = nullptr;
  const wchar_t *wide = nullptr;
  NameSpaceType nameSpace = 0;
};

bool ChoosePath(const JobRecord *job, uint32_t which, SkippedPath *path) {
  const JobScanState &state = job->scanState;
  if (which == kWhichDirectory) {
    path->wide = state.currentPath;
    path->nameSpace = NameSpaceByteToUnicode(static_cast<NameSpaceType>(state.nameSpace));
    return path->wide != nullptr;
  }
  if (which == kWhichEntry) {
    // The entry's path as the Linux file system names it is the NFS name.
    // The scan records of the tree hold no wide form of the entry's path,
    // so an entry without the byte form is not logged.
    path->bytes = state.entry.linuxPath;
    path->nameSpace = NAME_SPACE_NFS;
    return path->bytes != nullptr;
  }
  return false;
}

// Builds the one-name list of the path (a system-heap block) or NULL.
void *BuildNameList(const SkippedPath &path) {
  const char *name = path.bytes;
  NameSpaceType nameSpace = path.nameSpace;
  char *converted = nullptr;
  if (name == nullptr) {
    uint32_t length = 0;
    if (KRV_UnicodeToUTF8(path.wide, &converted, &length) != 0) return nullptr;
    name = converted;
    nameSpace = NameSpaceUnicodeToUTF8(nameSpace);
  }
  char volumeSeparator[NAME_SPACE_VOLUME_SEPARATOR_SIZE] = {};
  char pathSeparator[NAME_SPACE_PATH_SEPARATOR_SIZE] = {};
  // A name space without separators (a resource name) is logged with empty
  // ones: the name itself is what the reader needs.
  if (GetNameSpaceSeparators(nameSpace, volumeSeparator, pathSeparator) != 0) {
    volumeSeparator[0] = '\0';
    pathSeparator[0] = '\0';
  }
  void *list = nullptr;
  QZKRNameCursor *cursor = nullptr;
  uint32_t code = QZKRPutFirstName(&list, nameSpace, 0, 0, volumeSeparator, pathSeparator, name,
                                   &cursor);
  QZKRCloseName(cursor);
  MemFree(converted);
  if (code != 0) {
    free(list);
    return nullptr;
  }
  return list;
}

}  // namespace

extern "C" void CONN_LogSkippedDataSetName(Connection *connection, JobRecord *job,
                                           uint32_t reason, uint32_t which) {
  if (connection == nullptr || job == nullptr) {
    VORN_DEBUG_EXIT(VORN_ERR_INVALID_PARAMETER);
    return;
  }
  const ScanControl *control = job->scanControl;
  if (control == nullptr || control->createSkippedDataSetsFile == 0) {
    VORN_DEBUG_PRINT(DBG_SCANS, 1,
                     "scanControl->createSkippedDataSetsFile is zero scan error not logged \n");
    VORN_DEBUG_EXIT(0);
    return;
  }
  SkippedPath path;
  if (!ChoosePath(job, which, &path)) {
    VORN_DEBUG_EXIT(0);
    return;
  }
  void *list = BuildNameList(path);
  if (list == nullptr) {
    VORN_DEBUG_PRINT(DBG_SCANS, 3, "CONN_LogSkippedDataSetName failed \n");
    VORN_DEBUG_EXIT(VORN_ERR_INVALID_PATH);
    return;
  }
  CONN_LogSkippedDataSetNameList(connection, list, static_cast<int32_t>(reason));
  free(list);
  VORN_DEBUG_EXIT(0);
}
