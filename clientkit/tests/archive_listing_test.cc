// archive_listing_test.cc: listings of real archives: the session label,
// one line per data set in the restore form, and archives that are no
// archives or are damaged.

#include <string>
#include <vector>

#include "archive_fixture.h"
#include "client_restore.h"
#include "stderr_capture.h"
#include "toolkit_settings.h"

namespace {

// Runs ListArchive on archives written through the fixture and keeps its result code, standard
// output and standard error apart for comparison. Every test goes through List, which also checks
// that the archive was closed and its transfer buffer released, on failure as on success. List
// mode is a global setting, so the fixture switches it on before each test and puts the saved
// settings back afterwards.
struct Listing {
  uint32_t result = 0;
  std::string out;
  std::string err;
};

class ArchiveListingTest : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    // Saved before the change below; the other way round, TearDown would leave list mode on for
    // later tests.
    saved_ = toolkitSettings;
    toolkitSettings.listMode = 1;
  }
  void TearDown() override {
    toolkitSettings = saved_;
    ArchiveTest::TearDown();
  }

  // A whole archive of `sets` under `label`.
  static uint32_t WriteLabelled(const std::string &archive, const char *label,
                                const std::vector<DataSet> &sets) {
    ClientContext *ctx = NewContext(archive, label);
    // For archives whose child names are full paths. The test with bare names writes through
    // WriteArchive, which leaves this setting alone, and there the listing puts the parent in
    // front.
    ctx->scanControl.childTerminalNameOnly = 0;
    uint32_t rc = StartBackupSession(ctx);
    if (rc == 0) rc = WriteSets(ctx, sets);
    // Called even after a failure, whose code still takes precedence in the return value.
    uint32_t finish = FinishBackupSession(ctx);
    FreeClientContext(ctx);
    return rc != 0 ? rc : finish;
  }

  static Listing List(const std::string &archive) {
    // The empty label means that a session name in the listing must come from the archive.
    ClientContext *ctx = NewContext(archive, "");
    Listing l;
    {
      // Both captures live only in this block, so their text is taken before it ends and the
      // checks follow outside.
      krv_test::FdCapture out(stdout, STDOUT_FILENO);
      StderrCapture err;
      l.result = ListArchive(ctx);
      l.err = err.Text();
      l.out = out.Text();
    }
    EXPECT_EQ(ctx->archiveFd, CLIENT_NO_ARCHIVE);
    EXPECT_EQ(ctx->transferBuffer, nullptr);
    FreeClientContext(ctx);
    return l;
  }

  // 200000 bytes run past the second transfer buffer, so a cut in that buffer falls inside
  // /home/big and before /srv/. The empty /srv/x shows that a set without data is still listed.
  const std::vector<DataSet> sets_ = {
      {"/home/", RandomBytes(10, 1), true},
      {"/home/big", RandomBytes(200000, 2), false},
      {"/home/small", RandomBytes(5, 3), false},
      {"/srv/", RandomBytes(10, 4), true},
      {"/srv/x", {}, false},
  };
  ToolkitSettings saved_;
};

TEST_F(ArchiveListingTest, ListsTheLabelAndEveryDataSet) {
  struct Row {
    const char *label;
    const char *heading;
  } rows[] = {
      {"nightly", "\nSession Name: nightly\n"},
      {"", "\nSession Name: <none>\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.heading);
    ASSERT_EQ(WriteLabelled(Path("l.sidf"), row.label, sets_), 0u);
    Listing l = List(Path("l.sidf"));
    EXPECT_EQ(l.result, 0u) << l.err;
    EXPECT_EQ(l.out, std::string(row.heading) +
                         "\n/home/ ... \n/home/big ... \n/home/small ... \n/srv/ ... \n/srv/x ... \n");
  }
}

TEST_F(ArchiveListingTest, ChildrenWithoutFullPathsAreListedUnderTheirParent) {
  ASSERT_EQ(WriteArchive(Path("t.sidf"), {{"/home/", {1}, true},
                                          {"a", {2}, false},
                                          {"/srv/", {3}, true},
                                          {"b", {}, false}}),
            0u);
  Listing l = List(Path("t.sidf"));
  EXPECT_EQ(l.result, 0u) << l.err;
  // The prefix follows the latest parent: "a" after "/home/" gives /home/a, and "b" after "/srv/"
  // gives /srv/b. These child lines carry no " ... ".
  EXPECT_EQ(l.out, "\nSession Name: nightly\n\n/home/ ... \n/home/a\n/srv/ ... \n/srv/b\n");
}

TEST_F(ArchiveListingTest, WhatIsNoArchiveOrIsDamagedIsReported) {
  ASSERT_EQ(WriteLabelled(Path("good.sidf"), "nightly", sets_), 0u);
  const Bytes good = ReadFile(Path("good.sidf"));
  // The first two rows fail before any name is listed. The third fails later, so the names met
  // before the cut must still be printed although the result is 69.
  struct Row {
    const char *what;
    size_t keep;            // bytes kept; 0: all
    bool zeroFirstBlock;
    uint32_t result;
    const char *message;
    std::vector<std::string> listed;
  } rows[] = {
      {"not an archive", 0, true, 1, "This does not look like a cbackup archive", {}},
      {"shorter than a header block", 100, false, 69, "Error while reading from archive", {}},
      {"cut in the second buffer", 2 * CLIENT_HEADER_BLOCK_SIZE + CLIENT_TRANSFER_BUFFER_SIZE + 500,
       false, 69, "Error while reading from archive", {"/home/", "/home/big"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Bytes bytes = good;
    if (row.keep != 0) bytes.resize(row.keep);
    if (row.zeroFirstBlock) std::fill(bytes.begin(), bytes.begin() + CLIENT_HEADER_BLOCK_SIZE, 0);
    WriteFile(Path("bad.sidf"), bytes);
    Listing l = List(Path("bad.sidf"));
    EXPECT_EQ(l.result, row.result);
    EXPECT_NE(l.err.find(row.message), std::string::npos) << l.err;
    for (const std::string &name : row.listed)
      EXPECT_NE(l.out.find("\n" + name + " ... "), std::string::npos) << l.out;
    // Holds for all rows: /srv/ is stored after the cut, or nothing is listed.
    EXPECT_EQ(l.out.find("/srv/"), std::string::npos) << l.out;
  }
}

TEST_F(ArchiveListingTest, MissingArchiveFileIsReported) {
  Listing l = List(Path("absent.sidf"));
  EXPECT_EQ(l.result, 1u);
  // The heading must not appear when the archive cannot be opened.
  EXPECT_EQ(l.out.find("Session Name"), std::string::npos);
}

}  // namespace
