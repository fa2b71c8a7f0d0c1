// vorntest_command_line.cc: sets up the option library for vorntest, reads
// the switches, reports what went wrong with them and checks the histogram
// switches.

#include "vorntest_command_line.h"

#include <libintl.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>

#include "cmdline.h"
#include "shared_switches.h"
#include "vorntest_messages.h"
#include "vorntest_screen.h"
#include "vorntest_settings.h"
#include "vorntest_switches.h"

namespace {

// The help layout words in the library's slot order: Usage .. StartupOnly,
// Informational, and the built-in Example word (vorntest has no example).
constexpr int32_t kHelpWords[11] = {23, 24, 25, 26, 27, 28, 29, 30, 31, 33, -1};

const char *const kSecretSwitches[] = {"-p", nullptr};

bool BindMessageDomain() {
  if (setlocale(LC_ALL, "") == nullptr) {
    printf("Error: Unable to set the locale information\n");
    return false;
  }
  if (bindtextdomain(VORNTEST_MESSAGE_DOMAIN, "/usr/share/locale") == nullptr ||
      bind_textdomain_codeset(VORNTEST_MESSAGE_DOMAIN, "UTF-8") == nullptr) {
    printf("Error: Unable to bind to the text domain\n");
    return false;
  }
  if (textdomain(VORNTEST_MESSAGE_DOMAIN) == nullptr) {
    printf("Error: Unable to get the domain information\n");
    return false;
  }
  return true;
}

int32_t StartOptionLibrary() {
  CmdLineProgramInfo info{};
  info.programName = "vorntest";
  info.configFilePath = nullptr;
  info.getMessageText = GetProgramMessage;
  for (int i = 0; i < 11; ++i) info.helpWords[i] = kHelpWords[i];
  int32_t rc = CmdLineInit(&info);
  if (rc == 0) rc = CmdLineRegisterSwitches(VorntestTextSwitches());
  if (rc == 0) rc = CmdLineRegisterSwitches(VorntestRunSwitches());
  return rc;
}

}  // namespace

bool SetUpCommandLine(int32_t argc, char **argv) {
  VorntestSettings &s = vorntestSettings;
  s.readSize = VORNTEST_DEFAULT_READ_SIZE;
  if (!BindMessageDomain()) {
    fflush(stdout);
    return false;
  }
  if (StartOptionLibrary() != 0) {
    s.goOn = false;
  } else {
    CmdLineResult result = CmdLineProcessData(argc, argv, CL_PROCESS_STARTUP);
    if (result.code != 0) ReportCmdLineError(result.code, result.optionText);
  }
  HideSwitchValues(argc, argv, kSecretSwitches);
  explicit_bzero(s.passwordSwitch, sizeof(s.passwordSwitch));
  CmdLineDeInit();
  if (!s.exitFlag && s.goOn) SelectAgentKind();
  return true;
}

void ReportCmdLineError(int32_t code, const char *option) {
  uint32_t message;
  switch (code) {
    case CL_ERR_NO_VALUE_ALLOWED: message = VORNTEST_MSG_NO_VALUE_ALLOWED; break;
    case CL_ERR_VALUE_REQUIRED: message = VORNTEST_MSG_VALUE_REQUIRED; break;
    case CL_ERR_RANGE: message = VORNTEST_MSG_OUT_OF_RANGE; break;
    default: message = VORNTEST_MSG_INVALID_OPTION; break;
  }
  PrintVorntestMessage(message, option);
  vorntestSettings.goOn = false;
}

void CheckBucketSwitches(void) {
  VorntestSettings &s = vorntestSettings;
  if (!s.logOn) return;
  // A count of 0 or a maximum not above the minimum leaves the histograms
  // without a bucket width, which the statistics divide by.
  if (s.bucketCount == 0 || s.maxBucketValue <= s.minBucketValue) {
    printf(" The bucketCount should be at least 1 and maxBucketValue greater than "
           "minBucketValue\n");
    s.goOn = false;
  } else if ((s.maxBucketValue - s.minBucketValue) % s.bucketCount != 0) {
    printf(" The difference between maxBucketValue and minBucketValue should be a multiple of "
           "bucketCount\n");
    s.goOn = false;
  }
  fflush(stdout);
}

bool PrepareRun(int32_t argc, char **argv) {
  VorntestSettings &s = vorntestSettings;
  if (!SetUpCommandLine(argc, argv)) {
    s.goOn = false;
    return false;
  }
  if (s.exitFlag || !s.goOn) return false;
  // A read of 0 bytes would never reach the end of a data set.
  if (s.readSize == 0) {
    PrintVorntestMessage(VORNTEST_MSG_OUT_OF_RANGE, "-b");
    s.goOn = false;
    return false;
  }
  CheckBucketSwitches();
  if (!s.goOn) return false;
  SetUpScreenAndLogin();
  return s.goOn;
}
