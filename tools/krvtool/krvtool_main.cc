// krvtool_main.cc: krvtool's entry. This build parses and checks the
// command line, prints help and the command-line messages, and exits with
// their codes; connecting to an agent and the four actions are not part of
// it yet, which the run says before it ends with status 1.

#include "client_context.h"
#include "krvtool_command_line.h"
#include "krvtool_messages.h"
#include "krvtool_settings.h"
#include "toolkit_settings.h"

namespace {

// Status when the switches were accepted but the action cannot run here.
constexpr int kActionNotAvailable = 1;

int RunKrvtool(int argc, char **argv) {
  KrvtoolSettings &s = krvtoolSettings;
  s.sourceContext = CreateClientContext();
  s.destinationContext = CreateClientContext();
  if (s.sourceContext == nullptr || s.destinationContext == nullptr) {
    PrintKrvtoolMessageNumber(KRVTOOL_LEVEL_ERROR, KRVTOOL_MSG_NO_MEMORY);
    return KRVTOOL_MSG_NO_MEMORY;
  }
  int32_t rc = SetUpKrvtoolCommandLine(argc, argv, s.sourceContext);
  if (rc != 0) return rc;
  if (s.options.helpShown) return 0;
  if (!CheckKrvtoolSwitches()) return -1;
  PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR,
                      "connecting to an agent is not available in this build: "
                      "--listfiles, --finddiff, --list-cluster-volumes and --list-extensions "
                      "cannot run yet");
  return kActionNotAvailable;
}

}  // namespace

int main(int argc, char **argv) {
  SetDebugLevel(1);
  SetModuleName("krvtool");
  int status = RunKrvtool(argc, argv);
  KrvtoolSettings &s = krvtoolSettings;
  ReleaseKrvtoolSettings();
  FreeClientContext(s.sourceContext);
  FreeClientContext(s.destinationContext);
  s.sourceContext = s.destinationContext = nullptr;
  return status;
}
