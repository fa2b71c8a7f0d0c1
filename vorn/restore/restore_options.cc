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

#include "connection.h"
#include "debug_log.h"
#include "krvut_strings.h"
#include "pending_units.h"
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
  const DualNameCalls *dual = PendingDualNames();
  if (dual == nullptr) {
    restore_rights::SayAbsentOnce(restore_rights::kAbsentNameConversion,
                                  "The Talvex name conversion is not built: engine names are "
                                  "used as they are\n");
    return 0;
  }
  constexpr int32_t kRestoreDirection = 2;
  const uint32_t code =
      dual->DUAL_ConvertDataSetNameList(const_cast<void *>(list), converted, kRestoreDirection);
  if (code != 0) {
    free(*converted);
    *converted = nullptr;
  }
  return code;
}

}  // namespace restore_selection

namespace {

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

}  // namespace

extern "C" uint32_t RESTORE_SetRestoreOptions(Connection *connection, uint16_t checkCRC,
                                              uint16_t /*dontCheckSelectionList*/,
                                              const void *selectionList) {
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
    code = restore_selection::BuildSelectionLists(fresh.lists, list);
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
