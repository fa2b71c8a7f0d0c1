/*
 * connection.h (test stand-in): a Connection record carrying the fields the
 * authentication forms fill, so that connection_auth.cc is compiled and
 * tried before the real record has them. Only these tests see this header.
 */
#ifndef VORN_CORE_AUTH_TESTS_CONNECTION_H_
#define VORN_CORE_AUTH_TESTS_CONNECTION_H_

#include <stdint.h>

struct Connection {
  uint32_t tag;
  uint32_t userId;
  void *pamHandle;
  uint32_t fsUserId;
  uint32_t fsGroupId;
  char *userName;
};

#endif  /* VORN_CORE_AUTH_TESTS_CONNECTION_H_ */
