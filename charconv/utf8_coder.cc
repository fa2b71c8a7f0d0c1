// utf8_coder.cc: the library's own UTF-8 coder and the wide <-> UTF-8
// conversions built on it.
//
// The coder carries 16-bit values: a character above 0xFFFF is encoded
// from its low 16 bits and a 4- to 6-byte sequence decodes to the low 16
// bits of its value, which is what names in existing archives hold.  Where
// that cut would give NUL, "/", "\\", ":" or a control character, the
// result is U+FFFD instead, so that no name ever gains a path separator or
// loses its tail through the cut (U+1002F would otherwise become "/").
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

constexpr wchar_t kReplacement = 0xFFFD;

// The 16-bit form of a value; see the file comment for the replacement.
wchar_t cut_to_16_bits(uint64_t value) {
  uint32_t low = static_cast<uint32_t>(value & 0xFFFF);
  if (value > 0xFFFF &&
      (low < 0x20 || (low >= 0x7F && low <= 0x9F) || low == '/' || low == '\\' || low == ':'))
    return kReplacement;
  return static_cast<wchar_t>(low);
}

}  // namespace

extern "C" int32_t kr_utf2uni(wchar_t *dst, const char *src) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(src);
  const uint32_t first = s[0];
  uint64_t value = first;
  for (int i = 0; tab[i].cmask != 0; ++i) {
    if ((first & static_cast<uint32_t>(tab[i].cmask)) == static_cast<uint32_t>(tab[i].cval)) {
      value &= static_cast<uint64_t>(tab[i].lmask);
      if (value < static_cast<uint64_t>(tab[i].lval)) return -1;  // overlong form
      *dst = cut_to_16_bits(value);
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
  const uint32_t value = static_cast<uint32_t>(cut_to_16_bits(static_cast<uint32_t>(wc)));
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
  char scratch[3];
  for (; *src != L'\0'; ++src) bytes += static_cast<uint64_t>(kr_uni2utf(scratch, *src));
  *size = bytes;
  return 0;
}

extern "C" uint32_t kr_unis2utfs(char *dst, uint64_t *len, const wchar_t *src) {
  if (dst == nullptr || src == nullptr || len == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  const uint64_t capacity = *len;
  uint64_t used = 0;
  char one[3];
  for (; *src != L'\0'; ++src) {
    if (static_cast<uint32_t>(*src) < 0x80) {  // ASCII: most of every name
      if (used == capacity) break;
      dst[used++] = static_cast<char>(*src);
      continue;
    }
    int32_t n = kr_uni2utf(one, *src);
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
