// drav_quota_reply.h: one user element of the module's quota listing reply,
// read without any other unit (the fuzz target builds it alone).
#ifndef VORN_FS_DRAV_QUOTA_REPLY_H_
#define VORN_FS_DRAV_QUOTA_REPLY_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace drav {

struct QuotaUser {
  std::string id;    // the user's identity text
  std::string name;  // in the agent's code set, unescaped, without a trailing "."
  uint64_t quota = 0;  // 4 KB blocks; 0xFFFFFFFF no quota; 0 fully restricted
  bool ad = false;
};

enum class QuotaParse {
  kUser,           // *user filled
  kOver,           // no user element, or one without a name: the listing is over
  kNoIdEnd,        // "could not find userID end tag"
  kNoNameEnd,      // "could not find userName end tag"
  kNoQuotaEnd,     // "Could not find quota end tags!"
  kNoQuota,        // "Could not find any quota tags!"
  kTooLong,        // an identity longer than `maxId` or with markup
};

// Reads the element that `text` holds (a header before it is passed over).
QuotaParse ParseQuotaUser(const std::string &text, size_t maxId, QuotaUser *user);

// Text for a management-file request: markup escaped; false for a control
// character, which no name carries.
bool EscapeXmlText(const std::string &text, std::string *out);
std::string UnescapeXmlText(const std::string &text);

}  // namespace drav

#endif  // VORN_FS_DRAV_QUOTA_REPLY_H_
