// cbackup_main.cc: cbackup's entry. This build parses and checks the
// command line, prints help, the version and the command-line messages,
// and exits with their status; backing up, restoring, listing and
// appending are not part of it yet, which the run says before it ends
// with status 1.

#include "cbackup_command_line.h"
#include "cbackup_messages.h"
#include "cbackup_settings.h"
#include "client_context.h"
#include "client_output.h"
#include "toolkit_settings.h"

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

int RunCommandLine(int argc, char **argv) {
  ClientContext *ctx = CreateClientContext();
  if (ctx == nullptr) {
    PrintCbackupMessage(CBACKUP_LEVEL_ERROR, CBACKUP_MSG_NO_MEMORY);
    return kFailure;
  }
  cbackupSettings.context = ctx;
  if (SetUpCommandLine(argc, argv, ctx) != 0) return kFailure;
  if (cbackupSettings.options.helpShown) return kSuccess;
  if (CheckSwitchCombination() == 0) return kFailure;
  PrintMessage(CBACKUP_LEVEL_ERROR,
               "backing up, restoring, listing and appending are not available in this build");
  return kFailure;
}

}  // namespace

int main(int argc, char **argv) {
  SetDebugLevel(1);
  SetModuleName("cbackup");
  int status = RunCommandLine(argc, argv);
  ClientContext *ctx = cbackupSettings.context;
  ReleaseCbackupSettings();
  FreeClientContext(ctx);
  cbackupSettings.context = nullptr;
  return status;
}
