// restore_system_test.cc: a round trip through the real daemon pelkd and
// the file-system agent, inside the test sandbox: the test account backs up
// a tree of its own files with the toolkit's backup engine, restores the
// archive to another place with the restore engine, and the two trees are
// compared: types, contents, modes, owners, modification times, link
// targets, hard-link groups, holes of a sparse file, getfacl, getfattr and
// lsattr.
//
// Usage: clientkit_restore_system <pelkd> <krvconfig>

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client_archive.h"
#include "client_backup.h"
#include "client_names.h"
#include "client_restore.h"
#include "daemon_run.h"
#include "stderr_capture.h"
#include "system_login.h"
#include "system_round_trip.h"
#include "toolkit_settings.h"

namespace {

using krv_test::RunQuietly;

// Both paths are set by main() from the command line before any test runs; SetUp hands them to the
// daemon.
const char *g_pelkd = nullptr;
const char *g_krvconfig = nullptr;
const char kSource[] = "/var/opt/krvsys/src";
const char kOut[] = "/var/opt/krvsys/out";
// Follows from the rename in Restore(): /var/opt/krvsys becomes kOut, so /var/opt/krvsys/src comes
// back as kOut plus "/src".
const char kTarget[] = "/var/opt/krvsys/out/src";
const char kArchive[] = "/tmp/restore-system.sidf";

// The output of a shell command run in a directory.
std::string Output(const std::string &directory, const std::string &command) {
  std::string line = "cd '" + directory + "' && " + command + " 2>/dev/null";
  FILE *pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return "<no pipe>";
  std::string out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

void WriteBytes(const std::string &path, size_t size, unsigned seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // A small linear congruential generator: the same size and seed always give the same bytes. The
  // output is taken from bit 16 upwards because the lowest bits of such a generator repeat after
  // very few steps.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out.put(static_cast<char>(x >> 16));
  }
}

void SetTime(const std::string &path, time_t when) {
  // Sets access and modification time alike. Links are not followed, so a link gets a time of its
  // own, and the dangling one, which has no target to follow, can be set too.
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// What is compared of one entry.
struct Entry {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  off_t size = 0;
  time_t mtime = 0;
  std::string content;  // a file's bytes, a link's target
  // Inode and block count differ between equal trees, so they are not compared directly: the one
  // serves LinkGroups(), the other the check of the sparse file.
  ino_t inode = 0;
  blkcnt_t blocks = 0;
};

// nftw passes no pointer of the caller to its callback, so the result and the root travel through
// globals. Only one walk can run at a time.
std::map<std::string, Entry> g_walk;
std::string g_walkRoot;

int Visit(const char *path, const struct stat *st, int, struct FTW *) {
  // Cutting off the root makes both trees comparable: the root itself becomes "", and a file in it
  // "/a".
  std::string relative = std::string(path).substr(g_walkRoot.size());
  Entry e;
  e.mode = st->st_mode;
  e.uid = st->st_uid;
  e.gid = st->st_gid;
  // A directory's size depends on how the file system stores its entries, not on what was
  // restored, so it counts as 0.
  e.size = S_ISDIR(st->st_mode) ? 0 : st->st_size;
  e.mtime = st->st_mtime;
  e.inode = st->st_ino;
  e.blocks = st->st_blocks;
  if (S_ISREG(st->st_mode)) {
    std::ifstream in(path, std::ios::binary);
    e.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else if (S_ISLNK(st->st_mode)) {
    char target[4096];
    ssize_t n = readlink(path, target, sizeof target);
    if (n > 0) e.content.assign(target, static_cast<size_t>(n));
  }
  g_walk[relative] = e;
  return 0;
}

std::map<std::string, Entry> Walk(const std::string &root) {
  g_walk.clear();
  g_walkRoot = root;
  // FTW_PHYS reports links as links. Otherwise their targets would be visited and the links
  // themselves never compared.
  nftw(root.c_str(), Visit, 32, FTW_PHYS);
  return g_walk;
}

// Names sharing an inode, as groups of relative names.
std::set<std::set<std::string>> LinkGroups(const std::map<std::string, Entry> &tree) {
  // Inode numbers differ between the trees, but the groups of names they form must not: here a
  // single group of /h1, /h2 and /sub/h3.
  std::map<ino_t, std::set<std::string>> byInode;
  for (const auto &[name, e] : tree)
    if (S_ISREG(e.mode)) byInode[e.inode].insert(name);
  std::set<std::set<std::string>> groups;
  for (const auto &[inode, names] : byInode)
    if (names.size() > 1) groups.insert(names);
  return groups;
}

class RestoreThroughDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because MakeTree() deletes and rebuilds fixed directories, which must happen
    // nowhere but in the sandbox.
    ASSERT_TRUE(krv_test::InTestSandbox());
    ASSERT_TRUE(krv_test::StartDaemon(g_pelkd, g_krvconfig));
    account_ = getpwnam(getenv("KRV_TEST_USER"));
    ASSERT_NE(account_, nullptr);
    uid_ = account_->pw_uid;
    gid_ = account_->pw_gid;
    MakeTree();
  }
  void TearDown() override { unlink(kArchive); }

  // Builds one example of everything that is compared. The order counts: contents first, then
  // modes and attributes, then owners, and times last, since writing to a file or adding an entry
  // to a directory changes its modification time.
  void MakeTree() {
    const std::string s = kSource;
    std::filesystem::remove_all(s);
    std::filesystem::remove_all(kOut);
    std::filesystem::create_directories(s + "/sub/deeper");
    WriteBytes(s + "/a", 100, 1);
    WriteBytes(s + "/big", 3 * 1024 * 1024 + 17, 2);
    WriteBytes(s + "/sub/b", 70000, 3);
    WriteBytes(s + "/sub/deeper/c", 4096, 4);
    std::ofstream(s + "/empty").close();
    WriteBytes(s + "/h1", 5000, 5);
    ASSERT_EQ(link((s + "/h1").c_str(), (s + "/h2").c_str()), 0);
    ASSERT_EQ(link((s + "/h1").c_str(), (s + "/sub/h3").c_str()), 0);
    ASSERT_EQ(symlink("a", (s + "/ln").c_str()), 0);
    ASSERT_EQ(symlink("/nowhere/at/all", (s + "/dangling").c_str()), 0);
    {
      int fd = open((s + "/sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      std::string block(8192, 'x');
      // Only 8 KiB at offset 1 MiB are written, and the file is then extended to 8 MiB, which
      // leaves holes before and after the data.
      ASSERT_EQ(pwrite(fd, block.data(), block.size(), 1 << 20), 8192);
      ASSERT_EQ(ftruncate(fd, 8 << 20), 0);
      close(fd);
    }
    WriteBytes(s + "/" + std::string(255, 'n'), 10, 6);
    // The literal is split before "de" because d and e are hex digits and would otherwise be read
    // as part of the \xb6 escape.
    WriteBytes(s + "/\xc3\xbcnic\xc3\xb6" "de", 20, 7);
    chmod((s + "/a").c_str(), 0640);
    chmod((s + "/big").c_str(), 0751);
    chmod((s + "/sub").c_str(), 0750);
    // Nobody may write in this directory, though it holds a file. Its mode can therefore be
    // applied only after its contents are restored.
    chmod((s + "/sub/deeper").c_str(), 0555);
    ASSERT_EQ(RunQuietly({"/usr/bin/setfacl", "-m", ("u:" + std::string(account_->pw_name) + ":rw").c_str(),
                   (s + "/a").c_str()}), 0);
    // The default entry is added after the contents of /sub exist, so they do not inherit it.
    ASSERT_EQ(RunQuietly({"/usr/bin/setfacl", "-d", "-m", "g::rx", (s + "/sub").c_str()}), 0);
    ASSERT_EQ(setxattr((s + "/sub/b").c_str(), "user.colour", "blue", 4, 0), 0);
    ASSERT_EQ(setxattr((s + "/sub").c_str(), "user.kind", "dir", 3, 0), 0);
    // Not every file system accepts this attribute; if it is refused, the lsattr comparison is
    // left out instead of failing.
    ext2_ = RunQuietly({"/usr/bin/chattr", "+d", (s + "/big").c_str()}) == 0;
    // Every entry belongs to the account, which backs up and restores.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(s))
      lchown(entry.path().c_str(), uid_, gid_);
    // The recursive iteration leaves out the root, which is why it gets its owner here and its
    // time at the end separately.
    lchown(s.c_str(), uid_, gid_);
    std::filesystem::create_directories(kOut);
    lchown(kOut, uid_, gid_);
    time_t when = 1500000000;
    // Each entry is an hour later than the one before, so a time given to the wrong entry shows
    // up.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(s))
      SetTime(entry.path(), when += 3600);
    // The directories are older than what they contain. Creating the children during a restore
    // moves these times to the present, so they match only if they are set again afterwards.
    SetTime(s + "/sub/deeper", 1400000000);
    SetTime(s + "/sub", 1400000100);
    SetTime(s, 1400000200);
  }

  void Backup() {
    ClientContext *ctx = krv_test::LoginAsTestAccount(kArchive);
    ASSERT_NE(ctx, nullptr);
    ASSERT_NO_FATAL_FAILURE(krv_test::BackUpTree(ctx, kSource, &backupPrinted_));
    CloseConnection(ctx);
    FreeClientContext(ctx);
  }

  std::string Restore() {
    ClientContext *ctx = krv_test::LoginAsTestAccount(kArchive);
    if (ctx == nullptr) return "";
    // The tree's parent directory is renamed: the tree itself keeps its name.
    const std::string printed = krv_test::RestoreRenamed(ctx, "/var/opt/krvsys", kOut);
    // The connection's end applies the directories' held modes and times.
    CloseConnection(ctx);
    FreeClientContext(ctx);
    return printed;
  }

  passwd *account_ = nullptr;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool ext2_ = false;
  std::string backupPrinted_;
};

TEST_F(RestoreThroughDaemon, TreeComesBackEqual) {
  Backup();
  const std::string printed = Restore();
  // The daemon ends the connection's jobs after answering the close.
  std::map<std::string, Entry> source = Walk(kSource), target;
  // Waits up to 50 times 0.1 seconds for the held directory times. The sizes are compared first,
  // because target[""] would add an empty entry to a tree that has no root yet.
  for (int i = 0; i < 50; ++i) {
    target = Walk(kTarget);
    if (target.size() == source.size() && target[""].mtime == source[""].mtime) break;
    usleep(100000);
  }
  std::string missing;
  for (const auto &[name, e] : source)
    if (target.count(name) == 0) missing += name + " ";
  ASSERT_EQ(target.size(), source.size()) << "missing: " << missing << "\n" << backupPrinted_ << printed;
  for (const auto &[name, want] : source) {
    SCOPED_TRACE(name);
    // Needed before target[name], which would silently create an empty entry for a missing name.
    ASSERT_EQ(target.count(name), 1u);
    const Entry &got = target[name];
    EXPECT_EQ(got.mode, want.mode);
    EXPECT_EQ(got.uid, want.uid);
    EXPECT_EQ(got.gid, want.gid);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.content, want.content);
    EXPECT_EQ(got.mtime, want.mtime);
  }
  EXPECT_EQ(LinkGroups(target), LinkGroups(source));
  // The file is 8 MiB long but holds 8 KiB of data, so fewer than 1 MiB of allocated blocks means
  // that the holes were not filled with zeros.
  EXPECT_LT(target["/sparse"].blocks * 512, 1 << 20) << "the holes stay holes";
  const std::string restored = kTarget;
  // The tools' own output, entry by entry in one order.
  const std::string each = "find . | LC_ALL=C sort | xargs -d '\\n' ";
  EXPECT_EQ(Output(restored, each + "getfacl -p"), Output(kSource, each + "getfacl -p"));
  EXPECT_EQ(Output(restored, each + "getfattr -d -h"), Output(kSource, each + "getfattr -d -h"));
  if (ext2_) {
    EXPECT_EQ(Output(restored, each + "lsattr -d"), Output(kSource, each + "lsattr -d"));
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Without this the program would stay in the "C" locale, while the tree contains a file name
  // outside ASCII.
  setlocale(LC_ALL, "C.UTF-8");
  ::testing::InitGoogleTest(&argc, argv);
  // Runs after InitGoogleTest, which removes its own flags from argv, so only the program's two
  // paths are left. Exit code 2 sets wrong usage apart from a failed test, which gives 1.
  if (!krv_test::TakeProgramArguments(argc, argv, {&g_pelkd, &g_krvconfig}, "<pelkd> <krvconfig>"))
    return 2;
  return RUN_ALL_TESTS();
}
