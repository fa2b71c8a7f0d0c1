// resource_show.cc: what the run shows of a resource before it is
// measured: its extended information and the name spaces the agent offers
// on it, with their separators.

#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "client_names.h"
#include "krv_wire_client.h"
#include "krvut_extension.h"
#include "vorntest_report.h"
#include "vorntest_run.h"
#include "vorntest_settings.h"

namespace {

// Bit of the supported name types that says the agent gives UTF-8 names.
constexpr uint32_t kUtf8NameTypes = 2;
// The comparison is strict, so UTF-8 names need major version 3 or later.
constexpr uint32_t kUtf8ApiMajor = 2;
constexpr int32_t kReturnUtf8Names = -6;
// Name spaces 0 to 4 are treated as sharing one set of separators, which is asked for only once.
constexpr uint32_t kLastClassicNameSpace = 4;

// The tag decides whether the extension is read as texts or as words. An unknown tag is reported
// and does not stop the walk over the others.
void ShowExtension(const QZKRExtension &e) {
  uint32_t word = 0;
  switch (e.tag) {
    case QZKR_RESOURCE_INFO_EXTN_UNIX_TAG:
      // Any other count, or a missing text, prints nothing, because the texts are known only by
      // their position.
      if (e.textCount == 3 && e.text[1] != nullptr && e.text[2] != nullptr) {
        Report("mount options : %s", e.text[2]);
        Report("mount type : %s", e.text[1]);
      }
      break;
    case QZKR_RESOURCE_INFO_EXTN_TALVEX_TAG: {
      uint32_t blocks = 0;
      QZKRGetExtensionWord(&e, 0, &blocks);
      QZKRGetExtensionWord(&e, 1, &word);
      Report("Volume statistics: Total blocks: 0x%x Block size : 0x%x", blocks, word);
      break;
    }
    case QZKR_RESOURCE_INFO_EXTN_UNSUPPORTED_TAG:
      QZKRGetExtensionWord(&e, 0, &word);
      Report("Unsupported backup options: 0x%x\n", word);
      break;
    default:
      Report("Error: Unknown extension: %x\n", e.tag);
      break;
  }
}

// "S1=%s, S2=%s, Rev=%d " of one name space; false when the agent gave no
// information for it.
bool AppendSeparators(uint32_t connection, uint32_t nameSpace, std::string *line) {
  uint16_t revision = 0;
  // Both start as null because they are freed below whether or not the call succeeds, and free
  // accepts null.
  QZKRString *first = nullptr;
  QZKRString *second = nullptr;
  uint32_t code = QZKRTSGetNameSpaceTypeInfo(connection, nameSpace, &revision, &first, &second);
  if (code == 0) {
    char text[600];
    // A missing separator prints as an empty text, and a line longer than the buffer is cut.
    snprintf(text, sizeof(text), "S1=%s, S2=%s, Rev=%d ", first != nullptr ? first->text : "",
             second != nullptr ? second->text : "", revision);
    *line += text;
  } else {
    Report("Failed to get name space type information: %x", code);
    ErrorLog("Failed to get name space type information: %x\n", code);
  }
  free(first);
  free(second);
  return code == 0;
}

}  // namespace

// Asks twice: once without a buffer to learn the length, then with one of that length to get the
// data. A failure is reported and ends only this display, since nothing is returned to the caller.
void ShowResourceInformation(uint32_t connection, const char *resource) {
  if (vorntestSettings.presentation) return;
  uint32_t length = 0;
  uint32_t code = QZKRTSGetTargetResourceInfoEx(connection, resource, &length, nullptr);
  if (code != 0) {
    Report("Error: Unable to retrieve extended resource information :  0x%x", code);
    return;
  }
  std::vector<uint8_t> buffer;
  // The length comes from the agent, and one too large to allocate makes resize throw; catching it
  // here lets the run go on.
  try {
    buffer.resize(length);
  } catch (...) {
    Report("Error: Unable to allocate memory (%d bytes) to retrieve extended resource information",
           static_cast<int>(length));
    return;
  }
  code = QZKRTSGetTargetResourceInfoEx(connection, resource, &length, buffer.data());
  if (code != 0) {
    Report("Error: Unable to retrieve extended resource information :  0x%x", code);
    return;
  }
  QZKRExtension e{};
  QZKRExtensionHandle handle = nullptr;
  code = QZKRGetFirstExtension(buffer.data(), length, &e, &handle);
  if (code != 0) {
    Report("Error: Unable to retrieve first extension 0x%x\n", code);
    return;
  }
  // The first extension is already in e, so it is shown before the next is asked for. The handle
  // stays open for the whole walk and is closed after it.
  do {
    ShowExtension(e);
  } while (QZKRGetNextExtension(handle, &e) == 0);
  QZKRCloseExtension(handle);
}

// Settles whether the run uses UTF-8 names, which DataSetName relies on later, collects the
// offered name spaces in nameSpaceLine and fetches the separators for the run's own name space.
// Only that last fetch decides the result; a failure for one of the listed name spaces is just
// reported.
bool ShowNameSpaces(uint32_t connection, const char *resource) {
  RunState &r = runState;
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t types = 0;
  // The calls are chained, so the name types are asked for only when the version is high enough,
  // and a failure of either call leaves the UTF-8 setting as it was.
  if (QZKRTSGetTargetServiceAPIVersion(connection, &major, &minor) == 0 && major > kUtf8ApiMajor &&
      QZKRTSGetSupportedNameTypes(connection, &types) == 0 && (types & kUtf8NameTypes) != 0) {
    r.utf8 = true;
    r.scanControl.returnNameSpace = kReturnUtf8Names;
  }
  r.nameSpaceLine.clear();
  bool classicShown = false;
  uint32_t sequence = 0;
  uint32_t number = 0;
  char name[256];
  while (QZKRTSScanSupportedNameSpaces(connection, &sequence, resource, &number, name) == 0) {
    char text[300];
    // The number is printed in hexadecimal, so name space 10 begins with "A - ".
    snprintf(text, sizeof(text), "%X - %s ", number, name);
    r.nameSpaceLine += text;
    if (number <= kLastClassicNameSpace) {
      // If 0 and 4 are both offered, only the first of them to arrive is followed by the
      // separators, and these are asked for under number 0.
      if (!classicShown) AppendSeparators(connection, 0, &r.nameSpaceLine);
      classicShown = true;
    } else {
      AppendSeparators(connection, r.utf8 ? MapToUtf8NameSpace(number) : number,
                       &r.nameSpaceLine);
    }
  }
  // The separators names are built with, in the name space the run uses.
  free(r.separator1);
  free(r.separator2);
  // Cleared after the strings of an earlier call are freed, so that a failed query below does not
  // leave pointers to freed memory for the next call to free again.
  r.separator1 = r.separator2 = nullptr;
  // The run's own number goes through the same mapping as the listed ones, so that the separators
  // fit the form in which names are returned.
  uint32_t nameSpace = r.utf8 ? MapToUtf8NameSpace(static_cast<uint32_t>(r.nameSpace))
                              : static_cast<uint32_t>(r.nameSpace);
  uint32_t code = QZKRTSGetNameSpaceTypeInfo(connection, nameSpace, &r.reverseOrder,
                                             &r.separator1, &r.separator2);
  if (code != 0) {
    Report("Failed to get name space type information: %x", code);
    ErrorLog("Failed to get name space type information: %x\n", code);
  }
  return code == 0;
}
