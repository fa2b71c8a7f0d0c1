// login_sandbox_test.cc: real logins through PAM and through the shadow
// file. Runs only inside the test sandbox, which gives a private /etc with
// a test account; run with /etc/pam.d/vornfs the logins go through PAM,
// run with --no-pam through the shadow file. The extra accounts are made
// with the system's tools inside the sandbox.

#include <charconv.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "auth.h"
#include "resource_list_fake.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

// Logs real accounts in through AUTH_ValidateLogin and checks the result together with the filled
// or cleared AuthLogin. SetUpTestSuite makes the extra accounts once, and only in the sandbox;
// whether the PAM service file exists decides usingPam, from which the tests choose the outcome
// they expect. The sandbox's own account comes from the environment before each test. A login that
// succeeds is given back with AUTH_ReleaseLogin, and PAM is unbound after the last test.
constexpr char kPassword[] = "Krv-extra-Pw.1";  // of the accounts made here
constexpr char kPrincipalToken[] = "Principal-Token.7";

// Both signs are required because the suite adds accounts and rewrites files under /etc, and the
// variable alone could be set on an ordinary host. It has to be lstat: stat would follow the
// host's link and report the file behind it.
bool InSandbox() {
  const char *flag = getenv("KRV_SANDBOX");
  struct stat status;
  // The host's /etc/mtab is a symbolic link; the sandbox's a regular file.
  return flag != nullptr && strcmp(flag, "1") == 0 && lstat("/etc/mtab", &status) == 0 &&
         S_ISREG(status.st_mode);
}

bool RunCommand(const std::string &command) { return system(command.c_str()) == 0; }

// The name and password are placed inside single-quoted shell text, so neither may contain a
// single quote, and chpasswd ends the name at the first colon. --badname lets useradd take names
// outside its usual pattern, such as one with capitals.
bool MakeAccount(const std::string &name, const std::string &password) {
  return RunCommand("useradd --badname -M -s /bin/false '" + name + "' >/dev/null 2>&1") &&
         RunCommand("echo '" + name + ":" + password + "' | chpasswd");
}

// The length field has 16 bits, so 65535 bytes is the largest credential a record can carry.
std::vector<uint8_t> Record(const std::string &bytes) {
  uint16_t length = static_cast<uint16_t>(bytes.size());
  std::vector<uint8_t> record(sizeof length + bytes.size());
  memcpy(record.data(), &length, sizeof length);
  if (!bytes.empty()) memcpy(record.data() + sizeof length, bytes.data(), bytes.size());
  return record;
}

class SandboxLogin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!InSandbox()) return;
    ASSERT_EQ(KRInitUniLibrary("UTF-8"), 0);
    FakeResourceListSetUp();
    struct stat status;
    // The same test BindPAMFrom makes before it opens the library, so both agree on which path the
    // logins take.
    usingPam = stat(AUTH_PAM_CONFIG_PATH, &status) == 0;
    if (usingPam) {
      // pam_unix without its failure delay, so refusals cost no seconds.
      std::ofstream("/etc/pam.d/vornfs") << "auth     required  pam_unix.so nodelay\n"
                                            "account  required  pam_unix.so\n"
                                            "session  required  pam_permit.so\n";
    }
    ASSERT_TRUE(MakeAccount("krvlocked", kPassword));
    // Locking puts "!" in front of the stored hash, which IsUsableHash turns down even though the
    // password is right.
    ASSERT_TRUE(RunCommand("usermod -L krvlocked"));
    ASSERT_TRUE(MakeAccount("krvexpired", kPassword));
    // Sets the expiry to day 1 after 1 January 1970; 0 < 1 < today makes IsAccountExpired true.
    ASSERT_TRUE(RunCommand("chage -E 1 krvexpired"));
    ASSERT_TRUE(MakeAccount("krvaged", kPassword));
    // Last change on day 1 plus a maximum age of 1 day gives day 2, long before today, so the
    // password is aged. -I -1 removes the inactivity limit, so PAM asks for a new password instead
    // of treating the account as expired.
    ASSERT_TRUE(RunCommand("chage -d 1 -M 1 -I -1 krvaged"));
    ASSERT_TRUE(MakeAccount("krvnoexpiry", kPassword));
    ASSERT_TRUE(RunCommand("chage -E 0 krvnoexpiry"));
    ASSERT_TRUE(MakeAccount(AUTH_PRINCIPAL_NAME, kPrincipalToken));
    BindPAM();
  }
  static void TearDownTestSuite() { UnbindPAM(); }

  void SetUp() override {
    if (!InSandbox()) GTEST_SKIP() << "needs the test sandbox (tests/sandbox/krv-sandbox)";
    // Fails early when the service file is there but the library could not be bound; the logins
    // would otherwise take a path the expectations do not match.
    ASSERT_EQ(IsPAMBound() == 1, usingPam);
    user = getenv("KRV_TEST_USER");
    password = getenv("KRV_TEST_PASSWORD");
  }

  uint32_t Login(const std::string &name, const std::string &credential, int32_t kind,
                 AuthLogin *login) {
    std::vector<uint8_t> record = Record(credential);
    return AUTH_ValidateLogin(record.data(), name.c_str(), kind, login);
  }

  static bool usingPam;
  std::string user;
  std::string password;
};
bool SandboxLogin::usingPam = false;

TEST_F(SandboxLogin, RightPasswordFillsTheUser) {
  AuthLogin login;
  ASSERT_EQ(Login(user, password, 1, &login), 0u);
  struct passwd *entry = getpwnam(user.c_str());
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(login.userName, user.c_str());
  EXPECT_EQ(login.userId, entry->pw_uid);
  EXPECT_EQ(login.fsUserId, entry->pw_uid);
  EXPECT_EQ(login.fsGroupId, entry->pw_gid);
  // A shadow login has no PAM transaction, so its handle stays null.
  EXPECT_EQ(login.pamHandle != nullptr, usingPam);
  AUTH_ReleaseLogin(&login);
  EXPECT_EQ(login.userName, nullptr);
}

TEST_F(SandboxLogin, DirectoryFormOfTheNameResolvesToTheUser) {
  // The two adjacent literals join into ".cn=", so the name is tried with and without a leading
  // separator.
  for (const std::string &name : {"." "cn=" + user + ".o=org", "cn=" + user + ".o=org"}) {
    AuthLogin login;
    ASSERT_EQ(Login(name, password, 1, &login), 0u) << name;
    EXPECT_STREQ(login.userName, user.c_str());
    AUTH_ReleaseLogin(&login);
  }
}

TEST_F(SandboxLogin, RefusedLogins) {
  struct Case {
    std::string name;
    std::string credential;
  };
  // One byte too long; the table also has the password one byte short, so neither a longer nor a
  // shorter near match may pass.
  std::string wrong = password + "x";
  const std::vector<Case> kCases = {
      {user, wrong},
      {user, password.substr(0, password.size() - 1)},
      {user, ""},                                       // empty credential
      {user, std::string(65535, 'a')},                  // the largest record
      {user, password + std::string(1, '\0') + "tail"},  // right prefix, NUL inside
      {"krv-no-such-user", password},
      {"cn=krv-no-such-user.o=org", password},
      {"krvlocked", kPassword},
      {"krvexpired", kPassword},
  };
  for (const Case &c : kCases) {
    AuthLogin login;
    EXPECT_EQ(Login(c.name, c.credential, 1, &login), VORN_ERR_LOGIN_DENIED)
        << c.name << " / credential of " << c.credential.size() << " bytes";
    EXPECT_EQ(login.userName, nullptr);
    EXPECT_EQ(login.pamHandle, nullptr);
  }
}

TEST_F(SandboxLogin, AgedPasswordRefusedByShadowButAcceptedWhenPamAsksForANewOne) {
  AuthLogin login;
  // pam_unix answers "new password required" for an aged password, which
  // the check accepts; the shadow check refuses it.
  uint32_t rc = Login("krvaged", kPassword, 1, &login);
  EXPECT_EQ(rc, usingPam ? 0u : VORN_ERR_LOGIN_DENIED);
  AUTH_ReleaseLogin(&login);
}

// IsAccountExpired looks at sp_expire only when it is above 0, so day 0 counts as no expiry date.
TEST_F(SandboxLogin, ExpiryDayZeroNeverRefusesTheShadowCheck) {
  if (usingPam) GTEST_SKIP() << "pam_unix judges day 0 itself";
  AuthLogin login;
  EXPECT_EQ(Login("krvnoexpiry", kPassword, 1, &login), 0u);
  AUTH_ReleaseLogin(&login);
}

TEST_F(SandboxLogin, PrincipalGoesThroughPamOnly) {
  AuthLogin login;
  uint32_t rc = Login(AUTH_PRINCIPAL_NAME, kPrincipalToken, 5, &login);
  if (!usingPam) {
    // The shadow file holds this account with the right token, so the refusal shows that kind 5
    // does not fall back to it.
    EXPECT_EQ(rc, VORN_ERR_LOGIN_DENIED);
    return;
  }
  ASSERT_EQ(rc, 0u);
  EXPECT_STREQ(login.userName, AUTH_PRINCIPAL_NAME);
  EXPECT_NE(login.pamHandle, nullptr);
  AUTH_ReleaseLogin(&login);
  EXPECT_EQ(Login(AUTH_PRINCIPAL_NAME, "wrong-token", 5, &login), VORN_ERR_LOGIN_DENIED);
}

TEST_F(SandboxLogin, PamSessionWipesThePasswordAfterASuccessfulLogin) {
  if (!usingPam) GTEST_SKIP() << "PAM only";
  // A writable copy, because OpenPAMSession overwrites the caller's text; the terminator added
  // next is what its strlen stops at.
  std::vector<char> text(password.begin(), password.end());
  text.push_back('\0');
  void *handle = nullptr;
  ASSERT_EQ(OpenPAMSession(&handle, text.data(), user.c_str()), 0u);
  ASSERT_NE(handle, nullptr);
  for (char c : text) EXPECT_EQ(c, '\0');
  EXPECT_EQ(ClosePAMTransaction(handle), 0u);
}

TEST_F(SandboxLogin, LargeGroupEntriesStillResolve) {
  // A member list far beyond 8,192 bytes resolves; one beyond the cap not.
  std::string members, huge;
  // The list comes to 28,890 bytes of names and 2,999 commas, 31,889 in all.
  for (int i = 0; i < 3000; ++i) members += (i ? "," : "") + ("member" + std::to_string(i));
  huge.assign(AUTH_LOOKUP_BUFFER_MAX + 1024, 'm');
  {
    // The inner block closes the stream, so both lines are in the file before the look-ups read
    // it.
    std::ofstream groups("/etc/group", std::ios::app);
    groups << "krvbiggroup:x:45001:" << members << "\n";
    groups << "krvhugegroup:x:45002:" << huge << "\n";
  }
  struct group entry;
  char *buffer = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(GetGroupByGid(45001, &entry, &buffer, &size), 0);
  EXPECT_STREQ(entry.gr_name, "krvbiggroup");
  EXPECT_GT(size, 8192u);
  // The same buffer and size serve both look-ups, so there is one MemFree, after the last use of
  // entry.
  EXPECT_EQ(GetGroupByGid(45002, &entry, &buffer, &size), -1);
  MemFree(buffer);
}

}  // namespace
