// server_login_standin.cc: stand-in for the three server client libraries
// (libqzcall.so.1, libqznet.so.1, libqzconn.so.1). All fourteen functions
// live here; each library exports its own group (CMakeLists.txt). Every call
// appends one line to the file named by SERVERLOGIN_STANDIN_LOG (nothing
// when unset), for example
//
//   QZCCOpenConnByName server=alpha format=0x8000 state=2 transport=0x8000
//   QZDSLoginEx context=5 user=admin kind=2 password=right
//
// The password itself is never written: with SERVERLOGIN_STANDIN_PASSWORD
// set, the line says "right" or "wrong", and after a wrong one
// QZDSAuthenticateConn answers 0x89DE. SERVERLOGIN_STANDIN_FAIL holds
// "NAME=CODE" pairs separated by commas: the function NAME answers CODE
// (decimal or 0x hex). The session handles are fixed: context 5,
// connection 7; the context flags read back 0x1.

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "server_login.h"

namespace {

constexpr uint32_t kContext = 5;
constexpr uint32_t kConnection = 7;
constexpr uint32_t kDeniedCode = 0x89DE;

bool g_wrongPassword = false;

void Log(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char *format, ...) {
  const char *path = getenv("SERVERLOGIN_STANDIN_LOG");
  if (path == nullptr || *path == 0) return;
  FILE *log = fopen(path, "a");
  if (log == nullptr) return;
  va_list args;
  va_start(args, format);
  vfprintf(log, format, args);
  va_end(args);
  fputc('\n', log);
  fclose(log);
}

// The scripted answer of a function, 0 when none is set.
uint32_t Result(const char *function) {
  const char *script = getenv("SERVERLOGIN_STANDIN_FAIL");
  size_t length = strlen(function);
  for (const char *p = script; p != nullptr && *p != 0;) {
    if (strncmp(p, function, length) == 0 && p[length] == '=')
      return static_cast<uint32_t>(strtoul(p + length + 1, nullptr, 0));
    p = strchr(p, ',');
    if (p != nullptr) ++p;
  }
  return 0;
}

}  // namespace

extern "C" {

uint32_t QZCallsInit(void *, void *) {
  Log("QZCallsInit");
  return Result("QZCallsInit");
}

uint32_t QZCallsTerm(void *) {
  Log("QZCallsTerm");
  return Result("QZCallsTerm");
}

uint32_t QZDisableFileServerLogin(uint32_t connection) {
  Log("QZDisableFileServerLogin connection=%u", connection);
  return Result("QZDisableFileServerLogin");
}

uint32_t QZEnableFileServerLogin(uint32_t connection) {
  Log("QZEnableFileServerLogin connection=%u", connection);
  return Result("QZEnableFileServerLogin");
}

uint32_t QZDSGetContext(uint32_t context, uint32_t key, void *value) {
  Log("QZDSGetContext context=%u key=%u", context, key);
  uint32_t code = Result("QZDSGetContext");
  if (code == 0 && key == 1 && value != nullptr) *static_cast<uint32_t *>(value) = 0x1;
  return code;
}

uint32_t QZDSSetContext(uint32_t context, uint32_t key, const void *value) {
  if (key == 1 && value != nullptr)
    Log("QZDSSetContext context=%u key=1 value=0x%x", context,
        *static_cast<const uint32_t *>(value));
  else if (value != nullptr)
    Log("QZDSSetContext context=%u key=%u value=%.32s", context, key,
        static_cast<const char *>(value));
  else
    Log("QZDSSetContext context=%u key=%u value=null", context, key);
  return Result("QZDSSetContext");
}

uint32_t QZDSLoginEx(uint32_t context, const char *user, uint32_t kind, const char *password) {
  const char *expected = getenv("SERVERLOGIN_STANDIN_PASSWORD");
  const char *verdict = "given";
  g_wrongPassword = false;
  if (expected != nullptr) {
    g_wrongPassword = password == nullptr || strcmp(password, expected) != 0;
    verdict = g_wrongPassword ? "wrong" : "right";
  }
  Log("QZDSLoginEx context=%u user=%s kind=%u password=%s", context, user ? user : "(null)", kind,
      verdict);
  return Result("QZDSLoginEx");
}

uint32_t QZDSLogout(uint32_t context) {
  Log("QZDSLogout context=%u", context);
  return Result("QZDSLogout");
}

uint32_t QZDSAuthenticateConn(uint32_t context, uint32_t connection) {
  Log("QZDSAuthenticateConn context=%u connection=%u", context, connection);
  if (g_wrongPassword) return kDeniedCode;
  return Result("QZDSAuthenticateConn");
}

uint32_t QZDSCreateContextHandle(uint32_t *context) {
  Log("QZDSCreateContextHandle");
  uint32_t code = Result("QZDSCreateContextHandle");
  if (code == 0 && context != nullptr) *context = kContext;
  return code;
}

uint32_t QZDSFreeContext(uint32_t context) {
  Log("QZDSFreeContext context=%u", context);
  return Result("QZDSFreeContext");
}

uint32_t QZCCOpenConnByName(uint32_t startConnection, const char *name, uint32_t nameFormat,
                            uint32_t openState, uint32_t transportType, uint32_t *connection) {
  Log("QZCCOpenConnByName start=%u server=%s format=0x%x state=%u transport=0x%x",
      startConnection, name ? name : "(null)", nameFormat, openState, transportType);
  uint32_t code = Result("QZCCOpenConnByName");
  if (code == 0 && connection != nullptr) *connection = kConnection;
  return code;
}

uint32_t QZCCCloseConn(uint32_t connection) {
  Log("QZCCCloseConn connection=%u", connection);
  return Result("QZCCCloseConn");
}

uint32_t QZCCGetConnInfo(uint32_t connection, uint32_t infoType, uint32_t size, void *info) {
  Log("QZCCGetConnInfo connection=%u type=%u size=%u", connection, infoType, size);
  uint32_t code = Result("QZCCGetConnInfo");
  if (code == 0 && info != nullptr && size > 0)
    snprintf(static_cast<char *>(info), size, "tree-of-connection-%u", connection);
  return code;
}

}  // extern "C"
