// signature_test.cc: the signature bytes, the check on an open descriptor,
// and the VFS open of a data set the mail support applies to.

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "quillpost.h"
#include "vfs_fixture.h"
#include "vorn_error.h"

namespace {

constexpr uint32_t kReadWrite = 0x80000019u;

// Ten bytes: a leading byte, then the nine signature bytes with the version
// pair at file offsets 8 and 9.
std::string Header(const char *magic, uint8_t first, uint8_t second) {
  std::string bytes = "X";
  bytes += magic;
  bytes += "abcd";
  bytes += static_cast<char>(first);
  bytes += static_cast<char>(second);
  return bytes;
}

TEST(QuillpostSignature, MagicAndVersionPairs) {
  struct Case {
    const char *magic;
    uint8_t first, second;
    int32_t expected;
  } cases[] = {
      {"ZKQ", 11, 21, 1}, {"ZKQ", 11, 20, 1}, {"ZKQ", 31, 20, 1}, {"ZKQ", 31, 21, 1},
      {"ZKQ", 0, 22, 1},  {"ZKQ", 31, 22, 0}, {"ZKQ", 20, 11, 0}, {"ZKq", 31, 20, 0},
      {"KQZ", 31, 20, 0},
  };
  for (const Case &c : cases) {
    std::string bytes = Header(c.magic, c.first, c.second);
    EXPECT_EQ(IsQuillpostDBSignature(reinterpret_cast<const uint8_t *>(bytes.data()) + 1),
              c.expected)
        << c.magic << " " << int{c.first} << "," << int{c.second};
  }
  EXPECT_EQ(IsQuillpostDBSignature(nullptr), 0);
}

class QuillpostCheck : public VfsTest {
 protected:
  // Runs the check on a descriptor of a file with `data`, left at offset 5.
  uint32_t Check(const std::string &data, uint32_t *flags, off_t *offsetAfter) {
    WriteFile("db", data);
    int fd = open(Path("db").c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    lseek(fd, 5, SEEK_SET);
    FileOrDirHandle handle{};
    handle.flags = *flags;
    uint32_t result = QP_FS_VFS_CheckForQuillpostDatabaseSignature(&handle, fd);
    *offsetAfter = lseek(fd, 0, SEEK_CUR);
    close(fd);
    *flags = handle.flags;
    return result;
  }
};

TEST_F(QuillpostCheck, DescriptorCheckSetsOrClearsAndRewinds) {
  const uint32_t start = QP_FLAG_SUPPORTED | QP_FLAG_CHECK_PENDING | QP_FLAG_DATABASE_PATH;
  struct Case {
    std::string data;
    uint32_t flags;
  } cases[] = {
      {Header("ZKQ", 31, 20) + "rest of the database", start | QP_FLAG_SIGNATURE},
      {Header("ZKQ", 31, 20), start | QP_FLAG_SIGNATURE},  // exactly ten bytes
      {Header("ZKQ", 31, 22) + "rest", start & ~QP_FLAG_CHECK_PENDING},
      {Header("ZKQ", 31, 20).substr(0, 9), start},  // one byte short: nothing changes
      {"", start},
  };
  for (const Case &c : cases) {
    uint32_t flags = start;
    off_t offset = -1;
    EXPECT_EQ(Check(c.data, &flags, &offset), 0u) << c.data.size();
    EXPECT_EQ(flags, c.flags) << c.data.size();
    EXPECT_EQ(offset, 0) << c.data.size();
  }
}

TEST_F(QuillpostCheck, UnreadableDescriptorIsAReadError) {
  WriteFile("db", Header("ZKQ", 31, 20));
  int fd = open(Path("db").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  FileOrDirHandle handle{};
  handle.flags = QP_FLAG_SUPPORTED | QP_FLAG_CHECK_PENDING;
  EXPECT_EQ(QP_FS_VFS_CheckForQuillpostDatabaseSignature(&handle, fd), VORN_ERR_READ_FILE);
  EXPECT_EQ(handle.flags, QP_FLAG_SUPPORTED | QP_FLAG_CHECK_PENDING);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
  close(fd);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);  // cannot seek
  EXPECT_EQ(QP_FS_VFS_CheckForQuillpostDatabaseSignature(&handle, pipeEnds[0]),
            VORN_ERR_READ_FILE);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  EXPECT_EQ(QP_FS_VFS_CheckForQuillpostDatabaseSignature(&handle, -1), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(QP_FS_VFS_CheckForQuillpostDatabaseSignature(nullptr, 0), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(handle.flags, QP_FLAG_SUPPORTED | QP_FLAG_CHECK_PENDING);
}

// A verified database is opened without the whole-file lock (the backup
// path locks one byte while it reads); any other file of a mail job is
// locked as usual; without the mail support nothing is checked.
TEST_F(QuillpostCheck, VfsOpenOfAMailJobsDataSet) {
  struct Case {
    std::string data;
    uint32_t flagsBefore, flagsAfter;
    uint8_t lockState;
  } cases[] = {
      {Header("ZKQ", 11, 21) + "data", 0x3, 0x3 | QP_FLAG_SIGNATURE | QP_FLAG_VERIFIED_OPEN,
       FS_LOCK_STATE_NONE},
      {Header("ZKQ", 11, 22) + "data", 0x3, 0x1, FS_LOCK_STATE_LOCKF},
      {Header("ZKQ", 11, 21) + "data", 0x2, 0x2, FS_LOCK_STATE_LOCKF},
  };
  for (const Case &c : cases) {
    WriteFile("db", c.data);
    FileOrDirHandle *h = MakeHandle(Path("db"));
    h->flags = c.flagsBefore;
    ScanEntry *e = Describe(Path("db"), h);
    ASSERT_EQ(FS_VFS_Open(h, kReadWrite, FS_PRIMARY_DATA_STREAM, e, 0, 6), 0u);
    EXPECT_EQ(h->flags, c.flagsAfter) << c.flagsBefore;
    EXPECT_EQ(h->streams[0].lockState, c.lockState) << c.flagsBefore;
    EXPECT_EQ(lseek(h->streams[0].handle.vfs.fd, 0, SEEK_CUR), 0);
    EXPECT_EQ(FS_VFS_Close(h, 0), 0u);
  }
}

}  // namespace
