// drav_first_contact_test.cc: the first contact reads the DRAV volume's
// status as the user and puts the thread's identity back.

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "auth.h"
#include "resource_list_fake.h"
#include "vorn_error.h"

namespace {

// Checks which paths the first contact reads, and under which file-system user id, by installing a
// recording function in place of its stat call. RecordingStat appends to the global statCalls,
// which SetUp empties before each test. The tests set up the fake resource list, run the first
// contact and compare the recorded calls with that list.
struct StatCall {
  std::string path;
  uint32_t fsUserId;
};
std::vector<StatCall> statCalls;

int RecordingStat(const char *path, struct stat *status) {
  // The id -1 is not valid, so setfsuid changes nothing and returns the id in force, which is the
  // one the stat below runs under.
  statCalls.push_back({path, static_cast<uint32_t>(setfsuid(static_cast<uid_t>(-1)))});
  return stat(path, status);
}

class DravFirstContact : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeResourceListSetUp();
    statCalls.clear();
    AUTH_SetDravStatFunction(RecordingStat);
  }
  void TearDown() override {
    AUTH_SetDravStatFunction(nullptr);
    FakeResourceListClear();
  }
};

TEST_F(DravFirstContact, ReadsTheVolumeAndAdminPathAsTheUser) {
  if (geteuid() != 0) GTEST_SKIP() << "switching the file-system user id needs root";
  char admin[] = "/_admin";
  FakeResourceListSetOne("/tmp", RESOURCE_KIND_VFS);  // not DRAV: never touched
  EXPECT_EQ(AUTH_InitDRAVFSAccess(4321), 0u);
  EXPECT_TRUE(statCalls.empty());

  FakeResourceListSetOne("/var/opt/dravvol", RESOURCE_KIND_DRAV);
  DravAdminMountPoint = admin;
  EXPECT_EQ(AUTH_InitDRAVFSAccess(4321), 0u);
  // The first call recorded nothing, so both entries come from the second.
  ASSERT_EQ(statCalls.size(), 2u);
  EXPECT_EQ(statCalls[0].path, "/var/opt/dravvol");
  EXPECT_EQ(statCalls[1].path, "/_admin");
  EXPECT_EQ(statCalls[0].fsUserId, 4321u);
  EXPECT_EQ(statCalls[1].fsUserId, 4321u);
  // The test runs as root, so the thread must be back at id 0.
  EXPECT_EQ(static_cast<uint32_t>(setfsuid(static_cast<uid_t>(-1))), 0u);
}

TEST_F(DravFirstContact, LockFailuresAreInternalErrors) {
  FakeResourceListSetOne("/var/opt/dravvol", RESOURCE_KIND_DRAV);
  FakeResourceListFailLock(true);
  EXPECT_EQ(AUTH_InitDRAVFSAccess(4321), VORN_ERR_INTERNAL);
  FakeResourceListFailLock(false);

  // Put back below, because the lock pointer is global and later tests need it.
  TrackedMutex *accessLock = FileSystemAccessLock;
  FileSystemAccessLock = nullptr;
  EXPECT_EQ(AUTH_InitDRAVFSAccess(4321), VORN_ERR_INTERNAL);
  FileSystemAccessLock = accessLock;
  EXPECT_TRUE(statCalls.empty());
}

}  // namespace
