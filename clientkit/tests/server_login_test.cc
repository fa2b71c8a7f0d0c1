// server_login_test.cc: server login control against the stand-in server
// client libraries at their fixed paths, inside the test sandbox. The
// stand-ins log every call; the tests compare the log with the calls and
// releases each path must make.
//
// Usage: clientkit_server_login <path of libqzconn-noinfo.so.1>

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client_context.h"
#include "server_login.h"
#include "stderr_capture.h"
#include "toolkit_settings.h"

namespace {

const char *g_noInfoLibrary = nullptr;
const char kLog[] = "/tmp/serverlogin.log";
const char kPassword[] = "pw-Q7c!e";

std::vector<std::string> TakeLog() {
  std::vector<std::string> lines;
  std::ifstream in(kLog);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  unlink(kLog);
  return lines;
}

std::string Joined(const std::vector<std::string> &lines) {
  std::string all;
  for (const std::string &l : lines) all += l + "\n";
  return all;
}

// Searches the process's memory map for the text, so part of a file name is enough. The map shows
// the file a symbolic link leads to, not the link, so a library loaded through a link must be
// looked up by its real name.
bool LibraryMapped(const char *path) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(path) != std::string::npos;
}

// The position of each entry matters, because the failure cases count into this list: Prefix(4),
// for example, ends with QZCCGetConnInfo. A call added or moved here changes what each Prefix
// count means.
const std::vector<std::string> kOpening = {
    "QZCallsInit",
    "QZDSCreateContextHandle",
    "QZCCOpenConnByName start=0 server=alpha format=0x8000 state=2 transport=0x8000",
    "QZCCGetConnInfo connection=7 type=4 size=33",
    "QZDSSetContext context=5 key=11 value=tree-of-connection-7",
    "QZDSGetContext context=5 key=1",
    "QZDSSetContext context=5 key=1 value=0x11",
    "QZDSLoginEx context=5 user=admin kind=2 password=right",
    "QZDSAuthenticateConn context=5 connection=7",
};

std::vector<std::string> Prefix(size_t n) {
  return std::vector<std::string>(kOpening.begin(), kOpening.begin() + n);
}

std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ServerLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    // FAIL returns from SetUp and gtest then skips the test body, so outside the sandbox no test
    // touches the libraries at their fixed paths.
    if (getenv("KRV_SANDBOX") == nullptr || strcmp(getenv("KRV_SANDBOX"), "1") != 0)
      FAIL() << "run this test through tests/sandbox/krv-sandbox";
    SetDebugLevel(0);
    SetModuleName("cbackup");
    setenv("SERVERLOGIN_STANDIN_LOG", kLog, 1);
    setenv("SERVERLOGIN_STANDIN_PASSWORD", kPassword, 1);
    // EachFailureReleasesWhatWasOpen leaves its last failure in the environment, which would
    // otherwise carry over into the next test.
    unsetenv("SERVERLOGIN_STANDIN_FAIL");
    unlink(kLog);
    ctx_ = CreateClientContext();
    ASSERT_NE(ctx_, nullptr);
    strcpy(ctx_->userName, "admin");
    // The password is held by its length; no terminator is copied with it.
    ctx_->password.length = static_cast<uint16_t>(strlen(kPassword));
    memcpy(ctx_->password.text, kPassword, ctx_->password.length);
  }
  void TearDown() override {
    EnableServerLogins();  // a test that left a session open
    unlink(kLog);
    FreeClientContext(ctx_);
  }
  ClientContext *ctx_ = nullptr;
};

TEST_F(ServerLogin, DisableThenEnableOpensAndClosesOneSession) {
  // Set beforehand so that the zero expected after EnableServerLogins shows a real reset.
  toolkitSettings.loginsDisabledNow = 1;
  ASSERT_EQ(DisableServerLogins(ctx_, "alpha"), 0);
  EXPECT_EQ(TakeLog(), Plus(kOpening, {"QZDisableFileServerLogin connection=7"}));
  // One session at a time.
  EXPECT_EQ(DisableServerLogins(ctx_, "alpha"), -1);
  // The refused second call must stop before it reaches a library, not open a session and undo it.
  EXPECT_TRUE(TakeLog().empty());

  EXPECT_EQ(EnableServerLogins(), 0);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{
                           "QZEnableFileServerLogin connection=7", "QZDSLogout context=5",
                           "QZCCCloseConn connection=7", "QZDSFreeContext context=5",
                           "QZCallsTerm"}));
  EXPECT_EQ(toolkitSettings.loginsDisabledNow, 0u);
  EXPECT_EQ(EnableServerLogins(), -1);  // closed already
  EXPECT_TRUE(TakeLog().empty());
  // The libraries stay bound for the next session.
  EXPECT_TRUE(LibraryMapped(SERVER_CALLS_LIBRARY));
}

TEST_F(ServerLogin, EachFailureReleasesWhatWasOpen) {
  // The release order when opening fails after the connection exists: QZCallsTerm comes before
  // QZDSFreeContext. Closing a complete session frees the context first, as the
  // QZDisableFileServerLogin case expects.
  const std::vector<std::string> closeTermFree = {
      "QZCCCloseConn connection=7", "QZCallsTerm", "QZDSFreeContext context=5"};
  // Each log includes the failing call itself and then only the releases for what was already
  // open. When QZDSCreateContextHandle fails there is no context to free, so QZCallsTerm alone
  // follows; when QZCCOpenConnByName fails the context is freed but no connection is closed.
  // QZDSSetContext is called twice and fails at its first call, hence Prefix(5).
  const struct {
    const char *failing;
    const char *message;
    std::vector<std::string> log;
  } kCases[] = {
      {"QZCallsInit=3", "QZCallsInit failed. ccode = 3, 0x3\n", {"QZCallsInit", "QZCallsTerm"}},
      {"QZDSCreateContextHandle=0x8801", "Unable to create context handle. ccode = 34817, 0x8801\n",
       Plus(Prefix(2), {"QZCallsTerm"})},
      {"QZCCOpenConnByName=0x89FC", "QZCCOpenConnByName failed. ccode = 35324, 0x89fc\n",
       Plus(Prefix(3), {"QZCallsTerm", "QZDSFreeContext context=5"})},
      {"QZCCGetConnInfo=7", "QZCCGetConnInfo failed. ccode = 7, 0x7\n",
       Plus(Prefix(4), closeTermFree)},
      {"QZDSSetContext=9", "QLP_QZDSSetContext failed. ccode = 9, 0x9\n",
       Plus(Prefix(5), closeTermFree)},
      {"QZDSGetContext=0xFFFFFFFE", "QZDSGetContext failed : -2, 0xfffffffe\n",
       Plus(Prefix(6), closeTermFree)},
      {"QZDSAuthenticateConn=0x89DE", "QZDSAuthenticateConn fails: 35294. 0x89de\n",
       Plus(Prefix(9), Plus({"QZDSLogout context=5"}, closeTermFree))},
      {"QZDisableFileServerLogin=0xC6", "QZDisableFileServerLogin returned 0xc6\n",
       Plus(kOpening, {"QZDisableFileServerLogin connection=7", "QZDSLogout context=5",
                       "QZCCCloseConn connection=7", "QZDSFreeContext context=5",
                       "QZCallsTerm"})},
      // The login's own answer is not used: the authentication decides.
      {"QZDSLoginEx=5", nullptr, Plus(kOpening, {"QZDisableFileServerLogin connection=7"})},
  };
  for (const auto &c : kCases) {
    setenv("SERVERLOGIN_STANDIN_FAIL", c.failing, 1);
    StderrCapture capture;
    int32_t result = DisableServerLogins(ctx_, "alpha");
    std::string text = capture.Text();
    // A null message marks the case that must succeed, so its session has to be closed here before
    // the next one can open.
    if (c.message == nullptr) {
      EXPECT_EQ(result, 0) << c.failing;
      EXPECT_EQ(EnableServerLogins(), 0);
      std::vector<std::string> log = TakeLog();
      // Cuts off the five closing calls that EnableServerLogins logged, leaving the ten of the
      // opening and the disabling. A log that is too short is padded with empty lines and fails
      // the comparison.
      log.resize(c.log.size());
      EXPECT_EQ(log, c.log) << c.failing;
      continue;
    }
    EXPECT_EQ(result, -1) << c.failing;
    EXPECT_EQ(text, std::string("\ncbackup: ") + c.message + "\n") << c.failing;
    // Compared as one text so that gtest can print a line by line difference.
    EXPECT_EQ(Joined(TakeLog()), Joined(c.log)) << c.failing;
    // Nothing is left open: the next session opens from the start.
    EXPECT_EQ(EnableServerLogins(), -1) << c.failing;
  }
}

TEST_F(ServerLogin, WrongPasswordIsDeniedAndNeverLogged) {
  setenv("SERVERLOGIN_STANDIN_PASSWORD", "another", 1);
  StderrCapture capture;
  EXPECT_EQ(DisableServerLogins(ctx_, "alpha"), -1);
  EXPECT_NE(capture.Text().find("QZDSAuthenticateConn fails: 35294. 0x89de"), std::string::npos);
  std::string log = Joined(TakeLog());
  EXPECT_NE(log.find("password=wrong"), std::string::npos);
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  EXPECT_NE(log.find("QZDSLogout context=5"), std::string::npos);
}

TEST_F(ServerLogin, MissingLibraryOrFunctionBindsNothing) {
  // Used for both libraries in turn, so the first must be moved back before the second is moved
  // away. It must lie on the same file system as they do, since rename cannot cross to another.
  const char kSaved[] = "/opt/corvane/lib64/saved.so.1";
  // Earlier tests leave the libraries bound, and the checks below mean something only if none is
  // mapped at the start.
  UnloadServerClientLibraries();
  ASSERT_FALSE(LibraryMapped(SERVER_CALLS_LIBRARY));

  ASSERT_EQ(rename(SERVER_DIRECTORY_LIBRARY, kSaved), 0);
  {
    StderrCapture capture;
    EXPECT_EQ(LoadServerClientLibraries(), -1);
    EXPECT_EQ(capture.Text(), std::string("\ncbackup: Unable to dynamically open QLP library ") +
                                  SERVER_DIRECTORY_LIBRARY + "\n");
  }
  EXPECT_FALSE(LibraryMapped(SERVER_CALLS_LIBRARY));  // the one opened before is closed
  {
    StderrCapture capture;
    EXPECT_EQ(DisableServerLogins(ctx_, "alpha"), -1);
    capture.Text();
  }
  // The session attempt failed while loading, before even QZCallsInit.
  EXPECT_TRUE(TakeLog().empty());
  ASSERT_EQ(rename(kSaved, SERVER_DIRECTORY_LIBRARY), 0);

  // A library that lacks one of its functions.
  ASSERT_NE(g_noInfoLibrary, nullptr);
  ASSERT_EQ(rename(SERVER_CONNECTION_LIBRARY, kSaved), 0);
  // Puts a library that opens but lacks a function at the fixed path, so loading fails at the
  // symbol lookup and not at the open.
  ASSERT_EQ(symlink(g_noInfoLibrary, SERVER_CONNECTION_LIBRARY), 0);
  EXPECT_EQ(LoadServerClientLibraries(), -1);
  EXPECT_FALSE(LibraryMapped(SERVER_CALLS_LIBRARY));
  EXPECT_FALSE(LibraryMapped("libqzconn-noinfo"));
  // Removes only the link; the library it leads to stays.
  unlink(SERVER_CONNECTION_LIBRARY);
  ASSERT_EQ(rename(kSaved, SERVER_CONNECTION_LIBRARY), 0);

  // Once all are back, they bind.
  EXPECT_EQ(LoadServerClientLibraries(), 0);
  EXPECT_EQ(DisableServerLogins(ctx_, "alpha"), 0);
  EXPECT_EQ(EnableServerLogins(), 0);
  UnloadServerClientLibraries();
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already taken its own switches out of argv, so the first argument left is
  // the library path.
  if (argc > 1) g_noInfoLibrary = argv[1];
  return RUN_ALL_TESTS();
}
