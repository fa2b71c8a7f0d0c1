/* client_connection.h: a ClientContext's connection to an agent and its
 * target service: connecting, logging in, closing, finding the agent's name
 * and building the connection up again after a cluster failover.
 *
 * The hosts connect to the agent themselves (QZKRConnectToVORN into
 * ctx->connection) and then call LoginToTargetService; the engines call
 * IsFailoverError and ReconnectAfterFailover when a call fails.
 *
 * The credential. ctx->password stays in the context while the context may
 * log in again (a reconnect, server login control) and is wiped when the
 * context is freed; ForgetLoginCredential wipes it earlier, once the host
 * knows no further login will follow. The toolkit keeps no copy of its own:
 * every temporary copy is wiped after the call that needed it.
 *
 * Thread-safety: single-threaded, like the context. A reconnect blocks its
 * caller for the policy's first wait and pauses.
 */
#ifndef CLIENTKIT_INCLUDE_CLIENT_CONNECTION_H_
#define CLIENTKIT_INCLUDE_CLIENT_CONNECTION_H_

#include <stdint.h>

#include "client_context.h"
#include "krvut_names.h"
#include "vorn_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The failover codes are VORN_ERR_CLUSTER_TARGET_GONE (vorn_codes.h) and the
 * data requester's own connection errors (link lost, refused, timed out,
 * unreachable, module gone). */
/* Answers of a login call that the daemon or agent does not offer (this one
 * and VORN_ERR_NOT_SUPPORTED); they select the older login without an
 * authentication type. */
#define CLIENT_LOGIN_NOT_OFFERED 0xFFFEFFFBu

/* Authentication types of QZKRTSConnectToTargetServiceEx. */
#define CLIENT_AUTH_TYPE_PASSWORD 1
#define CLIENT_AUTH_TYPE_PREFERRED 4
#define CLIENT_AUTH_TYPE_SECRET 5
/* The user whose password names a stored secret. */
#define CLIENT_SECRET_USER "HaskPrincipal"

/* Connects to ctx->agentName. triesLeft is the number of tries that remain
 * after this one: a failure prints message 33 while tries are left and
 * message 55 (agent name, code) at the last. Answers the connection handle,
 * also stored in ctx->connection, or -1 with ctx->connection cleared. A
 * null context or an agent name that is empty or fills its whole field
 * (no terminator) fails without a try. */
int64_t ConnectVORN(ClientContext *ctx, int32_t triesLeft);

/* Logs ctx->connection in to ctx->targetName as ctx->userName with
 * ctx->password. 0, or the failing call's code (reported with
 * ReportAPIError). UTIL_ERR_INVALID_PARAMETER, with nothing sent, for a null
 * context, no connection, a name without its terminator or a password
 * length above CLIENT_PASSWORD_MAX. On failure ctx->connection still holds
 * the agent connection; CloseConnection releases it. */
uint32_t LoginToTargetService(ClientContext *ctx);

/* Releases the target service (when connected); ctx->connection becomes 0. */
void CloseTargetService(ClientContext *ctx);
/* Releases the target service and the agent connection; ctx->connection
 * becomes 0. Safe to call in any state, also twice. */
void CloseConnection(ClientContext *ctx);

/* 1 for one of the six failover codes, else 0. */
int32_t IsFailoverError(uint32_t code);

/* Attaches a new ReconnectPolicy {10 tries, 30 seconds, 1 minute} (an
 * earlier one is freed): 0, or -1 when it cannot be allocated. */
int32_t EnableFailoverReconnect(ClientContext *ctx);

/* Closes what is left of the connection, waits the policy's first wait and
 * connects and logs in again, up to the policy's tries (at least one) with
 * its pause after every failed try. Server logins that were disabled are
 * enabled first and, with the disable-logins setting, disabled again after
 * the login. 0 when connected and logged in again; -1 when every try
 * failed, when disabling the logins again failed (the connection is then
 * closed) or when the context has no policy. */
int32_t ReconnectAfterFailover(ClientContext *ctx);

/* Finds the agent of a host: asks for the agents named "<short host>.*" and
 * takes the first of the wanted kind ("TALVEX", "LINUX", "LARKBOX",
 * "DIRECTORY", any case, or an agent name equal to the kind), or with no
 * kind (null or empty) the first file-system agent. name is in and out and
 * must have room for CLIENT_AGENT_NAME_SIZE bytes. 0 when found; -1
 * otherwise with name unchanged (also for an empty or unterminated name). */
int32_t ResolveVORNName(char *name, const char *kind);
/* The choice ResolveVORNName makes in a list of agent names: the entry
 * taken, or null. */
const char *ChooseVORNName(const QZKRList *agents, const char *kind);

/* Tries the other names of the host in ctx->agentName after ResolveVORNName
 * failed on it: for a host name each of its IPv4 addresses; for a dotted
 * IPv4 address the official name and then the aliases of its reverse entry,
 * each only when it resolves back to that address. Each try prints one
 * error line (the name tried and the one before it). 0 when one resolved:
 * ctx->agentName then holds the agent's name; -1 otherwise, with
 * ctx->agentName holding the last name tried. */
int32_t ResolveVORNNameByAddress(ClientContext *ctx, const char *kind);

/* Wipes ctx->password; later logins of this context fail. */
void ForgetLoginCredential(ClientContext *ctx);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* CLIENTKIT_INCLUDE_CLIENT_CONNECTION_H_ */
