// krvtool_switch_handlers.cc: the handlers of krvtool's own switches: the
// action switches with their paths and path pairs, the user switches, the
// output files and the date switches.

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "client_text_utils.h"
#include "krvtool_messages.h"
#include "krvtool_settings.h"
#include "krvtool_switches.h"
#include "shared_switches.h"

namespace {

const char *ValueOf(const CmdLineHandlerParams *params) {
  return params != nullptr && params->valueText != nullptr ? params->valueText : "";
}

// Running out of memory is printed at once as well as reported after the
// parse: the parse goes on, and later failures may overwrite the number.
void FailNoMemory() {
  PrintKrvtoolMessageNumber(KRVTOOL_LEVEL_ERROR, KRVTOOL_MSG_NO_MEMORY);
  FailSwitch(KRVTOOL_MSG_NO_MEMORY);
}

int32_t AppendSourcePath(char *line, void *) {
  char *path = TrimBlanks(line);
  if (path[0] == '\0') return 0;
  if (AppendSwitchValue(&krvtoolSettings.sourcePaths, path) != 0) {
    FailNoMemory();
    return 1;
  }
  return 0;
}

int32_t SplitDiffLine(char *line, void *) {
  char *pair = TrimBlanks(line);
  if (pair[0] == '\0') return 0;
  return SplitDiffPair(pair);
}

// Opens the @-list file of value for the line handler; false (message 31
// recorded) when it cannot be opened.
bool ForEachListLine(const char *value, SwitchFileLineHandler handler) {
  FILE *file = fopen(value + 1, "r");
  if (file == nullptr) {
    FailSwitch(KRVTOOL_MSG_INVALID_FILE);
    return false;
  }
  if (ForEachSwitchFileLine(file, handler, nullptr) < 0) FailNoMemory();
  fclose(file);
  return true;
}

void CopyUser(ClientContext *ctx, const char *user) {
  if (ctx == nullptr) return;
  snprintf(ctx->userName, sizeof(ctx->userName), "%s", user);
}

// Creates one of the output files. A name that does not fit its text is
// refused: the file made would be another one than the user named, and
// opening it truncates whatever is there.
void OpenNamedFile(const CmdLineHandlerParams *params, FILE **file) {
  const char *name = ValueOf(params);
  if (strlen(name) >= KRVTOOL_FILE_NAME_SIZE) {
    errno = ENAMETOOLONG;
    perror("fopen");
    FailSwitch(KRVTOOL_MSG_INVALID_FILE);
    return;
  }
  if (*file != nullptr) {  // a repeated switch replaces the earlier file
    fclose(*file);
    *file = nullptr;
  }
  *file = fopen(name, "w+");
  if (*file == nullptr) {
    perror("fopen");
    FailSwitch(KRVTOOL_MSG_INVALID_FILE);
  }
}

}  // namespace

char *AddListPaths(CmdLineHandlerParams *params) {
  KrvtoolSettings &s = krvtoolSettings;
  s.listFiles = 1;
  ++s.actionCount;
  const char *value = ValueOf(params);
  if (value[0] == '\0') {
    FailSwitch(KRVTOOL_MSG_VALUE_REQUIRED);
    return nullptr;
  }
  if (value[0] == '@') {
    ForEachListLine(value, AppendSourcePath);
  } else if (AppendSwitchValue(&s.sourcePaths, value) != 0) {
    FailNoMemory();
  }
  return nullptr;
}

char *AddDiffPairs(CmdLineHandlerParams *params) {
  KrvtoolSettings &s = krvtoolSettings;
  s.findDiff = 1;
  ++s.actionCount;
  const char *value = ValueOf(params);
  if (value[0] == '@')
    ForEachListLine(value, SplitDiffLine);
  else
    SplitDiffPair(value);
  return nullptr;
}

int32_t SplitDiffPair(const char *text) {
  if (text == nullptr) text = "";
  const char *split = nullptr;
  for (const char *p = strchr(text, ' '); p != nullptr; p = strchr(p + 1, ' ')) {
    if (p[1] == '/' || (p[1] != '\0' && IsHostPath(p + 1))) {
      split = p;
      break;
    }
  }
  // A source of blanks only would be dropped by the path walk while its
  // destination stayed, and every later pair would be compared with the
  // wrong destination.
  size_t sourceLength = split != nullptr ? static_cast<size_t>(split - text) : 0;
  if (split == nullptr || strspn(text, " ") >= sourceLength) {
    FailSwitch(KRVTOOL_MSG_INVALID_ARGUMENT);
    return 1;
  }
  std::string source(text, sourceLength);
  KrvtoolSettings &s = krvtoolSettings;
  if (AppendSwitchValue(&s.sourcePaths, source.c_str()) != 0 ||
      AppendSwitchValue(&s.destinationPaths, split + 1) != 0) {
    FailNoMemory();
    return 1;
  }
  return 0;
}

char *SetSourceUser(CmdLineHandlerParams *params) {
  CopyUser(krvtoolSettings.sourceContext, ValueOf(params));
  return nullptr;
}

char *SetDestinationUser(CmdLineHandlerParams *params) {
  CopyUser(krvtoolSettings.destinationContext, ValueOf(params));
  krvtoolSettings.destinationUserGiven = 1;
  return nullptr;
}

char *OpenOutputFile(CmdLineHandlerParams *params) {
  krvtoolSettings.outputFileGiven = 1;
  OpenNamedFile(params, &krvtoolSettings.outputFile);
  return nullptr;
}

char *OpenMetaOutputFile(CmdLineHandlerParams *params) {
  krvtoolSettings.metaOutputFileGiven = 1;
  OpenNamedFile(params, &krvtoolSettings.metaOutputFile);
  return nullptr;
}

char *MarkDateGiven(CmdLineHandlerParams *params) {
  if (params == nullptr || params->switchEntry == nullptr) return nullptr;
  // The row's value is its date text, which tells the switches apart.
  for (int i = 0; i < KRVTOOL_DATE_COUNT; ++i)
    if (params->switchEntry->value == krvtoolSettings.dateText[i]) krvtoolSettings.dateGiven[i] = 1;
  return nullptr;
}

char *AddListExtensions(CmdLineHandlerParams *) {
  krvtoolSettings.listExtensions = 1;
  ++krvtoolSettings.actionCount;
  return nullptr;
}
