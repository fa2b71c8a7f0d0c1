// resource_operations_options.cc: the texts of the scan-type, selection-type
// and open-mode option bits, and the option masks the agent does not
// support. Texts are message-catalogue entries, translated through the
// message domain, each cut to the caller's 60-byte buffer.
//
// The tables are constant; the operations share no state but the
// connection's use count.

#include <stdio.h>
#include <string.h>

#include "agent_operations.h"
#include "connection.h"
#include "debug_log.h"
#include "message_catalogue.h"
#include "vorn_error.h"

namespace {

constexpr size_t kOptionTextBytes = 60;  // 59 characters and the terminator
constexpr uint32_t kNoText = 0;          // catalogue entry 0 is no option text
constexpr uint32_t kUnusedMessage = 0xFFFFFFFFu;

// A scan-type bit: its text and the bits it excludes.
struct ScanTypeRow {
  uint32_t message;  // kNoText: the bit is valid and has an empty text
  uint32_t excluded;
};
const ScanTypeRow kScanTypes[32] = {
    {7, 0},       {8, 0x18000},  {9, 0},   {10, 0},  {11, 0},  {12, 0},
    {13, 0},      {14, 0},       {kNoText, 0},       {15, 0},  {21, 0},
    {53, 0},      {54, 0},       {65, 0},  {57, 0},  {60, 0x10002},
    {61, 0x8002}, {62, 0},       {56, 0},  {119, 0}, {kUnusedMessage, 0},
    {207, 0},     {kUnusedMessage, 0}, {kUnusedMessage, 0}, {kUnusedMessage, 0},
    {kUnusedMessage, 0}, {kUnusedMessage, 0}, {kUnusedMessage, 0}, {kUnusedMessage, 0},
    {kUnusedMessage, 0}, {kUnusedMessage, 0}, {kUnusedMessage, 0}};

// Selection types 1 to 4: exclude text, include text.
struct SelectionRow {
  uint32_t exclude;
  uint32_t include;
};
const SelectionRow kSelectionTypes[] = {{3, 55}, {49, 4}, {50, 5}, {51, 6}};
constexpr uint32_t kSelectionTypeMax = 31;

const uint32_t kOpenModes[24] = {
    54, 53, 14, 13, 15, 21, 108, 64, 57, 65, 120, 119, 207, kUnusedMessage, 209,
    kUnusedMessage, kUnusedMessage, kUnusedMessage, kUnusedMessage, kUnusedMessage,
    kUnusedMessage, kUnusedMessage, kUnusedMessage, kUnusedMessage};

constexpr uint32_t kUnsupportedFirstMask = 0;
constexpr uint32_t kUnsupportedSecondMask = 4;

void CopyText(char *out, uint32_t message) {
  snprintf(out, kOptionTextBytes, "%s", message == kNoText ? "" : GetMessageText(message));
}

// Runs the work inside the connection; a failure to leave gives
// VORN_ERR_INTERNAL unless `leaveOnlyLogged`.
template <typename Work>
uint32_t RunFrame(const char *function, uint32_t handle, bool leaveOnlyLogged, Work work) {
  return RunInVornFrame(function, handle, 0, leaveOnlyLogged ? VORN_LEAVE_LOGGED : VORN_LEAVE_FAILS,
                        [&](Connection *) { return work(); });
}

}  // namespace

extern "C" {

// Values arrive as full 32-bit words; one above the range is refused
// whatever its low byte holds.
uint32_t GetTargetScanTypeString(uint32_t connection, uint32_t scanTypeBit, char *text,
                                 uint32_t *requiredMask, uint32_t *excludedMask) {
  const char *function = "GetTargetScanTypeString";
  if (text == nullptr || requiredMask == nullptr || excludedMask == nullptr)
    return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  return RunFrame(function, connection, false, [&]() {
    *requiredMask = 0;
    *excludedMask = 0;
    if (scanTypeBit > 31) return VORN_ERR_SCAN_TYPE_OUT_OF_RANGE;
    const ScanTypeRow &row = kScanTypes[scanTypeBit];
    if (row.message == kUnusedMessage) return VORN_ERR_SCAN_TYPE_NOT_USED;
    CopyText(text, row.message);
    *excludedMask = row.excluded;
    return 0u;
  });
}

uint32_t GetTargetSelectionTypeStr(uint32_t connection, uint32_t selectionType, char *excludeText,
                                   char *includeText) {
  const char *function = "GetTargetSelectionTypeStr";
  if (excludeText == nullptr || includeText == nullptr)
    return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  return RunFrame(function, connection, false, [&]() {
    excludeText[0] = '\0';
    includeText[0] = '\0';
    if (selectionType == 0 || selectionType > kSelectionTypeMax)
      return VORN_ERR_SELECTION_TYPE_OUT_OF_RANGE;
    if (selectionType > sizeof(kSelectionTypes) / sizeof(kSelectionTypes[0]))
      return VORN_ERR_SELECTION_TYPE_NOT_USED;
    const SelectionRow &row = kSelectionTypes[selectionType - 1];
    CopyText(excludeText, row.exclude);
    CopyText(includeText, row.include);
    return 0u;
  });
}

uint32_t GetOpenModeOptionString(uint32_t connection, uint32_t optionBit, char *text) {
  const char *function = "GetOpenModeOptionString";
  if (text == nullptr) return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  return RunFrame(function, connection, false, [&]() {
    text[0] = '\0';
    if (optionBit >= sizeof(kOpenModes) / sizeof(kOpenModes[0]))
      return VORN_ERR_OPEN_MODE_OUT_OF_RANGE;
    if (kOpenModes[optionBit] == kUnusedMessage) return VORN_ERR_OPEN_MODE_NOT_USED;
    CopyText(text, kOpenModes[optionBit]);
    return 0u;
  });
}

uint32_t GetUnsupportedOptions(uint32_t connection, uint32_t *firstMask, uint32_t *secondMask) {
  return RunFrame("GetUnsupportedOptions", connection, true, [&]() {
    if (firstMask != nullptr) *firstMask = kUnsupportedFirstMask;
    if (secondMask != nullptr) *secondMask = kUnsupportedSecondMask;
    return 0u;
  });
}

}  // extern "C"
