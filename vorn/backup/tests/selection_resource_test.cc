// selection_resource_test.cc: resource and table choice, the directory
// exclude list and the engine directory stack against a resource list built
// from the sandbox's own mount table.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <vector>

#include "sandbox_mtab.h"
#include "agent_globals.h"
#include "backup_job.h"
#include "backup_unit_calls.h"
#include "charconv.h"
#include "fs_table.h"
#include "krvut_names.h"
#include "resource_choice.h"
#include "resource_list.h"
#include "selection_list.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"
#include "zinfo.h"

namespace {

constexpr const char *kMtab = "/etc/mtab";

// Tests depend on these rows and their order: the exclude-list test expects /home, /data and
// /tmp/bsel/user1 in this sequence. The last row is a mount point several levels down, so it is a
// resource while /tmp and /tmp/bsel are not.
const char *kMounts =
    "/dev/sda1 / ext4 rw 0 0\n"
    "proc /proc proc rw 0 0\n"
    "/dev/sdb1 /home xfs rw 0 0\n"
    "/dev/sdc1 /data ext4 rw 0 0\n"
    "/dev/sde1 /tmp/bsel/user1 ext4 rw 0 0\n";

// Gives each test a fresh resource list made from kMounts and owns the jobs the test creates.
// Process-wide state that a test changes is put back here, so tests do not depend on the order
// they run in.
class ResourceChoice : public ::testing::Test {
 protected:
  // The mount table has to be written before VORNResourceInit, because the resource list is built
  // from it. The table slots are filled only after the file system tables are initialised.
  void SetUp() override {
    ASSERT_TRUE(krv_sandbox::WriteMtab(kMounts));
    ResourceListConfigure("Linux", 0);
    ASSERT_EQ(VORNResourceInit(), 0u);
    FS_InitFSTables();
    JOB_FillFSTableSlots();
    // TableAndReadWorkers changes both switches and does not restore them, so every test starts by
    // setting them again.
    SwitchUseVfsForDravBackup = 0;
    SwitchSetVFSResourceReadThreadCount = 1;
  }
  // Runs even when an ASSERT ends a test early, so whatever hangs off a job is released here and
  // not at the end of the test. Jobs go first, then the resource list.
  void TearDown() override {
    for (JobRecord *job : jobs_) {
      for (QZKRList &list : job->selectionLists) QZKRDestroyList(&list);
      PlainMutex_Destroy(job->mutex);
      MemFree(job->scanState.resourceName);
      MemFree(job->scanState.bytePath);
      MemFree(job->scanState.context.pattern);
      MemFree(job->pathPrefix);
      for (wchar_t *path : job->paths) MemFree(path);
      for (EngineDirNode *node = job->engineStack; node != nullptr;) {
        // The link is read before the node is released, since it lives inside the node.
        EngineDirNode *next = node->next;
        MemFree(node->data);
        MemFree(node);
        node = next;
      }
      free(job);
    }
    VORNResourceShutdown();
    MemFree(DravAdminMountPoint);
    DravAdminMountPoint = nullptr;
    // EveryJobSeesAResourceListChange leaves this flag set, and a later test waiting for it would
    // otherwise see the old change.
    ResourceListChanged = 0;
  }
  JobRecord *NewJob() {
    // The scan control lies in the SCAN_CONTROL_SIZE bytes allocated along with the record, so one
    // free() releases both. Zeroed memory matters: TearDown walks pointers that many tests never
    // set.
    auto *job = static_cast<JobRecord *>(calloc(1, sizeof(JobRecord) + SCAN_CONTROL_SIZE));
    job->scanControl = reinterpret_cast<ScanControl *>(job->scanControlCopy);
    job->scanControl->bufferSize = 64;
    for (QZKRList &list : job->selectionLists) QZKRInitList(&list);
    EXPECT_EQ(PlainMutex_Create(&job->mutex), 0);
    // A start value of 4 differs from the 3 and 1 that JOB_InitFSTable can assign in these tests,
    // so an untouched count can be told from a changed one.
    job->readThreadsPerJob = 4;
    jobs_.push_back(job);
    return job;
  }
  // Copies the names in list order, so a test can compare whole lists, including the order in
  // which entries were added.
  static std::vector<std::string> Names(const JobRecord *job, int which) {
    std::vector<std::string> out;
    for (const QZKRListEntry *e = QZKRGetListHead(&job->selectionLists[which]); e; e = e->next)
      out.emplace_back(e->name);
    return out;
  }
  // Changes the entry in place under the list lock, because the mount table alone gives no DRAV
  // resource. It returns void since ASSERT macros need that, and a failed ASSERT leaves only this
  // helper, not the calling test.
  static void SetKind(const char *resource, uint32_t kind) {
    ASSERT_EQ(LockResourceList(), 0u);
    ResourceEntry *entry = GetResourceByName(resource);
    ASSERT_NE(entry, nullptr);
    entry->kind = kind;
    ASSERT_EQ(UnlockResourceList(), 0u);
  }
  std::vector<JobRecord *> jobs_;
};

// A resource matches on whole components and without regard to case. "/homework/x" therefore
// belongs to "/" and not to "/home", and "/HOME/user1/" comes back in the list's own spelling,
// "/home". A relative path has no resource, as not even "/" leads it.
TEST_F(ResourceChoice, LongestLeadingResourceHoldsThePath) {
  struct Case {
    const wchar_t *path;
    int32_t nameSpace;
    const wchar_t *resource;  // nullptr: none
  } cases[] = {
      {L"/home/user1/docs", 2, L"/home"}, {L"/HOME/user1/", 2, L"/home"},
      {L"/homework/x", 2, L"/"},          {L"/data/", -2, L"/data"},
      {L"/", 2, L"/"},                    {L"relative/path", 2, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + wcslen(c.path)));
    // A non-null start value shows that a failed lookup clears the output and does not merely
    // leave it alone.
    wchar_t *out = reinterpret_cast<wchar_t *>(1);
    wchar_t *answer = GetPrimaryResourceUni(&c.path, c.nameSpace, &out);
    if (c.resource == nullptr) {
      EXPECT_EQ(answer, nullptr);
      EXPECT_EQ(out, nullptr);
    } else {
      ASSERT_NE(answer, nullptr);
      // The return value and the output are the same allocation, so it is released once.
      EXPECT_EQ(answer, out);
      EXPECT_STREQ(answer, c.resource);
    }
    MemFree(answer);
  }
  char *name = nullptr;
  ASSERT_EQ(GetPrimaryResource("/data/a/b", 2, &name), 0u);
  EXPECT_STREQ(name, "/data");
  MemFree(name);
  // The name still holds the address just released, so this call must overwrite it with null on
  // failure or the caller would be left with a stale pointer.
  EXPECT_EQ(GetPrimaryResource("nowhere", 2, &name), VORN_ERR_INVALID_PATH);
  EXPECT_EQ(name, nullptr);
}

TEST_F(ResourceChoice, VolumeInfoNamesTheDeviceOfTheResource) {
  struct stat root {};
  // The expected device and inode come from the running system, since the resource "/" is the real
  // root directory whatever the mount table says.
  ASSERT_EQ(lstat("/", &root), 0);
  struct Case {
    int32_t nameSpace;
    const void *path;
    uint32_t expected;
  } cases[] = {
      {514, L"/etc/passwd", 0},                     // wide: resource "/"
      {2, "/etc/passwd", 0},                        // bytes
      {514, L"relative/path", VORN_ERR_INVALID_PATH},
      {514, L"/data/x", VORN_ERR_INVALID_PATH},     // a resource whose mount point is missing
  };
  for (const Case &c : cases) {
    // A null record asks the call to allocate one, which the caller then owns. On failure it stays
    // null and there is nothing to release.
    void *info = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(VFSFSTable.GetVolumeInfo(0, 0, c.nameSpace, c.path, &info, &size), c.expected);
    if (c.expected != 0) {
      EXPECT_EQ(info, nullptr);
      continue;
    }
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(size, ZINFO_RESTORE_SIZE);
    const zInfo *record = static_cast<const zInfo *>(info);
    EXPECT_EQ(record->device, static_cast<uint64_t>(root.st_dev));
    EXPECT_EQ(record->inode, static_cast<uint64_t>(root.st_ino));
    EXPECT_EQ(record->attributes, 0u);  // nothing else is set
    MemFree(info);
  }
  // A caller's record of the full size is filled in place.
  std::vector<uint8_t> mine(ZINFO_RESTORE_SIZE, 0xAB);
  void *info = mine.data();
  uint32_t size = ZINFO_RESTORE_SIZE;
  ASSERT_EQ(VFSFSTable.GetVolumeInfo(0, 0, 514, L"/etc", &info, &size), 0u);
  EXPECT_EQ(info, mine.data());
  EXPECT_EQ(static_cast<const zInfo *>(info)->device, static_cast<uint64_t>(root.st_dev));
  EXPECT_EQ(mine[0], 0u);
  // Passing no place for the record is accepted and still reports success.
  EXPECT_EQ(VFSFSTable.GetVolumeInfo(0, 0, 514, L"/etc", nullptr, &size), 0u);
}

// A data set is marked when its path lies at or below a volume's mount point, again by whole
// components: "/srv/vol10/x" is not under "/srv/vol1". A relative or null path is not an error,
// only unmarked.
TEST_F(ResourceChoice, DataSetsOnQLPVolumesAreMarked) {
  QLPVolumeEntry volume{};
  strcpy(volume.name, "VOL1");
  strcpy(volume.path, "/srv/vol1");
  QLPVolumeEntry root{};
  strcpy(root.name, "SYS");
  strcpy(root.path, "/");
  struct Case {
    const char *path;
    bool withRoot;
    uint32_t marked;
  } cases[] = {
      {"/srv/vol1/a/b", false, 1}, {"/srv/vol1", false, 1},  {"/srv/vol10/x", false, 0},
      {"/other/file", false, 0},   {"relative", false, 0},   {nullptr, false, 0},
      {"/other/file", true, 1},    // "/" is the last mount point tried
  };
  auto *dataSet = static_cast<DataSetRecord *>(calloc(1, sizeof(DataSetRecord)));
  ASSERT_NE(dataSet, nullptr);
  ASSERT_EQ(LockQLPList(), 0u);
  // The global table is copied under its lock and put back at the end, because the entries set
  // below point at local variables that vanish when the test returns.
  const QLPVolumeListTable saved = QLPVolumeList;
  ASSERT_EQ(UnlockQLPList(), 0u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path != nullptr ? c.path : "(none)");
    ASSERT_EQ(LockQLPList(), 0u);
    QLPVolumeList.entries[0] = &volume;
    QLPVolumeList.entries[1] = &root;
    // Both entries are always filled in, and the count alone decides whether the "/" volume takes
    // part.
    QLPVolumeList.count = c.withRoot ? 2 : 1;
    ASSERT_EQ(UnlockQLPList(), 0u);
    dataSet->byteFullPath = const_cast<char *>(c.path);
    // Starting from 7, which is neither expected result, shows that the handle is written in the
    // unmarked cases too.
    dataSet->fileHandle.qlpHandle = 7;
    EXPECT_EQ(QLP_Populate(dataSet), 0u);
    EXPECT_EQ(dataSet->fileHandle.qlpHandle, c.marked);
  }
  ASSERT_EQ(LockQLPList(), 0u);
  QLPVolumeList = saved;
  ASSERT_EQ(UnlockQLPList(), 0u);
  free(dataSet);
}

// The read worker count depends on the resource and the job. A Linux mount point takes the switch
// value, 3, a CRC job drops to 1, and a DRAV resource leaves the job's own 4 alone, even when it
// is read through VFS.
TEST_F(ResourceChoice, TableAndReadWorkers) {
  JobRecord *job = NewJob();
  SwitchSetVFSResourceReadThreadCount = 3;
  ASSERT_EQ(JOB_InitFSTable(job, L"/home"), 0u);
  EXPECT_EQ(job->fsTable, &VFSFSTable);
  EXPECT_EQ(job->fsVersion, 3u);
  EXPECT_EQ(job->readThreadsPerJob, 3u);  // a Linux mount point
  job->scanControl->generateCRC = 1;      // a CRC job keeps its single reader
  ASSERT_EQ(JOB_InitFSTable(job, L"/home"), 0u);
  EXPECT_EQ(job->readThreadsPerJob, 1u);
  job->scanControl->generateCRC = 0;

  SetKind("/data", RESOURCE_KIND_DRAV);
  // The CRC step above left the count at 1, so it is set back to 4 before checking that DRAV does
  // not change it.
  job->readThreadsPerJob = 4;
  ASSERT_EQ(JOB_InitFSTable(job, L"/data"), 0u);
  EXPECT_EQ(job->fsTable, &DRAVFSTable);
  EXPECT_EQ(job->readThreadsPerJob, 4u);
  SwitchUseVfsForDravBackup = 1;  // read through VFS, keeping --ReadThreadsPerJob
  ASSERT_EQ(JOB_InitFSTable(job, L"/data"), 0u);
  EXPECT_EQ(job->fsTable, &VFSFSTable);
  EXPECT_EQ(job->readThreadsPerJob, 4u);
  EXPECT_EQ(JOB_InitFSTable(job, L"/gone"), VORN_ERR_RESOURCE_NOT_FOUND);
}

// The name space tells how the untyped path is read: 514 goes with wide characters, 2 and 4 with
// bytes. The resource holding the path then picks the table, so "/data/x" gives DRAV in both
// encodings. A failure must not leave a table behind.
TEST_F(ResourceChoice, RestorePathTable) {
  SetKind("/data", RESOURCE_KIND_DRAV);
  struct Case {
    const void *path;
    int32_t nameSpace;
    uint32_t result;
    const FSTable *table;
  } cases[] = {
      {"/home/a", 2, 0, &VFSFSTable},
      {L"/data/x", 514, 0, &DRAVFSTable},
      {"/data/x", 4, 0, &DRAVFSTable},
      {"nowhere", 2, VORN_ERR_INVALID_PATH, nullptr},
      {L"nowhere", 514, VORN_ERR_INVALID_PATH, nullptr},
      {"/home/a", 1000, VORN_ERR_INVALID_NAME_SPACE, nullptr},
  };
  for (const Case &c : cases) {
    uint32_t version = 0;
    const FSTable *table = nullptr;
    EXPECT_EQ(selectFileSystem(c.path, c.nameSpace, &version, &table), c.result) << c.nameSpace;
    EXPECT_EQ(table, c.table);
    if (c.result == 0) {
      EXPECT_EQ(version, 3u);
    }
  }
}

// "/data" is a mount point, so its directory entry moves to the resource exclude list, while
// "/home/tmp" is an ordinary directory and stays. Both gain a trailing "/".
TEST_F(ResourceChoice, DirectoryEntryNamingAResourceExcludesIt) {
  JobRecord *job = NewJob();
  void *list = nullptr;
  QZKRNameCursor *cursor = nullptr;
  // The first call creates the list and opens the cursor, the next one appends through it, and the
  // cursor is closed before the list is used.
  ASSERT_EQ(QZKRPutFirstName(&list, 2, SELECTION_EXCLUDE_DIRECTORY, 0, nullptr, "/", "/data",
                             &cursor), 0u);
  ASSERT_EQ(QZKRPutNextName(&list, cursor, 2, SELECTION_EXCLUDE_DIRECTORY, 0, nullptr, "/",
                            "/home/tmp"), 0u);
  QZKRCloseName(cursor);
  ASSERT_EQ(BuildSelectionList(job, list), 0u);
  // The names are checked only after this, so the job's lists must not point into the raw list.
  free(list);
  EXPECT_EQ(Names(job, SEL_LIST_RESOURCE_EXCLUDE), (std::vector<std::string>{"/data/"}));
  EXPECT_EQ(Names(job, SEL_LIST_DIRECTORY_EXCLUDE)[0], "/home/tmp/");
  EXPECT_EQ(ExcludedBySelectionList(job, SEL_KIND_RESOURCE, L"/data/", 0), SCAN_VERDICT_SKIP);
  EXPECT_EQ(ExcludedBySelectionList(job, SEL_KIND_RESOURCE, L"/home/", 0), SCAN_VERDICT_INCLUDE);
}

// Scanning "/" must not descend into other resources, so their mount points follow the user's own
// entry. Nothing in the table is mounted below "/home/", so the second rebuild drops them again
// and keeps only "/home/x/".
TEST_F(ResourceChoice, ExcludeListOfAScanPath) {
  JobRecord *job = NewJob();
  ASSERT_EQ(QZKRPutOneName(&job->selectionListCopy, 2, SELECTION_EXCLUDE_DIRECTORY, 0, nullptr,
                           "/", "/home/x/"), 0u);
  ASSERT_EQ(RebuildExcludeParentSelectionList(job, L"/"), 0u);
  std::vector<std::string> names = Names(job, SEL_LIST_DIRECTORY_EXCLUDE);
  EXPECT_EQ(names, (std::vector<std::string>{"/home/x/", "/dev", "/proc", "/home", "/data",
                                           "/tmp/bsel/user1"}));
  ASSERT_EQ(RebuildExcludeParentSelectionList(job, L"/home/"), 0u);
  EXPECT_EQ(Names(job, SEL_LIST_DIRECTORY_EXCLUDE), (std::vector<std::string>{"/home/x/"}));
  for (const QZKRListEntry *e = QZKRGetListHead(&job->selectionLists[SEL_LIST_DIRECTORY_EXCLUDE]);
       e != nullptr; e = e->next)
    EXPECT_EQ(e->nameSpace, 2);
  // TearDown does not release this list, so the test has to.
  free(job->selectionListCopy);
  job->selectionListCopy = nullptr;
}

// Regression: the first job to notice a rebuilt resource list cleared the
// process-wide flag, so every other running job kept walking into the new
// mount point.
TEST_F(ResourceChoice, EveryJobSeesAResourceListChange) {
  JobRecord *first = NewJob(), *second = NewJob();
  // Both jobs build their lists from the old mount table first, so "/srv" can only appear through
  // a later refresh.
  ASSERT_EQ(RebuildExcludeParentSelectionList(first, L"/"), 0u);
  ASSERT_EQ(RebuildExcludeParentSelectionList(second, L"/"), 0u);
  ASSERT_TRUE(krv_sandbox::WriteMtab(std::string(kMounts) + "/dev/sdd1 /srv ext4 rw 0 0\n"));
  // The change is noticed in the background, not by the write itself, so the test polls every 10
  // ms and gives up after 5 seconds.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ResourceListChanged == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(ResourceListChanged, 0u);
  for (JobRecord *job : {first, second}) {
    // The start value 9 is not an expected verdict, so the check fails if the filter leaves it
    // unset.
    uint32_t verdict = 9;
    ASSERT_EQ(JOB_FilterScanEntry(job, L"/", &verdict, 1), 0u);
    EXPECT_EQ(verdict, SCAN_VERDICT_INCLUDE);
    std::vector<std::string> names = Names(job, SEL_LIST_DIRECTORY_EXCLUDE);
    EXPECT_NE(std::find(names.begin(), names.end(), "/srv"), names.end());
  }
}

// The stack lists the newest directory first and keeps only ancestors of what was just added.
// Adding "/HOME/c/" to b, a and "/home/" drops b and a but keeps "/home/", because the comparison
// ignores case. A path without a "/" is refused and changes nothing.
TEST_F(ResourceChoice, EngineDirectoryStack) {
  JobRecord *job = NewJob();
  auto paths = [job]() {
    std::vector<std::wstring> out;
    for (EngineDirNode *n = job->engineStack; n != nullptr; n = n->next)
      out.emplace_back(static_cast<const wchar_t *>(n->data));
    return out;
  };
  ASSERT_EQ(JOB_AddDirNodeToEnginePath(L"/home/a/", &job->engineStack), 0u);
  ASSERT_EQ(JOB_AddDirNodeToEnginePath(L"/home/", &job->engineStack), 0u);  // a resource
  EXPECT_EQ(paths(), (std::vector<std::wstring>{L"/home/"}));
  ASSERT_EQ(JOB_AddDirNodeToEnginePath(L"/home/a/", &job->engineStack), 0u);
  ASSERT_EQ(JOB_AddDirNodeToEnginePath(L"/home/a/b/", &job->engineStack), 0u);
  ASSERT_EQ(JOB_AddDirNodeToEnginePath(L"/HOME/c/", &job->engineStack), 0u);
  EXPECT_EQ(paths(), (std::vector<std::wstring>{L"/HOME/c/", L"/home/"}));
  EXPECT_EQ(JOB_AddDirNodeToEnginePath(L"noslash", &job->engineStack), VORN_ERR_INTERNAL);
  EXPECT_EQ(paths().size(), 2u);
}

// The engine's name as the scan worker takes it from the job's resource list.
QZKRNameInfo EngineName(const char *name, int32_t nameSpace = 2) {
  // The name is borrowed, so the string must outlive the result. The length leaves out the
  // terminator and has to fit in 16 bits.
  QZKRNameInfo info{};
  info.nameSpace = nameSpace;
  info.name = name;
  info.nameLength = static_cast<uint16_t>(strlen(name));
  return info;
}

// With childTerminalNameOnly set, a file is scanned as its parent directory plus a pattern.
// "/tmp/bsel/user1/notes.txt" becomes the path "/tmp/bsel/user1/" and the pattern "notes.txt", and
// singleFile stays 0.
TEST_F(ResourceChoice, EngineFileWithChildNameOnlySplitsIntoItsDirectory) {
  // Puts real entries behind the names used here; "sub" serves the path name space check in the
  // second half.
  ASSERT_EQ(system("mkdir -p /tmp/bsel/user1/sub && touch /tmp/bsel/user1/notes.txt"), 0);
  JobRecord *job = NewJob();
  job->scanControl->childTerminalNameOnly = 1;
  QZKRNameInfo name = EngineName("/tmp/bsel/user1/notes.txt");
  wchar_t *path = nullptr;
  int32_t nameSpace = -1;
  ASSERT_EQ(JOB_GetResourceToScanName(job, &name, &path, &nameSpace, 0), 0u);
  EXPECT_STREQ(path, L"/tmp/bsel/user1/");
  EXPECT_STREQ(job->scanState.resourceName, L"/tmp/bsel/user1");
  EXPECT_EQ(static_cast<int32_t>(job->currentNameSpace), -2);  // the directory is a mount point
  EXPECT_EQ(nameSpace, 2);                                      // scanned in NFS names
  EXPECT_EQ(job->fsTable, &VFSFSTable);
  EXPECT_EQ(job->singleFile, 0u);
  ASSERT_NE(job->scanState.context.pattern, nullptr);
  EXPECT_STREQ(static_cast<const char *>(job->scanState.context.pattern), "notes.txt");
  EXPECT_STREQ(job->scanState.bytePath, "/tmp/bsel/user1/");
  MemFree(path);

  // The paths of every name space: for a resource named whole, copies.
  job->pathPrefix = static_cast<wchar_t *>(MemAlloc(64 * sizeof(wchar_t)));
  wcscpy(job->pathPrefix, L"/tmp/bsel/user1/");
  job->pathPrefixLength = static_cast<uint32_t>(wcslen(job->pathPrefix));
  ASSERT_EQ(JOB_PopulatePathNameSpaces(job), 0u);
  EXPECT_STREQ(job->paths[2], L"/tmp/bsel/user1/");
  // Name space 1 ends the resource in ":" where the others use "/". Either way the length is 16,
  // without the terminator.
  EXPECT_STREQ(job->paths[1], L"/tmp/bsel/user1:");
  EXPECT_EQ(job->pathLengths[4], 16u);
  // Below the root, component by component through the table.
  job->currentNameSpace = 2;
  // The scan-name call left currentNameSpace at -2, which stands for a resource named whole. With
  // 2 the prefix is handled as a path inside the resource.
  wcscpy(job->pathPrefix, L"/tmp/bsel/user1/sub/");
  job->pathPrefixLength = static_cast<uint32_t>(wcslen(job->pathPrefix));
  ASSERT_EQ(JOB_PopulatePathNameSpaces(job), 0u);
  EXPECT_STREQ(job->paths[2], L"/tmp/bsel/user1/sub/");
  EXPECT_STREQ(job->paths[0], L"/tmp/bsel/user1/sub/");
}

// A bad component, a path outside every resource and an unusable name space each have their own
// error. The last case is a valid path that is refused for its name space alone.
TEST_F(ResourceChoice, EngineNamesThatCannotBeScanned) {
  JobRecord *job = NewJob();
  struct Case {
    const char *name;
    int32_t nameSpace;
    uint32_t result;
  } cases[] = {
      {"/home/../etc/", 2, VORN_ERR_INVALID_PATH},  // would leave the resource
      {"relative/dir", 2, VORN_ERR_INVALID_PATH},
      {"/home/", 600, VORN_ERR_INVALID_NAME_SPACE},
      {"/home/sub/", 4, VORN_ERR_INVALID_NAME_SPACE},  // only NFS names outside emulation
  };
  for (const Case &c : cases) {
    QZKRNameInfo name = EngineName(c.name, c.nameSpace);
    // The output starts as a non-null value, so each failure has to clear it, and there is no path
    // for the caller to release.
    wchar_t *path = reinterpret_cast<wchar_t *>(1);
    int32_t nameSpace = 0;
    EXPECT_EQ(JOB_GetResourceToScanName(job, &name, &path, &nameSpace, 0), c.result) << c.name;
    EXPECT_EQ(path, nullptr);
  }
  // A resource named whole is scanned in NFS names with a trailing "/".
  QZKRNameInfo name = EngineName("/home", -2);
  wchar_t *path = nullptr;
  int32_t nameSpace = 0;
  ASSERT_EQ(JOB_GetResourceToScanName(job, &name, &path, &nameSpace, 0), 0u);
  EXPECT_STREQ(path, L"/home/");
  // The caller passed -2 for a whole resource, but gets back 2, the name space in which the scan
  // itself runs.
  EXPECT_EQ(nameSpace, 2);
  EXPECT_STREQ(job->scanState.bytePath, "/home/");
  MemFree(path);
}

}  // namespace

int main(int argc, char **argv) {
  const char *flag = getenv("KRV_SANDBOX");
  // Checked before anything else, since the fixture overwrites the mount table. Only the exact
  // value "1" counts, so a variable that is set but empty also stops the run.
  if (flag == nullptr || strcmp(flag, "1") != 0) {
    fprintf(stderr, "resource choice tests must run inside tests/sandbox/krv-sandbox "
                    "(they rewrite /etc/mtab)\n");
    return 1;
  }
  if (KRInitUniLibrary("UTF-8") != 0) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  // The result is kept across the shutdown, which must wait until the last test has finished
  // converting names.
  int rc = RUN_ALL_TESTS();
  KRShutDownUniLibrary(nullptr);
  return rc;
}
