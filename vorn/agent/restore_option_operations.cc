// restore_option_operations.cc: the frames of the engine's restore options
// (slot 5) and of its question whether a data set would be restored (slot
// 17). The work lives in the restore unit (restore_options.h).

#include "agent_operations.h"
#include "connection.h"
#include "restore_options.h"
#include "vorn_error.h"

extern "C" {

uint32_t SetRestoreOptions(uint32_t connection, uint32_t checkCRC,
                           uint32_t dontCheckSelectionList, void *selectionList) {
  return RunInVornFrame("SetRestoreOptions", connection, 1, [&](Connection *entered) {
    return RESTORE_SetRestoreOptions(entered, static_cast<uint16_t>(checkCRC),
                                     static_cast<uint16_t>(dontCheckSelectionList),
                                     selectionList);
  });
}

uint32_t IsDataSetExcluded(uint32_t connection, uint32_t isParent, void *nameList) {
  return RunInVornFrame("IsDataSetExcluded", connection, 1, [&](Connection *entered) {
    return RESTORE_IsDataSetExcluded(entered, static_cast<uint16_t>(isParent), nameList);
  });
}

}  // extern "C"
