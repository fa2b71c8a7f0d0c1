// login_arguments_test.cc: what the login check refuses before any user
// database or PAM is asked, so these run anywhere.

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "auth.h"
#include "vorn_error.h"

namespace {

// Hands the login check and the PAM session opener arguments they must refuse, and checks both the
// error code and what is left in the caller's memory. Record builds the credential form the check
// reads: a 16-bit length in host byte order, then the bytes, which may include NULs. The PAM
// binding is shared by the whole process, so tests that need PAM absent call UnbindPAM first.
std::vector<uint8_t> Record(const std::string &bytes) {
  uint16_t length = static_cast<uint16_t>(bytes.size());
  std::vector<uint8_t> record(sizeof length + bytes.size());
  memcpy(record.data(), &length, sizeof length);
  memcpy(record.data() + sizeof length, bytes.data(), bytes.size());
  return record;
}

// One refused call; withCredential == false passes a null record instead of "secret".
struct ArgumentCase {
  int32_t kind;
  const char *userName;  // nullptr: none
  bool withCredential;
  uint32_t expected;
};

TEST(LoginArguments, RefusedBeforeAnythingIsLookedUp) {
  const ArgumentCase kCases[] = {
      // Any kind but 1 and 5 is refused first, whatever else is missing.
      {0, nullptr, false, VORN_ERR_OPTION_NOT_SUPPORTED},
      {2, "root", true, VORN_ERR_OPTION_NOT_SUPPORTED},
      {3, "root", true, VORN_ERR_OPTION_NOT_SUPPORTED},
      {-1, "root", true, VORN_ERR_OPTION_NOT_SUPPORTED},
      {6, "HaskPrincipal", true, VORN_ERR_OPTION_NOT_SUPPORTED},
      // A principal must be named exactly.
      {5, "root", true, VORN_ERR_INVALID_PARAMETER},
      {5, "haskprincipal", true, VORN_ERR_INVALID_PARAMETER},
      {5, "HaskPrincipal ", true, VORN_ERR_INVALID_PARAMETER},
      // Missing arguments.
      {1, nullptr, true, VORN_ERR_INVALID_PARAMETER},
      {1, "root", false, VORN_ERR_INVALID_PARAMETER},
  };
  std::vector<uint8_t> credential = Record("secret");
  for (const ArgumentCase &c : kCases) {
    AuthLogin login;
    // Filled with junk so that the checks for null and 0 below show the login check itself
    // clearing the record, even when it refuses; left alone, userId would read 0xA5A5A5A5.
    memset(&login, 0xA5, sizeof login);
    EXPECT_EQ(AUTH_ValidateLogin(c.withCredential ? credential.data() : nullptr, c.userName,
                                 c.kind, &login),
              c.expected)
        << "kind " << c.kind << " user " << (c.userName ? c.userName : "(null)");
    EXPECT_EQ(login.pamHandle, nullptr);
    EXPECT_EQ(login.userName, nullptr);
    EXPECT_EQ(login.userId, 0u);
  }
}

TEST(LoginArguments, NoLoginRecordIsAParameterError) {
  std::vector<uint8_t> credential = Record("secret");
  EXPECT_EQ(AUTH_ValidateLogin(credential.data(), "root", 1, nullptr), VORN_ERR_INVALID_PARAMETER);
}

// The explicit length 11 is 6 + 1 + 4 bytes; without it the string would end at the NUL and the
// record would hold just "prefix".
TEST(LoginArguments, CredentialWithNulInsideIsRefused) {
  // Cut at the NUL the text would be "prefix": never check a prefix of
  // what the engine sent.
  std::vector<uint8_t> credential = Record(std::string("prefix\0rest", 11));
  AuthLogin login;
  EXPECT_EQ(AUTH_ValidateLogin(credential.data(), "root", 1, &login), VORN_ERR_LOGIN_DENIED);
}

TEST(LoginArguments, PrincipalWithoutPamIsRefused) {
  UnbindPAM();
  std::vector<uint8_t> credential = Record("token");
  AuthLogin login;
  EXPECT_EQ(AUTH_ValidateLogin(credential.data(), "HaskPrincipal", 5, &login),
            VORN_ERR_LOGIN_DENIED);
}

TEST(LoginArguments, OpenPAMSessionWipesThePasswordEvenWhenRefused) {
  UnbindPAM();
  char password[] = "do-not-keep";
  // Not a real handle, only a non-null value that the refusal must replace with nullptr.
  void *handle = reinterpret_cast<void *>(1);
  EXPECT_EQ(OpenPAMSession(&handle, password, "root"), VORN_ERR_LOGIN_DENIED);
  EXPECT_EQ(handle, nullptr);
  // Covers all 12 bytes, the 11 characters and the terminator. The wipe happens on return, so the
  // early refusal for unbound PAM does not skip it.
  for (size_t i = 0; i < sizeof password; ++i) EXPECT_EQ(password[i], '\0') << i;
}

TEST(LoginArguments, ReleaseOfAnEmptyLoginDoesNothing) {
  AUTH_ReleaseLogin(nullptr);
  // A zeroed record holds neither a PAM handle nor a name, so there is nothing to close or free.
  AuthLogin login = {};
  AUTH_ReleaseLogin(&login);
  EXPECT_EQ(ClosePAMTransaction(nullptr), 0u);
}

}  // namespace
