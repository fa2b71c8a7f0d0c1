// login_check.cc: whether an engine's user may connect, and who the user is.
//
// The login name is resolved in the password database first, because the
// agent needs the user's ids; PAM (or the shadow file) then checks the
// credential for the resolved name. A name that does not resolve still
// goes through the same check before it is refused, so the time an answer
// takes does not reveal which users exist.

#include <grp.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <security/pam_appl.h>
#include <string.h>

#include <cerrno>
#include <new>
#include <string>

#include "auth.h"
#include "auth_internal.h"
#include "auth_lookup.h"
#include "debug_log.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace vorn_auth {
namespace {

// Closes a PAM transaction unless the login keeps it.
class TransactionGuard {
 public:
  TransactionGuard() = default;
  TransactionGuard(const TransactionGuard &) = delete;
  TransactionGuard &operator=(const TransactionGuard &) = delete;
  ~TransactionGuard() { ClosePAMTransaction(handle_); }
  void **address() { return &handle_; }
  void *handle() const { return handle_; }
  void *Release() {
    void *handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  void *handle_ = nullptr;
};

struct ResolvedUser {
  bool found = false;
  std::string name;  // the form of the name that was found
  struct passwd entry = {};
  LookupBuffer buffer;
};

// Looks the name up as given, reduced, and moved to the server's code set.
// 0 with resolved->found telling the outcome, VORN_ERR_OUT_OF_MEMORY, or a
// conversion code.
uint32_t ResolveUser(const std::string &name, char separator, ResolvedUser *resolved) {
  auto lookUp = [&](const std::string &candidate) -> uint32_t {
    LookupResult result = LookupPasswdByName(candidate.c_str(), &resolved->entry,
                                             &resolved->buffer.data, &resolved->buffer.size);
    if (result == LookupResult::kNoMemory) return VORN_ERR_OUT_OF_MEMORY;
    if (result == LookupResult::kFound) {
      resolved->found = true;
      resolved->name = candidate;
    }
    return 0;
  };
  uint32_t rc = lookUp(name);
  if (rc != 0 || resolved->found) return rc;
  VORN_DEBUG_FAILURE(DBG_AUTH_PATHS, "getpwnam_r", 0, nullptr);

  std::string reduced = ReduceDirectoryName(name, separator);
  rc = lookUp(reduced);
  if (rc != 0 || resolved->found) return rc;

  std::string local;
  rc = ConvertUTF8NameToLocal(reduced, &local);
  if (rc != 0) return rc;
  rc = lookUp(local);
  if (rc == 0 && !resolved->found) VORN_DEBUG_FAILURE(DBG_AUTH_PATHS, "getpwnam_r", 0, nullptr);
  return rc;
}

// The credential check of kind 1 for a user that did or did not resolve.
uint32_t CheckPassword(const char *givenName, const ResolvedUser &user, SecretText *secret,
                       TransactionGuard *transaction) {
  if (IsPAMBound()) {
    // An unknown user is put through PAM under the name as given, so that it
    // costs what a wrong password costs; it is refused whatever PAM says.
    const char *name = user.found ? user.name.c_str() : givenName;
    uint32_t rc = OpenPAMSession(transaction->address(), secret->text(), name);
    secret->Clear();
    if (rc != 0) return rc;
    return user.found ? 0 : VORN_ERR_LOGIN_DENIED;
  }
  bool accepted = CheckShadowPassword(user.found ? user.name.c_str() : nullptr, secret->text(),
                                      user.found ? user.entry.pw_passwd : nullptr);
  secret->Clear();
  return accepted ? 0 : VORN_ERR_LOGIN_DENIED;
}

// Kind 5: PAM checks the principal's credential and names the user.
uint32_t CheckPrincipal(SecretText *secret, TransactionGuard *transaction, std::string *name) {
  if (!IsPAMBound()) return VORN_ERR_LOGIN_DENIED;  // a principal is known to PAM only
  uint32_t rc = OpenPAMSession(transaction->address(), secret->text(), AUTH_PRINCIPAL_NAME);
  secret->Clear();
  if (rc != 0) return rc;
  const void *item = nullptr;
  int pamRc = VornPam.pam_get_item(static_cast<pam_handle_t *>(transaction->handle()), PAM_USER,
                                   &item);
  if (pamRc != PAM_SUCCESS || item == nullptr) {
    VORN_DEBUG_FAILURE(DBG_AUTH_PATHS, "pam_get_item", static_cast<uint32_t>(pamRc), nullptr);
    return VORN_ERR_LOGIN_DENIED;
  }
  name->assign(static_cast<const char *>(item));
  VORN_DEBUG_PRINT(DBG_CONNECTIONS, 0, "username returned by HASK is %s\n", name->c_str());
  return 0;
}

uint32_t ValidateLogin(const void *credential, const char *userName, int32_t kind,
                       AuthLogin *login) {
  if (kind != AUTH_KIND_PASSWORD && kind != AUTH_KIND_PRINCIPAL)
    return VORN_ERR_OPTION_NOT_SUPPORTED;
  if (credential == nullptr || userName == nullptr || login == nullptr)
    return VORN_ERR_INVALID_PARAMETER;
  if (kind == AUTH_KIND_PRINCIPAL && strcmp(userName, AUTH_PRINCIPAL_NAME) != 0)
    return VORN_ERR_INVALID_PARAMETER;

  uint16_t length = 0;
  memcpy(&length, credential, sizeof length);
  SecretText secret;
  if (!secret.Assign(static_cast<const uint8_t *>(credential) + sizeof length, length))
    return VORN_ERR_OUT_OF_MEMORY;
  // The text is what PAM and crypt see; with a NUL inside it would be only a
  // prefix of what the engine sent.
  if (secret.HasEmbeddedNul()) return VORN_ERR_LOGIN_DENIED;

  TransactionGuard transaction;
  std::string name = userName;
  char separator = '.';
  if (kind == AUTH_KIND_PRINCIPAL) {
    uint32_t rc = CheckPrincipal(&secret, &transaction, &name);
    if (rc != 0) return rc;
    separator = ',';
  }

  ResolvedUser user;
  uint32_t rc = ResolveUser(name, separator, &user);
  if (rc != 0) {
    if (kind == AUTH_KIND_PASSWORD) (void)CheckPassword(userName, ResolvedUser{}, &secret, &transaction);
    return rc;
  }
  if (kind == AUTH_KIND_PASSWORD) {
    rc = CheckPassword(userName, user, &secret, &transaction);
    if (rc != 0) return rc;
  } else if (!user.found) {
    return VORN_ERR_LOGIN_DENIED;
  }

  size_t nameLength = strlen(user.entry.pw_name);
  char *loginName = static_cast<char *>(MemAlloc(nameLength + 1));
  if (loginName == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  memcpy(loginName, user.entry.pw_name, nameLength + 1);

  // Only tells the DRAV file system about the user; a failure does not count.
  (void)AUTH_InitDRAVFSAccess(static_cast<uint32_t>(user.entry.pw_uid));

  // Only this thread's groups: glibc's setgroups would change (and signal)
  // every thread of the daemon at every login. Work for the user gets the
  // user's own groups inside SetFSAccessId.
  if (syscall(SYS_setgroups, 0, nullptr) != 0) {
    VORN_DEBUG_FAILURE(DBG_AUTH_PATHS, "setgroups", static_cast<uint32_t>(errno), nullptr);
    MemFree(loginName);
    return VORN_ERR_INTERNAL;
  }
  login->pamHandle = transaction.Release();
  login->userName = loginName;
  login->userId = static_cast<uint32_t>(user.entry.pw_uid);
  login->fsUserId = static_cast<uint32_t>(user.entry.pw_uid);
  login->fsGroupId = static_cast<uint32_t>(user.entry.pw_gid);
  return 0;
}

}  // namespace
}  // namespace vorn_auth

extern "C" uint32_t AUTH_ValidateLogin(const void *credential, const char *userName, int32_t kind,
                                       struct AuthLogin *login) {
  if (login != nullptr) *login = AuthLogin{};
  uint32_t rc;
  try {
    rc = vorn_auth::ValidateLogin(credential, userName, kind, login);
  } catch (const std::bad_alloc &) {
    rc = VORN_ERR_OUT_OF_MEMORY;
  } catch (...) {
    rc = VORN_ERR_INTERNAL;
  }
  if (DEBUG_EXIT_ON()) DebugTraceExit("CONN_ValidateAuthentication", rc);
  return rc;
}

extern "C" void AUTH_ReleaseLogin(struct AuthLogin *login) {
  if (login == nullptr) return;
  ClosePAMTransaction(login->pamHandle);
  MemFree(login->userName);
  *login = AuthLogin{};
}
