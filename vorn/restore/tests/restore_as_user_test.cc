// restore_as_user_test.cc: a restore for a user other than root makes and
// changes entries with that user's rights only, while the agent's own work
// between and inside the data sets (its log) goes on with its own.

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "restore_stream_fixture.h"

namespace {

using namespace restore_test;

constexpr uint32_t kUser = 65534;  // nobody: no right to the fixture's directories

// A file of the user, with a further data stream a Linux file has no place
// for: the restore writes a line to the connection's log in its middle.
Bytes UsersFile(const std::string &data) {
  Stream s;
  s.Open(FILE_HEADER).Close(FILE_HEADER);
  s.Nfs(S_IFREG | 0640, kUser, kUser).Close(NFS_CHARACTERISTICS);
  s.Data(data).Data("fork", 1, "MAC_RF");
  s.Open(FILE_TRAILER).Close(FILE_TRAILER);
  return s.bytes;
}

uid_t OwnerOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

class RestoreAsUser : public RestoreStream {
 protected:
  void SetUp() override {
    RestoreStream::SetUp();
    // Root's directories the user may pass through but not write, and one
    // directory of the user's own.
    chmod(base_.c_str(), 0755);
    chmod(root_.c_str(), 0755);
    mine_ = root_ + "/mine";
    ASSERT_EQ(mkdir(mine_.c_str(), 0700), 0);
    ASSERT_EQ(chown(mine_.c_str(), kUser, kUser), 0);
  }
  void As(uint32_t user) {
    job_->userId = user;
    job_->groupId = user;
    connection_.userId = connection_.fsUserId = user;
    connection_.fsGroupId = user;
  }
  // What the calling thread holds between calls: the agent's own identity.
  void ExpectTheAgentsIdentity() {
    EXPECT_EQ(setfsuid(static_cast<uid_t>(-1)), 0);
    EXPECT_EQ(setfsgid(static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(getgroups(0, nullptr), 0);
    // The agent's own file, in a directory only root may write.
    const std::string own = root_ + "/agent-log";
    const int fd = open(own.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "x", 1), 1);
    close(fd);
    EXPECT_EQ(OwnerOf(own), 0u);
  }
  std::string mine_;
};

TEST_F(RestoreAsUser, TheUsersRightsForItsEntriesTheAgentsForItsOwnWork) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  As(kUser);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string n = std::to_string(round);
    // In the user's own directory: made, the user's, and the log line written.
    ASSERT_EQ(Restore(mine_ + "/ok" + n, UsersFile("data" + n)), 0u);
    EXPECT_EQ(Contents(mine_ + "/ok" + n), "data" + n);
    EXPECT_EQ(OwnerOf(mine_ + "/ok" + n), kUser);
    EXPECT_EQ(Count(TakeLog(), "Open Data Stream failed for"), 1u);
    ExpectTheAgentsIdentity();
    // In root's directory: refused, nothing made.
    EXPECT_EQ(Restore(root_ + "/refused" + n, UsersFile("no")), VORN_ERR_CREATE_FILE);
    EXPECT_NE(access((root_ + "/refused" + n).c_str(), F_OK), 0);
    ExpectTheAgentsIdentity();
  }
  // Root may write there, in the same job.
  As(0);
  ASSERT_EQ(Restore(root_ + "/by-root", UsersFile("root")), 0u);
  EXPECT_EQ(Contents(root_ + "/by-root"), "root");
  EXPECT_EQ(Count(TakeLog(), "Open Data Stream failed for"), 1u);
  ExpectTheAgentsIdentity();
}

}  // namespace
