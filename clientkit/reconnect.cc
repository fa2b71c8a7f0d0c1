// reconnect.cc: building a connection up again after a cluster failover
// took it away.

#include <errno.h>
#include <stdlib.h>
#include <time.h>

#include "client_connection.h"
#include "client_messages.h"
#include "client_output.h"
#include "server_login.h"
#include "toolkit_settings.h"

namespace {

// Waits the whole time: the progress alarm must not cut a pause short.
void WaitSeconds(uint64_t seconds) {
  timespec left{};
  left.tv_sec = static_cast<time_t>(seconds);
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

// One try: connected and logged in (0), or nothing held (-1).
int32_t ConnectAndLogIn(ClientContext *ctx, int32_t triesLeft) {
  int64_t handle = ConnectVORN(ctx, triesLeft);
  if (handle == -1) return -1;
  ctx->connection = static_cast<uint32_t>(handle);
  if (LoginToTargetService(ctx) == 0) return 0;
  CloseConnection(ctx);
  return -1;
}

}  // namespace

extern "C" {

int32_t EnableFailoverReconnect(ClientContext *ctx) {
  if (ctx == nullptr) return -1;
  ReconnectPolicy *policy = CreateReconnectPolicy();
  if (policy == nullptr) return -1;
  free(ctx->reconnectPolicy);
  ctx->reconnectPolicy = policy;
  return 0;
}

int32_t ReconnectAfterFailover(ClientContext *ctx) {
  if (ctx == nullptr || ctx->reconnectPolicy == nullptr) return -1;
  const ReconnectPolicy policy = *ctx->reconnectPolicy;

  if (toolkitSettings.loginsDisabledNow) {
    // The session to the server went with the node; close it before the
    // new login disables logins again.
    if (EnableServerLogins() != 0)
      PrintMessage(CLIENT_LEVEL_ERROR, "Unable to enable login on %s", toolkitSettings.remoteHost);
  }

  int32_t tries = static_cast<int32_t>(policy.tries);
  if (tries < 1) tries = 1;

  PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(CLIENT_MSG_FAIL_OVER));
  CloseConnection(ctx);
  PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(CLIENT_MSG_RECONNECTING));

  WaitSeconds(static_cast<uint64_t>(policy.firstWaitMinutes) * 60u);

  for (int32_t i = 0; i < tries; ++i) {
    if (ConnectAndLogIn(ctx, tries - 1 - i) == 0) {
      if (!toolkitSettings.disableLogins) return 0;
      if (DisableServerLogins(ctx, toolkitSettings.remoteHost) != 0) {
        PrintMessage(CLIENT_LEVEL_ERROR, "Unable to disable logins on server %s",
                     toolkitSettings.remoteHost);
        CloseConnection(ctx);
        return -1;
      }
      toolkitSettings.loginsDisabledNow = 1;
      return 0;
    }
    WaitSeconds(policy.pauseSeconds);
  }
  return -1;
}

}  // extern "C"
