// cbackup_switch_handlers.cc: the handlers of cbackup's own switches: the
// action and flag switches, the path arguments and -T, the extract lists,
// the archive name, the password, the checkpoint and the version text.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "cbackup_messages.h"
#include "cbackup_settings.h"
#include "cbackup_switches.h"
#include "shared_switches.h"
#include "toolkit_settings.h"

namespace {

// The version the program reports.
constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 2;
constexpr size_t kVersionTextSize = 128;

const char *ValueOf(const CmdLineHandlerParams *params) {
  return params != nullptr && params->valueText != nullptr ? params->valueText : "";
}

uint16_t *FlagOf(const CmdLineHandlerParams *params) {
  if (params == nullptr || params->switchEntry == nullptr) return nullptr;
  return static_cast<uint16_t *>(params->switchEntry->value);
}

// Hands a list to the toolkit once it exists: the toolkit reads the
// extract lists, and a list that never received an item stays absent.
void PublishList(QZKRList *list, void **toolkitList) {
  if (QZKRGetListHead(list) != nullptr) *toolkitList = list;
}

// The first line of the file, whole, without its line end; false when
// there is none or it is empty.
bool ReadFirstLine(FILE *file, char **name) {
  char *line = nullptr;
  size_t capacity = 0;
  ssize_t len = getline(&line, &capacity, file);
  if (len > 0 && line[len - 1] == '\n') {
    line[--len] = '\0';
    if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';
  }
  if (len <= 0) {
    free(line);
    return false;
  }
  *name = line;
  return true;
}

}  // namespace

void FailSwitchNaming(uint32_t message, const char *text) {
  snprintf(cbackupSettings.errorArgument, sizeof(cbackupSettings.errorArgument), "%s",
           text != nullptr ? text : "");
  FailSwitch(message);
}

char *SetSwitchFlag(CmdLineHandlerParams *params) {
  if (uint16_t *flag = FlagOf(params)) *flag = 1;
  return nullptr;
}

char *SetActionFlag(CmdLineHandlerParams *params) {
  SetSwitchFlag(params);
  ++cbackupSettings.actionCount;
  return nullptr;
}

char *SetListMetadataAction(CmdLineHandlerParams *) {
  // The "--no" form counts as well and lists all the same.
  toolkitSettings.listMetadata = 1;
  ++cbackupSettings.actionCount;
  return nullptr;
}

char *SetKeepOldFiles(CmdLineHandlerParams *) {
  cbackupSettings.keepOldFiles = 1;
  cbackupSettings.restoreOptionGiven = 1;
  return nullptr;
}

char *SetTapeLength(CmdLineHandlerParams *) {
  cbackupSettings.multiVolume = 1;
  cbackupSettings.tapeLengthGiven = 1;
  return nullptr;
}

char *MarkLabelGiven(CmdLineHandlerParams *) {
  cbackupSettings.labelGiven = 1;
  return nullptr;
}

char *MarkProgressIntervalGiven(CmdLineHandlerParams *) {
  cbackupSettings.progressIntervalGiven = 1;
  return nullptr;
}

char *MarkDateGiven(CmdLineHandlerParams *params) {
  if (params == nullptr || params->switchEntry == nullptr) return nullptr;
  // The row's value is its date text, which tells the switches apart.
  for (int i = 0; i < CBACKUP_DATE_COUNT; ++i)
    if (params->switchEntry->value == cbackupSettings.dateText[i]) cbackupSettings.dateGiven[i] = 1;
  return nullptr;
}

char *CheckArchiveName(CmdLineHandlerParams *params) {
  // A name cut to fit the context would be another file, which a backup
  // then creates or truncates: refuse it instead.
  const char *name = ValueOf(params);
  if (strlen(name) < CLIENT_ARCHIVE_NAME_SIZE) return nullptr;
  if (params->switchEntry != nullptr && params->switchEntry->value != nullptr)
    static_cast<char *>(params->switchEntry->value)[0] = '\0';
  FailSwitchNaming(CBACKUP_MSG_INVALID_PATH, name);
  return nullptr;
}

char *HidePasswordValue(CmdLineHandlerParams *params) {
  // The library has stored the value and reads it no more; the text lies
  // in the argument vector, so the process list shows it until it is
  // overwritten. This covers every form, clustered letters included.
  if (params != nullptr && params->valueText != nullptr)
    memset(params->valueText, 'x', strlen(params->valueText));
  return nullptr;
}

char *CollectPathArguments(CmdLineHandlerParams *params) {
  CbackupSettings &s = cbackupSettings;
  s.pathsGiven = 1;
  if (!s.create && !s.append && !toolkitSettings.listMetadata) {
    FailSwitch(CBACKUP_MSG_INVALID_OPTIONS);
    return nullptr;
  }
  if (params == nullptr || params->remainingArgs == nullptr) return nullptr;
  for (int32_t i = 0; i < params->remainingCount; ++i) {
    const char *path = params->remainingArgs[i];
    if (path == nullptr) break;
    if (AppendSwitchValue(&s.paths, path) != 0) {
      FailSwitch(CBACKUP_MSG_NO_MEMORY);
      break;
    }
  }
  return nullptr;
}

char *AddExtractDir(CmdLineHandlerParams *params) {
  CbackupSettings &s = cbackupSettings;
  s.extractSelectionGiven = 1;
  s.extractDirGiven = 1;
  AddSwitchValueOrList(ValueOf(params), &s.extractDirs, &s.extractDirListSeen);
  return nullptr;
}

char *AddExtractFile(CmdLineHandlerParams *params) {
  CbackupSettings &s = cbackupSettings;
  s.extractSelectionGiven = 1;
  s.extractFileGiven = 1;
  AddSwitchValueOrList(ValueOf(params), &s.extractFiles, &s.extractFileOrObjectListSeen);
  PublishList(&s.extractFiles, &toolkitSettings.extractFileList);
  return nullptr;
}

char *AddExtractObject(CmdLineHandlerParams *params) {
  CbackupSettings &s = cbackupSettings;
  s.extractSelectionGiven = 1;
  s.extractObjectGiven = 1;
  AddSwitchValueOrList(ValueOf(params), &s.extractObjects, &s.extractFileOrObjectListSeen);
  PublishList(&s.extractObjects, &toolkitSettings.extractObjectList);
  return nullptr;
}

char *CheckInputFile(CmdLineHandlerParams *params) {
  CbackupSettings &s = cbackupSettings;
  s.pathsGiven = 1;
  if (s.inputFileSeen) {
    FailSwitch(CBACKUP_MSG_MULTIPLY_SPECIFIED);
    return nullptr;
  }
  s.inputFileSeen = 1;
  // The job driver opens the file again by the stored name, which must
  // therefore be the whole name.
  const char *name = ValueOf(params);
  FILE *file = strlen(name) < sizeof(s.inputFile) ? fopen(name, "r") : nullptr;
  if (file == nullptr) {
    FailSwitch(CBACKUP_MSG_BAD_INPUT_FILE);
    return nullptr;
  }
  fclose(file);
  return nullptr;
}

char *ReadCheckpointName(CmdLineHandlerParams *params) {
  const char *value = ValueOf(params);
  char *name = nullptr;
  if (value[0] == '@') {
    errno = 0;
    FILE *file = fopen(value + 1, "r");
    bool read = file != nullptr && ReadFirstLine(file, &name);
    int readErrno = errno;
    if (file != nullptr) fclose(file);
    if (!read) {
      FailSwitch(readErrno == ENOMEM ? CBACKUP_MSG_NO_MEMORY : CBACKUP_MSG_BAD_CHECKPOINT_FILE);
      return nullptr;
    }
  } else {
    name = strdup(value);
    if (name == nullptr) {
      FailSwitch(CBACKUP_MSG_NO_MEMORY);
      return nullptr;
    }
  }
  ClientContext *ctx = cbackupSettings.context;
  if (ctx == nullptr) {
    free(name);
    return nullptr;
  }
  free(ctx->checkpointName);  // a later --checkpoint replaces the earlier one
  ctx->checkpointName = name;
  return nullptr;
}

char *GetVersionMessage(CmdLineHandlerParams *) {
  ClientOptionState &options = cbackupSettings.options;
  if (options.helpShown) return nullptr;
  char text[kVersionTextSize];
  snprintf(text, sizeof(text), GetProgramMessage(CBACKUP_MSG_VERSION), kVersionMajor,
           kVersionMinor);
  options.helpShown = 1;
  char *copy = strdup(text);
  if (copy == nullptr) FailSwitch(CBACKUP_MSG_NO_MEMORY);
  return copy;
}
