// open_io_test.cc: opening, reading and writing streams, attribute pieces,
// and entries swapped between the scan and the open.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>

#include "sized_alloc.h"
#include "vfs_fixture.h"
#include "vorn_error.h"
#include "vfs_internal.h"

namespace {
// Shared by the opens below; the tests that write attributes or take locks add 0x8 to it.
constexpr uint32_t kRead = 0x80000011u;
}

TEST_F(VfsTest, OpenReadsDataAndAttributesInPieces) {
  if (!xattrs_) GTEST_SKIP() << "user extended attributes are not supported here";
  WriteFile("f", "0123456789");
  ASSERT_EQ(setxattr(Path("f").c_str(), "user.v", "abcdefg", 7, 0), 0);
  FileOrDirHandle *h = MakeHandle(Path("f"));
  // Describe records the entry as a scan would see it, and Open is given that record along with
  // the handle.
  ScanEntry *e = Describe(Path("f"), h);
  ASSERT_EQ(FS_VFS_Open(h, kRead, FS_PRIMARY_DATA_STREAM | FS_EXTENDED_ATTRIBUTES, e, 0, 6), 0u);
  ASSERT_EQ(h->streamCount, 1u);
  ASSERT_EQ(h->eaCount, 1u);
  // Stream 0 is the data and attributes follow from index 1. They are counted in eaCount, so
  // streamCount stays 1.
  EXPECT_STREQ(h->streams[1].utf8Name, "user.v");
  EXPECT_EQ(h->streams[1].size, 7u);
  ReadCursor cursor{};
  // The cursor takes a copy of the open handle and keeps its place between reads: of ten bytes,
  // the first call gives four and the second, though asked for 32, the remaining six.
  cursor.handle = h->streams[0].handle;
  char buf[32];
  uint32_t got = 0;
  EXPECT_EQ(FS_VFS_Read(h, &cursor, 4, buf, &got, 0, 0), 0u);
  EXPECT_EQ(std::string(buf, got), "0123");
  EXPECT_EQ(FS_VFS_Read(h, &cursor, 32, buf, &got, 0, 0), 0u);  // short read at the end
  EXPECT_EQ(std::string(buf, got), "456789");
  // This cursor needs no descriptor: the last argument of 1 makes Read take the attribute, and the
  // position counts bytes of its value.
  ReadCursor ea{};
  std::string value;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(FS_VFS_Read(h, &ea, 3, buf, &got, 0, 1), 0u);
    value.append(buf, got);
  }
  EXPECT_EQ(value, "abcdefg");  // 3 + 3 + 1, then nothing past the end
  EXPECT_EQ(ea.position, 7u);
  EXPECT_EQ(FS_VFS_Close(h, 0), 0u);
  EXPECT_EQ(h->streams[0].handle.vfs.fd, -1);
}

TEST_F(VfsTest, OpenLeavesLinksAndSpecialFilesUnopened) {
  WriteFile("f", "data");
  ASSERT_EQ(symlink("f", Path("l").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("p").c_str(), 0600), 0);
  for (const char *name : {"l", "p"}) {
    FileOrDirHandle *h = MakeHandle(Path(name));
    ScanEntry *e = Describe(Path(name), h);
    EXPECT_EQ(FS_VFS_Open(h, kRead, FS_PRIMARY_DATA_STREAM, e, 0, 6), 0u) << name;
    EXPECT_EQ(h->streams[0].handle.vfs.fd, -1) << name;
    // Open still succeeds and fills in the path, so later calls can work on the link or FIFO by
    // name.
    EXPECT_STREQ(h->streams[0].handle.vfs.path, Path(name).c_str());
  }
  FileOrDirHandle *h = MakeHandle(Path("p"));
  // Asking for no stream at all is a failure, even for an entry that would not be opened anyway.
  EXPECT_EQ(FS_VFS_Open(h, kRead, 0, Describe(Path("p"), h), 0, 6), 0xFFFFFFFFu);
}

// Three swaps are tried: a link to another file, a FIFO, and a different regular file. The last
// has the right type, so checking the type alone would not catch it.
TEST_F(VfsTest, OpenRefusesAnEntrySwappedAfterTheScan) {
  WriteFile("f", "data");
  WriteFile("secret", "root only");
  for (int kind = 0; kind < 3; ++kind) {
    FileOrDirHandle *h = MakeHandle(Path("f"));
    // This must come before the swap, since the test depends on the record describing the old
    // entry.
    ScanEntry *e = Describe(Path("f"), h);
    if (kind == 2) {
      // A different file under the same name (made first, so its inode
      // number cannot be the freed one).
      WriteFile("other", "another file");
      ASSERT_EQ(rename(Path("other").c_str(), Path("f").c_str()), 0);
    } else {
      unlink(Path("f").c_str());
    }
    if (kind == 0) { ASSERT_EQ(symlink(Path("secret").c_str(), Path("f").c_str()), 0); }
    if (kind == 1) { ASSERT_EQ(mkfifo(Path("f").c_str(), 0600), 0); }
    EXPECT_EQ(FS_VFS_Open(h, kRead, FS_PRIMARY_DATA_STREAM, e, 0, 6), VORN_ERR_OPEN_DATA_STREAM)
        << kind;
    EXPECT_EQ(h->streams[0].handle.vfs.fd, -1);
    // Puts a plain file back under the name, so the next round starts from the same state.
    unlink(Path("f").c_str());
    WriteFile("f", "data");
  }
}

TEST_F(VfsTest, AttributePiecesAreGatheredAndCheckedAgainstTheSize) {
  if (!xattrs_) GTEST_SKIP() << "user extended attributes are not supported here";
  WriteFile("f", "");
  FileOrDirHandle *h = MakeHandle(Path("f"));
  ScanEntry *e = Describe(Path("f"), h);
  ASSERT_EQ(FS_VFS_Open(h, kRead | 0x8, FS_PRIMARY_DATA_STREAM, e, 0, 6), 0u);
  // The handle was opened for data only, so room for a second stream is made first. The pointer is
  // taken afterwards, because growing an array can move it.
  ASSERT_TRUE(vfs::EnsureStreams(h, 2));
  StreamEntry *s = &h->streams[1];
  s->kind = FS_STREAM_KIND_EA;
  strcpy(s->utf8Name, "user.piece");
  // This size decides when the value is complete: pieces are gathered until they add up to 6
  // bytes.
  s->size = 6;
  h->eaCount = 1;
  uint32_t written = 0;
  // Out of order, past the size, or beyond the cap: refused, nothing set.
  EXPECT_EQ(FS_VFS_Write(h, 3, 3, "def", &written, 1), VORN_ERR_WRITE_EXTENDED_ATTRIBUTE);
  EXPECT_EQ(FS_VFS_Write(h, 0, 7, "abcdefg", &written, 1), VORN_ERR_WRITE_EXTENDED_ATTRIBUTE);
  EXPECT_EQ(getxattr(Path("f").c_str(), "user.piece", nullptr, 0), -1);
  EXPECT_EQ(FS_VFS_Write(h, 0, 3, "abc", &written, 1), 0u);
  // 3 + 4 is 7, one more than the size, so the piece is refused. The "abc" already gathered
  // survives, and the next piece brings the total to exactly 6, which sets the attribute.
  EXPECT_EQ(FS_VFS_Write(h, 3, 4, "defg", &written, 1), VORN_ERR_WRITE_EXTENDED_ATTRIBUTE);
  EXPECT_EQ(FS_VFS_Write(h, 3, 3, "def", &written, 1), 0u);
  EXPECT_EQ(Run("getfattr --only-values -n user.piece " + Path("f")), "abcdef");
  // The POSIX ACL names are never streams.
  strcpy(s->utf8Name, "system.posix_acl_access");
  // The piece fits the size exactly, so it is the name that gets it refused.
  EXPECT_EQ(FS_VFS_Write(h, 0, 6, "abcdef", &written, 1), VORN_ERR_WRITE_EXTENDED_ATTRIBUTE);
}

TEST_F(VfsTest, ReadOnlyFallbackAndLocks) {
  WriteFile("f", "x");
  FileOrDirHandle *h = MakeHandle(Path("f"));
  ScanEntry *e = Describe(Path("f"), h);
  ASSERT_EQ(FS_VFS_Open(h, kRead | 0x8, FS_PRIMARY_DATA_STREAM, e, 0, 6), 0u);
  EXPECT_EQ(h->streams[0].lockState, FS_LOCK_STATE_LOCKF);
  EXPECT_EQ(FS_VFS_Lock(h, 0, 0, 0, 10), 0u);
  EXPECT_EQ(FS_VFS_Unlock(h, 0, 0, 0), 0u);
  EXPECT_EQ(FS_VFS_UnLockStream(h, 0, 0, 0), 0u);
  EXPECT_EQ(FS_VFS_Lock(nullptr, 0, 0, 0, 10), VORN_ERR_INVALID_PARAMETER);
  // A bad descriptor is not waited on for the whole time-out.
  int fd = h->streams[0].handle.vfs.fd;
  // 999 stands for a descriptor that is not open. The real one is kept aside and put back
  // afterwards, so the handle does not lose it.
  h->streams[0].handle.vfs.fd = 999;
  EXPECT_EQ(FS_VFS_Lock(h, 0, 0, 0, 60000), VORN_ERR_DATA_SET_IN_USE);
  h->streams[0].handle.vfs.fd = fd;
}
