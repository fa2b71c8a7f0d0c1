// wide_to_codeset.cc: wide strings to the server's code set.
//
// A character the code set cannot hold becomes the escape "[%04X]" (with
// the mapping flag) or fails the conversion (without).  An escape is 6
// bytes up to 0xFFFF and up to 10 for larger or negative values; the size
// query counts each at its real length, so a buffer of the queried size
// always holds the result.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "charconv_internal.h"

namespace charconv {

size_t format_escape(char *out, wchar_t wc) {
  int n = std::snprintf(out, kEscapeMax + 1, "[%04X]", static_cast<unsigned>(wc));
  return static_cast<size_t>(n);
}

uint32_t unis2locsize_locked(const wchar_t *src, uint64_t *size, uint32_t map) {
  Iconv cd(kr_current_codeset, "WCHAR_T");
  if (!cd.ok()) return UTIL_ERR_INVALID_PARAMETER;
  char scratch[kByteScratch];
  char *in = reinterpret_cast<char *>(const_cast<wchar_t *>(src));
  size_t inleft = (std::wcslen(src) + 1) * sizeof(wchar_t);
  uint64_t total = 0;
  for (;;) {
    char *out = scratch;
    size_t outleft = sizeof scratch;
    size_t r = iconv(cd.get(), &in, &inleft, &out, &outleft);
    total += sizeof scratch - outleft;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    if ((errno != EILSEQ && errno != EINVAL) || map == 0) return UTIL_ERR_INVALID_PARAMETER;
    wchar_t wc;
    std::memcpy(&wc, in, sizeof wc);
    char escape[kEscapeMax + 1];
    total += format_escape(escape, wc);
    in += sizeof(wchar_t);
    inleft -= sizeof(wchar_t);
  }
  *size = total;
  return 0;
}

uint32_t unis2locs_locked(char *dst, uint64_t *len, const wchar_t *src, uint32_t map) {
  const uint64_t capacity = *len;
  if (use_mb_functions()) {
    mbstate_t state{};
    const wchar_t *s = src;
    size_t n = wcsrtombs(dst, &s, static_cast<size_t>(capacity), &state);
    if (n != static_cast<size_t>(-1)) return s == nullptr ? 0 : UTIL_ERR_FIELD_BUFFER_FULL;
    // A character the locale cannot convert: iconv escapes or refuses it.
  }
  Iconv cd(kr_current_codeset, "WCHAR_T");
  if (!cd.ok()) return UTIL_ERR_INVALID_PARAMETER;
  char *in = reinterpret_cast<char *>(const_cast<wchar_t *>(src));
  size_t inleft = (std::wcslen(src) + 1) * sizeof(wchar_t);
  char *out = dst;
  size_t outleft = static_cast<size_t>(capacity);
  for (;;) {
    size_t r = iconv(cd.get(), &in, &inleft, &out, &outleft);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) return UTIL_ERR_FIELD_BUFFER_FULL;
    if ((errno != EILSEQ && errno != EINVAL) || map == 0) return UTIL_ERR_INVALID_PARAMETER;
    wchar_t wc;
    std::memcpy(&wc, in, sizeof wc);
    char escape[kEscapeMax + 1];
    size_t n = format_escape(escape, wc);
    if (outleft < n + 1) return UTIL_ERR_FIELD_BUFFER_FULL;  // the escape and a terminator
    std::memcpy(out, escape, n);
    out += n;
    outleft -= n;
    in += sizeof(wchar_t);
    inleft -= sizeof(wchar_t);
  }
  return inleft == 0 ? 0 : UTIL_ERR_FIELD_BUFFER_FULL;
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
