// shared_switches.cc: the switch handlers krvtool, cbackup and krvls share,
// and the binding through which they reach the host's state.

#include "shared_switches.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "charconv.h"

namespace {

SharedSwitchBinding g_binding;

const char *ValueOf(const CmdLineHandlerParams *params) {
  return params != nullptr && params->valueText != nullptr ? params->valueText : "";
}

struct ListLineTarget {
  QZKRList *list;
  bool outOfMemory;
};

// One line of an @-list: leading white space is not part of the value; an
// empty line names nothing.
int32_t AppendListLine(char *line, void *arg) {
  auto *target = static_cast<ListLineTarget *>(arg);
  while (*line != '\0' && isspace(static_cast<unsigned char>(*line))) ++line;
  if (*line == '\0') return 0;
  if (AppendSwitchValue(target->list, line) != 0) {
    target->outOfMemory = true;
    return 1;
  }
  return 0;
}

}  // namespace

extern "C" {

void BindSharedSwitches(const SharedSwitchBinding *binding) {
  if (binding == nullptr)
    g_binding = SharedSwitchBinding{};
  else
    g_binding = *binding;
}

void FailSwitch(uint32_t message) {
  if (g_binding.state == nullptr) return;
  g_binding.state->optionsValid = 0;
  g_binding.state->errorMessage = message;
}

uint32_t AppendSwitchValue(QZKRList *list, const char *text) {
  if (list == nullptr || text == nullptr) return 1;
  // A zero-filled header has never been set up; set-up is what marks it.
  if (list->magic == 0 && QZKRInitList(list) != 0) return 1;
  return QZKRAppendToList(list, text, SWITCH_LIST_NAME_SPACE);
}

char *arg_processor(CmdLineHandlerParams *params) {
  // The library joins the words with a blank after each; the last one is
  // not part of what the user typed.
  const char *rest = ValueOf(params);
  size_t len = strlen(rest);
  while (len > 0 && rest[len - 1] == ' ') --len;
  fprintf(stderr, "%s: %.*s\n", "Invalid command line option", static_cast<int>(len), rest);
  return nullptr;
}

char *ShowHelpOnce(CmdLineHandlerParams *) {
  if (g_binding.state == nullptr || g_binding.state->helpShown != 0) return nullptr;
  CmdLineDisplayHelp();
  g_binding.state->helpShown = 1;
  cmdLineHelpOption = 1;
  return nullptr;
}

void AddSwitchValueOrList(const char *value, QZKRList *list, uint16_t *listSeen) {
  if (value == nullptr || list == nullptr) return;
  if (value[0] != '@') {
    if (AppendSwitchValue(list, value) != 0) FailSwitch(g_binding.msgNoMemory);
    return;
  }
  if (listSeen != nullptr) {
    if (*listSeen != 0) {
      FailSwitch(g_binding.msgListTwice);
      return;
    }
    *listSeen = 1;
  }
  FILE *file = fopen(value + 1, "r");
  if (file == nullptr) {
    FailSwitch(g_binding.msgBadFile);
    return;
  }
  ListLineTarget target{list, false};
  int32_t rc = ForEachSwitchFileLine(file, AppendListLine, &target);
  fclose(file);
  if (rc != 0 || target.outOfMemory) FailSwitch(g_binding.msgNoMemory);
}

char *AddExcludePath(CmdLineHandlerParams *params) {
  AddSwitchValueOrList(ValueOf(params), g_binding.excludePaths, g_binding.excludePathListSeen);
  return nullptr;
}

char *AddExcludeFile(CmdLineHandlerParams *params) {
  if (g_binding.excludeFiles == nullptr) return nullptr;
  if (AppendSwitchValue(g_binding.excludeFiles, ValueOf(params)) != 0)
    FailSwitch(g_binding.msgNoMemory);
  return nullptr;
}

char *SetCodeSet(CmdLineHandlerParams *params) {
  // An unknown code set keeps the one in use; the switch is still taken as
  // given, which is what the hosts test.
  KRInitUniLibrary(ValueOf(params));
  if (g_binding.codeSetGiven != nullptr) *g_binding.codeSetGiven = 1;
  return nullptr;
}

char *CountAction(CmdLineHandlerParams *) {
  if (g_binding.actionCount != nullptr) ++*g_binding.actionCount;
  return nullptr;
}

}  // extern "C"
