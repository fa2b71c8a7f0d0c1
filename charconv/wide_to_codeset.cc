// wide_to_codeset.cc: wide strings to the server's code set.
//
// A character the code set cannot hold becomes the escape "[%04X]" (with
// the mapping flag) or fails the conversion (without); a kept byte of a
// name outside any code set (is_kept_byte) becomes that byte again.  An escape is 6
// bytes up to 0xFFFF and up to 10 for larger or negative values.  The size
// query and the conversion make the same pass (iconv_pass), so a buffer of
// the queried size always holds the result.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "charconv_internal.h"

namespace charconv {

size_t format_escape(char *out, wchar_t wc) {
  int n = std::snprintf(out, kEscapeMax + 1, "[%04X]", static_cast<unsigned>(wc));
  return static_cast<size_t>(n);
}

PassSource SourceOf(uint32_t map) {
  return map != 0 ? PassSource::kWideEscapes : PassSource::kWideNoMap;
}

namespace {

bool codeset_is_utf8() {
  const char *p = kr_current_codeset;
  const char *want = "UTF8";
  for (;; ++p) {
    if (*p == '-' || *p == '_') continue;
    if (std::toupper(static_cast<unsigned char>(*p)) != *want) return false;
    if (*want == '\0') return true;
    ++want;
  }
}

// Names are mostly ASCII, and in UTF-8 an ASCII name is its own bytes: the
// count (terminator included) of such a name, or 0 when the converter must
// decide.
uint64_t ascii_utf8_length(const wchar_t *src) {
  uint64_t n = 0;
  for (; src[n] != L'\0'; ++n)
    if (static_cast<uint32_t>(src[n]) >= 0x80) return 0;
  return codeset_is_utf8() ? n + 1 : 0;
}

}  // namespace

uint32_t unis2locsize_locked(const wchar_t *src, uint64_t *size, uint32_t map) {
  if (const uint64_t ascii = ascii_utf8_length(src)) {
    *size = ascii;
    return 0;
  }
  Iconv cd(kr_current_codeset, "WCHAR_T");
  if (!cd.ok()) return UTIL_ERR_INVALID_PARAMETER;
  ByteSink count;
  const uint32_t rc = iconv_pass(cd.get(), reinterpret_cast<const char *>(src),
                                 (std::wcslen(src) + 1) * sizeof(wchar_t), SourceOf(map), count);
  if (rc == 0) *size = count.used;
  return rc;
}

uint32_t unis2locs_locked(char *dst, uint64_t *len, const wchar_t *src, uint32_t map) {
  const uint64_t capacity = *len;
  if (const uint64_t ascii = ascii_utf8_length(src)) {
    if (capacity < ascii) return UTIL_ERR_FIELD_BUFFER_FULL;
    for (uint64_t i = 0; i < ascii; ++i) dst[i] = static_cast<char>(src[i]);
    return 0;
  }
  if (use_mb_functions()) {
    mbstate_t state{};
    const wchar_t *s = src;
    size_t n = wcsrtombs(dst, &s, static_cast<size_t>(capacity), &state);
    if (n != static_cast<size_t>(-1) && s == nullptr) return 0;
    // A character the locale cannot convert, or a stop for room the query
    // did not count: the pass below escapes or refuses it, and decides.
  }
  Iconv cd(kr_current_codeset, "WCHAR_T");
  if (!cd.ok()) return UTIL_ERR_INVALID_PARAMETER;
  ByteSink copy{dst, capacity};
  return iconv_pass(cd.get(), reinterpret_cast<const char *>(src),
                    (std::wcslen(src) + 1) * sizeof(wchar_t), SourceOf(map), copy);
}

}  // namespace charconv

extern "C" uint32_t kr_unis2locsize(const wchar_t *src, uint64_t *size, uint32_t map) {
  if (src == nullptr || size == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  charconv::ConversionUse hold;
  return charconv::unis2locsize_locked(src, size, map);
}

extern "C" uint32_t kr_unis2locs(char *dst, uint64_t *len, const wchar_t *src, uint32_t map) {
  if (dst == nullptr || src == nullptr || len == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  charconv::ConversionUse hold;
  return charconv::unis2locs_locked(dst, len, src, map);
}

extern "C" uint32_t KRuni2loc(char *dst, uint64_t *len, const wchar_t *src, void *, void *) {
  if (src == nullptr || len == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  return dst == nullptr ? kr_unis2locsize(src, len, 1) : kr_unis2locs(dst, len, src, 1);
}

extern "C" uint32_t KRuni2locNoMap(char *dst, uint64_t *len, const wchar_t *src, void *, void *) {
  if (src == nullptr || len == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  return dst == nullptr ? kr_unis2locsize(src, len, 0) : kr_unis2locs(dst, len, src, 0);
}
