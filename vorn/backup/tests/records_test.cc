// records_test.cc: data sets and their buffers, the cache policy, job
// records and handles, the scan information and name-list copies, and the
// directory stack.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "backup_job.h"
#include "connection.h"
#include "krvut_names.h"
#include "sized_alloc.h"
#include "vorn_error.h"
#include "zinfo.h"

namespace {

// Builds a list holding one name and hands ownership to the caller, who releases it with free().
// EXPECT does not stop a test, so on failure the result may still be null.
void *OneNameList(const char *name) {
  void *list = nullptr;
  EXPECT_EQ(QZKRPutOneName(&list, 0, 0, 0, nullptr, "/", name), 0u);
  return list;
}

TEST(CachePolicy, LimitFollowsFreeMemoryAndThreshold) {
  const uint64_t phys = 1000000000ull;
  // Each row is measured against phys: a fifth is 200,000,000 and a tenth 100,000,000. So
  // 150,000,000 available is halved to 75,000,000, and 90,000,000 is quartered to 22,500,000. In
  // the last row 75 % would be 4,500,000,000, and the limit stops at 0x7FFFFFFF. A threshold of ~0
  // keeps the threshold out of play.
  struct Row { uint64_t available, threshold, limit; } rows[] = {
      {800000000ull, ~0ull, 600000000ull},   // control: 75 %
      {150000000ull, ~0ull, 75000000ull},    // below a fifth: 50 %
      {90000000ull, ~0ull, 22500000ull},     // below a tenth: 25 %
      {90000000ull, 1000ull, 1000ull},       // never above the threshold
      {6000000000ull, ~0ull, 0x7FFFFFFFull}, // product past 32 bits
  };
  for (const Row &r : rows)
    EXPECT_EQ(CacheManager_ComputeLimit(r.available, phys, r.threshold), r.limit) << r.available;
}

TEST(ReadBuffers, CountedGrowKeepsBytesAndQueueIsFifo) {
  // The byte counter is shared state, so the test compares against its value at the start instead
  // of assuming zero.
  uint64_t before = ReadBufferBytes;
  ReadBuffer *a = NewReadBuffer();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->pending, 1u);
  EXPECT_EQ(AllocVORNReadBuffer(a, 100), 0u);
  memcpy(a->data, "abc", 3);
  uint8_t *area = a->data;
  EXPECT_EQ(ReAllocVORNReadBuffer(a, 50), 0u);
  EXPECT_EQ(a->data, area);  // large enough: same area
  // Growing may move the bytes to a new area, so the saved area pointer must not be used from here
  // on.
  EXPECT_EQ(ReAllocVORNReadBuffer(a, 5000), 0u);
  EXPECT_EQ(memcmp(a->data, "abc", 3), 0);
  // The grown size replaces the first one in the count: 5000 more than before, not 5100.
  EXPECT_EQ(ReadBufferBytes, before + 5000);
  EXPECT_EQ(AllocVORNReadBuffer(nullptr, 1), VORN_ERR_INTERNAL);

  uint32_t status = 0;
  DataSetRecord *dataSet = DSET_Create(nullptr, &status, DSET_KIND_BACKUP);
  ASSERT_NE(dataSet, nullptr);
  EXPECT_EQ(DSET_FreeFirstReadBuffer(dataSet), VORN_ERR_BUFFER_UNDERFLOW);
  ReadBuffer *b = NewReadBuffer();
  ASSERT_EQ(AllocVORNReadBuffer(b, 10), 0u);
  // From here the data set owns both buffers. The test releases neither directly: a goes with
  // DSET_FreeFirstReadBuffer and b with DSET_Destroy.
  DSET_QueueReadBuffer(dataSet, a);
  DSET_QueueReadBuffer(dataSet, b);
  EXPECT_EQ(DSET_GetFirstReadBuffer(dataSet), a);
  EXPECT_EQ(dataSet->queueTail, b);
  EXPECT_EQ(DSET_FreeFirstReadBuffer(dataSet), 0u);
  EXPECT_EQ(dataSet->queueHead, b);
  EXPECT_EQ(DSET_Destroy(dataSet), 0u);  // frees the queued buffer too
  EXPECT_EQ(ReadBufferBytes, before);
  // An unknown kind yields no record, and the reason comes back only through status.
  EXPECT_EQ(DSET_Create(nullptr, &status, 3), nullptr);
  EXPECT_EQ(status, VORN_ERR_INVALID_PARAMETER);
}

TEST(DataSet, StreamSlotsFollowOptionsAndOpenMode) {
  uint32_t status = 0;
  DataSetRecord *dataSet = DSET_Create(nullptr, &status, DSET_KIND_BACKUP);
  ASSERT_NE(dataSet, nullptr);
  auto *info = static_cast<zInfo *>(MemCalloc(1, 8192));
  info->word268 = 2;  // data streams
  info->eaCount = 3;
  dataSet->entryInfo = info;
  // Streams count the primary slot plus the data streams, so word268 = 2 gives 1 + 2 = 3. The
  // extra column expects eaCount, or 0 when extended attributes are not wanted.
  struct Row { uint32_t flags, openMode, directory, streams, extra; } rows[] = {
      {0x7, OPEN_MODE_UNSET, 0, 3, 3},  // control
      {0x7, 0x100, 0, 1, 3},            // open mode: no data streams
      {0x7, 0x200, 0, 3, 0},            // open mode: no extended attributes
      {0x7, OPEN_MODE_UNSET, 1, 1, 3},  // a directory: primary slot only
      {0x1, OPEN_MODE_UNSET, 0, 1, 0},
  };
  // All rows reuse one data set, so each allocation has to replace the counts of the row before;
  // the last one must bring both down from what earlier rows left.
  for (const Row &r : rows) {
    dataSet->isDirectory = r.directory;
    ASSERT_EQ(DSET_DynamicStreamAlloc(dataSet, r.flags, 0, r.openMode), 0u);
    EXPECT_EQ(dataSet->fileHandle.streamCount, r.streams) << r.flags << " " << r.openMode;
    EXPECT_EQ(dataSet->fileHandle.eaCount, r.extra);
  }
  dataSet->serverSpecific = 1;
  // isDirectory is still 0 from the last row, so the request matches the control row;
  // serverSpecific alone raises the streams from 3 to 5.
  ASSERT_EQ(DSET_DynamicStreamAlloc(dataSet, 0x7, 0, OPEN_MODE_UNSET), 0u);
  EXPECT_EQ(dataSet->fileHandle.streamCount, 5u);
  dataSet->openMode = 3;  // type 3 never locks
  EXPECT_EQ(DSET_LockDataSetStreams(dataSet, nullptr), 0u);
  EXPECT_EQ(dataSet->streamLockState, 3u);
  DSET_Destroy(dataSet);
}

TEST(JobRecord, CreationChecksEngineRecords) {
  void *resources = OneNameList("/tmp");
  // A raw scan control: the 16-bit size word sits at offset 0 and the 32-bit returned-name type at
  // offset 56. Both are written with memcpy because a byte array guarantees no alignment for them.
  uint8_t control[64] = {};
  uint16_t size = 10;  // shorter than 64: 64 bytes are still reserved
  memcpy(control, &size, 2);
  // Starts nonzero so that the later check for 0 proves the call wrote it.
  uint32_t code = 1;
  JobRecord *job = JOB_CreateJob(nullptr, resources, control, nullptr, JOB_MODE_BACKUP, &code);
  ASSERT_NE(job, nullptr) << std::hex << code;
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(job->scanControlRoom, 64u);
  EXPECT_EQ(job->ringLimit, 64u);
  EXPECT_EQ(job->jobOpenMode, OPEN_MODE_UNSET);
  EXPECT_EQ(job->optionFlags, 0x47u);
  JOB_DestroyJob(job);

  // no scan control: 64 zero bytes, an accepted return name space (0)
  job = JOB_CreateJob(nullptr, resources, nullptr, nullptr, JOB_MODE_BACKUP, &code);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->scanControl->returnNameSpace, 0);
  JOB_DestroyJob(job);

  int32_t bad = 516;  // the wide family is no returned-name type
  size = 64;
  memcpy(control, &size, 2);
  memcpy(control + 56, &bad, 4);
  EXPECT_EQ(JOB_CreateJob(nullptr, resources, control, nullptr, JOB_MODE_BACKUP, &code), nullptr);
  EXPECT_EQ(code, VORN_ERR_SCAN_TYPE_OUT_OF_RANGE);

  // a selection list whose size word claims more than was received
  bad = -8;
  // Puts an accepted type back, so the next refusal can come only from the selection list.
  memcpy(control + 56, &bad, 4);
  void *selection = OneNameList("/tmp/a");
  uint16_t claimed = 0;
  memcpy(&claimed, selection, 2);
  // The list itself is whole; only the received length is given as one byte less than its size
  // word claims.
  EXPECT_EQ(JOB_CreateJobChecked(nullptr, resources, control, 64, selection, claimed - 1u,
                                 JOB_MODE_BACKUP, &code),
            nullptr);
  EXPECT_EQ(code, VORN_ERR_INVALID_SELECTION_LIST_ENTRY);
  // a scan control whose size word exceeds the bytes received copies only those
  size = 60000;
  // The array really has 64 bytes, so a copy that followed the size word would read 59,936 bytes
  // past its end.
  memcpy(control, &size, 2);
  job = JOB_CreateJobChecked(nullptr, resources, control, 64, nullptr, 0, JOB_MODE_BACKUP, &code);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->scanControlRoom, 64u);
  JOB_DestroyJob(job);
  // A backup job needs a resource list; the restore job in the next test is created without one.
  EXPECT_EQ(JOB_CreateJob(nullptr, nullptr, nullptr, nullptr, JOB_MODE_BACKUP, &code), nullptr);
  EXPECT_EQ(code, VORN_ERR_INVALID_DATA_SET_NAME);
  // Creating and destroying jobs leaves the caller's lists alone, so they are released here.
  free(selection);
  free(resources);
}

TEST(JobRecord, HandlesFindOnlyValidJobsAndSlots) {
  Connection connection{};
  connection.jobListLock = TrackedMutex_Create("test");
  JobRecord *jobs[2] = {};
  connection.jobs = jobs;
  connection.jobCapacity = 2;
  uint32_t code = 0;
  jobs[1] = JOB_CreateJob(&connection, nullptr, nullptr, nullptr, JOB_MODE_RESTORE, &code);
  ASSERT_NE(jobs[1], nullptr);
  // The high half of a handle is the slot index plus one: 0x0002 means jobs[1].
  EXPECT_EQ(JOB_FindJob(&connection, 0x00020001u), jobs[1]);
  // In order: number 0 names no slot, 0x7FFF and 3 lie beyond the capacity of 2, and 1 names
  // jobs[0], which is empty.
  for (uint32_t h : {0x00000001u, 0x7FFF0001u, 0x00030001u, 0x00010001u})
    EXPECT_EQ(JOB_FindJob(&connection, h), nullptr) << std::hex << h;

  // restore overflow list: numbers from 66, a gap is filled by the next insert
  JobRecord *job = jobs[1];
  DataSetRecord *sets[4];
  // The insert expects the caller to hold the job's mutex already, as its name says, so every call
  // here is bracketed by lock and unlock.
  PlainMutex_Lock(&job->mutex, "test", 0);
  for (DataSetRecord *&s : sets) {
    s = DSET_Create(job, &code, DSET_KIND_RESTORE);
    ASSERT_EQ(_JOB_InsertIntoLockedSortedList(job, s), 0u);
  }
  PlainMutex_Unlock(&job->mutex);
  EXPECT_EQ(sets[0]->handleNumber, 66u);
  EXPECT_EQ(sets[3]->handleNumber, 69u);
  // The low half is the data set number: 0x44 is 68, the third one inserted after 66 and 67.
  EXPECT_EQ(JOB_FindDataSet(job, 0x00020044u), sets[2]);
  // take 67 out of its node, then insert again: it gets 67 back
  RestoreListNode *node = job->overflowHead.next;
  ASSERT_EQ(node->handle, 67u);
  RestoreListNode *after = node->next;
  // Unlinking by hand has to keep the chain and overflowCount in step, and the data set must go
  // before the node that points to it, or the next insert and the job's destruction would work on
  // a broken list.
  job->overflowHead.next = after;
  DSET_Destroy(node->dataSet);
  MemFree(node);
  --job->overflowCount;
  DataSetRecord *again = DSET_Create(job, &code, DSET_KIND_RESTORE);
  PlainMutex_Lock(&job->mutex, "test", 0);
  EXPECT_EQ(_JOB_InsertIntoLockedSortedList(job, again), 0u);
  PlainMutex_Unlock(&job->mutex);
  // The lowest free number is taken, not the next after the highest, which would be 70.
  EXPECT_EQ(again->handleNumber, 67u);
  JOB_DestroyJob(job);
  TrackedMutex_Destroy(connection.jobListLock);
}

TEST(ScanInformation, SizesTimesAndExtensions) {
  auto *info = static_cast<zInfo *>(MemCalloc(1, 8192));
  info->attributes = ZATTR_ARCHIVE;
  info->dataSize = 5000;
  info->sizeField3 = 3000;
  ScanInformation si{};
  ASSERT_EQ(DSET_FillScanInformation(&si, info, 0), 0u);
  EXPECT_EQ(si.size, 158);
  // The sizes are added before rounding up to 4096-byte units: 8000 bytes make 2. Rounding 5000
  // and 3000 separately would give 3.
  EXPECT_EQ(si.totalSize, 2u);
  EXPECT_EQ(si.modifyFlag, 1);
  EXPECT_EQ(si.parentFlag, 0);
  info->dataSize = 0x500000001ull;  // > 4 GB: the high word at offset 50
  info->sizeField3 = 0xFFFFFFFFull;  // the sum is taken in 64 bits
  ASSERT_EQ(DSET_FillScanInformation(&si, info, 1), 0u);
  uint32_t high = 0;
  memcpy(&high, reinterpret_cast<uint8_t *>(&si) + 50, 4);
  EXPECT_EQ(high, 5u);
  EXPECT_EQ(si.primarySize, 1u);
  // The sum is 0x600000000, which gives 0x600000 units. Adding only the low words, 1 + 0xFFFFFFFF,
  // would wrap to 0 and lose the carry.
  EXPECT_EQ(si.totalSize, (0x500000001ull + 0xFFFFFFFFull + 4095) / 4096);
  EXPECT_EQ(si.parentFlag, 1);  // a resource root

  ScanEntry entry{};
  entry.info = info;
  info->unixMode = 0100644;
  info->linkCount = 2;
  info->unixUid = 7;
  ASSERT_EQ(PopulateVFSSIExtension(&si, &entry), 0u);
  // Four bytes precede the first record, and later records are appended without repeating them.
  // That is why the read below starts at otherInfo + 4.
  EXPECT_EQ(si.otherInfoLength, 4 + 32);
  uint32_t record[8];
  memcpy(record, si.otherInfo + 4, 32);
  EXPECT_EQ(record[0], 1u);
  EXPECT_EQ(record[2], 20u);
  EXPECT_EQ(record[3], 0100644u);
  EXPECT_EQ(record[5], 7u);
  ASSERT_EQ(PopulateMetadataModifiedTimeExtension(&si, &entry), 0u);
  EXPECT_EQ(si.otherInfoLength, 4 + 32 + 16);
  // 158 - 52 - 51 = 55 still holds a 32-byte record; then 23 does not
  EXPECT_EQ(PopulateVFSSIExtension(&si, &entry), 0u);
  EXPECT_EQ(PopulateVFSSIExtension(&si, &entry), VORN_ERR_INTERNAL);
  // The refused record leaves the length at 84, so nothing is counted for a partial append.
  EXPECT_EQ(si.otherInfoLength, 4 + 32 + 16 + 32);
  MemFree(info);
}

TEST(ScanInformation, ReturnNameSpaceTable) {
  // type, name space, primary, byte pass -> expected
  const int32_t rows[][5] = {
      {-8, 0, 0, 1, 1}, {-8, 4, 0, 0, 1}, {-1, 1, 0, 1, 1}, {-1, 1, 0, 0, 0},
      {-3, 2, 1, 1, 1}, {-3, 0, 0, 1, 0}, {-3, 2, 1, 0, 0}, {-6, 0, 0, 0, 1},
      {-6, 0, 0, 1, 0}, {-7, 2, 1, 0, 1}, {-7, 0, 0, 0, 0}, {4, 4, 0, 1, 1},
      {4, 4, 0, 0, 0},  {260, 4, 0, 0, 1}, {260, 4, 0, 1, 0}, {2, 0, 0, 1, 0},
  };
  // The rows come in pairs that change few inputs. Types -1 and 4 are accepted only in the byte
  // pass, -6 and 260 only outside it; -3 needs the primary name and the byte pass, -7 the primary
  // name. The message prints the inputs, since the row number would not show.
  for (const auto &r : rows)
    EXPECT_EQ(DSET_IsReturnNameSpace(r[0], r[1], r[2], r[3]), r[4])
        << r[0] << " " << r[1] << " " << r[2] << " " << r[3];
}

TEST(NameLists, CopiesKeepTheDestinationSize) {
  void *list = OneNameList("/home/a");
  uint16_t size = 0;
  memcpy(&size, list, 2);
  void *copy = nullptr;
  ASSERT_EQ(CopyDataSetNameList(&copy, list), 0u);
  // The size word is left out of the comparison, because a copy keeps its destination's size, not
  // the source's.
  EXPECT_EQ(memcmp(static_cast<uint8_t *>(copy) + 2, static_cast<uint8_t *>(list) + 2, size - 2), 0);
  EXPECT_EQ(CopyDataSetNameList(&copy, nullptr), UTIL_ERR_INVALID_PARAMETER);
  free(copy);

  uint8_t engine[1031] = {};
  // The caller states the buffer's capacity in its first two bytes before the call; that value
  // must survive the copy, and it bounds what may be written.
  uint16_t capacity = sizeof(engine);
  memcpy(engine, &capacity, 2);
  engine[1000] = 0x55;
  ASSERT_EQ(CopyDataSetNameListForEngine(engine, list), 0u);
  uint16_t declared = 0;
  memcpy(&declared, engine, 2);
  EXPECT_EQ(declared, 1031);
  EXPECT_EQ(engine[1000], 0);  // zero-filled before the copy
  // Reads as a capacity of 16 on a little-endian machine, too small for the list.
  uint8_t small[16] = {16};
  EXPECT_EQ(CopyDataSetNameListForEngine(small, list), VORN_ERR_OUT_OF_MEMORY);
  free(list);
}

// Replaces the file system's end-of-scan call. FSTable takes a plain function pointer, so the
// answer it should give is kept in static members.
struct FakeScan {
  static uint32_t endScanAnswer;
  static uint32_t endScans;
  static uint32_t EndScan(ScanContext *) {
    ++endScans;
    return endScanAnswer;
  }
};
uint32_t FakeScan::endScanAnswer = 0, FakeScan::endScans = 0;

TEST(DirectoryStack, PopRestoresPrefixAndKeepsFrameOnFailure) {
  void *resources = OneNameList("/tmp");
  uint32_t code = 0;
  JobRecord *job = JOB_CreateJob(nullptr, resources, nullptr, nullptr, JOB_MODE_BACKUP, &code);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(JOB_PopDirectory(job), VORN_ERR_INVALID_PARAMETER);
  // Static, because the job keeps a pointer to the table.
  static FSTable table{};
  table.version = FS_TABLE_VERSION;
  table.EndScan = FakeScan::EndScan;
  job->fsTable = &table;
  job->pathPrefix = static_cast<wchar_t *>(MemCalloc(64, sizeof(wchar_t)));
  wcscpy(job->pathPrefix, L"/tmp/");
  job->pathPrefixLength = 5;
  job->scanState.scanHandle = 7;  // an open listing moves into the frame
  ASSERT_EQ(JOB_PushDirectory(job), 0u);
  EXPECT_EQ(job->scanState.scanHandle, -1);
  // Imitates the descent into a child directory: text and length are separate fields and must
  // change together, 5 + 4 = 9.
  wcscat(job->pathPrefix, L"sub/");
  job->pathPrefixLength = 9;
  job->scanState.scanHandle = 8;  // the child's listing
  // A nonzero answer makes ending the child's listing fail. The frame must then stay on the stack
  // so that the second pop can try again and still find the parent's prefix and handle.
  FakeScan::endScanAnswer = 1;
  EXPECT_EQ(JOB_PopDirectory(job), VORN_ERR_SCAN_FAILED);
  ASSERT_NE(job->dirStack, nullptr);
  FakeScan::endScanAnswer = 0;
  EXPECT_EQ(JOB_PopDirectory(job), 0u);
  EXPECT_EQ(job->dirStack, nullptr);
  EXPECT_EQ(job->pathPrefixLength, 5u);
  EXPECT_STREQ(job->pathPrefix, L"/tmp/");
  EXPECT_EQ(job->scanState.scanHandle, 7);
  // Handle 7 was made up, so it is cleared to "no listing open" before the job is destroyed.
  job->scanState.scanHandle = -1;
  JOB_DestroyJob(job);
  free(resources);
}

}  // namespace
