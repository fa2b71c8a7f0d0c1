// auth_lookup.h: the look-ups of the login check, with a result that keeps
// "not found" apart from "no memory".

#ifndef VORN_CORE_AUTH_AUTH_LOOKUP_H_
#define VORN_CORE_AUTH_AUTH_LOOKUP_H_

#include <pwd.h>
#include <shadow.h>
#include <stdint.h>

namespace vorn_auth {

enum class LookupResult { kFound, kNotFound, kNoMemory };

// Buffers as for GetPasswdByUid: kept by the caller, from MemAlloc.
LookupResult LookupPasswdByName(const char *name, struct passwd *entry, char **buffer,
                                uint32_t *size);
LookupResult LookupShadowByName(const char *name, struct spwd *entry, char **buffer,
                                uint32_t *size);

// A look-up buffer freed when it goes out of scope.
struct LookupBuffer {
  char *data = nullptr;
  uint32_t size = 0;
  LookupBuffer() = default;
  LookupBuffer(const LookupBuffer &) = delete;
  LookupBuffer &operator=(const LookupBuffer &) = delete;
  ~LookupBuffer();
};

}  // namespace vorn_auth

#endif  // VORN_CORE_AUTH_AUTH_LOOKUP_H_
