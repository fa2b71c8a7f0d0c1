// user_group_lookup.cc: reentrant look-ups in the password, group and
// shadow databases with a caller-kept buffer.
//
// The buffer starts at the size the system recommends and grows on ERANGE
// to 8,192 bytes, then by doubling up to AUTH_LOOKUP_BUFFER_MAX: an entry
// of a group with a long member list easily passes 8,192 bytes, and a
// backup would otherwise lose that group's name.

#include <errno.h>
#include <string.h>
#include <shadow.h>
#include <unistd.h>

#include <algorithm>

#include "auth.h"
#include "auth_lookup.h"
#include "sized_alloc.h"

namespace vorn_auth {
namespace {

constexpr uint32_t kFallbackRecommendedSize = 1024;  // sysconf may answer -1

uint32_t RecommendedSize(int sysconfName) {
  long recommended = sysconf(sysconfName);
  if (recommended <= 0 || recommended > static_cast<long>(AUTH_LOOKUP_BUFFER_MAX))
    return kFallbackRecommendedSize;
  return static_cast<uint32_t>(recommended);
}

bool ReplaceBuffer(char **buffer, uint32_t *size, uint32_t newSize) {
  MemFree(*buffer);
  *buffer = static_cast<char *>(MemAlloc(newSize));
  *size = *buffer != nullptr ? newSize : 0;
  return *buffer != nullptr;
}

// `lookup(buffer, size, &result)` is one reentrant call: it answers 0 with a
// result or none (not found), or an error number.
template <typename Entry, typename Lookup>
LookupResult LookupWithBuffer(int sysconfName, char **buffer, uint32_t *size, Lookup lookup) {
  if (buffer == nullptr || size == nullptr) return LookupResult::kNotFound;
  if (*buffer == nullptr && !ReplaceBuffer(buffer, size, RecommendedSize(sysconfName)))
    return LookupResult::kNoMemory;
  for (;;) {
    Entry *result = nullptr;
    int rc = lookup(*buffer, static_cast<size_t>(*size), &result);
    if (rc == 0 && result != nullptr) return LookupResult::kFound;
    if (rc != ERANGE) return LookupResult::kNotFound;
    uint64_t next = std::max<uint64_t>(AUTH_LOOKUP_BUFFER_FIRST_GROWTH, 2ull * *size);
    if (next > AUTH_LOOKUP_BUFFER_MAX) return LookupResult::kNotFound;
    if (!ReplaceBuffer(buffer, size, static_cast<uint32_t>(next))) return LookupResult::kNoMemory;
  }
}

}  // namespace

LookupResult LookupPasswdByName(const char *name, struct passwd *entry, char **buffer,
                                uint32_t *size) {
  if (name == nullptr || entry == nullptr) return LookupResult::kNotFound;
  return LookupWithBuffer<struct passwd>(
      _SC_GETPW_R_SIZE_MAX, buffer, size, [&](char *b, size_t n, struct passwd **r) {
        return getpwnam_r(name, entry, b, n, r);
      });
}

LookupResult LookupShadowByName(const char *name, struct spwd *entry, char **buffer,
                                uint32_t *size) {
  if (name == nullptr || entry == nullptr) return LookupResult::kNotFound;
  return LookupWithBuffer<struct spwd>(
      _SC_GETPW_R_SIZE_MAX, buffer, size, [&](char *b, size_t n, struct spwd **r) {
        return getspnam_r(name, entry, b, n, r);
      });
}

}  // namespace vorn_auth

using vorn_auth::LookupResult;

extern "C" int32_t GetPasswdByUid(uint32_t userId, struct passwd *entry, char **buffer,
                                  uint32_t *size) {
  if (entry == nullptr) return -1;
  LookupResult result = vorn_auth::LookupWithBuffer<struct passwd>(
      _SC_GETPW_R_SIZE_MAX, buffer, size, [&](char *b, size_t n, struct passwd **r) {
        return getpwuid_r(static_cast<uid_t>(userId), entry, b, n, r);
      });
  return result == LookupResult::kFound ? 0 : -1;
}

extern "C" int32_t GetGroupByGid(uint32_t groupId, struct group *entry, char **buffer,
                                 uint32_t *size) {
  if (entry == nullptr) return -1;
  LookupResult result = vorn_auth::LookupWithBuffer<struct group>(
      _SC_GETGR_R_SIZE_MAX, buffer, size, [&](char *b, size_t n, struct group **r) {
        return getgrgid_r(static_cast<gid_t>(groupId), entry, b, n, r);
      });
  return result == LookupResult::kFound ? 0 : -1;
}

extern "C" int32_t GetPasswdByName(const char *name, struct passwd *entry, char **buffer,
                                   uint32_t *size) {
  switch (vorn_auth::LookupPasswdByName(name, entry, buffer, size)) {
    case LookupResult::kFound: return 0;
    case LookupResult::kNotFound: return 1;
    case LookupResult::kNoMemory: break;
  }
  return -1;
}

// Shadow entries pass through these buffers, so they are wiped too.
vorn_auth::LookupBuffer::~LookupBuffer() {
  if (data == nullptr) return;
  explicit_bzero(data, size);
  MemFree(data);
}
