// archive_round_trip_test.cc: archives written and read back: the layout
// of their blocks and buffers, data sets cut across buffers, a record
// header that moves to the next buffer, an empty session, appending, and
// the mode of a new archive file.

#include "archive_fixture.h"
#include "stderr_capture.h"

namespace {

constexpr size_t kBlock = CLIENT_HEADER_BLOCK_SIZE;
constexpr size_t kBuffer = CLIENT_TRANSFER_BUFFER_SIZE;

// Records of the transfer buffer at `at`: kind and data size of each.
struct Record {
  uint32_t kind;
  uint32_t size;
};
std::vector<Record> RecordsOf(const Bytes &file, size_t at) {
  std::vector<Record> out;
  size_t unusedAt = FindFieldData(file, at, kBlock, 0x8000);
  EXPECT_NE(unusedAt, std::string::npos);
  const size_t end = at + kBuffer - LE(file, unusedAt, 4);
  size_t p = at;
  KRDFFieldInfo f;
  do {  // past the buffer header, to its closing field 5
    EXPECT_EQ(KRDFGetNextField(file.data() + p, kBuffer, &f), UTIL_OK);
    p += f.consumed;
  } while (!(f.fid == ARCHIVE_FID_TRANSFER_BUFFER && f.dataSize == 0));
  while (p < end) {
    QZKRRecordHeader h{};
    EXPECT_EQ(QZKRGetRecordHeaderOnly(file.data() + p, end - p, &h), UTIL_OK);
    if (h.headerBytes == 0) break;
    out.push_back({h.recordKind, h.dataSize});
    p += h.headerBytes + h.dataSize;
  }
  EXPECT_EQ(p, end) << "records fill the used part exactly";
  return out;
}

TEST_F(ArchiveTest, OneSmallDataSetGivesTheFourPartsOfAnArchive) {
  const std::vector<DataSet> sets = {{"/data/a.txt", RandomBytes(1000, 1), false}};
  ASSERT_EQ(WriteArchive(Path("a.sidf"), sets), 0u);
  const Bytes file = ReadFile(Path("a.sidf"));
  ASSERT_EQ(file.size(), kBlock + kBlock + kBuffer + kBlock);

  // Media header: sync, volume 1, offset to end, "SIDF", version, block size.
  const Bytes mediaStart = {0x80, 0x80, 0x00, 0x02, 0xA5, 0x5A, 0x80, 0xF1, 0x00, 0x02, 0x01, 0x00};
  EXPECT_TRUE(std::equal(mediaStart.begin(), mediaStart.end(), file.begin()));
  const Bytes sidf = {0x80, 0x52, 0x04, 'S', 'I', 'D', 'F', 0x80, 0x62, 0x04, 1, 0, 1, 0,
                      0x80, 0x80, 0x0E, 0x04, 0x00, 0x10, 0x00, 0x00, 0x80, 0x80, 0x20, 0xC3};
  EXPECT_TRUE(std::equal(sidf.begin(), sidf.end(), file.begin() + 16));
  // Its offset to end leads exactly to the closing field.
  const size_t closing = 16 + LE(file, 14, 2);
  EXPECT_EQ(FieldAt(file, closing), ARCHIVE_FID_MEDIA_HEADER);
  EXPECT_EQ(file[closing + 3], 0);

  // Session header: sync, offset, transfer-buffer size, label, source name.
  EXPECT_EQ(FieldAt(file, kBlock), ARCHIVE_FID_SESSION_HEADER);
  size_t at = FindFieldData(file, kBlock + 6, kBlock, 6);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(LE(file, at, 4), kBuffer);

  // Transfer buffer: the header fields and their patched values.
  const size_t tb = 2 * kBlock;
  const Bytes tbStart = {0x05, 0x02, 0xA5, 0x5A, 0x01, 0x02};
  EXPECT_TRUE(std::equal(tbStart.begin(), tbStart.end(), file.begin() + tb));
  EXPECT_EQ(LE(file, FindFieldData(file, tb, kBlock, 0x60), 1), 1u);
  EXPECT_EQ(LE(file, FindFieldData(file, tb, kBlock, 6), 4), kBuffer);
  EXPECT_EQ(LE(file, FindFieldData(file, tb, kBlock, 7), 4), 0u);
  EXPECT_EQ(LE(file, FindFieldData(file, tb, kBlock, 8), 4), kBuffer);
  const std::vector<Record> records = RecordsOf(file, tb);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, QZKR_RECORD_FIRST);
  EXPECT_EQ(records[0].size, 1000u);

  // The buffer header and the trailer repeat the session's label.
  const size_t trailer = tb + kBuffer;
  EXPECT_EQ(FieldAt(file, trailer), ARCHIVE_FID_SESSION_TRAILER);
  for (size_t where : {kBlock, tb, trailer}) {
    uint64_t n = 0;
    size_t label = FindFieldData(file, where, kBlock, 0x808005, &n);
    ASSERT_NE(label, std::string::npos) << where;
    EXPECT_EQ(std::string(file.begin() + label, file.begin() + label + n), "nightly");
  }

  ClientContext *ctx = NewContext(Path("a.sidf"));
  ctx->restoreOptions->extractMode = 1;
  StderrCapture err;
  ReadResult read = ReadArchive(ctx);
  EXPECT_STREQ(ctx->sessionLabel, "nightly");
  EXPECT_STREQ(ctx->sourceName, "host1.Linux File System");
  EXPECT_EQ(ctx->restoreOptions->volumeNumber, 1);
  FreeClientContext(ctx);
  EXPECT_EQ(err.Text(), "") << "the trailer ends a session quietly";
  ExpectSameSets(sets, read);
}

TEST_F(ArchiveTest, DataSetsLargerThanABufferContinueInTheNextOnes) {
  const std::vector<DataSet> sets = {
      {"/data", {}, true},
      {"big.bin", RandomBytes(200000, 2), false},
      {"one.bin", RandomBytes(1, 3), false},
      {"exact.bin", RandomBytes(3 * 65535, 4), false},
  };
  ASSERT_EQ(WriteArchive(Path("b.sidf"), sets), 0u);
  const Bytes file = ReadFile(Path("b.sidf"));
  ASSERT_EQ((file.size() - 3 * kBlock) % kBuffer, 0u);
  const size_t buffers = (file.size() - 3 * kBlock) / kBuffer;
  EXPECT_EQ(buffers, 7u);  // 400,001 bytes of data and their headers

  // The first buffer holds the parent and the start of big.bin; each later
  // buffer opens with one continuation record of the data set cut before.
  std::vector<Record> first = RecordsOf(file, 2 * kBlock);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].kind, QZKR_RECORD_FIRST);
  EXPECT_EQ(first[0].size, 0u);
  uint64_t continued = 0;
  for (size_t i = 1; i < buffers; ++i) {
    std::vector<Record> r = RecordsOf(file, 2 * kBlock + i * kBuffer);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].kind, QZKR_RECORD_CONTINUED) << "buffer " << i;
    for (size_t k = 1; k < r.size(); ++k) EXPECT_EQ(r[k].kind, QZKR_RECORD_FIRST);
    continued += r[0].size;
  }
  EXPECT_GT(continued, 200000u);

  ReadResult read = ReadArchive(Path("b.sidf"));
  ExpectSameSets(sets, read);
  EXPECT_EQ(read.sets[1].chunks, 4u) << "one chunk per record of big.bin";
}

TEST_F(ArchiveTest, RecordHeaderThatDoesNotFitMovesToTheNextBuffer) {
  ClientContext *ctx = NewContext(Path("c.sidf"));
  ASSERT_EQ(StartBackupSession(ctx), 0u);
  void *names = nullptr;
  QZKRPutOneName(&names, 2, 0, 0, nullptr, "/", "/first");
  ASSERT_EQ(StartDataSetRecord(names, ctx), 0u);
  // Leave ten bytes: too few for any record header.
  Bytes data = RandomBytes(ctx->transferFree - 10, 5);
  ctx->sourcePosition = data.data();
  ASSERT_EQ(CopyToTransferBuffer(ctx, static_cast<uint32_t>(data.size())), 0u);
  ASSERT_EQ(FinishDataSetRecord(ctx), 0u);
  free(names);
  const std::vector<DataSet> second = {{"/second", RandomBytes(300, 6), false}};
  ASSERT_EQ(WriteSets(ctx, second), 0u);
  ASSERT_EQ(FinishBackupSession(ctx), 0u);
  FreeClientContext(ctx);

  const Bytes file = ReadFile(Path("c.sidf"));
  ASSERT_EQ(file.size(), 3 * kBlock + 2 * kBuffer);
  EXPECT_EQ(LE(file, FindFieldData(file, 2 * kBlock, kBlock, 0x8000), 4), 10u);
  std::vector<Record> next = RecordsOf(file, 2 * kBlock + kBuffer);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].kind, QZKR_RECORD_FIRST) << "the header moved whole, with its data";
  EXPECT_EQ(next[0].size, 300u);

  ReadResult read = ReadArchive(Path("c.sidf"));
  ExpectSameSets({{"/first", data, false}, second[0]}, read);
}

TEST_F(ArchiveTest, EmptySessionHasOneEmptyBufferAndReadsAsNoDataSet) {
  ASSERT_EQ(WriteArchive(Path("e.sidf"), {}), 0u);
  EXPECT_EQ(ReadFile(Path("e.sidf")).size(), 3 * kBlock + kBuffer);
  StderrCapture err;
  ReadResult read = ReadArchive(Path("e.sidf"));
  EXPECT_EQ(err.Text(), "");
  ExpectSameSets({}, read);
}

TEST_F(ArchiveTest, AppendingContinuesTheSessionOverTheOldTrailer) {
  const std::vector<DataSet> before = {{"/before", RandomBytes(70000, 7), false}};
  const std::vector<DataSet> after = {{"/after", RandomBytes(500, 8), false}};
  ASSERT_EQ(WriteArchive(Path("d.sidf"), before), 0u);
  const size_t oldSize = ReadFile(Path("d.sidf")).size();

  // What the host does before an append: check the media header, then
  // place the archive over the trailer.
  ClientContext *ctx = NewContext(Path("d.sidf"), "appended");
  ctx->backupOptions->appendArchive = 1;
  ASSERT_EQ(OpenArchiveFile(O_RDWR, ctx), 0u);
  ctx->mediaHeaderBlock = static_cast<uint8_t *>(malloc(kBlock));
  ASSERT_EQ(ReadArchiveBlock(ctx), 0u);
  KRDFFieldInfo f;
  const uint8_t *p = ctx->mediaHeaderBlock;
  uint32_t remaining = kBlock;
  ASSERT_EQ(GetNextArchiveField(&f, &p, &remaining), 0u);
  ASSERT_EQ(f.fid, ARCHIVE_FID_MEDIA_HEADER);
  ASSERT_GE(lseek(ctx->archiveFd, -static_cast<off_t>(kBlock), SEEK_END), 0);
  ASSERT_EQ(StartBackupSession(ctx), 0u);
  ASSERT_EQ(WriteSets(ctx, after), 0u);
  ASSERT_EQ(FinishBackupSession(ctx), 0u);
  FreeClientContext(ctx);

  EXPECT_EQ(ReadFile(Path("d.sidf")).size(), oldSize + kBuffer) << "no new media or session header";
  ReadResult read = ReadArchive(Path("d.sidf"));
  ExpectSameSets({before[0], after[0]}, read);
}

TEST_F(ArchiveTest, NewArchiveFileIsReadableByItsOwnerOnly) {
  mode_t old = umask(0);
  uint32_t rc = WriteArchive(Path("m.sidf"), {});
  umask(old);
  ASSERT_EQ(rc, 0u);
  struct stat st;
  ASSERT_EQ(stat(Path("m.sidf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ArchiveTest, SessionThatNeverStartedWritesNoTrailer) {
  ClientContext *ctx = NewContext(Path("missing-dir/x.sidf"));
  StderrCapture err;
  EXPECT_EQ(StartBackupSession(ctx), 1u);
  EXPECT_EQ(FinishBackupSession(ctx), 0u);
  EXPECT_NE(err.Text().find("Failed to open file"), std::string::npos);
  EXPECT_EQ(ctx->archiveFd, CLIENT_NO_ARCHIVE);
  FreeClientContext(ctx);
}

}  // namespace
