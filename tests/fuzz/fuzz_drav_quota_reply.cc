// Fuzzes the reading of a DRAV quota listing's user element (bytes the
// module writes) and the XML text of the requests: escaping a name and
// reading it back gives the name.

#include <cstddef>
#include <cstdint>
#include <string>

#include "drav_quota_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  drav::QuotaUser user;
  if (drav::ParseQuotaUser(text, 256, &user) == drav::QuotaParse::kUser && user.id.size() >= 256)
    __builtin_trap();
  std::string escaped;
  if (drav::EscapeXmlText(text, &escaped)) {
    if (escaped.find_first_of("<>\"'") != std::string::npos) __builtin_trap();
    if (drav::UnescapeXmlText(escaped) != text) __builtin_trap();
  }
  return 0;
}
