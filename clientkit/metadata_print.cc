// metadata_print.cc: the lines of the metadata dump: file lines, quoted
// texts and identity names, which the stream carries as 16-bit units.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "charconv.h"
#include "client_metadata_dump.h"
#include "client_output.h"
#include "metadata_dump_internal.h"

namespace metadata_dump {

// Converts in three passes: 16-bit units to UTF-8 on the stack, UTF-8 to wide characters, wide
// characters back to UTF-8 on the heap. *text is set only once all of them succeed, so a caller
// has nothing to free after an error.
uint32_t ConvertIdentity(const void *value, size_t length, char **text) {
  *text = nullptr;
  // Bounded by the field: a name without its terminating 0 unit ends with
  // the field's data.
  char utf8[METADATA_DUMP_NAME_BUFFER];
  // An odd last byte is dropped by the division. A name too long for the buffer is refused here,
  // not cut short.
  if (Utf16ToUtf8(value, length / 2, utf8, sizeof(utf8)) < 0) return METADATA_DUMP_BAD_NAME;
  // Through wide characters and back, as every name the toolkit prints.
  uint64_t characters = 0;
  // With no output buffer the call only measures; the second call fills a buffer with one more
  // place for the terminator.
  uint32_t code = KRutf82uni(nullptr, utf8, &characters);
  if (code != 0) {
    PrintMessage(CLIENT_LEVEL_DETAIL, "metadata dump: name not converted (0x%08X)\n", code);
    return METADATA_DUMP_BAD_NAME;
  }
  auto *wide = static_cast<wchar_t *>(malloc((characters + 1) * sizeof(wchar_t)));
  if (wide == nullptr) return METADATA_DUMP_NO_MEMORY;
  uint64_t room = characters + 1;
  code = KRutf82uni(wide, utf8, &room);
  if (code != 0) {
    PrintMessage(CLIENT_LEVEL_DETAIL, "metadata dump: name not converted (0x%08X)\n", code);
    free(wide);
    return METADATA_DUMP_BAD_NAME;
  }
  uint64_t bytes = 0;
  code = KRuni2utf8(nullptr, wide, &bytes);
  char *out = code == 0 ? static_cast<char *>(malloc(bytes + 1)) : nullptr;
  // out is also null when measuring failed, so code must be tested too to tell a failed allocation
  // from a failed conversion.
  if (code == 0 && out == nullptr) {
    free(wide);
    return METADATA_DUMP_NO_MEMORY;
  }
  room = bytes + 1;
  if (code == 0) code = KRuni2utf8(out, wide, &room);
  free(wide);
  if (code != 0) {
    free(out);
    return METADATA_DUMP_BAD_NAME;
  }
  *text = out;
  return 0;
}

void PrintIdentityLine(const char *label, char *text) {
  // A typed directory name ("CN=admin.O=corp") shows its dots as commas.
  bool typed = strchr(text, '=') != nullptr;
  if (typed) {
    // Rewrites the caller's buffer in place: "CN=admin.O=corp" becomes "CN=admin,O=corp".
    for (char *dot = strchr(text, '.'); dot != nullptr; dot = strchr(dot + 1, '.')) *dot = ',';
  }
  // Only a trustee name with neither '=' nor '[' goes out bare; under other labels names are
  // always quoted.
  if (typed || strchr(text, '[') != nullptr || strcmp(label, "trustee") != 0) {
    printf("  %s: '", label);
    PrintQuoted(text);
    fputs("'\n", stdout);
  } else {
    printf("  %s: %s\n", label, text);
  }
}

}  // namespace metadata_dump

using namespace metadata_dump;

extern "C" {

// Returns the UTF-8 byte count without the terminator, or -1 for bad arguments or a full buffer.
int32_t Utf16ToUtf8(const void *in, size_t units, char *out, size_t size) {
  if (in == nullptr || out == nullptr || size == 0) return -1;
  const auto *bytes = static_cast<const uint8_t *>(in);
  size_t used = 0;
  for (size_t i = 0; i < units; ++i) {
    // Built from single bytes, low byte first, so the input needs no alignment and the host's byte
    // order does not matter.
    uint32_t unit = static_cast<uint32_t>(bytes[2 * i]) | (static_cast<uint32_t>(bytes[2 * i + 1]) << 8);
    if (unit == 0) break;
    char coded[4];
    size_t n;
    const uint32_t next = i + 1 < units ? (static_cast<uint32_t>(bytes[2 * i + 2]) |
                                           (static_cast<uint32_t>(bytes[2 * i + 3]) << 8))
                                        : 0;
    if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      // A surrogate pair: the character above U+FFFF it stands for.
      const uint32_t value = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
      // Units 0xD83D 0xDE00 give value 0x1F600, coded as F0 9F 98 80.
      coded[0] = static_cast<char>(0xF0 | (value >> 18));
      coded[1] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
      coded[2] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
      coded[3] = static_cast<char>(0x80 | (value & 0x3F));
      n = 4;
      // The low half is used up here as well, so the loop must step over it.
      ++i;
    } else if (unit < 0x80) {
      coded[0] = static_cast<char>(unit);
      n = 1;
    } else if (unit < 0x800) {
      coded[0] = static_cast<char>(0xC0 | (unit >> 6));
      coded[1] = static_cast<char>(0x80 | (unit & 0x3F));
      n = 2;
    } else {
      coded[0] = static_cast<char>(0xE0 | (unit >> 12));
      coded[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      coded[2] = static_cast<char>(0x80 | (unit & 0x3F));
      n = 3;
    }
    // One byte stays reserved for the terminator. A character that does not fit is left out whole,
    // so out never ends inside a sequence.
    if (used + n > size - 1) {
      out[used] = '\0';
      return -1;
    }
    memcpy(out + used, coded, n);
    used += n;
  }
  out[used] = '\0';
  return static_cast<int32_t>(used < 0x7FFFFFFF ? used : 0x7FFFFFFF);
}

// Doubles each single quote, so O'Neil prints as O''Neil; the caller prints the enclosing quotes.
void PrintQuoted(const char *text) {
  if (text == nullptr) return;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '\'') putchar('\'');
    putchar(*p);
  }
}

void PrintFileLine(const char *path) {
  if (path == nullptr) path = "";
  if (path[0] == '/') {
    printf("- file: \"%s\"\n", path);
  } else {
    fputs("- file: '", stdout);
    PrintQuoted(path);
    fputs("'\n", stdout);
  }
}

uint32_t PrintIdentity(const void *value, size_t length, const char *label) {
  // The label reaches strcmp, which must not get null.
  if (label == nullptr) label = "";
  char *text = nullptr;
  uint32_t code = ConvertIdentity(value, length, &text);
  if (code != 0) return code;
  PrintIdentityLine(label, text);
  free(text);
  return 0;
}

}  // extern "C"
