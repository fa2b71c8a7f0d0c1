// tree_migration_test.cc: releasing the tree-to-tree hook.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "auth.h"

namespace {

// Checks how DeInitTreetoTreeMigration counts down and releases the hook held in the global
// TreetoTreeMigration. The fixture initialises that state before each of its tests and destroys it
// afterwards, while Install plants an end function that counts its calls.
int endCalls = 0;
int32_t CountingEnd(int32_t reserved) {
  EXPECT_EQ(reserved, 0);
  ++endCalls;
  // A release that ends nothing answers 0, so 77 shows that the end function's own result was
  // passed on.
  return 77;
}
int32_t NoMap(const char *, char *) { return 1; }

class TreetoTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitTreetoTreeMigration(), 0);
    endCalls = 0;
  }
  void TearDown() override { DestroyTreetoTreeMigration(); }
  static void Install(int32_t count) {
    TreetoTreeMigration.fptrMapTreeFDNtoTreeFDN = NoMap;
    TreetoTreeMigration.fptrEndTreeFDNMapping = CountingEnd;
    TreetoTreeMigration.referenceCount = count;
  }
};

TEST_F(TreetoTree, StartsEmptyAndAnIdleReleaseDoesNothing) {
  EXPECT_EQ(TreetoTreeMigration.referenceCount, 0);
  EXPECT_EQ(TreetoTreeMigration.useUTF8, 1u);
  EXPECT_EQ(TreetoTreeMigration.fptrMapTreeFDNtoTreeFDN, nullptr);
  EXPECT_EQ(DeInitTreetoTreeMigration(0), 0);
  EXPECT_EQ(DeInitTreetoTreeMigration(1), 0);  // forced, but no end function
  TreetoTreeMigration.fptrEndTreeFDNMapping = CountingEnd;
  EXPECT_EQ(DeInitTreetoTreeMigration(0), 0);  // count 0, not forced: untouched
  EXPECT_EQ(endCalls, 0);
  EXPECT_EQ(TreetoTreeMigration.fptrEndTreeFDNMapping, CountingEnd);
}

TEST_F(TreetoTree, TheLastReferenceEndsTheHook) {
  Install(2);
  // A real handle, because the final release hands it to dlclose.
  TreetoTreeMigration.library = dlopen("libm.so.6", RTLD_NOW);
  ASSERT_NE(TreetoTreeMigration.library, nullptr);
  EXPECT_EQ(DeInitTreetoTreeMigration(0), 0);
  EXPECT_EQ(TreetoTreeMigration.referenceCount, 1);
  EXPECT_EQ(endCalls, 0);
  // The count went from 2 to 1 above; this call takes it to 0 and ends the hook.
  EXPECT_EQ(DeInitTreetoTreeMigration(0), 77);
  EXPECT_EQ(endCalls, 1);
  EXPECT_EQ(TreetoTreeMigration.fptrMapTreeFDNtoTreeFDN, nullptr);
  EXPECT_EQ(TreetoTreeMigration.fptrEndTreeFDNMapping, nullptr);
  EXPECT_EQ(TreetoTreeMigration.library, nullptr);
}

TEST_F(TreetoTree, ForceEndsWhateverTheCount) {
  // The forced release lowers 5 to 4, then ends the hook anyway and resets the count to 0.
  Install(5);
  EXPECT_EQ(DeInitTreetoTreeMigration(1), 77);
  EXPECT_EQ(TreetoTreeMigration.referenceCount, 0);
  EXPECT_EQ(endCalls, 1);
}

TEST(TreetoTreeDown, WithoutTheLockNothingHappens) {
  // Runs without the fixture, so it removes the lock itself.
  DestroyTreetoTreeMigration();
  EXPECT_EQ(TreetoTreeMigration.lock, nullptr);
  EXPECT_EQ(DeInitTreetoTreeMigration(1), 0);
}

}  // namespace
