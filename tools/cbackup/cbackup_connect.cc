// cbackup_connect.cc: the connection of a run: the agent of the named host
// (or of this machine), its target service and the login with the user's
// password from -P, the environment or a prompt.
//
// The password goes only to the agent of the host the user named: an
// agent found through the host's address must answer to a name that leads
// back to that same address.

#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cbackup_job.h"
#include "cbackup_messages.h"
#include "cbackup_settings.h"
#include "client_connection.h"
#include "client_output.h"
#include "krv_wire_client.h"
#include "toolkit_settings.h"

namespace {

constexpr uint32_t kMsgNoTargetList = 106;
constexpr uint32_t kMsgConnectFailed = 55;
constexpr uint32_t kMsgUserFromEnvironment = 133;
constexpr uint32_t kMsgPasswordPrompt = 58;
constexpr int32_t kNoTarget = 55;
// The agent's answer to a call that needs a logged-in connection.
constexpr uint32_t kNotLoggedIn = 0xFFFDFFE7u;

// Agent kinds whose own name narrows the target list to their host.
const char *const kNamedTargetKinds[] = {"Talvex Cluster File System", "Talvex File System",
                                         "Linux Cluster File System", "Linux File System"};

void WipeBytes(void *bytes, size_t size) {
  volatile auto *p = static_cast<volatile uint8_t *>(bytes);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

// The host part of an agent name "<host>.<kind>" (the part before the last
// '.'), or the whole name.
void HostPartOf(const char *agentName, char *out, size_t size) {
  snprintf(out, size, "%s", agentName);
  char *dot = strrchr(out, '.');
  if (dot != nullptr && dot != out) *dot = '\0';
}

bool NamesTargetKind(const char *agentName) {
  for (const char *kind : kNamedTargetKinds)
    if (strstr(agentName, kind) != nullptr) return true;
  return false;
}

// True when both host names resolve to at least one common address.
bool SameAddress(const char *named, const char *found) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *a = nullptr;
  addrinfo *b = nullptr;
  bool same = false;
  if (getaddrinfo(named, nullptr, &hints, &a) == 0 && getaddrinfo(found, nullptr, &hints, &b) == 0) {
    for (const addrinfo *x = a; x != nullptr && !same; x = x->ai_next)
      for (const addrinfo *y = b; y != nullptr && !same; y = y->ai_next)
        same = x->ai_family == y->ai_family && x->ai_addrlen == y->ai_addrlen &&
               memcmp(x->ai_addr, y->ai_addr, x->ai_addrlen) == 0;
  }
  if (a != nullptr) freeaddrinfo(a);
  if (b != nullptr) freeaddrinfo(b);
  return same;
}

// Finds the agent name for host into ctx->agentName: the agents of that
// name first; for a named remote host, the agents of its other names
// (which the toolkit takes only when they resolve back to its address),
// kept only when the name found shares an address with the host named.
bool ResolveAgent(ClientContext *ctx, const char *host, bool remote) {
  snprintf(ctx->agentName, sizeof(ctx->agentName), "%s", host);
  const char *kind = cbackupSettings.targetType;
  if (ResolveVORNName(ctx->agentName, kind) == 0) return true;
  if (!remote) return false;
  if (ResolveVORNNameByAddress(ctx, kind) != 0) return false;
  char foundHost[CLIENT_AGENT_NAME_SIZE];
  HostPartOf(ctx->agentName, foundHost, sizeof(foundHost));
  if (SameAddress(host, foundHost)) return true;
  snprintf(ctx->agentName, sizeof(ctx->agentName), "%s", host);
  return false;
}

// The first target service of the agent into ctx->targetName: 0 or a code.
// An agent that answers the list only on a logged-in connection refuses it
// before the login; every agent serves its own server as a target, so the
// host part of the agent's name stands in for the list then.
uint32_t ChooseTarget(ClientContext *ctx) {
  char pattern[CLIENT_AGENT_NAME_SIZE] = "*";
  if (NamesTargetKind(ctx->agentName)) HostPartOf(ctx->agentName, pattern, sizeof(pattern));
  QZKRList *targets = nullptr;
  uint32_t code = QZKRTSListTargetServices(ctx->connection, pattern, &targets);
  const QZKRListEntry *first = code == 0 ? QZKRGetListHead(targets) : nullptr;
  if (first != nullptr && first->name != nullptr && first->name[0] != '\0') {
    snprintf(ctx->targetName, sizeof(ctx->targetName), "%s", first->name);
  } else if (code == kNotLoggedIn || code == 0) {
    HostPartOf(ctx->agentName, ctx->targetName, sizeof(ctx->targetName));
    code = ctx->targetName[0] != '\0' && strcmp(ctx->targetName, ctx->agentName) != 0
               ? 0
               : static_cast<uint32_t>(kNoTarget);
  } else {
    ReportAPIError(code, "QZKRTSListTargetServices", 0, ctx);
  }
  QZKRFreeNameList(targets);
  return code;
}

// The password into the context: -P, else the environment variable of a
// local or remote agent, else a prompt without echo.
void TakePassword(ClientContext *ctx, bool remote) {
  const char *password = cbackupSettings.password;
  char *prompted = nullptr;
  if (password[0] == '\0') {
    password = getenv(remote ? CBACKUP_REMOTE_PASSWORD_VARIABLE : CBACKUP_LOCAL_PASSWORD_VARIABLE);
    if (password == nullptr || password[0] == '\0') {
      prompted = getpass(GetProgramMessage(kMsgPasswordPrompt));
      password = prompted != nullptr ? prompted : "";
    }
  }
  size_t length = strnlen(password, CLIENT_PASSWORD_MAX);
  WipeBytes(&ctx->password, sizeof(ctx->password));
  memcpy(ctx->password.text, password, length);
  ctx->password.length = static_cast<uint16_t>(length);
  // getpass answers a static buffer; -P's copy is the settings'.
  if (prompted != nullptr) WipeBytes(prompted, strlen(prompted));
  WipeBytes(cbackupSettings.password, sizeof(cbackupSettings.password));
}

}  // namespace

int32_t ConnectToAgent(ClientContext *ctx) {
  if (ctx == nullptr) return -1;
  char host[TOOLKIT_REMOTE_HOST_SIZE];
  const bool remote = toolkitSettings.remoteHost[0] != '\0';
  if (remote) {
    snprintf(host, sizeof(host), "%s", toolkitSettings.remoteHost);
  } else {
    if (gethostname(host, sizeof(host)) != 0) host[0] = '\0';
    host[sizeof(host) - 1] = '\0';
  }
  cbackupJob.connectionLocal = remote ? 0 : 1;
  snprintf(cbackupJob.host, sizeof(cbackupJob.host), "%s", host);

  if (!ResolveAgent(ctx, host, remote)) {
    PrintCbackupMessage(CBACKUP_LEVEL_ERROR, kMsgNoTargetList, ctx->agentName);
    return -1;
  }
  uint32_t code = QZKRConnectToVORN(ctx->agentName, &ctx->connection);
  if (code != 0) {
    PrintMessage(CBACKUP_LEVEL_ERROR, GetProgramMessage(kMsgConnectFailed), ctx->agentName, code);
    ctx->connection = 0;
    return static_cast<int32_t>(code);
  }
  code = ChooseTarget(ctx);
  if (code == 0) {
    if (cbackupSettings.userFromEnvironment)
      PrintMessage(CLIENT_LEVEL_NORMAL, GetProgramMessage(kMsgUserFromEnvironment), ctx->userName);
    TakePassword(ctx, remote);
    code = LoginToTargetService(ctx);
  }
  if (code != 0) CloseConnection(ctx);
  return static_cast<int32_t>(code);
}
