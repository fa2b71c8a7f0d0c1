// restore_options_test.cc: the engine's restore options and selection list
// as the restore step and the engine's question (slot 17) judge data sets
// by them: each selection type pair, resource prefixes that end at a
// separator, a refused list that leaves the lists in force, the CRC flag,
// excluded parents and server-specific data sets.

#include <cstdlib>
#include <string>
#include <vector>

#include "module_registration.h"
#include "restore_options.h"
#include "restore_test_support.h"
#include "selection_list.h"

namespace {

using restore_test::kNfs;

// Entries in this name space are built with ":" as their volume argument, and those in other name
// spaces with a null volume.
constexpr int32_t kDos = 0;

// One entry for SelectionList. The name space defaults to kNfs, so only the volume cases have to
// spell it out.
struct Entry {
  int32_t selectionType;
  const char *name;
  int32_t nameSpace = kNfs;
};

// The engine's selection list; the caller frees it.
void *SelectionList(const std::vector<Entry> &entries) {
  // With no entries, neither Put call runs and the function returns null, so SetOptions({}) tests
  // the null-list path rather than an empty list.
  void *list = nullptr;
  QZKRNameCursor *cursor = nullptr;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry &e = entries[i];
    const char *volume = e.nameSpace == kDos ? ":" : nullptr;
    uint32_t code = i == 0 ? QZKRPutFirstName(&list, e.nameSpace, e.selectionType, 0, volume, "/",
                                              e.name, &cursor)
                           : QZKRPutNextName(&list, cursor, e.nameSpace, e.selectionType, 0,
                                             volume, "/", e.name);
    // A failed put is reported but does not stop the helper: gtest's ASSERT macros return without
    // a value, which a function returning a pointer cannot do.
    EXPECT_EQ(code, 0u) << e.name;
  }
  QZKRCloseName(cursor);
  return list;
}

class RestoreOptions : public restore_test::RestoreConnection {
 protected:
  // Returns the engine-facing code unchecked, so that tests can expect a refusal as well as
  // success.
  uint32_t SetOptions(const std::vector<Entry> &entries, uint16_t crc = 0) {
    void *list = SelectionList(entries);
    uint32_t code = RESTORE_SetRestoreOptions(&connection_, crc, 0, list);
    // The caller's list is gone before any data set is judged, so every later answer has to come
    // from what the job kept.
    free(list);
    return code;
  }

  // A restore data set whose decoded path (one name space) is `path`.
  DataSetRecord *DataSet(const char *path, bool directory, int32_t nameSpace = kNfs,
                         DataSetRecord *parent = nullptr) {
    uint32_t handle = 0;
    // A name such as "VOL:/X" does not start with a slash, so the open uses "/any" instead. The
    // path under test is the one appended to bytePathList below.
    EXPECT_EQ(Open(path[0] == '/' ? path : "/any", &handle), 0u);
    DataSetRecord *dataSet = JOB_FindDataSet(job_, handle);
    EXPECT_NE(dataSet, nullptr);
    EXPECT_EQ(QZKRAppendToList(&dataSet->bytePathList, path, nameSpace), 0u);
    dataSet->isDirectory = directory ? 1 : 0;
    dataSet->restoreParent = parent;
    if (parent != nullptr) ++parent->childCount;  // as an open under a parent holds it
    return dataSet;
  }

  // The kind passed on comes from isDirectory, which DataSet sets. The same path can therefore be
  // judged by the directory rules or the file rules: "/d/a" under a type 4 entry is excluded as a
  // directory and kept as a file.
  uint32_t Judge(DataSetRecord *dataSet) {
    return ExcludedByRestoreSelectionList(
        dataSet, dataSet->isDirectory != 0 ? RESTORE_SEL_KIND_DIRECTORY : RESTORE_SEL_KIND_FILE);
  }
};

// The name space here belongs to the judged data set; each entry carries its own. Tables that only
// check for a refused list read just the label and the entries, and fill the rest with
// placeholders.
struct Case {
  const char *what;
  std::vector<Entry> entries;
  const char *path;
  bool directory;
  bool excluded;
  int32_t nameSpace = kNfs;
};

TEST_F(RestoreOptions, EachSelectionTypeDecidesItsKindOfDataSet) {
  // The control row has to stay first. Its list is null, which leaves earlier lists in force, so
  // further down it would be judged by the row before it. The other rows each replace the previous
  // list. The separator rows turn on the character after the prefix: "/home" covers "/home/u", but
  // in "/homework/u" the next character is "w", so it does not match.
  const Case kCases[] = {
      {"no entries: control", {}, "/d/a", false, false},
      {"2 excludes its resource", {{2, "/home"}}, "/home/u", true, true},
      {"2 ends at a separator", {{2, "/home"}}, "/homework/u", true, false},
      {"2 leaves files to the file rules", {{2, "/home"}}, "/home/f", false, false},
      {"2 names the whole resource", {{2, "/home"}}, "/home", true, true},
      {"3 keeps its resource", {{3, "/home"}}, "/home/u", true, false},
      {"3 refuses other resources", {{3, "/home"}}, "/srv/u", true, true},
      {"3 ends at a separator", {{3, "/home"}}, "/homework", true, true},
      {"4 excludes the directory", {{4, "/d/a"}}, "/d/a", true, true},
      {"4 excludes what lies inside", {{4, "/d/a"}}, "/d/a/b", true, true},
      {"4 leaves a like-named one", {{4, "/d/a"}}, "/d/ab", true, false},
      {"4 leaves files to the file rules", {{4, "/d/a"}}, "/d/a", false, false},
      {"4 volume name is a resource", {{4, "vol:", kDos}}, "VOL:/X", true, true, kDos},
      {"4 volume name leaves others", {{4, "vol:", kDos}}, "OTHER:/X", true, false, kDos},
      {"5 keeps its subtree", {{5, "/d"}}, "/d/x", true, false},
      {"5 refuses other directories", {{5, "/d"}}, "/e", true, true},
      {"8 excludes the pattern", {{8, "*.tmp"}}, "/d/a.tmp", false, true},
      {"8 leaves other names", {{8, "*.tmp"}}, "/d/a.txt", false, false},
      {"8 leaves directories", {{8, "*.tmp"}}, "/d/x.tmp", true, false},
      {"9 keeps the pattern", {{9, "*.txt"}}, "/d/a.txt", false, false},
      {"9 refuses other names", {{9, "*.txt"}}, "/d/b.doc", false, true},
      {"9 leaves directories", {{9, "*.txt"}}, "/d", true, false},
      {"16 excludes that file", {{16, "/d/a"}}, "/d/a", false, true},
      {"16 leaves its neighbour", {{16, "/d/a"}}, "/d/b", false, false},
      {"16 leaves the name elsewhere", {{16, "/d/a"}}, "/e/a", false, false},
      {"17 keeps that file", {{17, "/d/a"}}, "/d/a", false, false},
      {"17 refuses its neighbour", {{17, "/d/a"}}, "/d/b", false, true},
      {"17 leaves other directories", {{17, "/d/a"}}, "/e/b", false, false},
      {"other types do not restrict", {{6, "/d"}, {0, "/d"}}, "/d/a", false, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(SetOptions(c.entries), 0u);
    DataSetRecord *dataSet = DataSet(c.path, c.directory, c.nameSpace);
    EXPECT_EQ(Judge(dataSet), c.excluded ? VORN_ERR_DATA_SET_EXCLUDED : 0u);
    // The verdict is also left on the data set as a flag, which is what a child's judgement later
    // reads from its parent.
    EXPECT_EQ((dataSet->nameFlags & RESTORE_NAME_EXCLUDED) != 0, c.excluded);
    // A full handle has the job number in its high 16 bits and the data set's number in the low
    // 16: job 1 with number 3 gives 0x10003.
    Close(dataSet->handleNumber | (job_->jobNumber << 16));
  }
}

TEST_F(RestoreOptions, AFileUnderAParentTakesItsDirectoryFromTheParent) {
  ASSERT_EQ(SetOptions({{17, "/d/a"}}), 0u);
  DataSetRecord *parent = DataSet("/d", true);
  // A type 17 entry restricts files only, so the directory that holds the named file is itself
  // still restored.
  EXPECT_EQ(Judge(parent), 0u);
  EXPECT_EQ(Judge(DataSet("/d/a", false, kNfs, parent)), 0u);
  EXPECT_EQ(Judge(DataSet("/d/b", false, kNfs, parent)), VORN_ERR_DATA_SET_EXCLUDED);
}

TEST_F(RestoreOptions, ExcludedParentsAndServerSpecificDataSetsNeedNoList) {
  DataSetRecord *parent = DataSet("/d", true);
  DataSetRecord *child = DataSet("/d/a", false, kNfs, parent);
  EXPECT_EQ(Judge(child), 0u);  // no list was ever set
  // Set by hand in place of an excluding judgement. The same child was accepted just before, so
  // the second answer shows that the parent's flag is read afresh on each call.
  parent->nameFlags |= RESTORE_NAME_EXCLUDED;
  EXPECT_EQ(Judge(child), VORN_ERR_DATA_SET_EXCLUDED);
  EXPECT_EQ(ExcludedByRestoreSelectionList(DataSet("/s", false), RESTORE_SEL_KIND_SERVER_SPECIFIC),
            VORN_ERR_DATA_SET_EXCLUDED);
  EXPECT_EQ(ExcludedByRestoreSelectionList(DataSet("/s", false), 4), 0u);  // kinds not judged
}

TEST_F(RestoreOptions, ARefusedListLeavesTheListsInForce) {
  // The CRC value 1 is the baseline. Each refused call below passes 0, so a partly applied call
  // would show in restoreCheckCRC.
  ASSERT_EQ(SetOptions({{4, "/keep/out"}}, 1), 0u);
  // In the first row a valid entry for "/other" precedes the bad one. "/other" must still be
  // accepted afterwards, which proves that entries ahead of the failure are not kept.
  const Case kRefused[] = {
      {"8 with a full path", {{4, "/other"}, {8, "/d/a.tmp"}}, nullptr, false, false},
      {"9 with a volume", {{9, "VOL:a.txt", kDos}}, nullptr, false, false},
      {"4 neither volume nor rooted", {{4, "relative/dir"}}, nullptr, false, false},
      {"17 neither volume nor rooted", {{17, "relative/file"}}, nullptr, false, false},
  };
  for (const Case &c : kRefused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SetOptions(c.entries, 0), VORN_ERR_INVALID_SELECTION_LIST_ENTRY);
    EXPECT_EQ(job_->restoreCheckCRC, 1u);
    EXPECT_EQ(Judge(DataSet("/keep/out", true)), VORN_ERR_DATA_SET_EXCLUDED);
    EXPECT_EQ(Judge(DataSet("/other", true)), 0u);
  }
  // A later good list replaces the first whole.
  ASSERT_EQ(SetOptions({{4, "/other"}}, 0), 0u);
  EXPECT_EQ(Judge(DataSet("/keep/out", true)), 0u);
  EXPECT_EQ(Judge(DataSet("/other", true)), VORN_ERR_DATA_SET_EXCLUDED);
}

TEST_F(RestoreOptions, WithoutAListNothingChanges) {
  // A null list succeeds but makes the call a no-op: the CRC argument of 1 is not stored either.
  EXPECT_EQ(RESTORE_SetRestoreOptions(&connection_, 1, 0, nullptr), 0u);
  EXPECT_EQ(job_->restoreCheckCRC, 0u);
  EXPECT_EQ(job_->restoreOptionsSet, 0u);
  // An entry type that restricts nothing still counts as a list, so the options are marked as set
  // and the CRC value is taken.
  ASSERT_EQ(SetOptions({{0, "/d"}}, 0xFFFF), 0u);  // the engine's -1, sign-extended
  EXPECT_EQ(job_->restoreCheckCRC, ~0ull);
  EXPECT_EQ(job_->restoreOptionsSet, 1u);
}

// The engine's question through the agent's operations, on a connection of
// the connection table.
class RestoreOptionOperations : public RestoreOptions {
 protected:
  // The table must exist before the insert, and the tag and lock are filled in first because the
  // connection can be looked up by handle_ from then on.
  void SetUp() override {
    RestoreOptions::SetUp();
    ASSERT_EQ(ConnectionTable_Init(), 0u);
    FillOperationTable(0);
    connection_.tag = CONNECTION_TAG;
    connection_.paramsLock = TrackedMutex_Create("VORN Connection Startup Params Lock");
    ASSERT_EQ(ConnectionTable_Insert(&connection_, &handle_), 0u);
  }
  void TearDown() override {
    // The connection leaves the table before its lock is destroyed, so no lookup can reach it with
    // a dead lock. A failure here returns at once and skips the remaining teardown.
    ASSERT_EQ(ConnectionTable_Remove(handle_, 1), &connection_);
    ShutDownVORNConnectionServices();
    TrackedMutex_Destroy(connection_.paramsLock);
    RestoreOptions::TearDown();
  }
  // A handle of 0 stands for the fixture's own connection. The call goes through the table entry
  // with a cast, so the signature written here must match the real function; the compiler cannot
  // check it.
  uint32_t Ask(uint32_t isParent, const char *name, uint32_t handle = 0) {
    void *list = restore_test::NameList(name);
    auto excluded = reinterpret_cast<uint32_t (*)(uint32_t, uint32_t, void *)>(
        VORNOperationTable.slots[17].entry);
    uint32_t code = excluded(handle != 0 ? handle : handle_, isParent, list);
    free(list);
    return code;
  }
  uint32_t handle_ = 0;
};

TEST_F(RestoreOptionOperations, Slot17AnswersAsTheListsSay) {
  ASSERT_EQ(reinterpret_cast<void *>(VORNOperationTable.slots[17].entry),
            reinterpret_cast<void *>(&IsDataSetExcluded));
  EXPECT_EQ(Ask(1, "/d/a"), 0u);  // no list yet
  // The four types work together: "/d/y.txt" passes the type 9 pattern, "/d/x.txt" passes it too
  // but is excluded by type 16, and the directory "/d/b" is not held to the pattern at all.
  void *list = SelectionList({{4, "/d/a"}, {2, "/home"}, {9, "*.txt"}, {16, "/d/x.txt"}});
  auto options = reinterpret_cast<uint32_t (*)(uint32_t, uint32_t, uint32_t, void *)>(
      VORNOperationTable.slots[5].entry);
  ASSERT_EQ(options(handle_, 1, 0, list), 0u);
  free(list);
  const struct {
    uint32_t isParent;
    const char *name;
    uint32_t expected;
  } kCases[] = {
      {1, "/d/a", VORN_ERR_DATA_SET_EXCLUDED},  {1, "/d/a/b", VORN_ERR_DATA_SET_EXCLUDED},
      {1, "/d/b", 0},                           {1, "/home/u", VORN_ERR_DATA_SET_EXCLUDED},
      {1, "/homework", 0},                      {0, "/d/y.txt", 0},
      {0, "/d/y.doc", VORN_ERR_DATA_SET_EXCLUDED}, {0, "/d/x.txt", VORN_ERR_DATA_SET_EXCLUDED},
      {1, "relative", VORN_ERR_INVALID_PATH},
  };
  for (const auto &c : kCases) EXPECT_EQ(Ask(c.isParent, c.name), c.expected) << c.name;
  auto excluded = reinterpret_cast<uint32_t (*)(uint32_t, uint32_t, void *)>(
      VORNOperationTable.slots[17].entry);
  EXPECT_EQ(excluded(handle_, 1, nullptr), VORN_ERR_INVALID_PARAMETER);
  // Only one connection was inserted, so the next handle value belongs to none.
  EXPECT_EQ(Ask(1, "/d/a", handle_ + 1), VORN_ERR_INVALID_CONNECTION);
  // Both the answered and the refused questions must give back any use they took of the
  // connection, or the count would not return to zero.
  EXPECT_EQ(connection_.useCount, 0u);
}

}  // namespace
