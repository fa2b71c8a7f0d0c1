// auth_internal.h: helpers shared by the authentication unit's files.
//
// SecretText is the one place where a credential copy lives: it is made
// from the connect's record, and wiped and freed when it goes out of scope,
// whatever path the login takes.

#ifndef VORN_CORE_AUTH_AUTH_INTERNAL_H_
#define VORN_CORE_AUTH_AUTH_INTERNAL_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace vorn_auth {

class SecretText {
 public:
  SecretText() = default;
  SecretText(const SecretText &) = delete;
  SecretText &operator=(const SecretText &) = delete;
  ~SecretText() { Clear(); }

  // Copies `length` bytes and a terminator; false when memory runs out.
  bool Assign(const void *bytes, uint32_t length);
  // Wipes and frees the copy.
  void Clear();

  char *text() const { return text_; }
  uint32_t length() const { return length_; }
  // True when the bytes hold a NUL, so the text would not be the credential.
  bool HasEmbeddedNul() const;

 private:
  char *text_ = nullptr;  // sized-allocator block of length_ + 1 bytes
  uint32_t length_ = 0;
};

// Drops one leading separator, cuts at the next one and keeps what follows
// the first "=": ".cn=alice.o=org" and "cn=alice,o=org" both give "alice".
std::string ReduceDirectoryName(const std::string &name, char separator);

// The name moved from UTF-8 to wide characters and then to the server's
// code set. 0, VORN_ERR_INVALID_PATH when it cannot be converted, or
// VORN_ERR_OUT_OF_MEMORY.
uint32_t ConvertUTF8NameToLocal(const std::string &name, std::string *local);

// The password check against the shadow file. `userName` is the resolved
// user, or nullptr for a user that does not exist; `passwdHash` is the
// password-database entry's field (used when there is no shadow entry).
// Always hashes once, with the stored hash or, when there is none usable,
// with a setting of the system's default method, so that an unknown or
// locked user costs what a wrong password costs. True only for a usable,
// matching hash of an account that is neither expired nor aged out.
bool CheckShadowPassword(const char *userName, const char *credential, const char *passwdHash);

}  // namespace vorn_auth

#endif  // VORN_CORE_AUTH_AUTH_INTERNAL_H_
