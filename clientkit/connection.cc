// connection.cc: connecting a context to its agent, the login to the
// target service, closing both, and the failover codes.

#include "client_connection.h"

#include <string.h>

#include "client_messages.h"
#include "client_output.h"
#include "krv_wire.h"
#include "krv_wire_client.h"
#include "krvut_codes.h"

namespace {

// "Failed to connect to  Vornkeeper %1$s with error %2$x"
constexpr uint32_t kConnectFailedMessage = 55;

bool Terminated(const char *field, size_t size) {
  return memchr(field, '\0', size) != nullptr;
}

uint32_t LoginEx(ClientContext *ctx, int32_t type) {
  return QZKRTSConnectToTargetServiceEx(&ctx->connection, ctx->targetName, ctx->userName,
                                        &ctx->password, type);
}

}  // namespace

extern "C" {

int64_t ConnectVORN(ClientContext *ctx, int32_t triesLeft) {
  if (ctx == nullptr) return -1;
  bool named = Terminated(ctx->agentName, sizeof(ctx->agentName));
  uint32_t code = UTIL_ERR_INVALID_PARAMETER;
  if (named && ctx->agentName[0] != '\0')
    code = QZKRConnectToVORN(ctx->agentName, &ctx->connection);
  if (code == 0) return ctx->connection;
  // A failed connect holds nothing to release.
  ctx->connection = 0;
  if (triesLeft > 0) {
    PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(CLIENT_MSG_OPEN_TARGET_RETRY));
  } else {
    PrintMessage(CLIENT_LEVEL_ERROR, GetToolkitMessage(kConnectFailedMessage),
                 named ? ctx->agentName : "", code);
  }
  return -1;
}

uint32_t LoginToTargetService(ClientContext *ctx) {
  // The transport sends the length the record states: a length beyond the
  // field would send the bytes that follow it.
  if (ctx == nullptr || ctx->connection == 0 ||
      !Terminated(ctx->targetName, sizeof(ctx->targetName)) ||
      !Terminated(ctx->userName, sizeof(ctx->userName)) ||
      ctx->password.length > CLIENT_PASSWORD_MAX)
    return UTIL_ERR_INVALID_PARAMETER;

  uint32_t code;
  if (strcmp(ctx->userName, CLIENT_SECRET_USER) == 0) {
    // The secret's name is a text of its own: no fall-back to a password.
    ctx->password.text[ctx->password.length] = '\0';
    code = LoginEx(ctx, CLIENT_AUTH_TYPE_SECRET);
    if (code != 0) ReportAPIError(code, "QZKRTSConnectToTargetServiceEx", __LINE__, ctx);
    return code;
  }

  code = LoginEx(ctx, CLIENT_AUTH_TYPE_PREFERRED);
  if (code == 0) return 0;
  if (code != CLIENT_LOGIN_NOT_OFFERED && code != VORN_ERR_NOT_SUPPORTED) {
    code = LoginEx(ctx, CLIENT_AUTH_TYPE_PASSWORD);
    if (code != 0) ReportAPIError(code, "QZKRTSConnectToTargetServiceEx", __LINE__, ctx);
    return code;
  }
  code = QZKRTSConnectToTargetService(&ctx->connection, ctx->targetName, ctx->userName,
                                      &ctx->password);
  if (code != 0) ReportAPIError(code, "QZKRTSConnectToTargetService", __LINE__, ctx);
  return code;
}

void CloseTargetService(ClientContext *ctx) {
  if (ctx == nullptr || ctx->connection == 0) return;
  QZKRTSReleaseTargetService(&ctx->connection);
}

void CloseConnection(ClientContext *ctx) {
  if (ctx == nullptr) return;
  CloseTargetService(ctx);
  if (ctx->connection != 0) QZKRReleaseVORN(&ctx->connection);
  ctx->connection = 0;
}

int32_t IsFailoverError(uint32_t code) {
  switch (code) {
    case VORN_ERR_CLUSTER_TARGET_GONE:
    case KRV_ERR_MODULE_GONE:
    case KRV_ERR_REFUSED:
    case KRV_ERR_TIMED_OUT:
    case KRV_ERR_UNREACHABLE:
    case KRV_ERR_LINK_LOST:
      return 1;
    default:
      return 0;
  }
}

void ForgetLoginCredential(ClientContext *ctx) {
  if (ctx != nullptr) explicit_bzero(&ctx->password, sizeof(ctx->password));
}

}  // extern "C"
