// vorntest_login.h: vorntest's login to the target service of the chosen
// agent.

#ifndef TOOLS_VORNTEST_VORNTEST_LOGIN_H_
#define TOOLS_VORNTEST_VORNTEST_LOGIN_H_

#include <stdint.h>

#include <string>

#include "vorn_codes.h"  // VORN_ERR_LOGIN_DENIED: a wrong user name or password

// Logs *connection in to targetName as vorntestSettings.userName with the
// password record: the login with authentication type 4; a daemon or agent
// that does not offer it (0xFFFEFFFB, 0xFFFDFFB9) gets the older login,
// whose failure is shown and ends the remaining passes; any other failure
// is tried again with type 1 and shown when that fails too. Messages go to
// the rolling log unless --pres. The login result.
uint32_t ConnectTargetService(uint32_t *connection, const char *targetName);

// The server part of an agent's name ("<server>.<kind>"), which every agent
// serves as its target; the whole name when it has no '.'.
std::string TargetServiceOfAgent(const char *agentName);

// Where LogInToAgent stopped.
enum LoginStage {
  LOGIN_DONE = 0,
  LOGIN_NO_AGENT,         // SelectAgentKind chose none
  LOGIN_CONNECT,          // QZKRConnectToVORN failed
  LOGIN_TARGET_SERVICES,  // the agent listed no target service
  LOGIN_TARGET_SERVICE,   // the login was refused
};

// Connects to vorntestSettings.agentName, takes the last target service it
// lists and logs in (ConnectTargetService). On success *connection holds
// the logged-in connection; on failure nothing is left open and
// *connection is 0. 0, the failing call's code, UTIL_ERR_INVALID_PARAMETER
// when no agent was chosen or UTIL_ERR_END_OF_LIST when it lists no target
// service. failedAt (may be null) receives where it stopped.
uint32_t LogInToAgent(uint32_t *connection, LoginStage *failedAt);

// Releases the logged-in connection LogInToAgent left; *connection
// becomes 0.
void ReleaseAgentConnection(uint32_t *connection);

#endif  // TOOLS_VORNTEST_VORNTEST_LOGIN_H_
