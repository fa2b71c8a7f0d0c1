// selection_filter_test.cc: the selection matcher, the path normaliser, the
// scan-control test and the judging of directories and files by the job's
// lists, on a job record built by hand with a file-system table whose only
// operation gives the entry's names.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "agent_globals.h"
#include "backup_job.h"
#include "charconv.h"
#include "convert_time.h"
#include "krvut_names.h"
#include "krvut_strings.h"
#include "krvut_time.h"
#include "resource_choice.h"
#include "selection_list.h"
#include "sized_alloc.h"
#include "vorn_error.h"
#include "zinfo.h"

namespace {

// Exercises the selection rules in two stages: first the path normaliser, the pattern matcher and
// the scan-control test as plain calls, then the verdicts drawn from them on a hand-built job.
// JobFixture holds that job; a test fills its lists, sets the current directory and entry, and
// reads the verdict for the pair. Entry names travel through the global g_names and the fake table
// operation, so they must be set before judging. The character conversions are brought up once
// around the whole run by this environment.
struct Conversions : ::testing::Environment {
  // A fatal failure here makes GoogleTest run no tests at all, so a missing conversion table shows
  // as one failure rather than many.
  void SetUp() override { ASSERT_EQ(KRInitUniLibrary("UTF-8"), 0u); }
  void TearDown() override { KRShutDownUniLibrary(nullptr); }
};
// The variable exists only so that its initialiser registers the environment before main runs the
// tests. GoogleTest owns the object afterwards, so it must not be deleted here.
const auto *const kConversions = ::testing::AddGlobalTestEnvironment(new Conversions);

// ---- path normaliser ----

struct FixCase {
  int32_t nameSpace;
  const char *in;
  const char *plain;   // without a holder; nullptr: refused
  const char *held;    // with a holder
};

// Runs each row without and with a holder. In the first row the "/" after the volume goes, "//"
// becomes one, the backslash turns into "/" and the text is upper-cased, giving "VOL:DIR/SUB/X";
// only the holder form gains the closing "/".
TEST(FixDirectoryPath, Table) {
  const FixCase cases[] = {
      {0, "VOL:/dir//sub\\x", "VOL:DIR/SUB/X", "VOL:DIR/SUB/X/"},
      {0, "/home//a", "/home/a", "/home/a/"},          // leading path keeps its case
      {4, "vol:dir/a", "VOL:dir/a", "VOL:dir/a/"},     // only the volume upper-cased
      {4, "dir/a", nullptr, nullptr},                   // neither volume nor leading "/"
      {2, "/a\\b////c", "/a\\b//c", "/a\\b//c/"},        // NFS keeps "\"; 4 "/" become 2
      {2, "/data", "/data", "/data/"},
      {1, "vol:a:b", "VOL:a:b", "VOL:a:b:"},           // MAC: volume only, ":" appended
      {1, "nocolon", "", ":"},
      {-2, "whatever//x", "whatever//x", "whatever//x"},  // other types unchanged
  };
  for (const FixCase &c : cases) {
    SCOPED_TRACE(std::string(c.in) + " ns " + std::to_string(c.nameSpace));
    // A fresh copy for each call, because the function takes a writable string and a changed one
    // would spoil the second call.
    std::string plain = c.in;
    void *out = FixDirectoryPath(plain.data(), c.nameSpace, nullptr);
    if (c.plain == nullptr) {
      EXPECT_EQ(out, nullptr);
    } else {
      ASSERT_NE(out, nullptr);
      EXPECT_STREQ(static_cast<char *>(out), c.plain);
    }
    std::string held = c.in;
    void *holder = nullptr;
    out = FixDirectoryPath(held.data(), c.nameSpace, &holder);
    if (c.held == nullptr) {
      EXPECT_EQ(out, nullptr);
    } else if (c.nameSpace == -2) {
      // For the unchanged type only the text is checked; nothing is required about whether the
      // holder receives it.
      EXPECT_STREQ(static_cast<char *>(out), c.held);
    } else {
      ASSERT_NE(out, nullptr);
      // The result and the holder are the same pointer, so the caller releases it once, through
      // the holder.
      EXPECT_EQ(out, holder);
      EXPECT_STREQ(static_cast<char *>(out), c.held);
    }
    QZKRFreeString(holder);
  }
}

// The wide types are the byte types plus 512: 512 follows the upper-casing rules of 0, and 514
// keeps case as 2 does, so "/a" only gains its separator.
TEST(FixDirectoryPath, WideStringsAndHolderReuse) {
  std::wstring wide = L"vol:/x//y";
  void *holder = nullptr;
  const wchar_t *out = static_cast<const wchar_t *>(FixDirectoryPath(wide.data(), 512, &holder));
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, L"VOL:X/Y/");
  std::wstring second = L"/a";
  // The holder still carries the first result here. The call releases it and stores the new one,
  // so the earlier value of out must not be read after this point.
  out = static_cast<const wchar_t *>(FixDirectoryPath(second.data(), 514, &holder));
  ASSERT_NE(out, nullptr);  // the first result was freed (the sanitizer checks)
  EXPECT_STREQ(out, L"/a/");
  QZKRFreeString(holder);
}

// ---- matcher ----

TEST(MatchSelectionName, TrailingSeparators) {
  struct Case {
    const char *pattern, *path;
    uint32_t answer;
  } cases[] = {
      {"/home/user1/", "/home/user1/", QZKR_MATCH},
      {"/home/user1/", "/home/", QZKR_MATCH_ON_THE_WAY},
      {"/home/user1/", "/home/user1/docs/", QZKR_MATCH_INSIDE},
      {"/home/user1/", "/srv/", QZKR_MATCH_NONE},
      {"/home/u*/", "/home/user1/", QZKR_MATCH},
      {"di*/", "x", QZKR_MATCH_ON_THE_WAY},   // a bare wild name: on the way, unmatched
      {"dir/", "x", QZKR_MATCH_NONE},
  };
  // The answer depends on which side is longer: pattern "/home/user1/" against "/home/" is on the
  // way, against "/home/user1/docs/" it is inside, and against "/srv/" it is neither.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
    std::string pattern = c.pattern, path = c.path;
    EXPECT_EQ(MatchSelectionName(2, pattern.data(), path.data()), c.answer);
    // Both strings are passed writable and the matcher may cut their closing separators while
    // comparing, so a caller relies on getting them back unchanged.
    EXPECT_EQ(pattern, c.pattern);  // separators are put back
    EXPECT_EQ(path, c.path);
  }
}

// ---- scan control ----

constexpr uint32_t kFirstJan2020 = (40u << 25) | (1u << 21) | (1u << 16);
// Packed DOS date: years since 1980 from bit 25, month from bit 21, day from bit 16, and a time of
// midnight in the low 16 bits. So 41 means 2021, and two such words compare as plain integers in
// date order.
constexpr uint32_t kFirstJan2021 = (41u << 25) | (1u << 21) | (1u << 16);
constexpr uint32_t kFirstJan2022 = (42u << 25) | (1u << 21) | (1u << 16);

// All four times get the same value, so a row of the date test is decided by its ranges and not by
// which time of the file they look at.
zInfo MakeInfo(uint32_t attributes, int32_t unixTime) {
  zInfo info;
  memset(&info, 0, sizeof(info));
  info.attributes = attributes;
  info.creationTime = info.archiveTime = info.modifyTime = info.accessTime =
      static_cast<uint32_t>(unixTime);
  return info;
}

// The size word must be non-zero, since a control of size 0 excludes nothing. Zeroed date ranges
// set no limit, and -1 accepts entries of any name space, which leaves scanType as the one active
// condition.
ScanControl MakeControl(uint32_t scanType) {
  ScanControl control;
  memset(&control, 0, sizeof(control));
  control.bufferSize = 64;
  control.scanType = scanType;
  control.scanChildNameSpace = -1;
  return control;
}

TEST(ScanControlTest, Attributes) {
  struct Case {
    uint32_t scanType, attributes;
    uint16_t skipMetaData;
    uint32_t excluded;
  } cases[] = {
      {0, 0, 0, 0},                                         // control row
      {SCAN_TYPE_CHANGED_ONLY, 0, 0, 1},
      {SCAN_TYPE_CHANGED_ONLY, SEL_ATTR_ARCHIVE, 0, 0},
      {SCAN_TYPE_CHANGED_ONLY, SEL_ATTR_METADATA_CHANGE, 0, 0},
      {SCAN_TYPE_CHANGED_ONLY, SEL_ATTR_METADATA_CHANGE, 1, 1},   // --skipMetaDataArchive
      {SCAN_TYPE_DATA_CHANGED_ONLY, SEL_ATTR_METADATA_CHANGE, 0, 1},
      {SCAN_TYPE_META_CHANGED_ONLY, SEL_ATTR_ARCHIVE, 0, 1},
      {SCAN_TYPE_META_CHANGED_ONLY, SEL_ATTR_METADATA_CHANGE, 0, 0},
      {SCAN_TYPE_NO_MIGRATED, SEL_ATTR_MIGRATED, 0, 1},
      {SCAN_TYPE_CHANGED_ONLY, SEL_ATTR_DIRECTORY, 0, 0},   // directories never
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.scanType << " " << c.attributes);
    // The switch is a global read by the function under test, so it is set for each row. With it
    // on, a file with only the metadata bit no longer counts as changed.
    SwitchSkipMetaDataArchive = c.skipMetaData;
    ScanControl control = MakeControl(c.scanType);
    zInfo info = MakeInfo(c.attributes, 1600000000);
    EXPECT_EQ(FS_FileExcludedByScanControl(&control, &info), c.excluded);
  }
  // Put back to 0 so that later tests do not inherit the value of the last row.
  SwitchSkipMetaDataArchive = 0;
}

// The file has no archive or metadata bit and the control asks for changed files only, which would
// normally exclude it. The 0 answers therefore come from the empty size word or the null
// arguments.
TEST(ScanControlTest, EmptyControlNameSpaceAndMissingInfo) {
  ScanControl control = MakeControl(SCAN_TYPE_CHANGED_ONLY);
  zInfo info = MakeInfo(0, 1600000000);
  control.bufferSize = 0;  // a size word of 0 excludes nothing
  EXPECT_EQ(FS_FileExcludedByScanControl(&control, &info), 0u);
  EXPECT_EQ(FS_FileExcludedByScanControl(&control, nullptr), 0u);
  EXPECT_EQ(FS_FileExcludedByScanControl(nullptr, &info), 0u);
  // Rebuilt to restore the non-zero size word; otherwise the name space comparison below would not
  // take effect.
  control = MakeControl(0);
  control.scanChildNameSpace = 4;
  info.nameSpace = 2;
  EXPECT_EQ(FS_FileExcludedByScanControl(&control, &info), 1u);
  info.nameSpace = 4;
  EXPECT_EQ(FS_FileExcludedByScanControl(&control, &info), 0u);
}

// The eight words are four from-to pairs in the order access, creation, modification, archive, so
// words 4 and 5 bound the modification time. A 0 leaves that end open.
TEST(ScanControlTest, DateRanges) {
  // A file of mid-2020: access, creation, modification and archive alike.
  int32_t mid2020 = 1593561600;
  // The rows only make sense if the converted time falls inside 2020, so this is checked first and
  // ends the test if it does not hold.
  ASSERT_GT(UnixTimeToDOSTime(mid2020), kFirstJan2020);
  ASSERT_LT(UnixTimeToDOSTime(mid2020), kFirstJan2021);
  struct Case {
    uint32_t scanType;
    uint32_t ranges[8];
    uint32_t excluded;
  } cases[] = {
      {0, {}, 0},
      {0, {0, 0, 0, 0, kFirstJan2020, kFirstJan2021, 0, 0}, 0},          // modification in
      {0, {0, 0, 0, 0, kFirstJan2021, kFirstJan2022, 0, 0}, 1},          // modification out
      {0, {kFirstJan2020, kFirstJan2021, 0, 0, kFirstJan2021, 0, 0, 0}, 1},  // "and"
      {SCAN_TYPE_DATES_OR, {}, 0},
      {SCAN_TYPE_DATES_OR, {0, 0, 0, 0, kFirstJan2020, kFirstJan2021, 0, 0}, 0},
      {SCAN_TYPE_DATES_OR, {0, 0, 0, 0, kFirstJan2021, kFirstJan2022, 0, 0}, 1},
      {SCAN_TYPE_DATES_OR, {kFirstJan2021, 0, 0, 0, kFirstJan2020, kFirstJan2021, 0, 0}, 0},
  };
  // In the "and" row access lies within 2020 but modification must start in 2021, so one failing
  // pair excludes the file. In the last "or" row access fails and modification fits, and one
  // fitting pair keeps it.
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.scanType << " first " << c.ranges[0]
                                      << " mod " << c.ranges[4]);
    ScanControl control = MakeControl(c.scanType);
    // Copied as 32 raw bytes at the field's offset, which avoids depending on the element type or
    // alignment of dateRanges.
    memcpy(reinterpret_cast<uint8_t *>(&control) + offsetof(ScanControl, dateRanges), c.ranges,
           sizeof(c.ranges));
    zInfo info = MakeInfo(0, mid2020);
    EXPECT_EQ(FS_FileExcludedByScanControl(&control, &info), c.excluded);
  }
}

// ---- judging entries by the job's lists ----

// Names of the current entry per name space, given by the fake table.
std::wstring g_names[JOB_NAME_SPACES];
// Indexed by name space. An empty string is reported as null, meaning the entry has no name there;
// the pointer stays good only until the next change to that element of g_names.
const wchar_t *FakeInfoGetFileName(const void *, uint64_t index) {
  return index < JOB_NAME_SPACES && !g_names[index].empty() ? g_names[index].c_str() : nullptr;
}

// Owns a zeroed job whose pointers lead back into the fixture: the table and the entry information
// are members, not separate allocations, so TearDown must not free them.
class JobFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The extra SCAN_CONTROL_SIZE bytes hold the scan control behind the record. Being zeroed, it
    // has a size word of 0 and excludes nothing until a test fills it.
    job_ = static_cast<JobRecord *>(calloc(1, sizeof(JobRecord) + SCAN_CONTROL_SIZE));
    job_->scanControl = reinterpret_cast<ScanControl *>(job_->scanControlCopy);
    for (QZKRList &list : job_->selectionLists) QZKRInitList(&list);
    // Operations other than the name lookup stay null, so a test whose path needs another one has
    // to install it first.
    memset(&table_, 0, sizeof(table_));
    table_.InfoGetFileName = FakeInfoGetFileName;
    job_->fsTable = &table_;
    info_ = MakeInfo(0, 1600000000);
    job_->scanState.entry.info = &info_;
    // g_names outlives the fixture, so names left by the previous test are cleared here.
    for (std::wstring &name : g_names) name.clear();
  }
  // Releases what hangs off the job before the job itself, as the lists, paths and stack heads
  // live inside the record.
  void TearDown() override {
    JOB_ReleaseDirFrames(job_);
    MemFree(job_->scanState.currentPath);
    MemFree(job_->scanState.directoryName);
    MemFree(job_->scanState.bytePath);
    MemFree(job_->pathPrefix);
    for (EngineDirNode *node = job_->engineStack; node != nullptr;) {
      // The successor is read before the node is freed, since the node's memory is gone
      // afterwards.
      EngineDirNode *next = node->next;
      MemFree(node->data);
      MemFree(node);
      node = next;
    }
    for (QZKRList &list : job_->selectionLists) QZKRDestroyList(&list);
    for (wchar_t *&path : job_->paths) MemFree(path);
    free(job_->selectionListCopy);
    free(job_);
  }
  // The current directory (with its separator) in the name spaces 0, 2, 4.
  void SetDirectory(const std::wstring &path) {
    // Name space 1 gets no path, which the test of unused name spaces depends on. The old path is
    // released first, so a test may change directory repeatedly.
    for (int ns : {0, 2, 4}) {
      MemFree(job_->paths[ns]);
      job_->paths[ns] = static_cast<wchar_t *>(MemAlloc((path.size() + 1) * sizeof(wchar_t)));
      wcscpy(job_->paths[ns], path.c_str());
    }
  }
  // Sets the directory state in both the entry flag and the attribute word, overwriting all
  // attributes. A test that needs another attribute must assign it after this call.
  void SetEntry(const std::wstring &name, bool directory) {
    for (int ns : {0, 2, 4}) g_names[ns] = name;
    job_->scanState.entry.isDirectory = directory ? 1 : 0;
    info_.attributes = directory ? SEL_ATTR_DIRECTORY : 0;
  }
  // Appends the name as given, without the normalising that BuildSelectionList applies, so a test
  // writes the finished form, such as "*.TXT" for name space 0 or a directory with its closing
  // "/".
  void Add(int list, const char *name, int32_t nameSpace = 2) {
    ASSERT_EQ(QZKRAppendToList(&job_->selectionLists[list], name, nameSpace), 0u);
  }
  // Passes no name, so the entry's names come from the fake table. With pathOnly set to 1 the
  // current directory's path is judged by itself and the entry name is left out.
  uint32_t Judge(int32_t kind, uint32_t pathOnly = 0) {
    return ExcludedBySelectionList(job_, kind, nullptr, pathOnly);
  }
  JobRecord *job_ = nullptr;
  FSTable table_;
  zInfo info_;
};

TEST_F(JobFixture, DirectoryIncludeMakesParentsDescendOnly) {
  Add(SEL_LIST_DIRECTORY_INCLUDE, "/home/user1/");
  SetDirectory(L"/home/");
  SetEntry(L"user1", true);
  EXPECT_EQ(Judge(SEL_KIND_DIRECTORY), SCAN_VERDICT_INCLUDE);
  SetEntry(L"user2", true);
  EXPECT_EQ(Judge(SEL_KIND_DIRECTORY), SCAN_VERDICT_SKIP);
  // "/" plus "home" gives "/home/", a parent of the included directory. It is only walked through,
  // because skipping it would make user1 unreachable.
  SetDirectory(L"/");
  SetEntry(L"home", true);
  EXPECT_EQ(Judge(SEL_KIND_DIRECTORY), SCAN_VERDICT_DESCEND);
  SetDirectory(L"/home/");  // the root itself (its path already names it)
  EXPECT_EQ(Judge(SEL_KIND_DIRECTORY, 1), SCAN_VERDICT_DESCEND);
  SetDirectory(L"/home/user1/");
  SetEntry(L"docs", true);  // inside what the entry names
  EXPECT_EQ(Judge(SEL_KIND_DIRECTORY), SCAN_VERDICT_INCLUDE);
}

TEST_F(JobFixture, DirectoryExcludeAndUnusedNameSpaces) {
  Add(SEL_LIST_DIRECTORY_EXCLUDE, "/srv/cache/");
  Add(SEL_LIST_DIRECTORY_EXCLUDE, "/srv/", 1);   // MAC: the job has no MAC path
  ASSERT_EQ(QZKRAppendToList(&job_->selectionLists[SEL_LIST_DIRECTORY_EXCLUDE], L"/srv/", 514),
            0u);  // the wide family is not compared
  Add(SEL_LIST_DIRECTORY_EXCLUDE, "", 2);        // empty entries are passed over
  SetDirectory(L"/srv/");
  SetEntry(L"cache", true);
  EXPECT_EQ(Judge(SEL_KIND_DIRECTORY), SCAN_VERDICT_SKIP);
  // "/srv/www/" lies inside "/srv/", so this include verdict shows that neither the MAC entry nor
  // the wide one was compared.
  SetEntry(L"www", true);
  EXPECT_EQ(Judge(SEL_KIND_DIRECTORY), SCAN_VERDICT_INCLUDE);
  // "/srv/cache/deep/" is not named by an entry, but it lies inside an excluded directory and so
  // is skipped too.
  SetDirectory(L"/srv/cache/");
  SetEntry(L"deep", true);
  EXPECT_EQ(Judge(SEL_KIND_DIRECTORY), SCAN_VERDICT_SKIP);
}

TEST_F(JobFixture, Utf8EntriesCompareInUtf8) {
  Add(SEL_LIST_DIRECTORY_EXCLUDE, "/d\xC3\xA9j\xC3\xA0/", 258);  // "/déjà/"
  SetDirectory(L"/");
  // The entry's names are wide text, while the list entry is UTF-8 bytes with type 258. They can
  // only match if the path is converted to UTF-8 before the comparison.
  SetEntry(L"d\u00e9j\u00e0", true);
  EXPECT_EQ(Judge(SEL_KIND_DIRECTORY), SCAN_VERDICT_SKIP);
}

// Verdict 0 keeps a file and 2 leaves it out. "notes.txt" meets "*.TXT" because name space 0
// ignores case, "notes.doc" meets no include, and "secret.txt" is included but then excluded, so
// the exclude wins.
TEST_F(JobFixture, FileIncludesAndExcludes) {
  Add(SEL_LIST_FILE_INCLUDE, "*.TXT", 0);
  Add(SEL_LIST_FILE_EXCLUDE, "secret*", 2);
  SetDirectory(L"/home/user1/");
  struct Case {
    const wchar_t *name;
    uint32_t verdict;
  } cases[] = {{L"notes.txt", 0}, {L"notes.doc", 2}, {L"secret.txt", 2}};
  for (const Case &c : cases) {
    SetEntry(c.name, false);
    EXPECT_EQ(Judge(SEL_KIND_FILE), c.verdict) << std::string(c.name, c.name + wcslen(c.name));
  }
}

TEST_F(JobFixture, PathAndFileEntriesConstrainOnlyTheirDirectory) {
  Add(SEL_LIST_PATH_FILE_INCLUDE, "/home/user1/notes.txt");
  Add(SEL_LIST_PATH_FILE_EXCLUDE, "/home/user2/core");
  struct Case {
    const wchar_t *directory, *name;
    uint32_t verdict;
  } cases[] = {
      {L"/home/user1/", L"notes.txt", 0}, {L"/home/user1/", L"todo.txt", 2},
      {L"/home/user2/", L"todo.txt", 0},  {L"/home/user2/", L"core", 2},
      {L"/home/user3/", L"core", 0},
  };
  for (const Case &c : cases) {
    SetDirectory(c.directory);
    SetEntry(c.name, false);
    EXPECT_EQ(Judge(SEL_KIND_FILE), c.verdict)
        << std::string(c.directory, c.directory + wcslen(c.directory))
        << std::string(c.name, c.name + wcslen(c.name));
  }
}

TEST_F(JobFixture, ResourcesActAsPrefixes) {
  Add(SEL_LIST_RESOURCE_INCLUDE, "VOL", -2);
  Add(SEL_LIST_RESOURCE_EXCLUDE, "VOLUME2:", -2);
  // "volume1:/" starts with "VOL" regardless of case. "VOLUME2:/" does too but also meets the
  // exclude, and "DATA:/" meets no include.
  EXPECT_EQ(ExcludedBySelectionList(job_, SEL_KIND_RESOURCE, L"volume1:/", 0), 0u);
  EXPECT_EQ(ExcludedBySelectionList(job_, SEL_KIND_RESOURCE, L"VOLUME2:/", 0), 2u);
  EXPECT_EQ(ExcludedBySelectionList(job_, SEL_KIND_RESOURCE, L"DATA:/", 0), 2u);
  // Kept although the include list does not cover it: this special resource is not subject to the
  // prefix test.
  EXPECT_EQ(ExcludedBySelectionList(job_, SEL_KIND_RESOURCE, L"Server Specific Info", 0), 0u);
}

// Regression: a resource missing from a non-empty include list was turned
// back into an include by an exclude pass that found nothing.
TEST_F(JobFixture, NotIncludedResourceStaysSkippedWithExcludes) {
  Add(SEL_LIST_RESOURCE_INCLUDE, "/home/", -2);
  Add(SEL_LIST_RESOURCE_EXCLUDE, "/tmp/", -2);
  EXPECT_EQ(ExcludedBySelectionList(job_, SEL_KIND_RESOURCE, L"/data/", 0), 2u);
}

TEST_F(JobFixture, FilterRules) {
  // 9 is none of the expected verdicts, so a call that forgot to write its answer would be
  // noticed.
  uint32_t verdict = 9;
  // Root entry with a directory include: descend only.
  Add(SEL_LIST_DIRECTORY_INCLUDE, "/home/user1/");
  SetDirectory(L"/home/");
  EXPECT_EQ(JOB_FilterScanEntry(job_, nullptr, &verdict, 1), 0u);
  EXPECT_EQ(verdict, SCAN_VERDICT_DESCEND);
  // Emptied so that the directory include plays no part in the scan-control checks below. TearDown
  // destroys the list a second time, so destroying must leave it in a usable state.
  QZKRDestroyList(&job_->selectionLists[SEL_LIST_DIRECTORY_INCLUDE]);
  // The scan control through the table: a layer without the slot (-6)
  // leaves the test to the backup path's own.
  table_.FileExcludedByScanControl = [](const void *, const void *) -> uint32_t {
    return FS_ERR_NOT_SUPPORTED;
  };
  *job_->scanControl = MakeControl(SCAN_TYPE_DATA_CHANGED_ONLY);
  // This clears the attributes, so the file counts as unchanged and the data-changed-only control
  // skips it; setting the archive bit afterwards turns the verdict round.
  SetEntry(L"plain.txt", false);
  EXPECT_EQ(JOB_FilterScanEntry(job_, nullptr, &verdict, 0), 0u);
  EXPECT_EQ(verdict, SCAN_VERDICT_SKIP);
  info_.attributes = SEL_ATTR_ARCHIVE;
  EXPECT_EQ(JOB_FilterScanEntry(job_, nullptr, &verdict, 0), 0u);
  EXPECT_EQ(verdict, SCAN_VERDICT_INCLUDE);
}

TEST_F(JobFixture, TrashFolderOnlyBelowAVolumeRoot) {
  uint32_t verdict = 0;
  // The path ends at the volume's colon, which makes the entry a direct child of the volume root.
  // The lower-case name shows that the comparison ignores case.
  SetDirectory(L"VOL:");
  SetEntry(L"network trash folder", true);
  EXPECT_EQ(JOB_IsTrashFolder(job_, &verdict, 0), 0u);
  EXPECT_EQ(verdict, SCAN_VERDICT_SKIP);
  // Reset because the skip verdict from the first call could otherwise remain and be mistaken for
  // the second answer.
  verdict = 0;
  SetDirectory(L"VOL:deeper/");
  EXPECT_EQ(JOB_IsTrashFolder(job_, &verdict, 0), 0u);
  EXPECT_EQ(verdict, SCAN_VERDICT_INCLUDE);
}

TEST_F(JobFixture, PipesAreDroppedOnlyOnTheVfsTable) {
  uint32_t verdict = 0;
  SetEntry(L"fifo", false);
  // Has to follow SetEntry, which overwrites the attributes.
  info_.attributes = SEL_ATTR_NAMED_PIPE;
  EXPECT_EQ(JOB_SkipPipeEntry(job_, &verdict), 0u);  // not the VFS table: a plain attribute
  EXPECT_EQ(verdict, SCAN_VERDICT_INCLUDE);
}

// ReturnToParent: the walk resumes in the parent of the engine's current
// directory, after that directory.
TEST_F(JobFixture, PopInternalStackToTheEnginesDirectory) {
  struct Case {
    const wchar_t *engineDirectory;
    size_t framesLeft;
  } cases[] = {{L"/r/a/b/", 1}, {L"/r/a/", 0}, {L"/r/a/b/c/", 2}};
  for (const Case &c : cases) {
    // Frames left by the previous row would falsify the count, so the stack is emptied before it
    // is rebuilt.
    JOB_ReleaseDirFrames(job_);
    MemFree(job_->pathPrefix);
    job_->pathPrefix = static_cast<wchar_t *>(MemCalloc(64, sizeof(wchar_t)));
    wcscpy(job_->pathPrefix, L"/r/");
    job_->scanState.scanHandle = -1;
    for (const wchar_t *name : {L"a", L"b", L"c"}) {
      // The length is stored beside the text and is not updated by wcscat, so it must be refreshed
      // before each push.
      job_->pathPrefixLength = static_cast<uint32_t>(wcslen(job_->pathPrefix));
      MemFree(job_->scanState.directoryName);  // a pop gave the last one back
      job_->scanState.directoryName = static_cast<wchar_t *>(MemCalloc(4, sizeof(wchar_t)));
      wcscpy(job_->scanState.directoryName, name);
      // Pushed while the prefix still names the parent, so the frame describes the level to return
      // to; only then is the name appended.
      ASSERT_EQ(JOB_PushDirectory(job_), 0u);
      wcscat(job_->pathPrefix, name);
      wcscat(job_->pathPrefix, L"/");
    }
    job_->pathPrefixLength = static_cast<uint32_t>(wcslen(job_->pathPrefix));
    // Adds the directory the engine is in to the stack that the pop consults. Nodes still on that
    // stack at the end are freed by TearDown.
    ASSERT_EQ(JOB_AddDirNodeToEnginePath(c.engineDirectory, &job_->engineStack), 0u);
    ASSERT_EQ(JOB_PopInternalDirStackTillNode(job_), 0u);
    size_t frames = 0;
    for (DirectoryFrame *f = job_->dirStack; f != nullptr; f = f->next) ++frames;
    EXPECT_EQ(frames, c.framesLeft);
  }
  // An engine directory without "/" is an internal error.
  MemFree(job_->engineStack->data);
  // Allocated with MemCalloc because TearDown releases node data with MemFree; the zeroed
  // characters also terminate the one-letter text.
  job_->engineStack->data = MemCalloc(4, sizeof(wchar_t));
  static_cast<wchar_t *>(job_->engineStack->data)[0] = L'x';
  EXPECT_EQ(JOB_PopInternalDirStackTillNode(job_), VORN_ERR_INTERNAL);
}

TEST_F(JobFixture, BuildAppendsTypedAndFixedEntries) {
  // The fixed directory exclude is built from the server name in 8.3 form: "fileserver01" gives
  // "fileserv", a dot and "er0", and the final "1" is dropped.
  strcpy(LocalServerName, "fileserver01");
  void *list = nullptr;
  QZKRNameCursor *cursor = nullptr;
  ASSERT_EQ(QZKRPutFirstName(&list, 2, SELECTION_EXCLUDE_DIRECTORY, 0, nullptr, "/", "/tmp//x",
                             &cursor), 0u);
  ASSERT_EQ(QZKRPutNextName(&list, cursor, 0, SELECTION_INCLUDE_FILE, 0, nullptr, "/", "*.doc"),
            0u);
  ASSERT_EQ(QZKRPutNextName(&list, cursor, 2, SELECTION_INCLUDE_PATH_FILE, 0, nullptr, "/",
                            "/a//b"), 0u);
  // Type 99 is not a known selection type. Such an entry is passed over and the build still
  // answers 0.
  ASSERT_EQ(QZKRPutNextName(&list, cursor, 2, 99, 0, nullptr, "/", "ignored"), 0u);
  QZKRCloseName(cursor);
  ASSERT_EQ(BuildSelectionList(job_, list), 0u);
  // Freed before the results are read, so the job's lists must not refer to the caller's buffer.
  free(list);
  // Captures the fixture rather than the job, so the same lambda reads the new record after SetUp
  // has replaced job_.
  auto names = [this](int which) {
    std::vector<std::string> out;
    for (const QZKRListEntry *e = QZKRGetListHead(&job_->selectionLists[which]); e; e = e->next)
      out.emplace_back(e->name);
    return out;
  };
  // The caller's entry comes first, normalised from "/tmp//x" with a closing separator, and the
  // fixed exclude follows it.
  EXPECT_EQ(names(SEL_LIST_DIRECTORY_EXCLUDE),
            (std::vector<std::string>{"/tmp/x/", "SYS:SYSTEM/fileserv.er0/"}));
  EXPECT_EQ(names(SEL_LIST_FILE_INCLUDE), (std::vector<std::string>{"*.DOC"}));
  // A path-and-file entry has its doubled separator reduced but gains no closing "/", as it names
  // a file.
  EXPECT_EQ(names(SEL_LIST_PATH_FILE_INCLUDE), (std::vector<std::string>{"/a/b"}));
  EXPECT_EQ(names(SEL_LIST_PATH_FILE_EXCLUDE),
            (std::vector<std::string>{"SYS:SYSTEM/SERVDATA.VDX", "SYS:SYSTEM/DSMISC.LOG",
                                      "/tmp/VORN/VORN$TEMP.*", "SYS:BACKOUT.JRX"}));
  // No list at all still brings the fixed excludes; a malformed directory
  // entry fails the build.
  JobFixture::TearDown();
  // Starts over with an empty job, so the count of four below consists of the fixed excludes
  // alone.
  JobFixture::SetUp();
  ASSERT_EQ(BuildSelectionList(job_, nullptr), 0u);
  EXPECT_EQ(names(SEL_LIST_PATH_FILE_EXCLUDE).size(), 4u);
  // In name space 4 a directory needs a volume or a leading "/". "novolume" has neither, so the
  // normaliser refuses it, as it does "dir/a" in the table above, and the build passes on an
  // error.
  ASSERT_EQ(QZKRPutOneName(&list, 4, SELECTION_EXCLUDE_DIRECTORY, 0, nullptr, "/", "novolume"),
            0u);
  EXPECT_EQ(BuildSelectionList(job_, list), VORN_ERR_INVALID_SELECTION_LIST_ENTRY);
  free(list);
}

}  // namespace
