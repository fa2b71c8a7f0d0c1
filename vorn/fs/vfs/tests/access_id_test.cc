// access_id_test.cc: the identity bracket switches the thread's file-system
// ids and holds the access lock in between.

#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <thread>
#include <vector>

#include <errno.h>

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

namespace {

struct HeldIds {
  uid_t user;
  gid_t group;
  std::vector<gid_t> groups;
};

HeldIds Held() {
  HeldIds held{static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))),
               static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))), {}};
  int count = getgroups(0, nullptr);
  held.groups.resize(static_cast<size_t>(count > 0 ? count : 0));
  if (count > 0) getgroups(count, held.groups.data());
  return held;
}

}  // namespace

// Brackets nest (a log written as the connection's user in the middle of
// work for a job, say): the end of an inner bracket gives the thread back
// the outer bracket's identity, never the agent's, and only the outermost
// end gives back the agent's ids and its empty group list.
TEST_F(VfsTest, AnInnerBracketGivesBackTheOuterIdentity) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  chmod(dir_.c_str(), 0755);  // root's: only root may make entries here
  ASSERT_EQ(SetFSAccessId(65534, 65534, "nobody"), 0u);
  const HeldIds user = Held();
  EXPECT_EQ(user.user, 65534u);
  EXPECT_EQ(user.group, 65534u);
  EXPECT_FALSE(user.groups.empty());

  for (uint32_t inner : {65534u, 0u}) {
    SCOPED_TRACE(inner);
    ASSERT_EQ(SetFSAccessId(inner, inner, nullptr), 0u);
    EXPECT_EQ(Held().user, inner);
    EXPECT_EQ(UnSetFSAccessId(), 0u);
    const HeldIds after = Held();
    EXPECT_EQ(after.user, 65534u);
    EXPECT_EQ(after.group, 65534u);
    EXPECT_EQ(after.groups, user.groups);
    // Still the user's rights: a root directory refuses a new entry.
    errno = 0;
    EXPECT_LT(open(Path("as-user").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600), 0);
    EXPECT_EQ(errno, EACCES);
  }
  EXPECT_EQ(UnSetFSAccessId(), 0u);
  const HeldIds agent = Held();
  EXPECT_EQ(agent.user, 0u);
  EXPECT_EQ(agent.group, 0u);
  EXPECT_TRUE(agent.groups.empty());
  // The agent's own work between brackets runs as the agent.
  int fd = open(Path("as-agent").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  struct stat st;
  ASSERT_EQ(stat(Path("as-agent").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

// A switch the kernel refuses (here: a thread without the privilege to
// switch) leaves the thread as it was and holds nothing.
TEST_F(VfsTest, ARefusedSwitchLeavesTheThreadAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // Capabilities are per thread: only the thread that drops one loses it.
  // Without CAP_SETUID the user id is refused (after the groups were set);
  // without CAP_SETGID the groups are.
  for (int dropped : {CAP_SETUID, CAP_SETGID}) {
    SCOPED_TRACE(dropped);
    std::thread refused([dropped] {
      struct __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      struct __user_cap_data_struct data[2]{};
      ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
      data[0].effective &= ~(1u << dropped);
      ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
      const uint32_t code = SetFSAccessId(65534, 65534, nullptr);
      const HeldIds held = Held();
      if (code == 0) UnSetFSAccessId();  // a bracket taken in error is left again
      EXPECT_EQ(code, VORN_ERR_INTERNAL);
      EXPECT_EQ(held.user, 0u);
      EXPECT_EQ(held.group, 0u);
      EXPECT_TRUE(held.groups.empty());
    });
    refused.join();
  }
  // Nothing held: this thread gets in at once.
  ASSERT_EQ(SetFSAccessId(65534, 65534, nullptr), 0u);
  EXPECT_EQ(UnSetFSAccessId(), 0u);
}
