// Opening, reading, writing and closing data sets of a DRAV volume, with
// their data streams and extended attributes, the retries and the keys.

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include "drav_fs.h"
#include "drav_names.h"
#include "layer_fixture.h"
#include "backup_job.h"
#include "quillpost.h"
#include "vorn_error.h"

namespace drav_test {
namespace {

using OpenIo = DravLayer;

// Drives a data set through its whole life: compute rights, open, read or write by stream index,
// close. The handle's stream array is the shared state: opening fills in keys and sizes, reads and
// writes use them, and closing sets the keys back to zero. Faults injected into the module bring
// out the retries and error mappings, the trace shows which requests were sent, and the count of
// open keys shows leaks. This helper reads one stream from position 0 with a fresh cursor and
// trims the result to the bytes delivered.
std::string Read(FileOrDirHandle *h, uint32_t index, uint32_t max = 64) {
  ReadCursor cursor{};
  cursor.handle = h->streams[index].handle;
  cursor.position = 0;
  std::string out(max, '\0');
  uint32_t done = 0;
  EXPECT_EQ(FS_Read(h, &cursor, max, &out[0], &done, 0, index), 0u);
  out.resize(done);
  return out;
}

TEST_F(OpenIo, AFileWithTwoStreamsAndTwoAttributesOpensReadsWritesAndCloses) {
  Put("f", "primary");
  ASSERT_EQ(c_.set("VOL:f", "stream=one:6f6e65:0\nstream=two:74776f:0\n"
                            "ea=user.a:41:7\nea=user.b:4242:8\n"), 0);
  // The array holds the data streams first and the attributes after them: 0 is the primary stream,
  // 1 and 2 are "one" and "two", 3 and 4 are the attributes.
  Handle h(Path(L"f"), root_, task_, 3, 2);
  auto entry = EntryOf(0);
  uint32_t rights = 0, flags = 0;
  uint64_t tolerant = 0;
  ASSERT_EQ(FS_ComputeOpenRights(&h.h, 0, FS_PRIMARY_DATA_STREAM | FS_DATA_STREAMS |
                                              FS_EXTENDED_ATTRIBUTES,
                                 0, 0, &entry->e, &rights, &tolerant, &flags, 0), 0u);
  // The base rights gain 0x8, which is deny-write, and 0x200, giving 0x80000219.
  EXPECT_EQ(rights, 0x80000011u | 0x8u | 0x200u);
  ASSERT_EQ(FS_Open(&h.h, rights, flags, &entry->e, tolerant, 6), 0u);
  EXPECT_EQ(h.streams[0].size, 7u);
  EXPECT_EQ(Read(&h.h, 0), "primary");
  EXPECT_EQ(Read(&h.h, 1), "one");
  EXPECT_EQ(Read(&h.h, 2), "two");
  EXPECT_STREQ(h.streams[1].displayName, "one");
  EXPECT_EQ(Read(&h.h, 3), "A");
  EXPECT_EQ(Read(&h.h, 4), "BB");
  EXPECT_STREQ(h.streams[4].utf8Name, "user.b");
  EXPECT_EQ(h.streams[4].eaWord, 8u);
  uint32_t written = 0;
  // Offset 3, length 3, stream 2: the bytes land right behind "two", so the stored value becomes
  // the hex of "twoTWO".
  ASSERT_EQ(FS_Write(&h.h, 3, 3, "TWO", &written, 2), 0u);
  EXPECT_EQ(written, 3u);
  ASSERT_EQ(FS_Close(&h.h, 0), 0u);
  // A closed stream must show key 0, or a later close would release the same key again.
  EXPECT_EQ(h.streams[2].handle.drav.key, 0u);
  EXPECT_NE(Describe("VOL:f").find("stream=two:74776f54574f:0"), std::string::npos);
  EXPECT_EQ(c_.openKeys(), 1u) << "only the job's volume key";
}

// Each round builds a new handle on the same file. One leaked key per round would leave 1001 open
// instead of the one volume key.
TEST_F(OpenIo, AThousandOpenCloseCyclesLeaveNoKeyOpen) {
  Put("c", "x");
  auto entry = EntryOf(0);
  for (int i = 0; i < 1000; ++i) {
    Handle h(Path(L"c"), root_, task_);
    ASSERT_EQ(FS_Open(&h.h, 0x80000019u, FS_PRIMARY_DATA_STREAM, &entry->e, 0, 6), 0u) << i;
    ASSERT_EQ(FS_Close(&h.h, 0), 0u);
  }
  EXPECT_EQ(c_.openKeys(), 1u);
}

TEST_F(OpenIo, A20429IsRetriedOnceWithTheRetryFlagAndRights) {
  Put("r", "x");
  auto entry = EntryOf(0);
  Handle h(Path(L"r"), root_, task_);
  // Without this first open, the volume's own zOpen would enter the trace and could take the
  // injected fault meant for the file.
  Handle warm(Path(L"r"), root_, task_);  // opens the volume key first
  ASSERT_EQ(FS_Open(&warm.h, 0x80000011u, FS_PRIMARY_DATA_STREAM, &entry->e, 0, 6), 0u);
  FS_Close(&warm.h, 0);
  c_.clearTrace();
  // The third argument is how many requests fail and the fourth how many pass first, so just the
  // next open gets 20429.
  c_.fault(DRAV_REQ_OPEN, DRAV_STATUS_NAME_SPACE, 1, 0);
  ASSERT_EQ(FS_Open(&h.h, 0x80000011u, FS_PRIMARY_DATA_STREAM, &entry->e, 0, 6), 0u);
  EXPECT_EQ(Count("23 zOpen"), 2);
  EXPECT_EQ(Count("status=20429"), 1);
  // The retry sets 0x10000000 in name space 4 and adds 0x60 to the rights. The 0x4000 is also
  // there in an ordinary open, as the 80004019 of the database test shows.
  EXPECT_EQ(Count("ns=10000004 r120=80004071"), 1) << Trace();
  FS_Close(&h.h, 0);
  // A count of -1 makes the fault permanent, so the retry fails as well and the error reaches the
  // caller. It must be cleared before other opens can succeed.
  c_.fault(DRAV_REQ_OPEN, DRAV_STATUS_NAME_SPACE, -1, 0);
  EXPECT_EQ(FS_Open(&h.h, 0x80000011u, FS_PRIMARY_DATA_STREAM, &entry->e, 0, 6),
            VORN_ERR_OPEN_DATA_STREAM) << "a second 20429 is final";
  c_.clearFaults();
}

// The fifth argument of FS_Open decides. With 0 a busy file is reported as in use. With 1 the open
// is repeated without bit 0x8, and the stream records the weaker lock in lockState.
TEST_F(OpenIo, ABusyFileIsOpenedWithoutDenyWriteOnlyWhenTolerated) {
  Put("b", "x");
  ASSERT_EQ(c_.set("VOL:b", "busy=1"), 0);
  auto entry = EntryOf(0);
  Handle strict(Path(L"b"), root_, task_);
  EXPECT_EQ(FS_Open(&strict.h, 0x80000019u, FS_PRIMARY_DATA_STREAM, &entry->e, 0, 6),
            VORN_ERR_DATA_SET_IN_USE);
  Handle tolerant(Path(L"b"), root_, task_);
  // The strict attempt has already opened the volume key, so from here the trace counts just the
  // two opens of the file.
  c_.clearTrace();
  ASSERT_EQ(FS_Open(&tolerant.h, 0x80000019u, FS_PRIMARY_DATA_STREAM, &entry->e, 1, 6), 0u);
  EXPECT_EQ(tolerant.streams[0].lockState, FS_LOCK_STATE_TOLERANT);
  EXPECT_EQ(Count("23 zOpen"), 2) << "one retry without deny-write";
  FS_Close(&tolerant.h, 0);
}

TEST_F(OpenIo, AMissingPrimaryFlagOpensNothing) {
  Put("p", "x");
  auto entry = EntryOf(0);
  Handle h(Path(L"p"), root_, task_);
  EXPECT_EQ(FS_Open(&h.h, 0x80000011u, FS_DATA_STREAMS, &entry->e, 0, 6), 0xFFFFFFFFu);
  // Not even the volume key is open: the missing flag is noticed before the path is resolved.
  EXPECT_EQ(c_.openKeys(), 0u);
}

TEST_F(OpenIo, ShortReadsFailOnlyBeforeTheEndAndWritesMapTheirStatuses) {
  Put("s", "12345");
  auto entry = EntryOf(0);
  Handle h(Path(L"s"), root_, task_);
  ASSERT_EQ(FS_Open(&h.h, 0x80000013u, FS_PRIMARY_DATA_STREAM, &entry->e, 0, 6), 0u);
  ReadCursor cursor{};
  cursor.handle = h.streams[0].handle;
  char buffer[16];
  uint32_t done = 0;
  // Sixteen bytes are asked and five arrive. The stream's recorded size is 5, so the shortfall is
  // the end of the file and no error.
  EXPECT_EQ(FS_Read(&h.h, &cursor, 16, buffer, &done, 0, 0), 0u) << "a short read at the end";
  EXPECT_EQ(done, 5u);
  // Only the size in the handle changes; the file keeps its 5 bytes. The same short read now stops
  // before the recorded end and has to fail.
  h.streams[0].size = 10;  // the file shrank behind the reader's back
  cursor.position = 0;
  EXPECT_EQ(FS_Read(&h.h, &cursor, 16, buffer, &done, 0, 0), VORN_ERR_READ_FILE);
  struct Case { uint32_t status, result; } cases[] = {
      {20103, VORN_ERR_OUT_OF_DISK_SPACE}, {21503, VORN_ERR_QUOTA_EXCEEDED},
      {21303, VORN_ERR_QUOTA_EXCEEDED}, {20444, VORN_ERR_WRITE_FILE}};
  for (const Case &c : cases) {
    // Each fault is used up by one write, so every case starts from a working file.
    c_.fault(DRAV_REQ_WRITE, c.status, 1, 0);
    uint32_t written = 0;
    EXPECT_EQ(FS_Write(&h.h, 0, 1, "z", &written, 0), c.result) << c.status;
  }
  FS_Close(&h.h, 0);
}

// A migrated file's stub: its logical size without its data. The open
// reports the logical size; a read of bytes only the migration service
// holds fails and never answers invented bytes; bytes on the volume read.
TEST_F(OpenIo, AStubReportsItsLogicalSizeAndReadsNoBytesItDoesNotHold) {
  // The volume holds 4 bytes while the logical size says 8192. The attribute is set both on the
  // file and in the scan entry that the open receives.
  Put("stub", "head");
  ASSERT_EQ(c_.set("VOL:stub", "attributes=0x400000\nlogicalSize=8192"), 0);
  auto entry = EntryOf(0x400000);
  Handle h(Path(L"stub"), root_, task_);
  ASSERT_EQ(FS_Open(&h.h, 0x80000011u, FS_PRIMARY_DATA_STREAM, &entry->e, 0, 6), 0u);
  EXPECT_EQ(h.streams[0].size, 8192u);
  ReadCursor cursor{};
  cursor.handle = h.streams[0].handle;
  char buffer[64] = {};
  uint32_t done = 0;
  EXPECT_EQ(FS_Read(&h.h, &cursor, 4, buffer, &done, 0, 0), 0u) << "the bytes the volume holds";
  EXPECT_EQ(std::string(buffer, done), "head");
  // Back to the start with room for 64 bytes, 60 more than the volume holds. The call fails as a
  // whole and reports 0 bytes, not the 4 it could have given.
  cursor.position = 0;
  done = 0;
  EXPECT_NE(FS_Read(&h.h, &cursor, sizeof buffer, buffer, &done, 0, 0), 0u);
  EXPECT_EQ(done, 0u);
  FS_Close(&h.h, 0);
  // The handle's destructor frees nothing but the resource name, so the lock has to be destroyed
  // here.
  TrackedMutex_Destroy(h.h.streamAccessLock);  // a remote file's readers' lock
  // A logical size set beyond the data writes no bytes; a size within it cuts.
  Put("plain", "abcdef");
  Handle w(Path(L"plain"), root_, task_);
  auto plain = EntryOf(0);
  ASSERT_EQ(FS_Open(&w.h, 0x80000013u, FS_PRIMARY_DATA_STREAM, &plain->e, 0, 6), 0u);
  // The logical size becomes 1048576 while the stored size stays at 6.
  EXPECT_EQ(FS_SetLogicalEOF(w.streams[0].handle.drav.key, 1u << 20), 0u);
  EXPECT_NE(Describe("VOL:plain").find("size=6\n"), std::string::npos) << Describe("VOL:plain");
  EXPECT_NE(Describe("VOL:plain").find("logicalSize=1048576\n"), std::string::npos);
  // Cutting to 3 bytes also removes the separate logical size from the file's description.
  EXPECT_EQ(FS_SetFileSize(&w.h, 3, 0), 0u);
  EXPECT_NE(Describe("VOL:plain").find("size=3\n"), std::string::npos) << Describe("VOL:plain");
  EXPECT_EQ(Describe("VOL:plain").find("logicalSize="), std::string::npos);
  FS_Close(&w.h, 0);
}

TEST_F(OpenIo, CloseReleasesEveryKeyAndReportsTheFirstFailure) {
  Put("k", "x");
  ASSERT_EQ(c_.set("VOL:k", "stream=one:6f:0\nstream=two:74:0\n"), 0);
  auto entry = EntryOf(0);
  Handle h(Path(L"k"), root_, task_, 3);
  ASSERT_EQ(FS_Open(&h.h, 0x80000011u, FS_PRIMARY_DATA_STREAM | FS_DATA_STREAMS, &entry->e, 0, 6), 0u);
  // Saved now because FS_Close clears every key in the handle, even the one whose release fails.
  const uint64_t first = h.streams[0].handle.drav.key;
  c_.fault(DRAV_REQ_CLOSE, 20444, 1, 0);  // the first release fails
  // The error does not stop the loop over the streams: the remaining two are released and the
  // first status is returned.
  EXPECT_EQ(FS_Close(&h.h, 0), 20444u);
  for (const StreamEntry &s : h.streams) EXPECT_EQ(s.handle.drav.key, 0u);
  // The stream whose release failed stays open in the module; the others
  // were released.
  EXPECT_EQ(c_.openKeys(), 2u);
  // The fault is spent, so this release works. Without it the fixture would find a key open at
  // teardown.
  EXPECT_EQ(zClose(first), 0u);
}

TEST_F(OpenIo, OneHoleMakesASparseMapWithThatBlockClear) {
  int fd = open((volume_ + "/sp").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  std::string block(4096, 'a');
  ASSERT_EQ(pwrite(fd, block.data(), block.size(), 0), 4096);
  // Data lies at offset 0 and at 8 MiB, and the range between them is never written, which leaves
  // the hole.
  ASSERT_EQ(pwrite(fd, block.data(), block.size(), 8 << 20), 4096);
  close(fd);
  auto entry = EntryOf(0);
  Handle h(Path(L"sp"), root_, task_);
  ASSERT_EQ(FS_Open(&h.h, 0x80000011u, FS_PRIMARY_DATA_STREAM, &entry->e, 0, 6), 0u);
  // The open must come first, because the map is built for a stream that already has its key.
  ASSERT_EQ(FS_SetSparseStatus(&h.h), 0u);
  const StreamEntry &s = h.streams[0];
  ASSERT_EQ(s.kind, FS_STREAM_KIND_SPARSE);
  ASSERT_NE(s.sparseMap, nullptr);
  // With blocks of 4096 bytes the file spans 8392704 / 4096 = 2049 blocks, so the map needs at
  // least 257 bytes.
  const uint64_t blocks = ((8u << 20) + 4096) / s.blockSize;
  EXPECT_GE(s.mapLength * 8, blocks);
  EXPECT_EQ(s.sparseMap[0] & 1, 1) << "the first block holds data";
  // The block at 4 MiB, in the middle of the hole. With 4096-byte blocks it is number 1024, found
  // in map byte 128 at bit 0; bits count from the lowest upwards.
  const uint64_t middle = (4u << 20) / s.blockSize;
  EXPECT_EQ(s.sparseMap[middle / 8] & (1u << (middle % 8)), 0) << "a hole";
  // Only the two written blocks count, 2 * 4096 bytes, not the length of the file.
  EXPECT_EQ(s.mappedBytes, 8192u);
  FS_Close(&h.h, 0);
}

TEST_F(OpenIo, TheDatabaseCheckReadsTheSignatureWithoutDenyWrite) {
  // The second escape ends at "r" because that is no hex digit. Text starting with a to f or a
  // digit would be drawn into the escape.
  std::string bytes = "xZKQ....\x1f\x14rest";
  Put("A.DB", bytes);
  auto entry = EntryOf(0);
  Handle h(Path(L"A.DB"), root_, task_);
  // The check runs for handles that carry these flags, so the test sets them by hand before the
  // open.
  h.h.flags = QP_FLAG_SUPPORTED | QP_FLAG_CHECK_PENDING | QP_FLAG_DATABASE_PATH;
  ASSERT_EQ(FS_Open(&h.h, 0x80000019u, FS_PRIMARY_DATA_STREAM, &entry->e, 0, 6), 0u);
  EXPECT_NE(h.h.flags & QP_FLAG_SIGNATURE, 0u);
  EXPECT_NE(h.h.flags & QP_FLAG_VERIFIED_OPEN, 0u);
  FS_Close(&h.h, 0);
  Put("B.DB", "not a database");
  Handle plain(Path(L"B.DB"), root_, task_);
  plain.h.flags = QP_FLAG_SUPPORTED | QP_FLAG_CHECK_PENDING | QP_FLAG_DATABASE_PATH;
  c_.clearTrace();
  ASSERT_EQ(FS_Open(&plain.h, 0x80000019u, FS_PRIMARY_DATA_STREAM, &entry->e, 0, 6), 0u);
  // A file that fails the check is still opened. The pending flag is cleared and no signature flag
  // is set.
  EXPECT_EQ(plain.h.flags & (QP_FLAG_CHECK_PENDING | QP_FLAG_SIGNATURE), 0u);
  // Bit 0x8 appears in one open only: the check reads without deny-write, and the real open
  // follows with it.
  EXPECT_EQ(Count("r120=80004019"), 1) << "opened again with deny-write: " << Trace();
  FS_Close(&plain.h, 0);
}

}  // namespace
}  // namespace drav_test

namespace drav_test {
namespace {

using Retries = DravLayer;

// Each place that repeats a request after 20429 repeats it once, with the
// retry flag in the name space.
TEST_F(Retries, EachRetrySiteRepeatsOnceWithTheRetryFlag) {
  ASSERT_EQ(mkdir((volume_ + "/dir").c_str(), 0755), 0);
  Put("dir/f", "x");
  // The layer context is 20 bytes with the root key in the first 8, the form that
  // FS_GetNameSpaceEntryName takes.
  uint8_t context[20] = {};
  memcpy(context, &root_, 8);
  Handle warm(Path(L"dir"), root_, task_);
  uint16_t *name = nullptr;
  // With the volume key open beforehand, the single fault of each case hits the request under test
  // and not the volume's open.
  ASSERT_EQ(FS_FixPathToDRAV(&warm.h, &name), 0u);  // the job's volume key, opened once
  MemFree(name);
  struct Site {
    const char *what;
    uint32_t code;
    std::function<uint32_t()> call;
  } sites[] = {
      {"scan start", DRAV_REQ_OPEN, [&] {
         Handle dir(Path(L"dir"), root_, task_);
         ScanContext scan{};
         // The scan is ended whatever its start returned, so the key is released before the next
         // case.
         uint32_t r = FS_InitScan(&dir.h, nullptr, ZINFO_MASK_SCAN, &scan);
         FS_EndScan(&scan);
         return r;
       }},
      {"restore scan start", DRAV_REQ_OPEN, [&] {
         Handle dir(Path(L"dir"), root_, task_);
         ScanContext scan{};
         uint32_t r = FS_RestoreInitScan(&dir.h, nullptr, ZINFO_MASK_SCAN, &scan);
         FS_EndScan(&scan);
         return r;
       }},
      {"name in another name space", DRAV_REQ_OPEN, [&] {
         uint32_t attributes = 0;
         // A null name pointer asks for the attributes alone, so there is no name to free.
         return FS_GetNameSpaceEntryName(0, Path(L"dir/f").c_str(), 4, 4, nullptr, task_, context,
                                         &attributes);
       }},
      {"delete", DRAV_REQ_DELETE, [&] {
         // The file is made inside the call; the waiting fault is for delete requests, so it is
         // still there for FS_DeleteFile.
         Put("dir/gone", "");
         Handle h(Path(L"dir/gone"), root_, task_);
         return FS_DeleteFile(&h.h, 0);
       }},
  };
  for (const Site &site : sites) {
    c_.clearTrace();
    c_.fault(site.code, DRAV_STATUS_NAME_SPACE, 1, 0);
    EXPECT_EQ(site.call(), 0u) << site.what;
    EXPECT_EQ(Count("status=20429"), 1) << site.what;
    // The text is a prefix that leaves out the last digit, so the retry flag is found with
    // whichever name space the site uses. One match means one repeat.
    EXPECT_EQ(Count("ns=1000000"), 1) << site.what << ":\n" << Trace();
  }
}

}  // namespace
}  // namespace drav_test

namespace drav_test {
namespace {

using JobContext = DravLayer;

// A restore data set's handle carries no layer context: its names are
// opened from its job's root key.
TEST_F(JobContext, AHandleWithoutAContextTakesItsJobsRootKey) {
  Put("r.txt", "restored");
  // The records come zeroed from calloc, hence free as the deleter. Fields that are not set below
  // stay zero.
  auto job = std::unique_ptr<JobRecord, void (*)(void *)>(
      static_cast<JobRecord *>(calloc(1, sizeof(JobRecord))), free);
  auto dataSet = std::unique_ptr<DataSetRecord, void (*)(void *)>(
      static_cast<DataSetRecord *>(calloc(1, sizeof(DataSetRecord))), free);
  // The root key sits in a byte field of the job, so it is copied in as bytes.
  memcpy(job->fsTask, &root_, sizeof(root_));
  job->fsTaskWord = task_;
  dataSet->job = job.get();
  // Root key and task are both 0, which leaves the owning data set as the only way to the job's
  // values.
  Handle h(Path(L"r.txt"), 0, 0);
  h.h.owningDataSet = dataSet.get();
  auto entry = EntryOf(0);
  ASSERT_EQ(FS_Open(&h.h, 0x80000011u, FS_PRIMARY_DATA_STREAM, &entry->e, 0, 6), 0u);
  // The open also stores the job's task in the handle, not just the key it needed.
  EXPECT_EQ(h.h.task, task_);
  EXPECT_EQ(Read(&h.h, 0), "restored");
  FS_Close(&h.h, 0);
}

}  // namespace
}  // namespace drav_test
