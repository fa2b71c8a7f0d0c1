// restore_option_operations.cc: the frames of the engine's restore options
// (slot 5) and of its question whether a data set would be restored (slot
// 17). The work lives in the restore unit (restore_options.h).

#include "agent_operations.h"
#include "connection.h"
#include "debug_log.h"
#include "krvut_names.h"
#include "restore_options.h"
#include "vorn_error.h"

namespace {
constexpr uint32_t kDebugSelection = 0x400u;
}  // namespace

extern "C" {

uint32_t SetRestoreOptions(uint32_t connection, uint32_t checkCRC,
                           uint32_t dontCheckSelectionList, void *selectionList) {
  VORN_DEBUG_PRINT(kDebugSelection, 0,
                   "IN: conn=%x, CRC=%d, don'tCheckSelList=%d, selList=%p, selListCnt=%x\n",
                   connection, static_cast<int16_t>(checkCRC),
                   static_cast<int16_t>(dontCheckSelectionList), selectionList,
                   QZKRGetNameListSize(selectionList));
  return RunInVornFrame("SetRestoreOptions", connection, 1, [&](Connection *entered) {
    return RESTORE_SetRestoreOptions(entered, static_cast<uint16_t>(checkCRC),
                                     static_cast<uint16_t>(dontCheckSelectionList),
                                     selectionList);
  });
}

uint32_t IsDataSetExcluded(uint32_t connection, uint32_t isParent, void *nameList) {
  VORN_DEBUG_PRINT(kDebugSelection, 0, "IN: conn=%x, isParent=%d\n", connection,
                   static_cast<int16_t>(isParent));
  return RunInVornFrame("IsDataSetExcluded", connection, 1, [&](Connection *entered) {
    return RESTORE_IsDataSetExcluded(entered, static_cast<uint16_t>(isParent), nameList);
  });
}

}  // extern "C"
