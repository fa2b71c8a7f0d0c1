// client_context_test.cc: a new context's defaults, the scan control as it
// travels, what freeing releases, and the calls that need a target service
// when there is none.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client_context.h"
#include "client_names.h"
#include "name_list_fixture.h"
#include "stderr_capture.h"
#include "toolkit_settings.h"

// Checks a client context through its life: the defaults it is created with, the raw bytes of its
// scan control, and the release of all that is hung on it. The rename list is tested apart from a
// context, on pairs that live on the stack. The WithoutTarget fixture then makes a context that is
// never connected and runs the calls that would ask a target service, checking their return codes,
// their reports on standard error and the fields they must leave alone. The C function declared
// here lets one test confirm that C code links with the toolkit's headers.
extern "C" int clientkit_c_context(void);

namespace {

TEST(ClientContext, HeadersServeCallersWrittenInC) { EXPECT_EQ(clientkit_c_context(), 1); }

TEST(ClientContext, NewContextHasTheDefaults) {
  ClientContext *ctx = CreateClientContext();
  ASSERT_NE(ctx, nullptr);
  EXPECT_NE(ctx->dataBuffer, nullptr);
  ASSERT_NE(ctx->backupOptions, nullptr);
  ASSERT_NE(ctx->restoreOptions, nullptr);
  EXPECT_EQ(ctx->backupOptions->writeArchive, 1u);
  EXPECT_EQ(ctx->backupOptions->volumeNumber, 1u);
  EXPECT_EQ(ctx->backupOptions->appendArchive, 0u);
  EXPECT_EQ(ctx->restoreOptions->overwrite, 1u);
  EXPECT_EQ(ctx->restoreOptions->effectiveOverwrite, 1u);
  EXPECT_EQ(ctx->restoreOptions->volumeNumber, 1u);
  EXPECT_EQ(ctx->restoreOptions->renameList, nullptr);
  EXPECT_EQ(ctx->archiveFd, CLIENT_NO_ARCHIVE) << "descriptor 0 is standard input";
  EXPECT_EQ(ctx->connection, 0u);
  EXPECT_EQ(ctx->reconnectPolicy, nullptr);
  EXPECT_EQ(ctx->checkpointName, nullptr);
  EXPECT_EQ(ctx->transferBuffer, nullptr);
  EXPECT_EQ(ctx->scanControl.bufferSize, 64u);
  FreeClientContext(ctx);
  // Freeing a null context must be harmless; the fixture's TearDown relies on it when creation
  // fails.
  FreeClientContext(nullptr);
}

TEST(ClientContext, ScanControlBytesAreWhatTheAgentReads) {
  ScanControl control;
  // The 0xEE fill exposes a byte that InitScanControl leaves unset, since all 64 bytes are
  // compared, reserved ones included.
  memset(&control, 0xEE, sizeof(control));
  InitScanControl(&control);
  unsigned char expected[64] = {};
  expected[0] = 64;           // buffer size
  expected[2] = 61;           // control size
  // Low byte first: 0x2000 at offset 4 is stored as 00 20, which puts 0x20 at offset 5.
  expected[5] = 0x20;         // scan type 0x2000
  expected[40] = 1;           // child terminal names only
  expected[43] = 1;           // skipped-data-sets file
  memset(expected + 52, 0xFF, 8);  // scan-child and return name spaces -1
  EXPECT_EQ(memcmp(&control, expected, sizeof(expected)), 0);
}

TEST(ClientContext, FreeReleasesEverythingItOwns) {
  // Run under the leak checker: anything left behind fails the test.
  ClientContext *ctx = CreateClientContext();
  ASSERT_NE(ctx, nullptr);
  // A new context has no policy, so one is added here to give the free something to release.
  ctx->reconnectPolicy = CreateReconnectPolicy();
  ASSERT_NE(ctx->reconnectPolicy, nullptr);
  EXPECT_EQ(ctx->reconnectPolicy->tries, 10u);
  EXPECT_EQ(ctx->reconnectPolicy->pauseSeconds, 30u);
  EXPECT_EQ(ctx->reconnectPolicy->firstWaitMinutes, 1u);
  QZKRPutOneName(&ctx->selectionList, 2, 5, 0, nullptr, "/", "/a");
  QZKRPutOneName(&ctx->backupOptions->startNames, 2, 0, 0, nullptr, "/", "/b");
  ctx->checkpointName = strdup("/b/c");
  ctx->transferBuffer = static_cast<uint8_t *>(malloc(65536));
  ctx->mediaHeaderBlock = static_cast<uint8_t *>(malloc(4096));
  // Three pairs make the free walk the list and release both names of each; calloc leaves the
  // other fields zero.
  for (int i = 0; i < 3; ++i) {
    auto *pair = static_cast<RenamePair *>(calloc(1, sizeof(RenamePair)));
    pair->oldNameUtf8 = strdup("/old");
    pair->newNameUtf8 = strdup("/new");
    AppendRenamePair(&ctx->restoreOptions->renameList, pair);
  }
  // The text is copied without a terminator; length tells how much of it counts.
  memcpy(ctx->password.text, "secret", 6);
  ctx->password.length = 6;
  FreeClientContext(ctx);
}

TEST(RenameList, AppendKeepsOrder) {
  RenamePair a{}, b{}, c{};
  // If the link were kept, the list would run a, b, a and never end.
  b.next = &a;  // a stale link must not survive the append
  RenamePair *head = nullptr;
  AppendRenamePair(&head, &a);
  AppendRenamePair(&head, &b);
  AppendRenamePair(&head, &c);
  ASSERT_EQ(head, &a);
  EXPECT_EQ(a.next, &b);
  EXPECT_EQ(b.next, &c);
  EXPECT_EQ(c.next, nullptr);
  // A null list or a null pair must be ignored without a crash.
  AppendRenamePair(nullptr, &a);
  AppendRenamePair(&head, nullptr);
}

// Without a target service every call that needs one fails, reports, and
// leaves the context as it was.
class WithoutTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDebugLevel(0);
    // The name set here is the "cbackup: " prefix that the tests look for in reports. It lives
    // outside the context, so TearDown clears it separately.
    SetModuleName("cbackup");
    ctx_ = CreateClientContext();
    ASSERT_NE(ctx_, nullptr);
    ctx_->utf8NameSpaces = 1;  // names go in unchanged
  }
  void TearDown() override {
    FreeClientContext(ctx_);
    SetModuleName("");
  }
  ClientContext *ctx_ = nullptr;
};

TEST_F(WithoutTarget, SelectionAndRenameCallsFailCleanly) {
  QZKRNameCursor *cursor = nullptr;
  StderrCapture capture;
  EXPECT_NE(AddSelectionListEntry(ctx_, "/vol/dir", 2, 5, &cursor), 0u);
  EXPECT_NE(AddRenamePair(ctx_, "/a", "/b", 2), 0u);
  std::string text = capture.Text();
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(ctx_->selectionList, nullptr);
  EXPECT_EQ(ctx_->restoreOptions->renameList, nullptr);
  EXPECT_NE(text.find("cbackup: "), std::string::npos) << "failure not reported: " << text;
  // Missing arguments get their own code, unlike the failures above, where the arguments were fine
  // but there was no target.
  EXPECT_EQ(AddSelectionListEntry(ctx_, nullptr, 2, 5, &cursor), UTIL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(AddRenamePair(nullptr, "/a", "/b", 2), UTIL_ERR_INVALID_PARAMETER);
}

TEST_F(WithoutTarget, NameSpaceFallsBackAndProbeLeavesByteNames) {
  strcpy(ctx_->agentName, "node1.Linux File System");
  EXPECT_EQ(GetTargetNameSpace(ctx_), 2u);  // asked of nobody
  strcpy(ctx_->agentName, "node1.Other Service");
  // Undoes SetUp's value, so that the probe starts from byte names.
  ctx_->utf8NameSpaces = 0;
  StderrCapture capture;
  EXPECT_EQ(GetTargetNameSpace(ctx_), 4u);
  // A probe that gets no answer is no error: it returns 0 and keeps byte names.
  EXPECT_EQ(ProbeUtf8NameSpace(ctx_), 0u);
  // Called for its effect of ending the capture; the text itself isn't checked.
  capture.Text();
  EXPECT_EQ(ctx_->utf8NameSpaces, 0u);
  EXPECT_EQ(ctx_->scanControl.returnNameSpace, -1);
}

TEST_F(WithoutTarget, CheckpointParent) {
  char *parent = nullptr;
  ctx_->checkpointName = strdup("/vol/dir/");
  ASSERT_EQ(GetCheckpointParent(ctx_, &parent), 0u);  // a directory is its own parent
  EXPECT_STREQ(parent, "/vol/dir/");
  // The result is the caller's to free. parent keeps its old address, so the null check after the
  // next call proves that a failing call clears it.
  free(parent);

  free(ctx_->checkpointName);
  ctx_->checkpointName = strdup("/vol/dir/file");
  // Without a trailing slash the name isn't taken as its own parent, and with no target the call
  // fails.
  StderrCapture capture;
  EXPECT_EQ(GetCheckpointParent(ctx_, &parent), CLIENT_ERR_CHECKPOINT);
  EXPECT_EQ(parent, nullptr);
  free(ctx_->checkpointName);
  ctx_->checkpointName = nullptr;
  EXPECT_EQ(GetCheckpointParent(ctx_, &parent), CLIENT_ERR_CHECKPOINT);
  std::string text = capture.Text();
  EXPECT_NE(text.find("Unable to checkpoint at /vol/dir/file\n"), std::string::npos) << text;
}

}  // namespace
