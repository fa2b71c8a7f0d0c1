// utf16_names.cc: wide names to 2-byte UTF-16, through UTF-8. Each UTF-8
// sequence of one to three bytes gives one unit; a four-byte sequence, a
// stray continuation byte or a broken sequence ends the name there (the
// conversion library's coder writes at most three bytes per character).

#include "utf16_name.h"

#include <cstring>

#include "convert_text.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

bool IsContinuation(uint8_t byte) { return (byte & 0xC0u) == 0x80u; }

// Decodes `utf8` into `out` (room for strlen + 1 units) and terminates it.
void DecodeUtf8(const uint8_t *utf8, uint16_t *out) {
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
    } else {
      break;
    }
  }
  out[n] = 0;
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
  DecodeUtf8(reinterpret_cast<const uint8_t *>(utf8), utf16);
  MemFree(utf8);
  *out = utf16;
  return 0;
}
