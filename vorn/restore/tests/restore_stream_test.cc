// restore_stream_test.cc: restore streams written through WriteDataSet
// into real files under a private directory: the same stream cut at every
// byte offset restores the same entry; sparse data keeps its holes; links,
// special files and attributes; and a corpus of hostile streams that must
// leave everything outside the restore target untouched and fail cleanly.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "agent_globals.h"
#include "restore_options.h"
#include "restore_stream_fixture.h"

namespace {

using namespace restore_test;

TEST_F(RestoreStream, TheSameStreamCutAtEveryOffsetRestoresTheSameFile) {
  const std::string data(700, 'd');
  const Bytes stream = FileStream(data);
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string path = root_ + "/f" + std::to_string(cut);
    Bytes first(stream.begin(), stream.begin() + static_cast<long>(cut));
    Bytes second(stream.begin() + static_cast<long>(cut), stream.end());
    bool trailer = false;
    ASSERT_EQ(Restore(path, {first, second}, 1, 0, &trailer), 0u);
    EXPECT_TRUE(trailer);
    EXPECT_EQ(Contents(path), data);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFREG | 0640));
    EXPECT_EQ(st.st_mtime, kModified);
    char value[16] = {};
    EXPECT_EQ(getxattr(path.c_str(), "user.note", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
  // One byte per write as well.
  std::vector<Bytes> bytes;
  for (uint8_t b : stream) bytes.push_back(Bytes{b});
  ASSERT_EQ(Restore(root_ + "/single", bytes), 0u);
  EXPECT_EQ(Contents(root_ + "/single"), data);
}

TEST_F(RestoreStream, SparseDataGoesToItsBlocksAndHolesStayHoles) {
  // Blocks 0 and 2 of 4 KiB marked, 2 MiB logical size.
  const uint32_t block = 4096;
  const uint8_t map[4] = {0x05, 0, 0, 0};
  const std::string data = std::string(block, 'a') + std::string(block, 'c');
  Stream s;
  s.Open(FILE_HEADER).Close(FILE_HEADER);
  s.Open(DATA_STREAM_HEADER).U32(DATA_STREAM_TYPE, 1).U32(DATA_STREAM_NUMBER, 0)
      .U64(DATA_STREAM_SIZE, data.size()).U64(DATA_STREAM_EXPANDED_SIZE, 2u << 20)
      .U32(SPARSE_DATA_BLOCK_SIZE, block).Field(SPARSE_DATA_STREAM_MAP, map, 4)
      .Close(DATA_STREAM_HEADER);
  s.Raw(data).Open(DATA_STREAM_TRAILER).Close(DATA_STREAM_TRAILER);
  s.Open(FILE_TRAILER).Close(FILE_TRAILER);
  for (size_t cut : {size_t{0}, s.bytes.size() - data.size() - 10, s.bytes.size() - 5000}) {
    const std::string path = root_ + "/sparse" + std::to_string(cut);
    Bytes first(s.bytes.begin(), s.bytes.begin() + static_cast<long>(cut));
    Bytes second(s.bytes.begin() + static_cast<long>(cut), s.bytes.end());
    ASSERT_EQ(Restore(path, {first, second}), 0u);
    const std::string got = Contents(path);
    ASSERT_EQ(got.size(), 2u << 20);
    EXPECT_EQ(got.substr(0, block), std::string(block, 'a'));
    EXPECT_EQ(got.substr(block, block), std::string(block, '\0'));
    EXPECT_EQ(got.substr(2 * block, block), std::string(block, 'c'));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, 1 << 20);
  }
}

// Plain data with runs of zero blocks among it, in buffers that end
// anywhere against the block boundaries: the same contents every time, and
// the whole zero blocks stay holes.
TEST_F(RestoreStream, ZeroBlocksOfPlainDataStayHolesWhereverTheBuffersEnd) {
  const std::string data = std::string(5000, 'a') + std::string(3 * 4096 + 100, '\0') +
                           std::string(3000, 'b') + std::string(64 * 4096, '\0') + "tail";
  const Bytes stream = FileStream(data);
  // Pieces as an engine sends them: each holds whole blocks.
  for (size_t piece : {size_t{65536}, size_t{65536 + 7}, size_t{100000}, stream.size()}) {
    SCOPED_TRACE(piece);
    std::vector<Bytes> pieces;
    for (size_t at = 0; at < stream.size(); at += piece)
      pieces.emplace_back(stream.begin() + static_cast<long>(at),
                          stream.begin() + static_cast<long>(std::min(at + piece, stream.size())));
    const std::string path = root_ + "/holes" + std::to_string(piece);
    ASSERT_EQ(Restore(path, pieces), 0u);
    EXPECT_EQ(Contents(path), data);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_LE(st.st_blocks * 512, 16 * 4096) << "zero blocks written out";
  }
}

// A file's size comes from its stream whatever was written: zeros at its
// end stay a hole, and a second primary stream of a crafted data set
// leaves nothing of a longer first one.
TEST_F(RestoreStream, AFileHasItsStreamsSizeWhateverWasWritten) {
  const std::string data = std::string(4096, 'a') + std::string(3 * 4096, '\0');
  const Bytes stream = FileStream(data);
  for (size_t cut : {size_t{0}, stream.size() / 2, stream.size() - 40}) {
    const std::string path = root_ + "/zeros" + std::to_string(cut);
    Bytes first(stream.begin(), stream.begin() + static_cast<long>(cut));
    Bytes second(stream.begin() + static_cast<long>(cut), stream.end());
    ASSERT_EQ(Restore(path, {first, second}), 0u);
    EXPECT_EQ(Contents(path), data);
  }
  Stream twice;
  twice.Open(FILE_HEADER).Close(FILE_HEADER).Nfs(S_IFREG | 0600, getuid(), getgid())
      .Close(NFS_CHARACTERISTICS).Data(std::string(9000, 'l')).Data("short");
  ASSERT_EQ(Restore(root_ + "/twice", twice.Open(FILE_TRAILER).Close(FILE_TRAILER).bytes), 0u);
  EXPECT_EQ(Contents(root_ + "/twice"), "short");
}

// Data sets named by full paths: each goes to its own directory, whether
// or not the one before went to the same, and a directory the restore
// removed is never written into again.
TEST_F(RestoreStream, FullPathsFindTheirDirectoryEveryTime) {
  ASSERT_EQ(Restore(root_ + "/top", FileStream("top")), 0u);  // the restore root
  for (const char *name : {"/a/b/one", "/a/b/two", "/a/c/three", "/a/b/four"})
    ASSERT_EQ(Restore(root_ + name, FileStream(name)), 0u) << name;
  for (const char *name : {"/a/b/one", "/a/b/two", "/a/c/three", "/a/b/four"})
    EXPECT_EQ(Contents(root_ + name), name);
  // A directory data set that fails after making its entry takes it away
  // again; its parent, emptied, is then replaced by a file.
  Stream failing;
  failing.Open(DIRECTORY_HEADER).Close(DIRECTORY_HEADER).Open(DATA_STREAM_HEADER)
      .U32(DATA_STREAM_TYPE, 1).U32(DATA_STREAM_NUMBER, 0).U64(DATA_STREAM_SIZE, 1)
      .Close(DATA_STREAM_HEADER);
  EXPECT_EQ(Restore(root_ + "/e/gone", failing.bytes, 1 | RESTORE_MODE_DELETE_ON_FAILURE),
            VORN_ERR_INVALID_DATA);
  CloseAll();
  EXPECT_FALSE(std::filesystem::exists(root_ + "/e/gone"));
  ASSERT_EQ(Restore(root_ + "/e", FileStream("e")), 0u);
  EXPECT_EQ(Restore(root_ + "/e/late", FileStream("late")), VORN_ERR_INVALID_PATH);
  EXPECT_EQ(Contents(root_ + "/e"), "e");
  ExpectOutsideUntouched();
}

TEST_F(RestoreStream, LinksAndSpecialFiles) {
  // A directory, then under it a file with a link id, a second name of it,
  // a symbolic link, a FIFO and (as root) a device node.
  Stream dir;
  dir.Open(DIRECTORY_HEADER).Close(DIRECTORY_HEADER);
  dir.Nfs(S_IFDIR | 0750, getuid(), getgid()).Close(NFS_CHARACTERISTICS);
  dir.Open(DIRECTORY_TRAILER).Close(DIRECTORY_TRAILER);
  ASSERT_EQ(Restore(root_ + "/d", dir.bytes), 0u);
  const uint32_t parent = open_.back();
  auto entry = [&](uint32_t mode, uint32_t kind, const std::string &linkPath, uint32_t rdev,
                   const std::string &data) {
    Stream s;
    s.Open(FILE_HEADER).Close(FILE_HEADER);
    s.Nfs(mode, getuid(), getgid()).U32(NFS_RDEVICE, rdev);
    if (kind != 0) s.U32(NFS_LINK_ID, 77).U32(NFS_LINK_KIND, kind);
    const uint8_t on = 1, off = 0;
    s.Field(NFS_HARD_LINK_PATHS, &on, 1);
    if (!linkPath.empty()) s.Text(NFS_HL_PATHNAME, linkPath).Close(NFS_HL_TERMINATOR);
    s.Field(NFS_HARD_LINK_PATHS, &off, 1).Close(NFS_CHARACTERISTICS);
    if (!data.empty()) s.Data(data);
    s.Open(FILE_TRAILER).Close(FILE_TRAILER);
    return s.bytes;
  };
  EXPECT_EQ(Restore("first", {entry(S_IFREG | 0644, 1, "/elsewhere/first", 0, "shared")}, 1, parent), 0u);
  EXPECT_EQ(Restore("second", {entry(S_IFREG | 0644, 1, "/elsewhere/first", 0, "")}, 1, parent), 0u);
  EXPECT_EQ(Restore("ln", {entry(S_IFLNK | 0777, 2, "../outside/secret", 0, "")}, 1, parent), 0u);
  EXPECT_EQ(Restore("fifo", {entry(S_IFIFO | 0640, 0, "", 0, "")}, 1, parent), 0u);
  const uint32_t device = makedev(1, 3);
  const uint32_t deviceCode = Restore("null", {entry(S_IFCHR | 0600, 0, "", device, "")}, 1, parent);
  CloseAll();
  RESTORE_EndJob(job_);
  const std::string d = root_ + "/d";
  struct stat first, second, st;
  ASSERT_EQ(stat((d + "/first").c_str(), &first), 0);
  ASSERT_EQ(stat((d + "/second").c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino) << "one file with two names";
  EXPECT_EQ(Contents(d + "/second"), "shared");
  char target[64] = {};
  EXPECT_GT(readlink((d + "/ln").c_str(), target, sizeof target), 0);
  EXPECT_STREQ(target, "../outside/secret");
  ASSERT_EQ(lstat((d + "/fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (getuid() == 0) {
    EXPECT_EQ(deviceCode, 0u);
    ASSERT_EQ(lstat((d + "/null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, static_cast<dev_t>(device));
  }
  ASSERT_EQ(stat(d.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u) << "the directory's mode once the job ends";
}

TEST_F(RestoreStream, ExistingTargetsAreKeptOrReplacedButNeverFollowed) {
  const Bytes stream = FileStream("new");
  std::ofstream(root_ + "/kept") << "old";
  EXPECT_EQ(Restore(root_ + "/kept", stream, 2), VORN_ERR_DATA_SET_NAME_IN_USE);
  EXPECT_EQ(Contents(root_ + "/kept"), "old");
  // A link at the name is replaced by the file, its target left alone.
  ASSERT_EQ(symlink((outside_ + "/secret").c_str(), (root_ + "/link").c_str()), 0);
  EXPECT_EQ(Restore(root_ + "/link", stream, 1), 0u);
  EXPECT_EQ(Contents(root_ + "/link"), "new");
  struct stat st;
  ASSERT_EQ(lstat((root_ + "/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ExpectOutsideUntouched();
}

// Streams an attacker could craft. Each must fail or stay inside the
// target; none may crash (the sanitizers watch).
TEST_F(RestoreStream, HostileStreamsStayInsideTheTarget) {
  const Bytes file = FileStream("x");
  // A symbolic link to the outside, then data sets through it.
  Stream escape;
  escape.Open(FILE_HEADER).Close(FILE_HEADER).Nfs(S_IFLNK | 0777, getuid(), getgid())
      .U32(NFS_LINK_ID, 5).U32(NFS_LINK_KIND, 2);
  const uint8_t on = 1, off = 0;
  escape.Field(NFS_HARD_LINK_PATHS, &on, 1).Text(NFS_HL_PATHNAME, outside_)
      .Close(NFS_HL_TERMINATOR).Field(NFS_HARD_LINK_PATHS, &off, 1).Close(NFS_CHARACTERISTICS)
      .Open(FILE_TRAILER).Close(FILE_TRAILER);
  EXPECT_EQ(Restore(root_ + "/out", escape.bytes), 0u);
  EXPECT_NE(Restore(root_ + "/out/planted", file), 0u) << "no walk through a restored link";

  // The stream's own path when the engine gives none.
  Stream byPath;
  byPath.Open(FILE_HEADER).Close(FILE_HEADER).Open(FULL_PATHS)
      .U32(VFS_NAME_SPACE_TYPE, 770).Text(VFS_PATH_NAME, root_ + "/../outside/planted")
      .Close(FULL_PATHS).Data("x").Open(FILE_TRAILER).Close(FILE_TRAILER);
  EXPECT_EQ(Restore("", byPath.bytes), VORN_ERR_INVALID_PATH);

  // Names from the engine.
  for (const std::string &name : {root_ + "/../outside/planted", root_ + "/./x"})
    EXPECT_EQ(Restore(name, file), VORN_ERR_INVALID_PATH) << name;

  // A link id the restore did not make: a plain file, no link.
  Stream foreign;
  foreign.Open(FILE_HEADER).Close(FILE_HEADER).Nfs(S_IFREG | 0644, getuid(), getgid())
      .U32(NFS_LINK_ID, 999).U32(NFS_LINK_KIND, 1).Field(NFS_HARD_LINK_PATHS, &on, 1)
      .Text(NFS_HL_PATHNAME, outside_ + "/secret").Close(NFS_HL_TERMINATOR)
      .Field(NFS_HARD_LINK_PATHS, &off, 1).Close(NFS_CHARACTERISTICS)
      .Data("mine").Open(FILE_TRAILER).Close(FILE_TRAILER);
  EXPECT_EQ(Restore(root_ + "/foreign", foreign.bytes), 0u);
  EXPECT_EQ(Contents(root_ + "/foreign"), "mine");

  struct Case {
    const char *what;
    Bytes stream;
    uint32_t code;
  };
  Bytes twice = Stream().Open(FILE_HEADER).Close(FILE_HEADER)
                    .Nfs(S_IFREG | 0644, 0, 0).Close(NFS_CHARACTERISTICS)
                    .Nfs(S_IFREG | 0644, 0, 0).Close(NFS_CHARACTERISTICS).bytes;
  Bytes order = Stream().Open(FILE_HEADER).Close(FILE_HEADER)
                    .Nfs(S_IFREG | 0644, 0, 0).Close(NFS_CHARACTERISTICS)
                    .Open(FULL_PATHS).Close(FULL_PATHS).bytes;
  Bytes noHeader = Stream().Open(CHARACTERISTICS).Close(CHARACTERISTICS).bytes;
  // A field that claims 2 GiB: kept only up to the section cap.
  Bytes huge = Stream().Open(FILE_HEADER).Close(FILE_HEADER).Open(CHARACTERISTICS).bytes;
  // OWNER_NAME in the long form, 0x80000000 bytes.
  const uint8_t claim[] = {0x81, 0x19, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0};
  huge.insert(huge.end(), std::begin(claim), std::end(claim));
  huge.resize(huge.size() + (5u << 20), 0);
  Bytes streamBeyond = Stream().Open(FILE_HEADER).Close(FILE_HEADER).Open(DATA_STREAM_HEADER)
                           .U32(DATA_STREAM_TYPE, 1).U32(DATA_STREAM_NUMBER, 0)
                           .U64(DATA_STREAM_SIZE, 1u << 20).U32(SPARSE_DATA_BLOCK_SIZE, 0)
                           .Close(DATA_STREAM_HEADER).bytes;
  Bytes after = file;
  Bytes extra = Stream().Nfs(S_IFREG | 04755, 0, 0).Close(NFS_CHARACTERISTICS).Data("later").bytes;
  after.insert(after.end(), extra.begin(), extra.end());
  const Case cases[] = {
      {"a section twice", twice, VORN_ERR_INVALID_DATA},
      {"sections out of order", order, VORN_ERR_INVALID_DATA},
      {"no data-set header", noHeader, VORN_ERR_INVALID_DATA},
      {"a section beyond the cap", huge, VORN_ERR_INVALID_DATA},
      {"a sparse stream without a block size", streamBeyond, VORN_ERR_INVALID_DATA},
      {"sections after the trailer", after, 0},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string path = root_ + "/case" + std::to_string(n++);
    EXPECT_EQ(Restore(path, c.stream), c.code) << c.what;
  }
  EXPECT_EQ(Contents(root_ + "/case5"), "x") << "nothing after the trailer is applied";
  // A truncated stream: no trailer, so the close would report it.
  bool trailer = true;
  Bytes cut(file.begin(), file.begin() + static_cast<long>(file.size() / 2));
  EXPECT_EQ(Restore(root_ + "/cut", {cut}, 1, 0, &trailer), 0u);
  EXPECT_FALSE(trailer);
  CloseAll();
  ExpectOutsideUntouched();
}

// The restore selection lists judge a data set by the paths of its stream.
TEST_F(RestoreStream, AnExcludedDataSetIsNotRestored) {
  void *list = nullptr;
  QZKRNameCursor *cursor = nullptr;
  const std::string excluded = root_ + "/skip";
  ASSERT_EQ(QZKRPutFirstName(&list, kNfs, 16, 0, nullptr, "/", excluded.c_str(), &cursor), 0u);
  QZKRCloseName(cursor);
  ASSERT_EQ(RESTORE_SetRestoreOptions(&connection_, 0, 0, list), 0u);
  free(list);
  auto stream = [](const std::string &path) {
    Stream s;
    s.Open(FILE_HEADER).Close(FILE_HEADER).Open(FULL_PATHS).U32(NAME_SPACE_TYPE, kNfs)
        .Text(PATH_NAME, path).Close(FULL_PATHS).Data("x").Open(FILE_TRAILER).Close(FILE_TRAILER);
    return s.bytes;
  };
  EXPECT_EQ(Restore(excluded, stream(excluded)), VORN_ERR_DATA_SET_EXCLUDED);
  EXPECT_FALSE(std::filesystem::exists(excluded));
  EXPECT_EQ(Restore(root_ + "/kept", stream(root_ + "/kept")), 0u);
  EXPECT_EQ(Contents(root_ + "/kept"), "x");
}

// The engine closes a parent while a child opened under it is still open:
// the child fails cleanly instead of reading the freed parent.
TEST_F(RestoreStream, AChildOutlivesItsClosedParent) {
  Stream dir;
  dir.Open(DIRECTORY_HEADER).Close(DIRECTORY_HEADER).Open(DIRECTORY_TRAILER).Close(DIRECTORY_TRAILER);
  ASSERT_EQ(Restore(root_ + "/p", dir.bytes), 0u);
  const uint32_t parent = open_.back();
  open_.clear();
  void *list = NameList("child");
  uint32_t child = 0;
  ASSERT_EQ(RESTORE_OpenDataSet(&connection_, parent, list, 1, &child), 0u);
  free(list);
  Close(parent);
  const Bytes stream = FileStream("x");
  EXPECT_EQ(RESTORE_WriteDataSet(&connection_, child, static_cast<uint32_t>(stream.size()),
                                 stream.data()),
            VORN_ERR_INVALID_DATA_SET_HANDLE);
  Close(child);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/p/child"));
}

// Children of two parents open at once, interleaved, each go into their
// own parent; and a child whose parent the engine closed after the child's
// file was made still finishes or takes its file away in that directory.
TEST_F(RestoreStream, ChildrenKeepTheirOwnParentsDirectory) {
  Stream dir;
  dir.Open(DIRECTORY_HEADER).Close(DIRECTORY_HEADER).Open(DIRECTORY_TRAILER).Close(DIRECTORY_TRAILER);
  ASSERT_EQ(Restore(root_ + "/p", dir.bytes), 0u);
  ASSERT_EQ(Restore(root_ + "/q", dir.bytes), 0u);
  const uint32_t p = open_[0], q = open_[1];
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(Restore("p" + n, {FileStream("p" + n)}, 1, p), 0u);
    ASSERT_EQ(Restore("q" + n, {FileStream("q" + n)}, 1, q), 0u);
  }
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(Contents(root_ + "/p/p" + n), "p" + n);
    EXPECT_EQ(Contents(root_ + "/q/q" + n), "q" + n);
  }
  // Made, then its parent closed, then the rest: kept; or failing: removed.
  const Bytes stream = FileStream(std::string(5000, 'k'));
  const size_t half = stream.size() - 100;
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    void *list = NameList(fail ? "gone" : "kept");
    uint32_t child = 0;
    ASSERT_EQ(RESTORE_OpenDataSet(&connection_, fail ? q : p, list,
                                  1 | RESTORE_MODE_DELETE_ON_FAILURE, &child),
              0u);
    free(list);
    ASSERT_EQ(RESTORE_WriteDataSet(&connection_, child, static_cast<uint32_t>(half), stream.data()),
              0u);
    Close(fail ? q : p);
    const Bytes bad(40, 0xEE);  // no section begins like this
    const Bytes &rest = fail ? bad : Bytes(stream.begin() + static_cast<long>(half), stream.end());
    const uint32_t code =
        RESTORE_WriteDataSet(&connection_, child, static_cast<uint32_t>(rest.size()), rest.data());
    EXPECT_EQ(code != 0, fail);
    Close(child);
  }
  open_.clear();
  EXPECT_EQ(Contents(root_ + "/p/kept"), std::string(5000, 'k'));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/q/gone"));
  ExpectOutsideUntouched();
}

// An ACL block of the NFS section: (tag, permissions, user name or "").
struct AclLine {
  uint32_t tag, permissions;
  const char *name;
};
Stream &Acl(Stream &s, uint32_t begin, uint32_t end, const std::vector<AclLine> &lines) {
  const uint8_t zero = 0;
  s.Field(begin, &zero, 1);
  for (const AclLine &line : lines) {
    s.U32(ACL_ENTRY_TAG, line.tag).U32(ACL_ENTRY_PERMISSIONS, line.permissions);
    if (line.name[0] != '\0') s.Text(NFS_OWNER_NAME, line.name);
  }
  return s.Close(end);
}

bool HasAccessAcl(const std::string &path) {
  return getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0 || errno != ENODATA;
}

mode_t ModeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A file gets exactly its stream's mode and ACL, however it was made: with
// its own mode where nothing is in the way, and without an ACL its
// directory passes on. A directory's default ACL is set when the restore
// leaves it; a file restored into it after that inherits one and must lose
// it again.
TEST_F(RestoreStream, FilesGetTheirModeAndACLWhateverTheirDirectoryPassesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (set-id bits, the owner of the ACL's user)";
  SwitchVfsACL = 1;
  ImportACLApis();
  if (!ACLApi.available) GTEST_SKIP() << "no ACL library";
  // The access ACL a backup takes of a file without an extended one: its mode.
  auto file = [&](mode_t mode, const std::string &data) {
    Stream s;
    s.Open(FILE_HEADER).Close(FILE_HEADER);
    s.Nfs(S_IFREG | mode, 0, 0);
    Acl(s, NFS_ACCESS_ACL_BEGIN, NFS_ACCESS_ACL_END,
        {{1, (mode >> 6) & 7u, ""}, {4, (mode >> 3) & 7u, ""}, {0x20, mode & 7u, ""}})
        .Close(NFS_CHARACTERISTICS);
    s.Data(data).Open(FILE_TRAILER).Close(FILE_TRAILER);
    return s.bytes;
  };
  Stream dir;
  dir.Open(DIRECTORY_HEADER).Close(DIRECTORY_HEADER).Nfs(S_IFDIR | 0755, 0, 0);
  Acl(dir, NFS_DEFAULT_ACL_BEGIN, NFS_DEFAULT_ACL_END,
      {{1, 7, ""}, {2, 6, "nobody"}, {4, 5, ""}, {0x10, 7, ""}, {0x20, 5, ""}})
      .Close(NFS_CHARACTERISTICS);
  dir.Open(DIRECTORY_TRAILER).Close(DIRECTORY_TRAILER);
  ASSERT_EQ(Restore(root_ + "/d", dir.bytes), 0u);

  const mode_t modes[] = {0644, 0600, 0755, 0444, 0666, 0640, 02755, 04711, 01777, 0};
  auto restoreAll = [&](const std::string &prefix) {
    for (mode_t mode : modes) {
      const std::string path = root_ + "/d/" + prefix + std::to_string(mode);
      SCOPED_TRACE(path);
      ASSERT_EQ(Restore(path, file(mode, "x")), 0u);
      EXPECT_EQ(ModeOf(path), mode);
      EXPECT_FALSE(HasAccessAcl(path));
      EXPECT_EQ(Contents(path), "x");
    }
  };
  restoreAll("before-");  // the directory has no default ACL yet
  ASSERT_EQ(Restore(root_ + "/elsewhere", file(0644, "y")), 0u);  // the restore leaves it
  ASSERT_TRUE(getxattr((root_ + "/d").c_str(), "system.posix_acl_default", nullptr, 0) > 0);
  restoreAll("after-");
  CloseAll();
}

}  // namespace
