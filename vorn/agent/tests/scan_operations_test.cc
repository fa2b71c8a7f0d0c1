// scan_operations_test.cc: the scan operations in-process, on a connection
// in the table, with the real job records and scan ring. A small producer
// takes the scan worker's place in the ring: it queues the entries of a
// table as data sets (on the engine's thread for a synchronous step, up to
// a full ring otherwise) and then ends the scan.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "backup_job.h"
#include "connection.h"
#include "debug_log.h"
#include "krvut_names.h"
#include "scan_operations.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

// One scripted data set: the path becomes its name, and the directory flag decides the attributes,
// the parent flag and the wide path that MakeDataSet fills in.
struct Entry {
  std::string path;
  bool directory;
  uint64_t size;
};

// The script and its position are globals because the producer is installed as a plain function
// and receives only the job record.
std::vector<Entry> gEntries;
// Index of the next entry to queue. It survives between producer runs, so a run that stopped early
// is resumed here, and a test that starts another scan over the entries must set it back to 0.
size_t gNext = 0;
uint32_t gFailCode = 0;  // the scan ends with this code after the entries
// Lets a test tell a scan that went wrong from one that never reached this producer. It is cleared
// in SetUp only, so it vouches for the first scan of a test.
bool gProducerRan = false;

wchar_t *WideCopy(const std::string &text) {
  auto *wide = static_cast<wchar_t *>(MemAlloc((text.size() + 1) * sizeof(wchar_t)));
  // The cast to unsigned char keeps a byte above 0x7F from being sign-extended: 0xE9 becomes
  // 0x00E9. Bytes are widened one by one with no UTF-8 decoding, which is enough for the ASCII
  // paths used here.
  for (size_t i = 0; i < text.size(); ++i) wide[i] = static_cast<unsigned char>(text[i]);
  wide[text.size()] = L'\0';
  return wide;
}

DataSetRecord *MakeDataSet(JobRecord *job, const Entry &entry) {
  uint32_t status = 0;
  DataSetRecord *dataSet = DSET_Create(job, &status, DSET_KIND_BACKUP);
  if (dataSet == nullptr) return nullptr;
  ScanInformation *info = dataSet->scanInfo;
  info->attributes = entry.directory ? ZINFO_ATTR_DIRECTORY : 0;
  info->parentFlag = entry.directory ? 1 : 0;
  // The size is split into two 32-bit halves, the low one here and the high one in the first four
  // bytes of otherInfo. For 5 GiB, 0x140000000, the low half is 0x40000000 and the high half is 1.
  info->primarySize = static_cast<uint32_t>(entry.size);
  uint32_t high = static_cast<uint32_t>(entry.size >> 32);
  // Copied with memcpy so that otherInfo needs no particular alignment.
  memcpy(info->otherInfo, &high, sizeof(high));
  info->otherInfoLength = 4;
  QZKRPutOneName(&dataSet->nameList, 2, 0, 0, nullptr, "/", entry.path.c_str());
  dataSet->primaryNameSpace = 2;
  dataSet->isDirectory = entry.directory ? 1 : 0;
  if (entry.directory) dataSet->widePaths[2] = WideCopy(entry.path);
  return dataSet;
}

// The producer the ring starts in place of the scan worker.
uint32_t Produce(JobRecord *job) {
  gProducerRan = true;
  // A pending return-to-parent request is only acknowledged: the run clears it and neither queues
  // an entry nor ends the scan. gNext stays put, so a later run goes on from the same entry.
  if (job->returnToParent != 0) {
    job->returnToParent = 0;
    return 0;
  }
  while (gNext < gEntries.size()) {
    DataSetRecord *dataSet = MakeDataSet(job, gEntries[gNext]);
    if (dataSet == nullptr) return VORN_ERR_OUT_OF_MEMORY;
    uint32_t code = JOB_QueueScannedDataSet(job, dataSet);
    // A full ring is not a failure. The ring did not take the data set, so it is destroyed here,
    // and because gNext has not moved the next run builds the same entry again.
    if (code == VORN_STATUS_SCAN_QUEUE_FULL) {
      DSET_Destroy(dataSet);
      return 0;
    }
    if (code != 0) return code;
    ++gNext;
    // A synchronous step gets one data set per run. Even after the last entry the run returns
    // here, so it takes one more run, which skips the loop, to end the scan.
    if (job->synchronous != 0) return 0;
  }
  // Reached only when the entries are used up. With gFailCode at 0 this is a normal end; otherwise
  // the scan ends with that code, after the data sets already queued.
  JOB_Invalidate(job, gFailCode);
  return 0;
}

// Builds a list holding one name; the caller releases it with free. The check is an EXPECT because
// a gtest ASSERT can only be used in a function that returns void.
void *List(const char *name, int32_t nameSpace = 2) {
  void *list = nullptr;
  EXPECT_EQ(QZKRPutOneName(&list, nameSpace, 0, 0, nullptr, "/", name), 0u);
  return list;
}

std::string FirstName(const void *list) {
  QZKRNameInfo info{};
  uint16_t size = 0;
  // The list's own first two bytes give its size, so the list must not be null. The name is taken
  // by its length and needs no terminator.
  memcpy(&size, list, 2);
  // A readable marker instead of an empty string makes a failed comparison show what went wrong.
  if (QZKRGetOneName(list, size, &info) != 0 || info.name == nullptr) return "<unreadable>";
  return std::string(info.name, info.nameLength);
}

// A small tree: the resource root, a file, a directory with two files and
// a subdirectory, and a last directory.
std::vector<Entry> Tree() {
  // The order matters: each directory comes before its contents, and its whole subtree comes
  // before its next sibling. The return-to-parent and continue tests depend on that.
  return {{"/r", true, 0},         {"/r/f1", false, 10},     {"/r/a", true, 0},
          {"/r/a/x", false, 1},    {"/r/a/y", false, 2},     {"/r/a/b", true, 0},
          {"/r/a/b/z", false, 3},  {"/r/c", true, 0},        {"/r/c/w", false, 4}};
}

// Gives each test a fresh connection table with one connection and the scripted tree. If an ASSERT
// in SetUp fails, gtest skips the test body but still runs TearDown, which is why resources_
// starts as null.
class ScanOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    gEntries = Tree();
    gNext = 0;
    gFailCode = 0;
    gProducerRan = false;
    JOB_SetScanProducer(Produce);
    ASSERT_EQ(ConnectionTable_Init(), 0u);
    connection_ = static_cast<Connection *>(MemCalloc(1, sizeof(Connection)));
    connection_->tag = CONNECTION_TAG;
    connection_->userId = 0;
    // The record is zero-filled, and 0 is a valid file descriptor, so the closed state must be set
    // explicitly.
    connection_->errorLog.fd = connection_->skippedLog.fd = -1;
    connection_->paramsLock = TrackedMutex_Create("VORN Connection Startup Params Lock");
    ASSERT_EQ(CONN_CreateJobList(connection_), 0u);
    ASSERT_EQ(ConnectionTable_Insert(connection_, &handle_), 0u);
    resources_ = List("/r");
  }
  void TearDown() override {
    free(resources_);
    ShutDownVORNConnectionServices();
    JOB_SetScanProducer(nullptr);
  }

  uint32_t Jobs() const {
    uint32_t count = 0;
    // Goes through the full capacity rather than stopping at the first empty slot, because a
    // removed job can leave a gap before a live one.
    for (uint32_t i = 0; i < connection_->jobCapacity; ++i) count += connection_->jobs[i] != nullptr;
    return count;
  }
  JobRecord *JobOf(uint32_t sequence) const { return JOB_FindJob(connection_, sequence); }

  // Begins a scan of the tree through the test's producer.
  bool BeginTree(uint32_t *sequence, ScanInformation **info, void **names) {
    uint32_t code = ScanDataSetBegin(handle_, resources_, nullptr, nullptr, sequence, info, names);
    // Leaves the code unjudged when the producer never ran, so that REQUIRE_PRODUCER reports the
    // real cause.
    if (!gProducerRan) return false;
    EXPECT_EQ(code, 0u);
    return code == 0;
  }

  // Steps to the end; the names handed out, in order.
  std::vector<std::string> Drain(uint32_t *sequence, ScanInformation **info, void **names) {
    // The data set handed out by the begin call is not included; the list starts with the first
    // step after it.
    std::vector<std::string> seen;
    uint32_t code;
    while ((code = ScanNextDataSet(handle_, sequence, info, names)) == 0) {
      seen.push_back(FirstName(*names));
      // Stops a scan that never ends. The loop is then left with code 0, so the check below fails
      // instead of the test hanging.
      if (seen.size() > 10000) break;
    }
    EXPECT_EQ(code, VORN_ERR_NO_MORE_DATA_SETS);
    return seen;
  }

  Connection *connection_ = nullptr;
  uint32_t handle_ = 0;
  void *resources_ = nullptr;
};

// A macro, not a function, because ASSERT_TRUE has to return from the test body itself.
#define REQUIRE_PRODUCER(ok) ASSERT_TRUE(ok) << "the scan did not start the test's producer"

TEST_F(ScanOperations, ArgumentsAndHandles) {
  uint32_t sequence = 0;
  ScanInformation *info = nullptr;
  void *names = nullptr;
  uint64_t total = 0;
  // The calls run while the array is being initialised, in the order written; the loop below only
  // compares the codes. Note that ReturnToParent answers a null sequence with the sequence-number
  // error, not the parameter error.
  struct Case {
    const char *what;
    uint32_t code;
    uint32_t expected;
  } cases[] = {
      {"begin without list", ScanDataSetBegin(handle_, nullptr, nullptr, nullptr, &sequence, &info, &names),
       VORN_ERR_INVALID_PARAMETER},
      {"begin without sequence", ScanDataSetBegin(handle_, resources_, nullptr, nullptr, nullptr, &info, &names),
       VORN_ERR_INVALID_PARAMETER},
      {"next without sequence", ScanNextDataSet(handle_, nullptr, &info, &names), VORN_ERR_INVALID_PARAMETER},
      {"next without scan information", ScanNextDataSet(handle_, &sequence, nullptr, &names),
       VORN_ERR_INVALID_PARAMETER},
      {"end without sequence", ScanDataSetEnd(handle_, nullptr, &info, &names), VORN_ERR_INVALID_PARAMETER},
      {"continue without cursor",
       ScanDataSetContinue(handle_, resources_, nullptr, nullptr, nullptr, &sequence, &info, &names),
       VORN_ERR_INVALID_PARAMETER},
      {"continue without list",
       ScanDataSetContinue(handle_, nullptr, nullptr, nullptr, resources_, &sequence, &info, &names),
       VORN_ERR_INVALID_PARAMETER},
      {"continue without sequence",
       ScanDataSetContinue(handle_, resources_, nullptr, nullptr, resources_, nullptr, &info, &names),
       VORN_ERR_INVALID_PARAMETER},
      {"pre-scan without list", PreScanSize(handle_, nullptr, nullptr, &total), VORN_ERR_INVALID_PARAMETER},
      {"pre-scan without total", PreScanSize(handle_, resources_, nullptr, nullptr), VORN_ERR_INVALID_PARAMETER},
      {"return without sequence", ReturnToParent(handle_, nullptr), VORN_ERR_INVALID_SEQUENCE_NUMBER},
      {"begin, unknown connection",
       ScanDataSetBegin(handle_ + 1, resources_, nullptr, nullptr, &sequence, &info, &names),
       VORN_ERR_INVALID_CONNECTION},
      {"next, unknown connection", ScanNextDataSet(handle_ + 1, &sequence, &info, &names),
       VORN_ERR_INVALID_CONNECTION},
      {"return, unknown connection", ReturnToParent(65, &sequence), VORN_ERR_INVALID_CONNECTION},
      {"pre-scan, unknown connection", PreScanSize(0, resources_, nullptr, &total), VORN_ERR_INVALID_CONNECTION},
  };
  for (const Case &c : cases) EXPECT_EQ(c.code, c.expected) << c.what;
  EXPECT_EQ(Jobs(), 0u);
  // A call that entered the connection before it was refused must have left it again.
  EXPECT_EQ(connection_->useCount, 0u);
}

TEST_F(ScanOperations, SequenceNumbersThatNameNoScanJob) {
  // Job numbers 0 and 0x7FFF are never valid; the restore job shares the
  // list but is no scan, and a scan step must leave it alone.
  uint32_t code = 0;
  JobRecord *restore = JOB_CreateJob(connection_, nullptr, nullptr, nullptr, JOB_MODE_RESTORE, &code);
  ASSERT_NE(restore, nullptr);
  uint32_t slot = 0;
  ASSERT_EQ(CONN_InsertJobIntoJobList(connection_, restore, &slot), 0u);
  ScanInformation *info = nullptr;
  void *names = nullptr;
  // The words stand for job number 0, job number 0x7FFF, the restore job's own number, and number
  // 9, which was given to no job here.
  for (uint32_t sequence : {0x00000000u, 0x7FFF0000u, DATA_SET_HANDLE_MAKE(0, restore->jobNumber),
                            DATA_SET_HANDLE_MAKE(0, 9)}) {
    // The calls get a copy, so the failure message still shows the word that was tried.
    uint32_t word = sequence;
    EXPECT_EQ(ScanNextDataSet(handle_, &word, &info, &names), VORN_ERR_INVALID_SEQUENCE_NUMBER) << sequence;
    EXPECT_EQ(ScanDataSetEnd(handle_, &word, &info, &names), VORN_ERR_INVALID_SEQUENCE_NUMBER) << sequence;
    EXPECT_EQ(ReturnToParent(handle_, &word), VORN_ERR_INVALID_SEQUENCE_NUMBER) << sequence;
  }
  // The one job left is the restore job: none of the refused calls removed it.
  EXPECT_EQ(Jobs(), 1u);
}

TEST_F(ScanOperations, LogJobsHandOutSlotZeroThenEnd) {
  for (const char *name : {"error log", "SKIPPED data sets"}) {
    void *list = List(name);
    uint32_t sequence = 0;
    // An address that is only compared, never dereferenced. It would reveal a begin call that
    // writes to the caller's pointer, even one that writes null.
    auto *sentinel = reinterpret_cast<ScanInformation *>(0x1000);
    ScanInformation *info = sentinel;
    void *names = nullptr;
    ASSERT_EQ(ScanDataSetBegin(handle_, list, nullptr, nullptr, &sequence, &info, &names), 0u) << name;
    EXPECT_EQ(DATA_SET_HANDLE_SLOT(sequence), 0u);
    EXPECT_NE(DATA_SET_HANDLE_JOB(sequence), 0u);
    EXPECT_EQ(info, sentinel) << "a log job leaves the caller's pointers";
    EXPECT_EQ(gNext, 0u) << "no scan for a log job";
    EXPECT_EQ(ReturnToParent(handle_, &sequence), 0u);
    // The step works on a copy; the original word is kept to show afterwards that its job is gone.
    uint32_t next = sequence;
    EXPECT_EQ(ScanNextDataSet(handle_, &next, &info, &names), VORN_ERR_NO_MORE_DATA_SETS);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(Jobs(), 0u) << name;
    EXPECT_EQ(ScanDataSetEnd(handle_, &sequence, &info, &names), VORN_ERR_INVALID_SEQUENCE_NUMBER);
    free(list);
  }
}

TEST_F(ScanOperations, WholeScanEndsTheJobAtItsEnd) {
  // More than a ring of entries, one of them 5 GiB.
  gEntries = {{"/r", true, 0}};
  for (int i = 0; i < 150; ++i) gEntries.push_back({"/r/f" + std::to_string(i), false, 7});
  // Entry 80 is /r/f79. The begin call hands out entry 0, so the 80th step delivers this one. Its
  // size does not fit in 32 bits: the low half alone would read as 1 GiB.
  gEntries[80].size = 5ull << 30;
  uint32_t sequence = 0;
  ScanInformation *info = nullptr;
  void *names = nullptr;
  REQUIRE_PRODUCER(BeginTree(&sequence, &info, &names));
  ASSERT_NE(info, nullptr);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(FirstName(names), "/r");
  EXPECT_EQ(info->parentFlag, 1);
  EXPECT_EQ(DATA_SET_HANDLE_JOB(sequence), JobOf(sequence)->jobNumber);
  EXPECT_EQ(sequence & DATA_SET_HANDLE_BACKUP_BIT, 0u);
  std::vector<std::string> seen;
  uint32_t code;
  while ((code = ScanNextDataSet(handle_, &sequence, &info, &names)) == 0) {
    seen.push_back(FirstName(names));
    if (seen.size() == 80) {
      EXPECT_EQ(scanops::PrimarySize(info), 5ull << 30);
    }
    ASSERT_LT(seen.size(), 200u);
  }
  EXPECT_EQ(code, VORN_ERR_NO_MORE_DATA_SETS);
  ASSERT_EQ(seen.size(), 150u);
  // Shifted by one because the root, entry 0, came from the begin call.
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], gEntries[i + 1].path);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(Jobs(), 0u) << "the step that met the end deleted the job";
  EXPECT_EQ(ScanDataSetEnd(handle_, &sequence, &info, &names), VORN_ERR_INVALID_SEQUENCE_NUMBER);
  EXPECT_EQ(connection_->useCount, 0u);
}

TEST_F(ScanOperations, EndMidScanAndFailedSteps) {
  uint32_t sequence = 0;
  ScanInformation *info = nullptr;
  void *names = nullptr;
  REQUIRE_PRODUCER(BeginTree(&sequence, &info, &names));
  ASSERT_EQ(ScanNextDataSet(handle_, &sequence, &info, &names), 0u);
  // The end call sets the caller's word to 0, so the old value is saved to prove that it no longer
  // finds a job.
  uint32_t old = sequence;
  EXPECT_EQ(ScanDataSetEnd(handle_, &sequence, &info, &names), 0u);
  EXPECT_EQ(sequence, 0u);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(Jobs(), 0u);
  EXPECT_EQ(ScanNextDataSet(handle_, &old, &info, &names), VORN_ERR_INVALID_SEQUENCE_NUMBER);

  // A scan that fails on its first data set, and one that fails later:
  // the code comes back and no job is left.
  gEntries.clear();
  gNext = 0;
  // With no entries the producer goes straight to ending the scan with this code, so the begin
  // call itself must return it.
  gFailCode = VORN_ERR_INVALID_PATH;
  EXPECT_EQ(ScanDataSetBegin(handle_, resources_, nullptr, nullptr, &sequence, &info, &names),
            VORN_ERR_INVALID_PATH);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(Jobs(), 0u);
  gEntries = Tree();
  // gFailCode is still set, so this scan delivers its nine entries first and only then fails.
  gNext = 0;
  ASSERT_EQ(ScanDataSetBegin(handle_, resources_, nullptr, nullptr, &sequence, &info, &names), 0u);
  uint32_t code;
  size_t steps = 0;
  while ((code = ScanNextDataSet(handle_, &sequence, &info, &names)) == 0) ASSERT_LT(++steps, 20u);
  EXPECT_EQ(code, VORN_ERR_INVALID_PATH);
  // Nine entries, one of them handed out by the begin call, leave eight successful steps.
  EXPECT_EQ(steps, gEntries.size() - 1);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(Jobs(), 0u);
}

TEST_F(ScanOperations, PreScanSizeAddsAllSixtyFourBits) {
  gEntries = {{"/r", true, 0}};
  // Starting from 1000 rather than 0 shows that the sizes are added to the caller's total. The
  // files add 4900 and 5368709123 bytes, so the expected total is 5368715023.
  uint64_t expected = 1000;
  for (int i = 0; i < 100; ++i) {
    uint64_t size = i == 50 ? (5ull << 30) + 3 : static_cast<uint64_t>(i);
    gEntries.push_back({"/r/f" + std::to_string(i), false, size});
    expected += size;
  }
  uint64_t total = 1000;
  uint32_t code = PreScanSize(handle_, resources_, nullptr, &total);
  REQUIRE_PRODUCER(gProducerRan);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(total, expected);
  EXPECT_EQ(Jobs(), 0u);

  gEntries.clear();
  gNext = 0;
  EXPECT_EQ(PreScanSize(handle_, resources_, nullptr, &total), 0u);
  EXPECT_EQ(total, expected) << "an empty scan leaves the total";
  gFailCode = VORN_ERR_INVALID_PATH;
  gNext = 0;
  EXPECT_EQ(PreScanSize(handle_, resources_, nullptr, &total), VORN_ERR_INVALID_PATH);
  EXPECT_EQ(Jobs(), 0u);
}

TEST_F(ScanOperations, ReturnToParentSkipsTheRestOfTheDirectory) {
  uint32_t sequence = 0;
  ScanInformation *info = nullptr;
  void *names = nullptr;
  REQUIRE_PRODUCER(BeginTree(&sequence, &info, &names));
  ASSERT_EQ(ScanNextDataSet(handle_, &sequence, &info, &names), 0u);  // /r/f1
  ASSERT_EQ(ScanNextDataSet(handle_, &sequence, &info, &names), 0u);  // /r/a
  ASSERT_EQ(FirstName(names), "/r/a");
  JobRecord *job = JobOf(sequence);

  // Open by the engine: refused, nothing changes.
  DataSetRecord *current = JOB_FindDataSet(job, sequence);
  ASSERT_NE(current, nullptr);
  uint32_t queued = job->queued;
  // The flag is set by hand to stand for an open data set, and must be cleared below or the next
  // call would be refused as well.
  current->stateFlags |= DSET_F_ENGINE_OPEN;
  EXPECT_EQ(ReturnToParent(handle_, &sequence), VORN_ERR_DATA_SET_ALREADY_OPEN);
  EXPECT_EQ(job->queued, queued);
  // The refusal has to come before the request is recorded, or a later producer run would act on
  // it.
  EXPECT_EQ(job->returnToParent, 0u);
  current->stateFlags &= ~DSET_F_ENGINE_OPEN;

  // The subtree of /r/a is passed over; /r/c lies outside and comes next.
  ASSERT_EQ(ReturnToParent(handle_, &sequence), 0u);
  EXPECT_EQ(job->returnToParent, 0u);
  // Four entries are passed over: x, y, b and b/z. The last one shows that nested contents are
  // skipped too, not just direct children.
  EXPECT_EQ(Drain(&sequence, &info, &names), (std::vector<std::string>{"/r/c", "/r/c/w"}));
  EXPECT_EQ(Jobs(), 0u);

  // In the last directory everything queued lies inside it: the queue
  // drains and the scan goes on after it (here: its end).
  gNext = 0;
  ASSERT_EQ(ScanDataSetBegin(handle_, resources_, nullptr, nullptr, &sequence, &info, &names), 0u);
  while (FirstName(names) != "/r/c") ASSERT_EQ(ScanNextDataSet(handle_, &sequence, &info, &names), 0u);
  ASSERT_EQ(ReturnToParent(handle_, &sequence), 0u);
  // Only /r/c/w was behind /r/c, so skipping it leaves nothing queued.
  EXPECT_EQ(JobOf(sequence)->queued, 0u);
  EXPECT_EQ(Drain(&sequence, &info, &names).size(), 0u);
  EXPECT_EQ(Jobs(), 0u);
  EXPECT_EQ(connection_->useCount, 0u);
}

TEST_F(ScanOperations, ContinueResumesAfterTheCursor) {
  uint32_t sequence = 0;
  ScanInformation *info = nullptr;
  void *names = nullptr;
  // The resource itself as cursor (a trailing separator does not count):
  // the same as a new scan.
  void *cursor = List("/r/");
  uint32_t code = ScanDataSetContinue(handle_, resources_, nullptr, nullptr, cursor, &sequence, &info, &names);
  free(cursor);
  REQUIRE_PRODUCER(gProducerRan);
  ASSERT_EQ(code, 0u);
  EXPECT_EQ(FirstName(names), "/r");
  EXPECT_EQ(ScanDataSetEnd(handle_, &sequence, &info, &names), 0u);

  // A file as cursor resumes at the entry after it, and a directory at its first child. The last
  // two rows differ in the code: /r/c/w is found but nothing follows it, while /r/zzz matches no
  // entry at all.
  struct Case {
    const char *cursor;
    uint32_t expected;
    const char *next;
  } cases[] = {
      {"/r/a/x", 0, "/r/a/y"},
      {"/r/a", 0, "/r/a/x"},
      {"/r/c/w", VORN_ERR_NO_MORE_DATA_SETS, nullptr},
      {"/r/zzz", VORN_ERR_NO_DATA_SETS_FOUND, nullptr},
  };
  for (const Case &c : cases) {
    gNext = 0;
    cursor = List(c.cursor);
    // Cleared for each row so that pointers left from the row before cannot satisfy the checks.
    info = nullptr;
    names = nullptr;
    EXPECT_EQ(ScanDataSetContinue(handle_, resources_, nullptr, nullptr, cursor, &sequence, &info, &names),
              c.expected)
        << c.cursor;
    free(cursor);
    if (c.next == nullptr) {
      EXPECT_EQ(info, nullptr);
      EXPECT_EQ(Jobs(), 0u) << c.cursor;
      continue;
    }
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(FirstName(names), c.next);
    JobRecord *job = JobOf(sequence);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->continued, 0u);
    // The cursor list has already been freed, so the job must hold its own copy of the name.
    EXPECT_STREQ(job->continueName, c.cursor);
    EXPECT_EQ(ScanDataSetEnd(handle_, &sequence, &info, &names), 0u);
  }

  // An unreadable cursor list.
  uint8_t garbage[8] = {8, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(ScanDataSetContinue(handle_, resources_, nullptr, nullptr, garbage, &sequence, &info, &names),
            VORN_ERR_INVALID_DATA_SET_NAME);
  EXPECT_EQ(Jobs(), 0u);
  EXPECT_EQ(connection_->useCount, 0u);
}

}  // namespace

namespace {

TEST_F(ScanOperations, TracingNeverChangesAResult) {
  // API in/out trace lines on; the engine passes back names it no longer
  // owns, and names that cannot be read.
  SetDebugFlags(DBG_API_IN_OUT, nullptr, nullptr);
  SetDebugFlags2(DBG2_MESSAGES, nullptr, nullptr);
  uint32_t sequence = 0;
  ScanInformation *info = nullptr;
  void *names = nullptr;
  // The outcome is saved rather than required at once, because a failed ASSERT would return with
  // the trace flags still on for later tests.
  bool producer = BeginTree(&sequence, &info, &names);
  if (producer) {
    uint8_t garbage[8] = {8, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Points at a stack array, so the end call may replace the pointer with null but must not free
    // what it points to.
    void *passed = garbage;
    EXPECT_EQ(ScanDataSetEnd(handle_, &sequence, &info, &passed), 0u);
    EXPECT_EQ(passed, nullptr);
    EXPECT_EQ(Jobs(), 0u);
    EXPECT_EQ(ScanDataSetEnd(handle_, &sequence, &info, &names), VORN_ERR_INVALID_SEQUENCE_NUMBER);
  }
  SetDebugFlags(0, nullptr, nullptr);
  SetDebugFlags2(0, nullptr, nullptr);
  REQUIRE_PRODUCER(producer);
}

}  // namespace
