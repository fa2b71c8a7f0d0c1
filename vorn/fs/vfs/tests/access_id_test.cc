// access_id_test.cc: the identity bracket switches the thread's file-system
// ids and holds the access lock in between.

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <thread>

#include "fs_access_id.h"
#include "resource_list.h"
#include "vfs_fixture.h"
#include "vorn_error.h"

TEST_F(VfsTest, AccessIdSwitchesAndRestores) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  chmod(dir_.c_str(), 0777);
  ASSERT_EQ(SetFSAccessId(65534, 65534, "nobody"), 0u);
  EXPECT_EQ(setfsuid(static_cast<uid_t>(-1)), 65534);
  int fd = open(Path("made").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  // Another thread cannot enter a bracket while this one holds the lock.
  bool entered = false;
  std::thread other([&] {
    if (SetFSAccessId(0, 0, nullptr) == 0) { entered = true; UnSetFSAccessId(); }
  });
  usleep(50000);
  EXPECT_FALSE(entered);
  EXPECT_EQ(UnSetFSAccessId(), 0u);
  other.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(setfsuid(static_cast<uid_t>(-1)), 0);
  struct stat st;
  ASSERT_EQ(stat(Path("made").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
}

TEST(AccessId, WithoutTheLockNothingIsHeld) {
  TrackedMutex *saved = FileSystemAccessLock;
  FileSystemAccessLock = nullptr;
  EXPECT_EQ(SetFSAccessId(0, 0, nullptr), VORN_ERR_INTERNAL);
  FileSystemAccessLock = saved;
}
