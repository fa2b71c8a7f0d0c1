// string_helpers.cc: small wide and byte string helpers and the escape
// test.  None of them reads the library's state.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "charconv.h"

// Comparing the first n characters of each (or the whole string when it
// is shorter) with case ignored is exactly wcsncasecmp, and needs no copy.
extern "C" int32_t KRuninicmp(const wchar_t *a, const wchar_t *b, uint64_t n) {
  if (a == nullptr || b == nullptr) return -1;
  if (n == 0) return 0;
  return wcsncasecmp(a, b, n > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(n));
}

extern "C" wchar_t *KRunidup(const wchar_t *s) {
  if (s == nullptr) return nullptr;
  size_t bytes = (std::wcslen(s) + 1) * sizeof(wchar_t);
  wchar_t *copy = static_cast<wchar_t *>(std::malloc(bytes));
  if (copy != nullptr) std::memcpy(copy, s, bytes);
  return copy;
}

extern "C" wchar_t *KRuniupr(wchar_t *s) {
  if (s == nullptr) return nullptr;
  for (wchar_t *p = s; *p != L'\0'; ++p) *p = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(*p)));
  return s;
}

extern "C" wchar_t *KRunirev(wchar_t *s) {
  if (s == nullptr) return nullptr;
  size_t n = std::wcslen(s);
  for (size_t i = 0; i < n / 2; ++i) {
    wchar_t t = s[i];
    s[i] = s[n - 1 - i];
    s[n - 1 - i] = t;
  }
  return s;
}

extern "C" char *strupr(char *s) {
  if (s == nullptr) return nullptr;
  for (char *p = s; *p != '\0'; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return s;
}

extern "C" char *strlwr(char *s) {
  if (s == nullptr) return nullptr;
  for (char *p = s; *p != '\0'; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return s;
}

extern "C" char *strrev(void * /*unused*/, char *s) {
  if (s == nullptr) return nullptr;
  size_t n = std::strlen(s);
  for (size_t i = 0; i < n / 2; ++i) {
    char t = s[i];
    s[i] = s[n - 1 - i];
    s[n - 1 - i] = t;
  }
  return s;
}

extern "C" int32_t isSpecialSequence(const char *s) {
  if (s == nullptr || s[0] != '[') return 0;
  for (int i = 1; i <= 4; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return 0;
  return s[5] == ']' ? 1 : 0;
}
