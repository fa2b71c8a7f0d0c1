// restore_acceptance_test.cc: a tree of every kind of entry a backup
// carries (directories with held modes and default ACLs, files with access
// ACLs, ext2 flags, attributes and both times, a sparse file, an empty
// file, a hard-link pair, a symbolic link, a FIFO, long and UTF-8 names)
// restored with each stream cut at every byte offset gives the same tree
// and the same error log; restores by a user other than root set only what
// that user may; crafted names and links never reach outside the target.

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "agent_globals.h"
#include "restore_options.h"
#include "restore_stream_fixture.h"

namespace {

using namespace restore_test;

constexpr int32_t kAccessed = 1500000000;
constexpr uid_t kNobody = 65534;

// ACL tags as the stream carries them.
constexpr uint32_t kUserObj = 1, kUser = 2, kGroupObj = 4, kMask = 0x10, kOther = 0x20;

struct AclEntry {
  uint32_t tag, permissions;
  const char *name;  // named entries only
};

Stream &Acl(Stream &s, uint32_t begin, uint32_t end, const std::vector<AclEntry> &entries) {
  const uint8_t zero = 0;
  s.Field(begin, &zero, 1);
  for (const AclEntry &e : entries) {
    s.U32(ACL_ENTRY_TAG, e.tag).U32(ACL_ENTRY_PERMISSIONS, e.permissions);
    if (e.name != nullptr) s.Text(NFS_OWNER_NAME, e.name);
  }
  return s.Close(end);
}

// A data set's start: its header, both times and its NFS section opened
// (the caller adds to it and closes it).
Stream Begin(uint32_t header, uint32_t mode, bool directory = false) {
  Stream s;
  s.Open(header).Close(header).Open(CHARACTERISTICS);
  if (directory) s.Field(DIRECTORY, nullptr, 0);
  s.Time(ACCESS_DATE_TIME, kAccessed).Time(MODIFY_DATE_TIME, kModified).Close(CHARACTERISTICS);
  s.Nfs(mode, getuid(), getgid());
  return s;
}

Bytes End(Stream s, uint32_t trailer = FILE_TRAILER) {
  return s.Open(trailer).Close(trailer).bytes;
}

Stream &LinkFields(Stream &s, uint32_t id, uint32_t kind, const std::string &path) {
  const uint8_t on = 1, off = 0;
  if (id != 0) s.U32(NFS_LINK_ID, id);
  s.U32(NFS_LINK_KIND, kind).Field(NFS_HARD_LINK_PATHS, &on, 1);
  if (!path.empty()) s.Text(NFS_HL_PATHNAME, path).Close(NFS_HL_TERMINATOR);
  return s.Field(NFS_HARD_LINK_PATHS, &off, 1);
}

// One data set of the tree: opened by full path (a directory stays open
// as the parent of the entries below it) or under the last such directory.
struct Member {
  std::string name;
  bool fullPath;
  Bytes stream;
};

std::vector<Member> MixedTree() {
  std::vector<Member> tree;
  {
    Stream s = Begin(DIRECTORY_HEADER, S_IFDIR | 0750, true);
    Acl(s, NFS_ACCESS_ACL_BEGIN, NFS_ACCESS_ACL_END,
        {{kUserObj, 7, nullptr}, {kUser, 5, "nobody"}, {kGroupObj, 5, nullptr}, {kMask, 5, nullptr},
         {kOther, 0, nullptr}});
    Acl(s, NFS_DEFAULT_ACL_BEGIN, NFS_DEFAULT_ACL_END,
        {{kUserObj, 7, nullptr}, {kGroupObj, 5, nullptr}, {kOther, 1, nullptr}});
    s.Close(NFS_CHARACTERISTICS).Attribute("user.kind", "dir");
    tree.push_back({"t", true, End(s, DIRECTORY_TRAILER)});
  }
  {
    Stream s;
    s.Open(FILE_HEADER).Close(FILE_HEADER).Open(FULL_PATHS).U32(NAME_SPACE_TYPE, kNfs)
        .Text(PATH_NAME, "/backed/up/t/file").Close(FULL_PATHS);
    s.Open(CHARACTERISTICS).Time(ACCESS_DATE_TIME, kAccessed).Time(MODIFY_DATE_TIME, kModified)
        .Close(CHARACTERISTICS);
    s.Nfs(S_IFREG | 0640, getuid(), getgid()).Text(NFS_OWNER_NAME, "root").Text(NFS_GROUP_NAME, "root");
    Acl(s, NFS_ACCESS_ACL_BEGIN, NFS_ACCESS_ACL_END,
        {{kUserObj, 6, nullptr}, {kUser, 4, "nobody"}, {kGroupObj, 4, nullptr}, {kMask, 4, nullptr},
         {kOther, 0, nullptr}});
    s.U32(NFS_EXT2_FLAGS, FS_NODUMP_FL).Close(NFS_CHARACTERISTICS);
    std::string data(300, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
    s.Data(data).Attribute("user.a", "1").Attribute("user.b", std::string(150, 'b'));
    tree.push_back({"file", false, End(s)});
  }
  {
    const uint32_t block = 512;
    const uint8_t map[4] = {0x09, 0, 0, 0};  // blocks 0 and 3
    const std::string data = std::string(block, 'a') + std::string(block, 'd');
    Stream s = Begin(FILE_HEADER, S_IFREG | 0600);
    s.Close(NFS_CHARACTERISTICS).Open(DATA_STREAM_HEADER).U32(DATA_STREAM_TYPE, 1)
        .U32(DATA_STREAM_NUMBER, 0).U64(DATA_STREAM_SIZE, data.size())
        .U64(DATA_STREAM_EXPANDED_SIZE, 1u << 20).U32(SPARSE_DATA_BLOCK_SIZE, block)
        .Field(SPARSE_DATA_STREAM_MAP, map, 4).Close(DATA_STREAM_HEADER);
    s.Raw(data).Open(DATA_STREAM_TRAILER).Close(DATA_STREAM_TRAILER);
    tree.push_back({"sparse", false, End(s)});
  }
  tree.push_back({"empty", false, End(Begin(FILE_HEADER, S_IFREG | 0644).Close(NFS_CHARACTERISTICS).Data(""))});
  {
    Stream first = Begin(FILE_HEADER, S_IFREG | 0604);
    LinkFields(first, 77, 1, "/backed/up/t/h1").Close(NFS_CHARACTERISTICS).Data("shared");
    tree.push_back({"h1", false, End(first)});
    Stream second = Begin(FILE_HEADER, S_IFREG | 0604);
    LinkFields(second, 77, 1, "/backed/up/t/h1").Close(NFS_CHARACTERISTICS);
    tree.push_back({"h2", false, End(second)});
  }
  {
    Stream s = Begin(FILE_HEADER, S_IFLNK | 0777);
    LinkFields(s, 0, 2, "file").Close(NFS_CHARACTERISTICS);
    tree.push_back({"ln", false, End(s)});
  }
  tree.push_back({"fifo", false, End(Begin(FILE_HEADER, S_IFIFO | 0620).Close(NFS_CHARACTERISTICS))});
  tree.push_back({std::string(255, 'n'), false,
                  End(Begin(FILE_HEADER, S_IFREG | 0644).Close(NFS_CHARACTERISTICS).Data("long"))});
  tree.push_back({"\xc3\xbcnic\xc3\xb6" "de", false,
                  End(Begin(FILE_HEADER, S_IFREG | 0644).Close(NFS_CHARACTERISTICS).Data("utf-8"))});
  // A read-only directory: its mode waits until the restore leaves it.
  tree.push_back({"t/ro", true,
                  End(Begin(DIRECTORY_HEADER, S_IFDIR | 0555, true).Close(NFS_CHARACTERISTICS),
                      DIRECTORY_TRAILER)});
  tree.push_back({"inner", false,
                  End(Begin(FILE_HEADER, S_IFREG | 0400).Close(NFS_CHARACTERISTICS).Data("in"))});
  return tree;
}

// A file's bytes, read without moving its access time (root may).
std::string Unread(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOATIME | O_CLOEXEC);
  std::string out;
  char buffer[65536];
  ssize_t n;
  while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  if (fd >= 0) close(fd);
  return out;
}

// Everything the tree shows of itself, entry by entry: each entry's status
// is taken before anything reads it (a read moves its access time).
std::string Describe(const std::string &path, const std::string &name,
                     std::map<ino_t, std::string> *inodes) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return name + " missing\n";
  char line[512];
  snprintf(line, sizeof line, "%s mode=%o uid=%u gid=%u size=%lld atime=%lld mtime=%lld",
           name.c_str(), st.st_mode, st.st_uid, st.st_gid, static_cast<long long>(st.st_size),
           static_cast<long long>(st.st_atime), static_cast<long long>(st.st_mtime));
  std::string out = line;
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
    auto [at, fresh] = inodes->emplace(st.st_ino, name);
    if (!fresh) out += " same-file-as=" + at->second;
  }
  if (S_ISLNK(st.st_mode)) {
    char target[256] = {};
    readlink(path.c_str(), target, sizeof target - 1);
    out += std::string(" -> ") + target;
  }
  char names[4096];
  const ssize_t length = llistxattr(path.c_str(), names, sizeof names);
  std::vector<std::string> attributes;
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(strlen(names + at)) + 1)
    attributes.push_back(names + at);
  std::sort(attributes.begin(), attributes.end());
  for (const std::string &a : attributes) {
    char value[4096];
    const ssize_t n = lgetxattr(path.c_str(), a.c_str(), value, sizeof value);
    out += " " + a + "=" + (n >= 0 ? std::to_string(std::hash<std::string>()(std::string(value, n))) : "?");
  }
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOATIME);
    int flags = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
      out += " flags=" + std::to_string(flags & ~FS_EXTENT_FL);
    if (fd >= 0) close(fd);
  }
  if (S_ISREG(st.st_mode)) {
    out += " sparse=" + std::to_string(st.st_blocks * 512 < st.st_size);
    out += " data=" + std::to_string(std::hash<std::string>()(Unread(path)));
  }
  out += "\n";
  if (S_ISDIR(st.st_mode)) {
    std::vector<std::string> children;
    if (DIR *dir = opendir(path.c_str())) {
      while (const dirent *e = readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) children.push_back(e->d_name);
      closedir(dir);
    }
    std::sort(children.begin(), children.end());
    for (const std::string &child : children)
      out += Describe(path + "/" + child, name + "/" + child, inodes);
  }
  return out;
}

class RestoreAcceptance : public RestoreStream {
 protected:
  void SetUp() override {
    RestoreStream::SetUp();
    ImportACLApis();  // as the agent's start does
    ASSERT_NE(ACLApi.available, 0u);
  }

  // Restores the tree to root_/t, each stream cut at `cut` (past its end:
  // whole), or one byte per write when `cut` is kBytewise; the tree's
  // description and the error log it wrote.
  static constexpr size_t kBytewise = ~size_t{0};
  std::string RestoreTree(const std::vector<Member> &tree, size_t cut) {
    std::filesystem::remove_all(root_ + "/t");
    uint32_t parent = 0;
    std::string codes;
    for (const Member &m : tree) {
      std::vector<Bytes> pieces;
      if (cut == kBytewise) {
        for (uint8_t b : m.stream) pieces.push_back(Bytes{b});
      } else {
        const long at = static_cast<long>(std::min(cut, m.stream.size()));
        pieces = {Bytes(m.stream.begin(), m.stream.begin() + at), Bytes(m.stream.begin() + at, m.stream.end())};
      }
      const uint32_t code = m.fullPath ? Restore(root_ + "/" + m.name, pieces, 1, 0)
                                       : Restore(m.name, pieces, 1, parent);
      if (m.fullPath) parent = open_.back();
      codes += m.name.substr(0, 8) + "=" + std::to_string(code) + " ";
    }
    CloseAll();
    RESTORE_EndJob(job_);
    std::map<ino_t, std::string> inodes;
    return codes + "\n" + Describe(root_ + "/t", "t", &inodes) + TakeLog();
  }
};

TEST_F(RestoreAcceptance, EveryKindOfEntryRestoresTheSameWhereverItsStreamIsCut) {
  const std::vector<Member> tree = MixedTree();
  const std::string whole = RestoreTree(tree, ~size_t{0} - 1);
  // What the tree must hold, once (the rest compares against it).
  const std::string t = root_ + "/t";
  struct stat st, other;
  ASSERT_EQ(lstat((t + "/h1").c_str(), &st), 0) << whole;
  ASSERT_EQ(lstat((t + "/h2").c_str(), &other), 0);
  EXPECT_EQ(st.st_ino, other.st_ino);
  ASSERT_EQ(lstat((t + "/fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(stat((t + "/sparse").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1 << 20);
  EXPECT_LT(st.st_blocks * 512, 64 * 1024);
  ASSERT_EQ(stat((t + "/file").c_str(), &st), 0);
  EXPECT_EQ(st.st_atime, kAccessed);
  EXPECT_EQ(st.st_mtime, kModified);
  EXPECT_GT(getxattr((t + "/file").c_str(), "system.posix_acl_access", nullptr, 0), 0);
  EXPECT_GT(getxattr(t.c_str(), "system.posix_acl_default", nullptr, 0), 0);
  ASSERT_EQ(stat((t + "/ro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0555u);
  EXPECT_EQ(st.st_mtime, kModified) << "the directory's time outlives its child";
  EXPECT_EQ(Contents(t + "/ro/inner"), "in");
  EXPECT_EQ(Contents(t + "/" + std::string(255, 'n')), "long");
  EXPECT_NE(whole.find("flags=" + std::to_string(FS_NODUMP_FL)), std::string::npos) << whole;
  size_t longest = 0;
  for (const Member &m : tree) longest = std::max(longest, m.stream.size());
  for (size_t cut = 0; cut <= longest; ++cut) {
    const std::string got = RestoreTree(tree, cut);
    ASSERT_EQ(got, whole) << "cut at " << cut;
  }
  EXPECT_EQ(RestoreTree(tree, kBytewise), whole);
}

// A restore by a user other than root: only that user's attribute name
// space, no device node, and no set-id bit on a file whose backed-up owner
// or group the restore could not give it. Root keeps them, except where
// the backed-up owner is unknown here.
TEST_F(RestoreAcceptance, WhatARestoreMaySetDependsOnWhoRestores) {
  // A valid file capability (revision 2, CAP_NET_RAW permitted and
  // effective), which the kernel would take from a privileged writer.
  const uint32_t capability[5] = {0x02000001u, 1u << 13, 0, 0, 0};
  const std::string capabilityValue(reinterpret_cast<const char *>(capability), sizeof capability);
  auto file = [&](uint32_t mode, uint32_t uid, uint32_t gid, const char *owner, const char *attribute) {
    Stream s;
    s.Open(FILE_HEADER).Close(FILE_HEADER).Nfs(mode, uid, gid);
    if (owner != nullptr) s.Text(NFS_OWNER_NAME, owner);
    s.U32(NFS_RDEVICE, makedev(1, 3)).Close(NFS_CHARACTERISTICS);
    if (S_ISREG(mode)) s.Data("x");
    if (attribute != nullptr)
      s.Attribute(attribute, strcmp(attribute, "security.capability") == 0 ? capabilityValue : "v");
    return End(s);
  };
  struct Case {
    const char *what;
    uid_t restorer;
    Bytes stream;
    uint32_t code;
    mode_t mode;            // what the entry ends with (0: no entry)
    const char *attribute;  // set (or, with a leading '!', not set)
    const char *message;
  } cases[] = {
      {"a user attribute", kNobody, file(S_IFREG | 0644, kNobody, kNobody, nullptr, "user.x"), 0,
       S_IFREG | 0644, "user.x", nullptr},
      {"a trusted attribute", kNobody, file(S_IFREG | 0644, kNobody, kNobody, nullptr, "trusted.x"),
       0, S_IFREG | 0644, "!trusted.x", "The extended attributes for file"},
      {"a file capability", kNobody,
       file(S_IFREG | 0755, kNobody, kNobody, nullptr, "security.capability"), 0, S_IFREG | 0755,
       "!security.capability", "The extended attributes for file"},
      {"set-id bits of the user's own file", kNobody, file(S_IFREG | 06755, kNobody, kNobody, nullptr, nullptr),
       0, S_IFREG | 06755, nullptr, nullptr},
      {"set-id bits of root's file", kNobody, file(S_IFREG | 06755, 0, 0, nullptr, nullptr), 0,
       S_IFREG | 0755, nullptr, nullptr},
      {"a device node", kNobody, file(S_IFCHR | 0600, kNobody, kNobody, nullptr, nullptr),
       VORN_ERR_ACCESS_DENIED, 0, nullptr, nullptr},
      {"a FIFO", kNobody, file(S_IFIFO | 0600, kNobody, kNobody, nullptr, nullptr), 0, S_IFIFO | 0600,
       nullptr, nullptr},
      {"root: a trusted attribute", 0, file(S_IFREG | 0644, 0, 0, nullptr, "trusted.x"), 0,
       S_IFREG | 0644, "trusted.x", nullptr},
      {"root: a file capability", 0, file(S_IFREG | 0755, 0, 0, nullptr, "security.capability"), 0,
       S_IFREG | 0755, "security.capability", nullptr},
      {"root: set-id bits of a known owner", 0, file(S_IFREG | 06755, kNobody, kNobody, "nobody", nullptr),
       0, S_IFREG | 06755, nullptr, nullptr},
      // The number of an owner unknown here is applied, so the bit stays
      // with that owner.
      {"root: set-id bits of an owner unknown here", 0,
       file(S_IFREG | 04755, 4242, kNobody, "no-such-user-here", nullptr), 0, S_IFREG | 04755,
       nullptr, nullptr},
      {"root: a device node", 0, file(S_IFCHR | 0600, 0, 0, nullptr, nullptr), 0, S_IFCHR | 0600,
       nullptr, nullptr},
  };
  ASSERT_EQ(chown(root_.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(base_.c_str(), 0711), 0);
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    connection_.userId = job_->userId = c.restorer;
    job_->groupId = c.restorer;
    const std::string path = root_ + "/case" + std::to_string(n++);
    EXPECT_EQ(Restore(path, c.stream), c.code);
    RESTORE_EndJob(job_);
    struct stat st;
    const bool exists = lstat(path.c_str(), &st) == 0;
    EXPECT_EQ(exists, c.mode != 0);
    if (exists) {
      EXPECT_EQ(st.st_mode, c.mode);
    }
    if (c.attribute != nullptr) {
      const bool wanted = c.attribute[0] != '!';
      const char *name = wanted ? c.attribute : c.attribute + 1;
      EXPECT_EQ(lgetxattr(path.c_str(), name, nullptr, 0) >= 0, wanted) << name;
    }
    const std::string log = TakeLog();
    if (c.message != nullptr) {
      EXPECT_EQ(Count(log, c.message), 1u) << log;
    }
  }
  connection_.userId = job_->userId = job_->groupId = 0;
}

// Names that would lead out of the target, from the engine and from the
// stream, with and without a parent, and links planted on the way.
TEST_F(RestoreAcceptance, NamesAndLinksNeverLeadOutOfTheTarget) {
  const Bytes file = FileStream("x");
  // Doubled separators are dropped (the entry stays where it was named);
  // every other odd component is refused.
  EXPECT_EQ(Restore(root_ + "//x", file), 0u);
  EXPECT_EQ(Contents(root_ + "/x"), "x");
  for (const std::string &name : {root_ + "/a/../../outside/p", root_ + "/./y", root_ + "/a/./y",
                                  std::string("relative/y"), root_ + "/y/..", root_ + "/y/."})
    EXPECT_EQ(Restore(name, file), VORN_ERR_INVALID_PATH) << name;
  // Under a parent, a name that is no full path is one plain component.
  Stream dir;
  dir.Open(DIRECTORY_HEADER).Close(DIRECTORY_HEADER).Open(DIRECTORY_TRAILER).Close(DIRECTORY_TRAILER);
  ASSERT_EQ(Restore(root_ + "/p", dir.bytes), 0u);
  const uint32_t parent = open_.back();
  for (const char *name : {"..", ".", "../../outside/p", "a/b", ""})
    EXPECT_NE(Restore(name, {file}, 1, parent), 0u) << '"' << name << '"';
  // A name with a NUL inside is cut at it by the name list; the stream's
  // own paths with one inside are refused.
  Stream nul;
  nul.Open(FILE_HEADER).Close(FILE_HEADER).Open(FULL_PATHS).U32(NAME_SPACE_TYPE, kNfs);
  const std::string withNul = root_ + "/in\0/../../outside/p";
  nul.Field(PATH_NAME, withNul.data(), static_cast<uint32_t>(withNul.size() + 1)).Close(FULL_PATHS);
  nul.Data("x").Open(FILE_TRAILER).Close(FILE_TRAILER);
  Restore("", nul.bytes);
  for (const std::string &path : {root_ + "/../outside/p", std::string("/../outside/p"),
                                  std::string("relative/p")}) {
    Stream s;
    s.Open(FILE_HEADER).Close(FILE_HEADER).Open(FULL_PATHS).U32(NAME_SPACE_TYPE, kNfs)
        .Text(PATH_NAME, path).Close(FULL_PATHS).Data("x").Open(FILE_TRAILER).Close(FILE_TRAILER);
    EXPECT_NE(Restore("", s.bytes), 0u) << path;
  }
  // A byte path declared in a name space of wider characters (wide, UTF-8)
  // is no path to keep: read by that width it runs past its end.
  for (uint32_t nameSpace : {512u + 2, 256u + 2}) {
    Stream s;
    s.Open(FILE_HEADER).Close(FILE_HEADER).Open(FULL_PATHS).U32(NAME_SPACE_TYPE, nameSpace)
        .Text(PATH_NAME, root_ + "/declared-wide").Close(FULL_PATHS).Data("w");
    const std::string path = root_ + "/wide" + std::to_string(nameSpace);
    EXPECT_EQ(Restore(path, End(s)), 0u);
    EXPECT_EQ(Contents(path), "w");
  }
  // A symbolic link restored by the stream, then a file of its name: the
  // link is replaced, its target untouched.
  Stream link;
  link.Open(FILE_HEADER).Close(FILE_HEADER).Nfs(S_IFLNK | 0777, getuid(), getgid());
  LinkFields(link, 0, 2, outside_ + "/secret").Close(NFS_CHARACTERISTICS);
  ASSERT_EQ(Restore("ln", {End(link)}, 1, parent), 0u);
  ASSERT_EQ(Restore("ln", {FileStream("over")}, 1, parent), 0u);
  EXPECT_EQ(Contents(root_ + "/p/ln"), "over");
  // A directory replaced by a link to the outside between its open and a
  // child's: nothing is made through it.
  std::filesystem::remove_all(root_ + "/p");
  ASSERT_EQ(symlink(outside_.c_str(), (root_ + "/p").c_str()), 0);
  EXPECT_NE(Restore("child", {FileStream("x")}, 1, parent), 0u);
  // A hard link to a file outside the restore, by its path.
  Stream hard;
  hard.Open(FILE_HEADER).Close(FILE_HEADER).Nfs(S_IFREG | 0644, getuid(), getgid());
  LinkFields(hard, 5, 1, outside_ + "/secret").Close(NFS_CHARACTERISTICS);
  EXPECT_EQ(Restore(root_ + "/hard", End(hard)), 0u);
  struct stat st, secret;
  ASSERT_EQ(stat((outside_ + "/secret").c_str(), &secret), 0);
  if (stat((root_ + "/hard").c_str(), &st) == 0) {
    EXPECT_NE(st.st_ino, secret.st_ino);
  }
  EXPECT_EQ(secret.st_nlink, 1u);
  CloseAll();
  ExpectOutsideUntouched();
}

// An existing file the open mode keeps refuses the data set; asked to
// delete a failed target, the restore still leaves that file alone.
TEST_F(RestoreAcceptance, AKeptFileSurvivesARefusedDataSetThatAsksForDeletion) {
  const std::string path = root_ + "/kept";
  std::ofstream(path) << "old";
  EXPECT_EQ(Restore(path, FileStream("new"), 2 | RESTORE_MODE_DELETE_ON_FAILURE),
            VORN_ERR_DATA_SET_NAME_IN_USE);
  EXPECT_EQ(Contents(path), "old");
}

// More nested directories than the held-mode stack takes: every one is
// made, and each ends with its own mode.
TEST_F(RestoreAcceptance, DirectoriesDeeperThanTheHeldModesAllGetTheirModes) {
  const Bytes directory =
      End(Begin(DIRECTORY_HEADER, S_IFDIR | 0555, true).Close(NFS_CHARACTERISTICS), DIRECTORY_TRAILER);
  std::string path = root_;
  for (int depth = 0; depth < 260; ++depth) {
    path += "/d";
    ASSERT_EQ(Restore(path, directory), 0u) << depth;
  }
  ASSERT_EQ(Restore(path + "/leaf", FileStream("leaf")), 0u);
  CloseAll();
  RESTORE_EndJob(job_);
  EXPECT_EQ(Contents(path + "/leaf"), "leaf");
  int depth = 0;
  for (std::string at = root_ + "/d"; at.size() <= path.size(); at += "/d", ++depth) {
    struct stat st;
    ASSERT_EQ(lstat(at.c_str(), &st), 0) << depth;
    ASSERT_EQ(st.st_mode, static_cast<mode_t>(S_IFDIR | 0555)) << depth;
  }
  EXPECT_EQ(depth, 260);
}

// The engine replaces the selection lists while data sets are restored
// and judged on other threads: each judgement sees one whole list.
TEST_F(RestoreAcceptance, SelectionListsChangeWhileDataSetsAreRestored) {
  auto list = [](const std::string &excluded) {
    void *names = nullptr;
    QZKRNameCursor *cursor = nullptr;
    EXPECT_EQ(QZKRPutFirstName(&names, kNfs, 16, 0, nullptr, "/", excluded.c_str(), &cursor), 0u);
    QZKRCloseName(cursor);
    return names;
  };
  void *lists[2] = {list(root_ + "/skip-a"), list(root_ + "/skip-b")};
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int i = 0; !done; ++i)
      EXPECT_EQ(RESTORE_SetRestoreOptions(&connection_, 0, 0, lists[i % 2]), 0u);
  });
  std::thread judge([&] {
    void *names = NameList(root_ + "/skip-a/x");
    while (!done) {
      const uint32_t code = RESTORE_IsDataSetExcluded(&connection_, 0, names);
      EXPECT_TRUE(code == 0 || code == VORN_ERR_DATA_SET_EXCLUDED) << std::hex << code;
    }
    free(names);
  });
  for (int i = 0; i < 200; ++i) {
    Stream s;
    const std::string path = root_ + "/f" + std::to_string(i);
    s.Open(FILE_HEADER).Close(FILE_HEADER).Open(FULL_PATHS).U32(NAME_SPACE_TYPE, kNfs)
        .Text(PATH_NAME, path).Close(FULL_PATHS).Data("x").Open(FILE_TRAILER).Close(FILE_TRAILER);
    ASSERT_EQ(Restore(path, s.bytes), 0u) << i;
  }
  done = true;
  changer.join();
  judge.join();
  for (void *l : lists) free(l);
}

// A section that never closes, made of small valid fields: kept only up to
// the section cap, then the data set fails, whatever the buffer size.
TEST_F(RestoreAcceptance, ASectionThatNeverClosesFailsAtTheCap) {
  Stream s;
  s.Open(FILE_HEADER).Close(FILE_HEADER).Open(CHARACTERISTICS);
  Stream field;
  field.Time(ACCESS_DATE_TIME, kAccessed);
  while (s.bytes.size() < (12u << 20))  // three times the cap
    s.bytes.insert(s.bytes.end(), field.bytes.begin(), field.bytes.end());
  for (size_t piece : {size_t{64} << 10, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    std::vector<Bytes> pieces;
    for (size_t at = 0; at < s.bytes.size(); at += piece)
      pieces.emplace_back(s.bytes.begin() + static_cast<long>(at),
                          s.bytes.begin() + static_cast<long>(std::min(at + piece, s.bytes.size())));
    EXPECT_EQ(Restore(root_ + "/open" + std::to_string(piece), pieces), VORN_ERR_INVALID_DATA);
  }
}

// A symbolic link whose stream carries a mode, ACLs, ext2 flags, an
// attribute and times: none of them reaches the file it points to.
TEST_F(RestoreAcceptance, ALinkPassesNothingOnToWhatItPointsTo) {
  const std::string secret = outside_ + "/secret";
  struct stat before;
  ASSERT_EQ(stat(secret.c_str(), &before), 0);
  std::map<ino_t, std::string> inodes;
  const std::string described = Describe(secret, "secret", &inodes);
  Stream s = Begin(FILE_HEADER, S_IFLNK | 06777);
  LinkFields(s, 0, 2, secret);
  Acl(s, NFS_ACCESS_ACL_BEGIN, NFS_ACCESS_ACL_END,
      {{kUserObj, 7, nullptr}, {kUser, 7, "nobody"}, {kGroupObj, 7, nullptr}, {kMask, 7, nullptr},
       {kOther, 7, nullptr}});
  s.U32(NFS_EXT2_FLAGS, FS_NODUMP_FL).Close(NFS_CHARACTERISTICS).Attribute("user.planted", "x");
  for (uint32_t mode : {1u, 4u}) {  // overwrite, and overwrite if newer
    const std::string path = root_ + "/ln" + std::to_string(mode);
    EXPECT_EQ(Restore(path, End(s), mode), 0u);
    char target[256] = {};
    ASSERT_GT(readlink(path.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(target, secret);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, kModified) << "the link's own time";
  }
  RESTORE_EndJob(job_);
  inodes.clear();
  EXPECT_EQ(Describe(secret, "secret", &inodes), described);
  ExpectOutsideUntouched();
}

}  // namespace
