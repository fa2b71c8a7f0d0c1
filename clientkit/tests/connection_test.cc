// connection_test.cc: the connection calls where no daemon is needed: the
// failover codes, the choice of an agent by kind, the reconnect policy and
// bad input, which must fail before anything is sent.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client_connection.h"
#include "krv_wire.h"
#include "krvut_codes.h"
#include "server_login.h"
#include "stderr_capture.h"
#include "toolkit_settings.h"

namespace {

// The values sit right beside the six on purpose. 0xFFFDFFB0 is one above 0xFFFDFFAF, 0xFFFEFFCB
// and 0xFFFEFFCF lie on either side of the run CC to CE, and 0xFFFEFFFB is one below 0xFFFEFFFC. A
// test by mask or by a wider range would fail here.
TEST(FailoverCodes, ExactlyTheSixCodes) {
  const uint32_t kFailover[] = {0xFFFDFFAFu, 0xFFFEFFB1u, 0xFFFEFFCCu,
                                0xFFFEFFCDu, 0xFFFEFFCEu, 0xFFFEFFFCu};
  for (uint32_t code : kFailover) EXPECT_EQ(IsFailoverError(code), 1) << std::hex << code;
  // Neighbours and other transport codes are ordinary failures.
  const uint32_t kOthers[] = {0u, 0xFFFDFFB0u, 0xFFFEFFCBu, 0xFFFEFFCFu, 0xFFFEFFFBu,
                              0xFFFEFFEEu, 0xFFFDFFE7u, 0xFFFDFFD7u, 0xFFFFFFFFu};
  for (uint32_t code : kOthers) EXPECT_EQ(IsFailoverError(code), 0) << std::hex << code;
}

class AgentChoice : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QZKRInitList(&list_), 0u); }
  void TearDown() override { QZKRDestroyList(&list_); }
  void Add(const char *name) { ASSERT_EQ(QZKRAppendToList(&list_, name, 0), 0u); }
  // A null answer becomes "(none)", because building a std::string from a null pointer is
  // undefined. Tests can then compare a missing agent like any other result.
  std::string Choose(const char *kind) {
    const char *found = ChooseVORNName(&list_, kind);
    return found != nullptr ? found : "(none)";
  }
  QZKRList list_;
};

// The order of the Add calls matters. The directory comes first and Talvex stands before Linux, so
// a call without a kind must both skip the directory and stop at the earlier of the two file
// systems.
TEST_F(AgentChoice, KindPicksItsAgentAndNoKindTheFirstFileSystem) {
  Add("alpha.Corvane Directory");
  Add("alpha.Talvex File System");
  Add("alpha.Linux File System");
  Add("alpha.Cluster Larkbox Store");
  const struct {
    const char *kind;
    const char *expected;
  } kCases[] = {
      {"linux", "alpha.Linux File System"},
      {"LINUX", "alpha.Linux File System"},
      {"Linux", "alpha.Linux File System"},
      {"talvex", "alpha.Talvex File System"},
      {"DIRECTORY", "alpha.Corvane Directory"},
      {"larkbox", "alpha.Cluster Larkbox Store"},
      // No kind: the first file-system agent, not the directory before it.
      {nullptr, "alpha.Talvex File System"},
      {"", "alpha.Talvex File System"},
      // An agent named exactly, in any case.
      {"ALPHA.CORVANE DIRECTORY", "alpha.Corvane Directory"},
      {"nfs", "(none)"},
      {"alpha.Linux", "(none)"},
  };
  // "alpha.Linux" is the start of a listed name but neither a kind nor a whole name, so it finds
  // nothing. The message replaces a null kind because a null char pointer must not be streamed.
  for (const auto &c : kCases)
    EXPECT_EQ(Choose(c.kind), c.expected) << (c.kind ? c.kind : "(no kind)");
}

// "Cluster" stands between the kind and "File System", so the two need not be adjacent. A kind
// that is not listed gives no agent; it does not fall back to the file system that is there.
TEST_F(AgentChoice, ClusterAgentsCountForTheirKind) {
  Add("alpha.Corvane Directory");
  Add("alpha.Linux Cluster File System");
  EXPECT_EQ(Choose("linux"), "alpha.Linux Cluster File System");
  EXPECT_EQ(Choose(nullptr), "alpha.Linux Cluster File System");
  EXPECT_EQ(Choose("talvex"), "(none)");
}

TEST_F(AgentChoice, NameTooLongForAContextIsPassedOver) {
  // The name is 23 characters plus the whole field size, so it cannot fit whatever that size is.
  // It is added first, so taking the first name that starts like a Linux agent would give the
  // wrong answer.
  std::string huge = "alpha.Linux File System" + std::string(CLIENT_AGENT_NAME_SIZE, 'x');
  Add(huge.c_str());
  Add("beta.Linux File System");
  EXPECT_EQ(Choose("linux"), "beta.Linux File System");
}

TEST(ResolveVORNName, BadNamesFailWithoutAsking) {
  EXPECT_EQ(ResolveVORNName(nullptr, "linux"), -1);
  char name[CLIENT_AGENT_NAME_SIZE] = "";
  EXPECT_EQ(ResolveVORNName(name, nullptr), -1);
  // With every byte set, an unbounded strlen would run past the array, so the length check has to
  // stop at the field's size.
  memset(name, 'a', sizeof(name));  // no terminator in the whole field
  EXPECT_EQ(ResolveVORNName(name, "linux"), -1);
  // The name is also where an answer would go; a refused call leaves its first byte as it was.
  EXPECT_EQ(name[0], 'a');
}

TEST(ResolveVORNNameByAddress, BadNamesFailWithoutAsking) {
  EXPECT_EQ(ResolveVORNNameByAddress(nullptr, nullptr), -1);
  ClientContext *ctx = CreateClientContext();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ResolveVORNNameByAddress(ctx, nullptr), -1);  // empty agent name
  memset(ctx->agentName, 'a', sizeof(ctx->agentName));
  EXPECT_EQ(ResolveVORNNameByAddress(ctx, "linux"), -1);
  EXPECT_EQ(ctx->agentName[0], 'a');
  FreeClientContext(ctx);
}

class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDebugLevel(0);
    // This name opens the retry message that ConnectWithBadNamesFailsAndSaysSo compares in full.
    SetModuleName("cbackup");
    ctx_ = CreateClientContext();
    ASSERT_NE(ctx_, nullptr);
    strcpy(ctx_->targetName, "alpha");
    strcpy(ctx_->userName, "admin");
    // The password is counted, not terminated: the six bytes of "secret" are copied without their
    // final zero, and the length must agree with them.
    ctx_->password.length = 6;
    memcpy(ctx_->password.text, "secret", 6);
  }
  void TearDown() override { FreeClientContext(ctx_); }
  ClientContext *ctx_ = nullptr;
};

// A handle that no session owns: any call that reaches the transport
// answers KRV_ERR_UNKNOWN_CONNECTION, so UTIL_ERR_INVALID_PARAMETER shows
// that nothing was sent.
constexpr uint32_t kStrayHandle = 4242;

TEST_F(Connection, LoginRefusesBadInputBeforeSending) {
  EXPECT_EQ(LoginToTargetService(nullptr), UTIL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(LoginToTargetService(ctx_), UTIL_ERR_INVALID_PARAMETER);  // no connection

  // From here on the connection is no longer zero, so each refusal below comes from the spoiled
  // field and not from the missing connection.
  ctx_->connection = kStrayHandle;
  const struct {
    const char *what;
    void (*spoil)(ClientContext *);
  } kCases[] = {
      {"password longer than its field",
       [](ClientContext *c) { c->password.length = CLIENT_PASSWORD_MAX + 1; }},
      {"largest length word", [](ClientContext *c) { c->password.length = 0xFFFF; }},
      {"user name without terminator",
       [](ClientContext *c) { memset(c->userName, 'u', sizeof(c->userName)); }},
      {"target name without terminator",
       [](ClientContext *c) { memset(c->targetName, 't', sizeof(c->targetName)); }},
  };
  // Each case spoils a new context, so one fault cannot hide the next and ctx_ stays valid for the
  // login after the loop.
  for (const auto &c : kCases) {
    ClientContext *copy = CreateClientContext();
    ASSERT_NE(copy, nullptr);
    strcpy(copy->targetName, ctx_->targetName);
    strcpy(copy->userName, ctx_->userName);
    copy->password = ctx_->password;
    copy->connection = kStrayHandle;
    c.spoil(copy);
    EXPECT_EQ(LoginToTargetService(copy), UTIL_ERR_INVALID_PARAMETER) << c.what;
    FreeClientContext(copy);
  }
  // The longest valid password and empty names do reach the transport.
  ctx_->password.length = CLIENT_PASSWORD_MAX;
  ctx_->userName[0] = '\0';
  StderrCapture capture;
  // A length of exactly CLIENT_PASSWORD_MAX passes the checks, while one more was refused above.
  // The transport's own code shows that the call got that far.
  EXPECT_EQ(LoginToTargetService(ctx_), KRV_ERR_UNKNOWN_CONNECTION);
  capture.Text();
}

// Nine bytes are stored but the length is 6, so login must put a zero at index 6, turning
// "vault1XYZ" into "vault1". The text is terminated even though the login itself fails.
TEST_F(Connection, SecretUserGetsItsTextTerminated) {
  strcpy(ctx_->userName, CLIENT_SECRET_USER);
  memcpy(ctx_->password.text, "vault1XYZ", 9);  // the host left bytes after the length
  ctx_->password.length = 6;
  ctx_->connection = kStrayHandle;
  StderrCapture capture;
  EXPECT_EQ(LoginToTargetService(ctx_), KRV_ERR_UNKNOWN_CONNECTION);
  capture.Text();
  EXPECT_STREQ(ctx_->password.text, "vault1");
}

TEST_F(Connection, ConnectWithBadNamesFailsAndSaysSo) {
  // A stale handle is planted so that the later check for 0 proves a failed connect clears it.
  ctx_->connection = 99;
  {
    StderrCapture capture;
    EXPECT_EQ(ConnectVORN(ctx_, 0), -1);  // empty agent name
    EXPECT_NE(capture.Text().find("Failed to connect to  Vornkeeper  with error fffbfffd"),
              std::string::npos);
  }
  EXPECT_EQ(ctx_->connection, 0u);
  memset(ctx_->agentName, 'a', sizeof(ctx_->agentName));
  {
    // The second argument is 3 here and was 0 above, and the message changes from the failure to
    // the retry notice. The whole text is compared, so printing both would fail. Each capture has
    // its own block and ends before the next starts.
    StderrCapture capture;
    EXPECT_EQ(ConnectVORN(ctx_, 3), -1);
    EXPECT_EQ(capture.Text(), "\ncbackup: Failed to open target. retrying...\n\n");
  }
  EXPECT_EQ(ConnectVORN(nullptr, 0), -1);
}

TEST_F(Connection, CloseIsSafeInEveryState) {
  CloseConnection(nullptr);
  CloseConnection(ctx_);  // nothing open
  ctx_->connection = kStrayHandle;
  // No session owns this handle, yet the field must still become 0; otherwise the repeated close
  // would use it again.
  CloseConnection(ctx_);
  EXPECT_EQ(ctx_->connection, 0u);
  CloseConnection(ctx_);
  ctx_->connection = kStrayHandle;
  CloseTargetService(ctx_);
  EXPECT_EQ(ctx_->connection, 0u);
}

TEST_F(Connection, FailoverReconnectNeedsItsPolicy) {
  EXPECT_EQ(ReconnectAfterFailover(ctx_), -1);
  EXPECT_EQ(EnableFailoverReconnect(nullptr), -1);
  ASSERT_EQ(EnableFailoverReconnect(ctx_), 0);
  ASSERT_NE(ctx_->reconnectPolicy, nullptr);
  EXPECT_EQ(ctx_->reconnectPolicy->tries, 10u);
  EXPECT_EQ(ctx_->reconnectPolicy->pauseSeconds, 30u);
  EXPECT_EQ(ctx_->reconnectPolicy->firstWaitMinutes, 1u);
  // Tries is changed from 10 to 2 so that finding 10 again proves the second call set new values
  // and did not keep the existing policy.
  ctx_->reconnectPolicy->tries = 2;
  // Enabled again: a fresh policy, the old one freed (the leak checker
  // would see it otherwise).
  ASSERT_EQ(EnableFailoverReconnect(ctx_), 0);
  EXPECT_EQ(ctx_->reconnectPolicy->tries, 10u);
}

TEST_F(Connection, ForgottenCredentialIsGone) {
  ForgetLoginCredential(ctx_);
  ForgetLoginCredential(nullptr);
  EXPECT_EQ(ctx_->password.length, 0u);
  const ClientPassword zero{};
  // The whole structure is compared, so clearing the length but leaving "secret" in the text would
  // fail.
  EXPECT_EQ(memcmp(&ctx_->password, &zero, sizeof(zero)), 0);
}

TEST_F(Connection, ServerLoginControlRefusesBadInput) {
  EXPECT_EQ(DisableServerLogins(nullptr, "alpha"), -1);
  EXPECT_EQ(DisableServerLogins(ctx_, nullptr), -1);
  EXPECT_EQ(DisableServerLogins(ctx_, ""), -1);
  // The server name is valid in the next call, so the refusal comes from the length.
  ctx_->password.length = 0xFFFF;
  EXPECT_EQ(DisableServerLogins(ctx_, "alpha"), -1);
  // No session: nothing to enable, and the setting says logins are on.
  toolkitSettings.loginsDisabledNow = 1;
  // The call fails but still clears the flag set just before it. toolkitSettings is shared by the
  // whole process, so a flag left at 1 would carry over into later tests.
  EXPECT_EQ(EnableServerLogins(), -1);
  EXPECT_EQ(toolkitSettings.loginsDisabledNow, 0u);
}

}  // namespace
