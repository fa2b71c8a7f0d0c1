// hard_link_test.cc: the connection's hard-link table and the link records
// of backup and restore data sets, on real files in a temporary directory.
// The file-system table is a small one of the test's own (closing streams
// is recorded, links and symbolic links are made with the system calls),
// so each case shows what the link code decided.

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "backup_job.h"
#include "connection.h"
#include "hard_link.h"
#include "pending_units.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"
#include "zinfo.h"

namespace {

constexpr uint32_t kNfs = 2;  // byte NFS name space: restore paths are bytes

// The restore names' path builder: the target path is the data set's own
// Linux path, in the NFS byte name space.
int gPathBuilds = 0;

// ---- the test's file-system table ----
int gExtraCloses = 0;      // Close(3) calls: data streams dropped
int gSetReadyCalls = 0;
uint32_t gLinkResult = 0;  // forced Link failure when not 0

uint32_t TestClose(FileOrDirHandle *, uint32_t flags) {
  if (flags == 3) ++gExtraCloses;
  return 0;
}

uint32_t TestReadSoftLink(FileOrDirHandle *handle, wchar_t **target) {
  char buffer[4096];
  ssize_t n = readlink(handle->linuxPath, buffer, sizeof(buffer) - 1);
  if (n < 0) return VORN_ERR_INTERNAL;
  buffer[n] = 0;
  *target = static_cast<wchar_t *>(MemCalloc(n + 1, sizeof(wchar_t)));
  if (*target == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  mbstowcs(*target, buffer, n + 1);
  return 0;
}

uint32_t TestGetVolumeInfo(uint64_t, uint32_t, int32_t, const void *path, void **info,
                           uint32_t *size) {
  std::string parent(static_cast<const char *>(path));
  parent = parent.substr(0, parent.rfind('/'));
  struct stat st;
  if (stat(parent.c_str(), &st) != 0) return VORN_ERR_INTERNAL;
  auto *record = static_cast<zInfo *>(MemCalloc(1, ZINFO_RESTORE_SIZE));
  record->device = st.st_dev;
  *info = record;
  *size = ZINFO_RESTORE_SIZE;
  return 0;
}

uint32_t TestLink(FileOrDirHandle *, RestoreLinkRecord *link, uint64_t, uint64_t, uint64_t) {
  if (gLinkResult != 0) return gLinkResult;
  return ::link(static_cast<const char *>(link->existingPath),
                static_cast<const char *>(link->newPath)) == 0
             ? 0
             : VORN_ERR_INTERNAL;
}

uint32_t TestSetReady(FileOrDirHandle *, uint32_t, const wchar_t *, uint32_t restoreFlags,
                      uint32_t, uint32_t, uint64_t, RestoreLinkRecord *link, void *) {
  ++gSetReadyCalls;
  EXPECT_NE(restoreFlags & 0x10u, 0u);
  EXPECT_NE(link->flags & RESTORE_LINK_STEP_4, 0u);
  return 0;
}

uint32_t TestCreateSoftLink(FileOrDirHandle *, RestoreLinkRecord *link, uint64_t, uint64_t,
                            uint64_t, uint64_t) {
  char target[4096];
  wcstombs(target, link->target, sizeof(target));
  return symlink(target, static_cast<const char *>(link->newPath)) == 0 ? 0 : VORN_ERR_INTERNAL;
}

uint32_t TestCreateParentPath(FileOrDirHandle *, const wchar_t *, uint32_t, uint32_t) { return 0; }

// Stands in for the restore names: the link's new path is the data set's own.
uint32_t TestPopulatePath(DataSetRecord *dataSet) {
  ++gPathBuilds;
  const char *own = dataSet->fileHandle.linuxPath;
  if (own == nullptr) return VORN_ERR_INVALID_PATH;
  MemFree(dataSet->link.newPath);
  dataSet->link.newPath = MemAlloc(strlen(own) + 1);
  strcpy(static_cast<char *>(dataSet->link.newPath), own);
  dataSet->link.nameSpace = kNfs;
  return 0;
}

// Only the path call is reached from the link records.
const RestoreHelperCalls kRestoreHelpers = {nullptr, nullptr, nullptr, TestPopulatePath};
const PendingUnits kUnits = {nullptr, nullptr, nullptr, &kRestoreHelpers};

std::vector<uint8_t> Volume(uint8_t b) { return std::vector<uint8_t>(16, b); }

std::wstring Wide(const std::string &s) { return std::wstring(s.begin(), s.end()); }

// A connection with its table and lock, a job on it, and data sets made
// from real files.
class LinkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/hardlink_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    connection_.linkTableLock = TrackedMutex_Create("VORN link table Serializiation Lock");
    ASSERT_EQ(HL_AllocTable(&connection_.linkTable), 0u);
    job_ = static_cast<JobRecord *>(calloc(1, sizeof(JobRecord)));
    job_->connection = &connection_;
    job_->scanControl = &scanControl_;
    table_.Close = TestClose;
    table_.ReadSoftLink = TestReadSoftLink;
    table_.GetVolumeInfo = TestGetVolumeInfo;
    table_.Link = TestLink;
    table_.SetReadyFileDirForRestore = TestSetReady;
    table_.CreateSoftLink = TestCreateSoftLink;
    table_.CreateParentPath = TestCreateParentPath;
    gExtraCloses = gSetReadyCalls = gPathBuilds = 0;
    PendingUnitsInstall(&kUnits);
    gLinkResult = 0;
  }
  void TearDown() override {
    PendingUnitsInstall(nullptr);
    HL_ClearTable(connection_.linkTable);
    HL_FreeTable(&connection_.linkTable);
    TrackedMutex_Destroy(connection_.linkTableLock);
    free(job_);
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  std::string PathOf(const std::string &name) { return dir_ + "/" + name; }

  void MakeFile(const std::string &name, const char *text = "data") {
    FILE *f = fopen(PathOf(name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
  }
  void MakeLink(const std::string &from, const std::string &to) {
    ASSERT_EQ(::link(PathOf(from).c_str(), PathOf(to).c_str()), 0);
  }

  // A data set for the entry at name, its entry information from lstat as
  // the Linux layer gives it (object identity = inode). Restore data sets
  // keep it where the decoders put the restore zInfo.
  DataSetRecord *DataSetFor(const std::string &name, uint32_t kind) {
    uint32_t status = 0;
    DataSetRecord *dataSet = DSET_Create(job_, &status, kind);
    EXPECT_NE(dataSet, nullptr);
    dataSet->fsTable = reinterpret_cast<const FSTableView *>(&table_);
    std::string path = PathOf(name);
    dataSet->fileHandle.linuxPath = static_cast<char *>(MemAlloc(path.size() + 1));
    strcpy(dataSet->fileHandle.linuxPath, path.c_str());
    std::wstring wide = Wide(path);
    dataSet->widePaths[0] = static_cast<wchar_t *>(MemCalloc(wide.size() + 1, sizeof(wchar_t)));
    wcscpy(dataSet->widePaths[0], wide.c_str());
    dataSet->entryInfo = static_cast<zInfo *>(MemCalloc(1, ZINFO_RESTORE_SIZE));
    dataSet->scanEntry.info = dataSet->entryInfo;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
      zInfo *info = dataSet->entryInfo;
      info->objectId = st.st_ino;
      info->device = st.st_dev;
      info->linkCount = static_cast<uint32_t>(st.st_nlink);
      info->modifyTime = static_cast<uint64_t>(st.st_mtime);
      if (S_ISLNK(st.st_mode)) info->attributes |= ZATTR_SYMBOLIC_LINK;
      if (S_ISDIR(st.st_mode)) info->attributes |= ZATTR_DIRECTORY;
      if (st.st_nlink > 1 && !S_ISDIR(st.st_mode)) info->attributes |= ZATTR_HARD_LINKS;
    }
    dataSet->openMode = 0;
    dataSet->fileHandle.streamCount = 3;
    dataSet->fileHandle.eaCount = 2;
    return dataSet;
  }

  // Opens and closes a backup data set as the engine would (read to the
  // end); answers whether its data streams went into the backup.
  bool BackUp(const std::string &name, uint32_t openMode, std::wstring *linkPath = nullptr) {
    DataSetRecord *dataSet = DataSetFor(name, DSET_KIND_BACKUP);
    dataSet->openMode = openMode;
    EXPECT_EQ(DSET_ManageLinkBackups(dataSet), 0u);
    if (linkPath != nullptr && dataSet->link.target != nullptr) *linkPath = dataSet->link.target;
    bool carried = (dataSet->link.flags & LINK_FLAG_STREAMS_DROPPED) == 0;
    dataSet->stateFlags |= DSET_F_END_DELIVERED;
    EXPECT_EQ(DSET_UpdateHardLink(dataSet), 0u);
    DSET_Destroy(dataSet);
    return carried;
  }

  uint16_t Recorded(const std::string &name, uint32_t origin, uint32_t *date = nullptr) {
    struct stat st;
    EXPECT_EQ(lstat(PathOf(name).c_str(), &st), 0);
    zInfo info{};
    info.device = st.st_dev;
    uint8_t volume[16];
    HL_VolumeIdentityOf(&info, volume);
    uint16_t found = 9;
    EXPECT_EQ(HL_CheckLink(connection_.linkTable, volume, st.st_ino, nullptr, nullptr, &found, date,
                           nullptr, origin),
              0u);
    return found;
  }

  std::string dir_;
  Connection connection_{};
  JobRecord *job_ = nullptr;
  ScanControl scanControl_{};
  FSTable table_{};
};

// ---- the table ----

TEST(HardLinkTable, AddLookUpUpdateAndRemove) {
  HardLinkTable *table = nullptr;
  ASSERT_EQ(HL_AllocTable(&table), 0u);
  HardLinkTable *same = table;
  ASSERT_EQ(HL_AllocTable(&table), 0u);  // a held table is kept
  EXPECT_EQ(table, same);
  const auto volA = Volume(1), volB = Volume(2);
  const uint64_t id = 4242, twin = 4242 + HARD_LINK_BUCKETS;  // same bucket
  ASSERT_EQ(HL_AddLink(table, volA.data(), id, L"/v/first", 100, 2, 3, 1, HL_ORIGIN_BACKUP), 0u);
  ASSERT_EQ(HL_AddLink(table, volA.data(), twin, L"/v/twin", 7, 0, 2, 0, HL_ORIGIN_BACKUP), 0u);

  struct Case {
    const char *what;
    const std::vector<uint8_t> *volume;
    uint64_t id;
    uint32_t origin;
    uint16_t found;
  } cases[] = {
      {"control", &volA, id, HL_ORIGIN_BACKUP, 1},
      {"bucket twin", &volA, twin, HL_ORIGIN_BACKUP, 1},
      {"other volume", &volB, id, HL_ORIGIN_BACKUP, 0},
      {"restore never sees a backup entry", &volA, id, HL_ORIGIN_RESTORE, 0},
      {"unknown identity", &volA, 99, HL_ORIGIN_BACKUP, 0},
      {"identity 0", &volA, 0, HL_ORIGIN_BACKUP, 0},
  };
  for (const Case &c : cases) {
    uint16_t found = 9;
    EXPECT_EQ(HL_CheckLink(table, c.volume->data(), c.id, nullptr, nullptr, &found, nullptr,
                           nullptr, c.origin),
              0u)
        << c.what;
    EXPECT_EQ(found, c.found) << c.what;
  }

  // A look-up replaces the caller's old path with a copy.
  void *path = MemAlloc(8);
  uint32_t nameWord = 0, date = 0;
  uint16_t found = 0, dataFlag = 0;
  ASSERT_EQ(HL_CheckLink(table, volA.data(), id, &path, &nameWord, &found, &date, &dataFlag,
                         HL_ORIGIN_BACKUP),
            0u);
  EXPECT_STREQ(static_cast<wchar_t *>(path), L"/v/first");
  EXPECT_EQ(nameWord, 2u);
  EXPECT_EQ(date, 100u);
  EXPECT_EQ(dataFlag, 1u);
  MemFree(path);

  // Updates: a data flag of 0 keeps the recorded one.
  uint32_t seen = 0;
  EXPECT_EQ(HL_UpdateLinkInfo(table, volA.data(), id, 200, 4, 0, &seen, HL_ORIGIN_BACKUP), 0u);
  EXPECT_EQ(seen, 2u);
  ASSERT_EQ(HL_CheckLink(table, volA.data(), id, nullptr, nullptr, &found, &date, &dataFlag,
                         HL_ORIGIN_BACKUP),
            0u);
  EXPECT_EQ(date, 200u);
  EXPECT_EQ(dataFlag, 1u);
  EXPECT_EQ(HL_UpdateLinkInfo(table, volA.data(), 0, 1, 1, 0, &seen, HL_ORIGIN_BACKUP),
            VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(HL_UpdateLinkInfo(table, volA.data(), 5, 1, 1, 0, &seen, HL_ORIGIN_BACKUP),
            VORN_ERR_INTERNAL);  // empty bucket
  EXPECT_EQ(HL_UpdateLinkInfo(table, volB.data(), id, 1, 1, 0, &seen, HL_ORIGIN_BACKUP),
            VORN_ERR_INTERNAL);  // bucket used, no match

  // Identity 0 is never inserted.
  EXPECT_EQ(HL_AddLink(table, volA.data(), 0, L"/v/zero", 1, 0, 2, 1, HL_ORIGIN_BACKUP),
            VORN_ERR_INTERNAL);
  EXPECT_EQ(table->buckets[0], nullptr);

  // Removal: only-if-unseen keeps a seen entry; removing one bucket
  // neighbour keeps the other.
  HL_RemoveLink(table, volA.data(), id, 1, HL_ORIGIN_BACKUP);
  HL_RemoveLink(table, volB.data(), id, 0, HL_ORIGIN_BACKUP);
  EXPECT_EQ(HL_CheckLink(table, volA.data(), id, nullptr, nullptr, &found, nullptr, nullptr,
                         HL_ORIGIN_BACKUP),
            0u);
  EXPECT_EQ(found, 1u);
  HL_RemoveLink(table, volA.data(), id, 0, HL_ORIGIN_BACKUP);
  HL_CheckLink(table, volA.data(), id, nullptr, nullptr, &found, nullptr, nullptr, HL_ORIGIN_BACKUP);
  EXPECT_EQ(found, 0u);
  HL_CheckLink(table, volA.data(), twin, nullptr, nullptr, &found, nullptr, nullptr,
               HL_ORIGIN_BACKUP);
  EXPECT_EQ(found, 1u);

  // Entries left in the table are released by clearing and freeing (the
  // leak checker watches).
  HL_ClearTable(table);
  HL_ClearTable(nullptr);
  HL_FreeTable(&table);
  EXPECT_EQ(table, nullptr);
  HL_FreeTable(&table);
}

TEST(HardLinkTable, LongPathsAreCopiedWholeInEitherForm) {
  HardLinkTable *table = nullptr;
  ASSERT_EQ(HL_AllocTable(&table), 0u);
  const auto vol = Volume(3);
  std::wstring wide(4095, L'w');
  std::string bytes(4095, 'b');
  ASSERT_EQ(HL_AddLink(table, vol.data(), 1, wide.c_str(), 0, 0, 2, 0, HL_ORIGIN_BACKUP), 0u);
  // A restore entry in a byte name space holds a byte path.
  ASSERT_EQ(HL_AddLink(table, vol.data(), 2, bytes.c_str(), 0, kNfs, 2, 0, HL_ORIGIN_RESTORE), 0u);
  void *path = nullptr;
  uint16_t found = 0;
  ASSERT_EQ(HL_CheckLink(table, vol.data(), 1, &path, nullptr, &found, nullptr, nullptr,
                         HL_ORIGIN_BACKUP),
            0u);
  EXPECT_EQ(std::wstring(static_cast<wchar_t *>(path)), wide);
  ASSERT_EQ(HL_CheckLink(table, vol.data(), 2, &path, nullptr, &found, nullptr, nullptr,
                         HL_ORIGIN_RESTORE),
            0u);
  EXPECT_EQ(std::string(static_cast<char *>(path)), bytes);
  MemFree(path);
  HL_FreeTable(&table);  // frees what was not cleared
}

TEST(HardLinkTable, VolumeIdentityTellsLinuxFileSystemsApart) {
  zInfo a{}, b{};
  a.device = 0x801;
  b.device = 0x802;
  uint8_t va[16], vb[16];
  HL_VolumeIdentityOf(&a, va);
  HL_VolumeIdentityOf(&b, vb);
  EXPECT_NE(memcmp(va, vb, 16), 0);
  // A record carrying its own volume identity uses it.
  memset(a.reserved32, 0x5A, sizeof(a.reserved32));
  HL_VolumeIdentityOf(&a, va);
  EXPECT_EQ(memcmp(va, a.reserved32, 16), 0);
}

// ---- backup ----

TEST_F(LinkFixture, ThreeNamesInOneScanCarryTheirDataOnce) {
  MakeFile("a");
  MakeLink("a", "b");
  MakeLink("a", "c");
  std::wstring linkPath;
  EXPECT_TRUE(BackUp("a", 0x80000, &linkPath));  // the first name keeps its data
  EXPECT_EQ(linkPath, Wide(PathOf("a")));
  EXPECT_EQ(Recorded("a", HL_ORIGIN_BACKUP), 1u);
  EXPECT_FALSE(BackUp("b", 0x80000, &linkPath));  // only its link information
  EXPECT_EQ(linkPath, Wide(PathOf("a")));         // pointing at the first name
  EXPECT_FALSE(BackUp("c", 0x80000));
  EXPECT_EQ(gExtraCloses, 2);
  EXPECT_EQ(Recorded("a", HL_ORIGIN_BACKUP), 0u);  // all names met: removed
}

TEST_F(LinkFixture, DataIsKeptUnlessAskedOrNewer) {
  MakeFile("a");
  MakeLink("a", "b");
  MakeLink("a", "c");
  EXPECT_TRUE(BackUp("a", 0));
  EXPECT_TRUE(BackUp("b", 0));  // without 0x80000 every name carries data
  scanControl_.scanType = 0x100000;  // the scan type asks as well
  // A name modified after the recorded one carries its data.
  DataSetRecord *dataSet = DataSetFor("c", DSET_KIND_BACKUP);
  dataSet->entryInfo->modifyTime += 3600;
  ASSERT_EQ(DSET_ManageLinkBackups(dataSet), 0u);
  EXPECT_EQ(dataSet->link.flags & LINK_FLAG_STREAMS_DROPPED, 0u);
  EXPECT_EQ(dataSet->fileHandle.streamCount, 3u);
  DSET_Destroy(dataSet);
}

TEST_F(LinkFixture, NameOutsideTheScanLeavesItsEntryUntilTheConnectionEnds) {
  MakeFile("in");
  MakeLink("in", "out");
  EXPECT_TRUE(BackUp("in", 0x80000));
  EXPECT_EQ(Recorded("in", HL_ORIGIN_BACKUP), 1u);
  // A name the engine did not read to the end is not counted.
  DataSetRecord *dataSet = DataSetFor("out", DSET_KIND_BACKUP);
  ASSERT_EQ(DSET_ManageLinkBackups(dataSet), 0u);
  EXPECT_EQ(DSET_UpdateHardLink(dataSet), 0u);
  DSET_Destroy(dataSet);
  EXPECT_EQ(Recorded("in", HL_ORIGIN_BACKUP), 1u);
  // TearDown clears and frees the table as the connection's deletion does.
}

TEST_F(LinkFixture, SymbolicLinks) {
  MakeFile("file");
  ASSERT_EQ(mkdir(PathOf("dir").c_str(), 0700), 0);
  ASSERT_EQ(symlink(PathOf("file").c_str(), PathOf("to_file").c_str()), 0);
  ASSERT_EQ(symlink(PathOf("dir").c_str(), PathOf("to_dir").c_str()), 0);
  struct Case {
    const char *name;
    uint32_t openMode;
    bool dropped;
  } cases[] = {
      {"to_file", 0x200000, false},  // control: the engine wants the target's data
      {"to_file", 0, true},          // the link alone
      {"to_dir", 0x200000, true},    // a directory's link never carries data
  };
  for (const Case &c : cases) {
    DataSetRecord *dataSet = DataSetFor(c.name, DSET_KIND_BACKUP);
    dataSet->openMode = c.openMode;
    ASSERT_EQ(DSET_ManageLinkBackups(dataSet), 0u) << c.name;
    EXPECT_EQ(dataSet->link.kind, LINK_KIND_SYMBOLIC) << c.name;
    ASSERT_NE(dataSet->link.target, nullptr);
    EXPECT_EQ(std::wstring(dataSet->link.target),
              Wide(PathOf(std::string(c.name) == "to_dir" ? "dir" : "file")));
    EXPECT_EQ((dataSet->link.flags & LINK_FLAG_STREAMS_DROPPED) != 0, c.dropped) << c.name;
    EXPECT_EQ(dataSet->fileHandle.streamCount, c.dropped ? 1u : 3u) << c.name;
    EXPECT_EQ(dataSet->fileHandle.eaCount, c.dropped ? 0u : 2u) << c.name;
    DSET_Destroy(dataSet);
  }
}

TEST_F(LinkFixture, FailureClearsTheRecord) {
  MakeFile("file");
  DataSetRecord *dataSet = DataSetFor("file", DSET_KIND_BACKUP);
  dataSet->entryInfo->attributes |= ZATTR_SYMBOLIC_LINK;  // but readlink fails
  EXPECT_EQ(DSET_ManageLinkBackups(dataSet), VORN_ERR_INTERNAL);
  EXPECT_EQ(dataSet->link.kind, 0u);
  EXPECT_EQ(dataSet->link.target, nullptr);
  DSET_Destroy(dataSet);
}

TEST_F(LinkFixture, ManyNamesOfOneFileFromSeveralThreads) {
  constexpr int kFiles = 8, kNames = 40, kThreads = 4;
  for (int f = 0; f < kFiles; ++f) {
    std::string first = "f" + std::to_string(f) + "_0";
    MakeFile(first);
    for (int n = 1; n < kNames; ++n) MakeLink(first, "f" + std::to_string(f) + "_" + std::to_string(n));
  }
  // Data sets are built first (lstat sees every name), then closed by
  // several threads at once, as several jobs' close workers would.
  std::vector<DataSetRecord *> dataSets;
  for (int f = 0; f < kFiles; ++f)
    for (int n = 0; n < kNames; ++n) {
      DataSetRecord *dataSet =
          DataSetFor("f" + std::to_string(f) + "_" + std::to_string(n), DSET_KIND_BACKUP);
      ASSERT_EQ(DSET_ManageLinkBackups(dataSet), 0u);
      dataSet->stateFlags |= DSET_F_END_DELIVERED;
      dataSets.push_back(dataSet);
    }
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (size_t i = t; i < dataSets.size(); i += kThreads)
        if (DSET_UpdateHardLink(dataSets[i]) != 0) ++failures[t];
    });
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0);
  // Exactly one insertion and kNames - 1 updates per file: each entry went
  // away with its last name.
  for (int f = 0; f < kFiles; ++f) EXPECT_EQ(Recorded("f" + std::to_string(f) + "_0", HL_ORIGIN_BACKUP), 0u);
  for (DataSetRecord *dataSet : dataSets) DSET_Destroy(dataSet);
}

// ---- restore ----

class RestoreLinks : public LinkFixture {
 protected:
  // A restore data set for name, decoded as a name of the file backed up
  // as `source` (its link id, link count and date).
  DataSetRecord *Decoded(const std::string &name, const std::string &source) {
    DataSetRecord *dataSet = DataSetFor(source, DSET_KIND_RESTORE);
    std::string path = PathOf(name);
    MemFree(dataSet->fileHandle.linuxPath);
    dataSet->fileHandle.linuxPath = static_cast<char *>(MemAlloc(path.size() + 1));
    strcpy(dataSet->fileHandle.linuxPath, path.c_str());
    dataSet->link.kind = LINK_KIND_HARD;
    dataSet->link.linkId = dataSet->entryInfo->objectId;
    dataSet->link.linkCount = 2;
    std::wstring decoded = Wide(PathOf(source));
    dataSet->link.target = static_cast<wchar_t *>(MemCalloc(decoded.size() + 1, sizeof(wchar_t)));
    wcscpy(dataSet->link.target, decoded.c_str());
    return dataSet;
  }

  // Characteristics, target creation and close of one restore data set.
  // Answers the restore mode it was restored with.
  uint32_t Restore(DataSetRecord *dataSet, uint32_t restoreMode = 0) {
    dataSet->restoreMode = restoreMode;
    dataSet->nameFullyQualified = 1;
    EXPECT_EQ(DSET_ManageLinkRestore(dataSet), 0u);
    EXPECT_EQ(DSET_CreateLink(dataSet, 0xE, 0), 0u);
    if ((dataSet->link.flags & RESTORE_LINK_STEP_4) == 0) {
      // The data set becomes a plain file of its own.
      FILE *f = fopen(dataSet->fileHandle.linuxPath, "w");
      if (f != nullptr) fclose(f);
    }
    dataSet->stateFlags |= DSET_F_TRAILER_SEEN;
    EXPECT_EQ(DSET_UpdateHardLink(dataSet), 0u);
    return dataSet->restoreMode;
  }

  ino_t InodeOf(const std::string &name) {
    struct stat st;
    return lstat(PathOf(name).c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

TEST_F(RestoreLinks, SecondNameBecomesAHardLinkWithoutData) {
  MakeFile("src");
  MakeLink("src", "src2");
  DataSetRecord *first = Decoded("r1", "src");
  EXPECT_EQ(Restore(first, 0x100), 0x100u);  // the first name is written (bits kept as given)
  EXPECT_EQ(first->link.flags & RESTORE_LINK_HARD, 0u);
  DataSetRecord *second = Decoded("r2", "src");
  // Bits already set are not carried into others.
  EXPECT_EQ(Restore(second, 0x100), 0x300u);
  EXPECT_NE(second->link.flags & RESTORE_LINK_STEP_4, 0u);
  EXPECT_EQ(static_cast<const char *>(second->link.existingPath), PathOf("r1"));
  EXPECT_EQ(gSetReadyCalls, 1);
  EXPECT_EQ(InodeOf("r1"), InodeOf("r2"));
  EXPECT_NE(InodeOf("r1"), InodeOf("src"));
  DSET_Destroy(first);
  DSET_Destroy(second);
}

TEST_F(RestoreLinks, FailedLinkRestoresTheDataNormally) {
  MakeFile("src");
  MakeLink("src", "src2");
  DataSetRecord *first = Decoded("r1", "src");
  Restore(first);
  DataSetRecord *second = Decoded("r2", "src");
  gLinkResult = VORN_ERR_ACCESS_DENIED;
  EXPECT_EQ(Restore(second, 0x200), 0x200u);  // the bits as they were before
  EXPECT_NE(second->link.flags & RESTORE_LINK_STEP_8, 0u);
  EXPECT_EQ(second->link.target, nullptr);
  EXPECT_EQ(second->link.existingPath, nullptr);
  EXPECT_NE(InodeOf("r2"), InodeOf("r1"));
  DSET_Destroy(first);
  DSET_Destroy(second);
}

TEST_F(RestoreLinks, NamesSeenOnlyByABackupAreNeverLinkedTo) {
  MakeFile("src");
  MakeLink("src", "src2");
  EXPECT_TRUE(BackUp("src", 0));
  ASSERT_EQ(Recorded("src", HL_ORIGIN_BACKUP), 1u);
  // The restore of the other name must not become a link into the source.
  DataSetRecord *restored = Decoded("r", "src2");
  EXPECT_EQ(Restore(restored), 0u);
  EXPECT_EQ(restored->link.flags & (RESTORE_LINK_HARD | RESTORE_LINK_STEP_8), 0u);  // not tried
  EXPECT_NE(InodeOf("r"), InodeOf("src"));
  DSET_Destroy(restored);
}

TEST_F(RestoreLinks, SymbolicLinkIsMadeWithoutData) {
  MakeFile("file");
  DataSetRecord *dataSet = Decoded("sym", "file");
  dataSet->link.kind = LINK_KIND_SYMBOLIC;
  dataSet->link.linkCount = 1;
  EXPECT_EQ(Restore(dataSet), 0x300u);
  EXPECT_NE(dataSet->entryInfo->attributes & ZATTR_SYMBOLIC_LINK, 0u);
  char target[4096] = {};
  ASSERT_GT(readlink(PathOf("sym").c_str(), target, sizeof(target) - 1), 0);
  EXPECT_EQ(target, PathOf("file"));
  DSET_Destroy(dataSet);
}

TEST_F(RestoreLinks, MissingTargetPathRestoresAPlainFile) {
  MakeFile("src");
  MakeLink("src", "src2");
  DataSetRecord *dataSet = Decoded("r", "src");
  MemFree(dataSet->fileHandle.linuxPath);
  dataSet->fileHandle.linuxPath = nullptr;  // the path builder fails
  dataSet->restoreMode = 0x40;
  dataSet->nameFullyQualified = 1;
  EXPECT_EQ(DSET_ManageLinkRestore(dataSet), 0u);
  EXPECT_EQ(dataSet->restoreMode, 0x40u);
  EXPECT_EQ(dataSet->link.target, nullptr);
  EXPECT_EQ(dataSet->link.kind, 0u);
  EXPECT_EQ(DSET_CreateLink(dataSet, 0, 0), 0u);  // nothing asked
  DSET_Destroy(dataSet);
}

}  // namespace
