// target_login.cc: the login to the target service and the set-up of the
// screen round it: the user name and password from the switches, the
// environment variable YUB_KRV_PASSWORD or the keyboard.
//
// The password lives in one place, vorntestSettings.password; the copies
// it arrives in (the -p value, the environment variable) are wiped once it
// is taken, and it is never shown or written to a log.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client_connection.h"
#include "krv_wire_client.h"
#include "krvut_codes.h"
#include "vorntest_command_line.h"
#include "vorntest_login.h"
#include "vorntest_screen.h"
#include "vorntest_settings.h"

namespace {

const char kPasswordVariable[] = "YUB_KRV_PASSWORD";

uint32_t LoginEx(uint32_t *connection, const char *targetName, int32_t type) {
  VorntestSettings &s = vorntestSettings;
  return QZKRTSConnectToTargetServiceEx(connection, targetName, s.userName, &s.password, type);
}

// The last name of the agent's target services into target: 0 or the
// list call's code. An agent that answers the list only on a logged-in
// connection refuses it here; every agent serves its own server as a
// target, so the server part of the agent's name then stands in.
uint32_t LastTargetService(uint32_t connection, char *target, size_t size) {
  target[0] = '\0';
  QZKRList *services = nullptr;
  uint32_t code = QZKRTSListTargetServices(connection, "*", &services);
  if (code == 0) {
    for (const QZKRListEntry *e = QZKRGetListHead(services); e != nullptr; e = e->next)
      if (e->name != nullptr) snprintf(target, size, "%s", e->name);
    QZKRFreeNameList(services);
  }
  if (target[0] == '\0') {
    std::string server = TargetServiceOfAgent(vorntestSettings.agentName);
    if (!server.empty() && server.size() < size) {
      snprintf(target, size, "%s", server.c_str());
      code = 0;
    }
  }
  return code;
}

// Takes the password from the environment, wiping the variable's text.
// false when the variable is not set or empty.
bool TakeEnvironmentPassword() {
  char *text = getenv(kPasswordVariable);
  if (text == nullptr || text[0] == '\0') return false;
  SetVorntestPassword(text);
  explicit_bzero(text, strlen(text));
  unsetenv(kPasswordVariable);
  return true;
}

// Tries the environment's password at once: a successful login counts as
// the password given, a denied one as no password.
void TryEnvironmentPassword() {
  VorntestSettings &s = vorntestSettings;
  if (!TakeEnvironmentPassword()) return;
  uint32_t connection = 0;
  uint32_t code = LogInToAgent(&connection, nullptr);
  ReleaseAgentConnection(&connection);
  if (code == 0) {
    s.passwordGiven = true;
    return;
  }
  if (code == VORN_ERR_LOGIN_DENIED && !s.presentation)
    RollingLog("Password specified by environment variable incorrect\n");
  SetVorntestPassword(nullptr);
}

}  // namespace

std::string TargetServiceOfAgent(const char *agentName) {
  const char *dot = strchr(agentName, '.');
  return dot != nullptr ? std::string(agentName, static_cast<size_t>(dot - agentName))
                        : std::string(agentName);
}

uint32_t ConnectTargetService(uint32_t *connection, const char *targetName) {
  VorntestSettings &s = vorntestSettings;
  uint32_t code = LoginEx(connection, targetName, CLIENT_AUTH_TYPE_PREFERRED);
  if (code == 0) return 0;
  if (code == CLIENT_LOGIN_NOT_OFFERED || code == VORN_ERR_NOT_SUPPORTED) {
    code = QZKRTSConnectToTargetService(connection, targetName, s.userName, &s.password);
    if (code != 0) {
      if (!s.presentation) RollingLog("Error code QZKRTSConnectToTargetService %x\n", code);
      s.continueRun = false;
    }
    return code;
  }
  code = LoginEx(connection, targetName, CLIENT_AUTH_TYPE_PASSWORD);
  if (code != 0 && !s.presentation)
    RollingLog("Error code QZKRTSConnectToTargetServiceEx %x\n", code);
  return code;
}

uint32_t LogInToAgent(uint32_t *connection, LoginStage *failedAt) {
  VorntestSettings &s = vorntestSettings;
  LoginStage stage = LOGIN_NO_AGENT;
  *connection = 0;
  uint32_t code = UTIL_ERR_INVALID_PARAMETER;
  if (s.agentName[0] != '\0') {
    stage = LOGIN_CONNECT;
    code = QZKRConnectToVORN(s.agentName, connection);
    if (code != 0) *connection = 0;
  }
  if (code == 0) {
    stage = LOGIN_TARGET_SERVICES;
    char target[512];
    code = LastTargetService(*connection, target, sizeof(target));
    if (code == 0 && target[0] == '\0') code = UTIL_ERR_END_OF_LIST;
    if (code == 0) {
      stage = LOGIN_TARGET_SERVICE;
      code = ConnectTargetService(connection, target);
    }
    // A session that did not log in is released as a session.
    if (code != 0) QZKRReleaseVORN(connection);
  }
  if (code != 0) *connection = 0;
  if (failedAt != nullptr) *failedAt = code == 0 ? LOGIN_DONE : stage;
  return code;
}

void ReleaseAgentConnection(uint32_t *connection) {
  if (*connection == 0) return;
  // Releasing the target service also ends the session.
  QZKRTSReleaseTargetService(connection);
  *connection = 0;
}

void SetUpScreenAndLogin(void) {
  VorntestSettings &s = vorntestSettings;
  if (!StartScreen()) {
    const char *term = getenv("TERM");
    printf("Unable to start the screen on this terminal (TERM=%s)\n", term != nullptr ? term : "");
    fflush(stdout);
    s.goOn = false;
    return;
  }
  DrawScreenFrame();
  if (!s.userGiven && s.goOn) ReadAnswerLine("Enter User Name: ", s.userName, VORNTEST_USER_SIZE);
  if (!s.exitFlag && s.goOn && !s.passwordGiven) TryEnvironmentPassword();
  if (!s.passwordGiven) {
    if (s.userGiven) RollingLog("User: %s\n", s.userName);
    if (s.goOn) {
      ShowLogPrompt("Enter Password: ");
      getpw(&s.password);
    }
  }
  if (!s.exitFlag && !s.presentation)
    RollingLog("Backing up: %s/%s with %d byte buffer", s.serverName, s.volume,
               static_cast<int>(s.readSize));
}
