// cbackup_settings.cc: cbackup's process-wide state, its start values and
// its release.

#include "cbackup_settings.h"

#include <stdlib.h>
#include <string.h>

#include "client_names.h"
#include "toolkit_settings.h"

// Holds the single cbackupSettings object, gives it its start values before main runs, and at the
// end releases the file handle, lists and rename pairs it owns and wipes the password.
CbackupSettings cbackupSettings;

namespace {

struct StartValues {
  StartValues() { ResetCbackupSettings(); }
} g_startValues;

void WipeText(char *text, size_t size) {
  // Through a volatile pointer, so the compiler keeps the stores.
  volatile char *p = text;
  for (size_t i = 0; i < size; ++i) p[i] = '\0';
}

}  // namespace

// Overwrites pointers without freeing them, so a filled state must go through
// ReleaseCbackupSettings first.
void ResetCbackupSettings(void) {
  memset(&cbackupSettings, 0, sizeof(cbackupSettings));
  cbackupSettings.options.optionsValid = 1;
}

void FreeCommandLineRenameList(RenamePair *head) {
  for (RenamePair *pair = head; pair != nullptr; pair = pair->next) {
    free(pair->oldNameLocal);
    free(pair->newNameLocal);
    // Cleared because FreeRenameList still receives these pairs and must not meet freed names.
    pair->oldNameLocal = pair->newNameLocal = nullptr;
  }
  FreeRenameList(head);
}

void ReleaseCbackupSettings(void) {
  CbackupSettings &s = cbackupSettings;
  if (s.inputFileHandle != nullptr) fclose(s.inputFileHandle);
  s.inputFileHandle = nullptr;
  // The toolkit may be borrowing this list; its pointer is dropped before the list is destroyed,
  // and left alone if it points elsewhere.
  if (toolkitSettings.extractFileList == &s.extractFiles) toolkitSettings.extractFileList = nullptr;
  if (toolkitSettings.extractObjectList == &s.extractObjects)
    toolkitSettings.extractObjectList = nullptr;
  QZKRDestroyList(&s.paths);
  QZKRDestroyList(&s.excludePaths);
  QZKRDestroyList(&s.excludeFiles);
  QZKRDestroyList(&s.extractDirs);
  QZKRDestroyList(&s.extractFiles);
  QZKRDestroyList(&s.extractObjects);
  FreeCommandLineRenameList(s.renameList);
  s.renameList = nullptr;
  WipeText(s.password, sizeof(s.password));
}
