// connection_auth.cc: the authentication calls in the form the connect and
// the connection release use, on the Connection record's fields pamHandle,
// userId, fsUserId, fsGroupId and userName.

#include "auth.h"
#include "connection.h"
#include "vorn_error.h"

extern "C" uint32_t CONN_ValidateAuthentication(struct Connection *connection,
                                                const void *credential, const char *userName,
                                                int32_t kind) {
  if (connection == nullptr) {
    // Kinds are judged before anything else is looked at.
    if (kind != AUTH_KIND_PASSWORD && kind != AUTH_KIND_PRINCIPAL)
      return VORN_ERR_OPTION_NOT_SUPPORTED;
    return VORN_ERR_INVALID_PARAMETER;
  }
  AuthLogin login;
  uint32_t rc = AUTH_ValidateLogin(credential, userName, kind, &login);
  if (rc != 0) return rc;
  connection->pamHandle = login.pamHandle;
  connection->userId = login.userId;
  connection->fsUserId = login.fsUserId;
  connection->fsGroupId = login.fsGroupId;
  connection->userName = login.userName;
  return 0;
}

extern "C" uint32_t ClosePAMSession(struct Connection *connection) {
  if (connection == nullptr) return 0;
  ClosePAMTransaction(connection->pamHandle);
  connection->pamHandle = nullptr;  // a second call must not end it again
  return 0;
}

extern "C" uint32_t InitDRAVFSConnection(struct Connection *connection) {
  if (connection == nullptr) return VORN_ERR_INTERNAL;
  return AUTH_InitDRAVFSAccess(connection->fsUserId);
}
