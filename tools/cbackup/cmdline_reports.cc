// cmdline_reports.cc: the report of a refused command line and the
// help-screen texts, in the message numbers the program bound.

#include "cmdline_reports.h"

#include <string.h>

#include "shared_switches.h"

namespace {

constexpr int32_t kLevelError = 1;
constexpr int32_t kLevelAlways = 7;

CmdLineReportBinding g_binding;
bool g_bound = false;

// A missing lookup or an unknown number gives "", so callers can hand the result to strdup or the
// printer without a null check.
const char *Text(uint32_t number) {
  const char *text = g_binding.lookup != nullptr ? g_binding.lookup(number) : nullptr;
  return text != nullptr ? text : "";
}

// The caller owns the copy. Unbound, the result is null without a recorded failure; only a failed
// strdup records the memory message.
char *CopyOfMessage(uint32_t number) {
  if (!g_bound) return nullptr;
  char *text = strdup(Text(number));
  if (text == nullptr) FailSwitch(g_binding.msgNoMemory);
  return text;
}

}  // namespace

void BindCmdLineReports(const CmdLineReportBinding *binding) {
  // A binding without a printer counts as none. The struct is then zeroed, so no old lookup or
  // message number outlives the clearing.
  g_bound = binding != nullptr && binding->print != nullptr;
  g_binding = g_bound ? *binding : CmdLineReportBinding{};
}

void ReportCmdLineError(int32_t code, const char *optionText) {
  if (code == CL_ERR_NONE || !g_bound) return;
  if (optionText == nullptr) optionText = "";
  uint32_t message;
  bool hint = false;
  switch (code) {
    case CL_ERR_RUNTIME_ONLY: message = g_binding.msgRunTimeAtStartUp; break;
    case CL_ERR_STARTUP_ONLY: message = g_binding.msgStartUpAtRunTime; break;
    case CL_ERR_NO_VALUE_ALLOWED: message = g_binding.msgNoValueAllowed; hint = true; break;
    case CL_ERR_INVALID_OPTION: message = g_binding.msgInvalidOption; hint = true; break;
    case CL_ERR_VALUE_REQUIRED: message = g_binding.msgValueRequired; hint = true; break;
    case CL_ERR_RANGE: message = g_binding.msgOutOfRange; break;
    default: message = g_binding.msgOtherError; break;
  }
  // Every text takes the switch as its one "%s" or ignores it.
  g_binding.print(kLevelError, Text(message), optionText);
  // The hint has no "%s" of its own to fill and goes out at level 7, after the error itself. Codes
  // that leave hint false, such as CL_ERR_RANGE, end with the one message.
  if (hint) g_binding.print(kLevelAlways, Text(g_binding.msgTryHelp), "");
}

char *GetDescriptionMessage(CmdLineHandlerParams *) {
  // Reading the number before the bound check is harmless: unbound, it is 0 and CopyOfMessage
  // ignores it.
  return CopyOfMessage(g_binding.msgDescription);
}
char *GetUsageMessage(CmdLineHandlerParams *) { return CopyOfMessage(g_binding.msgUsage); }
char *GetExampleMessage(CmdLineHandlerParams *) { return CopyOfMessage(g_binding.msgExample); }
