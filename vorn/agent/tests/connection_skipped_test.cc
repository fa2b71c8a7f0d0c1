// connection_skipped_test.cc: the skipped-data-set entry of a job's current
// path, in-process against a populated connection. Runs in the test sandbox
// because the log is a file in the agent's temporary directory.

#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "backup_job.h"
#include "connection.h"
#include "convert_name_space.h"
#include "krvut_names.h"
#include "resource_list.h"
#include "sized_alloc.h"
#include "temp_file.h"

namespace {

bool InSandbox() {
  const char *flag = getenv("KRV_SANDBOX");
  return flag != nullptr && strcmp(flag, "1") == 0;
}

std::string ReadLog(TempFile *log) {
  std::string bytes(log->total, '\0');
  uint32_t saved = log->offset;
  log->offset = 0;
  void *destination = bytes.data();
  uint32_t wanted = log->total, count = 0;
  EXPECT_EQ(ReadTempFile(log, 0, &destination, &wanted, &count), 0u);
  log->offset = saved;
  bytes.resize(count);
  return bytes;
}

int32_t ReasonOf(const std::string &record) {
  int32_t reason = 0;
  memcpy(&reason, record.data() + static_cast<uint8_t>(record[5]) + 10, 4);
  return reason;
}

class SkippedDataSetName : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InSandbox()) GTEST_FAIL() << "run through tests/sandbox/krv-sandbox";
    // A connection checks its resources against the list the agent keeps.
    ResourceListConfigure("Linux", 0);
    ASSERT_EQ(VORNResourceInit(), 0u);
    connection_ = static_cast<Connection *>(MemCalloc(1, sizeof(Connection)));
    connection_->tag = CONNECTION_TAG;
    connection_->errorLog.fd = connection_->skippedLog.fd = -1;
    ASSERT_EQ(CONN_Populate(connection_, 0), 0u);
    job_ = static_cast<JobRecord *>(MemCalloc(1, sizeof(JobRecord) + SCAN_CONTROL_SIZE));
    job_->connection = connection_;
    job_->scanControlRoom = SCAN_CONTROL_SIZE;
    job_->scanControl = reinterpret_cast<ScanControl *>(job_->scanControlCopy);
    job_->scanControl->createSkippedDataSetsFile = 1;
  }
  void TearDown() override {
    MemFree(job_);
    if (connection_ != nullptr) {
      EXPECT_EQ(DeleteConnection(connection_), 0u);
    }
    VORNResourceShutdown();
  }
  // The one record the log holds, read back as a one-name list.
  std::string OnlyRecord(QZKRNameInfo *info) {
    std::string log = ReadLog(&connection_->skippedLog);
    EXPECT_GE(log.size(), 6u);
    if (log.size() < 6) return log;
    uint16_t length = 0;
    memcpy(&length, log.data(), 2);
    EXPECT_EQ(length, log.size());
    EXPECT_EQ(QZKRGetOneName(log.data(), log.size(), info), 0u);
    return log;
  }
  Connection *connection_ = nullptr;
  JobRecord *job_ = nullptr;
};

TEST_F(SkippedDataSetName, DirectoryIsLoggedInUtf8WithTheReason) {
  wchar_t path[] = L"/srv/d\u00e9j\u00e0/";
  job_->scanState.currentPath = path;
  job_->scanState.nameSpace = NAME_SPACE_NFS;
  CONN_LogSkippedDataSetName(connection_, job_, 0xFFFDFFB1u, 0);
  job_->scanState.currentPath = nullptr;
  QZKRNameInfo info{};
  std::string record = OnlyRecord(&info);
  EXPECT_EQ(info.nameSpace, NAME_SPACE_UTF8_BASE + NAME_SPACE_NFS);
  EXPECT_STREQ(info.name, "/srv/d\xc3\xa9j\xc3\xa0/");
  EXPECT_STREQ(info.pathSeparator, "/");
  EXPECT_EQ(ReasonOf(record), static_cast<int32_t>(0xFFFDFFB1u));
}

TEST_F(SkippedDataSetName, EntryIsLoggedAsItsNfsBytePath) {
  char path[] = "/srv/data/fifo";
  job_->scanState.entry.linuxPath = path;
  CONN_LogSkippedDataSetName(connection_, job_, 0, 1);
  job_->scanState.entry.linuxPath = nullptr;
  QZKRNameInfo info{};
  std::string record = OnlyRecord(&info);
  EXPECT_EQ(info.nameSpace, NAME_SPACE_NFS);
  EXPECT_STREQ(info.name, "/srv/data/fifo");
  EXPECT_EQ(info.count, 3u);
  EXPECT_EQ(ReasonOf(record), 0);
}

// Nothing lands in the log: the flag clear, no path held, an unknown
// `which`, and no job.
TEST_F(SkippedDataSetName, NothingIsWrittenWithoutFlagOrPath) {
  wchar_t wide[] = L"/srv/";
  char bytes[] = "/srv/x";
  job_->scanState.currentPath = wide;
  job_->scanState.entry.linuxPath = bytes;
  job_->scanControl->createSkippedDataSetsFile = 0;
  CONN_LogSkippedDataSetName(connection_, job_, 5, 0);
  CONN_LogSkippedDataSetName(connection_, job_, 5, 1);
  job_->scanControl->createSkippedDataSetsFile = 1;
  CONN_LogSkippedDataSetName(connection_, job_, 5, 2);
  CONN_LogSkippedDataSetName(connection_, nullptr, 5, 0);
  CONN_LogSkippedDataSetName(nullptr, job_, 5, 0);
  job_->scanState.currentPath = nullptr;
  job_->scanState.entry.linuxPath = nullptr;
  CONN_LogSkippedDataSetName(connection_, job_, 5, 0);  // no directory path
  CONN_LogSkippedDataSetName(connection_, job_, 5, 1);  // null NFS path
  job_->scanControl = nullptr;
  CONN_LogSkippedDataSetName(connection_, job_, 5, 0);
  EXPECT_EQ(connection_->skippedLog.total, 0u);
}

// The longest Linux path is logged whole; a path too long for a name list
// is refused by the list builder and leaves the log as it was.
TEST_F(SkippedDataSetName, LongestPathWholeAndOverlongPathDropped) {
  std::string longest = "/" + std::string(4094, 'p');  // PATH_MAX less its terminator
  job_->scanState.entry.linuxPath = longest.data();
  CONN_LogSkippedDataSetName(connection_, job_, 9, 1);
  QZKRNameInfo info{};
  std::string record = OnlyRecord(&info);
  EXPECT_EQ(info.nameLength, longest.size());
  EXPECT_EQ(std::string(info.name), longest);
  EXPECT_EQ(ReasonOf(record), 9);

  uint32_t before = connection_->skippedLog.total;
  std::string overlong = "/" + std::string(70000, 'q');
  job_->scanState.entry.linuxPath = overlong.data();
  CONN_LogSkippedDataSetName(connection_, job_, 9, 1);
  std::wstring wideOverlong = L"/" + std::wstring(70000, L'q');
  job_->scanState.currentPath = wideOverlong.data();
  CONN_LogSkippedDataSetName(connection_, job_, 9, 0);
  job_->scanState.entry.linuxPath = nullptr;
  job_->scanState.currentPath = nullptr;
  EXPECT_EQ(connection_->skippedLog.total, before);
}

}  // namespace
