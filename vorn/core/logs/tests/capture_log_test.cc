// capture_log_test.cc: the restore capture log is written only while the
// switch is on, as {u32 length, bytes} records appended to a file relative to
// the working directory.

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "agent_globals.h"
#include "error_log.h"
#include "logs_test_support.h"

namespace {

class CaptureLogTest : public LogsTest {
 protected:
  void SetUp() override {
    LogsTest::SetUp();
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(Root().c_str()), 0);
  }
  void TearDown() override {
    SwitchLogWriteBuffers = 0;
    ASSERT_EQ(chdir(cwd_), 0);
    LogsTest::TearDown();
  }
  char cwd_[PATH_MAX] = {};
};

std::string Record(const std::string &bytes) {
  uint32_t n = static_cast<uint32_t>(bytes.size());
  return std::string(reinterpret_cast<const char *>(&n), sizeof n) + bytes;
}

TEST_F(CaptureLogTest, OffDoesNothing) {
  SwitchLogWriteBuffers = 0;
  EXPECT_EQ(LogWriteBuffer("ODS", 3), 0);
  EXPECT_FALSE(Exists(Root() + "/SYS:"));
}

TEST_F(CaptureLogTest, OnAppendsLengthPrefixedRecords) {
  SwitchLogWriteBuffers = 1;
  EXPECT_EQ(LogWriteBuffer("ODS", 3), -1);  // no such directory here
  ASSERT_EQ(mkdir("SYS:", 0755), 0);
  ASSERT_EQ(mkdir("SYS:/SYSTEM", 0755), 0);
  ASSERT_EQ(mkdir("SYS:/SYSTEM/VORN", 0755), 0);
  const std::string data("\0\1\2data", 7);
  EXPECT_EQ(LogWriteBuffer("ODS", 3), 0);
  EXPECT_EQ(LogWriteBuffer(data.data(), 7), 0);
  EXPECT_EQ(LogWriteBuffer("CDS", 3), 0);
  EXPECT_EQ(LogWriteBuffer(nullptr, 4), -1);
  EXPECT_EQ(ReadWholeFile(Root() + "/" + CAPTURE_LOG_PATH), Record("ODS") + Record(data) + Record("CDS"));
}

}  // namespace
