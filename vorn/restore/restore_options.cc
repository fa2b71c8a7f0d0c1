// restore_options.cc: the work of SetRestoreOptions: the engine's CRC
// choice and its selection list turned into the restore job's eight lists.
//
// The new lists are built aside; only when every entry was accepted are
// they swapped in, together with the CRC flag and the options-set word,
// under the job mutex. A refused list leaves what was in force untouched,
// so a restore never runs with half a selection.

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "connection.h"
#include "debug_log.h"
#include "krvut_strings.h"
#include "restore_job.h"
#include "restore_options.h"
#include "restore_rights_internal.h"
#include "restore_selection_internal.h"
#include "selection_list.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace restore_selection {

uint32_t ConvertEngineList(const void *list, void **converted) {
  *converted = nullptr;
  const RestoreOptionCalls *calls = restore_rights::RestoreOptionCallsInUse();
  if (calls->convertDataSetNameList == nullptr) {
    restore_rights::SayAbsentOnce(restore_rights::kAbsentNameConversion,
                                  "The Talvex name conversion is not built: engine names are "
                                  "used as they are\n");
    return 0;
  }
  constexpr int32_t kRestoreDirection = 2;
  const uint32_t code =
      calls->convertDataSetNameList(const_cast<void *>(list), converted, kRestoreDirection);
  if (code != 0) {
    free(*converted);
    *converted = nullptr;
  }
  return code;
}

std::vector<uint8_t> NameCopy(const QZKRNameInfo &info) {
  const uint32_t width = KRsizeOfChar(info.nameSpace);
  std::vector<uint8_t> copy(static_cast<size_t>(info.nameLength) + width, 0);
  if (info.name != nullptr) memcpy(copy.data(), info.name, info.nameLength);
  return copy;
}

}  // namespace restore_selection

namespace {

using restore_selection::NameCopy;

constexpr uint32_t kDebugSelection = 0x400u;

// Eight lists that free themselves unless handed over.
struct ListSet {
  QZKRList lists[JOB_SELECTION_LISTS];
  ListSet() {
    for (QZKRList &list : lists) QZKRInitList(&list);
  }
  ~ListSet() {
    for (QZKRList &list : lists)
      if (list.magic != 0) QZKRDestroyList(&list);
  }
};

uint32_t Append(QZKRList &list, const void *name, int32_t nameSpace) {
  return QZKRAppendToList(&list, name, nameSpace) == 0 ? 0 : VORN_ERR_OUT_OF_MEMORY;
}

// A normalised name is a resource name when it has a colon and nothing
// follows its first one ("VOL:").
bool IsResourceName(int32_t nameSpace, const void *name) {
  const uint32_t width = KRsizeOfChar(nameSpace);
  const uint8_t *p = static_cast<const uint8_t *>(name);
  for (uint32_t c; (c = GenericChar(nameSpace, p)) != 0; p += width)
    if (c == ':') return GenericChar(nameSpace, p + width) == 0;
  return false;
}

uint32_t AddEntry(ListSet &set, const QZKRNameInfo &info, void **holder) {
  const int32_t ns = info.nameSpace;
  const int32_t type = info.selectionType;
  const bool include = (type & 1) != 0;
  std::vector<uint8_t> copy = NameCopy(info);
  switch (type) {
    case SELECTION_EXCLUDE_RESOURCE:
    case SELECTION_INCLUDE_RESOURCE:
      return Append(set.lists[include ? SEL_LIST_RESOURCE_INCLUDE : SEL_LIST_RESOURCE_EXCLUDE],
                    copy.data(), ns);
    case SELECTION_EXCLUDE_DIRECTORY:
    case SELECTION_INCLUDE_DIRECTORY: {
      void *fixed = FixDirectoryPath(copy.data(), ns, holder);
      if (fixed == nullptr) return VORN_ERR_INVALID_SELECTION_LIST_ENTRY;
      int list = include ? SEL_LIST_DIRECTORY_INCLUDE : SEL_LIST_DIRECTORY_EXCLUDE;
      if (IsResourceName(ns, fixed))
        list = include ? SEL_LIST_RESOURCE_INCLUDE : SEL_LIST_RESOURCE_EXCLUDE;
      return Append(set.lists[list], fixed, ns);
    }
    case SELECTION_EXCLUDE_FILE:
    case SELECTION_INCLUDE_FILE:
      if (ns == 0 || ns == 4) KRstrupr(ns, copy.data());  // a copy: the engine's bytes stay
      if (QZKRPathIsNotFullyQualified(ns, copy.data()) == 0)
        return VORN_ERR_INVALID_SELECTION_LIST_ENTRY;
      return Append(set.lists[include ? SEL_LIST_FILE_INCLUDE : SEL_LIST_FILE_EXCLUDE],
                    copy.data(), ns);
    case SELECTION_EXCLUDE_PATH_FILE:
    case SELECTION_INCLUDE_PATH_FILE: {
      void *fixed = FixDirectoryPath(copy.data(), ns, nullptr);
      if (fixed == nullptr) return VORN_ERR_INVALID_SELECTION_LIST_ENTRY;
      return Append(set.lists[include ? SEL_LIST_PATH_FILE_INCLUDE : SEL_LIST_PATH_FILE_EXCLUDE],
                    fixed, ns);
    }
    default:
      return 0;  // other types do not restrict a restore
  }
}

uint32_t BuildLists(ListSet &set, const void *selectionList) {
  QZKRNameInfo info{};
  QZKRNameCursor *cursor = nullptr;
  void *holder = nullptr;
  uint32_t status = QZKRGetFirstName(selectionList, &info, &cursor);
  while (status == 0) {
    VORN_DEBUG_PRINT(kDebugSelection, 0, "SetRestoreOptions : namespace %d : selectiontype %d\n",
                     info.nameSpace, info.selectionType);
    status = AddEntry(set, info, &holder);
    if (status == 0) status = QZKRGetNextName(cursor, &info);
  }
  QZKRCloseName(cursor);
  QZKRFreeString(holder);
  return status == UTIL_ERR_END_OF_LIST ? 0 : status;
}

}  // namespace

extern "C" uint32_t RESTORE_SetRestoreOptions(Connection *connection, uint16_t checkCRC,
                                              uint16_t dontCheckSelectionList,
                                              const void *selectionList) {
  VORN_DEBUG_PRINT(kDebugSelection, 0,
                   "IN: conn=%x, CRC=%d, don'tCheckSelList=%d, selList=%p, selListCnt=%x\n",
                   connection != nullptr ? 1u : 0u, static_cast<int16_t>(checkCRC),
                   static_cast<int16_t>(dontCheckSelectionList), selectionList,
                   QZKRGetNameListSize(selectionList));
  if (connection == nullptr) return VORN_ERR_INVALID_CONNECTION;
  if (selectionList == nullptr) return 0;
  void *converted = nullptr;
  uint32_t code = restore_selection::ConvertEngineList(selectionList, &converted);
  if (code != 0) return code;
  const void *list = converted != nullptr ? converted : selectionList;
  JobRecord *job = JOB_GetRestoreJob(connection);
  if (job == nullptr) {
    VORN_DEBUG_PRINT(kDebugSelection, 1, "%s", "Internal Error\n");
    free(converted);
    return VORN_ERR_INTERNAL;
  }
  try {
    ListSet fresh;
    code = BuildLists(fresh, list);
    if (code == 0) {
      PlainMutex_Lock(&job->mutex, __func__, __LINE__);
      for (int i = 0; i < static_cast<int>(JOB_SELECTION_LISTS); ++i)
        std::swap(job->selectionLists[i], fresh.lists[i]);  // the old set is freed with `fresh`
      job->restoreCheckCRC = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(checkCRC)));
      job->restoreOptionsSet = 1;
      PlainMutex_Unlock(&job->mutex);
    }
  } catch (...) {
    code = VORN_ERR_OUT_OF_MEMORY;
  }
  free(converted);
  VORN_DEBUG_EXIT(code);
  return code;
}
