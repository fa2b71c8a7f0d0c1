// library_state.cc: the library's globals, its lock, initialisation and
// shutdown.
//
// A re-initialisation tests the new code set before it is copied, so a
// failed switch leaves the code set in use untouched.  The lazy
// initialisation of the first "loc" conversion marks the library
// initialised whatever discovery answered, so a machine without a usable
// locale configuration does not run discovery again on every name; the
// empty code-set name then means the locale's own code set to iconv.

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "charconv_internal.h"

extern "C" {
uint64_t KRInitICONV = 0;
char kr_current_codeset[128] = "";
uint32_t KRUseMbFunctions = 0;
char *resetCharSetToThis = nullptr;
char *resetLocaleToThis = nullptr;
}

namespace charconv {

// Writer-preferring, so a code-set switch is not starved by a steady
// stream of conversions; that is why nothing may lock it recursively.
pthread_rwlock_t g_state_lock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

namespace {

// Code-set names compare equal when they differ only in case, "-" and
// "_": "ISO-8859-1" is "iso88591" is "ISO_8859-1".  Aliases such as
// "LATIN1" do not match; such a set is then converted by iconv, which is
// slower but right.
bool same_codeset(const char *a, const char *b) {
  for (;;) {
    while (*a == '-' || *a == '_') ++a;
    while (*b == '-' || *b == '_') ++b;
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
      return false;
    if (*a == '\0') return true;
    ++a;
    ++b;
  }
}

// Both directions against UTF-8 must open, as every "loc" conversion
// needs one of them.
bool codeset_usable(const char *name) {
  if (std::strcmp(name, "UTF-8") == 0) return true;
  Iconv from(name, "UTF-8");
  Iconv to("UTF-8", name);
  return from.ok() && to.ok();
}

}  // namespace

ConversionUse::ConversionUse() {
  pthread_rwlock_rdlock(&g_state_lock);
  if (KRInitICONV != 0) return;
  pthread_rwlock_unlock(&g_state_lock);
  pthread_rwlock_wrlock(&g_state_lock);
  if (KRInitICONV == 0) {
    init_locked(nullptr);
    KRInitICONV = 1;
  }
  pthread_rwlock_unlock(&g_state_lock);
  pthread_rwlock_rdlock(&g_state_lock);
}

bool use_mb_functions() {
  if (KRUseMbFunctions == 0) return false;
  if (kr_current_codeset[0] == '\0') return true;
  const char *locale_set = nl_langinfo(CODESET);
  return locale_set != nullptr && same_codeset(locale_set, kr_current_codeset);
}

int32_t init_locked(const char *codeset) {
  const bool named = codeset != nullptr && codeset[0] != '\0';
  if (KRInitICONV != 0 && !named) return 0;

  char name[sizeof kr_current_codeset];
  if (named) {
    // An engine can send the name; refuse one that does not fit before
    // anything is copied.
    size_t n = strnlen(codeset, sizeof name);
    if (n > KR_CODESET_NAME_MAX) return -1;
    std::memcpy(name, codeset, n + 1);
  } else if (discover_locked(name) != 0) {
    return -1;
  }
  if (!codeset_usable(name)) return -1;
  std::memcpy(kr_current_codeset, name, std::strlen(name) + 1);
  KRInitICONV = 1;
  return 0;
}

}  // namespace charconv

extern "C" int32_t KRInitUniLibrary(const char *codeset) {
  charconv::StateChange hold;
  return charconv::init_locked(codeset);
}

// The environment is not written back here: a shutdown also runs in the
// middle of a code-set switch while other threads work, and a setenv then
// can pull the environment from under a concurrent getenv.
extern "C" int32_t KRShutDownUniLibrary(void * /*unused*/) {
  charconv::StateChange hold;
  KRInitICONV = 0;
  if (resetCharSetToThis != nullptr) {
    setlocale(LC_CTYPE, resetCharSetToThis);
    std::free(resetCharSetToThis);
    resetCharSetToThis = nullptr;
  }
  if (KRUseMbFunctions != 0 && resetLocaleToThis != nullptr) {
    std::free(resetLocaleToThis);
    resetLocaleToThis = nullptr;
  }
  return 0;
}
