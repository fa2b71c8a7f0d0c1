// secret_text.cc: the credential copy, wiped on every path.

#include <string.h>

#include "auth_internal.h"
#include "sized_alloc.h"

namespace vorn_auth {

// Keeps one owned, NUL-terminated copy of a credential and wipes it before freeing it. Assign
// clears the old copy first, so bytes must not point into it.
bool SecretText::Assign(const void *bytes, uint32_t length) {
  Clear();
  char *copy = static_cast<char *>(MemAlloc(static_cast<size_t>(length) + 1));
  if (copy == nullptr) return false;
  if (length != 0) memcpy(copy, bytes, length);
  copy[length] = '\0';
  text_ = copy;
  length_ = length;
  return true;
}

void SecretText::Clear() {
  if (text_ == nullptr) return;
  explicit_bzero(text_, static_cast<size_t>(length_) + 1);
  MemFree(text_);
  text_ = nullptr;
  length_ = 0;
}

// Searches length_ bytes only, so the terminator added by Assign does not count.
bool SecretText::HasEmbeddedNul() const {
  return text_ != nullptr && memchr(text_, '\0', length_) != nullptr;
}

}  // namespace vorn_auth
