// name_conversion.cc: heap copies of names converted between the server's
// code set and UTF-8.

#include <stdlib.h>

#include "charconv.h"
#include "client_messages.h"
#include "client_names.h"
#include "client_output.h"

namespace {

using Converter = uint32_t (*)(char *, uint64_t *, const char *, void *, void *);

uint32_t AllocConverted(Converter convert, const char *text, uint64_t *size, char **out) {
  if (out == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  *out = nullptr;
  uint64_t needed = 0;
  uint32_t code = convert(nullptr, &needed, text, nullptr, nullptr);
  char *copy = nullptr;
  if (code == 0) {
    // One byte beyond what the size query asked for, as the conversion's
    // own terminator handling may need it.
    needed += 1;
    copy = static_cast<char *>(malloc(needed));
    if (copy == nullptr) {
      PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(CLIENT_MSG_NO_MEMORY));
      return CLIENT_ERR_NO_MEMORY;
    }
    uint64_t room = needed;
    code = convert(copy, &room, text, nullptr, nullptr);
  }
  if (code != 0) {
    PrintMessage(CLIENT_LEVEL_ERROR, GetToolkitMessage(CLIENT_MSG_UTF8_CONVERSION), code,
                 text != nullptr ? text : "");
    free(copy);
    return code;
  }
  *out = copy;
  if (size != nullptr) *size = needed;
  return 0;
}

}  // namespace

extern "C" {

uint32_t AllocLocToUtf8(const char *text, uint64_t *size, char **out) {
  return AllocConverted(KRloc2utf8, text, size, out);
}

uint32_t AllocUtf8ToLoc(const char *text, uint64_t *size, char **out) {
  return AllocConverted(KRutf82loc, text, size, out);
}

}  // extern "C"
