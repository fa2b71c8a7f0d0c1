// restore_ownership_test.cc: preparing restore targets, the no-follow walk
// of Create, owner names, and locks held by another process.

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstring>

#include "sized_alloc.h"
#include "vfs_fixture.h"
#include "vorn_error.h"

namespace {

constexpr uint32_t kWrite = 0x80000019u;  // read and write rights

std::vector<uint8_t> FileRecord(uint32_t mode) {
  std::vector<uint8_t> r(ZINFO_RESTORE_SIZE, 0);
  zInfo *z = reinterpret_cast<zInfo *>(r.data());
  z->version = 5;
  z->size = ZINFO_RESTORE_SIZE;
  z->unixMode = mode;
  return r;
}

std::vector<uint16_t> Utf16(const char *text) {
  std::vector<uint16_t> out(text, text + strlen(text));
  out.push_back(0);
  return out;
}

// A second process that holds a lock on `path` until it is stopped: a
// one-byte fcntl write lock at 0 (the form of FS_VFS_Lock), or lockf over
// the whole file (the form of FS_VFS_Open).
class LockHolder {
 public:
  LockHolder(const std::string &path, bool wholeFile) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      int fd = open(path.c_str(), O_RDWR);
      int r = -1;
      if (fd >= 0) {
        if (wholeFile) {
          r = lockf(fd, F_TLOCK, 0);
        } else {
          struct flock lock = {};
          lock.l_type = F_WRLCK;
          lock.l_whence = SEEK_SET;
          lock.l_len = 1;
          r = fcntl(fd, F_SETLK, &lock);
        }
      }
      char c = r == 0 ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char c = 0;
    pollfd pf{ready[0], POLLIN, 0};
    held_ = poll(&pf, 1, 5000) == 1 && read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
  }
  ~LockHolder() { Stop(); }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

int64_t MillisecondsOf(const std::function<void()> &f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

// Every component below the resource's mount point is walked without
// following links; the control row shows the walk itself succeeds.
TEST_F(VfsTest, CreateNeverPassesALinkOnTheWay) {
  ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("outside").c_str(), 0755), 0);
  ASSERT_EQ(symlink("real", Path("inner").c_str()), 0);
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("away").c_str()), 0);
  struct Case {
    const char *path;
    bool directory;
    uint32_t expected;
  } cases[] = {
      {"real/sub/file", false, 0},  // control: missing parents are made
      {"inner/file", false, VORN_ERR_CREATE_FILE},
      {"away/sub/file", false, VORN_ERR_CREATE_FILE},
      {"real/sub/../../away/f", false, VORN_ERR_INVALID_PATH},
      {"away/newdir", true, VORN_ERR_CREATE_DIRECTORY_ENTRY},
      {"real/newdir", true, 0},
  };
  auto rec = FileRecord(S_IFREG | 0644);
  for (const Case &c : cases) {
    FileOrDirHandle *h = MakeHandle(c.path);
    h->context.vfs.mountPrefix = strdup(dir_.c_str());
    h->isDirectory = c.directory;
    EXPECT_EQ(FS_VFS_Create(h, 0, 0x2, c.directory ? ZATTR_DIRECTORY : 0, 1, &h->streams[0],
                            nullptr, 0, 1, nullptr, c.directory ? nullptr : rec.data()),
              c.expected)
        << c.path;
    free(h->context.vfs.mountPrefix);
    h->context.vfs.mountPrefix = nullptr;
  }
  EXPECT_EQ(access(Path("real/sub/file").c_str(), F_OK), 0);
  EXPECT_EQ(access(Path("real/newdir").c_str(), F_OK), 0);
  EXPECT_EQ(Run("ls -A " + Path("outside")), "");  // nothing made through the links
  EXPECT_NE(access(Path("real/file").c_str(), F_OK), 0);

  // The parent directories of a link are made the same way.
  FileOrDirHandle *p = MakeHandle("real/x/y/hardlink");
  p->context.vfs.mountPrefix = strdup(dir_.c_str());
  EXPECT_EQ(FS_VFS_CreateParentPath(p, nullptr, 0, 0), 0u);
  EXPECT_EQ(access(Path("real/x/y").c_str(), F_OK), 0);
  EXPECT_NE(access(Path("real/x/y/hardlink").c_str(), F_OK), 0);
  free(p->linuxPath);
  p->linuxPath = strdup("away/x/hardlink");
  EXPECT_EQ(FS_VFS_CreateParentPath(p, nullptr, 0, 0), VORN_ERR_CREATE_DIRECTORY_ENTRY);
  EXPECT_EQ(Run("ls -A " + Path("outside")), "");
  free(p->context.vfs.mountPrefix);
  p->context.vfs.mountPrefix = nullptr;
}

TEST_F(VfsTest, SetReadyFileDirForRestoreCreatesOrRemoves) {
  auto rec = FileRecord(S_IFREG | 0644);
  // Flags without 0x1/0x2: the entry is created, then closed again.
  FileOrDirHandle *h = MakeHandle(Path("new"));
  RestoreLinkRecord link{};
  EXPECT_EQ(FS_VFS_SetReadyFileDirForRestore(h, 0, nullptr, 0, 0, 0, 0, &link, rec.data()), 0u);
  struct stat st;
  ASSERT_EQ(lstat(Path("new").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(h->streams[0].handle.vfs.fd, -1);
  EXPECT_EQ(h->streamCount, 0u);
  // A directory, its missing parents made with the full-path flag.
  FileOrDirHandle *d = MakeHandle(Path("p/q/dir"));
  d->isDirectory = 1;
  EXPECT_EQ(FS_VFS_SetReadyFileDirForRestore(d, 1, nullptr, 0, 0, 0, ZATTR_DIRECTORY, nullptr,
                                             nullptr),
            0u);
  ASSERT_EQ(lstat(Path("p/q/dir").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Flag 0x1 on a file: the existing entry is removed instead.
  WriteFile("old", "x");
  FileOrDirHandle *o = MakeHandle(Path("old"));
  link.flags = 0x1;
  EXPECT_EQ(FS_VFS_SetReadyFileDirForRestore(o, 0, nullptr, 0, 0, 0, 0, &link, rec.data()), 0u);
  EXPECT_NE(access(Path("old").c_str(), F_OK), 0);
}

TEST_F(VfsTest, SetOwnerIDTakesTheUserOfTheDirectoryName) {
  struct passwd *root = getpwuid(0);
  ASSERT_NE(root, nullptr);
  std::string rootFdn = std::string("cn=") + root->pw_name + ".ou=users.o=org";
  struct Case {
    std::string name;
    uint32_t expected;
    uint32_t owner;  // 0xFFFFFFFF: unchanged
  } cases[] = {
      {rootFdn, 0, 0},
      {std::string(root->pw_name) + ".org", 0, 0},  // no '=' in the first part
      {"cn=no-such-user-here.o=org", 0, 0xFFFFFFFFu},
      {"jdoe", VORN_ERR_INTERNAL, 0xFFFFFFFFu},  // no '.'
      {".", VORN_ERR_INTERNAL, 0xFFFFFFFFu},
  };
  for (const Case &c : cases) {
    FileOrDirHandle *h = MakeHandle(Path("f"));
    h->streams[0].ownerUser = 0xFFFFFFFFu;
    h->streams[0].ownerGroup = 0xFFFFFFFFu;
    auto name = Utf16(c.name.c_str());
    EXPECT_EQ(FS_VFS_SetOwnerID(0, name.data(), 0, 0, 0, h), c.expected) << c.name;
    EXPECT_EQ(h->streams[0].ownerUser, c.owner) << c.name;
    if (c.owner != 0xFFFFFFFFu) { EXPECT_EQ(h->streams[0].ownerGroup, root->pw_gid); }
  }
}

TEST_F(VfsTest, LockWaitsForAnotherProcessThenGivesUp) {
  WriteFile("db", "data");
  FileOrDirHandle *h = MakeHandle(Path("db"));
  h->streams[0].handle.vfs.fd = open(Path("db").c_str(), O_RDWR);
  h->streamCount = 1;
  {
    LockHolder other(Path("db"), false);
    ASSERT_TRUE(other.held());
    uint32_t result = 0;
    int64_t ms = MillisecondsOf([&] { result = FS_VFS_Lock(h, 0, 0, 0, 300); });
    EXPECT_EQ(result, VORN_ERR_DATA_SET_IN_USE);
    EXPECT_GE(ms, 290);  // whole milliseconds of the wall clock
    EXPECT_LT(ms, 3000);
  }
  EXPECT_EQ(FS_VFS_Lock(h, 0, 0, 0, 300), 0u);
  EXPECT_EQ(FS_VFS_Unlock(h, 0, 0, 0), 0u);
  // A descriptor that cannot take a write lock is not retried for the whole
  // time-out (used to spin on EBADF until it ran out).
  close(h->streams[0].handle.vfs.fd);
  h->streams[0].handle.vfs.fd = open(Path("db").c_str(), O_RDONLY);
  uint32_t result = 0;
  int64_t ms = MillisecondsOf([&] { result = FS_VFS_Lock(h, 0, 0, 0, 5000); });
  EXPECT_EQ(result, VORN_ERR_DATA_SET_IN_USE);
  EXPECT_LT(ms, 1000);
  EXPECT_EQ(FS_VFS_Lock(nullptr, 0, 0, 0, 10), VORN_ERR_INVALID_PARAMETER);
}

TEST_F(VfsTest, OpenOfAFileLockedElsewhereIsMarkedLocked) {
  WriteFile("busy", "data");
  LockHolder other(Path("busy"), true);
  ASSERT_TRUE(other.held());
  FileOrDirHandle *h = MakeHandle(Path("busy"));
  ScanEntry *e = Describe(Path("busy"), h);
  ASSERT_EQ(FS_VFS_Open(h, kWrite, FS_PRIMARY_DATA_STREAM, e, 0, 6), 0u);
  EXPECT_GE(h->streams[0].handle.vfs.fd, 0);
  EXPECT_EQ(h->streams[0].lockState, FS_LOCK_STATE_LOCKF);
  EXPECT_EQ(FS_VFS_Close(h, 0), 0u);
}
