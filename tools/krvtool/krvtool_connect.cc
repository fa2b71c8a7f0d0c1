// krvtool_connect.cc: connecting one context to its agent and target
// service and logging in, and switching the agent's caching off.
//
// The password comes from its switch, else from the environment, else from
// a no-echo prompt; every copy outside the context is wiped once the login
// is done.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "client_connection.h"
#include "client_output.h"
#include "krv_wire_client.h"
#include "krvtool_flow.h"
#include "krvtool_messages.h"
#include "krvtool_settings.h"

namespace {

constexpr size_t kHostNameBytes = 300;
constexpr uint32_t kMessageConnectFailed = 24;
constexpr uint32_t kMessagePasswordPrompt = 25;
constexpr uint32_t kMessageLoginDenied = 26;
constexpr uint32_t kMessageNoTargetList = 32;
constexpr uint32_t kMessageConnecting = 58;

void Wipe(void *data, size_t size) {
  volatile char *p = static_cast<volatile char *>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

// The server part of an agent name "<server>.<kind>".
std::string ServerPart(const char *agentName) {
  std::string server = agentName;
  for (const char *kind : {".Linux ", ".Talvex "}) {
    size_t at = server.find(kind);
    if (at != std::string::npos) return server.substr(0, at);
  }
  size_t dot = server.find('.');
  return dot != std::string::npos ? server.substr(0, dot) : server;
}

// The target name: the first entry the agent lists for the agent name. An
// agent that answers the list only on a logged-in connection refuses it
// before the login; every agent serves its own server as a target, so the
// server part of the agent's name then stands in for the list.
uint32_t FindTargetName(ClientContext *ctx) {
  QZKRList *targets = nullptr;
  uint32_t code = QZKRTSListTargetServices(ctx->connection, ctx->agentName, &targets);
  std::string target;
  const QZKRListEntry *first = code == 0 ? QZKRGetListHead(targets) : nullptr;
  if (first != nullptr && first->name != nullptr) target = first->name;
  QZKRFreeNameList(targets);
  if (target.empty()) target = ServerPart(ctx->agentName);
  if (target.empty() || target.size() >= sizeof(ctx->targetName)) {
    if (code != 0) {
      ReportAPIError(code, "QZKRTSListTargetServices", __LINE__, ctx);
      PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, "Unable to list Target Services");
    }
    return KRVTOOL_STATUS_CONNECT;
  }
  memcpy(ctx->targetName, target.c_str(), target.size() + 1);
  return 0;
}

// Fills ctx->password from the switch text, the environment or a prompt.
void TakePassword(ClientContext *ctx, bool isSource, const char *given) {
  const char *password = given != nullptr && given[0] != '\0' ? given : nullptr;
  if (password == nullptr) {
    const char *env = getenv(isSource ? "USER_PASSWORD_REMOTE" : "USER_PASSWORD_LOCAL");
    if (env != nullptr && env[0] != '\0') password = env;
  }
  char *prompted = nullptr;
  if (password == nullptr) {
    char prompt[KRVTOOL_MESSAGE_BUFFER_SIZE];
    snprintf(prompt, sizeof(prompt), GetProgramMessage(kMessagePasswordPrompt), ctx->targetName);
    password = prompted = getpass(prompt);
  }
  size_t length = password != nullptr ? strnlen(password, CLIENT_PASSWORD_MAX) : 0;
  Wipe(&ctx->password, sizeof(ctx->password));
  ctx->password.length = static_cast<uint16_t>(length);
  if (length != 0) memcpy(ctx->password.text, password, length);
  if (prompted != nullptr) Wipe(prompted, strlen(prompted));  // getpass's static buffer
}

}  // namespace

int32_t ConnectKrvtoolContext(ClientContext *ctx, bool isSource, const char *password) {
  bool local = ctx->agentName[0] == '\0';
  if (local) {
    char host[kHostNameBytes + 1] = {};
    gethostname(host, kHostNameBytes);
    memcpy(ctx->agentName, host, strlen(host) + 1);
  }
  if (ResolveVORNName(ctx->agentName, nullptr) != 0 &&
      (local || ResolveVORNNameByAddress(ctx, nullptr) != 0)) {
    PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, GetProgramMessage(kMessageNoTargetList),
                        ctx->agentName);
    return KRVTOOL_STATUS_RESOLVE;
  }
  uint32_t code = QZKRConnectToVORN(ctx->agentName, &ctx->connection);
  if (code != 0) {
    PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, GetProgramMessage(kMessageConnectFailed),
                        ctx->agentName, code);
    ctx->connection = 0;
    return KRVTOOL_STATUS_CONNECT;
  }
  int32_t result = static_cast<int32_t>(FindTargetName(ctx));
  if (result == 0) {
    if (krvtoolSettings.userFromEnvironment != 0)
      PrintKrvtoolMessage(KRVTOOL_LEVEL_NORMAL, GetProgramMessage(kMessageConnecting),
                          ctx->userName, ctx->targetName);
    TakePassword(ctx, isSource, password);
    code = LoginToTargetService(ctx);
    if (code != 0) {
      PrintKrvtoolMessageNumber(KRVTOOL_LEVEL_ERROR, kMessageLoginDenied);
      result = static_cast<int32_t>(code);
    }
  }
  if (result != 0) CloseConnection(ctx);
  return result;
}

uint32_t DisableKrvtoolCaching(ClientContext *ctx) {
  uint64_t off = 0;
  return QZKRTSConfigureTargetService(ctx->connection, KRVTOOL_CONFIGURE_CACHING, &off);
}

uint32_t GetKrvtoolNameSpaceInfo(ClientContext *ctx, KrvtoolNameSpaceInfo *info) {
  FreeKrvtoolNameSpaceInfo(info);
  uint32_t code = QZKRTSGetNameSpaceTypeInfo(ctx->connection, ctx->nameSpace, &info->reverseOrder,
                                             &info->volumeSeparator, &info->pathSeparator);
  if (code != 0) ReportAPIError(code, "QZKRTSGetNameSpaceTypeInfo", __LINE__, ctx);
  return code;
}

void FreeKrvtoolNameSpaceInfo(KrvtoolNameSpaceInfo *info) {
  QZKRFreeString(info->volumeSeparator);
  QZKRFreeString(info->pathSeparator);
  info->volumeSeparator = info->pathSeparator = nullptr;
}
