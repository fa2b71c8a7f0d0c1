// utf8_coder.cc: the library's own UTF-8 coder and the wide <-> UTF-8
// conversions built on it.
//
// The coder carries every Unicode value, up to U+10FFFF: a name above
// U+FFFF keeps its character (cut to 16 bits it would be another name, or
// gain a "/" from U+1002F). Values past U+10FFFF, 5- and 6-byte sequences
// and negative wide characters are refused, so a conversion fails rather
// than changing a name.
// Nothing here reads the library's state, so no lock is taken.

#include <cstring>

#include "charconv_internal.h"

extern "C" const KRUtf8TabRow tab[7] = {
    {0x80, 0x00, 0 * 6, 0, 0x7F, 0},                /* 1 byte */
    {0xE0, 0xC0, 1 * 6, 0, 0x7FF, 0x80},            /* 2 bytes */
    {0xF0, 0xE0, 2 * 6, 0, 0xFFFF, 0x800},          /* 3 bytes */
    {0xF8, 0xF0, 3 * 6, 0, 0x1FFFFF, 0x10000},      /* 4 bytes */
    {0xFC, 0xF8, 4 * 6, 0, 0x3FFFFFF, 0x200000},    /* 5 bytes */
    {0xFE, 0xFC, 5 * 6, 0, 0x7FFFFFFF, 0x4000000},  /* 6 bytes */
    {0, 0, 0, 0, 0, 0},                             /* end */
};

namespace {

constexpr uint64_t kLargestCharacter = 0x10FFFF;

}  // namespace

extern "C" int32_t kr_utf2uni(wchar_t *dst, const char *src) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(src);
  const uint32_t first = s[0];
  uint64_t value = first;
  for (int i = 0; tab[i].cmask != 0; ++i) {
    if ((first & static_cast<uint32_t>(tab[i].cmask)) == static_cast<uint32_t>(tab[i].cval)) {
      value &= static_cast<uint64_t>(tab[i].lmask);
      if (value < static_cast<uint64_t>(tab[i].lval)) return -1;  // overlong form
      if (value > kLargestCharacter) return -1;
      *dst = static_cast<wchar_t>(value);
      return i + 1;
    }
    // A NUL is no continuation byte, so this never reads past the string.
    const uint32_t next = s[i + 1];
    if ((next & 0xC0) != 0x80) return -1;
    value = (value << 6) | (next & 0x3F);
  }
  return -1;
}

extern "C" int32_t kr_uni2utf(char *dst, wchar_t wc) {
  const uint32_t value = static_cast<uint32_t>(wc);
  if (value > kLargestCharacter) return -1;  // negative ones too
  int row = 0;
  while (static_cast<uint64_t>(tab[row].lmask) < value) ++row;
  int shift = tab[row].shift;
  int n = 0;
  dst[n++] = static_cast<char>(static_cast<uint32_t>(tab[row].cval) | (value >> shift));
  while (shift > 0) {
    shift -= 6;
    dst[n++] = static_cast<char>(0x80 | ((value >> shift) & 0x3F));
  }
  return n;
}

extern "C" uint32_t kr_utfs2unisize(const char *src, uint64_t *size) {
  if (src == nullptr || size == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  uint64_t count = 0;
  wchar_t wc;
  while (*src != '\0') {
    int32_t n = kr_utf2uni(&wc, src);
    if (n < 0) return UTIL_ERR_INVALID_PARAMETER;
    src += n;
    ++count;
  }
  *size = count;
  return 0;
}

extern "C" uint32_t kr_utfs2unis(wchar_t *dst, uint64_t *len, const char *src) {
  if (dst == nullptr || src == nullptr || len == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  const uint64_t capacity = *len;
  uint64_t count = 0;
  while (*src != '\0' && count < capacity) {
    if (static_cast<unsigned char>(*src) < 0x80) {  // ASCII: most of every name
      dst[count++] = static_cast<wchar_t>(*src++);
      continue;
    }
    int32_t n = kr_utf2uni(&dst[count], src);
    if (n < 0) return UTIL_ERR_INVALID_PARAMETER;
    src += n;
    ++count;
  }
  if (*src != '\0' || count >= capacity) return UTIL_ERR_FIELD_BUFFER_FULL;
  dst[count] = L'\0';
  *len = count;
  return 0;
}

extern "C" uint32_t kr_unis2utfsize(const wchar_t *src, uint64_t *size) {
  if (src == nullptr || size == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  uint64_t bytes = 0;
  char scratch[4];
  for (; *src != L'\0'; ++src) {
    const int32_t n = kr_uni2utf(scratch, *src);
    if (n < 0) return UTIL_ERR_INVALID_PARAMETER;
    bytes += static_cast<uint64_t>(n);
  }
  *size = bytes;
  return 0;
}

extern "C" uint32_t kr_unis2utfs(char *dst, uint64_t *len, const wchar_t *src) {
  if (dst == nullptr || src == nullptr || len == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  const uint64_t capacity = *len;
  uint64_t used = 0;
  char one[4];
  for (; *src != L'\0'; ++src) {
    if (static_cast<uint32_t>(*src) < 0x80) {  // ASCII: most of every name
      if (used == capacity) break;
      dst[used++] = static_cast<char>(*src);
      continue;
    }
    int32_t n = kr_uni2utf(one, *src);
    if (n < 0) return UTIL_ERR_INVALID_PARAMETER;
    if (capacity - used < static_cast<uint64_t>(n)) break;
    std::memcpy(dst + used, one, static_cast<size_t>(n));
    used += static_cast<uint64_t>(n);
  }
  if (*src != L'\0' || used >= capacity) return UTIL_ERR_FIELD_BUFFER_FULL;
  dst[used] = '\0';
  *len = used;
  return 0;
}

extern "C" uint32_t KRuni2utf8(char *dst, const wchar_t *src, uint64_t *len) {
  if (src == nullptr || len == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  return dst == nullptr ? kr_unis2utfsize(src, len) : kr_unis2utfs(dst, len, src);
}

extern "C" uint32_t KRutf82uni(wchar_t *dst, const char *src, uint64_t *len) {
  if (src == nullptr || len == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  return dst == nullptr ? kr_utfs2unisize(src, len) : kr_utfs2unis(dst, len, src);
}
