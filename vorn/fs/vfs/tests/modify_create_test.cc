// modify_create_test.cc: restoring entries: create, metadata, ACLs, ext2
// flags, links, sizes and renames, compared with the system's own tools.

#include <acl/libacl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

#include "sized_alloc.h"
#include "vfs_fixture.h"
#include "vorn_error.h"

namespace {

// Builds the list in the order given. The tail pointer holds the address of the last next field,
// so the first node needs no special case, and an empty list gives null. Each triple is qualifier,
// tag, permissions. MemCalloc zeroes the nodes, which leaves the last next null.
PosixAclEntry *Acl(std::initializer_list<std::array<int32_t, 3>> entries) {
  PosixAclEntry *head = nullptr, **tail = &head;
  for (auto &e : entries) {
    auto *node = static_cast<PosixAclEntry *>(MemCalloc(1, sizeof(PosixAclEntry)));
    node->qualifier = e[0];
    node->tag = e[1];
    node->permissions = e[2];
    *tail = node;
    tail = &node->next;
  }
  return head;
}

// A restore record for an entry of that mode.
std::vector<uint8_t> Record(uint32_t mode, uint64_t atime, uint64_t mtime, uint32_t rdev = 0) {
  // The buffer starts as zeros, so a field not set below reads as zero. The zInfo pointer only
  // views the vector's bytes, so nothing may resize the vector while it is in use.
  std::vector<uint8_t> r(ZINFO_RESTORE_SIZE, 0);
  zInfo *z = reinterpret_cast<zInfo *>(r.data());
  z->version = 5;
  z->size = ZINFO_RESTORE_SIZE;
  z->unixMode = mode;
  z->unixRdev = rdev;
  z->accessTime = atime;
  z->modifyTime = mtime;
  z->attributeChangeMask = 0;
  return r;
}

}  // namespace

TEST_F(VfsTest, CreateMakesMissingParentsThenTheFile) {
  FileOrDirHandle *h = MakeHandle("a/b/file");
  // The entry name is relative, and this prefix puts it below the test directory. It comes from
  // strdup, so the test frees it at the end and clears the field, leaving no dangling pointer in
  // the handle.
  h->context.vfs.mountPrefix = strdup(dir_.c_str());
  auto rec = Record(S_IFREG | 0640, 1000, 2000);
  ASSERT_EQ(FS_VFS_Create(h, 0, 0x2, 0, 1, &h->streams[0], nullptr, 0, 1, nullptr, rec.data()), 0u);
  EXPECT_GE(h->streams[0].handle.vfs.fd, 0);
  EXPECT_STREQ(h->streams[0].handle.vfs.path, Path("a/b/file").c_str());
  struct stat st;
  ASSERT_EQ(stat(Path("a").c_str(), &st), 0);
  // The expression works out to 0755: a parent made on the way gets that mode, not the 0640 of the
  // file's record.
  EXPECT_EQ(st.st_mode & 07777, 0755u & ~0u & 0755u);
  ASSERT_EQ(stat(Path("a/b/file").c_str(), &st), 0);
  // The record asks for 0640, yet the new file is open to its owner alone. Create does not apply
  // the recorded mode here; the ModifyInfo test below checks that it is restored.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  uint32_t written = 0;
  h->streamCount = 1;
  EXPECT_EQ(FS_VFS_Write(h, 0, 5, "hello", &written, 0), 0u);
  EXPECT_EQ(written, 5u);
  // Name-space modes 2 and 3.
  EXPECT_EQ(FS_VFS_Create(h, 0, 0, 0, 2, &h->streams[0], nullptr, 0, 0, nullptr, nullptr),
            VORN_ERR_WRITE_EXTENDED_ATTRIBUTE);
  EXPECT_EQ(FS_VFS_Create(h, 0, 0, 0, 3, &h->streams[0], nullptr, 0, 0, nullptr, nullptr), 0u);
  free(h->context.vfs.mountPrefix);
  h->context.vfs.mountPrefix = nullptr;
}

// A link already standing at the name must make Create fail. Following it would write the restored
// data into whatever file the link points to.
TEST_F(VfsTest, CreateRefusesAPlantedLinkAndSkipsSockets) {
  WriteFile("target", "keep");
  ASSERT_EQ(symlink(Path("target").c_str(), Path("planted").c_str()), 0);
  FileOrDirHandle *h = MakeHandle(Path("planted"));
  auto rec = Record(S_IFREG | 0644, 0, 0);
  EXPECT_EQ(FS_VFS_Create(h, 0, 0x2, 0, 1, &h->streams[0], nullptr, 0, 0, nullptr, rec.data()),
            VORN_ERR_CREATE_FILE);
  // The old content shows that the target was neither truncated nor replaced through the link.
  EXPECT_EQ(Run("cat " + Path("target")), "keep");
  FileOrDirHandle *s = MakeHandle(Path("sock"));
  s->fileType = FS_FILE_TYPE_SOCKET;
  EXPECT_EQ(FS_VFS_Create(s, 0, 0, 0, 1, &s->streams[0], nullptr, 0, 0, nullptr, rec.data()), 0u);
  // A socket counts as success although nothing was done: the stream gets no path, and no entry
  // appears on disk.
  EXPECT_EQ(s->streams[0].handle.vfs.path, nullptr);
  EXPECT_NE(access(Path("sock").c_str(), F_OK), 0);
}

TEST_F(VfsTest, SpecialFilesAndDirectoriesAreMade) {
  FileOrDirHandle *f = MakeHandle(Path("fifo"));
  f->fileType = FS_FILE_TYPE_FIFO;
  auto rec = Record(S_IFIFO | 0640, 0, 0);
  ASSERT_EQ(FS_VFS_Create(f, 0, 0, 0, 1, &f->streams[0], nullptr, 0, 0, nullptr, rec.data()), 0u);
  // The FIFO is made but not opened, since opening one can block until another process opens the
  // other end.
  EXPECT_EQ(f->streams[0].handle.vfs.fd, -1);
  struct stat st;
  ASSERT_EQ(lstat(Path("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // Making a device node needs root, so only this block depends on it; the FIFO and directory
  // checks run for every user.
  if (geteuid() == 0) {
    FileOrDirHandle *c = MakeHandle(Path("null"));
    c->fileType = FS_FILE_TYPE_CHAR_DEVICE;
    // The device number travels in the 32-bit record field. makedev(1, 3) is 0x103, so the cast
    // loses nothing and st_rdev can be compared with the full value.
    auto dev = Record(S_IFCHR | 0600, 0, 0, static_cast<uint32_t>(makedev(1, 3)));
    ASSERT_EQ(FS_VFS_Create(c, 0, 0, 0, 1, &c->streams[0], nullptr, 0, 0, nullptr, dev.data()), 0u);
    ASSERT_EQ(lstat(Path("null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
  }
  // A directory that was just made is not opened (used to give EISDIR).
  FileOrDirHandle *d = MakeHandle(Path("newdir"));
  d->isDirectory = 1;
  auto drec = Record(S_IFDIR | 0750, 0, 0);
  EXPECT_EQ(FS_VFS_Create(d, 0, 0, ZATTR_DIRECTORY, 1, &d->streams[0], nullptr, 0, 0, nullptr,
                          drec.data()),
            0u);
  EXPECT_EQ(d->streams[0].handle.vfs.fd, -1);
  ASSERT_EQ(stat(Path("newdir").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Runs the same restore on a file and a directory, because a default ACL exists only on
// directories. Giving an entry to another owner needs root.
TEST_F(VfsTest, ModifyInfoRestoresOwnerModeTimesAclsAndFlags) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  WriteFile("f", "x");
  ASSERT_EQ(mkdir(Path("d").c_str(), 0700), 0);
  for (const char *name : {"f", "d"}) {
    bool dir = strcmp(name, "d") == 0;
    FileOrDirHandle *h = MakeHandle(Path(name));
    h->isDirectory = dir;
    // No Create ran on this handle, so the test fills in the stream's path itself, with one byte
    // more for the terminator.
    h->streams[0].handle.vfs.path = static_cast<char *>(MemAlloc(Path(name).size() + 1));
    strcpy(h->streams[0].handle.vfs.path, Path(name).c_str());
    StreamEntry *s = &h->streams[0];
    s->ownerUser = 65534;
    s->ownerGroup = 65534;
    s->ext2Flags = 0x80040;  // nodump, with the extents flag ext4 keeps
    if (acls_) {
      // The entries are out of order and lack a mask, which an ACL with named users must have. The
      // one with qualifier -1 has to be dropped: without it the mask is 5 | 5 = 5 (r-x), while
      // keeping it would give 5 | 7 | 5 = 7 (rwx).
      s->accessAcl = Acl({{0, ACL_USER_OBJ, 7}, {1, ACL_USER, 5}, {0, ACL_GROUP_OBJ, 5},
                          {0, ACL_OTHER, 0}, {-1, ACL_USER, 7}});
      if (dir) s->defaultAcl = Acl({{0, ACL_USER_OBJ, 7}, {2, ACL_GROUP, 4}, {0, ACL_OTHER, 0},
                                    {0, ACL_GROUP_OBJ, 5}});
    }
    auto rec = Record((dir ? S_IFDIR : S_IFREG) | 0750, 111111, 222222);
    ASSERT_EQ(FS_VFS_ModifyInfo(h, 0x18, ZINFO_RESTORE_SIZE, rec.data()), 0u) << name;
    // ModifyInfo takes the access list off the stream, so a caller must not expect to find it
    // there afterwards.
    EXPECT_EQ(s->accessAcl, nullptr);
    struct stat st;
    ASSERT_EQ(stat(Path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mtime, 222222);
    EXPECT_EQ(st.st_atime, 111111);
    if (acls_) {
      std::string acl = Run("getfacl -cpn " + Path(name));
      // Permission 5 is 4 + 1, read and execute. The -n option prints ids as numbers, so the check
      // does not depend on the system's user names.
      EXPECT_NE(acl.find("user:1:r-x"), std::string::npos) << acl;
      EXPECT_NE(acl.find("mask::r-x"), std::string::npos) << acl;
      if (dir) { EXPECT_NE(acl.find("default:group:2:r--"), std::string::npos) << acl; }
    } else {
      EXPECT_EQ(st.st_mode & 0777, 0750u);
    }
    if (ext2_) {
      std::string flags = Run("lsattr -d " + Path(name));
      // Only the text before the first space is searched, because the path that follows it may
      // contain a "d" of its own.
      EXPECT_NE(flags.substr(0, flags.find(' ')).find('d'), std::string::npos) << flags;
    }
  }
}

TEST_F(VfsTest, ModifyInfoOfALinkLeavesItsTargetAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  WriteFile("target", "x");
  chmod(Path("target").c_str(), 0644);
  ASSERT_EQ(symlink(Path("target").c_str(), Path("link").c_str()), 0);
  // The target's ACL and flags are recorded before the call, so any change made through the link
  // shows up in the comparison at the end.
  std::string before = Run("getfacl -cpn " + Path("target") + "; lsattr " + Path("target"));
  FileOrDirHandle *h = MakeHandle(Path("link"));
  h->fileType = FS_FILE_TYPE_SYMLINK;
  h->streams[0].handle.vfs.path = static_cast<char *>(MemAlloc(Path("link").size() + 1));
  strcpy(h->streams[0].handle.vfs.path, Path("link").c_str());
  h->streams[0].ownerUser = 65534;
  h->streams[0].ownerGroup = 65534;
  h->streams[0].ext2Flags = 0x10;  // immutable, were it to follow
  if (acls_) h->streams[0].accessAcl = Acl({{5, ACL_USER, 7}});
  auto rec = Record(S_IFLNK | 0777, 1, 2);
  EXPECT_EQ(FS_VFS_ModifyInfo(h, 0x18, ZINFO_RESTORE_SIZE, rec.data()), 0u);
  struct stat st;
  // lstat looks at the link itself and stat at its target: the link must have the new owner while
  // the target stays with root.
  ASSERT_EQ(lstat(Path("link").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  ASSERT_EQ(stat(Path("target").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(Run("getfacl -cpn " + Path("target") + "; lsattr " + Path("target")), before);
}

TEST_F(VfsTest, SetFileSizeKeepsHoles) {
  FileOrDirHandle *h = MakeHandle(Path("big"));
  auto rec = Record(S_IFREG | 0600, 0, 0);
  ASSERT_EQ(FS_VFS_Create(h, 0, 0x2, 0, 1, &h->streams[0], nullptr, 0, 0, nullptr, rec.data()), 0u);
  h->streamCount = 1;
  uint32_t written = 0;
  // The write starts at 4 MiB, so even this first gap would break the block limit below if it were
  // filled with zeros.
  ASSERT_EQ(FS_VFS_Write(h, 4096ull * 1024, 4, "tail", &written, 0), 0u);
  // 5000000000 is above 4294967295, so a size cut to 32 bits anywhere on the way would fail the
  // check.
  ASSERT_EQ(FS_VFS_SetFileSize(h, 5000000000ull, 0), 0u);
  struct stat st;
  ASSERT_EQ(stat(Path("big").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5000000000ll);
  EXPECT_LT(st.st_blocks * 512, 1024 * 1024);  // the holes stay holes
}

TEST_F(VfsTest, LinksAndRenames) {
  WriteFile("orig", "x");
  RestoreLinkRecord link{};
  link.nameSpace = 2;
  std::string existing = Path("orig"), created = Path("hard");
  // The record holds bare pointers into these strings, so they must outlive the calls and stay
  // unmodified. Names are narrow here; the soft link calls below use name space 514 with wide
  // ones.
  link.existingPath = existing.data();
  link.newPath = created.data();
  FileOrDirHandle *h = MakeHandle(Path("hard"));
  EXPECT_EQ(FS_VFS_Link(h, &link, 0, 0, 0), 0u);
  EXPECT_EQ(FS_VFS_Link(h, &link, 0, 0, 0), VORN_ERR_DATA_SET_NAME_IN_USE);
  // The path starts with the test directory but climbs out of it through "..", so comparing the
  // beginning alone would let it pass.
  std::string escape = dir_ + "/../escape";
  link.newPath = escape.data();
  EXPECT_EQ(FS_VFS_Link(h, &link, 0, 0, 0), VORN_ERR_INVALID_PATH);
  std::wstring target(4095, L'x');  // the longest target Linux keeps
  // Copying char by char into wide characters is right only while the path is plain ASCII.
  std::wstring wnew(created.begin(), created.end());
  wnew += L"-sym";
  link.nameSpace = 514;
  link.target = target.data();
  link.newPath = wnew.data();
  EXPECT_EQ(FS_VFS_CreateSoftLink(h, &link, 0, 0, 0, 0), 0u);
  FileOrDirHandle *l = MakeHandle(Path("hard-sym"));
  wchar_t *read = nullptr;
  ASSERT_EQ(FS_VFS_ReadSoftLink(l, &read), 0u);
  EXPECT_EQ(wcslen(read), 4095u);
  // ReadSoftLink hands over a buffer that the caller must release with MemFree.
  MemFree(read);
  std::wstring missing(dir_.begin(), dir_.end());
  missing += L"/none/sym";
  link.newPath = missing.data();
  EXPECT_EQ(FS_VFS_CreateSoftLink(h, &link, 0, 0, 0, 0), 0u);  // not reported
  // Rename inside the directory only.
  FileOrDirHandle *r = MakeHandle(Path("orig"));
  // Each of these names would leave the directory, enter another one or name the directory itself,
  // so they are refused before the good name is tried on the same handle.
  for (const wchar_t *bad : {L"..", L"../x", L"a/b", L"."})
    EXPECT_EQ(FS_VFS_OpenAndRename(r, 0, 0, 0, 0, bad), VORN_ERR_INTERNAL);
  EXPECT_EQ(FS_VFS_OpenAndRename(r, 0, 0, 0, 0, L"renamed"), 0u);
  EXPECT_EQ(access(Path("renamed").c_str(), F_OK), 0);
  FileOrDirHandle *del = MakeHandle(Path("renamed"));
  EXPECT_EQ(FS_VFS_DeleteFile(del, 0), 0u);
  EXPECT_NE(access(Path("renamed").c_str(), F_OK), 0);
  // With its path gone, the handle names nothing to delete, and the call must say so instead of
  // reporting success.
  free(del->linuxPath);
  del->linuxPath = nullptr;
  EXPECT_EQ(FS_VFS_DeleteFile(del, 0), VORN_ERR_INVALID_PARAMETER);
}
