// restore_engine_test.cc: restores of real archives, written with the
// archive writer, into a scripted target service: parents and children
// opened under the right handles, data written in order, renames, extract
// lists, failures of single data sets and damaged archives.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive_fixture.h"
#include "client_names.h"
#include "client_output.h"
#include "client_restore.h"
#include "fake_restore_target.h"
#include "krvut_names.h"
#include "stderr_capture.h"
#include "toolkit_settings.h"

namespace {

// Offset of the first record of the transfer buffer at `at`.
size_t FirstRecord(const Bytes &file, size_t at) {
  // Steps over the fields in front of the records, up to and including the closing
  // ARCHIVE_FID_TRANSFER_BUFFER field, the one without data. A field that cannot be decoded gives
  // 0, which a caller cannot take for a record's offset as the archive starts with header blocks.
  KRDFFieldInfo f;
  do {
    if (KRDFGetNextField(file.data() + at, CLIENT_TRANSFER_BUFFER_SIZE, &f) != UTIL_OK) return 0;
    at += f.consumed;
  } while (!(f.fid == ARCHIVE_FID_TRANSFER_BUFFER && f.dataSize == 0));
  return at;
}

// What one run left behind, copied out before its context is freed. When the session cannot be
// opened, `result` stays 0 and `ok` stays -1, so a zero result alone does not prove that a restore
// ran; a test has to look at `ok` or at the target as well.
struct Outcome {
  uint32_t result = 0;
  int32_t ok = -1;
  std::string err;
  uint32_t dataSets = 0;
  uint64_t bytes = 0;
};

// An extract list of libkrvut, freed with the test.
class ExtractList {
 public:
  explicit ExtractList(const std::vector<std::string> &names) {
    QZKRInitList(&list_);
    for (const std::string &n : names) QZKRAppendToList(&list_, n.c_str(), 2);
  }
  ~ExtractList() { QZKRDestroyList(&list_); }
  // toolkitSettings is given this raw address, so the object has to outlive the restore that uses
  // it, and the setting has to be cleared or replaced afterwards.
  void *get() { return &list_; }

 private:
  QZKRList list_{};
};

// Each test starts with a fresh a.sidf, written from `sets_`, and may change the global
// toolkitSettings freely, since TearDown puts back the copy taken in SetUp.
class RestoreEngineTest : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    saved_ = toolkitSettings;
    ASSERT_EQ(WriteFullPaths(Path("a.sidf"), sets_), 0u);
  }

  // An archive whose children carry their full paths, as a backup scan
  // that returns whole names writes it.
  static uint32_t WriteFullPaths(const std::string &archive, const std::vector<DataSet> &sets) {
    ClientContext *ctx = NewContext(archive);
    // Set before the session starts, so that the whole archive is written with one form of names.
    ctx->scanControl.childTerminalNameOnly = 0;
    uint32_t rc = StartBackupSession(ctx);
    if (rc == 0) rc = WriteSets(ctx, sets);
    // The session is finished even after a failed start or write, and the context is freed on
    // every path. The first failure is the one returned; the code of the finish counts only when
    // all before it succeeded.
    uint32_t finish = FinishBackupSession(ctx);
    FreeClientContext(ctx);
    return rc != 0 ? rc : finish;
  }
  void TearDown() override {
    toolkitSettings = saved_;
    ArchiveTest::TearDown();
  }

  const DataSet &Set(const std::string &name) const {
    for (const DataSet &s : sets_)
      if (s.name == name) return s;
    // An unknown name yields an empty data set instead of a dangling reference. A comparison with
    // its data then passes only if nothing was written.
    static DataSet none;
    return none;
  }

  // Opens the session as a host does and restores it; `prepare` adjusts
  // the context first.
  template <typename Prepare>
  Outcome Restore(const std::string &archive, Prepare prepare) {
    // The order matters: `prepare` works on a fresh context before the session opens, the capture
    // covers both the opening and the run, and the figures are read before the context is freed.
    ClientContext *ctx = NewContext(archive);
    prepare(ctx);
    Outcome out;
    StderrCapture err;
    // PerformRestore runs only on an open session; otherwise `out` keeps its initial result and
    // `ok`.
    if (StartRestoreSession(ctx) == 0) out.result = PerformRestore(ctx, &out.ok);
    out.err = err.Text();
    out.dataSets = ctx->dataSetCount;
    out.bytes = ctx->totalBytes;
    // Checked for every run made through this helper, failed and damaged ones included: the
    // archive is closed and the selection list is gone by the time the engine returns.
    EXPECT_EQ(ctx->archiveFd, CLIENT_NO_ARCHIVE);
    EXPECT_EQ(ctx->selectionList, nullptr);
    FreeClientContext(ctx);
    return out;
  }
  Outcome Restore() {
    return Restore(Path("a.sidf"), [](ClientContext *) {});
  }

  // Parents stand before their children, the order in which a scan delivers them. /a/f1 is large
  // enough to be split over several records, while the others are small. Together they hold 10 +
  // 150000 + 100 + 20 + 50 = 150180 bytes in 5 data sets.
  const std::vector<DataSet> sets_ = {
      {"/a/", RandomBytes(10, 1), true},     {"/a/f1", RandomBytes(150000, 2), false},
      {"/a/f2", RandomBytes(100, 3), false}, {"/b/", RandomBytes(20, 4), true},
      {"/b/g", RandomBytes(50, 5), false},
  };
  ToolkitSettings saved_;
};

// The plain case, which the other tests vary: a parent stays open until its last child is closed,
// and data sets at the top open under handle 0.
TEST_F(RestoreEngineTest, RestoresEachDataSetUnderItsParentInOrder) {
  FakeRestoreTarget target;
  Outcome out = Restore(Path("a.sidf"), [](ClientContext *ctx) {
    ctx->dataSetCount = 99;  // the run's figures replace earlier ones
    // Gives the context a selection list of its own, so that the check in Restore() for a null
    // list shows that the run released it.
    ASSERT_EQ(QZKRPutOneName(&ctx->selectionList, 2, 0, 0, nullptr, "/", "/"), UTIL_OK);
  });
  EXPECT_EQ(out.result, 0u) << out.err;
  EXPECT_EQ(out.ok, 1);
  EXPECT_EQ(target.setOptions, 1);

  // /a/ closes only after /a/f2 and before /b/ opens. Closing it earlier would leave its children
  // with a handle that is no longer valid.
  const std::vector<std::string> events = {
      "open /a/",     "open /a/f1", "close /a/f1", "open /a/f2", "close /a/f2",
      "close /a/",    "open /b/",   "open /b/g",   "close /b/g", "close /b/"};
  EXPECT_EQ(target.events, events);
  EXPECT_TRUE(target.AllClosed());
  EXPECT_EQ(target.Opened("/a/")->parentHandle, 0u);
  EXPECT_EQ(target.Opened("/a/f1")->parentHandle, target.Opened("/a/")->handle);
  EXPECT_EQ(target.Opened("/a/f2")->parentHandle, target.Opened("/a/")->handle);
  EXPECT_EQ(target.Opened("/b/")->parentHandle, 0u);
  EXPECT_EQ(target.Opened("/b/g")->parentHandle, target.Opened("/b/")->handle);

  // Summed from the source data, so the engine's byte count must cover data only: 150180, without
  // names or record framing. The data set count must be 5, not 99 + 5.
  uint64_t total = 0;
  for (const DataSet &s : sets_) {
    EXPECT_TRUE(target.written[target.Opened(s.name)->handle] == s.data) << s.name;
    total += s.data.size();
  }
  EXPECT_GE(target.writes[target.Opened("/a/f1")->handle], 3) << "one write per record";
  EXPECT_EQ(out.dataSets, sets_.size());
  EXPECT_EQ(out.bytes, total);
  // The leading newline ties the match to the start of a line, where the name lines stand, so a
  // name in the middle of some other message does not count.
  EXPECT_NE(out.err.find("\n/a/f1"), std::string::npos) << out.err;
  EXPECT_NE(out.err.find("\n/b/g"), std::string::npos) << out.err;
}

// The low part of the mode says what happens to existing targets: 1 overwrites, 2 keeps, 4
// replaces if newer. The last applies to children only, so a parent still opens with 1. The seven
// switches of the last row add bits above that part: 0x100FD02 is 0x100FD00 plus the 2 of "keep
// existing".
TEST_F(RestoreEngineTest, OpenModeFollowsTheRestoreSwitches) {
  struct Row {
    const char *what;
    uint8_t overwrite;
    void (*set)(ToolkitSettings *);
    uint32_t parentMode;
    uint32_t childMode;
  } rows[] = {
      {"overwrite", 1, [](ToolkitSettings *) {}, 1, 1},
      {"keep existing", 0, [](ToolkitSettings *) {}, 2, 2},
      {"if newer", 1, [](ToolkitSettings *s) { s->restoreIfNewer = 1; }, 1, 4},
      {"every exclusion",
       0,
       [](ToolkitSettings *s) {
         s->excludeFileData = s->excludeTrustees = s->excludeDirectoryQuotas = 1;
         s->excludeUserQuotas = s->demigrate = s->deleteExistingTrustees = 1;
         s->deleteFileOnRestoreError = 1;
       },
       0x100FD02, 0x100FD02},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // Starts again from the saved settings, or a switch set by one row would leak into the modes
    // of the next.
    toolkitSettings = saved_;
    row.set(&toolkitSettings);
    FakeRestoreTarget target;
    Restore(Path("a.sidf"),
            [&](ClientContext *ctx) { ctx->restoreOptions->effectiveOverwrite = row.overwrite; });
    // Stops here if a data set was not opened, because the pointers that Opened() returns are used
    // unchecked below.
    ASSERT_EQ(target.opens.size(), sets_.size());
    EXPECT_EQ(target.Opened("/a/")->mode, row.parentMode);
    EXPECT_EQ(target.Opened("/a/f1")->mode, row.childMode);
  }
}

// A pair matches whole path elements only: /a renames /a/ and /a/f1 but leaves /ab/ and /ab/x
// alone. Of several matching pairs the first in the list wins, so /a becomes /d and not /e. A file
// renamed to another place, /a/f1 to /keep/one, still opens under the handle of its archived
// parent /a/.
TEST_F(RestoreEngineTest, RenamesReplaceAWholeLeadingPartOfTheName) {
  ASSERT_EQ(WriteFullPaths(Path("r.sidf"), {{"/a/", {1}, true},
                                          {"/a/f1", {2}, false},
                                          {"/ab/", {3}, true},
                                          {"/ab/x", {4}, false}}),
            0u);
  struct Row {
    const char *what;
    std::vector<std::pair<std::string, std::string>> pairs;
    bool utf8;
    std::vector<std::string> opened;
    int32_t renamedSpace;
  } rows[] = {
      {"directory", {{"/a", "/z"}}, false, {"/z/", "/z/f1", "/ab/", "/ab/x"}, 2},
      {"one file", {{"/a/f1", "/keep/one"}}, false, {"/a/", "/keep/one", "/ab/", "/ab/x"}, 2},
      {"first matching pair", {{"/ab", "/c"}, {"/a", "/d"}, {"/a", "/e"}}, false,
       {"/d/", "/d/f1", "/c/", "/c/x"}, 2},
      {"UTF-8 names", {{"/a/", "/y/"}}, true, {"/y/", "/y/f1", "/ab/", "/ab/x"}, 258},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    FakeRestoreTarget target;
    Outcome out = Restore(Path("r.sidf"), [&](ClientContext *ctx) {
      // Turns the name space passed to the target from 2 into 258; the names themselves are
      // matched in the same way.
      ctx->utf8NameSpaces = row.utf8 ? 1 : 0;
      for (const auto &p : row.pairs) {
        auto *pair = static_cast<RenamePair *>(calloc(1, sizeof(RenamePair)));
        pair->oldNameUtf8 = strdup(p.first.c_str());
        pair->newNameUtf8 = strdup(p.second.c_str());
        // The local names are the host's; here they are the same texts.
        pair->oldNameLocal = pair->oldNameUtf8;
        pair->newNameLocal = pair->newNameUtf8;
        AppendRenamePair(&ctx->restoreOptions->renameList, pair);
      }
    });
    EXPECT_EQ(out.result, 0u) << out.err;
    EXPECT_EQ(target.OpenedNames(), row.opened);
    // Index 1 is the child of the first directory in every row, and index 0 that directory, so
    // these checks follow one parent and child through the rename.
    EXPECT_EQ(target.Opened(row.opened[1])->nameSpace, row.renamedSpace);
    EXPECT_EQ(target.Opened(row.opened[1])->parentHandle, target.Opened(row.opened[0])->handle);
    // Name lines show the name the data set was restored as.
    EXPECT_NE(out.err.find("\n" + row.opened[1]), std::string::npos) << out.err;
  }
}

// A backup that started from a directory named without its closing
// separator records that name; a rename of the directory with one still
// moves it (else the restore would go over the original).
TEST_F(RestoreEngineTest, RenameMovesADirectoryNamedWithoutItsSeparator) {
  // The archive holds "/top" while the pair says "/top/" to "/new/". The directory must open as
  // "/new/", with its separator, and "/top/f" as "/new/f".
  ASSERT_EQ(WriteFullPaths(Path("s.sidf"), {{"/top", {1}, true}, {"/top/f", {2}, false}}), 0u);
  FakeRestoreTarget target;
  Outcome out = Restore(Path("s.sidf"), [&](ClientContext *ctx) {
    auto *pair = static_cast<RenamePair *>(calloc(1, sizeof(RenamePair)));
    pair->oldNameUtf8 = strdup("/top/");
    pair->newNameUtf8 = strdup("/new/");
    pair->oldNameLocal = pair->oldNameUtf8;
    pair->newNameLocal = pair->newNameUtf8;
    AppendRenamePair(&ctx->restoreOptions->renameList, pair);
  });
  EXPECT_EQ(out.result, 0u) << out.err;
  EXPECT_EQ(target.OpenedNames(), (std::vector<std::string>{"/new/", "/new/f"}));
}

// The two lists differ. A file entry also brings in the directory above it, and the order of the
// entries does not matter. An object entry selects exactly the data set of that name: "/a/f"
// selects nothing, though it is the start of /a/f1, and "/b/g" comes back without /b/.
TEST_F(RestoreEngineTest, ExtractListsSelectWhatIsRestored) {
  struct Row {
    const char *what;
    std::vector<std::string> files;
    std::vector<std::string> objects;
    std::vector<std::string> opened;
  } rows[] = {
      {"a file selects its directory and itself", {"/a/f2"}, {}, {"/a/", "/a/f2"}},
      {"files in two directories", {"/a/f1", "/b/g"}, {}, {"/a/", "/a/f1", "/b/", "/b/g"}},
      {"entries in any order", {"/b/g", "/a/f2"}, {}, {"/a/", "/a/f2", "/b/", "/b/g"}},
      {"objects by exact name", {}, {"/b/g", "/a/f"}, {"/b/g"}},
      {"object parent and another's child", {}, {"/a/", "/b/g"}, {"/a/", "/b/g"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    ExtractList files(row.files);
    ExtractList objects(row.objects);
    // A row without entries of a kind passes null, which switches that selection off; the rows
    // with files only would restore nothing if a missing object list excluded everything.
    toolkitSettings.extractFileList = row.files.empty() ? nullptr : files.get();
    toolkitSettings.extractObjectList = row.objects.empty() ? nullptr : objects.get();
    FakeRestoreTarget target;
    Outcome out = Restore();
    EXPECT_EQ(out.result, 0u) << out.err;
    EXPECT_EQ(target.OpenedNames(), row.opened);
    EXPECT_TRUE(target.AllClosed());
    for (const std::string &name : row.opened)
      EXPECT_TRUE(target.written[target.Opened(name)->handle] == Set(name).data) << name;
    // A child whose own parent was not restored never opens under another.
    if (const RestoreOpen *g = target.Opened("/b/g"); g != nullptr && !target.Opened("/b/")) {
      // The last row is the telling one: /a/ is restored just before /b/g, and its handle must not
      // be taken for the missing /b/. The child opens at the top instead.
      EXPECT_EQ(g->parentHandle, 0u);
    }
  }
  // The lists of the last row are already destroyed here, so the global settings must not keep
  // their addresses.
  toolkitSettings.extractFileList = toolkitSettings.extractObjectList = nullptr;
}

TEST_F(RestoreEngineTest, ChildrenNamedByTheirLastElementFollowTheirParent) {
  // A scan that returns children's last elements only: the rename and the
  // extract-file match go by the parent, the child keeps its own name.
  ASSERT_EQ(WriteArchive(Path("t.sidf"), {{"/a/", {1}, true},
                                          {"f1", {2}, false},
                                          {"f2", {3, 4}, false},
                                          {"/b/", {5}, true},
                                          {"f2", {6}, false}}),
            0u);
  // The entry is compared with the archived parent and child joined, "/a/" and "f2", and not with
  // the renamed path /z/f2. The second "f2", under /b/, must stay out although its own name is the
  // same.
  ExtractList files({"/a/f2"});
  toolkitSettings.extractFileList = files.get();
  FakeRestoreTarget target;
  Outcome out = Restore(Path("t.sidf"), [](ClientContext *ctx) {
    auto *pair = static_cast<RenamePair *>(calloc(1, sizeof(RenamePair)));
    pair->oldNameUtf8 = pair->oldNameLocal = strdup("/a");
    pair->newNameUtf8 = pair->newNameLocal = strdup("/z");
    AppendRenamePair(&ctx->restoreOptions->renameList, pair);
  });
  toolkitSettings.extractFileList = nullptr;
  EXPECT_EQ(out.result, 0u) << out.err;
  // The target gets the bare "f2" and finds its place by the parent handle; only the name line on
  // standard error shows the joined /z/f2.
  ASSERT_EQ(target.OpenedNames(), (std::vector<std::string>{"/z/", "f2"}));
  EXPECT_EQ(target.opens[1].parentHandle, target.opens[0].handle);
  // The two archived children called f2 hold different bytes, {3, 4} and {6}, so this tells which
  // of them was restored.
  EXPECT_EQ(target.written[target.opens[1].handle], (Bytes{3, 4}));
  EXPECT_NE(out.err.find("\n/z/f2"), std::string::npos) << out.err;
}

// Codes fall into three groups. Excluded, target newer, name in use and valid parent handle are
// answers about one data set and leave the result at 0. Another code becomes the result of the
// run, yet the following data sets are still restored. A full disk ends the run at once. A parent
// that did not open or was excluded takes its children with it.
TEST_F(RestoreEngineTest, FailuresOfOneDataSetAreReportedAndTheRunGoesOn) {
  // Stands for any code to which the engine gives no special treatment.
  constexpr uint32_t kOther = 0xFFFDFFE6u;
  struct Row {
    const char *what;
    std::map<std::string, uint32_t> openCode;
    std::map<std::string, uint32_t> writeCode;
    bool ifNewer;
    std::vector<std::string> opened;
    std::vector<std::string> unwritten;  // opened, nothing written
    uint32_t result;
    const char *shown;     // on standard error
    const char *notShown;
  } rows[] = {
      {"child open fails", {{"/a/f1", kOther}}, {}, false,
       {"/a/", "/a/f1", "/a/f2", "/b/", "/b/g"}, {"/a/f1"}, kOther, "QZKRTSOpenDataSetForRestore",
       "\n/a/f1\n"},
      {"parent open fails: its children are skipped", {{"/a/", kOther}}, {}, false,
       {"/a/", "/b/", "/b/g"}, {"/a/"}, kOther, "QZKRTSOpenDataSetForRestore", nullptr},
      {"excluded parent: none of its children, the next parent again", {},
       {{"/a/", VORN_ERR_DATA_SET_EXCLUDED}}, false, {"/a/", "/b/", "/b/g"}, {"/a/"}, 0,
       " Excluded ", nullptr},
      {"target newer: no name line, nothing more written", {},
       {{"/a/f1", VORN_ERR_TARGET_IS_NEWER}}, true, {"/a/", "/a/f1", "/a/f2", "/b/", "/b/g"},
       {"/a/f1"}, 0, " Exists   ", "\n/a/f1"},
      {"name in use", {}, {{"/a/f2", VORN_ERR_DATA_SET_NAME_IN_USE}}, false,
       {"/a/", "/a/f1", "/a/f2", "/b/", "/b/g"}, {"/a/f2"}, 0, "\n/a/f2", nullptr},
      {"valid parent handle is no failure", {}, {{"/a/f2", VORN_ERR_VALID_PARENT_HANDLE}}, false,
       {"/a/", "/a/f1", "/a/f2", "/b/", "/b/g"}, {"/a/f2"}, 0, " Valid", nullptr},
      {"other write failure: the rest of the data set is not written", {},
       {{"/a/f1", kOther}}, false, {"/a/", "/a/f1", "/a/f2", "/b/", "/b/g"}, {"/a/f1"}, kOther,
       "QZKRTSWriteDataSet", nullptr},
      {"full disk ends the run", {}, {{"/a/f1", VORN_ERR_OUT_OF_DISK_SPACE}}, false,
       {"/a/", "/a/f1"}, {"/a/f1"}, VORN_ERR_OUT_OF_DISK_SPACE, "QZKRTSWriteDataSet", nullptr},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    toolkitSettings.restoreIfNewer = row.ifNewer ? 1 : 0;
    FakeRestoreTarget target;
    target.openCode = row.openCode;
    target.writeCode = row.writeCode;
    Outcome out = Restore();
    // `ok` stays 1 through all these failures, the full disk included; it does not report on
    // single data sets. That is what `result` is for.
    EXPECT_EQ(out.ok, 1);
    EXPECT_EQ(out.result, row.result) << out.err;
    EXPECT_EQ(target.OpenedNames(), row.opened);
    EXPECT_TRUE(target.AllClosed());
    for (const RestoreOpen &o : target.opens) {
      // Handle 0 belongs to no open data set, so nothing can have been written under it.
      if (o.handle == 0) continue;
      bool unwritten = false;
      for (const std::string &n : row.unwritten) unwritten |= n == o.name;
      if (unwritten) {
        EXPECT_TRUE(target.written[o.handle].empty()) << o.name;
        // One write at most: the one that was refused. /a/f1 spans several records, so this shows
        // that the engine reads past the remaining ones without sending them.
        EXPECT_LE(target.writes[o.handle], 1) << o.name;
      } else {
        EXPECT_TRUE(target.written[o.handle] == Set(o.name).data) << o.name;
      }
    }
    if (row.shown != nullptr) {
      EXPECT_NE(out.err.find(row.shown), std::string::npos) << out.err;
    }
    if (row.notShown != nullptr) {
      EXPECT_EQ(out.err.find(row.notShown), std::string::npos) << out.err;
    }
  }
}

// Calls sent ahead: with failures at the first, a middle and the last data
// set, what is printed (trace lines too), the calls the target sees, the
// result and the counts are those of calls made one by one. The second
// archive's 40 small files fill the window more than once: failures at
// data sets whose calls went while older results were still owed.
TEST_F(RestoreEngineTest, CallsSentAheadPrintAndCountAsCallsMadeOneByOne) {
  constexpr uint32_t kOther = 0xFFFDFFE6u;
  using Codes = std::map<std::string, uint32_t>;
  // One parent and 40 files of 100 to 139 bytes, each filled with its own number. Data that landed
  // under the wrong handle would therefore differ in both length and content.
  std::vector<DataSet> many = {{"/m/", {1}, true}};
  for (int i = 0; i < 40; ++i)
    many.push_back({"/m/f" + std::to_string(i), Bytes(100 + i, static_cast<uint8_t>(i)), false});
  ASSERT_EQ(WriteFullPaths(Path("m.sidf"), many), 0u);
  struct Row {
    const char *what;
    Codes openCode, writeCode, closeCode;
    // Fails a write after the first one, which only /a/f1 with its several records can show. Both
    // this and `archive` have defaults, so that most rows can leave them out.
    Codes secondWriteCode = {};
    const char *archive = "a.sidf";
  } rows[] = {
      {"no failure", {}, {}, {}},
      {"the first open fails", {{"/a/", kOther}}, {}, {}},
      {"a child's open fails", {{"/a/f2", kOther}}, {}, {}},
      {"the first write fails", {}, {{"/a/", kOther}}, {}},
      {"a middle write fails", {}, {{"/a/f2", kOther}}, {}},
      {"the last write fails", {}, {{"/b/g", kOther}}, {}},
      {"the first close fails", {}, {}, {{"/a/", kOther}}},
      {"a middle close fails", {}, {}, {{"/a/f2", kOther}}},
      {"the last close fails", {}, {}, {{"/b/g", kOther}}},
      {"full disk in the middle", {}, {{"/a/f2", VORN_ERR_OUT_OF_DISK_SPACE}}, {}},
      {"full disk at the last", {}, {{"/b/g", VORN_ERR_OUT_OF_DISK_SPACE}}, {}},
      {"full disk at the first write of a large one", {}, {{"/a/f1", VORN_ERR_OUT_OF_DISK_SPACE}},
       {}},
      {"excluded parent", {}, {{"/a/", VORN_ERR_DATA_SET_EXCLUDED}}, {}},
      {"name in use", {}, {{"/a/f2", VORN_ERR_DATA_SET_NAME_IN_USE}}, {}},
      {"a later write of a large file fails", {}, {}, {}, {{"/a/f1", kOther}}},
      {"the disk fills at a later write of a large file", {}, {}, {},
       {{"/a/f1", VORN_ERR_OUT_OF_DISK_SPACE}}},
      {"many: no failure", {}, {}, {}, {}, "m.sidf"},
      {"many: an open, a write and a close fail past the window",
       {{"/m/f21", kOther}}, {{"/m/f30", kOther}}, {{"/m/f13", kOther}}, {}, "m.sidf"},
      {"many: the disk fills past the window", {}, {{"/m/f27", VORN_ERR_OUT_OF_DISK_SPACE}}, {},
       {}, "m.sidf"},
  };
  // The debug level is not part of toolkitSettings, so TearDown does not put it back; the end of
  // the test does.
  const int32_t level = toolkitDebugLevel;
  for (const Row &row : rows) {
    for (int32_t debug : {0, 1}) {
      SCOPED_TRACE(std::string(row.what) + (debug == 0 ? ", every message" : ", errors only"));
      SetDebugLevel(debug);
      // 0: each call waits; 1: a data set's calls go ahead; 2: the next
      // data sets' too.
      auto run = [&](int ahead, std::vector<std::string> *events) {
        // Every run gets its own target with the same scripted codes, so that the mode of sending
        // is the only difference between the runs compared.
        FakeRestoreTarget target;
        if (ahead != 0) target.SendAhead(ahead == 2);
        target.openCode = row.openCode;
        target.writeCode = row.writeCode;
        target.closeCode = row.closeCode;
        target.secondWriteCode = row.secondWriteCode;
        Outcome out = Restore(Path(row.archive), [](ClientContext *) {});
        *events = target.calls;
        // Holds after failures and a full disk too: results of calls already sent have to be
        // collected even when the run stops early.
        EXPECT_EQ(target.OwedResults(), 0u) << "every result taken";
        // Guards the comparison itself. If nothing had really gone ahead, the runs would be equal
        // without proving anything.
        EXPECT_EQ(target.sentAhead != 0, ahead != 0);
        return out;
      };
      std::vector<std::string> oneByOne;
      // The reference for both modes, made anew for each row and debug level because the printed
      // text depends on both.
      Outcome calls = run(0, &oneByOne);
      for (int mode : {1, 2}) {
        SCOPED_TRACE(mode == 1 ? "each data set's calls ahead" : "the next data sets' too");
        std::vector<std::string> sentAhead;
        Outcome ahead = run(mode, &sentAhead);
        // Compares the whole text, so messages must also come out in the order of the data sets,
        // and not in the order in which results arrive.
        EXPECT_EQ(ahead.err, calls.err);
        EXPECT_EQ(sentAhead, oneByOne);
        EXPECT_EQ(ahead.result, calls.result);
        EXPECT_EQ(ahead.ok, calls.ok);
        EXPECT_EQ(ahead.dataSets, calls.dataSets);
        EXPECT_EQ(ahead.bytes, calls.bytes);
      }
    }
  }
  SetDebugLevel(level);
}

// Damage found while reading gives 69 and a message; a record whose size cannot be right gives the
// header error. `ok` is 0 only where the very first transfer buffer is unreadable, and 1 where the
// restore had got under way.
TEST_F(RestoreEngineTest, DamagedArchivesEndTheRunWithTheReadersCode) {
  const Bytes good = ReadFile(Path("a.sidf"));
  // Two header blocks come before the first transfer buffer.
  const size_t firstBuffer = 2 * CLIENT_HEADER_BLOCK_SIZE;
  struct Row {
    const char *what;
    std::function<void(Bytes *)> apply;
    uint32_t result;
    int32_t ok;
  } rows[] = {
      {"cut inside the second buffer",
       [&](Bytes *b) { b->resize(firstBuffer + CLIENT_TRANSFER_BUFFER_SIZE + 1000); }, 69, 1},
      {"trailer missing", [&](Bytes *b) { b->resize(good.size() - CLIENT_HEADER_BLOCK_SIZE); }, 69,
       1},
      {"first transfer buffer unreadable",
       [&](Bytes *b) { std::fill(b->begin() + firstBuffer, b->begin() + firstBuffer + 64, 0); }, 69,
       0},
      {"record runs past its buffer",
       [&](Bytes *b) {
         // Overwrites the size in the first record in place, in the width found for the field, so
         // that the fields around it stay readable and only the value is wrong: 0xFFFF0 is 1048560
         // bytes.
         uint64_t n = 0;
         size_t at = FindFieldData(*b, FirstRecord(*b, firstBuffer), CLIENT_HEADER_BLOCK_SIZE,
                                   QZKR_FID_RECORD_SIZE, &n);
         // Inside a lambda this returns from the lambda only. It keeps PutLE from writing at a bad
         // offset, while the row goes on with the archive unchanged.
         ASSERT_NE(at, std::string::npos);
         PutLE(b, at, 0xFFFF0, n);
       },
       CLIENT_ERR_BAD_ARCHIVE_HEADER, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Bytes bytes = good;
    row.apply(&bytes);
    WriteFile(Path("bad.sidf"), bytes);
    FakeRestoreTarget target;
    Outcome out = Restore(Path("bad.sidf"), [](ClientContext *) {});
    EXPECT_EQ(out.result, row.result) << out.err;
    EXPECT_EQ(out.ok, row.ok);
    EXPECT_TRUE(target.AllClosed());
    if (row.result == 69) {
      EXPECT_NE(out.err.find("Error while reading from archive"), std::string::npos) << out.err;
    }
    // What was written is what the archive held, up to where it broke.
    for (const RestoreOpen &o : target.opens) {
      const Bytes &w = target.written[o.handle];
      const Bytes &d = Set(o.name).data;
      // Has to come before the comparison: std::equal with three iterators reads as many bytes
      // from `d` as `w` holds and would run past the end of a shorter `d`.
      ASSERT_LE(w.size(), d.size()) << o.name;
      EXPECT_TRUE(std::equal(w.begin(), w.end(), d.begin())) << o.name;
    }
  }
}

// Names of the volumes still to be handed out, in order. It is global because the prompt is
// installed as a function and has no other way to reach the test's data.
std::vector<std::string> g_volumes;

// Puts the next volume's name into the context and returns 0, or returns 1 when no volume is left.
// The name is copied before the erase, which destroys the string it comes from.
int32_t NextVolume(ClientContext *ctx, uint32_t) {
  if (g_volumes.empty()) return 1;
  snprintf(ctx->archiveName, sizeof(ctx->archiveName), "%s", g_volumes.front().c_str());
  g_volumes.erase(g_volumes.begin());
  return 0;
}

TEST_F(RestoreEngineTest, RestoreStartedOnALaterVolumeDropsTheCutOffTail) {
  // At 200 KB a volume, the 300000 bytes of /v/a cannot fit on v1, so v2 begins with the rest of a
  // data set whose start is elsewhere.
  const std::vector<DataSet> sets = {{"/v/a", RandomBytes(300000, 7), false},
                                     {"/v/b", RandomBytes(1000, 8), false},
                                     {"/v/c", RandomBytes(100000, 9), false}};
  SetArchiveVolumePrompt(NextVolume);
  g_volumes = {Path("v2"), Path("v3")};
  ClientContext *w = NewContext(Path("v1"));
  w->scanControl.childTerminalNameOnly = 0;
  w->tapeLengthKB = 200;
  w->backupOptions->multiVolume = 1;
  ASSERT_EQ(StartBackupSession(w), 0u);
  ASSERT_EQ(WriteSets(w, sets), 0u);
  ASSERT_EQ(FinishBackupSession(w), 0u);
  FreeClientContext(w);

  // The backup has used up the list, so it is filled again, now with only what follows v2.
  g_volumes = {Path("v3")};
  FakeRestoreTarget target;
  Outcome out = Restore(Path("v2"), [](ClientContext *ctx) { ctx->restoreOptions->multiVolume = 1; });
  SetArchiveVolumePrompt(nullptr);
  EXPECT_EQ(out.result, 0u) << out.err;
  // /v/a must not be opened at all: its tail is skipped up to the first data set that begins on
  // this volume.
  ASSERT_EQ(target.OpenedNames(), (std::vector<std::string>{"/v/b", "/v/c"}));
  EXPECT_TRUE(target.written[target.Opened("/v/b")->handle] == sets[1].data);
  EXPECT_TRUE(target.written[target.Opened("/v/c")->handle] == sets[2].data);
  EXPECT_TRUE(target.AllClosed());
}

TEST_F(RestoreEngineTest, WithoutAnOpenSessionNothingIsRestored) {
  FakeRestoreTarget target;
  ClientContext *ctx = NewContext(Path("a.sidf"));
  // Starts at -1 so that the 0 expected below shows that PerformRestore itself set it, even
  // without a session.
  int32_t ok = -1;
  StderrCapture err;
  EXPECT_EQ(PerformRestore(ctx, &ok), 69u);
  EXPECT_EQ(ok, 0);
  EXPECT_NE(err.Text().find("Error while reading from archive"), std::string::npos);
  EXPECT_TRUE(target.opens.empty());
  FreeClientContext(ctx);
}

}  // namespace
