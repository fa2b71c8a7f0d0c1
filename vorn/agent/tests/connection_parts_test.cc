// connection_parts_test.cc: what a connection owns, in-process: the job list
// (numbers, growth, limit), the skipped-data-set records, the two logs and
// the deletion of a connection that workers still hold. Runs in the test
// sandbox because the logs are files in the agent's temporary directory.

#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backup_job.h"
#include "connection.h"
#include "error_log.h"
#include "krvut_names.h"
#include "resource_list.h"
#include "shared_counter.h"
#include "sized_alloc.h"
#include "temp_file.h"
#include "vorn_error.h"

namespace {

bool InSandbox() {
  const char *flag = getenv("KRV_SANDBOX");
  return flag != nullptr && strcmp(flag, "1") == 0;
}

// The bytes a log holds for its reader.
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

class ConnectionParts : public ::testing::Test {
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
    ASSERT_EQ(QZKRPutOneName(&resources_, 2, 0, 0, nullptr, "/", "/tmp"), 0u);
  }
  void TearDown() override {
    if (connection_ != nullptr) {
      EXPECT_EQ(DeleteConnection(connection_), 0u);
    }
    VORNResourceShutdown();
    free(resources_);
  }
  Connection *connection_ = nullptr;
  void *resources_ = nullptr;  // what a backup job scans
};

TEST_F(ConnectionParts, PopulateMakesLocksLogsTableAndList) {
  EXPECT_NE(connection_->paramsLock, nullptr);
  EXPECT_NE(connection_->logLock, nullptr);
  EXPECT_NE(connection_->linkTableLock, nullptr);
  EXPECT_NE(connection_->linkTable, nullptr);
  EXPECT_EQ(connection_->jobCapacity, 64u);
  EXPECT_EQ(connection_->errorLog.tag, TEMP_FILE_TAG);
  EXPECT_EQ(connection_->skippedLog.tag, TEMP_FILE_TAG);
  EXPECT_STRNE(connection_->errorLog.path, connection_->skippedLog.path);
}

// The connect's restore job in slot 1 carries number 2; backup jobs then
// take 1 and 3.
TEST_F(ConnectionParts, JobNumbersFollowTheLowestFreeSlot) {
  uint32_t code = 1;
  JobRecord *first = CONN_CreateJob(connection_, nullptr, nullptr, nullptr, JOB_MODE_RESTORE, &code);
  JobRecord *restore =
      CONN_CreateJob(connection_, nullptr, nullptr, nullptr, JOB_MODE_RESTORE, &code);
  ASSERT_NE(restore, nullptr);
  ASSERT_EQ(CONN_DeleteJobFromJobList(connection_, first), 0u);
  EXPECT_EQ(restore->jobNumber, 2u);
  JobRecord *a = CONN_CreateJob(connection_, resources_, nullptr, nullptr, JOB_MODE_BACKUP, &code);
  JobRecord *b = CONN_CreateJob(connection_, resources_, nullptr, nullptr, JOB_MODE_BACKUP, &code);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(a->jobNumber, 1u);
  EXPECT_EQ(b->jobNumber, 3u);
  EXPECT_EQ(connection_->jobCount, 3u);
  EXPECT_EQ(JOB_FindJob(connection_, 0x00030005u), b);

  EXPECT_EQ(CONN_DeleteJobFromJobList(connection_, a), 0u);
  EXPECT_EQ(CONN_DeleteJobFromJobList(connection_, a), VORN_ERR_INTERNAL);  // gone already
  EXPECT_EQ(CONN_DeleteJobFromJobList(connection_, nullptr), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(CONN_DeleteJobFromJobListByID(connection_, 0), VORN_ERR_INTERNAL);  // empty slot
  EXPECT_EQ(CONN_DeleteJobFromJobListByID(connection_, 64), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(CONN_DeleteJobFromJobListByID(connection_, 2), 0u);
  EXPECT_EQ(connection_->jobCount, 1u);
  EXPECT_EQ(CONN_InsertJobIntoJobList(nullptr, restore, &code), VORN_ERR_INVALID_CONNECTION);
}

TEST_F(ConnectionParts, FullListGrowsBySixtyFourUpToTheLimit) {
  std::vector<JobRecord *> jobs;
  uint32_t code = 0;
  for (int i = 0; i < 65; ++i)
    jobs.push_back(CONN_CreateJob(connection_, resources_, nullptr, nullptr, JOB_MODE_BACKUP, &code));
  ASSERT_NE(jobs.back(), nullptr);
  EXPECT_EQ(connection_->jobCapacity, 128u);
  EXPECT_EQ(jobs.back()->jobNumber, 65u);
  EXPECT_EQ(jobs[10]->jobNumber, 11u);  // the old entries were kept

  // A list at 32,704 entries, all in use, cannot take another job.
  CONN_DestroyJobList(connection_);
  ASSERT_EQ(CONN_CreateJobList(connection_), 0u);
  JobRecord placeholder{};
  MemFree(connection_->jobs);
  connection_->jobCapacity = 32704;
  connection_->jobs = static_cast<JobRecord **>(MemCalloc(32704, sizeof(JobRecord *)));
  for (uint32_t i = 0; i < 32704; ++i) connection_->jobs[i] = &placeholder;
  connection_->jobCount = 32704;
  EXPECT_EQ(CONN_ExtendJobList(connection_), VORN_ERR_INTERNAL);
  uint32_t slot = 0;
  JobRecord extra{};
  EXPECT_EQ(CONN_InsertJobIntoJobList(connection_, &extra, &slot), VORN_ERR_INTERNAL);
  EXPECT_EQ(extra.jobNumber, 0u);
  for (uint32_t i = 0; i < 32704; ++i) connection_->jobs[i] = nullptr;  // not ours to destroy
}

// A one-name list of the framework's layout.
std::vector<uint8_t> NameList(const char *name) {
  void *list = nullptr;
  EXPECT_EQ(QZKRPutOneName(&list, 0, 0, 0, ":", "/", name), 0u);
  uint16_t size = 0;
  memcpy(&size, list, 2);
  std::vector<uint8_t> bytes(static_cast<uint8_t *>(list), static_cast<uint8_t *>(list) + size);
  free(list);
  return bytes;
}

TEST(SkippedDataSetRecord, ReasonAtByteFivePlusTenAndLeadSizePlusTwoBytes) {
  std::vector<uint8_t> list = NameList("VOL1:dir/file");
  ASSERT_EQ(list[5], 12);
  void *record = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(CONN_BuildSkippedDataSetRecord(list.data(), 0x1234ABCD, &record, &length), 0u);
  uint16_t lead = 0, first = 0;
  memcpy(&lead, list.data() + 2, 2);
  memcpy(&first, record, 2);
  EXPECT_EQ(length, lead + 2u);
  EXPECT_EQ(first, length);
  int32_t reason = 0;
  memcpy(&reason, static_cast<uint8_t *>(record) + 22, 4);
  EXPECT_EQ(reason, 0x1234ABCD);
  EXPECT_EQ(memcmp(static_cast<uint8_t *>(record) + 2, list.data() + 2, 20), 0);
  QZKRNameInfo info{};
  ASSERT_EQ(QZKRGetOneName(record, length, &info), 0u);  // readers take it as a list
  EXPECT_STREQ(info.name, "VOL1:dir/file");
  MemFree(record);
}

// Offsets come from the list: a record must stay inside size + 6 bytes.
TEST(SkippedDataSetRecord, RefusesListsWhoseOffsetsLeaveTheCopy) {
  struct Case {
    uint16_t size, lead;
    uint8_t tagBase;
    uint32_t expected;
  };
  const Case cases[] = {
      {8, 4, 0, 0},                              // reason at 10 to 14 fits in 14
      {6, 4, 0, VORN_ERR_INVALID_PARAMETER},     // reason at 10 to 14 passes 12
      {6, 4, 255, VORN_ERR_INVALID_PARAMETER},   // reason far past the copy
      {40, 60, 12, VORN_ERR_INVALID_PARAMETER},  // record longer than the copy
      {40, 44, 12, 0},                           // exactly size + 6
      {4, 2, 0, VORN_ERR_INVALID_PARAMETER},     // shorter than a header
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> list(std::max<uint16_t>(c.size, 6), 0);
    memcpy(list.data(), &c.size, 2);
    memcpy(list.data() + 2, &c.lead, 2);
    list[5] = c.tagBase;
    void *record = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(CONN_BuildSkippedDataSetRecord(list.data(), 7, &record, &length), c.expected)
        << c.size << " " << c.lead << " " << int(c.tagBase);
    MemFree(record);
  }
  void *record = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(CONN_BuildSkippedDataSetRecord(nullptr, 7, &record, &length),
            VORN_ERR_INVALID_PARAMETER);
}

TEST_F(ConnectionParts, LogsCarryRecordsAndEntriesAndGoAtDeletion) {
  std::vector<uint8_t> a = NameList("/home/a"), b = NameList("/home/b");
  CONN_LogSkippedDataSetNameList(connection_, a.data(), 5);
  CONN_LogSkippedDataSetNameList(connection_, b.data(), 6);
  CONN_LogSkippedDataSetNameList(connection_, nullptr, 6);  // only a debug line
  std::string skipped = ReadLog(&connection_->skippedLog);
  // Records follow one another; each reads back as a one-name list.
  QZKRNameInfo info{};
  ASSERT_EQ(QZKRGetOneName(skipped.data(), skipped.size(), &info), 0u);
  EXPECT_STREQ(info.name, "/home/a");
  uint16_t firstLength = 0;
  memcpy(&firstLength, skipped.data(), 2);
  ASSERT_LT(firstLength, skipped.size());
  ASSERT_EQ(QZKRGetOneName(skipped.data() + firstLength, skipped.size() - firstLength, &info), 0u);
  EXPECT_STREQ(info.name, "/home/b");

  LogError(&connection_->errorLog, connection_->logLock, 8, 33, "VOL1:dir");
  std::string entry = ReadLog(&connection_->errorLog);
  ASSERT_GT(entry.size(), 28u);
  EXPECT_EQ(entry.substr(24, 4), "\r\n  ");
  EXPECT_EQ(entry.substr(entry.size() - 4), "\r\n\r\n");

  // Re-creation empties both into new files.
  EXPECT_EQ(CONN_RecreateLogs(connection_), 0u);
  EXPECT_EQ(connection_->errorLog.total, 0u);
  EXPECT_EQ(connection_->skippedLog.total, 0u);
  EXPECT_EQ(ReadLog(&connection_->errorLog), "");

  std::string errorPath = connection_->errorLog.path;
  std::string skippedPath = connection_->skippedLog.path;
  EXPECT_EQ(DeleteConnection(connection_), 0u);
  connection_ = nullptr;
  EXPECT_NE(access(errorPath.c_str(), F_OK), 0);
  EXPECT_NE(access(skippedPath.c_str(), F_OK), 0);
}

// A worker that still runs for a deleted connection keeps the record alive;
// its decrement frees it (the sanitizer sees any use after free).
TEST_F(ConnectionParts, LastWorkerOutFreesADeletedConnection) {
  Connection *connection = connection_;
  connection_ = nullptr;
  CONN_IncrementUseCount(connection);
  EXPECT_EQ(DeleteConnection(connection), 0u);
  EXPECT_EQ(Counter_Get(&connection->useCount), 1u);  // still readable
  EXPECT_EQ(connection->jobs, nullptr);               // what it owned is gone
  std::thread worker([connection] { CONN_DecrementUseCount(connection); });
  worker.join();
}

}  // namespace
