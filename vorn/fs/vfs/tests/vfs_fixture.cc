// vfs_fixture.cc: see vfs_fixture.h.

#include "vfs_fixture.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "agent_globals.h"
#include "charconv.h"
#include "fs_access_id.h"
#include "fs_table.h"
#include "resource_list.h"
#include "sized_alloc.h"

bool VfsTest::xattrs_ = false;
bool VfsTest::acls_ = false;
bool VfsTest::ext2_ = false;

namespace {
const char *kAclSymbols[ACL_SYMBOL_COUNT] = {
    "acl_get_file", "acl_get_entry", "acl_get_tag_type", "acl_get_permset", "acl_get_qualifier",
    "acl_init", "acl_create_entry", "acl_set_tag_type", "acl_set_permset", "acl_set_qualifier",
    "acl_delete_entry", "acl_calc_mask", "acl_set_file", "acl_free", "acl_entries",
    "acl_add_perm", "acl_delete_perm", "acl_dup", "acl_get_fd"};
}

void VfsTest::SetUpTestSuite() {
  if (FileSystemAccessLock == nullptr)
    FileSystemAccessLock = TrackedMutex_Create("File System Access Lock");
  if (QLPListLock == nullptr) QLPListLock = TrackedMutex_Create("QLP List Lock");
  SaveFSAccessId();
  ASSERT_EQ(KRInitUniLibrary("ISO-8859-1"), 0);
  FS_InitFSTables();
  if (!ACLApi.available) {
    void *lib = dlopen("libacl.so.1", RTLD_NOW);
    if (lib) {
      ACLApi.handle = lib;
      bool all = true;
      for (int i = 0; i < ACL_SYMBOL_COUNT; ++i)
        all = all && (ACLApi.symbols[i] = dlsym(lib, kAclSymbols[i])) != nullptr;
      ACLApi.available = all ? 1 : 0;
    }
  }
  acls_ = ACLApi.available != 0;
  if (!Ext2Api.available) {
    void *lib = dlopen("libe2p.so.2", RTLD_NOW);
    if (lib) {
      Ext2Api.handle = lib;
      Ext2Api.fgetflags = reinterpret_cast<Ext2GetFlagsFn>(dlsym(lib, "fgetflags"));
      Ext2Api.fsetflags = reinterpret_cast<Ext2SetFlagsFn>(dlsym(lib, "fsetflags"));
      Ext2Api.available = Ext2Api.fgetflags && Ext2Api.fsetflags ? 1 : 0;
    }
  }
  std::string probe = BaseDir() + "/vfs_probe_XXXXXX";
  int fd = mkstemp(probe.data());
  if (fd >= 0) {
    xattrs_ = fsetxattr(fd, "user.probe", "1", 1, 0) == 0;
    unsigned long flags = 0;
    ext2_ = Ext2Api.available && Ext2Api.fgetflags(probe.c_str(), &flags) == 0 &&
            Ext2Api.fsetflags(probe.c_str(), flags | 0x40) == 0;  // nodump
    close(fd);
    unlink(probe.c_str());
  }
}

// True when every parent of `path` lets others pass: the tests switch to
// other accounts, which must reach their files.
static bool OthersReach(const std::string &path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    struct stat st;
    if (stat(path.substr(0, slash).c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

std::string VfsTest::BaseDir() {
  const char *base = getenv("KRV_VFS_TEST_DIR");
  std::string dir = base && *base ? base : VFS_SCRATCH_DIR;
  // A checkout in a closed directory (root's home): the scratch goes to /tmp.
  if (!(base && *base) && !OthersReach(dir)) return "/tmp";
  if (mkdir(dir.c_str(), 01777) == 0) chmod(dir.c_str(), 01777);
  return dir;
}

void VfsTest::SetUp() {
  std::string templ = BaseDir() + "/vfs_test_XXXXXX";
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  dir_ = templ;
  chmod(dir_.c_str(), 0755);
}

void VfsTest::TearDown() {
  for (ScanEntry *e : entries_) {
    MemFree(e->info);
    if (e->linuxPath) MemFree(e->linuxPath);
    delete e;
  }
  for (FileOrDirHandle *h : handles_) FreeHandle(h);
  Run("chattr -R -i -a " + dir_ + " 2>/dev/null; rm -rf " + dir_);
}

void VfsTest::WriteFile(const std::string &name, const std::string &data) {
  std::ofstream(Path(name), std::ios::binary) << data;
}

FileOrDirHandle *VfsTest::MakeHandle(const std::string &path, uint32_t uid, uint32_t gid) {
  auto *h = static_cast<FileOrDirHandle *>(calloc(1, sizeof(FileOrDirHandle)));
  h->linuxPath = strdup(path.c_str());
  h->userId = uid == kSelf ? static_cast<uint32_t>(geteuid()) : uid;
  h->groupId = gid == kSelf ? static_cast<uint32_t>(getegid()) : gid;
  h->streams = static_cast<StreamEntry *>(MemAlloc(sizeof(StreamEntry)));
  FS_VFS_InitStreamEntry(h->streams);
  handles_.push_back(h);
  return h;
}

void VfsTest::FreeHandle(FileOrDirHandle *h) {
  FS_VFS_Close(h, 0);
  MemFree(h->streams);
  free(h->linuxPath);
  free(h->secondLinuxPath);
  free(h);
}

ScanEntry *VfsTest::Describe(const std::string &path, FileOrDirHandle *h) {
  auto *e = new ScanEntry{};
  e->info = MemCalloc(1, ZINFO_RESTORE_SIZE);
  e->infoSize = ZINFO_RESTORE_SIZE;
  if (h->streams[0].handle.vfs.path == nullptr)
    h->streams[0].handle.vfs.path = static_cast<char *>(MemAlloc(path.size() + 1)),
    memcpy(h->streams[0].handle.vfs.path, path.c_str(), path.size() + 1);
  EXPECT_EQ(FS_VFS_GetInfo(h, ZINFO_MASK_SCAN, e->infoSize, e->info), 0u);
  struct stat st;
  lstat(path.c_str(), &st);
  e->isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
  entries_.push_back(e);
  return e;
}

std::string VfsTest::Run(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}
