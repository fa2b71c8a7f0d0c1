// server_login.cc: logins to the server's file service switched off and on
// around a backup, through the server client libraries bound at run time.

#include "server_login.h"

#include <dlfcn.h>
#include <string.h>

#include "client_output.h"
#include "toolkit_settings.h"

namespace {

// The bound functions, all set or all null.
struct ServerCalls {
  QZCallsInitFn callsInit;
  QZCallsTermFn callsTerm;
  QZDisableFileServerLoginFn disableLogin;
  QZEnableFileServerLoginFn enableLogin;
  QZDSGetContextFn getContext;
  QZDSSetContextFn setContext;
  QZDSLoginExFn loginEx;
  QZDSLogoutFn logout;
  QZDSAuthenticateConnFn authenticateConn;
  QZDSCreateContextHandleFn createContextHandle;
  QZDSFreeContextFn freeContext;
  QZCCOpenConnByNameFn openConnByName;
  QZCCCloseConnFn closeConn;
  QZCCGetConnInfoFn getConnInfo;
};

struct Binding {
  int library;  // index into kLibraries
  const char *name;
  size_t offset;  // of the pointer in ServerCalls
};

// Positions matter: Binding::library indexes this array and g_libraries alike.
const char *const kLibraries[] = {SERVER_CALLS_LIBRARY, SERVER_DIRECTORY_LIBRARY,
                                  SERVER_CONNECTION_LIBRARY};
constexpr int kLibraryCount = 3;

const Binding kBindings[] = {
    {0, "QZCallsInit", offsetof(ServerCalls, callsInit)},
    {0, "QZCallsTerm", offsetof(ServerCalls, callsTerm)},
    {0, "QZDisableFileServerLogin", offsetof(ServerCalls, disableLogin)},
    {0, "QZEnableFileServerLogin", offsetof(ServerCalls, enableLogin)},
    {1, "QZDSGetContext", offsetof(ServerCalls, getContext)},
    {1, "QZDSSetContext", offsetof(ServerCalls, setContext)},
    {1, "QZDSLoginEx", offsetof(ServerCalls, loginEx)},
    {1, "QZDSLogout", offsetof(ServerCalls, logout)},
    {1, "QZDSAuthenticateConn", offsetof(ServerCalls, authenticateConn)},
    {1, "QZDSCreateContextHandle", offsetof(ServerCalls, createContextHandle)},
    {1, "QZDSFreeContext", offsetof(ServerCalls, freeContext)},
    {2, "QZCCOpenConnByName", offsetof(ServerCalls, openConnByName)},
    {2, "QZCCCloseConn", offsetof(ServerCalls, closeConn)},
    {2, "QZCCGetConnInfo", offsetof(ServerCalls, getConnInfo)},
};
// Compares sizes alone: 14 rows of 8-byte pointers need a 112-byte ServerCalls. A function added
// to one side only fails to build, but a row repeated or pointing at the wrong member is not
// caught.
static_assert(sizeof(kBindings) / sizeof(kBindings[0]) * sizeof(void *) == sizeof(ServerCalls),
              "every function has its binding");

// Arguments the libraries define: open by name, its state and transport,
// the connection information naming the context, the context keys and the
// flag, the kind of login.
constexpr uint32_t kNameFormat = 0x8000;
constexpr uint32_t kOpenState = 2;
constexpr uint32_t kTransport = 0x8000;
constexpr uint32_t kInfoContextName = 4;
constexpr uint32_t kKeyContextName = 11;
constexpr uint32_t kKeyFlags = 1;
constexpr uint32_t kFlagAuthenticated = 0x10;
constexpr uint32_t kLoginKind = 2;

void *g_libraries[kLibraryCount];
ServerCalls g_calls;
bool g_bound = false;
// The open session: from a successful DisableServerLogins to
// EnableServerLogins.
bool g_sessionOpen = false;
// Both are shared with the release helpers and kept after DisableServerLogins returns, since
// EnableServerLogins must act on the same connection and context.
uint32_t g_serverConnection = 0;
uint32_t g_context = 0;

// Works on a partly loaded set too, as null handles are skipped. The table is cleared first so no
// pointer into an unloaded library remains, and clearing g_bound makes the next load start over.
void CloseLibraries() {
  memset(&g_calls, 0, sizeof(g_calls));
  g_bound = false;
  for (void *&library : g_libraries) {
    if (library != nullptr) dlclose(library);
    library = nullptr;
  }
}

void PrintCode(const char *format, uint32_t code) {
  PrintMessage(CLIENT_LEVEL_ERROR, format, static_cast<int>(code), code);
}

// The releases after a failure, in the order each step needs them.
void TermCalls() { g_calls.callsTerm(nullptr); }
// This helper and the two below each add the release of one later acquisition: the context handle,
// then the connection, then the login.
void TermAndFreeContext() {
  TermCalls();
  g_calls.freeContext(g_context);
}
void CloseTermAndFree() {
  g_calls.closeConn(g_serverConnection);
  TermAndFreeContext();
}
void LogoutCloseTermAndFree() {
  g_calls.logout(g_context);
  CloseTermAndFree();
}

// Authenticates the directory context; the password copy is wiped at once.
uint32_t Authenticate(const ClientContext *ctx) {
  // The length check in DisableServerLogins is what keeps the copy and its terminator inside this
  // buffer.
  char password[CLIENT_PASSWORD_MAX + 1];
  memcpy(password, ctx->password.text, ctx->password.length);
  password[ctx->password.length] = '\0';
  // Its result is not the answer: authenticating the connection is.
  g_calls.loginEx(g_context, ctx->userName, kLoginKind, password);
  // Unlike a plain memset on a buffer about to go out of scope, this call is not optimised away.
  explicit_bzero(password, sizeof(password));
  return g_calls.authenticateConn(g_context, g_serverConnection);
}

}  // namespace

extern "C" {

// All or nothing: g_bound is set only after every symbol has resolved, and a failure closes
// whatever was opened. Calls made while the functions are bound return 0 at once.
int32_t LoadServerClientLibraries(void) {
  if (g_bound) return 0;
  for (int i = 0; i < kLibraryCount; ++i) {
    // RTLD_NOW resolves the library's function references here, so an unmet one fails the load
    // instead of a call in mid-session.
    g_libraries[i] = dlopen(kLibraries[i], RTLD_NOW);
    if (g_libraries[i] == nullptr) {
      PrintMessage(CLIENT_LEVEL_ERROR, "Unable to dynamically open QLP library %s", kLibraries[i]);
      CloseLibraries();
      return -1;
    }
  }
  for (const Binding &b : kBindings) {
    void *function = dlsym(g_libraries[b.library], b.name);
    if (function == nullptr) {
      CloseLibraries();
      return -1;
    }
    // Copying the bytes avoids a cast from an object pointer to a function pointer. With 8-byte
    // pointers QZCallsTerm, the second member, lands at offset 8.
    memcpy(reinterpret_cast<char *>(&g_calls) + b.offset, &function, sizeof(function));
  }
  g_bound = true;
  return 0;
}

void UnloadServerClientLibraries(void) {
  // An open session still needs the bound functions to enable logins again, so the request is
  // dropped, not deferred.
  if (g_sessionOpen) return;
  CloseLibraries();
}

int32_t DisableServerLogins(ClientContext *ctx, const char *server) {
  // One session at a time, because the globals hold one connection and one context. userName is
  // passed on as a C string, so its terminator must lie inside the array.
  if (ctx == nullptr || server == nullptr || server[0] == '\0' || g_sessionOpen ||
      memchr(ctx->userName, '\0', sizeof(ctx->userName)) == nullptr ||
      ctx->password.length > CLIENT_PASSWORD_MAX)
    return -1;
  if (LoadServerClientLibraries() != 0) return -1;

  uint32_t code = g_calls.callsInit(nullptr, nullptr);
  if (code != 0) {
    PrintCode("QZCallsInit failed. ccode = %d, 0x%x\n", code);
    TermCalls();
    return -1;
  }
  g_context = 0;
  code = g_calls.createContextHandle(&g_context);
  if (code != 0) {
    PrintCode("Unable to create context handle. ccode = %d, 0x%x\n", code);
    TermCalls();
    return -1;
  }
  g_serverConnection = 0;
  code = g_calls.openConnByName(0, server, kNameFormat, kOpenState, kTransport,
                                &g_serverConnection);
  if (code != 0) {
    PrintCode("QZCCOpenConnByName failed. ccode = %d, 0x%x\n", code);
    TermAndFreeContext();
    return -1;
  }

  uint8_t info[SERVER_CONN_INFO_SIZE] = {};
  code = g_calls.getConnInfo(g_serverConnection, kInfoContextName, sizeof(info), info);
  // From here each step runs only while code is 0, and failure names the last step tried. If
  // getContext fails, the second setContext is skipped and the QZDSGetContext text is printed.
  const char *failure = "QZCCGetConnInfo failed. ccode = %d, 0x%x\n";
  if (code == 0) {
    code = g_calls.setContext(g_context, kKeyContextName, info);
    failure = "QLP_QZDSSetContext failed. ccode = %d, 0x%x\n";
  }
  uint32_t flags = 0;
  if (code == 0) {
    code = g_calls.getContext(g_context, kKeyFlags, &flags);
    failure = "QZDSGetContext failed : %d, 0x%x\n";
  }
  if (code == 0) {
    // Adds the bit to the flags just read and keeps the others: 0x3 would become 0x13.
    flags |= kFlagAuthenticated;
    code = g_calls.setContext(g_context, kKeyFlags, &flags);
    failure = "QZDSSetContext failed. ccode = %d, 0x%x\n";
  }
  if (code != 0) {
    PrintCode(failure, code);
    CloseTermAndFree();
    return -1;
  }

  code = Authenticate(ctx);
  if (code != 0) {
    PrintCode("QZDSAuthenticateConn fails: %d. 0x%x\n", code);
    LogoutCloseTermAndFree();
    return -1;
  }
  code = g_calls.disableLogin(g_serverConnection);
  if (code != 0) {
    PrintMessage(CLIENT_LEVEL_ERROR, "QZDisableFileServerLogin returned 0x%x\n", code);
    g_calls.logout(g_context);
    g_calls.closeConn(g_serverConnection);
    g_calls.freeContext(g_context);
    TermCalls();
    return -1;
  }
  // Set last, so an earlier failure leaves no session marked open and the call can be made again.
  // Libraries once loaded stay bound for it.
  g_sessionOpen = true;
  return 0;
}

int32_t EnableServerLogins(void) {
  // Cleared even when no session is open.
  toolkitSettings.loginsDisabledNow = 0;
  if (!g_sessionOpen) return -1;
  // A failure here does not stop the releases: the session ends either way, so a second call
  // returns -1 and does not retry.
  uint32_t code = g_calls.enableLogin(g_serverConnection);
  if (code != 0) PrintMessage(CLIENT_LEVEL_ERROR, "QZEnableFileServerLogin returned 0x%x\n", code);
  g_calls.logout(g_context);
  g_calls.closeConn(g_serverConnection);
  g_calls.freeContext(g_context);
  TermCalls();
  g_sessionOpen = false;
  return static_cast<int32_t>(code);
}

}  // extern "C"
