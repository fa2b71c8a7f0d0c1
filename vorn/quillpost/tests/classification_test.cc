// classification_test.cc: which paths are mail databases, and the full
// paths the classification and the time stamps use.

#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "charconv.h"
#include "quillpost_test_support.h"

namespace {

using qp_test::MakeDataSet;

constexpr uint32_t kPending = QP_FLAG_CHECK_PENDING, kNamed = QP_FLAG_DATABASE_PATH,
                   kUser = QP_FLAG_USER_DATABASE;

struct PathCase {
  const wchar_t *path;
  uint32_t nameSpace;
  uint32_t flags;  // besides QP_FLAG_SUPPORTED
};

TEST(QuillpostClassification, PathsInTheirNameSpaces) {
  const PathCase cases[] = {
      {L"/VOL/x/NOTES.DB", qp_test::kNfs, kPending},  // control: a ".DB" of no mail name
      {L"/VOL/po/YRUSER/USERAB1.DB", qp_test::kNfs, kPending | kNamed | kUser},
      {L"/VOL/po/YRUSER/USERAB.DB", qp_test::kNfs, kPending | kNamed},  // two after USER
      {L"/VOL/po/YRUSER/USERA-1.DB", qp_test::kNfs, kPending | kNamed},  // not a letter or digit
      {L"/vol/po/yruser/userab1.db", qp_test::kNfs, kPending | kNamed | kUser},  // upper-cased
      {L"/VOL/dom/ZKDOMAIN.DB", qp_test::kNfs, kPending | kNamed},
      {L"/VOL/dom/ZKDOMAIN.DB.OLD", qp_test::kNfs, 0},
      {L"/VOL/dom/ZKDOMAIN.DBX", qp_test::kNfs, 0},
      {L"/VOL/x/YRUSERX/A.DB", qp_test::kNfs, kPending},  // no separator after the name
      {L"/VOL/x/AYRUSER/A.DB", qp_test::kNfs, kPending},  // none before it
      {L"/VOL/YRUSERX/YRUSER/USERZZ9.DB", qp_test::kNfs, kPending | kNamed | kUser},
      {L"/VOL/po/YRMSG/M.DB", qp_test::kNfs, kPending | kNamed},
      {L"/VOL/po/QPDMS/D.DB", qp_test::kNfs, kPending | kNamed},
      {L"/VOL/x/QPAC.DB", qp_test::kNfs, kPending | kNamed},
      {L"/VOL/x/QPCACHE.DB", qp_test::kNfs, kPending | kNamed},
      {L"/VOL/x/QPCACHE.DB/NOTES.DB", qp_test::kNfs, kPending},  // a file name must end the path
      {L"VOL:po:YRUSER:USERAB1.DB", qp_test::kMac, kPending | kNamed | kUser},
      {L"VOL:po/YRUSER/USERAB1.DB", qp_test::kMac, kPending},  // "/" is no MAC separator
      {L"/VOL/po/YRUSER/USERAB1.DB", qp_test::kWideNfs, kPending | kNamed | kUser},
      {L"/VOL/po/YRUSER/USERAB1.DB", 77, kPending},  // unknown name space: no separator
      {L"USERAB1.DB", qp_test::kNfs, kPending},
      {L"", qp_test::kNfs, 0},
  };
  for (const PathCase &c : cases) {
    qp_test::DataSetPtr dataSet = MakeDataSet(DSET_KIND_BACKUP, c.path, c.nameSpace);
    ASSERT_NE(dataSet, nullptr);
    DetectQuillpostDatabase(dataSet.get());
    EXPECT_EQ(dataSet->fileHandle.flags, QP_FLAG_SUPPORTED | c.flags)
        << std::wstring(c.path).size() << " chars, name space " << c.nameSpace;
  }
}

TEST(QuillpostClassification, DirectoriesAndDataSetsWithoutPathAreLeftAlone) {
  qp_test::DataSetPtr directory = MakeDataSet(DSET_KIND_BACKUP, L"/VOL/po/YRUSER.DB");
  directory->isDirectory = 1;
  DetectQuillpostDatabase(directory.get());
  EXPECT_EQ(directory->fileHandle.flags, QP_FLAG_SUPPORTED);

  qp_test::DataSetPtr unnamed = MakeDataSet(DSET_KIND_BACKUP, L"");
  MemFree(unnamed->fileHandle.path);
  unnamed->fileHandle.path = nullptr;
  DetectQuillpostDatabase(unnamed.get());
  EXPECT_EQ(unnamed->fileHandle.flags, QP_FLAG_SUPPORTED);
  EXPECT_EQ(_GetQPUniFullPathOriginal(unnamed.get()), nullptr);
  EXPECT_EQ(IsQuillpostUserDatabase(unnamed.get()), 0);
  DetectQuillpostDatabase(nullptr);
  EXPECT_EQ(IsQuillpostUserDatabase(nullptr), 0);
}

// The user test also accepts the volume separator before the user
// directory, which the directory search (path separators only) does not.
TEST(QuillpostClassification, UserDatabaseAfterTheVolumeSeparator) {
  qp_test::DataSetPtr dataSet = MakeDataSet(DSET_KIND_BACKUP, L"VOL:YRUSER/USERAB1.DB");
  EXPECT_EQ(IsQuillpostUserDatabase(dataSet.get()), 1);
  DetectQuillpostDatabase(dataSet.get());
  EXPECT_EQ(dataSet->fileHandle.flags, QP_FLAG_SUPPORTED | kPending);
}

TEST(QuillpostFullPath, BackupPathIsCachedAndUpperCased) {
  qp_test::DataSetPtr dataSet = MakeDataSet(DSET_KIND_BACKUP, L"/vol/Po/yruser/userab1.db");
  const wchar_t *original = _GetQPUniFullPathOriginal(dataSet.get());
  ASSERT_NE(original, nullptr);
  EXPECT_STREQ(original, L"/vol/Po/yruser/userab1.db");
  EXPECT_NE(original, dataSet->fileHandle.path);  // a copy, owned by the data set
  EXPECT_EQ(_GetQPUniFullPathOriginal(dataSet.get()), original);
  const wchar_t *upper = _GetQPUniFullPathUpper(dataSet.get());
  ASSERT_NE(upper, nullptr);
  EXPECT_STREQ(upper, L"/VOL/PO/YRUSER/USERAB1.DB");
  EXPECT_STREQ(original, L"/vol/Po/yruser/userab1.db");  // the original is not touched
  EXPECT_EQ(_GetQPUniFullPathUpper(dataSet.get()), upper);
}

// Threads asking at once all get the one stored path (the losers' copies
// are freed: the leak check sees it).
TEST(QuillpostFullPath, ThreadsRacingForThePathShareOneCopy) {
  qp_test::DataSetPtr dataSet = MakeDataSet(DSET_KIND_BACKUP, L"/VOL/po/YRUSER/USERAB1.DB");
  std::vector<const wchar_t *> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = _GetQPUniFullPathUpper(dataSet.get()); });
  for (std::thread &thread : threads) thread.join();
  for (const wchar_t *path : seen) EXPECT_EQ(path, seen[0]);
  EXPECT_STREQ(seen[0], L"/VOL/PO/YRUSER/USERAB1.DB");
}

TEST(QuillpostFullPath, RestoreNameJoinsTheParentsPath) {
  ASSERT_EQ(KRInitUniLibrary("UTF-8"), 0);
  struct JoinCase {
    const wchar_t *parent;  // null: no parent data set
    const wchar_t *name;
    const wchar_t *expected;
  } cases[] = {
      {L"/VOL/po/YRUSER", L"USERAB1.DB", L"/VOL/po/YRUSER/USERAB1.DB"},
      {L"/VOL/po/YRUSER/", L"USERAB1.DB", L"/VOL/po/YRUSER/USERAB1.DB"},  // no second "/"
      {L"", L"USERAB1.DB", L"USERAB1.DB"},
      {nullptr, L"/VOL/dom/ZKDOMAIN.DB", L"/VOL/dom/ZKDOMAIN.DB"},
  };
  for (const JoinCase &c : cases) {
    qp_test::DataSetPtr parent =
        c.parent ? MakeDataSet(DSET_KIND_RESTORE, c.parent, qp_test::kWideNfs) : nullptr;
    qp_test::DataSetPtr dataSet = MakeDataSet(DSET_KIND_RESTORE, c.name, qp_test::kWideNfs);
    dataSet->restoreParent = parent.get();
    const wchar_t *path = _GetQPUniFullPathOriginal(dataSet.get());
    ASSERT_NE(path, nullptr) << c.name;
    EXPECT_STREQ(path, c.expected);
  }
  // Names of a byte name space are in the agent's code set; a restored user
  // database is classified on the joined path.
  qp_test::DataSetPtr parent = MakeDataSet(DSET_KIND_RESTORE, L"");
  MemFree(parent->fileHandle.path);
  parent->fileHandle.path = reinterpret_cast<wchar_t *>(qp_test::ByteCopy("/VOL/p\xC3\xB6/YRUSER"));
  qp_test::DataSetPtr dataSet = MakeDataSet(DSET_KIND_RESTORE, L"");
  MemFree(dataSet->fileHandle.path);
  dataSet->fileHandle.path = reinterpret_cast<wchar_t *>(qp_test::ByteCopy("USERAB1.DB"));
  dataSet->restoreParent = parent.get();
  EXPECT_STREQ(_GetQPUniFullPathOriginal(dataSet.get()), L"/VOL/p\u00F6/YRUSER/USERAB1.DB");
  DetectQuillpostDatabase(dataSet.get());
  EXPECT_EQ(dataSet->fileHandle.flags, QP_FLAG_SUPPORTED | kPending | kNamed | kUser);
}

}  // namespace
