// cbackup_command_line.cc: sets up the option library for cbackup, parses
// the command line and reports what went wrong with it.

#include "cbackup_command_line.h"

#include <libintl.h>
#include <locale.h>

#include "cbackup_messages.h"
#include "cbackup_settings.h"
#include "cbackup_switches.h"
#include "client_messages.h"
#include "cmdline.h"
#include "cmdline_reports.h"

namespace {

// Seconds between progress lines unless --progress-interval says otherwise.
constexpr uint32_t kDefaultProgressInterval = 30;

// The layout words of the help screen in the library's slot order: Usage,
// Type, TRUE, FALSE, Value, Range, switch, Boolean, StartupOnly,
// Informational, Example.
constexpr int32_t kHelpWords[11] = {17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                                    CBACKUP_MSG_EXAMPLE_WORD};

bool SetUpLocale() {
  if (setlocale(LC_ALL, "") == nullptr) return false;
  if (bindtextdomain(CLIENT_MESSAGE_DOMAIN, "/usr/share/locale") == nullptr) return false;
  if (bind_textdomain_codeset(CLIENT_MESSAGE_DOMAIN, "UTF-8") == nullptr) return false;
  return textdomain(CLIENT_MESSAGE_DOMAIN) != nullptr;
}

int32_t StartOptionLibrary(ClientContext *ctx) {
  CmdLineProgramInfo info{};
  info.programName = "cbackup";
  info.configFilePath = nullptr;
  info.getMessageText = GetProgramMessage;
  for (int i = 0; i < 11; ++i) info.helpWords[i] = kHelpWords[i];
  int32_t rc = CmdLineInit(&info);
  if (rc == 0) rc = CmdLineRegisterSwitches(BuildCbackupSwitches(ctx));
  if (rc == 0) rc = CmdLineRegisterSwitches(CbackupFixedSwitches());
  return rc;
}

// The failure the handlers left: the stored message, or the general one
// with the hint.
int32_t ReportHandlerFailure() {
  const CbackupSettings &s = cbackupSettings;
  uint32_t message = s.options.errorMessage;
  if (message != 0) {
    PrintCbackupMessage(CBACKUP_LEVEL_ERROR, message, s.errorArgument);
    return static_cast<int32_t>(message);
  }
  // A switch found wrong without naming why still fails the command line.
  PrintCbackupMessage(CBACKUP_LEVEL_ERROR, CBACKUP_MSG_INVALID_OPTIONS);
  PrintCbackupMessage(CBACKUP_LEVEL_ALWAYS, CBACKUP_MSG_TRY_HELP);
  return CBACKUP_MSG_INVALID_OPTIONS;
}

}  // namespace

int32_t SetUpCommandLine(int32_t argc, char **argv, ClientContext *ctx) {
  CbackupSettings &s = cbackupSettings;
  s.context = ctx;
  BindCbackupSharedSwitches();
  if (ctx != nullptr) {
    ctx->tapeLengthKB = 0;
    ctx->progressInterval = kDefaultProgressInterval;
  }
  if (ctx == nullptr || !SetUpLocale()) {
    PrintCbackupMessage(CBACKUP_LEVEL_ERROR, CBACKUP_MSG_INIT_FAILED);
    return CBACKUP_MSG_INIT_FAILED;
  }
  // The toolkit's own texts are translated in the same domain.
  SetToolkitMessageSource(GetClientMessageTranslated);
  int32_t rc = StartOptionLibrary(ctx);
  if (rc != 0) {
    PrintCbackupMessage(CBACKUP_LEVEL_ERROR, CBACKUP_MSG_INIT_FAILED);
    CmdLineDeInit();
    return rc;
  }
  CmdLineResult result = CmdLineProcessData(argc, argv, CL_PROCESS_STARTUP);
  int32_t answer = 0;
  const bool handlersAccepted = s.options.optionsValid == 1 && s.options.errorMessage == 0;
  if (result.code != 0) {
    ReportCmdLineError(result.code, result.optionText);
    answer = result.code;
  } else if (!s.options.helpShown && !handlersAccepted) {
    answer = ReportHandlerFailure();
  }
  CmdLineDeInit();
  return answer;
}
