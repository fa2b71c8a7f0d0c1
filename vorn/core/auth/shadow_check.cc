// shadow_check.cc: the password check against the shadow file, used while
// PAM is not configured for the agent.
//
// The check always costs one hash of the credential: with the stored hash
// when there is a usable one, otherwise with a setting of the system's
// default method. So a login for a user that does not exist, is locked
// ("!" or "*" in front of the hash) or has no hash costs what a wrong
// password costs, and the answer's timing does not tell them apart.
// crypt_r is used because logins run on many threads at once.

#include <crypt.h>
#include <shadow.h>
#include <string.h>
#include <time.h>

#include <mutex>

#include "auth_internal.h"
#include "auth_lookup.h"
#include "sized_alloc.h"

namespace vorn_auth {
namespace {

constexpr long kSecondsPerDay = 86400;
// Used only when the system cannot make a setting of its default method.
constexpr char kFallbackSetting[] = "$6$vornfsNoSuchUs$";

char dummySetting[CRYPT_GENSALT_OUTPUT_SIZE];
std::once_flag dummySettingOnce;

const char *DummySetting() {
  std::call_once(dummySettingOnce, [] {
    if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, dummySetting, sizeof dummySetting) == nullptr)
      memcpy(dummySetting, kFallbackSetting, sizeof kFallbackSetting);
  });
  return dummySetting;
}

// A hash the check can compare with: not empty, not locked, not a
// placeholder such as "x" (every method's output is at least 13 bytes).
bool IsUsableHash(const char *hash) {
  return hash != nullptr && hash[0] != '!' && hash[0] != '*' && strlen(hash) >= 13;
}

bool IsAccountExpired(const struct spwd &entry, long today) {
  if (entry.sp_expire > 0 && entry.sp_expire < today) return true;
  return entry.sp_lstchg > 0 && entry.sp_max > 0 && entry.sp_lstchg + entry.sp_max < today;
}

// Compares without stopping at the first difference.
bool SameText(const char *a, const char *b) {
  size_t lengthA = strlen(a), lengthB = strlen(b);
  unsigned char difference = lengthA == lengthB ? 0 : 1;
  size_t n = lengthA < lengthB ? lengthA : lengthB;
  for (size_t i = 0; i < n; ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

bool CheckShadowPassword(const char *userName, const char *credential, const char *passwdHash) {
  if (credential == nullptr) return false;
  bool refused = userName == nullptr;
  const char *stored = passwdHash;

  struct spwd shadowEntry;
  LookupBuffer shadowBuffer;
  if (userName != nullptr &&
      LookupShadowByName(userName, &shadowEntry, &shadowBuffer.data, &shadowBuffer.size) ==
          LookupResult::kFound) {
    long today = static_cast<long>(time(nullptr)) / kSecondsPerDay;
    if (IsAccountExpired(shadowEntry, today)) refused = true;
    stored = shadowEntry.sp_pwdp;
  }
  bool usable = IsUsableHash(stored);
  if (!usable) refused = true;

  auto *work = static_cast<struct crypt_data *>(MemCalloc(1, sizeof(struct crypt_data)));
  if (work == nullptr) return false;
  const char *hash = crypt_r(credential, usable ? stored : DummySetting(), work);
  bool match = usable && hash != nullptr && hash[0] != '*' && SameText(hash, stored);
  explicit_bzero(work, sizeof(struct crypt_data));
  MemFree(work);
  return match && !refused;
}

}  // namespace vorn_auth
