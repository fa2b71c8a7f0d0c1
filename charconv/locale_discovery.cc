// locale_discovery.cc: finds the server's code set from the system locale
// configuration.
//
// The file is read line by line; "RC_LC_ALL=" wins and ends the reading,
// otherwise the last "LC_CTYPE=" or "LANG=" line counts.  A UTF-8 locale
// is cut at its first "." so that it names its language's own code set
// (the code set in which names are kept on disk).  Values longer than
// KR_LOCALE_VALUE_MAX are refused rather than cut: a cut locale name would
// select some other locale.

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "charconv_internal.h"

#ifndef KR_LOCALE_CONF_PATH
#define KR_LOCALE_CONF_PATH "/etc/locale.conf"
#endif

namespace charconv {
namespace {

constexpr size_t kLineBytes = 1024;  // lines of up to 1,023 bytes

// The environment is written by the first discovery of the process only
// (start-up); later ones run while other threads may call getenv.
bool g_environment_written = false;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool names_utf8(const char *locale) {
  return std::strstr(locale, "utf8") != nullptr || std::strstr(locale, "utf-8") != nullptr ||
         std::strstr(locale, "UTF8") != nullptr || std::strstr(locale, "UTF-8") != nullptr;
}

// Reads one line of at most kLineBytes - 1 bytes; the rest of a longer
// line is skipped so that it is never taken for a line of its own.
bool read_line(FILE *f, char *line) {
  if (std::fgets(line, kLineBytes, f) == nullptr) return false;
  size_t n = std::strlen(line);
  if (n == kLineBytes - 1 && line[n - 1] != '\n') {
    int c;
    while ((c = std::getc(f)) != EOF && c != '\n') {
    }
  }
  return true;
}

char *copy_text(const char *s) {
  size_t n = std::strlen(s) + 1;
  char *p = static_cast<char *>(std::malloc(n));
  if (p != nullptr) std::memcpy(p, s, n);
  return p;
}

}  // namespace

int32_t discover_locked(char *out) {
  char locale[KR_LOCALE_VALUE_MAX + 1] = "";
  if (GetLocaleFromConfigFile(locale) != 0 || locale[0] == '\0') return -1;

  char *remembered = copy_text(locale);
  if (remembered == nullptr) return -1;
  std::free(resetLocaleToThis);
  resetLocaleToThis = remembered;
  if (names_utf8(locale)) {
    char *dot = std::strchr(locale, '.');
    if (dot != nullptr) *dot = '\0';
  }

  const char *current = setlocale(LC_CTYPE, nullptr);
  if (current == nullptr) return -1;
  // Keep the earliest one: a second discovery before shutdown would
  // otherwise remember the locale the first one switched to.
  if (resetCharSetToThis == nullptr) {
    resetCharSetToThis = copy_text(current);
    if (resetCharSetToThis == nullptr) return -1;
  }
  if (setlocale(LC_CTYPE, locale) == nullptr) return -1;

  const char *codeset = nl_langinfo(CODESET);
  size_t n = codeset == nullptr ? 0 : strnlen(codeset, KR_CODESET_NAME_MAX + 1);
  bool ok = n > 0 && n <= KR_CODESET_NAME_MAX;
  if (ok) std::memcpy(out, codeset, n + 1);

  if (KRUseMbFunctions != 0) {
    if (!g_environment_written) {
      setenv("LC_ALL", locale, 1);
      g_environment_written = true;
    }
  } else {
    setlocale(LC_CTYPE, resetCharSetToThis);
  }
  return ok ? 0 : -1;
}

}  // namespace charconv

extern "C" int32_t GetServerMBCSCodeSet(char *out) {
  if (out == nullptr) return -1;
  charconv::StateChange hold;
  return charconv::discover_locked(out);
}

extern "C" int32_t GetLocaleFromConfigFile(char *out) {
  if (out == nullptr) return -1;
  FILE *f = std::fopen(KR_LOCALE_CONF_PATH, "re");
  if (f == nullptr) return -1;

  char line[charconv::kLineBytes];
  char candidate[KR_LOCALE_VALUE_MAX + 1] = "";
  char preferred[KR_LOCALE_VALUE_MAX + 1] = "";
  while (charconv::read_line(f, line)) {
    if (strncasecmp(line, "RC_LC_ALL=", 10) == 0) {
      if (GetValueFromLocaleString(line, preferred) != 0) preferred[0] = '\0';
      break;
    }
    if (strncasecmp(line, "LC_CTYPE=", 9) == 0 || strncasecmp(line, "LANG=", 5) == 0) {
      if (GetValueFromLocaleString(line, candidate) != 0) candidate[0] = '\0';
    }
  }
  std::fclose(f);

  const char *found = preferred[0] != '\0' ? preferred : candidate;
  if (found[0] == '\0') return -1;
  std::memcpy(out, found, std::strlen(found) + 1);
  return 0;
}

// A one-character value ("LANG=C") is a value; only an empty one fails.
extern "C" int32_t GetValueFromLocaleString(const char *line, char *out) {
  if (line == nullptr || out == nullptr) return -1;
  const char *p = std::strchr(line, '=');
  if (p == nullptr) return -1;
  ++p;
  while (charconv::is_blank(*p) || *p == '"') ++p;
  const char *end = p + std::strlen(p);
  while (end > p && (std::isspace(static_cast<unsigned char>(end[-1])) || end[-1] == '"')) --end;
  size_t n = static_cast<size_t>(end - p);
  if (n == 0 || n > KR_LOCALE_VALUE_MAX) return -1;
  std::memcpy(out, p, n);
  out[n] = '\0';
  return 0;
}
