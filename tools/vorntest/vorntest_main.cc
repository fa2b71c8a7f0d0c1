// vorntest_main.cc: vorntest's entry. This build reads the switches,
// chooses the agent, draws the screen frame and logs in as the measurement
// would; the measurement itself is not part of it yet, which the program
// says before it ends.
//
// Exit status: 0 after help, usage or version; 1 when the switches or the
// set-up were refused (their message says why); 2 when the agent was not
// found, could not be reached or refused the login; 3 when the login
// succeeded but the measurement run is not available.

#include <stdio.h>

#include "vorntest_command_line.h"
#include "vorntest_login.h"
#include "vorntest_screen.h"
#include "vorntest_settings.h"

namespace {

constexpr int kStatusRefused = 1;
constexpr int kStatusNoLogin = 2;
constexpr int kStatusRunNotAvailable = 3;

// Shows the last message in the rolling log and, since the screen goes
// with it, again on standard error once the screen has ended.
int Finish(int status, const char *message) {
  RollingLog("%s", message);
  bool shown = ScreenActive();
  EndScreen();
  if (shown) fprintf(stderr, "vorntest: %s\n", message);
  return status;
}

int RunSetUp(int argc, char **argv) {
  VorntestSettings &s = vorntestSettings;
  if (!PrepareRun(argc, argv)) {
    EndScreen();
    return s.exitFlag && !s.strayWord && s.goOn ? 0 : kStatusRefused;
  }
  char message[VORNTEST_AGENT_NAME_SIZE + 128];
  uint32_t connection = 0;
  LoginStage stage = LOGIN_DONE;
  uint32_t code = LogInToAgent(&connection, &stage);
  switch (stage) {
    case LOGIN_DONE:
      break;
    case LOGIN_NO_AGENT:
      return Finish(kStatusNoLogin, "No VORN found");
    case LOGIN_CONNECT:
      snprintf(message, sizeof(message), "Failed to connect to VORN:%s (error %x)", s.agentName,
               code);
      return Finish(kStatusNoLogin, message);
    case LOGIN_TARGET_SERVICES:
      snprintf(message, sizeof(message), "Failed to list target services (error %x)", code);
      return Finish(kStatusNoLogin, message);
    case LOGIN_TARGET_SERVICE:
      return Finish(kStatusNoLogin,
                    "Error:Failed to connect Target Service:Username or Password invalid");
  }
  ReleaseAgentConnection(&connection);
  snprintf(message, sizeof(message),
           "Logged in to %s; the measurement run is not available in this build", s.agentName);
  return Finish(kStatusRunNotAvailable, message);
}

}  // namespace

int main(int argc, char **argv) {
  ResetVorntestSettings();
  int status = RunSetUp(argc, argv);
  ForgetVorntestPassword();
  return status;
}
