// scan_paths_test.cc: directory scans and the engine-path conversions.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "charconv.h"
#include "convert_text.h"
#include "sized_alloc.h"
#include "vfs_fixture.h"
#include "vorn_error.h"

namespace {

std::set<std::string> Collect(ScanContext *ctx, ScanEntry *entry, bool directories) {
  std::set<std::string> names;
  uint32_t r;
  while ((r = directories ? FS_VFS_ScanNextDirectoryEntry(ctx, entry)
                          : FS_VFS_ScanNextFileEntry(ctx, entry)) == 0) {
    std::string p = entry->linuxPath;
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
  h->secondLinuxPath = strdup((dir_ + "/").c_str());
  ScanContext ctx{};
  ScanEntry entry{};
  entry.info = MemCalloc(1, ZINFO_RESTORE_SIZE);
  entry.infoSize = ZINFO_RESTORE_SIZE;
  ASSERT_EQ(FS_VFS_InitScan(h, nullptr, ZINFO_MASK_SCAN, &ctx), 0u);
  EXPECT_EQ(Collect(&ctx, &entry, false),
            (std::set<std::string>{"a", ".hidden", "tosub", "fifo"}));
  EXPECT_EQ(FS_VFS_ReInitScan(&ctx), 0u);
  EXPECT_EQ(Collect(&ctx, &entry, true), (std::set<std::string>{"sub", ".dotdir"}));
  FS_VFS_SetScanMatchAttributesFromFlags(0x4 | 0x8, &entry);
  FS_VFS_ReInitScan(&ctx);
  EXPECT_EQ(Collect(&ctx, &entry, false), (std::set<std::string>{"a", "tosub", "fifo"}));
  FS_VFS_ReInitScan(&ctx);
  EXPECT_EQ(Collect(&ctx, &entry, true), (std::set<std::string>{"sub"}));
  EXPECT_EQ(FS_VFS_EndScan(&ctx), 0u);
  EXPECT_EQ(FS_VFS_ScanNextFileEntry(&ctx, &entry), VORN_ERR_NO_MORE_ENTRIES);
  // A pattern.
  ASSERT_EQ(FS_VFS_InitScan(h, "a*", ZINFO_MASK_SCAN, &ctx), 0u);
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
  ASSERT_EQ(KRInitUniLibrary("UTF-8"), 0);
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
      EXPECT_STREQ(wide, L"\xDCED\xDCA0\xDC80x");
    } else if (name == literal) {
      EXPECT_STREQ(wide, L"[DCE9]");
    }
    char *back = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(KRV_UnicodeToLocal(wide, &length, &back), 0u) << name;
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
    while ((r = directories ? FS_VFS_ScanNextDirectoryEntry(&ctx, &entry)
                            : FS_VFS_ScanNextFileEntry(&ctx, &entry)) == 0 ||
           r == VORN_ERR_ACCESS_DENIED) {
      ASSERT_NE(entry.linuxPath, nullptr);
      std::string p = entry.linuxPath;
      (r == 0 ? taken : denied).insert(p.substr(p.rfind('/') + 1));
      EXPECT_EQ(entry.isDirectory, directories ? 1u : 0u);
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
  while ((r = FS_VFS_ScanNextFileEntry(&ctx, &entry)) == 0) {
  }
  EXPECT_EQ(r, VORN_ERR_NO_MORE_ENTRIES);
  FS_VFS_EndScan(&ctx);
  MemFree(entry.info);
  if (entry.linuxPath) MemFree(entry.linuxPath);
}

TEST_F(VfsTest, RestoreScanLooksUpOnePlainName) {
  WriteFile("x", "");
  FileOrDirHandle *h = MakeHandle(dir_);
  h->isDirectory = 1;
  ScanContext ctx{};
  for (const char *bad : {"..", "a/b", ".", ""})
    EXPECT_EQ(FS_VFS_RestoreInitScan(h, bad, ZINFO_MASK_SCAN, &ctx), VORN_ERR_INVALID_PATH) << bad;
  ASSERT_EQ(FS_VFS_RestoreInitScan(h, "x", ZINFO_MASK_SCAN, &ctx), 0u);
  EXPECT_EQ(ctx.literalName, 1u);
  FS_VFS_EndScan(&ctx);
}

TEST(VfsPaths, FixBytePathJoinsBelowThePrefix) {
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
  uint64_t notDir = 9;
  char *found = nullptr;
  ASSERT_EQ(FS_VFS_RebuildEnginePath(h, wide.c_str(), 514, &notDir, &found, nullptr), 0u);
  EXPECT_EQ(notDir, 1u);
  EXPECT_EQ(std::string(found), Path(latin + "/caf\xc3\xa9"));
  MemFree(found);
  std::wstring d(dir_.begin(), dir_.end());
  ASSERT_EQ(FS_VFS_RebuildEnginePath(h, d.c_str(), 514, &notDir, nullptr, nullptr), 0u);
  EXPECT_EQ(notDir, 0u);
  EXPECT_EQ(FS_VFS_RebuildEnginePath(h, (d + L"/none").c_str(), 514, &notDir, nullptr, nullptr),
            VORN_ERR_INVALID_PATH);
}
