// round_trip_test.cc: every file type described by GetInfo, recreated by
// Create (or CreateSoftLink) and given its metadata back by ModifyInfo, as
// the backup and restore paths chain them; the copy is compared with the
// original through lstat and the system's tools (getfacl, getfattr,
// lsattr). Owners only change as root; everything else as any user.

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>

#include "agent_globals.h"
#include "sized_alloc.h"
#include "vfs_fixture.h"
#include "vfs_internal.h"
#include "vorn_error.h"

namespace {

// Builds a source tree with one entry of several file types, copies it through the describe,
// create, stream and modify calls, and compares source and copy from outside. A source handle and
// a scan entry supply the type, data, attributes and metadata; the test carries them over to a
// destination handle by hand. The order matters: the entry is created first, its data and
// attributes are written next, and ModifyInfo comes after them. Root, extended attributes, ACLs
// and ext2 flags are covered when the run has them.
constexpr uint32_t kRead = 0x80000011u;

// Puts one zeroed node in front of next, so nested calls read in list order, with the innermost
// call passing nullptr as the end.
PosixAclEntry *AclNode(int32_t qualifier, int32_t tag, int32_t perms, PosixAclEntry *next) {
  auto *n = static_cast<PosixAclEntry *>(MemCalloc(1, sizeof(PosixAclEntry)));
  n->qualifier = qualifier;
  n->tag = tag;
  n->permissions = perms;
  n->next = next;
  return n;
}

// The data of stream 0 and the values of the attribute streams of an open
// source handle.
std::string ReadAll(FileOrDirHandle *h, uint32_t index, uint64_t size) {
  ReadCursor cursor{};
  // The cursor takes a copy of the stream's handle, so each call of ReadAll starts with a fresh
  // cursor.
  cursor.handle = h->streams[index].handle;
  std::string out;
  char buf[4096];
  for (;;) {
    uint32_t got = 0;
    // An error and the end of data both stop the loop. A failed read therefore shows up as a value
    // that is too short, which the later comparison with the source catches.
    if (FS_VFS_Read(h, &cursor, sizeof buf, buf, &got, 0, index) != 0 || got == 0) break;
    out.append(buf, got);
    if (out.size() >= size) break;
  }
  return out;
}

}  // namespace

TEST_F(VfsTest, EveryFileTypeRoundTripsThroughInfoCreateAndModify) {
  const bool root = geteuid() == 0;
  ASSERT_EQ(mkdir(Path("src").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("dst").c_str(), 0755), 0);
  // The length is given because the text holds a zero byte: 7 + 1 + 4 + 1 + 6 = 19. Built from the
  // literal alone, the string would stop after "payload".
  WriteFile("src/file", std::string("payload\0with\xff bytes", 19));
  chmod(Path("src/file").c_str(), 0640);
  ASSERT_EQ(mkdir(Path("src/dir").c_str(), 0750), 0);
  ASSERT_EQ(mkfifo(Path("src/fifo").c_str(), 0604), 0);
  ASSERT_EQ(symlink("file", Path("src/link").c_str()), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = Path("src/sock");
  // The strict comparison leaves room for the terminating zero in sun_path. With a longer
  // temporary path the socket part is skipped, not failed.
  bool haveSocket = sockPath.size() < sizeof addr.sun_path;
  if (haveSocket) {
    strcpy(addr.sun_path, sockPath.c_str());
    haveSocket = bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  }
  // Closing the descriptor leaves the bound name in the directory, and that name is what gets
  // described later.
  close(sock);
  std::vector<std::string> names = {"file", "dir", "fifo", "link"};
  if (root) {
    ASSERT_EQ(mknod(Path("src/null").c_str(), S_IFCHR | 0620, makedev(1, 3)), 0);
    names.push_back("null");
  }
  if (xattrs_) {
    ASSERT_EQ(setxattr(Path("src/file").c_str(), "user.k", "value", 5, 0), 0);
    // An attribute with an empty value must survive too; it goes through the same stream loop with
    // a size of 0.
    ASSERT_EQ(setxattr(Path("src/dir").c_str(), "user.empty", "", 0, 0), 0);
  }
  if (acls_) {
    Run("setfacl -m u:1:r-x " + Path("src/file") + " && setfacl -d -m u::rwx,g::r-x,o::-,g:2:r-- " +
        Path("src/dir") + " && setfacl -m g:2:r-x " + Path("src/dir"));
  }
  if (ext2_) Run("chattr +d " + Path("src/file"));
  for (const std::string &n : names) {
    const timespec times[2] = {{1000000, 0}, {2000000, 0}};
    // The times are set after the contents, since writing would move them. Access and modification
    // time differ so that a swap of the two would show, and the no-follow flag keeps the link's
    // target untouched.
    ASSERT_EQ(utimensat(AT_FDCWD, Path("src/" + n).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << n;
    if (root) { ASSERT_EQ(lchown(Path("src/" + n).c_str(), 65534, 65534), 0) << n; }
  }

  for (const std::string &n : names) {
    SCOPED_TRACE(n);
    FileOrDirHandle *s = MakeHandle(Path("src/" + n));
    ScanEntry *e = Describe(Path("src/" + n), s);
    const zInfo *z = vfs::Info(e->info);
    const bool isLink = S_ISLNK(z->unixMode);
    FileOrDirHandle *d = MakeHandle(Path("dst/" + n));
    d->isDirectory = e->isDirectory;
    // For a link the type is set here instead of being taken from the source handle, because the
    // link branch goes through CreateSoftLink and not Create.
    d->fileType = isLink ? FS_FILE_TYPE_SYMLINK2 : s->fileType;
    if (isLink) {
      wchar_t *target = nullptr;
      ASSERT_EQ(FS_VFS_ReadSoftLink(s, &target), 0u);
      const std::string dst = Path("dst/" + n);
      // Widening byte by byte gives the right name for ASCII paths.
      std::wstring created(dst.begin(), dst.end());
      RestoreLinkRecord link{};
      link.nameSpace = 514;
      link.target = target;
      link.newPath = created.data();
      ASSERT_EQ(FS_VFS_CreateSoftLink(d, &link, 0, 0, 0, 0), 0u);
      MemFree(target);
      d->streams[0].handle.vfs.path = vfs::CopyText(Path("dst/" + n).c_str());
    } else {
      ASSERT_EQ(FS_VFS_Create(d, 0, 0x2, e->isDirectory ? ZATTR_DIRECTORY : 0, 1, &d->streams[0],
                              nullptr, 0, 0, nullptr, e->info),
                0u);
      d->streamCount = 1;
    }
    // The data and the extended attributes, as streams.
    if (S_ISREG(z->unixMode) || S_ISDIR(z->unixMode)) {
      ASSERT_EQ(FS_VFS_Open(s, kRead, FS_PRIMARY_DATA_STREAM | FS_EXTENDED_ATTRIBUTES, e, 0, 6), 0u);
      uint32_t written = 0;
      if (S_ISREG(z->unixMode)) {
        std::string data = ReadAll(s, 0, s->streams[0].size);
        ASSERT_EQ(FS_VFS_Write(d, 0, static_cast<uint32_t>(data.size()), data.data(), &written, 0), 0u);
      }
      // Stream 0 is the data and 1 to eaCount are the attributes, so two attributes need three
      // entries. References into d->streams are taken after this call.
      ASSERT_TRUE(vfs::EnsureStreams(d, 1 + s->eaCount));
      for (uint32_t i = 1; i <= s->eaCount; ++i) {
        std::string value = ReadAll(s, i, s->streams[i].size);
        StreamEntry &t = d->streams[i];
        // Write is told just the index, so name, size and kind are filled in and eaCount raised to
        // include the entry before the value is written.
        strcpy(t.utf8Name, s->streams[i].utf8Name);
        t.size = value.size();
        t.kind = FS_STREAM_KIND_EA;
        d->eaCount = i;
        ASSERT_EQ(FS_VFS_Write(d, 0, static_cast<uint32_t>(value.size()), value.data(), &written, i),
                  0u);
      }
    }
    // The metadata, as the restore path hands it over.
    std::vector<uint8_t> record(static_cast<const uint8_t *>(e->info),
                                static_cast<const uint8_t *>(e->info) + ZINFO_RESTORE_SIZE);
    // The mask is cleared in a copy, so z still reads the record as it was described.
    vfs::Info(record.data())->attributeChangeMask = 0;
    StreamEntry &t = d->streams[0];
    // The owner travels in the stream entry beside the record, as do the ext2 flags and the ACL
    // lists below.
    t.ownerUser = z->unixUid;
    t.ownerGroup = z->unixGid;
    unsigned long flags = 0;
    if (ext2_ && !isLink && !S_ISFIFO(z->unixMode) && !S_ISCHR(z->unixMode) &&
        Ext2Api.fgetflags(Path("src/" + n).c_str(), &flags) == 0)
      t.ext2Flags = flags;
    // The whole ACLs, as the backup encodes them.
    if (acls_ && n == "file")
      t.accessAcl = AclNode(0, ACL_USER_OBJ, 6, AclNode(1, ACL_USER, 5,
                    AclNode(0, ACL_GROUP_OBJ, 4, AclNode(0, ACL_OTHER, 0, nullptr))));
    // The lists carry no mask entry although setfacl adds one, so the getfacl comparison holds
    // just when the copy ends up with the same mask.
    if (acls_ && n == "dir") {
      t.accessAcl = AclNode(0, ACL_USER_OBJ, 7, AclNode(0, ACL_GROUP_OBJ, 5,
                    AclNode(2, ACL_GROUP, 5, AclNode(0, ACL_OTHER, 0, nullptr))));
      // Here the named group stands after the "other" entry, so the list is not in the usual ACL
      // order.
      t.defaultAcl = AclNode(0, ACL_USER_OBJ, 7, AclNode(0, ACL_GROUP_OBJ, 5,
                     AclNode(0, ACL_OTHER, 0, AclNode(2, ACL_GROUP, 4, nullptr))));
    }
    // This has to follow the writes, which would otherwise replace the modification time 2000000
    // with the current time.
    EXPECT_EQ(FS_VFS_ModifyInfo(d, 0x18, ZINFO_RESTORE_SIZE, record.data()), 0u);
    FS_VFS_Close(s, 0);
    FS_VFS_Close(d, 0);

    struct stat a, b;
    ASSERT_EQ(lstat(Path("src/" + n).c_str(), &a), 0);
    ASSERT_EQ(lstat(Path("dst/" + n).c_str(), &b), 0);
    // On a file with a named ACL entry the group bits show the mask: src/file then reads 0650, not
    // 0640. A wrong ACL can therefore fail here as well.
    EXPECT_EQ(a.st_mode, b.st_mode);
    EXPECT_EQ(a.st_rdev, b.st_rdev);
    if (root) {
      EXPECT_EQ(b.st_uid, 65534u);
      EXPECT_EQ(b.st_gid, 65534u);
    }
    if (!isLink) {  // a link's own times are not set (they would follow it)
      EXPECT_EQ(b.st_mtime, 2000000);
      EXPECT_EQ(b.st_atime, 1000000);
    }
    if (S_ISREG(a.st_mode)) {
      EXPECT_EQ(Run("cmp " + Path("src/" + n) + " " + Path("dst/" + n)), "");
    }
    if (isLink) { EXPECT_EQ(Run("readlink " + Path("dst/" + n)), "file\n"); }
    // Running the tool inside each directory makes it print the same relative name for both, so
    // the outputs can be compared as text. Error output is included.
    auto inBoth = [&](const std::string &tool) {
      EXPECT_EQ(Run("cd " + Path("src") + " && " + tool + " " + n + " 2>&1"),
                Run("cd " + Path("dst") + " && " + tool + " " + n + " 2>&1"))
          << tool;
    };
    if (acls_ && !isLink) { inBoth("getfacl -cp"); }
    if (xattrs_ && !isLink) { inBoth("getfattr -d"); }
    if (ext2_ && (S_ISREG(a.st_mode) || S_ISDIR(a.st_mode))) { inBoth("lsattr -d"); }
  }
  // A socket is described, and skipped on restore: nothing is made.
  if (haveSocket) {
    FileOrDirHandle *s = MakeHandle(sockPath);
    ScanEntry *e = Describe(sockPath, s);
    EXPECT_EQ(s->fileType, FS_FILE_TYPE_SOCKET);
    FileOrDirHandle *d = MakeHandle(Path("dst/sock"));
    d->fileType = s->fileType;
    // Create reports success for a socket, so the missing entry has to be checked separately.
    EXPECT_EQ(FS_VFS_Create(d, 0, 0x2, 0, 1, &d->streams[0], nullptr, 0, 0, nullptr, e->info), 0u);
    EXPECT_NE(access(Path("dst/sock").c_str(), F_OK), 0);
  }
}
