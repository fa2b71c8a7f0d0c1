/* server_login.h: switching logins to a server's file service off for the
 * time of a backup and on again, through the server client libraries of
 * the framework, bound at run time.
 *
 * The libraries are opened with immediate binding at their fixed paths.
 * When one is missing, or lacks a function, nothing is bound and
 * DisableServerLogins fails; nothing else depends on them.
 *
 * One server session is open at a time, from a successful
 * DisableServerLogins to EnableServerLogins.
 *
 * Thread-safety: process-wide state, used from the host's one thread.
 */
#ifndef CLIENTKIT_INCLUDE_SERVER_LOGIN_H_
#define CLIENTKIT_INCLUDE_SERVER_LOGIN_H_

#include <stdint.h>

#include "client_context.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SERVER_CALLS_LIBRARY "/opt/corvane/lib64/libqzcall.so.1"
#define SERVER_DIRECTORY_LIBRARY "/opt/corvane/lib64/libqznet.so.1"
#define SERVER_CONNECTION_LIBRARY "/opt/corvane/lib64/libqzconn.so.1"

/* Bytes of the connection information that names the server's context. */
#define SERVER_CONN_INFO_SIZE 33u

/* The functions of the three libraries. Results are 32-bit codes, 0 for
 * success. Connection and context handles are 32-bit words. */
typedef uint32_t (*QZCallsInitFn)(void *reserved1, void *reserved2);
typedef uint32_t (*QZCallsTermFn)(void *reserved);
typedef uint32_t (*QZDisableFileServerLoginFn)(uint32_t connection);
typedef uint32_t (*QZEnableFileServerLoginFn)(uint32_t connection);
typedef uint32_t (*QZDSGetContextFn)(uint32_t context, uint32_t key, void *value);
typedef uint32_t (*QZDSSetContextFn)(uint32_t context, uint32_t key, const void *value);
typedef uint32_t (*QZDSLoginExFn)(uint32_t context, const char *user, uint32_t kind,
                                  const char *password);
typedef uint32_t (*QZDSLogoutFn)(uint32_t context);
typedef uint32_t (*QZDSAuthenticateConnFn)(uint32_t context, uint32_t connection);
typedef uint32_t (*QZDSCreateContextHandleFn)(uint32_t *context);
typedef uint32_t (*QZDSFreeContextFn)(uint32_t context);
typedef uint32_t (*QZCCOpenConnByNameFn)(uint32_t startConnection, const char *name,
                                         uint32_t nameFormat, uint32_t openState,
                                         uint32_t transportType, uint32_t *connection);
typedef uint32_t (*QZCCCloseConnFn)(uint32_t connection);
typedef uint32_t (*QZCCGetConnInfoFn)(uint32_t connection, uint32_t infoType, uint32_t size,
                                      void *info);

/* 0 when the three libraries and their fourteen functions are bound (also
 * when they already were); -1 otherwise, with nothing left bound or open.
 * A library that does not open is named at level 1. */
int32_t LoadServerClientLibraries(void);
/* Forgets the functions and closes the libraries; nothing while a server
 * session is open. */
void UnloadServerClientLibraries(void);

/* Opens a session to `server`, authenticates it as ctx->userName with
 * ctx->password and disables logins to its file service. 0 with the session
 * left open; -1 after any failure (printed at level 1 with its code), with
 * everything opened released, also when a session is open already. */
int32_t DisableServerLogins(ClientContext *ctx, const char *server);
/* Enables logins again and closes the session: the enable call's result
 * (0 = success; a failure is printed), or -1 when no session is open.
 * Clears the logins-disabled-now setting; the libraries stay bound. */
int32_t EnableServerLogins(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* CLIENTKIT_INCLUDE_SERVER_LOGIN_H_ */
