// pam_binding.cc: PAM bound at run time.
//
// The agent must load on a server without PAM, so libpam is opened with
// dlopen, and only when the service file exists: without the file a PAM
// stack would fall back to "other", which is not what the administrator
// configured for this agent. A missing library or entry point leaves PAM
// unbound and logins go to the password and shadow files.

#include <dlfcn.h>
#include <sys/stat.h>

#include "auth.h"

struct VornPamBinding VornPam = {};

namespace {

// Looks `name` up and stores it in `slot`; false when it is missing.
template <typename Function>
bool BindSymbol(void *library, const char *name, Function *slot) {
  void *symbol = dlsym(library, name);
  if (symbol == nullptr) return false;
  *slot = reinterpret_cast<Function>(symbol);
  return true;
}

}  // namespace

extern "C" int32_t BindPAMFrom(const char *configPath, const char *libraryName) {
  if (VornPam.library != nullptr) return 0;
  struct stat status;
  if (configPath == nullptr || libraryName == nullptr || stat(configPath, &status) != 0) return 1;

  void *library = dlopen(libraryName, RTLD_LAZY | RTLD_GLOBAL);
  if (library == nullptr) return 2;
  VornPamBinding binding = {};
  binding.library = library;
  // In this order, as the entry points are listed for the binding.
  bool ok = BindSymbol(library, "pam_start", &binding.pam_start) &&
            BindSymbol(library, "pam_end", &binding.pam_end) &&
            BindSymbol(library, "pam_acct_mgmt", &binding.pam_acct_mgmt) &&
            BindSymbol(library, "pam_authenticate", &binding.pam_authenticate) &&
            BindSymbol(library, "pam_setcred", &binding.pam_setcred) &&
            BindSymbol(library, "pam_open_session", &binding.pam_open_session) &&
            BindSymbol(library, "pam_close_session", &binding.pam_close_session) &&
            BindSymbol(library, "pam_get_item", &binding.pam_get_item);
  if (!ok) {
    dlclose(library);
    return 2;
  }
  VornPam = binding;
  return 0;
}

extern "C" void BindPAM(void) { (void)BindPAMFrom(AUTH_PAM_CONFIG_PATH, AUTH_PAM_LIBRARY); }

extern "C" void UnbindPAM(void) {
  if (VornPam.library != nullptr) dlclose(VornPam.library);
  VornPam = VornPamBinding{};
}

extern "C" int32_t IsPAMBound(void) { return VornPam.library != nullptr ? 1 : 0; }
