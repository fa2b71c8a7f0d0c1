// convert_stub.cc: a test stand-in for the agent's text conversions (weak,
// so the real ones win once they are linked). Local code set: ISO-8859-1.

#include <cstring>
#include <cwchar>

#include "convert.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

bool DecodeUtf8(const char *in, wchar_t *out, uint32_t *count) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(in);
  uint32_t n = 0;
  while (*p) {
    uint32_t c = *p, extra = 0;
    if (c < 0x80) extra = 0;
    else if ((c & 0xE0) == 0xC0) { extra = 1; c &= 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; c &= 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; c &= 0x07; }
    else return false;
    ++p;
    for (uint32_t i = 0; i < extra; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      c = (c << 6) | (*p & 0x3F);
    }
    if (extra == 1 && c < 0x80) return false;
    if (out) out[n] = static_cast<wchar_t>(c);
    ++n;
  }
  if (out) out[n] = 0;
  *count = n;
  return true;
}

size_t EncodeUtf8(const wchar_t *in, char *out) {
  size_t n = 0;
  for (; *in; ++in) {
    uint32_t c = static_cast<uint32_t>(*in);
    unsigned char b[4];
    size_t k;
    if (c < 0x80) { b[0] = c; k = 1; }
    else if (c < 0x800) { b[0] = 0xC0 | (c >> 6); b[1] = 0x80 | (c & 0x3F); k = 2; }
    else if (c < 0x10000) { b[0] = 0xE0 | (c >> 12); b[1] = 0x80 | ((c >> 6) & 0x3F); b[2] = 0x80 | (c & 0x3F); k = 3; }
    else { b[0] = 0xF0 | (c >> 18); b[1] = 0x80 | ((c >> 12) & 0x3F); b[2] = 0x80 | ((c >> 6) & 0x3F); b[3] = 0x80 | (c & 0x3F); k = 4; }
    if (out) memcpy(out + n, b, k);
    n += k;
  }
  if (out) out[n] = 0;
  return n;
}

}  // namespace

extern "C" {

__attribute__((weak)) uint32_t KRV_UTF8ToUnicode(const char *in, wchar_t **out, uint32_t *length) {
  uint32_t n = 0;
  if (!in || !out || !DecodeUtf8(in, nullptr, &n)) return VORN_ERR_INVALID_PATH;
  wchar_t *w = static_cast<wchar_t *>(MemAlloc((n + 1) * sizeof(wchar_t)));
  if (!w) return VORN_ERR_OUT_OF_MEMORY;
  DecodeUtf8(in, w, &n);
  *out = w;
  if (length) *length = n;
  return 0;
}

__attribute__((weak)) uint32_t KRV_UnicodeToUTF8(const wchar_t *in, char **out, uint32_t *length) {
  if (!in || !out) return VORN_ERR_INVALID_PATH;
  size_t n = EncodeUtf8(in, nullptr);
  if (n == 0) return VORN_ERR_INVALID_PATH;
  char *s = static_cast<char *>(MemAlloc(n + 1));
  if (!s) return VORN_ERR_OUT_OF_MEMORY;
  EncodeUtf8(in, s);
  *out = s;
  if (length) *length = static_cast<uint32_t>(n);
  return 0;
}

__attribute__((weak)) uint32_t KRV_UnicodeToLocal(const wchar_t *in, uint32_t *size, char **out) {
  if (!in || !out) return VORN_ERR_INVALID_PATH;
  size_t n = wcslen(in);
  for (size_t i = 0; i < n; ++i)
    if (static_cast<uint32_t>(in[i]) > 0xFF) return VORN_ERR_INVALID_PATH;
  char *s = *out;
  if (s == nullptr) {
    s = static_cast<char *>(MemAlloc(n + 1));
    if (!s) return VORN_ERR_OUT_OF_MEMORY;
  } else if (!size || *size < n + 1) {
    return VORN_ERR_OUT_OF_MEMORY;
  }
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(in[i]);
  s[n] = 0;
  *out = s;
  if (size) *size = static_cast<uint32_t>(n);
  return 0;
}

__attribute__((weak)) uint32_t KRV_LocalToUnicode(const char *in, uint32_t *size, wchar_t **out) {
  if (!in || !out) return VORN_ERR_INVALID_PATH;
  size_t n = strlen(in);
  wchar_t *w = *out;
  if (w == nullptr) {
    w = static_cast<wchar_t *>(MemAlloc((n + 1) * sizeof(wchar_t)));
    if (!w) return VORN_ERR_OUT_OF_MEMORY;
  } else if (!size || *size < (n + 1) * 4) {
    return VORN_ERR_OUT_OF_MEMORY;
  }
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<unsigned char>(in[i]);
  w[n] = 0;
  *out = w;
  if (size) *size = static_cast<uint32_t>(n);
  return 0;
}

__attribute__((weak)) uint32_t KRV_LocalToUTF8(const char *in, uint32_t *size, char **out) {
  wchar_t *w = nullptr;
  uint32_t r = KRV_LocalToUnicode(in, nullptr, &w);
  if (r) return r;
  char *s = nullptr;
  r = KRV_UnicodeToUTF8(w, &s, size);
  MemFree(w);
  if (r == 0) *out = s;
  return r;
}

__attribute__((weak)) int32_t NameSpaceUnicodeToByte(int32_t ns) {
  return (ns == 512 || ns == 513 || ns == 514 || ns == 516) ? ns - 512 : ns;
}
__attribute__((weak)) int32_t NameSpaceByteToUnicode(int32_t ns) {
  return (ns == 0 || ns == 1 || ns == 2 || ns == 4) ? ns + 512 : ns;
}

}  // extern "C"
