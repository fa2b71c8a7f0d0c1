// cbackup_switch_checks.cc: the check of cbackup's switch combination,
// made after the parse and before any connection: one action, an archive
// for a listing, a user for the actions that log in, and the switches
// that do not go together.
//
// Every rule applies whether the user came from -U or from the
// environment: a user name says nothing about the other switches, and a
// skipped rule would let, say, -x with -T restore (and overwrite)
// everything instead of refusing the command line.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cbackup_command_line.h"
#include "cbackup_messages.h"
#include "cbackup_settings.h"
#include "toolkit_settings.h"

namespace {

// The shortest tape length a multi-volume archive accepts, in KB.
constexpr uint32_t kMinimumTapeLengthKB = 72;

int32_t Fail(uint32_t message) {
  PrintCbackupMessage(CBACKUP_LEVEL_ERROR, message);
  PrintCbackupMessage(CBACKUP_LEVEL_ALWAYS, CBACKUP_MSG_TRY_HELP);
  return 0;
}

const char *EnvironmentUser() {
  const char *user = getenv("USER");
  if (user != nullptr && user[0] != '\0') return user;
  user = getenv("user");
  if (user != nullptr && user[0] != '\0') return user;
  return nullptr;
}

// The actions that connect and log in need a user; -U, else the
// environment. False when there is none.
bool CompleteUser(ClientContext *ctx) {
  if (ctx == nullptr) return false;
  if (ctx->userName[0] != '\0') return true;
  const char *user = EnvironmentUser();
  if (user == nullptr) return false;
  snprintf(ctx->userName, sizeof(ctx->userName), "%s", user);
  cbackupSettings.userFromEnvironment = 1;
  return true;
}

// Switches that contradict each other or the action.
bool Conflicting() {
  const CbackupSettings &s = cbackupSettings;
  const ToolkitSettings &t = toolkitSettings;
  const bool restoreOption = s.restoreOptionGiven != 0;
  return (s.create && restoreOption) || (s.create && s.extractSelectionGiven) ||
         (s.extract && s.pathsGiven) || (t.listMode && (s.pathsGiven || restoreOption)) ||
         (s.extractDirGiven && s.extractFileGiven) ||
         (s.extractDirGiven && s.extractObjectGiven) ||
         (s.extractObjectGiven && s.extractFileGiven) || (s.extract && s.labelGiven) ||
         (s.append && s.labelGiven) || (t.listMetadata && restoreOption) ||
         (s.progressIntervalGiven && restoreOption) || (t.progress && restoreOption) ||
         (s.versionQuery && (s.pathsGiven || restoreOption || s.progressIntervalGiven));
}

}  // namespace

int32_t CheckSwitchCombination(void) {
  const CbackupSettings &s = cbackupSettings;
  const ToolkitSettings &t = toolkitSettings;
  ClientContext *ctx = s.context;
  if (s.actionCount <= 0) return Fail(CBACKUP_MSG_NO_ACTION);
  if (s.actionCount > 1) return Fail(CBACKUP_MSG_TWO_ACTIONS);
  if (t.listMode && (ctx == nullptr || ctx->archiveName[0] == '\0'))
    return Fail(CBACKUP_MSG_NEEDS_ARCHIVE);
  const bool logsIn = s.create || s.extract || s.append || t.listMetadata || s.versionQuery;
  if (logsIn && !CompleteUser(ctx)) return Fail(CBACKUP_MSG_NO_USER);
  if (s.create && s.multiVolume && ctx->sessionLabel[0] == '\0')
    return Fail(CBACKUP_MSG_NEEDS_LABEL);
  if (s.create && s.tapeLengthGiven && ctx->tapeLengthKB < kMinimumTapeLengthKB)
    return Fail(CBACKUP_MSG_TAPE_TOO_SHORT);
  if (Conflicting()) return Fail(CBACKUP_MSG_INVALID_OPTIONS);
  if (s.create && strstr(s.targetType, "Directory") != nullptr && !s.fullPaths)
    return Fail(CBACKUP_MSG_NEEDS_FULL_PATHS);
  if (s.progressIntervalGiven && !t.progress) return Fail(CBACKUP_MSG_INTERVAL_NEEDS_PROGRESS);
  return 1;
}
