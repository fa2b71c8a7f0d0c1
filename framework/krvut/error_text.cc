// error_text.cc: the texts of result codes for the clients' error reports.
// Codes of this library, of the transport and the common agent codes have
// a text of their own; any other code is shown by family and value.

#include <cstdio>
#include <cstring>

#include "krvut_codes.h"
#include "krvut_time.h"
#include "vorn_codes.h"

namespace {

// Turns a 32-bit result code into a line of text in the caller's buffer. QZKRConvertError searches
// the table from the top; for a code that is not there, FamilyOf supplies a general text from the
// upper 16 bits. Either way the code follows in hexadecimal, so the exact value is kept in a
// report.
struct CodeText {
  uint32_t code;
  const char *text;
};

// The first match wins, so a second entry for the same code would never be shown.
const CodeText kTexts[] = {
    {0x00000000u, "Success"},
    {UTIL_ERR_INVALID_PARAMETER, "Invalid parameter"},
    {UTIL_ERR_END_OF_LIST, "No more names in the list"},
    {UTIL_ERR_OUT_OF_MEMORY, "Out of memory"},
    {UTIL_ERR_FIELD_BUFFER_FULL, "The buffer is too small"},
    {UTIL_ERR_MALFORMED, "Malformed data"},
    {UTIL_ERR_BUFFER_UNDERFLOW, "The data runs past the end of the buffer"},
    {0xFFFEFFFBu, "The requested operation is not available"},
    {0xFFFEFFFCu, "The connection to the target service was lost"},
    {0xFFFEFFCCu, "The connection was refused"},
    {0xFFFEFFCDu, "The connection timed out"},
    {0xFFFEFFCEu, "The target service is unreachable"},
    {0xFFFEFFB1u, "The target service module is no longer loaded"},
    {0xFFFEFFBCu, "The module is already registered"},
    {VORN_ERR_OUT_OF_MEMORY, "The target service is out of memory"},
    {VORN_ERR_NO_MORE_DATA_SETS, "No more data sets"},
    {VORN_ERR_INVALID_PATH, "Invalid path"},
    {VORN_ERR_INVALID_PARAMETER, "Invalid parameter"},
    {VORN_ERR_INVALID_NAME_SPACE, "Invalid name space"},
    {VORN_ERR_INVALID_CONNECTION, "Invalid connection handle"},
    {VORN_ERR_INTERNAL, "Internal error of the target service"},
};

// For example, 0xFFFD1234 shifted right by 16 gives 0xFFFD, "Target service error".
const char *FamilyOf(uint32_t code) {
  switch (code >> 16) {
    case 0xFFFB: return "Utility error";
    case 0xFFFD: return "Target service error";
    case 0xFFFE: return "Data requester error";
    default: return "Error";
  }
}

}  // namespace

extern "C" uint32_t QZKRConvertError(uint32_t connection, uint32_t code, char *text,
                                     uint32_t textBytes) {
  (void)connection;
  // A buffer of zero bytes is refused because not even the terminator would fit.
  if (!text || textBytes == 0) return UTIL_ERR_INVALID_PARAMETER;
  for (const CodeText &t : kTexts) {
    if (t.code == code) {
      // snprintf cuts a long text to textBytes and still terminates it; the caller gets UTIL_OK in
      // that case too.
      std::snprintf(text, textBytes, "%s (0x%08X)", t.text, code);
      return UTIL_OK;
    }
  }
  std::snprintf(text, textBytes, "%s 0x%08X", FamilyOf(code), code);
  return UTIL_OK;
}
