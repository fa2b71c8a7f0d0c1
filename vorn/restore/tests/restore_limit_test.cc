// restore_limit_test.cc: the overflow list is bounded (here lowered to 3
// entries by compile definition) so that handle numbers stay inside the
// 16 bits of a handle; a refused open leaves nothing queued.

#include "restore_test_support.h"

namespace {

using namespace restore_test;

TEST_F(RestoreConnection, OpensBeyondTheOverflowLimitAreRefused) {
  uint32_t handle = 0;
  for (int i = 0; i < 64 + 3; ++i)
    ASSERT_EQ(Open("/var/tmp/restore/f" + std::to_string(i), &handle), 0u) << i;
  EXPECT_EQ(handle, Handle(68));
  EXPECT_EQ(Open("/var/tmp/restore/over", &handle), VORN_ERR_INTERNAL);
  EXPECT_EQ(handle, Handle(0xFFFF));
  EXPECT_EQ(job_->overflowCount, 3u);
  Close(Handle(67));
  ASSERT_EQ(Open("/var/tmp/restore/fits", &handle), 0u);
  EXPECT_EQ(handle, Handle(67));
}

}  // namespace
