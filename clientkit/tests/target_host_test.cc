// target_host_test.cc: the toolkit's name calls against the real agent,
// reached through the transport as a client reaches it: libvornfs.so is
// loaded as the daemon loads it, served on the daemon's local socket, and
// a test account logs in. Runs inside the test sandbox only (the agent and
// the socket use fixed paths under /etc and /var).
//
// Usage: clientkit_target_host <path of libvornfs.so>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "charconv.h"
#include "client_context.h"
#include "client_names.h"
#include "client_output.h"
#include "krv_wire_client.h"
#include "pelk_transport.h"
#include "stderr_capture.h"
#include "toolkit_settings.h"

namespace {

// Runs the toolkit's name functions against a live agent in the same process. The first test to
// reach SetUp loads the agent library, initializes it and opens the local socket; later tests
// reuse them through g_library and g_host. Each test then gets its own ClientContext, connected
// and logged in with the account from KRV_TEST_USER and KRV_TEST_PASSWORD, and TearDown releases
// the connection before the context. The agent outlives the single tests and is shut down in main,
// after the transport.
const char *g_libraryPath = nullptr;
void *g_library = nullptr;
std::string g_host;

// RTLD_NOW makes an unresolved function fail at dlopen instead of at its first call, and
// RTLD_GLOBAL offers the library's symbols to libraries loaded later. RTLD_DEEPBIND makes the
// library prefer its own symbols to those of this program with the same name; defining
// KRV_HOST_NO_DEEPBIND leaves it out.
constexpr int kLoadFlags = RTLD_NOW | RTLD_GLOBAL
#ifndef KRV_HOST_NO_DEEPBIND
                           | RTLD_DEEPBIND
#endif
    ;

bool InSandbox() {
  const char *flag = getenv("KRV_SANDBOX");
  return flag != nullptr && strcmp(flag, "1") == 0;
}

// Starts the agent once for the whole run and serves it on the local
// socket; false (with the reason printed) when that fails.
bool StartAgentAndSocket() {
  if (g_library != nullptr) return true;
  // mkdir creates one level at a time, so each parent comes first. The results are ignored because
  // a directory may exist already; if the path cannot be used, the fopen below fails.
  mkdir("/etc/opt", 0755);
  mkdir("/etc/opt/corvane", 0755);
  mkdir("/etc/opt/corvane/krv", 0755);
  FILE *config = fopen("/etc/opt/corvane/krv/vornfs.conf", "w");
  if (config == nullptr) return false;
  fputs("useCodeset=UTF-8\n", config);
  fclose(config);
  g_library = dlopen(g_libraryPath, kLoadFlags);
  if (g_library == nullptr) {
    fprintf(stderr, "%s\n", dlerror());
    return false;
  }
  auto init = reinterpret_cast<int32_t (*)(int32_t, int32_t, char **)>(dlsym(g_library, "VORNInit"));
  // A writable array, because the argument list takes char pointers that are not const. The list
  // ends with a null pointer as main's does, and the count of 1 leaves that out.
  char program[] = "pelkd";
  char *argv[] = {program, nullptr};
  if (init == nullptr || init(0, 1, argv) != 0) return false;
  mkdir("/var/opt", 0755);
  mkdir("/var/opt/corvane", 0755);
  mkdir("/var/opt/corvane/krv", 0755);
  if (PELKTransportListenLocal(PELK_TRANSPORT_SOCKET_PATH) != 0) return false;
  // The zeroed buffer and the size less one keep the name terminated even if gethostname cuts it.
  char host[256] = "";
  gethostname(host, sizeof(host) - 1);
  g_host = host;
  return true;
}

class TargetHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InSandbox()) FAIL() << "run this test through tests/sandbox/krv-sandbox";
    // Null when the program was started without the library path.
    ASSERT_NE(g_libraryPath, nullptr);
    ASSERT_TRUE(StartAgentAndSocket());
    ASSERT_EQ(KRInitUniLibrary("UTF-8"), 0);
    SetDebugLevel(0);
    SetModuleName("cbackup");
    ctx_ = CreateClientContext();
    ASSERT_NE(ctx_, nullptr);
    std::string agent = g_host + ".Linux File System";
    strcpy(ctx_->agentName, agent.c_str());
    // This call fills in the connection that the login below uses, so the two cannot change
    // places.
    ASSERT_EQ(QZKRConnectToVORN(ctx_->agentName, &ctx_->connection), 0u);
    const char *user = getenv("KRV_TEST_USER");
    const char *password = getenv("KRV_TEST_PASSWORD");
    ASSERT_NE(user, nullptr);
    ASSERT_NE(password, nullptr);
    ctx_->password.length = static_cast<uint16_t>(strlen(password));
    memcpy(ctx_->password.text, password, ctx_->password.length);
    ASSERT_EQ(QZKRTSConnectToTargetServiceEx(&ctx_->connection, g_host.c_str(), user,
                                             &ctx_->password, 1),
              0u);
    ctx_->nameSpace = CLIENT_NS_NFS;
  }
  void TearDown() override {
    // SetUp can stop before the context exists, and TearDown runs even then.
    if (ctx_ == nullptr) return;
    // Nonzero once the agent was reached, even if the login after it failed.
    if (ctx_->connection != 0) QZKRTSReleaseTargetService(&ctx_->connection);
    FreeClientContext(ctx_);
  }
  ClientContext *ctx_ = nullptr;
};

TEST_F(TargetHost, NameSpaceComesFromTheFirstResource) {
  EXPECT_EQ(GetTargetNameSpace(ctx_), CLIENT_NS_NFS);  // a Linux agent, asked of nobody
  // With this name the agent no longer passes for a Linux one, so the second answer has to come
  // from the target. The connection itself is unchanged.
  strcpy(ctx_->agentName, "node.Other Service");
  // The sandbox's first resource "/" offers only the NFS name space.
  EXPECT_EQ(GetTargetNameSpace(ctx_), CLIENT_NS_NFS);
}

TEST_F(TargetHost, ProbeSwitchesToUtf8NamesAndTheSelectionListUsesThem) {
  EXPECT_EQ(ProbeUtf8NameSpace(ctx_), 0u);
  ASSERT_EQ(ctx_->utf8NameSpaces, 1u);
  EXPECT_EQ(ctx_->scanControl.returnNameSpace, CLIENT_RETURN_NS_UTF8);

  // One cursor serves both additions and is closed once after them; the walk below uses a cursor
  // of its own.
  QZKRNameCursor *cursor = nullptr;
  ASSERT_EQ(AddSelectionListEntry(ctx_, "/var/tmp", CLIENT_NS_NFS, 5, &cursor), 0u);
  ASSERT_EQ(AddSelectionListEntry(ctx_, "*.o", CLIENT_NS_NFS, 8, &cursor), 0u);
  QZKRCloseName(cursor);

  QZKRNameInfo info{};
  QZKRNameCursor *walk = nullptr;
  ASSERT_EQ(QZKRGetFirstName(ctx_->selectionList, &info, &walk), 0u);
  EXPECT_STREQ(info.name, "/var/tmp");
  // Added as CLIENT_NS_NFS but stored as 258, its UTF-8 counterpart, because the probe switched
  // the context to UTF-8 names.
  EXPECT_EQ(info.nameSpace, 258);
  EXPECT_EQ(info.selectionType, 5);
  EXPECT_STREQ(info.pathSeparator, "/");
  ASSERT_EQ(QZKRGetNextName(walk, &info), 0u);
  EXPECT_STREQ(info.name, "*.o");
  EXPECT_EQ(info.selectionType, 8);
  EXPECT_EQ(QZKRGetNextName(walk, &info), UTIL_ERR_END_OF_LIST);
  QZKRCloseName(walk);
}

TEST_F(TargetHost, RenamePairsHoldTheTargetsFixedNamesInOrder) {
  ASSERT_EQ(AddRenamePair(ctx_, "/old/dir", "/new/dir", CLIENT_NS_NFS), 0u);
  ASSERT_EQ(AddRenamePair(ctx_, "/second", "/other", CLIENT_NS_NFS), 0u);
  RenamePair *first = ctx_->restoreOptions->renameList;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->next, nullptr);
  // Exactly two pairs, with the later one appended behind the first.
  EXPECT_EQ(first->next->next, nullptr);
  EXPECT_EQ(first->nameSpace, CLIENT_NS_NFS);
  // Fixed as parents: with their closing separator.
  EXPECT_STREQ(first->oldNameUtf8, "/old/dir/");
  EXPECT_STREQ(first->newNameUtf8, "/new/dir/");
  EXPECT_STREQ(first->next->oldNameUtf8, "/second/");
}

TEST_F(TargetHost, CheckpointParentIsSplitByTheTarget) {
  ctx_->checkpointName = strdup("/var/tmp/file");
  // The result is an allocated string that the caller frees.
  char *parent = nullptr;
  ASSERT_EQ(GetCheckpointParent(ctx_, &parent), 0u);
  EXPECT_STREQ(parent, "/var/tmp/");
  free(parent);
}

TEST_F(TargetHost, OverlongFullPathIsReportedAsParentAndChild) {
  ctx_->scanControl.childTerminalNameOnly = 0;
  // The parent is 3002 characters long with its two separators and the child 300. The report must
  // show the parent whole and the child cut to 256.
  const std::string parent = "/" + std::string(3000, 'd') + "/";
  const std::string child(300, 'f');
  void *list = nullptr;
  ASSERT_EQ(QZKRPutOneName(&list, 258, 0, 0, nullptr, "/", (parent + child).c_str()), 0u);
  char *remembered = nullptr;
  StderrCapture capture;
  ReportDataSetError(0xFFFDFFDCu, "QZKRTSOpenDataSetForBackup", 0, &remembered, ctx_, 1, list);
  std::string text = capture.Text();
  free(list);
  std::string expected = "\ncbackup: Failed to backup: " + parent + " ... " +
                         std::string(256, 'f') + "\ncbackup: Received error: 0xfffdffdc";
  // Only the start is compared, so what the message says after the error code is left open.
  EXPECT_EQ(text.substr(0, expected.size()), expected);
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) g_libraryPath = argv[1];
  int result = RUN_ALL_TESTS();
  // Stops the transport before the agent it serves, so that VORNShutdown does not run while
  // clients can still be served.
  PELKTransportShutdown();
  // Null if no test got as far as loading the agent.
  if (g_library != nullptr) {
    auto shutdown = reinterpret_cast<int32_t (*)()>(dlsym(g_library, "VORNShutdown"));
    if (shutdown != nullptr) shutdown();
  }
  return result;
}
