// Scans of DRAV directories and the changes the restore path makes:
// create, delete, rename, link, sizes, trustees, rights masks and records.

#include <sys/stat.h>

#include <memory>

#include "agent_globals.h"
#include "backup_job.h"
#include "drav_names.h"
#include "layer_fixture.h"
#include "vorn_error.h"

namespace drav_test {
namespace {

using Scans = DravLayer;
using Changes = DravLayer;

// Exercises directory scans and the operations that change a volume, checking each result in the
// store's description, the file system or the request trace. A scan runs from FS_InitScan through
// repeated next calls to FS_EndScan, with files and directories listed in separate passes. Changes
// go through a handle whose first stream holds the open key, which FS_Create hands back separately
// and the caller must store. Injected faults show which requests are repeated and how module
// statuses become engine codes. This helper narrows wide names to bytes and turns null into an
// empty string.
std::string Narrow(const wchar_t *w) {
  std::string out;
  for (; w != nullptr && *w != 0; ++w) out += static_cast<char>(*w);
  return out;
}

// The names one pass of a scan gives with the engine's scan-type flags.
std::vector<std::string> Pass(FileOrDirHandle *dir, uint32_t scanType, bool files) {
  auto job = std::unique_ptr<JobRecord, void (*)(void *)>(
      static_cast<JobRecord *>(calloc(1, sizeof(JobRecord))), free);
  // The scan type goes through the job: FS_SetScanMatchAttributes turns it into match attributes
  // in the job's scan entry, which is then copied for this pass.
  ScanControl control{};
  control.scanType = scanType;
  job->scanControl = &control;
  FS_SetScanMatchAttributes(job.get());
  ScanContext context{};
  EXPECT_EQ(FS_InitScan(dir, nullptr, ZINFO_MASK_SCAN, &context), 0u);
  std::vector<uint8_t> info(8192);
  ScanEntry entry = job->scanState.entry;
  // Set after the copy, which would otherwise overwrite the buffer and its size.
  entry.info = info.data();
  entry.infoSize = static_cast<uint32_t>(info.size());
  std::vector<std::string> names;
  uint32_t status;
  while ((status = files ? FS_ScanNextFileEntry(&context, &entry)
                         : FS_ScanNextDirectoryEntry(&context, &entry)) == 0) {
    EXPECT_EQ(entry.isDirectory, files ? 0u : 1u);
    names.push_back(Narrow(FS_InfoGetFileName(entry.info, 4)));
  }
  // The loop ends on any nonzero status, so this check tells a real end of the directory from a
  // failure.
  EXPECT_EQ(status, VORN_ERR_NO_MORE_ENTRIES);
  EXPECT_EQ(FS_EndScan(&context), 0u);
  EXPECT_EQ(FS_EndScan(&context), 0u) << "released once";
  // The caller uses the same handle for its next pass, so the key of the finished scan must not
  // stay in it.
  dir->streams[0].handle.drav.key = 0;
  return names;
}

// Bits 0x4 and 0x10 leave out hidden and system files, 0x8 and 0x20 hidden and system directories.
// They add up: 0x14 leaves only "plain" and 0x28 only "dir".
TEST_F(Scans, EveryMatchFlagLeavesOutWhatItNames) {
  Put("plain", "");
  Put("hidden", "");
  Put("system", "");
  ASSERT_EQ(mkdir((volume_ + "/dir").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((volume_ + "/hdir").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((volume_ + "/sdir").c_str(), 0755), 0);
  ASSERT_EQ(c_.set("VOL:hidden", "attributes=0x2"), 0);
  ASSERT_EQ(c_.set("VOL:system", "attributes=0x4"), 0);
  ASSERT_EQ(c_.set("VOL:hdir", "attributes=0x2"), 0);
  ASSERT_EQ(c_.set("VOL:sdir", "attributes=0x4"), 0);
  Handle dir(wideVolume_, root_, task_);
  using V = std::vector<std::string>;
  struct Case { uint32_t scanType; bool files; V names; } cases[] = {
      {0, true, V{"hidden", "plain", "system"}},
      {0x4, true, V{"plain", "system"}},
      {0x10, true, V{"hidden", "plain"}},
      {0x14, true, V{"plain"}},
      {0, false, V{"dir", "hdir", "sdir"}},
      {0x8, false, V{"dir", "sdir"}},
      {0x20, false, V{"dir", "hdir"}},
      {0x28, false, V{"dir"}},
  };
  for (const Case &c : cases) EXPECT_EQ(Pass(&dir.h, c.scanType, c.files), c.names) << c.scanType;
}

TEST_F(Scans, OnlyTheFileScanRetriesA20429) {
  Put("a", "");
  ASSERT_EQ(mkdir((volume_ + "/d").c_str(), 0755), 0);
  Handle dir(wideVolume_, root_, task_);
  ScanContext context{};
  ASSERT_EQ(FS_InitScan(&dir.h, nullptr, ZINFO_MASK_SCAN, &context), 0u);
  std::vector<uint8_t> info(8192);
  ScanEntry entry{};
  entry.info = info.data();
  entry.infoSize = static_cast<uint32_t>(info.size());
  c_.clearTrace();
  // One fault for each half of the test. The file scan sends a second request and succeeds; the
  // directory scan sends one and returns its error.
  c_.fault(DRAV_REQ_WILD_READ, DRAV_STATUS_NAME_SPACE, 1, 0);
  EXPECT_EQ(FS_ScanNextFileEntry(&context, &entry), 0u);
  EXPECT_EQ(Count("31 zWildRead"), 2);
  EXPECT_NE(Trace().find("status=0"), std::string::npos);
  c_.clearTrace();
  c_.fault(DRAV_REQ_WILD_READ, DRAV_STATUS_NAME_SPACE, 1, 0);
  EXPECT_EQ(FS_ScanNextDirectoryEntry(&context, &entry), VORN_ERR_SCAN_FILE_ENTRY)
      << "not retried, and a failure is no end of the directory";
  EXPECT_EQ(Count("31 zWildRead"), 1);
  EXPECT_EQ(FS_EndScan(&context), 0u);
}

TEST_F(Scans, NamesInOtherNameSpacesAndRestrictions) {
  ASSERT_EQ(mkdir((volume_ + "/LongDirectoryName").c_str(), 0755), 0);
  ASSERT_EQ(c_.set("VOL:LongDirectoryName", "alias0=LONGDI~1\nrestriction=10000"), 0);
  uint8_t context[20] = {};
  memcpy(context, &root_, 8);
  wchar_t *name = nullptr;
  uint32_t attributes = 0;
  // The path is given in name space 4 and the name wanted in 0, so the stored alias comes back.
  // The caller frees it.
  ASSERT_EQ(FS_GetNameSpaceEntryName(0, Path(L"LongDirectoryName").c_str(), 0, 4, &name, task_,
                                     context, &attributes), 0u);
  EXPECT_EQ(Narrow(name), "LONGDI~1");
  EXPECT_NE(attributes & 0x10u, 0u);
  MemFree(name);
  // A missing entry on the volume and a path outside every volume give different codes.
  EXPECT_EQ(FS_GetNameSpaceEntryName(0, Path(L"gone").c_str(), 0, 4, &name, task_, context,
                                     &attributes), VORN_ERR_NO_DATA_SETS_FOUND);
  EXPECT_EQ(FS_GetNameSpaceEntryName(0, L"/nowhere/x", 0, 4, &name, task_, context, &attributes),
            VORN_ERR_INVALID_PATH);
  // Starts at 9, so the 0 expected below must have been written by the call; 0 means the path is a
  // directory.
  uint64_t notDirectory = 9;
  ASSERT_EQ(FS_RebuildEnginePath(nullptr, (Path(L"LongDirectoryName") + L"/").c_str(), 4,
                                 &notDirectory, nullptr, context), 0u);
  EXPECT_EQ(notDirectory, 0u);
  Handle dir(Path(L"LongDirectoryName"), root_, task_);
  Handle parent(wideVolume_, root_, task_);
  ScanContext scan{};
  // The extra mask bit asks for the space restriction, which is read from the record below.
  ASSERT_EQ(FS_InitScan(&parent.h, nullptr, ZINFO_MASK_SCAN | 0x80000u, &scan), 0u);
  std::vector<uint8_t> info(8192);
  ScanEntry entry{};
  entry.info = info.data();
  entry.infoSize = static_cast<uint32_t>(info.size());
  ASSERT_EQ(FS_ScanNextDirectoryEntry(&scan, &entry), 0u);
  int64_t units = 0;
  EXPECT_EQ(FS_GetDirSpaceRestriction(entry.info, &units), 0u);
  // The store keeps bytes and the answer is in units of 4096: 10000 / 4096 is 2, with the
  // remainder dropped.
  EXPECT_EQ(units, 2);
  // The largest value stands for no usable limit: the call returns 0xFFFFFFFC instead of a number
  // of units.
  reinterpret_cast<zInfo *>(entry.info)->dirSpaceRestriction = INT64_MAX;
  EXPECT_EQ(FS_GetDirSpaceRestriction(entry.info, &units), 0xFFFFFFFCu);
  FS_EndScan(&scan);
}

TEST_F(Scans, VolumeBitsComeFromTheVolumesRecord) {
  ASSERT_EQ(c_.set("VOL:", "volumeAttributes=0x40040000"), 0);
  // The value has bits 3, 18 and 34 set. The last lies beyond 32 bits, so the attributes must be
  // carried as 64 bits.
  c_.set("VOL:", "volumeAttributes=0x400040008");
  EXPECT_EQ(FS_IsCOWEnabled("VOL:"), 1);
  EXPECT_EQ(FS_CheckCompressionBit("VOL:"), 1);
  EXPECT_EQ(FS_CheckBackupBit("VOL:"), 0);
  EXPECT_EQ(FS_IsVolADEnabled("VOL:"), 1);
  // A volume that does not exist answers 0, the same as a bit that is not set.
  EXPECT_EQ(FS_CheckMigrationBit("NOVOL:"), 0);
}

TEST_F(Changes, CreateWithMissingParentsLinksRenamesSizesAndDeletesShowInTheStore) {
  Handle file(Path(L"a/b/c.txt"), root_, task_);
  uint64_t key = 0;
  // Neither "a" nor "a/b" exists yet; the create has to make both before the file.
  ASSERT_EQ(FS_Create(&file.h, 0, 0x13, 0, 1, &key, file.h.path, 0, 1, nullptr, nullptr), 0u);
  ASSERT_NE(key, 0u);
  struct stat st{};
  ASSERT_EQ(stat((volume_ + "/a/b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // FS_Create returns the key through its own argument, so it is placed in stream 0 here for the
  // write, the resize and the close.
  file.streams[0].handle.drav.key = key;
  uint32_t written = 0;
  ASSERT_EQ(FS_Write(&file.h, 0, 5, "hello", &written, 0), 0u);
  c_.clearTrace();
  // The first set-size request fails with the retry status. The call then sends a second one
  // without the physical flag, and the caller sees only success.
  c_.fault(DRAV_REQ_SET_EOF, DRAV_STATUS_EOF_RETRY, 1, 0);
  EXPECT_EQ(FS_SetFileSize(&file.h, 3, 0), 0u);
  EXPECT_EQ(Count("27 zSetEOF"), 2) << "physical, then the plain size";
  EXPECT_NE(Trace().find("f96=1 "), std::string::npos);
  ASSERT_EQ(FS_Close(&file.h, 0), 0u);
  EXPECT_NE(Describe("VOL:a/b/c.txt").find("size=3\n"), std::string::npos);

  RestoreLinkRecord link{};
  std::wstring existing = Path(L"a/b/c.txt"), created = Path(L"a/link.txt");
  link.existingPath = const_cast<wchar_t *>(existing.c_str());
  link.newPath = const_cast<wchar_t *>(created.c_str());
  link.nameSpace = 4;
  ASSERT_EQ(FS_Link(&file.h, &link, 0, 0, 0), 0u);
  // A hard link gives the same file a second name, so the count rises from 1 to 2.
  EXPECT_NE(Describe("VOL:a/link.txt").find("links=2\n"), std::string::npos);

  Handle renamed(Path(L"a/link.txt"), root_, task_);
  std::wstring current = Path(L"a/link.txt");
  // The current path travels as an integer, and the new name is a single component placed in the
  // same directory. A name that climbs out with "../" is refused.
  ASSERT_EQ(FS_OpenAndRename(&renamed.h, 0, reinterpret_cast<uintptr_t>(current.c_str()), 4, 0,
                             L"moved.txt"), 0u);
  EXPECT_EQ(access((volume_ + "/a/moved.txt").c_str(), F_OK), 0);
  EXPECT_EQ(FS_OpenAndRename(&renamed.h, 0, reinterpret_cast<uintptr_t>(current.c_str()), 4, 0,
                             L"../escape"), 0xFFFFFFFFu);

  Handle victim(Path(L"a/moved.txt"), root_, task_);
  // Must come before the delete: it marks the file so that the delete also purges it, which the
  // trace line confirms.
  ASSERT_EQ(FS_DeleteSetPurge(&victim.h, 0x10000u), 0u);
  c_.clearTrace();
  ASSERT_EQ(FS_DeleteFile(&victim.h, 0), 0u);
  EXPECT_NE(Trace().find("# purged a/moved.txt"), std::string::npos);
  EXPECT_NE(access((volume_ + "/a/moved.txt").c_str(), F_OK), 0);
  // Directory "a" still holds "b" with c.txt in it, so the delete must fail rather than take the
  // contents along.
  Handle nonEmpty(Path(L"a"), root_, task_);
  EXPECT_NE(FS_DeleteFile(&nonEmpty.h, 0), 0u);
}

TEST_F(Changes, FullPathsOfTheVolumeRootOpenItAndOtherVolumesAreRefused) {
  Handle root(wideVolume_, root_, task_);
  uint64_t key = 0;
  c_.clearTrace();
  ASSERT_EQ(FS_Create(&root.h, 0, 0x13, 0x10, 1, &key, root.h.path, 0, 1, nullptr, nullptr), 0u);
  // The volume root already exists, so the create turns into an open with the rights asked for,
  // 0x13.
  EXPECT_EQ(Count("8 zCreate"), 0);
  EXPECT_NE(Trace().find("r120=13 "), std::string::npos);
  zClose(key);
  Handle stray(L"/elsewhere/file", root_, task_);
  // The path belongs to no known volume. FS_Create reports 156 and must not fall back to this
  // job's volume.
  EXPECT_EQ(FS_Create(&stray.h, 0, 0x13, 0, 1, &key, stray.h.path, 0, 1, nullptr, nullptr), 156u);
  RestoreLinkRecord link{};
  std::wstring existing = Path(L"x"), other = L"/elsewhere/y";
  link.existingPath = const_cast<wchar_t *>(existing.c_str());
  link.newPath = const_cast<wchar_t *>(other.c_str());
  link.nameSpace = 4;
  EXPECT_NE(FS_Link(&root.h, &link, 0, 0, 0), 0u);
}

TEST_F(Changes, SymbolicLinksAndParentPaths) {
  Handle link(Path(L"p/q/l"), root_, task_);
  // Creates "p" and "p/q" but not the last component, which is left for the link itself.
  ASSERT_EQ(FS_CreateParentPath(&link.h, link.h.path, 4, 0), 0u);
  struct stat st{};
  ASSERT_EQ(stat((volume_ + "/p/q").c_str(), &st), 0);
  RestoreLinkRecord record{};
  std::wstring target = L"../target";
  record.target = const_cast<wchar_t *>(target.c_str());
  // The target text is stored as given, relative part included; it is not turned into a path of
  // the volume.
  ASSERT_EQ(FS_CreateSoftLink(&link.h, &record, reinterpret_cast<uintptr_t>(link.h.path), 4, 0, 1), 0u);
  EXPECT_EQ(link.streams[0].handle.drav.key, 0u);
  // Zeroed because readlink writes no terminator.
  char text[64] = {};
  ASSERT_GT(readlink((volume_ + "/p/q/l").c_str(), text, sizeof(text)), 0);
  EXPECT_STREQ(text, "../target");
}

TEST_F(Changes, TrusteesRightsMasksOwnersAndRecordsRoundTrip) {
  Put("t", "");
  auto entry = EntryOf(0);
  Handle h(Path(L"t"), root_, task_);
  ASSERT_EQ(FS_Open(&h.h, 0x80000013u, FS_PRIMARY_DATA_STREAM, &entry->e, 0, 6), 0u);
  // The same list is written in both modes. With the switch off each trustee goes in a call of its
  // own, with it on both go in one chained list, and the outcome must match.
  for (uint16_t optimized : {0, 1}) {
    SwitchTrusteeOptimization = optimized;
    // The two nodes differ in rights and in their last field, 0 with a short id and 1 with an id
    // of 68 bytes, so both kinds of trustee are covered.
    TrusteeNode second{nullptr, {7, 7}, 0x1F, nullptr, 0};
    TrusteeNode first{&second, {}, 0x3, nullptr, 1};
    memset(first.id, 0x11, 68);
    ScanEntry add{};
    add.trustees = optimized ? &first : &second;
    add.trusteeCount = optimized ? 2 : 1;
    ASSERT_EQ(FS_AddTrustee(&h.h, &add), 0u);
    if (!optimized) {
      add.trustees = &first;
      // Cut from the chain for this call so that the list has one node, matching the count of 1,
      // and joined again afterwards.
      first.next = nullptr;
      ASSERT_EQ(FS_AddTrustee(&h.h, &add), 0u);
      first.next = &second;
    }
    ScanEntry list{};
    ASSERT_EQ(FS_ScanTrustees(&h.h, &list), 0u);
    ASSERT_EQ(list.trusteeCount, 2u) << optimized;
    std::vector<uint32_t> rights;
    for (TrusteeNode *n = list.trustees; n != nullptr; n = n->next) rights.push_back(n->rights);
    // Sorted because the order in which trustees are listed is not part of the check.
    std::sort(rights.begin(), rights.end());
    EXPECT_EQ(rights, (std::vector<uint32_t>{0x3, 0x1F}));
    EXPECT_EQ(FS_ScanTrustees(&h.h, &list), 0xFFFFFFFFu) << "a filled list is refused";
    // Removes the trustees from the file but leaves the list in memory, so the nodes are freed
    // below. It also gives the second round an empty file.
    ASSERT_EQ(FS_DeleteTrustees(&h.h, &list), 0u);
    for (TrusteeNode *n = list.trustees; n != nullptr;) {
      // The link is read before the node is freed.
      TrusteeNode *next = n->next;
      MemFree(n);
      n = next;
    }
  }
  // The switch is a global, so it goes back to 0 for whatever runs next.
  SwitchTrusteeOptimization = 0;
  // A list that ends with 20004 ends like the last position does.
  TrusteeNode one{nullptr, {9}, 0x7, nullptr, 0};
  ScanEntry add{};
  add.trustees = &one;
  add.trusteeCount = 1;
  ASSERT_EQ(FS_AddTrustee(&h.h, &add), 0u);
  // The fourth argument lets one request through, so the first trustee is read and the second
  // request ends the list.
  c_.fault(DRAV_REQ_GET_TRUSTEE, DRAV_STATUS_NO_ROOM, 1, 1);
  ScanEntry ended{};
  EXPECT_EQ(FS_ScanTrustees(&h.h, &ended), 0u);
  EXPECT_EQ(ended.trusteeCount, 1u);
  MemFree(ended.trustees);

  std::vector<uint8_t> buffer(ZINFO_RESTORE_BUFFER);
  // With 0xFFFF set and 511 wanted nothing is written, since the low nine bits already equal 511.
  // Going from 511 to 0x1F takes one write.
  struct Mask { uint32_t current, wanted; int writes; } masks[] = {{0xFFFF, 511, 0}, {511, 0x1F, 1}};
  for (const Mask &m : masks) {
    ASSERT_EQ(zSetInheritedRightsMask(h.h.streams[0].handle.drav.key, 0, m.current), 0u);
    memcpy(buffer.data() + ZINFO_IRM_OFFSET, &m.wanted, 4);
    c_.clearTrace();
    ASSERT_EQ(FS_SetInheritedRights(&h.h, buffer.data()), 0u);
    EXPECT_EQ(Count("28 zSetInheritedRightsMask"), m.writes);
  }
  uint32_t mask = 0;
  ASSERT_EQ(FS_GetInheritedRightsMask(&h.h, nullptr, &mask), 0u);
  EXPECT_EQ(mask, 0x1Fu);

  // Owner, MAC and Unix records written back and read again.
  std::vector<uint8_t> record(ZINFO_RESTORE_SIZE);
  zInfo *z = reinterpret_cast<zInfo *>(record.data());
  z->version = 5;
  z->size = ZINFO_RESTORE_SIZE;
  memset(z->owner, 0x5A, 16);
  // Every byte differs, so a part copied to a shifted offset would show.
  for (int i = 0; i < 32; ++i) z->finderInfo[i] = static_cast<uint8_t>(i);
  z->directoryRightsMask = 0xABCD;
  z->unixMode = 0100640;
  z->unixUid = 1234;
  z->unixGid = 99;
  z->unixCarried[2] = 77;
  z->firstCreator = 1;
  // The three bits select the owner, Mac and Unix parts of the record to be written.
  ASSERT_EQ(FS_ModifyInfo(&h.h, 0x40 | 0x1000 | 0x2000, ZINFO_RESTORE_SIZE, record.data()), 0u);
  std::vector<uint8_t> back(1588);
  ASSERT_EQ(FS_GetInfo(&h.h, 0x6001, static_cast<uint32_t>(back.size()), back.data()), 0u);
  const zInfo *b = reinterpret_cast<const zInfo *>(back.data());
  EXPECT_EQ(memcmp(b->owner, z->owner, 16), 0);
  EXPECT_EQ(memcmp(b->finderInfo, z->finderInfo, 32), 0);
  EXPECT_EQ(b->directoryRightsMask, 0xABCDu);
  EXPECT_EQ(b->unixMode, 0100640u);
  EXPECT_EQ(b->unixUid, 1234u);
  EXPECT_EQ(b->unixCarried[2], 77u);
  EXPECT_EQ(b->firstCreator, 0xFFu) << "the first creator is marked as carried";
  // Octal 0100640 is 0x81A0, and masking it with 0xE000 leaves 0x8000.
  EXPECT_EQ(b->unixRdev, 0100640u & 0xE000u);
  FS_Close(&h.h, 0);
}

TEST_F(Changes, ArchiveStatusAndNameSpaceNames) {
  Put("LongFileName.txt", "x");
  auto entry = EntryOf(0);
  Handle h(Path(L"LongFileName.txt"), root_, task_);
  ASSERT_EQ(FS_Open(&h.h, 0x80000013u, FS_PRIMARY_DATA_STREAM, &entry->e, 0, 6), 0u);
  // One call sets both the attributes and the archive stamp. The description must then show
  // attribute 0x1 and an archive value other than 0.
  ASSERT_EQ(FS_SetFileEntryInfo(&h.h, 0x2 | 0x40, 0, 0x1, 0x5A211000u), 0u);
  std::string meta = Describe("VOL:LongFileName.txt");
  EXPECT_NE(meta.find("attributes=0x1\n"), std::string::npos) << meta;
  EXPECT_EQ(meta.find("archive=0\n"), std::string::npos);
  c_.clearTrace();
  // The name equals the one already stored, so success comes without a rename request.
  EXPECT_EQ(FS_SetNameSpaceName(&h.h, 4, L"LongFileName.txt"), 0u) << "unchanged: no request";
  EXPECT_EQ(Count("26 zRename"), 0);
  // A name for name space 0 is kept as an alias; the file is still found under its long name.
  EXPECT_EQ(FS_SetNameSpaceName(&h.h, 0, L"LONGFI~1.TXT"), 0u);
  EXPECT_NE(Describe("VOL:LongFileName.txt").find("alias0=LONGFI~1.TXT"), std::string::npos);
  c_.fault(DRAV_REQ_RENAME, DRAV_STATUS_SAME_NAME, 1, 0);
  EXPECT_EQ(FS_SetNameSpaceName(&h.h, 0, L"OTHER.TXT"), 0u) << "20506 counts as done";
  FS_Close(&h.h, 0);
}

}  // namespace
}  // namespace drav_test

namespace drav_test {
namespace {

using RestoreTargets = DravLayer;

TEST_F(RestoreTargets, CreateFailuresMapToTheRestoresCodes) {
  // The same status maps by context: 20103 is a full disk in a plain create but a failed open with
  // restore flag 0x10, and 20450 depends on whether a file or a directory was wanted.
  struct Case { uint32_t status, restoreFlags, isDirectory, result; } cases[] = {
      {20103, 0, 0, VORN_ERR_OUT_OF_DISK_SPACE},
      {20450, 0, 0, VORN_ERR_CREATE_FILE},
      {20450, 0, 1, VORN_ERR_CREATE_DIRECTORY_ENTRY},
      {20906, 0x10, 0, VORN_ERR_DATA_SET_IN_USE},
      {20103, 0x10, 0, VORN_ERR_OPEN_FILE},
  };
  for (const Case &c : cases) {
    Handle h(Path(L"new"), root_, task_);
    h.h.isDirectory = c.isDirectory;
    uint64_t key = 0;
    // The fault lasts for one request, so each case meets exactly its own status.
    c_.fault(DRAV_REQ_CREATE, c.status, 1, 0);
    EXPECT_EQ(FS_Create(&h.h, 0, 0x13, c.isDirectory ? 0x10 : 0, 1, &key, h.h.path, c.restoreFlags,
                        0, nullptr, nullptr), c.result) << c.status;
  }
}

TEST_F(RestoreTargets, PreparedTargetsLoseTheirBlockingAttributesAndLinksDeleteThem) {
  Put("old", "x");
  ASSERT_EQ(c_.set("VOL:old", "attributes=0x40023"), 0);  // read-only, hidden, delete-inhibit
  Handle h(Path(L"old"), root_, task_, 1);
  // The count is 0 although the handle has storage for one stream record. The call must work in
  // that state and leave the count as it was.
  h.h.streamCount = 0;
  RestoreLinkRecord existing{};
  existing.flags = RESTORE_LINK_STEP_4;  // the entry is there: opened, not created
  ASSERT_EQ(FS_SetReadyFileDirForRestore(&h.h, 1, h.h.path, 0, 3, 0x13, 0, &existing, nullptr), 0u);
  EXPECT_EQ(h.h.streamCount, 0u) << "the stream count is put back";
  // 0x40023 loses 0x40000, 0x2 and 0x1, the bits that could block the restore, and keeps 0x20.
  EXPECT_NE(Describe("VOL:old").find("attributes=0x20\n"), std::string::npos) << Describe("VOL:old");
  RestoreLinkRecord link{};
  // For a hard link the old entry has to go, because the link will be created under the same name.
  link.flags = RESTORE_LINK_HARD;
  ASSERT_EQ(FS_SetReadyFileDirForRestore(&h.h, 1, h.h.path, 0, 3, 0x13, 0, &link, nullptr), 0u);
  EXPECT_NE(access((volume_ + "/old").c_str(), F_OK), 0) << "the target of a link is deleted";
}

TEST_F(RestoreTargets, DirectoryRestrictionsGoInBytesAndOnlyToDirectories) {
  ASSERT_EQ(mkdir((volume_ + "/d").c_str(), 0755), 0);
  Put("f", "");
  // Five units are stored as 5 * 4096 = 20480 bytes. A file stores nothing, and 0 units leave the
  // value from the first case in place, so the order of the cases matters.
  struct Case { const wchar_t *name; uint32_t isDirectory; int64_t units; const char *stored; } cases[] = {
      {L"d", 1, 5, "restriction=20480\n"}, {L"f", 0, 5, nullptr}, {L"d", 1, 0, "restriction=20480\n"}};
  for (const Case &c : cases) {
    auto entry = EntryOf(c.isDirectory ? 0x10 : 0, c.isDirectory != 0);
    Handle h(Path(c.name), root_, task_);
    h.h.isDirectory = c.isDirectory;
    ASSERT_EQ(FS_Open(&h.h, 0x80000011u, FS_PRIMARY_DATA_STREAM, &entry->e, 0, 6), 0u);
    std::vector<uint8_t> record(ZINFO_RESTORE_SIZE);
    zInfo *z = reinterpret_cast<zInfo *>(record.data());
    z->version = 5;
    z->dirSpaceRestriction = c.units;
    // This mask bit selects the space restriction, and the call succeeds for a file too, where the
    // value is passed over.
    ASSERT_EQ(FS_ModifyInfo(&h.h, 0x2000000u, ZINFO_RESTORE_SIZE, record.data()), 0u);
    std::string meta = Describe(c.isDirectory ? "VOL:d" : "VOL:f");
    if (c.stored != nullptr)
      EXPECT_NE(meta.find(c.stored), std::string::npos) << meta;
    else
      EXPECT_EQ(meta.find("restriction="), std::string::npos) << meta;
    FS_Close(&h.h, 0);
  }
}

}  // namespace
}  // namespace drav_test
