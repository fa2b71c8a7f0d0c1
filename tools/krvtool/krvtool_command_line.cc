// krvtool_command_line.cc: sets up the option library for krvtool, parses
// the command line and reports what went wrong with it.

#include "krvtool_command_line.h"

#include <libintl.h>
#include <locale.h>

#include "cmdline.h"
#include "krvtool_messages.h"
#include "krvtool_settings.h"
#include "krvtool_switches.h"
#include "shared_switches.h"

namespace {

// The layout words of the help screen in the library's slot order: Usage,
// Type, TRUE, FALSE, Value, Range, switch, Boolean, StartupOnly,
// Informational, Example.
constexpr int32_t kHelpWords[11] = {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, KRVTOOL_MSG_EXAMPLE_WORD};

// HideSwitchValues gets no count, so the null entry marks the end of the list.
const char *const kSecretSwitches[] = {"-P", "--srcpassword", "--destpassword", nullptr};

// Stops at the first failure, which ends the whole set-up. For example, setlocale returns null
// when the environment names a locale that is not installed.
bool SetUpLocale() {
  if (setlocale(LC_ALL, "") == nullptr) return false;
  if (bindtextdomain("krvtool", "/usr/share/locale") == nullptr) return false;
  if (bind_textdomain_codeset("krvtool", "UTF-8") == nullptr) return false;
  return textdomain("krvtool") != nullptr;
}

// The library is initialised before the two switch tables are registered. The first nonzero code
// skips the remaining steps and is returned; the caller shuts the library down in either case.
int32_t StartOptionLibrary(ClientContext *source) {
  CmdLineProgramInfo info{};
  info.programName = "krvtool";
  info.configFilePath = nullptr;
  info.getMessageText = GetProgramMessage;
  for (int i = 0; i < 11; ++i) info.helpWords[i] = kHelpWords[i];
  int32_t rc = CmdLineInit(&info);
  if (rc == 0) rc = CmdLineRegisterSwitches(BuildKrvtoolSwitches(source));
  if (rc == 0) rc = CmdLineRegisterSwitches(KrvtoolFixedSwitches());
  return rc;
}

// The failure the handlers left: the stored message, or the general one.
int32_t ReportHandlerFailure() {
  const ClientOptionState &options = krvtoolSettings.options;
  uint32_t message = options.errorMessage;
  if (message == KRVTOOL_MSG_VALUE_REQUIRED) {
    // Only --listfiles stores this one, and its text names a switch.
    PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, GetProgramMessage(message), "--listfiles");
  } else if (message != 0) {
    PrintKrvtoolMessageNumber(KRVTOOL_LEVEL_ERROR, message);
  } else {
    PrintKrvtoolMessageNumber(KRVTOOL_LEVEL_ERROR, KRVTOOL_MSG_INVALID_OPTIONS);
    PrintKrvtoolMessageNumber(KRVTOOL_LEVEL_ERROR, KRVTOOL_MSG_TRY_HELP);
  }
  return static_cast<int32_t>(message);
}

}  // namespace

// The order matters: the shared switches are bound before the tables are built and registered, and
// the locale is set before the library starts.
int32_t SetUpKrvtoolCommandLine(int32_t argc, char **argv, ClientContext *source) {
  KrvtoolSettings &s = krvtoolSettings;
  s.sourceContext = source;
  BindKrvtoolSharedSwitches();
  if (!SetUpLocale()) {
    PrintKrvtoolMessageNumber(KRVTOOL_LEVEL_ERROR, KRVTOOL_MSG_INIT_FAILED);
    return KRVTOOL_MSG_INIT_FAILED;
  }
  int32_t rc = StartOptionLibrary(source);
  if (rc != 0) {
    PrintKrvtoolMessageNumber(KRVTOOL_LEVEL_ERROR, KRVTOOL_MSG_INIT_FAILED);
    CmdLineDeInit();
    return rc;
  }
  CmdLineResult result = CmdLineProcessData(argc, argv, CL_PROCESS_STARTUP);
  // Comes after parsing, which still needs the values, and before the result is judged, so it also
  // runs when the command line is refused.
  HideSwitchValues(argc, argv, kSecretSwitches);
  int32_t answer = 0;
  // An error of the library takes precedence. What the switch handlers left is looked at only if
  // parsing succeeded and no help was shown; both optionsValid and errorMessage must then be in
  // order.
  if (result.code != 0) {
    ReportKrvtoolCmdLineError(result.code, result.optionText);
    answer = result.code;
  } else if (!s.options.helpShown && !(s.options.optionsValid == 1 && s.options.errorMessage == 0)) {
    answer = ReportHandlerFailure();
  }
  // Runs after the reports, since optionText comes from the library's result.
  CmdLineDeInit();
  return answer;
}

void ReportKrvtoolCmdLineError(int32_t code, const char *optionText) {
  // The text goes into a message format, where a null string must not arrive.
  if (optionText == nullptr) optionText = "";
  // Has no initial value: a case that leaves the switch with break must set it, and the others
  // return after printing their own message. Only the cases that break also get the hint to try
  // the help.
  uint32_t message;
  switch (code) {
    case CL_ERR_NONE:
      return;
    case CL_ERR_NO_VALUE_ALLOWED: message = KRVTOOL_MSG_NO_VALUE_ALLOWED; break;
    case CL_ERR_INVALID_OPTION: message = KRVTOOL_MSG_INVALID_OPTION; break;
    case CL_ERR_VALUE_REQUIRED: message = KRVTOOL_MSG_VALUE_REQUIRED; break;
    case CL_ERR_RANGE:
      PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, GetProgramMessage(KRVTOOL_MSG_OUT_OF_RANGE),
                          optionText);
      return;
    default:
      PrintKrvtoolMessageNumber(KRVTOOL_LEVEL_ERROR, KRVTOOL_MSG_CMDLINE_ERRORS);
      return;
  }
  PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, GetProgramMessage(message), optionText);
  PrintKrvtoolMessageNumber(KRVTOOL_LEVEL_ERROR, KRVTOOL_MSG_TRY_HELP);
}
