// drav_quota_reply.cc: the user elements of a quota listing reply and the
// XML text of requests.

#include "drav_quota_reply.h"

#include <cstdlib>
#include <cstring>

namespace drav {
namespace {

// Turns one user element of a listing reply into a QuotaUser by plain substring searches, and
// converts text to and from XML entities. ParseQuotaUser moves forward only, from identity to name
// to quota, each search starting where the last match ended, so the tags must come in that order.
// It stops at the first missing piece; fields set by then keep their values.
const char kAdUserOpen[] = "<user type=\"adID\">";

// The text between `open` and `close` after `from`; *after is past `close`.
bool Between(const std::string &text, size_t from, const char *open, const char *close,
             std::string *value, size_t *after) {
  size_t a = text.find(open, from);
  if (a == std::string::npos) return false;
  a += strlen(open);
  size_t b = text.find(close, a);
  if (b == std::string::npos) return false;
  *value = text.substr(a, b - a);
  *after = b + strlen(close);
  return true;
}

}  // namespace

QuotaParse ParseQuotaUser(const std::string &text, size_t maxId, QuotaUser *user) {
  size_t at = text.find("<user");
  if (at == std::string::npos) return QuotaParse::kOver;
  user->ad = text.compare(at, strlen(kAdUserOpen), kAdUserOpen) == 0;
  size_t after = 0;
  if (!Between(text, at, "<id>", "</id>", &user->id, &after)) return QuotaParse::kNoIdEnd;
  // The identity goes into the next request: bounded, and without markup.
  if (user->id.size() >= maxId || user->id.find_first_of("<>&\"") != std::string::npos)
    return QuotaParse::kTooLong;
  if (text.find("<userName>", after) == std::string::npos) return QuotaParse::kOver;
  std::string name;
  if (!Between(text, after, "<userName>", "</userName>", &name, &after))
    return QuotaParse::kNoNameEnd;
  user->name = UnescapeXmlText(name);
  // One dot goes, not all: "ann.." becomes "ann.". The empty test comes first because back() needs
  // a character.
  if (!user->name.empty() && user->name.back() == '.') user->name.pop_back();
  size_t quotaAt = text.find("<quota>", after);
  if (quotaAt != std::string::npos) {
    std::string bytes;
    if (!Between(text, quotaAt, "<quota>", "</quota>", &bytes, &after)) return QuotaParse::kNoQuotaEnd;
    // The shift turns bytes into whole 4 KB blocks and drops the rest: 10000 bytes give 2.
    user->quota = strtoull(bytes.c_str(), nullptr, 10) >> 12;
  } else if (text.find("<noQuota/>", after) != std::string::npos) {
    user->quota = 0xFFFFFFFFull;
  } else if (text.find("<fullyRestricted/>", after) != std::string::npos) {
    user->quota = 0;
  } else {
    return QuotaParse::kNoQuota;
  }
  return QuotaParse::kUser;
}

bool EscapeXmlText(const std::string &text, std::string *out) {
  out->clear();
  for (unsigned char c : text) {
    // c is unsigned, so bytes from 0x80 up pass this test instead of counting as negative. On
    // false, *out holds the part escaped so far.
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '"': *out += "&quot;"; break;
      case '\'': *out += "&apos;"; break;
      default: *out += static_cast<char>(c);
    }
  }
  return true;
}

std::string UnescapeXmlText(const std::string &text) {
  static const std::pair<const char *, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  // A single pass: decoded characters are not read again, so "&amp;lt;" becomes "&lt;" and not
  // "<". An ampersand that starts none of the five entities is copied as it is.
  for (size_t i = 0; i < text.size(); ++i) {
    bool done = false;
    if (text[i] == '&') {
      for (const auto &e : kEntities) {
        size_t n = strlen(e.first);
        if (text.compare(i, n, e.first) == 0) {
          out += e.second;
          i += n - 1;
          done = true;
          break;
        }
      }
    }
    if (!done) out += text[i];
  }
  return out;
}

}  // namespace drav
