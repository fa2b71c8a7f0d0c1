// info_test.cc: the entry information record of every file type, names,
// and the room checks of the builder.

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <cwchar>

#include "sized_alloc.h"
#include "vfs_fixture.h"
#include "vorn_error.h"

namespace {

// One expected row. The attributes are looked for in the record and the file type in the handle;
// format holds only the S_IFMT bits of the mode.
struct TypeCase {
  const char *name;
  uint32_t attributes;
  uint32_t fileType;
  mode_t format;
};

}  // namespace

TEST_F(VfsTest, InfoDescribesEveryFileType) {
  WriteFile("file", "hello");
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0750), 0);
  ASSERT_EQ(symlink("file", Path("link").c_str()), 0);
  ASSERT_EQ(symlink("dir", Path("dirlink").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0640), 0);
  // The second name raises the link count of "file" to 2, which is why its row expects
  // ZATTR_HARD_LINKS.
  ASSERT_EQ(link(Path("file").c_str(), Path("hard").c_str()), 0);
  // Devices need the right to make them (not granted in every sandbox).
  bool root = geteuid() == 0 && mknod(Path("chr").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  // A regular file, a directory and a link all have file type 0 and differ in attributes and mode.
  // The character device is the reverse: no attribute, only the file type and the mode.
  const TypeCase cases[] = {
      {"file", ZATTR_HARD_LINKS, 0, S_IFREG},
      {"dir", ZATTR_DIRECTORY, 0, S_IFDIR},
      {"link", ZATTR_SYMBOLIC_LINK, 0, S_IFLNK},
      {"fifo", ZATTR_FIFO, FS_FILE_TYPE_FIFO, S_IFIFO},
      {"chr", 0, FS_FILE_TYPE_CHAR_DEVICE, S_IFCHR},
  };
  for (const TypeCase &c : cases) {
    // Without the device node there is no such path to describe.
    if (!root && strcmp(c.name, "chr") == 0) continue;
    FileOrDirHandle *h = MakeHandle(Path(c.name));
    ScanEntry *e = Describe(Path(c.name), h);
    const zInfo *z = static_cast<const zInfo *>(e->info);
    struct stat st;
    // lstat and not stat, since the record of "link" must carry the link's own inode, mode and
    // time, not those of "file".
    lstat(Path(c.name).c_str(), &st);
    EXPECT_EQ(z->version, 5u) << c.name;
    EXPECT_EQ(z->attributes, c.attributes) << c.name;
    EXPECT_EQ(z->unixMode & S_IFMT, c.format) << c.name;
    EXPECT_EQ(z->unixMode, st.st_mode) << c.name;
    EXPECT_EQ(z->inode, st.st_ino) << c.name;
    EXPECT_EQ(z->modifyTime, static_cast<uint64_t>(st.st_mtime)) << c.name;
    EXPECT_EQ(z->firstCreator, 0xFF) << c.name;
    EXPECT_EQ(h->fileType, c.fileType) << c.name;
    EXPECT_EQ(z->mask, ZINFO_MASK_SCAN & ~ZINFO_MASK_VFS_CLEARED) << c.name;
    const wchar_t *name = FS_VFS_InfoGetEntryName(z);
    ASSERT_NE(name, nullptr) << c.name;
    // Widening character by character is enough here because the names in the table are plain
    // ASCII.
    EXPECT_EQ(std::wstring(name), std::wstring(c.name, c.name + strlen(c.name)));
  }
  // A link reports its target's size; a link to a directory 0.
  FileOrDirHandle *h = MakeHandle(Path("link"));
  // The 5 is the length of "hello". The link's own size would be 4, the length of the target name
  // "file", so the two cannot be confused.
  EXPECT_EQ(static_cast<const zInfo *>(Describe(Path("link"), h)->info)->dataSize, 5u);
  h = MakeHandle(Path("dirlink"));
  EXPECT_EQ(static_cast<const zInfo *>(Describe(Path("dirlink"), h)->info)->dataSize, 0u);
}

TEST_F(VfsTest, InfoNamesRootAndNonUtf8) {
  // The root path has no last component to take a name from, so the record carries the fixed name
  // ROOT: instead.
  FileOrDirHandle *h = MakeHandle("/");
  ScanEntry *e = Describe("/", h);
  EXPECT_STREQ(FS_VFS_InfoGetFileName(e->info, ZNAME_LONG), L"ROOT:");
  // The byte 0xE9 opens a three-byte sequence in UTF-8, and here the name ends right after it, so
  // decoding as UTF-8 must fail.
  std::string latin = "caf\xe9";  // not UTF-8: read in the local code set
  WriteFile(latin, "");
  h = MakeHandle(Path(latin));
  e = Describe(Path(latin), h);
  EXPECT_STREQ(FS_VFS_InfoGetEntryName(e->info), L"caf\u00e9");
}

TEST_F(VfsTest, InfoBuilderChecksRoomBeforeWritingTheName) {
  // Used to copy the wide name without a room check: a 255-byte name needs
  // 1,024 bytes and ran past a 1,588-byte record.
  std::string longName(255, 'n');
  WriteFile(longName, "x");
  FileOrDirHandle *h = MakeHandle(Path(longName));
  h->streams[0].handle.vfs.path = static_cast<char *>(MemAlloc(Path(longName).size() + 1));
  strcpy(h->streams[0].handle.vfs.path, Path(longName).c_str());
  // The 16 bytes behind the size given to the call are guards: any of them no longer 0xAB means a
  // write past the record.
  std::vector<uint8_t> record(ZINFO_RESTORE_SIZE + 16, 0xAB);
  EXPECT_EQ(FS_VFS_GetInfo(h, ZINFO_MASK_NAME | ZINFO_MASK_NAME_TABLE, ZINFO_RESTORE_SIZE,
                           record.data()),
            ZINFO_STATUS_NO_ROOM);
  for (size_t i = ZINFO_RESTORE_SIZE; i < record.size(); ++i) EXPECT_EQ(record[i], 0xAB);
  // The table alone (mask 0x4) still gets the name it points to.
  std::vector<uint8_t> big(4096);
  // With 4,096 bytes there is room for the fixed part and the 1,024 bytes of the name, 255
  // characters and a terminator at four bytes each.
  ASSERT_EQ(FS_VFS_GetInfo(h, ZINFO_MASK_NAME_TABLE, big.size(), big.data()), 0u);
  const wchar_t *name = FS_VFS_InfoGetFileName(big.data(), ZNAME_NFS);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(wcslen(name), 255u);
  EXPECT_EQ(FS_VFS_InfoGetFileName(big.data(), ZNAME_FTAM), nullptr);
  EXPECT_EQ(FS_VFS_InfoGetFileName(big.data(), 6), nullptr);  // beyond the table
  // Nothing but the version changes, so the null answer for a name that was found just before
  // comes from the version check alone.
  reinterpret_cast<zInfo *>(big.data())->version = 6;
  EXPECT_EQ(FS_VFS_InfoGetFileName(big.data(), ZNAME_NFS), nullptr);
}

// Linux lists a POSIX ACL among the extended attributes, under a name starting with "system.". The
// ACL set below must therefore not raise the count above the two user attributes.
TEST_F(VfsTest, EACountSkipsPosixAcls) {
  if (!xattrs_) GTEST_SKIP() << "user extended attributes are not supported here";
  WriteFile("f", "");
  ASSERT_EQ(setxattr(Path("f").c_str(), "user.a", "1", 1, 0), 0);
  ASSERT_EQ(setxattr(Path("f").c_str(), "user.b", "22", 2, 0), 0);
  if (acls_) Run("setfacl -m u:65534:r " + Path("f"));
  char *list = nullptr;
  char **names = nullptr;
  EXPECT_EQ(FS_VFS_GetEACountAndNameList(Path("f").c_str(), &list, &names), 2);
  ASSERT_NE(names, nullptr);
  // The name array has one entry more than the count, and that entry is an empty string, not a
  // null pointer.
  EXPECT_STREQ(names[2], "");
  // Only the prefix is checked, since a file system may list the attributes in any order.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(strncmp(names[i], "user.", 5), 0);
  // The list and the name array are separate allocations, and the caller releases both.
  MemFree(list);
  MemFree(names);
}
