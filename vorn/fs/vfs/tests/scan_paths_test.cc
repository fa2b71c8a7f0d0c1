// scan_paths_test.cc: directory scans and the engine-path conversions.

#include <dirent.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "charconv.h"
#include "convert_text.h"
#include "sized_alloc.h"
#include "vfs_fixture.h"
#include "vorn_error.h"

namespace {

// Runs directory scans over small trees and checks which names come back, in which pass and with
// which code, then tests how engine paths are joined and found again. A scan context holds the
// position and a scan entry receives each result, so the entry is reused from step to step and
// names must be copied out, as Collect does. File and directory passes share one position, and a
// full second pass needs a rewind between them. Collect treats a code other than "no more entries"
// at the end as a failure.
std::set<std::string> Collect(ScanContext *ctx, ScanEntry *entry, bool directories) {
  std::set<std::string> names;
  uint32_t r;
  while ((r = directories ? FS_VFS_ScanNextDirectoryEntry(ctx, entry)
                          : FS_VFS_ScanNextFileEntry(ctx, entry)) == 0) {
    std::string p = entry->linuxPath;
    // Keeps what follows the last slash, so the sets do not depend on the temporary directory or
    // on how the scan joined the path.
    names.insert(p.substr(p.rfind('/') + 1));
    EXPECT_EQ(entry->isDirectory, directories ? 1u : 0u);
  }
  EXPECT_EQ(r, VORN_ERR_NO_MORE_ENTRIES);
  return names;
}

}  // namespace

TEST_F(VfsTest, ScanListsFilesThenDirectories) {
  WriteFile("a", "1");
  WriteFile(".hidden", "");
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path(".dotdir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub", Path("tosub").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  FileOrDirHandle *h = MakeHandle(dir_);
  // This path ends in a slash, while other tests here pass it without one; both forms must give
  // usable entry paths.
  h->secondLinuxPath = strdup((dir_ + "/").c_str());
  ScanContext ctx{};
  ScanEntry entry{};
  entry.info = MemCalloc(1, ZINFO_RESTORE_SIZE);
  entry.infoSize = ZINFO_RESTORE_SIZE;
  ASSERT_EQ(FS_VFS_InitScan(h, nullptr, ZINFO_MASK_SCAN, &ctx), 0u);
  // A link to a directory belongs to the file pass: "tosub" is listed here and must be absent from
  // the directory pass below.
  EXPECT_EQ(Collect(&ctx, &entry, false),
            (std::set<std::string>{"a", ".hidden", "tosub", "fifo"}));
  // Without the rewind the directory pass would start at the end of the directory and find
  // nothing.
  EXPECT_EQ(FS_VFS_ReInitScan(&ctx), 0u);
  EXPECT_EQ(Collect(&ctx, &entry, true), (std::set<std::string>{"sub", ".dotdir"}));
  // The match flags live in the entry, not in the context, so they outlast the rewinds. With these
  // two set, dot names drop out of both passes.
  FS_VFS_SetScanMatchAttributesFromFlags(0x4 | 0x8, &entry);
  FS_VFS_ReInitScan(&ctx);
  EXPECT_EQ(Collect(&ctx, &entry, false), (std::set<std::string>{"a", "tosub", "fifo"}));
  FS_VFS_ReInitScan(&ctx);
  EXPECT_EQ(Collect(&ctx, &entry, true), (std::set<std::string>{"sub"}));
  EXPECT_EQ(FS_VFS_EndScan(&ctx), 0u);
  // A step on an ended scan must answer like an exhausted one.
  EXPECT_EQ(FS_VFS_ScanNextFileEntry(&ctx, &entry), VORN_ERR_NO_MORE_ENTRIES);
  // A pattern.
  ASSERT_EQ(FS_VFS_InitScan(h, "a*", ZINFO_MASK_SCAN, &ctx), 0u);
  // The entry still carries the flags from above; clearing them leaves the pattern as the one
  // filter in this pass.
  entry.fileMatchAttributes = 0;
  EXPECT_EQ(Collect(&ctx, &entry, false), (std::set<std::string>{"a"}));
  FS_VFS_EndScan(&ctx);
  MemFree(entry.info);
  if (entry.linuxPath) MemFree(entry.linuxPath);
}

// A name that is not valid in the code set never vanishes from the scan:
// its wide form keeps the bytes (U+DC00 + byte), which become the same
// bytes again on the way back, and an escape of such a value in another
// name stays literal, so no name aliases another.
TEST_F(VfsTest, ScanKeepsNamesOutsideTheCodesetByTheirBytes) {
  // The code set is given without a handle and applies to the conversions that follow. It is set
  // back at the end because the mixed-encoding test below expects one-byte names to be local ones.
  ASSERT_EQ(KRInitUniLibrary("UTF-8"), 0);
  // The first name has a lone 0xE9, the second the three bytes that would encode a surrogate,
  // which UTF-8 forbids, and the third is plain ASCII that looks like an escape.
  const std::string latin = "caf\xE9.txt", surrogate = "\xED\xA0\x80x", literal = "[DCE9]";
  for (const std::string &name : {latin, surrogate, literal, std::string("\xC3\xA9t\xC3\xA9")})
    WriteFile(name, "x");
  FileOrDirHandle *h = MakeHandle(dir_);
  h->secondLinuxPath = strdup((dir_ + "/").c_str());
  ScanContext ctx{};
  ScanEntry entry{};
  entry.info = MemCalloc(1, ZINFO_RESTORE_SIZE);
  entry.infoSize = ZINFO_RESTORE_SIZE;
  ASSERT_EQ(FS_VFS_InitScan(h, nullptr, ZINFO_MASK_SCAN, &ctx), 0u);
  std::set<std::string> seen;
  uint32_t r;
  while ((r = FS_VFS_ScanNextFileEntry(&ctx, &entry)) == 0) {
    const std::string path = entry.linuxPath;
    const std::string name = path.substr(path.rfind('/') + 1);
    seen.insert(name);
    const wchar_t *wide = FS_VFS_InfoGetEntryName(static_cast<const zInfo *>(entry.info));
    ASSERT_NE(wide, nullptr) << name;
    if (name == latin) {
      EXPECT_STREQ(wide, L"caf\xDCE9.txt");
    } else if (name == surrogate) {
      // Each of the three bytes is kept on its own: 0xED, 0xA0 and 0x80 become U+DCED, U+DCA0 and
      // U+DC80, and the valid "x" stays as it is.
      EXPECT_STREQ(wide, L"\xDCED\xDCA0\xDC80x");
    } else if (name == literal) {
      EXPECT_STREQ(wide, L"[DCE9]");
    }
    char *back = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(KRV_UnicodeToLocal(wide, &length, &back), 0u) << name;
    // This is checked for the valid name too, so the fallback must not disturb ordinary multi-byte
    // characters.
    EXPECT_EQ(std::string(back), name);
    MemFree(back);
  }
  EXPECT_EQ(r, VORN_ERR_NO_MORE_ENTRIES);
  EXPECT_EQ(seen, (std::set<std::string>{latin, surrogate, literal, "\xC3\xA9t\xC3\xA9"}));
  FS_VFS_EndScan(&ctx);
  MemFree(entry.info);
  if (entry.linuxPath) MemFree(entry.linuxPath);
  ASSERT_EQ(KRInitUniLibrary("ISO-8859-1"), 0);
}

TEST_F(VfsTest, ScanReportsWhatTheUserCannotRead) {
  // Files owned by another user and a scan on behalf of uid 65534 both need root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  WriteFile("open", "");
  WriteFile("closed", "");
  chmod(Path("open").c_str(), 0644);
  chmod(Path("closed").c_str(), 0600);
  ASSERT_EQ(mkdir(Path("shut").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(Path("free").c_str(), 0755), 0);
  FileOrDirHandle *h = MakeHandle(dir_, 65534, 65534);
  h->secondLinuxPath = strdup(dir_.c_str());
  ScanContext ctx{};
  ScanEntry entry{};
  entry.info = MemCalloc(1, ZINFO_RESTORE_SIZE);
  entry.infoSize = ZINFO_RESTORE_SIZE;
  ASSERT_EQ(FS_VFS_InitScan(h, nullptr, ZINFO_MASK_SCAN, &ctx), 0u);
  // Each step gives one entry; an unreadable one comes with its path and
  // information and the code, and the next step goes on after it.
  for (bool directories : {false, true}) {
    SCOPED_TRACE(directories ? "directory scan" : "file scan");
    std::set<std::string> taken, denied;
    uint32_t r;
    // A refusal is a result and not an end, so the loop goes on for it; stopping at the first one
    // would miss the entries behind it.
    while ((r = directories ? FS_VFS_ScanNextDirectoryEntry(&ctx, &entry)
                            : FS_VFS_ScanNextFileEntry(&ctx, &entry)) == 0 ||
           r == VORN_ERR_ACCESS_DENIED) {
      ASSERT_NE(entry.linuxPath, nullptr);
      std::string p = entry.linuxPath;
      (r == 0 ? taken : denied).insert(p.substr(p.rfind('/') + 1));
      EXPECT_EQ(entry.isDirectory, directories ? 1u : 0u);
      // A refused entry must carry its information as well, and the inode number stands for it
      // here.
      EXPECT_NE(static_cast<const zInfo *>(entry.info)->inode, 0u);
    }
    EXPECT_EQ(r, VORN_ERR_NO_MORE_ENTRIES);
    EXPECT_EQ(taken, directories ? std::set<std::string>{"free"} : std::set<std::string>{"open"});
    EXPECT_EQ(denied, directories ? std::set<std::string>{"shut"} : std::set<std::string>{"closed"});
    FS_VFS_ReInitScan(&ctx);
  }
  FS_VFS_EndScan(&ctx);
  // A restore's look-up of an unreadable name still answers "not found".
  h->isDirectory = 1;
  ASSERT_EQ(FS_VFS_RestoreInitScan(h, "closed", ZINFO_MASK_SCAN, &ctx), 0u);
  uint32_t r;
  // The body is empty because just the final code matters: an access-denied answer would also end
  // the loop, and the check below would then fail.
  while ((r = FS_VFS_ScanNextFileEntry(&ctx, &entry)) == 0) {
  }
  EXPECT_EQ(r, VORN_ERR_NO_MORE_ENTRIES);
  FS_VFS_EndScan(&ctx);
  MemFree(entry.info);
  if (entry.linuxPath) MemFree(entry.linuxPath);
}

namespace {

// The sandbox's test account (nobody outside the sandbox).
uid_t OtherUser(gid_t *group) {
  // Without the variable, or with a name the system does not know, both ids fall back to 65534.
  // The ids are copied out at once, since getpwnam returns shared storage.
  const char *name = getenv("KRV_TEST_USER");
  const struct passwd *entry = name != nullptr ? getpwnam(name) : nullptr;
  *group = entry != nullptr ? entry->pw_gid : 65534;
  return entry != nullptr ? entry->pw_uid : 65534;
}

std::vector<gid_t> ThreadGroups() {
  // The first call, with size 0, returns the number of groups; the second fills the vector, which
  // is then cut to the count really returned.
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
  groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
  return groups;
}

// The names of the directory in the order its stream gives them.
std::vector<std::string> DirectoryOrder(const std::string &path) {
  // The names stay unsorted, because the caller needs to know which entries follow a given one in
  // the stream.
  std::vector<std::string> names;
  DIR *dir = opendir(path.c_str());
  while (struct dirent *d = readdir(dir))
    if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) names.push_back(d->d_name);
  closedir(dir);
  return names;
}

// Sorts results by code: taken holds names returned with 0, denied those returned with access
// denied.
struct Listing {
  std::set<std::string> taken, denied;
};

}  // namespace

// One thread scans for two users at once, a step of each in turn, over more
// entries than one stretch of look-ahead: each user's listing keeps that
// user's refusals, and between steps the thread is the agent again (its
// file-system ids and groups).
TEST_F(VfsTest, ScansOfTwoUsersOnOneThreadKeepEachUsersRights) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  gid_t group = 0;
  const uid_t user = OtherUser(&group);
  std::set<std::string> even, odd, all;
  // Even numbers are readable by everyone and odd ones by the owner alone, giving 35 names of each
  // kind, mixed through the directory.
  for (int i = 0; i < 70; ++i) {
    const std::string name = "f" + std::to_string(i);
    WriteFile(name, "x");
    chmod(Path(name).c_str(), i % 2 == 0 ? 0644 : 0600);
    (i % 2 == 0 ? even : odd).insert(name);
    all.insert(name);
  }
  ASSERT_EQ(symlink("f1", Path("link").c_str()), 0);  // reported although unreadable
  even.insert("link");
  all.insert("link");
  ASSERT_EQ(mkdir(Path("shut").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(Path("free").c_str(), 0755), 0);
  // The other user must be able to list and enter the directory itself, or the per-file rights
  // would never come into play.
  chmod(dir_.c_str(), 0755);
  // Taken before the first scan step, as the reference for the checks between steps.
  const std::vector<gid_t> agentGroups = ThreadGroups();
  struct Scan {
    ScanContext context{};
    ScanEntry entry{};
    Listing listing[2];  // file pass, directory pass
    bool done = false;
  } scans[2];
  // The first scan runs for the unprivileged user, the second for root over the same directory, so
  // a mix-up of rights changes at least one listing.
  FileOrDirHandle *handles[2] = {MakeHandle(dir_, user, group), MakeHandle(dir_, 0, 0)};
  for (int k = 0; k < 2; ++k) {
    handles[k]->secondLinuxPath = strdup(dir_.c_str());
    scans[k].entry.info = MemCalloc(1, ZINFO_RESTORE_SIZE);
    scans[k].entry.infoSize = ZINFO_RESTORE_SIZE;
    ASSERT_EQ(FS_VFS_InitScan(handles[k], nullptr, ZINFO_MASK_SCAN, &scans[k].context), 0u);
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (Scan &scan : scans) scan.done = false;
    while (!scans[0].done || !scans[1].done) {
      for (Scan &scan : scans) {
        if (scan.done) continue;
        uint32_t r = pass == 0 ? FS_VFS_ScanNextFileEntry(&scan.context, &scan.entry)
                               : FS_VFS_ScanNextDirectoryEntry(&scan.context, &scan.entry);
        // An id of -1 is not valid, so setfsuid changes nothing and returns the current id; 0
        // means the thread is root again. The next line does the same for the group.
        ASSERT_EQ(setfsuid(static_cast<uid_t>(-1)), 0);
        ASSERT_EQ(setfsgid(static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(ThreadGroups(), agentGroups);
        // A finished scan sits out the remaining rounds while the other one runs on, so uneven
        // lengths do not matter.
        if (r == VORN_ERR_NO_MORE_ENTRIES) {
          scan.done = true;
          continue;
        }
        ASSERT_TRUE(r == 0 || r == VORN_ERR_ACCESS_DENIED) << std::hex << r;
        std::string p = scan.entry.linuxPath;
        Listing &listing = scan.listing[pass];
        (r == 0 ? listing.taken : listing.denied).insert(p.substr(p.rfind('/') + 1));
      }
    }
    // Both contexts are rewound before the directory pass, which would otherwise start at the end.
    for (Scan &scan : scans) FS_VFS_ReInitScan(&scan.context);
  }
  EXPECT_EQ(scans[0].listing[0].taken, even);
  EXPECT_EQ(scans[0].listing[0].denied, odd);
  EXPECT_EQ(scans[0].listing[1].taken, std::set<std::string>{"free"});
  EXPECT_EQ(scans[0].listing[1].denied, std::set<std::string>{"shut"});
  EXPECT_EQ(scans[1].listing[0].taken, all);
  EXPECT_TRUE(scans[1].listing[0].denied.empty());
  EXPECT_EQ(scans[1].listing[1].taken, (std::set<std::string>{"free", "shut"}));
  EXPECT_TRUE(scans[1].listing[1].denied.empty());
  for (Scan &scan : scans) {
    FS_VFS_EndScan(&scan.context);
    MemFree(scan.entry.info);
    if (scan.entry.linuxPath) MemFree(scan.entry.linuxPath);
  }
}

// The scan reads ahead, yet a step of the other kind without a rewind goes
// on right after the last entry handed out, as a plain directory stream
// would, and after the end of the directory a step finds nothing.
TEST_F(VfsTest, StepOfTheOtherKindGoesOnAfterTheLastEntryHandedOut) {
  // Gives 60 files and 10 directories, d0, d6 and so on up to d54; the first letter alone tells
  // the kinds apart later.
  for (int i = 0; i < 60; ++i) {
    WriteFile("f" + std::to_string(i), "");
    if (i % 6 == 0) {
      ASSERT_EQ(mkdir(Path("d" + std::to_string(i)).c_str(), 0755), 0);
    }
  }
  // Read once the tree is complete; nothing is created afterwards, so the scan can be held against
  // this order.
  const std::vector<std::string> order = DirectoryOrder(dir_);
  FileOrDirHandle *h = MakeHandle(dir_);
  h->secondLinuxPath = strdup(dir_.c_str());
  ScanContext ctx{};
  ScanEntry entry{};
  entry.info = MemCalloc(1, ZINFO_RESTORE_SIZE);
  entry.infoSize = ZINFO_RESTORE_SIZE;
  ASSERT_EQ(FS_VFS_InitScan(h, nullptr, ZINFO_MASK_SCAN, &ctx), 0u);
  for (int files = 0; files < 3; ++files) ASSERT_EQ(FS_VFS_ScanNextFileEntry(&ctx, &entry), 0u);
  const std::string third = std::string(entry.linuxPath).substr(dir_.size() + 1);
  std::vector<std::string> later;
  // Collects the directories behind the third file. With the order f3 d0 f1 f2 d6, the third file
  // is f2 and the result is d6 alone; d0 was already passed.
  for (auto at = std::find(order.begin(), order.end(), third) + 1; at != order.end(); ++at) {
    if ((*at)[0] == 'd') later.push_back(*at);
  }
  std::vector<std::string> directories;
  while (FS_VFS_ScanNextDirectoryEntry(&ctx, &entry) == 0)
    directories.push_back(std::string(entry.linuxPath).substr(dir_.size() + 1));
  // Comparing vectors checks the order as well as the names.
  EXPECT_EQ(directories, later);
  // The directory pass ran to the end, so a file step finds nothing, even though that pass stepped
  // over files.
  EXPECT_EQ(FS_VFS_ScanNextFileEntry(&ctx, &entry), VORN_ERR_NO_MORE_ENTRIES);
  FS_VFS_ReInitScan(&ctx);
  EXPECT_EQ(Collect(&ctx, &entry, false).size(), 60u);
  FS_VFS_EndScan(&ctx);
  MemFree(entry.info);
  if (entry.linuxPath) MemFree(entry.linuxPath);
}

TEST_F(VfsTest, RestoreScanLooksUpOnePlainName) {
  WriteFile("x", "");
  FileOrDirHandle *h = MakeHandle(dir_);
  h->isDirectory = 1;
  ScanContext ctx{};
  // The name must be a single plain component: empty text, the two dot names and anything with a
  // slash are refused. The refused calls need no EndScan, and the same context is used again
  // below.
  for (const char *bad : {"..", "a/b", ".", ""})
    EXPECT_EQ(FS_VFS_RestoreInitScan(h, bad, ZINFO_MASK_SCAN, &ctx), VORN_ERR_INVALID_PATH) << bad;
  ASSERT_EQ(FS_VFS_RestoreInitScan(h, "x", ZINFO_MASK_SCAN, &ctx), 0u);
  EXPECT_EQ(ctx.literalName, 1u);
  FS_VFS_EndScan(&ctx);
}

TEST(VfsPaths, FixBytePathJoinsBelowThePrefix) {
  // In these rows a prefix that begins with a slash gets a separator unless it ends in one, while
  // "VOL" is joined directly. A path with its own leading slash keeps it, hence the double slash.
  // Dot components and a null path are refused.
  struct { const char *prefix, *path, *joined; uint32_t code; } cases[] = {
      {"/mnt/vol", "dir/f", "/mnt/vol/dir/f", 0},
      {"/mnt/vol/", "dir/f", "/mnt/vol/dir/f", 0},
      {"VOL", "dir/f", "VOLdir/f", 0},
      {nullptr, "/a/b", "/a/b", 0},
      {"/mnt/vol", "/a", "/mnt/vol//a", 0},
      {"/mnt/vol", "../etc/passwd", nullptr, VORN_ERR_INVALID_PATH},
      {"/mnt/vol", "a/./b", nullptr, VORN_ERR_INVALID_PATH},
      {"/mnt/vol", nullptr, nullptr, VORN_ERR_INVALID_PATH},
  };
  for (auto &c : cases) {
    char *out = nullptr;
    EXPECT_EQ(FS_VFS_FixBytePathToVFS(c.prefix, c.path, &out), c.code);
    // Rows without a joined path check the code alone; in the others the result belongs to the
    // caller, who frees it.
    if (c.joined) {
      ASSERT_NE(out, nullptr);
      EXPECT_STREQ(out, c.joined);
      MemFree(out);
    }
  }
}

TEST_F(VfsTest, RebuildEnginePathFindsMixedEncodings) {
  std::string latin = "d\xe9j\xe0";  // stored in the local code set
  ASSERT_EQ(mkdir(Path(latin).c_str(), 0755), 0);
  WriteFile(latin + "/caf\xc3\xa9", "");  // stored as UTF-8
  std::wstring wide(dir_.begin(), dir_.end());
  wide += L"/d\u00e9j\u00e0/caf\u00e9";
  FileOrDirHandle *h = MakeHandle(dir_);
  // The starting value 9 is neither possible answer, so the check for 1 proves that the call wrote
  // it.
  uint64_t notDir = 9;
  char *found = nullptr;
  // No single encoding fits the whole path: the directory name is in the local code set and the
  // file name in UTF-8, so the components have to be resolved separately.
  ASSERT_EQ(FS_VFS_RebuildEnginePath(h, wide.c_str(), 514, &notDir, &found, nullptr), 0u);
  EXPECT_EQ(notDir, 1u);
  EXPECT_EQ(std::string(found), Path(latin + "/caf\xc3\xa9"));
  MemFree(found);
  std::wstring d(dir_.begin(), dir_.end());
  // The result pointer may be null when the caller just wants to know whether the path exists and
  // is a directory.
  ASSERT_EQ(FS_VFS_RebuildEnginePath(h, d.c_str(), 514, &notDir, nullptr, nullptr), 0u);
  EXPECT_EQ(notDir, 0u);
  // A missing last component is an error even though its parent exists.
  EXPECT_EQ(FS_VFS_RebuildEnginePath(h, (d + L"/none").c_str(), 514, &notDir, nullptr, nullptr),
            VORN_ERR_INVALID_PATH);
}
