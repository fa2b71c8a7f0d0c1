// The MAC and NFS characteristics sections. NFS: real entries in a scratch
// directory of the build tree (a regular file, a directory with a default
// ACL, a symbolic link, a FIFO, a device, a file with two names), their
// entry information from the Linux layer, their ACLs and ext2 flags through
// the libraries the agent binds, their link records from the link
// handling; also the DRAV form, missing names and records, and every room
// up to exactly enough. MAC: the template patched from the record.

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "owner_name_cache.h"
#include "agent_globals.h"
#include "backup_unit_calls.h"
#include "connection.h"
#include "fs_table.h"
#include "hard_link.h"
#include "section_fixture.h"
#include "sidf_characteristics.h"
#include "sidf_templates.h"
#include "sidf_vocabulary.h"
#include "vfs.h"
#include "vorn_error.h"
#include "zinfo.h"

namespace {

using sidftest::Bytes;
using sidftest::Field;
using sidftest::TestBuffer;
using sidftest::TestDataSet;
using sidftest::Walk;

// These tests write the NFS and MAC characteristics of real directory entries and compare them
// with sections built separately from the template, lstat, the user and group databases and direct
// ioctl calls. The suite setup binds the tables, templates and libraries, and each test gets its
// own scratch directory, connection and job. VfsEntry turns a path into a data set, and Nfs writes
// its section into a buffer. An expected section starts with NfsHead, grows by the Append helpers
// and ends with CloseNfs, which has to come last because it computes the offset from the length
// reached. Link records are present only after DSET_ManageLinkBackups has run or a test has filled
// them in.
constexpr uint32_t kUnknownId = 54321;  // no user or group of this id here

// Widens byte by byte without decoding, so the text has to be ASCII.
std::wstring Wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }

void Append(Bytes &out, std::initializer_list<uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
void AppendLittle(Bytes &out, uint64_t value, int width) {
  // Low byte first, padded with zeros to the width: 6 in four bytes becomes 06 00 00 00.
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// A name field of the NFS section: FID 82 80 xx, the name with its zero.
void AppendText(Bytes &out, std::initializer_list<uint8_t> fid, const std::string &text) {
  out.insert(out.end(), fid.begin(), fid.end());
  // The size counts the terminating zero, so "target" is written with size 7. One size byte in the
  // short form covers names of up to 126 characters.
  out.push_back(static_cast<uint8_t>(text.size() + 1));
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}
// Returns a copy, so patching an expected section leaves the shared template as it is. The
// templates have to be initialized first.
Bytes TemplateOf(uint32_t kind) {
  const uint8_t *bytes = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(SIDF_GetTemplate(kind, &bytes, &length), 0u);
  return Bytes(bytes, bytes + length);
}
// Overwrites bytes already in the vector and does not extend it, so the position plus the width
// has to lie within the current size.
void PutLittle(Bytes &out, uint32_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The NFS template patched with an entry's lstat values (the Linux layer's
// first-creator flag 0xFF), and the fields after it.
Bytes NfsHead(const struct stat &st) {
  Bytes section = TemplateOf(PREFORMAT_SIDF_NFS);
  PutLittle(section, SIDF_NFS_FILE_ACCESS_MODE, st.st_mode, 4);
  PutLittle(section, SIDF_NFS_GROUP_OWNER_ID, st.st_gid, 4);
  // The field has four bytes, so only the low 32 bits of the device number are compared;
  // makedev(1, 3) is 0x103 and fits.
  PutLittle(section, SIDF_NFS_RDEVICE, static_cast<uint32_t>(st.st_rdev), 4);
  PutLittle(section, SIDF_NFS_NUMBER_OF_LINKS, st.st_nlink, 4);
  section[SIDF_NFS_FIRST_CREATOR_FLAG] = 0xFF;
  PutLittle(section, SIDF_NFS_USER_ID, st.st_uid, 4);
  return section;
}
void CloseNfs(Bytes &section) {
  // The offset counts from the end of its own four bytes to the closing field, so it is patched
  // before that field is appended. With the offset at byte 6 and 206 bytes so far, it would be 206
  // - 10 = 196.
  PutLittle(section, SIDF_NFS_OFFSET_TO_END, section.size() - (SIDF_NFS_OFFSET_TO_END + 4), 4);
  Append(section, {0x80, 0x80, 0x0A, 0x00});
}
// Ends the entry with an empty name, which fits the owner, group, mask and other entries. Entries
// for a named user or group are checked through AclBlocks instead.
void AppendAclEntry(Bytes &out, uint32_t tag, uint32_t permissions) {
  Append(out, {0x82, 0x80, 0x0F, 0x04});
  AppendLittle(out, tag, 4);
  Append(out, {0x82, 0x80, 0x17, 0x04});
  AppendLittle(out, permissions, 4);
  Append(out, {0x82, 0x80, 0x0B, 0x00});
}
// The same field with value 1 and then 0 brackets the link list; with no link there is nothing
// between the two.
void AppendNoLinks(Bytes &out) {
  Append(out, {0x80, 0xF0, 0x01, 0x01, 0x01, 0x80, 0xF0, 0x01, 0x01, 0x00});
}
// The id and the kind stand before the bracketed list, and the path with its owner, group and mode
// inside it. The id is written in four bytes, so it has to be below 2^32.
void AppendLinks(Bytes &out, uint64_t id, uint32_t kind, const std::string &path,
                 const struct stat &st) {
  Append(out, {0x82, 0x80, 0x09, 0x04});
  AppendLittle(out, id, 4);
  Append(out, {0x82, 0x80, 0x0A, 0x04});
  AppendLittle(out, kind, 4);
  Append(out, {0x80, 0xF0, 0x01, 0x01, 0x01});
  AppendText(out, {0x80, 0x80, 0x0B}, path);
  Append(out, {0x80, 0x80, 0x0C, 0x04});
  AppendLittle(out, st.st_uid, 4);
  Append(out, {0x80, 0xF2, 0x07});
  AppendLittle(out, st.st_gid, 4);
  Append(out, {0x80, 0xF2, 0x08});
  AppendLittle(out, st.st_mode, 4);
  Append(out, {0x80, 0x80, 0x0D, 0x00, 0x80, 0xF0, 0x01, 0x01, 0x00});
}
std::string UserName(uid_t uid) {
  // The record lives in storage that the next lookup may overwrite, so the name is copied into a
  // string at once. An id without a name gives an empty string.
  struct passwd *pw = getpwuid(uid);
  return pw != nullptr ? pw->pw_name : "";
}
std::string GroupName(gid_t gid) {
  struct group *gr = getgrgid(gid);
  return gr != nullptr ? gr->gr_name : "";
}
uint32_t Ext2Flags(const std::string &path) {
  // O_NONBLOCK keeps the open from waiting on the entry. Asking the kernel directly makes the
  // expected value independent of the library the section uses.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  // The request is declared with a long but the kernel stores an int, so the variable has to start
  // at zero.
  long flags = 0;
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
  close(fd);
  return static_cast<uint32_t>(flags);
}

// The entries of the ACL blocks of a section: (tag, permissions, name).
using AclEntry = std::tuple<uint32_t, uint32_t, std::string>;
std::map<uint32_t, std::vector<AclEntry>> AclBlocks(const Bytes &section) {
  std::map<uint32_t, std::vector<AclEntry>> blocks;
  // Zero means outside an ACL block. The file's own user name uses the same FID as the names in
  // ACL entries, and this state keeps it from being taken for one.
  uint32_t open = 0;
  for (const Field &f : Walk(section)) {
    if (f.fid == NFS_ACCESS_ACL_BEGIN || f.fid == NFS_DEFAULT_ACL_BEGIN) {
      open = f.fid;
      // Creates the block even if no entry follows, so that an empty ACL can be told from a
      // missing one.
      blocks[open];
    } else if (f.fid == NFS_ACCESS_ACL_END || f.fid == NFS_DEFAULT_ACL_END) {
      open = 0;
    } else if (open != 0 && f.fid == ACL_ENTRY_TAG) {
      // A tag starts a new entry; the permissions and the name that follow go into the last one,
      // so the tag has to come first.
      blocks[open].emplace_back(static_cast<uint32_t>(sidftest::LittleEndian(f.data)), 0, "");
    } else if (open != 0 && f.fid == ACL_ENTRY_PERMISSIONS) {
      std::get<1>(blocks[open].back()) = static_cast<uint32_t>(sidftest::LittleEndian(f.data));
    } else if (open != 0 && f.fid == NFS_OWNER_NAME && !f.data.empty()) {
      // Drops the terminating zero. An empty name field is passed over, and the entry keeps "".
      std::get<2>(blocks[open].back()) = std::string(f.data.begin(), f.data.end() - 1);
    }
  }
  return blocks;
}
// Log text is wrapped, possibly in the middle of a path, so both sides of a comparison go through
// this. The cast is needed because isspace is undefined for negative values other than EOF.
std::string Squeezed(const std::string &text) {
  std::string out;
  for (char ch : text)
    if (!isspace(static_cast<unsigned char>(ch))) out += ch;
  return out;
}
// Returns the first match, or null if the field is absent. The pointer refers into the vector,
// which has to outlive it.
const Field *FieldOf(const std::vector<Field> &fields, uint32_t fid) {
  for (const Field &f : fields)
    if (f.fid == fid) return &f;
  return nullptr;
}

// A data set for a real entry on the Linux table, selected in the NFS name
// space, with its primary stream's path and the layer's entry information.
class VfsEntry {
 public:
  VfsEntry(const std::string &path, JobRecord *job) : path_(path) {
    ds_.SetTable(&VFSFSTable);
    ds_.Select(2, Wide(path));
    ds_.SetFullPath(Wide(path));
    ds_.SetLinuxPath(path);
    ds_->kind = DSET_KIND_BACKUP;
    ds_->job = job;
    ds_->logLock = TrackedMutex_Create("VornDSetLogErrorLock");
    ds_->byteFullPath = sidftest::ByteCopy(path);
    auto *streams = static_cast<StreamEntry *>(MemCalloc(1, sizeof(StreamEntry)));
    // With -1 the ACL and flags are read by path; a test that wants them read through a descriptor
    // puts one here.
    streams[0].handle.vfs.fd = -1;
    streams[0].handle.vfs.path = sidftest::ByteCopy(path);
    ds_->fileHandle.streams = streams;
    ds_->fileHandle.streamCount = 1;
    EXPECT_EQ(lstat(path.c_str(), &st_), 0) << path;
    // The data set and its handle each carry the directory flag, and the two are kept equal.
    ds_->isDirectory = ds_->fileHandle.isDirectory = S_ISDIR(st_.st_mode) ? 1 : 0;
    // Comes last because it works from the handle, whose stream and directory flag have to be in
    // place.
    EXPECT_EQ(FS_VFS_GetInfo(&ds_->fileHandle, ZINFO_MASK_SCAN, 8192, ds_->entryInfo), 0u);
  }
  ~VfsEntry() {
    // Read back from the handle, not remembered from the constructor, since link handling may have
    // dropped the streams in between.
    StreamEntry *streams = ds_->fileHandle.streams;
    if (streams != nullptr) MemFree(streams[0].handle.vfs.path);
    MemFree(streams);
    // ds_ is destroyed after this body, so it must not find a pointer to the freed streams.
    ds_->fileHandle.streams = nullptr;
    MemFree(ds_->byteFullPath);
    DSET_FreeLinkRecord(ds_.get());
  }
  DataSetRecord *get() { return ds_.get(); }
  DataSetRecord *operator->() { return ds_.get(); }
  const struct stat &st() const { return st_; }
  std::string ReadLog() const { return ds_.ReadLog(); }

 private:
  std::string path_;
  TestDataSet ds_;
  struct stat st_ {};
};

class NfsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FS_InitFSTables();
    JOB_FillFSTableSlots();
    // NfsHead and the MAC test copy these templates, so they have to exist before the first test.
    ASSERT_EQ(SIDF_InitPreFormatBuffers(), 0u);
    // The ACL switch is turned on before the library is bound and stays on for the whole suite.
    SwitchVfsACL = 1;
    ImportACLApis();
    ImportExt2Apis();
  }
  static void TearDownTestSuite() {
    UnloadACLApis();
    UnloadExt2Apis();
    SIDF_FreePreFormatBuffers();
  }

  void SetUp() override {
    // A library that cannot be bound fails the test here, with a clear message, before a missing
    // ACL or flag field would show up as a byte difference.
    ASSERT_TRUE(ACLApi.available) << "the ACL library cannot be bound";
    ASSERT_NE(Ext2Api.fgetflags, nullptr) << "the ext2 flag library cannot be bound";
    // The result is ignored because the directory may be left from an earlier run; if it could not
    // be made at all, mkdtemp fails next.
    mkdir(NFS_SCRATCH_DIR, 0755);
    std::string pattern = std::string(NFS_SCRATCH_DIR) + "/nfs_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // mkdtemp replaces the XXXXXX inside the string, so the name is taken only after the call.
    dir_ = pattern;
    connection_.linkTableLock = TrackedMutex_Create("VORN link table Serializiation Lock");
    ASSERT_EQ(HL_AllocTable(&connection_.linkTable), 0u);
    job_.connection = &connection_;
    job_.scanControl = &scanControl_;
  }
  void TearDown() override {
    OwnerNameCache_Destroy(job_.ownerNames);  // the job's destruction frees it in the agent
    // The records go first, then the table, and the lock that belongs to the table last.
    HL_ClearTable(connection_.linkTable);
    HL_FreeTable(&connection_.linkTable);
    TrackedMutex_Destroy(connection_.linkTableLock);
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }

  std::string PathOf(const std::string &name) const { return dir_ + "/" + name; }
  std::string MakeFile(const std::string &name, mode_t mode = 0640) {
    const std::string path = PathOf(name);
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, mode);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, "data", 4), 4);
    close(fd);
    // open applies the umask to the mode: under 077, 0640 would become 0600 and change the
    // expected ACL. chmod sets the mode exactly.
    chmod(path.c_str(), mode);
    return path;
  }
  // A failed assertion leaves only this helper, so the calling test is marked as failed but runs
  // on.
  void Run(const std::string &command) { ASSERT_EQ(system(command.c_str()), 0) << command; }

  // The NFS section written into a roomy buffer.
  Bytes Nfs(VfsEntry &entry, uint32_t expectCode = 0) {
    // 64 KiB holds the sections written through this helper, so a growth request here counts as a
    // failure unless it is the expected code.
    TestBuffer buffer(65536);
    EXPECT_EQ(SIDF_BackupNFSCharacteristics(&connection_, buffer.get(), entry.get()), expectCode);
    return buffer.Used();
  }

  std::string dir_;
  Connection connection_{};
  ScanControl scanControl_{};
  JobRecord job_{};
};

TEST_F(NfsTest, RegularFileCarriesItsMetadataNamesMinimalAclAndFlags) {
  const std::string path = MakeFile("plain", 0640);
  VfsEntry entry(path, &job_);
  const struct stat &st = entry.st();

  Bytes expected = NfsHead(st);
  AppendText(expected, {0x82, 0x80, 0x0B}, UserName(st.st_uid));
  AppendText(expected, {0x82, 0x80, 0x0C}, GroupName(st.st_gid));
  // Without an ACL of its own the file has the minimal ACL of its mode.
  Append(expected, {0x82, 0x80, 0x10, 0x01, 0x00});
  // Mode 0640 read as an ACL: owner (tag 1) gets 6, group (tag 4) gets 4 and others (tag 32) get
  // 0.
  AppendAclEntry(expected, 1, 6);
  AppendAclEntry(expected, 4, 4);
  AppendAclEntry(expected, 32, 0);
  Append(expected, {0x82, 0x80, 0x11, 0x00});
  Append(expected, {0x82, 0x80, 0x0E, 0x04});
  AppendLittle(expected, Ext2Flags(path), 4);
  AppendNoLinks(expected);
  CloseNfs(expected);

  const Bytes written = Nfs(entry);
  EXPECT_EQ(written, expected);
  sidftest::ExpectOffsetLandsOnClose(written);
}

TEST_F(NfsTest, DirectoryGetsAccessAndDefaultAclsWithNamedEntries) {
  const std::string dir = PathOf("dir");
  ASSERT_EQ(mkdir(dir.c_str(), 0750), 0);
  const std::string named = UserName(0);
  // setfacl computes the mask as the union of the group class. The rwx of the unknown user raises
  // it to 7, while r-x, r-x and r-- alone would give 5. The mask of 7 expected below thus shows
  // that leaving out the entry does not change the mask.
  Run("setfacl -m u:0:r-x,u:" + std::to_string(kUnknownId) + ":rwx,g:0:r-- '" + dir + "'");
  Run("setfacl -d -m u::rwx,g::r-x,o::---,u:0:rw- '" + dir + "'");
  VfsEntry entry(dir, &job_);

  const Bytes written = Nfs(entry);
  const auto blocks = AclBlocks(written);
  ASSERT_EQ(blocks.size(), 2u);
  // The entry of a user without a name here is left out; the mask stays.
  EXPECT_EQ(blocks.at(NFS_ACCESS_ACL_BEGIN),
            (std::vector<AclEntry>{{1, 7, ""}, {2, 5, named}, {4, 5, ""}, {8, 4, GroupName(0)},
                                   {16, 7, ""}, {32, 0, ""}}));
  // Here the mask is the union of rw- for the named user and r-x for the group: 6 | 5 = 7.
  EXPECT_EQ(blocks.at(NFS_DEFAULT_ACL_BEGIN),
            (std::vector<AclEntry>{{1, 7, ""}, {2, 6, named}, {4, 5, ""}, {16, 7, ""},
                                   {32, 0, ""}}));
  sidftest::ExpectOffsetLandsOnClose(written);

  // A file never gets a default-ACL block, whatever its handle holds.
  VfsEntry file(MakeFile("inside"), &job_);
  EXPECT_EQ(AclBlocks(Nfs(file)).count(NFS_DEFAULT_ACL_BEGIN), 0u);
}

TEST_F(NfsTest, OpenEntryIsReadThroughItsDescriptor) {
  // A file with a named ACL entry and the no-dump flag, a directory with a
  // default ACL: the section written with the entry's descriptor open is
  // the section written by path.
  const std::string file = MakeFile("flagged", 0640);
  Run("setfacl -m u:0:rwx '" + file + "'");
  {
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    long flags = 0;
    ASSERT_EQ(ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
    // Added to the flags just read, since setting them replaces the whole set.
    flags |= FS_NODUMP_FL;
    ASSERT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
    close(fd);
  }
  const std::string dir = PathOf("dir");
  ASSERT_EQ(mkdir(dir.c_str(), 0750), 0);
  Run("setfacl -m u:0:r-x '" + dir + "'");
  Run("setfacl -d -m u::rwx,g::r-x,o::---,u:0:rw- '" + dir + "'");
  for (const std::string &path : {file, dir}) {
    SCOPED_TRACE(path);
    VfsEntry entry(path, &job_);
    const Bytes byPath = Nfs(entry);
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    entry->fileHandle.streams[0].handle.vfs.fd = fd;
    EXPECT_EQ(Nfs(entry), byPath);
    // Taken out of the handle before it is closed, so the entry does not keep a descriptor number
    // that may be reused.
    entry->fileHandle.streams[0].handle.vfs.fd = -1;
    close(fd);
  }

  // Another file put in the open file's place: the descriptor still names
  // the file that was opened, and its ACL and flags are the ones written.
  VfsEntry entry(file, &job_);
  // Taken by path while the name still leads to the original file; this is the reference for the
  // comparison after the rename.
  const Bytes before = Nfs(entry);
  EXPECT_EQ(Ext2Flags(file) & FS_NODUMP_FL, static_cast<uint32_t>(FS_NODUMP_FL));
  // Has to be opened before the rename, as the descriptor stays with the file it was opened on.
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  const std::string other = MakeFile("other", 0640);
  ASSERT_EQ(rename(other.c_str(), file.c_str()), 0);
  // Without this difference, the equality below would hold even if the descriptor were ignored.
  ASSERT_NE(Nfs(entry), before);  // by path: the other file's ACL and flags
  entry->fileHandle.streams[0].handle.vfs.fd = fd;
  EXPECT_EQ(Nfs(entry), before);
  entry->fileHandle.streams[0].handle.vfs.fd = -1;
  close(fd);
}

TEST_F(NfsTest, SymbolicLinkCarriesItsTargetAndNoAclOrFlags) {
  MakeFile("target");
  const std::string link = PathOf("link");
  ASSERT_EQ(symlink("target", link.c_str()), 0);
  // Gives the target a named ACL entry, so an ACL read through the link would add a block and
  // break the byte comparison.
  Run("setfacl -m u:0:rwx '" + PathOf("target") + "'");
  VfsEntry entry(link, &job_);
  entry->openMode = 0x200000;  // link targets asked for: the streams stay
  ASSERT_EQ(DSET_ManageLinkBackups(entry.get()), 0u);
  ASSERT_EQ(entry->link.kind, LINK_KIND_SYMBOLIC);

  const struct stat &st = entry.st();
  Bytes expected = NfsHead(st);
  AppendText(expected, {0x82, 0x80, 0x0B}, UserName(st.st_uid));
  AppendText(expected, {0x82, 0x80, 0x0C}, GroupName(st.st_gid));
  // A symbolic link is written with id 0 and the target text exactly as stored, relative here;
  // owner, group and mode are those of the link itself.
  AppendLinks(expected, 0, LINK_KIND_SYMBOLIC, "target", st);
  CloseNfs(expected);
  EXPECT_EQ(Nfs(entry), expected);
}

TEST_F(NfsTest, SpecialFilesCarryTheirModeAndDevice) {
  const std::string fifo = PathOf("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    uint32_t major, minor;
  };
  std::vector<Case> cases = {{fifo, 0, 0}};
  const std::string device = PathOf("device");
  // Making a device node takes root and a file system that allows it; otherwise the FIFO is the
  // only case.
  if (geteuid() == 0 && mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
    cases.push_back({device, 1, 3});
  for (const Case &c : cases) {
    VfsEntry entry(c.path, &job_);
    const Bytes written = Nfs(entry);
    const std::vector<Field> fields = Walk(written);
    const Field *mode = FieldOf(fields, NFS_FILE_ACCESS_MODE);
    const Field *rdev = FieldOf(fields, NFS_RDEVICE);
    ASSERT_TRUE(mode != nullptr && rdev != nullptr);
    EXPECT_EQ(sidftest::LittleEndian(mode->data), entry.st().st_mode) << c.path;
    const auto number = static_cast<dev_t>(sidftest::LittleEndian(rdev->data));
    EXPECT_EQ(major(number), c.major) << c.path;
    EXPECT_EQ(minor(number), c.minor) << c.path;
    // The access ACL belongs to the inode; ext2 flags only to files and
    // directories, so the field is left out rather than sent unread.
    EXPECT_EQ(AclBlocks(written).count(NFS_ACCESS_ACL_BEGIN), 1u) << c.path;
    EXPECT_EQ(FieldOf(fields, NFS_EXT2_FLAGS), nullptr) << c.path;
    sidftest::ExpectOffsetLandsOnClose(written);
  }
  // Reached only after the FIFO has been checked. The skip records that the device numbers were
  // not.
  if (cases.size() == 1) GTEST_SKIP() << "no device node could be made";
}

TEST_F(NfsTest, HardLinkedNamesCarryTheFirstNameMet) {
  const std::string first = MakeFile("first");
  const std::string second = PathOf("second");
  ASSERT_EQ(link(first.c_str(), second.c_str()), 0);

  VfsEntry a(first, &job_);
  ASSERT_EQ(DSET_ManageLinkBackups(a.get()), 0u);
  ASSERT_EQ(a->link.kind, LINK_KIND_HARD);
  const uint64_t inode = a.st().st_ino;
  // AppendLinks writes the id in four bytes, so a larger inode number would make the expected
  // bytes wrong.
  ASSERT_LT(inode, 1ull << 32);
  Bytes links;
  AppendLinks(links, inode, LINK_KIND_HARD, first, a.st());
  Bytes written = Nfs(a);
  // The link fields come last before the 4-byte closing field, so they are cut out from the end,
  // whatever precedes them.
  EXPECT_EQ(Bytes(written.end() - 4 - links.size(), written.end() - 4), links);
  a->stateFlags |= DSET_F_END_DELIVERED;  // read to the end: the name is recorded
  ASSERT_EQ(DSET_UpdateHardLink(a.get()), 0u);

  VfsEntry b(second, &job_);
  ASSERT_EQ(DSET_ManageLinkBackups(b.get()), 0u);
  links.clear();
  // The entry is the second name, but the path has to be the first one, which the update above put
  // into the connection's table.
  AppendLinks(links, inode, LINK_KIND_HARD, first, b.st());
  written = Nfs(b);
  EXPECT_EQ(Bytes(written.end() - 4 - links.size(), written.end() - 4), links);
  sidftest::ExpectOffsetLandsOnClose(written);

  // An identity beyond 32 bits travels whole.
  b->link.linkId = 0x100000000ull | inode;
  const std::vector<Field> fields = Walk(Nfs(b));
  const Field *id = FieldOf(fields, NFS_LINK_ID);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->data.size(), 8u);
  EXPECT_EQ(sidftest::LittleEndian(id->data), 0x100000000ull | inode);
}

TEST_F(NfsTest, NamesThatCannotBeFoundAreWrittenEmpty) {
  VfsEntry entry(MakeFile("orphan"), &job_);
  // Changed only in the record; the file keeps its real owner, so no privilege is needed.
  entry->entryInfo->unixUid = kUnknownId;
  entry->entryInfo->unixGid = kUnknownId;
  ASSERT_EQ(getpwuid(kUnknownId), nullptr);
  ASSERT_EQ(getgrgid(kUnknownId), nullptr);
  const Bytes written = Nfs(entry);
  Bytes names;
  // Both name fields follow the template directly and have size 0, without even a terminating
  // zero.
  Append(names, {0x82, 0x80, 0x0B, 0x00, 0x82, 0x80, 0x0C, 0x00});
  EXPECT_EQ(Bytes(written.begin() + SIDF_NFS_TEMPLATE_SIZE,
                  written.begin() + SIDF_NFS_TEMPLATE_SIZE + names.size()),
            names);
}

TEST_F(NfsTest, DravEntryGetsTheTemplateAndTheEmptyLinkListOnly) {
  VfsEntry entry(MakeFile("drav"), &job_);
  // Swapped in after the constructor, so the entry information still comes from the Linux layer
  // and NfsHead, with its flag of 0xFF, still applies.
  entry.get()->fsTable = reinterpret_cast<const FSTableView *>(&DRAVFSTable);
  Bytes expected = NfsHead(entry.st());
  AppendNoLinks(expected);
  CloseNfs(expected);
  EXPECT_EQ(Nfs(entry), expected);
}

TEST_F(NfsTest, MissingPrimaryStreamPathFailsTheSection) {
  VfsEntry entry(MakeFile("nopath"), &job_);
  StreamEntry *streams = entry->fileHandle.streams;
  char *path = streams[0].handle.vfs.path;
  streams[0].handle.vfs.path = nullptr;
  Nfs(entry, VORN_ERR_INVALID_PATH);
  // Put back so that the destructor frees it.
  streams[0].handle.vfs.path = path;
}

TEST_F(NfsTest, RecordsThatCannotBePackedCostTheSectionAndLogMessage46) {
  struct Case {
    uint64_t mask;
    bool nfs;
    const char *label;
  };
  // Each case clears the mask bit for the part of the record its section is packed from. The label
  // is also the file name, so the path in the message can be built from it.
  for (const Case &c : {Case{ZINFO_MASK_SCAN & ~ZINFO_MASK_UNIX, true, "NFS"},
                        Case{ZINFO_MASK_SCAN & ~ZINFO_MASK_MAC, false, "MACINTOSH"}}) {
    VfsEntry entry(MakeFile(c.label), &job_);
    entry->entryInfo->mask = c.mask;
    TestBuffer buffer(4096);
    const uint32_t code =
        c.nfs ? SIDF_BackupNFSCharacteristics(&connection_, buffer.get(), entry.get())
              : SIDF_BackupMACCharacteristics(&connection_, buffer.get(), entry.get());
    // Success with nothing written: only this section is lost, and the log entry is the sole trace
    // of it.
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(buffer->used, 0u);
    // The entry is wrapped at 76 columns: compare without white space.
    const std::string log = Squeezed(entry.ReadLog());
    EXPECT_NE(log.find(Squeezed("Error 0xfffdffb1 occurred while the program attempted to scan "
                                "information that is specific to the " +
                                std::string(c.label) + " name space of " + PathOf(c.label))),
              std::string::npos)
        << entry.ReadLog();
  }
}

TEST_F(NfsTest, EveryRoomShortOfTheSectionAsksForGrowth) {
  VfsEntry entry(MakeFile("room"), &job_);
  const Bytes whole = Nfs(entry);
  // Includes the exact size, which has to succeed. The same entry is used for each attempt, so a
  // failed one must leave it fit for the next.
  for (uint32_t room = 0; room <= whole.size(); ++room) {
    TestBuffer buffer(room);
    const uint32_t code = SIDF_BackupNFSCharacteristics(&connection_, buffer.get(), entry.get());
    if (room < whole.size()) {
      ASSERT_EQ(code, VORN_ERR_UINT64_OVERFLOW) << room;
    } else {
      ASSERT_EQ(code, 0u);
      EXPECT_EQ(buffer.Used(), whole);
    }
  }
}

// A section bigger than three growths of the buffer (here a hard-link path
// of 20,000 characters) is written whole; it used to fail the data set.
TEST_F(NfsTest, GroupGrowsTheBufferUntilTheNfsSectionFits) {
  VfsEntry entry(MakeFile("long"), &job_);
  // One slash and 19,999 letters make 20,000 characters. The link record is filled in by hand, so
  // no such path has to exist on disk.
  const std::wstring path = L"/" + std::wstring(19999, L'p');
  entry->link.kind = LINK_KIND_HARD;
  entry->link.linkCount = 2;
  entry->link.target = sidftest::WideCopy(path);
  // Far smaller than the path alone, so the group has to grow the buffer repeatedly before the
  // section fits.
  TestBuffer buffer(512);
  ASSERT_EQ(SIDF_BackupCharacteristics(&connection_, buffer.get(), entry.get(), 0, ScanControl{}),
            0u);
  const Bytes group = buffer.Used();
  const std::vector<Field> fields = Walk(group);
  size_t open = fields.size(), close = fields.size();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].fid != NFS_CHARACTERISTICS) continue;
    // The section opens and closes with the same FID, so the first occurrence is the start and a
    // later one the end.
    if (open == fields.size()) open = i;
    else close = i;
  }
  // `close` is set only after `open`, so this one check covers both.
  ASSERT_LT(close, fields.size());
  // The closing field is 4 bytes, three of FID and a zero size, and belongs to the section that is
  // cut out.
  const Bytes section(group.begin() + fields[open].at, group.begin() + fields[close].at + 4);
  sidftest::ExpectOffsetLandsOnClose(section);
  const Field *hardLinkPath = FieldOf(fields, NFS_HL_PATHNAME);
  ASSERT_NE(hardLinkPath, nullptr);
  EXPECT_EQ(hardLinkPath->data.size(), path.size() + 1);
}

TEST_F(NfsTest, MacSectionIsTheTemplatePatchedFromTheRecord) {
  VfsEntry entry(MakeFile("mac"), &job_);
  zInfo *info = entry->entryInfo;
  // Without this bit the section would be dropped and logged, as in the test for records that
  // cannot be packed.
  info->mask |= ZINFO_MASK_MAC;
  // The bytes differ from each other, 1 to 32 here and A0 to A5 below, so a shifted or shortened
  // copy shows up.
  for (int i = 0; i < 32; ++i) info->finderInfo[i] = static_cast<uint8_t>(i + 1);
  for (int i = 0; i < 6; ++i) info->proDOSInfo[i] = static_cast<uint8_t>(0xA0 + i);
  info->directoryRightsMask = 0x01020304;

  Bytes expected = TemplateOf(PREFORMAT_SIDF_MAC);
  ASSERT_EQ(expected.size(), SIDF_MAC_TEMPLATE_SIZE);
  for (int i = 0; i < 32; ++i) expected[SIDF_MAC_FINDER_INFO + i] = static_cast<uint8_t>(i + 1);
  for (int i = 0; i < 6; ++i) expected[SIDF_MAC_PRO_DOS_INFO + i] = static_cast<uint8_t>(0xA0 + i);
  PutLittle(expected, SIDF_MAC_DIR_RIGHTS_MASK, 0x01020304, 4);

  // One byte too few must leave the buffer unused, with no partial section in it; the exact size
  // must be enough.
  for (uint32_t room : {SIDF_MAC_TEMPLATE_SIZE - 1, SIDF_MAC_TEMPLATE_SIZE}) {
    TestBuffer buffer(room);
    const uint32_t code = SIDF_BackupMACCharacteristics(&connection_, buffer.get(), entry.get());
    if (room < SIDF_MAC_TEMPLATE_SIZE) {
      EXPECT_EQ(code, VORN_ERR_UINT64_OVERFLOW);
      EXPECT_EQ(buffer->used, 0u);
    } else {
      EXPECT_EQ(code, 0u);
      EXPECT_EQ(buffer.Used(), expected);
      sidftest::ExpectOffsetLandsOnClose(buffer.Used());
    }
  }
}

}  // namespace
