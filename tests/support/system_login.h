// system_login.h: the set-up the whole-system tests share: the check that a
// test runs inside the test sandbox with its test account, a client context
// logged in to the agent as that account through the real daemon, and
// main's arguments naming the programs a test drives.

#ifndef TESTS_SUPPORT_SYSTEM_LOGIN_H_
#define TESTS_SUPPORT_SYSTEM_LOGIN_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "client_connection.h"
#include "client_context.h"
#include "krv_wire_client.h"
#include "toolkit_settings.h"

namespace krv_test {

// The agent and target the sandbox's daemon serves (tests/system/fixtures).
inline constexpr char kSystemAgent[] = "krvsys.Linux File System";
inline constexpr char kSystemTarget[] = "krvsys";

// Inside krv-sandbox, which gives the test account and its password.
inline ::testing::AssertionResult InTestSandbox() {
  const char *sandbox = getenv("KRV_SANDBOX");
  if (sandbox == nullptr || strcmp(sandbox, "1") != 0)
    return ::testing::AssertionFailure() << "run this test through tests/sandbox/krv-sandbox";
  if (getenv("KRV_TEST_USER") == nullptr || getenv("KRV_TEST_PASSWORD") == nullptr)
    return ::testing::AssertionFailure() << "the sandbox gave no test account";
  return ::testing::AssertionSuccess();
}

// A client context of the backup program, connected to the agent and
// logged in as the test account, with the archive file and name space 2;
// nullptr (the failure reported) when any step fails. The caller closes
// the connection and frees the context.
inline ClientContext *LoginAsTestAccount(const char *archive) {
  const char *user = getenv("KRV_TEST_USER");
  const char *password = getenv("KRV_TEST_PASSWORD");
  if (user == nullptr || password == nullptr) {
    ADD_FAILURE() << "the sandbox gave no test account";
    return nullptr;
  }
  SetDebugLevel(0);
  SetModuleName("cbackup");
  ClientContext *ctx = CreateClientContext();
  if (ctx == nullptr) {
    ADD_FAILURE() << "no client context";
    return nullptr;
  }
  snprintf(ctx->agentName, sizeof(ctx->agentName), "%s", kSystemAgent);
  snprintf(ctx->targetName, sizeof(ctx->targetName), "%s", kSystemTarget);
  snprintf(ctx->userName, sizeof(ctx->userName), "%s", user);
  const size_t length = strlen(password);
  if (length > CLIENT_PASSWORD_MAX) {
    ADD_FAILURE() << "the test account's password is too long";
    FreeClientContext(ctx);
    return nullptr;
  }
  ctx->password.length = static_cast<uint16_t>(length);
  memcpy(ctx->password.text, password, length);
  snprintf(ctx->archiveName, sizeof(ctx->archiveName), "%s", archive);
  ctx->nameSpace = 2;
  const uint32_t connected = QZKRConnectToVORN(ctx->agentName, &ctx->connection);
  const uint32_t login = connected == 0 ? LoginToTargetService(ctx) : connected;
  if (login != 0) {
    ADD_FAILURE() << (connected != 0 ? "connecting to the agent" : "logging in") << " failed: 0x"
                  << std::hex << login;
    CloseConnection(ctx);
    FreeClientContext(ctx);
    return nullptr;
  }
  return ctx;
}

// After InitGoogleTest: the programs main was given, in order (the daemon,
// krvconfig, ...). False, with the usage printed, when their number is off.
inline bool TakeProgramArguments(int argc, char **argv, std::initializer_list<const char **> into,
                                 const char *usage) {
  if (argc != static_cast<int>(into.size()) + 1) {
    fprintf(stderr, "usage: %s %s\n", argv[0], usage);
    return false;
  }
  int at = 1;
  for (const char **program : into) *program = argv[at++];
  return true;
}

}  // namespace krv_test

#endif  // TESTS_SUPPORT_SYSTEM_LOGIN_H_
