// cbackup_rename_switches.cc: the restore's renames from the command line:
// -r pairs ("old new", one value or one a line of an @-list file) and the
// -m directory, which moves the whole restore below it. The pairs keep the
// command line's names (the server's code set); the job driver fixes them
// on the target.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cbackup_messages.h"
#include "cbackup_settings.h"
#include "cbackup_switches.h"
#include "client_names.h"
#include "client_text_utils.h"
#include "relative_paths.h"
#include "shared_switches.h"

namespace {

// The name space of the command line's renames.
constexpr uint32_t kRenameNameSpace = CLIENT_NS_NFS;

const char *ValueOf(const CmdLineHandlerParams *params) {
  return params != nullptr && params->valueText != nullptr ? params->valueText : "";
}

// A new pair that takes over both names; false (both freed) when memory
// runs out.
bool AppendPair(char *oldName, char *newName) {
  RenamePair *pair = oldName != nullptr && newName != nullptr
                         ? static_cast<RenamePair *>(calloc(1, sizeof(RenamePair)))
                         : nullptr;
  if (pair == nullptr) {
    free(oldName);
    free(newName);
    return false;
  }
  pair->nameSpace = kRenameNameSpace;
  pair->oldNameLocal = oldName;
  pair->newNameLocal = newName;
  AppendRenamePair(&cbackupSettings.renameList, pair);
  return true;
}

// The blank that ends the old name: the first one followed by '/' or by a
// host:path text; blanks followed by nothing do not count.
const char *FindRenameSplit(const char *text) {
  for (const char *p = strchr(text, ' '); p != nullptr; p = strchr(p + 1, ' ')) {
    if (p[1] == '/' || (p[1] != '\0' && IsHostPath(p + 1))) return p;
  }
  return nullptr;
}

int32_t ParseRenameLine(char *line, void *) {
  ParseRenamePair(line);  // a bad line is recorded; the others still count
  return 0;
}

}  // namespace

int32_t ParseRenamePair(const char *text) {
  cbackupSettings.restoreOptionGiven = 1;
  if (text == nullptr) text = "";
  const char *split = FindRenameSplit(text);
  if (split == nullptr) {
    FailSwitch(CBACKUP_MSG_BAD_RENAME);
    return 1;
  }
  const char *newStart = split + 1;
  size_t newLength = strlen(newStart);
  if (newLength > 0 && newStart[newLength - 1] == '\n') --newLength;
  if (!AppendPair(strndup(text, static_cast<size_t>(split - text)),
                  strndup(newStart, newLength))) {
    FailSwitch(CBACKUP_MSG_NO_MEMORY);
    return 1;
  }
  return 0;
}

char *ReadRenameOptions(CmdLineHandlerParams *params) {
  const char *value = ValueOf(params);
  if (value[0] != '@') {
    ParseRenamePair(value);
    return nullptr;
  }
  FILE *file = fopen(value + 1, "r");
  if (file == nullptr) {
    FailSwitch(CBACKUP_MSG_BAD_RENAME_FILE);
    return nullptr;
  }
  if (ForEachSwitchFileLine(file, ParseRenameLine, nullptr) != 0) FailSwitch(CBACKUP_MSG_NO_MEMORY);
  fclose(file);
  return nullptr;
}

char *SetMoveToDirectory(CmdLineHandlerParams *params) {
  CbackupSettings &s = cbackupSettings;
  s.restoreOptionGiven = 1;
  if (s.moveToSeen) {
    FailSwitch(CBACKUP_MSG_MULTIPLY_SPECIFIED);
    return nullptr;
  }
  s.moveToSeen = 1;
  // Every directory that does not begin with '/' is taken from the working
  // directory: the agent would otherwise resolve it from its own. The pair
  // holds the whole directory, however long.
  const char *value = ValueOf(params);
  errno = 0;
  char *directory = MakeAbsoluteName(value);
  if (directory == nullptr) {
    if (errno == ENOMEM)
      FailSwitch(CBACKUP_MSG_NO_MEMORY);
    else
      FailSwitchNaming(CBACKUP_MSG_INVALID_PATH, value);
    return nullptr;
  }
  size_t length = strlen(directory);
  if (length == 0 || directory[length - 1] != '/') {
    char *withSlash = static_cast<char *>(realloc(directory, length + 2));
    if (withSlash == nullptr) {
      free(directory);
      FailSwitch(CBACKUP_MSG_NO_MEMORY);
      return nullptr;
    }
    directory = withSlash;
    directory[length] = '/';
    directory[length + 1] = '\0';
  }
  // -r pairs given before say where each tree goes; -m then adds nothing.
  if (s.renameList != nullptr) {
    free(directory);
    return nullptr;
  }
  if (!AppendPair(strdup("/"), directory)) FailSwitch(CBACKUP_MSG_NO_MEMORY);
  return nullptr;
}
