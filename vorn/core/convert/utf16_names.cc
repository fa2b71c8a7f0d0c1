// utf16_names.cc: wide names to 2-byte UTF-16, through UTF-8. Each UTF-8
// sequence of one to three bytes gives one unit, a four-byte one (above
// U+FFFF) a surrogate pair, so 16-bit consumers get the name unchanged. The
// conversion library's coder writes nothing else; should anything else
// appear, the name is refused rather than cut.

#include "utf16_name.h"

#include <cstring>

#include "convert_text.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

bool IsContinuation(uint8_t byte) { return (byte & 0xC0u) == 0x80u; }

// Decodes `utf8` into `out` (room for strlen + 1 units: no sequence gives
// more units than it has bytes) and terminates it; false for a sequence
// that is not UTF-8.
bool DecodeUtf8(const uint8_t *utf8, uint16_t *out) {
  size_t n = 0;
  for (const uint8_t *at = utf8; *at != 0;) {
    uint8_t lead = at[0];
    if (lead < 0x80u) {
      out[n++] = lead;
      at += 1;
    } else if (lead >= 0xC0u && lead <= 0xDFu && IsContinuation(at[1])) {
      out[n++] = static_cast<uint16_t>(((lead << 6) & 0x7FFu) | (at[1] & 0x3Fu));
      at += 2;
    } else if (lead >= 0xE0u && lead <= 0xEFu && IsContinuation(at[1]) && IsContinuation(at[2])) {
      out[n++] = static_cast<uint16_t>((lead << 12) | ((at[1] << 6) & 0xFFFu) | (at[2] & 0x3Fu));
      at += 3;
    } else if (lead >= 0xF0u && lead <= 0xF4u && IsContinuation(at[1]) && IsContinuation(at[2]) &&
               IsContinuation(at[3])) {
      const uint32_t value = ((lead & 0x07u) << 18) | ((at[1] & 0x3Fu) << 12) |
                             ((at[2] & 0x3Fu) << 6) | (at[3] & 0x3Fu);
      if (value < 0x10000u || value > 0x10FFFFu) return false;
      out[n++] = static_cast<uint16_t>(0xD800u + ((value - 0x10000u) >> 10));
      out[n++] = static_cast<uint16_t>(0xDC00u + ((value - 0x10000u) & 0x3FFu));
      at += 4;
    } else {
      return false;
    }
  }
  out[n] = 0;
  return true;
}

}  // namespace

extern "C" uint32_t FS_Fix4to2ByteUnicode(const wchar_t *wide, uint16_t **out) {
  if (out == nullptr) return VORN_ERR_INVALID_PARAMETER;
  *out = nullptr;
  char *utf8 = nullptr;
  uint32_t length = 0;
  uint32_t result = KRV_UnicodeToUTF8(wide, &utf8, &length);
  if (result != 0) return result;
  size_t units = strlen(utf8) + 1;
  auto *utf16 = static_cast<uint16_t *>(MemAlloc(units * sizeof(uint16_t)));
  if (utf16 == nullptr) {
    MemFree(utf8);
    return VORN_ERR_OUT_OF_MEMORY;
  }
  const bool decoded = DecodeUtf8(reinterpret_cast<const uint8_t *>(utf8), utf16);
  MemFree(utf8);
  if (!decoded) {
    MemFree(utf16);
    return VORN_ERR_INVALID_PARAMETER;
  }
  *out = utf16;
  return 0;
}
