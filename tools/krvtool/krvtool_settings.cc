// krvtool_settings.cc: krvtool's process-wide state, its start values and
// its release.

#include "krvtool_settings.h"

#include <string.h>

KrvtoolSettings krvtoolSettings;

namespace {

// The start values; the object is rebuilt from them, so every member not
// named here is zero.
struct StartValues {
  StartValues() { ResetKrvtoolSettings(); }
} g_startValues;

void CloseFile(FILE **file) {
  if (*file != nullptr) fclose(*file);
  *file = nullptr;
}

void WipeText(char *text, size_t size) {
  // Through a volatile pointer, so the compiler keeps the stores.
  volatile char *p = text;
  for (size_t i = 0; i < size; ++i) p[i] = '\0';
}

}  // namespace

void ResetKrvtoolSettings(void) {
  KrvtoolSettings &s = krvtoolSettings;
  memset(&s, 0, sizeof(s));
  s.options.optionsValid = 1;
  s.printFullPaths = 1;
  s.recurse = 1;
  s.printDirsOnly = 1;
  for (int32_t &date : s.parsedDate) date = -1;
}

void ReleaseKrvtoolSettings(void) {
  KrvtoolSettings &s = krvtoolSettings;
  CloseFile(&s.outputFile);
  CloseFile(&s.metaOutputFile);
  CloseFile(&s.deleteListFile);
  QZKRDestroyList(&s.sourcePaths);
  QZKRDestroyList(&s.destinationPaths);
  QZKRDestroyList(&s.excludePaths);
  QZKRDestroyList(&s.excludeFiles);
  WipeText(s.sourcePassword, sizeof(s.sourcePassword));
  WipeText(s.destinationPassword, sizeof(s.destinationPassword));
}
