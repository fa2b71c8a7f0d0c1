// archive_damage_test.cc: truncated and corrupt archives. Each row damages
// a good archive in one place and says how reading must end: with the
// code or message of that damage, never past a buffer (the sanitizers
// watch) and never for ever. The control row reads the archive undamaged.

#include <functional>

#include "archive_fixture.h"
#include "stderr_capture.h"

namespace {

// Writes archives with the fixture, patches their bytes and reads them back. The first test
// compares codes, flags and standard error with the Outcome of each row, then checks the data
// handed out before reading stopped. The second drives the session calls itself, because its
// record must end at an exact distance from the end of a buffer. Both rely on the file layout: two
// header blocks, the transfer buffers, then one trailer block.
constexpr size_t kBlock = CLIENT_HEADER_BLOCK_SIZE;
constexpr size_t kBuffer = CLIENT_TRANSFER_BUFFER_SIZE;
constexpr size_t kFirstBuffer = 2 * kBlock;

// Offset of the first data byte of the transfer buffer at `at`.
size_t DataOffset(const Bytes &file, size_t at) {
  size_t p = at;
  KRDFFieldInfo f;
  do {
    // Returns 0 for an unreadable field; no data can start there, so the caller can test for it.
    if (KRDFGetNextField(file.data() + p, kBuffer, &f) != UTIL_OK) return 0;
    p += f.consumed;
  } while (!(f.fid == ARCHIVE_FID_TRANSFER_BUFFER && f.dataSize == 0));
  return p;
}

// When the start fails, ReadArchive asks for no buffer or data set, so such rows expect false and
// 0 in the next two fields.
struct Outcome {
  uint32_t startCode;
  bool firstBuffer;
  int32_t endFlag;
  // Judged by the size of the last block read: the trailer is one header block long.
  bool trailerMet;
  const char *message;  // expected on standard error; null: nothing
};

struct Damage {
  const char *what;
  std::function<void(Bytes *)> apply;
  Outcome outcome;
};

const char kReadError[] = "Error while reading from archive";

class ArchiveDamageTest : public ArchiveTest {};

TEST_F(ArchiveDamageTest, EachDamageEndsReadingWithItsCode) {
  // The sizes set the layout: 150000 bytes exceed two buffers of 64 KB (131072), so the archive
  // needs a third.
  const std::vector<DataSet> sets = {
      {"/p", RandomBytes(10, 1), true},
      {"big", RandomBytes(150000, 2), false},
      {"small", RandomBytes(100, 3), false},
  };
  ASSERT_EQ(WriteArchive(Path("good.sidf"), sets), 0u);
  const Bytes good = ReadFile(Path("good.sidf"));
  // The offsets in the rows hold only for this layout; another size would put the damage in the
  // wrong place.
  ASSERT_EQ(good.size(), 3 * kBlock + 3 * kBuffer);
  const size_t record = DataOffset(good, kFirstBuffer);
  ASSERT_NE(record, 0u);

  auto truncate = [](size_t size) { return [size](Bytes *b) { b->resize(size); }; };
  auto patchField = [](size_t section, uint32_t fid, uint32_t value) {
    return [=](Bytes *b) {
      uint64_t n = 0;
      // The value is written in the field's own width, so nothing after it moves. A failed
      // ASSERT_NE leaves only this lambda, and the row then goes on with unpatched bytes.
      size_t at = FindFieldData(*b, section, kBlock, fid, &n);
      ASSERT_NE(at, std::string::npos) << std::hex << fid;
      PutLE(b, at, value, n);
    };
  };
  // The place of the damage decides how far reading gets. A zeroed media header fails the start
  // with 1; an unused count of 70000 lets the session start but gives no first buffer; a broken
  // record gets past the buffer and sets the end flag. The sync byte is flipped with XOR, so it
  // changes whatever it held.
  const Damage damages[] = {
      {"control: undamaged", [](Bytes *) {}, {0, true, 0, true, nullptr}},
      {"cut inside the second buffer", truncate(kFirstBuffer + kBuffer + 1000),
       {0, true, 0, false, kReadError}},
      {"trailer missing", truncate(good.size() - kBlock), {0, true, 0, false, kReadError}},
      {"short last block", truncate(good.size() - 100), {0, true, 0, false, kReadError}},
      {"first block not a media header", [](Bytes *b) { std::fill(b->begin(), b->begin() + kBlock, 0); },
       {1, false, 0, false, "This does not look like a cbackup archive"}},
      {"shorter than a header block", truncate(100), {69, false, 0, false, kReadError}},
      {"session states buffers of 1 MiB", patchField(kBlock, 6, 1u << 20),
       {CLIENT_ERR_BAD_ARCHIVE_HEADER, false, 0, false, nullptr}},
      {"no session header", [](Bytes *b) { std::fill(b->begin() + kBlock, b->begin() + 2 * kBlock, 0); },
       {0, false, 0, false, nullptr}},
      {"unused count beyond the buffer", patchField(kFirstBuffer, 0x8000, 70000),
       {0, false, 0, false, nullptr}},
      {"buffer claims 128 KB", patchField(kFirstBuffer, 6, 2 * kBuffer),
       {0, false, 0, false, nullptr}},
      {"record runs past its buffer", patchField(record, QZKR_FID_RECORD_SIZE, 0xFFFF0),
       {0, true, 1, false, nullptr}},
      {"record header without its sync", [record](Bytes *b) { (*b)[record + 4] ^= 0xFF; },
       {0, true, 1, false, nullptr}},
      {"second buffer is no buffer",
       [](Bytes *b) { std::fill(b->begin() + kFirstBuffer + kBuffer, b->begin() + kFirstBuffer + kBuffer + 64, 0); },
       {0, true, 0, false, kReadError}},
  };
  for (const Damage &d : damages) {
    SCOPED_TRACE(d.what);
    // Each row starts from the good bytes, so damage does not add up.
    Bytes bytes = good;
    d.apply(&bytes);
    WriteFile(Path("bad.sidf"), bytes);
    StderrCapture err;
    ReadResult r = ReadArchive(Path("bad.sidf"));
    const std::string text = err.Text();
    EXPECT_EQ(r.startCode, d.outcome.startCode);
    EXPECT_EQ(r.firstBuffer, d.outcome.firstBuffer);
    EXPECT_EQ(r.endFlag, d.outcome.endFlag);
    EXPECT_EQ(r.lastBlockRead == kBlock, d.outcome.trailerMet);
    if (d.outcome.message != nullptr) {
      // Silence is required only when the trailer was met; other rows without a message leave the
      // text unchecked.
      EXPECT_NE(text.find(d.outcome.message), std::string::npos) << text;
    } else if (d.outcome.trailerMet) {
      EXPECT_EQ(text, "");
    }
    // Whatever was handed out is a prefix of what was written.
    for (size_t i = 0; i < r.sets.size() && i < sets.size(); ++i) {
      // Must come before std::equal, which reads as many written bytes as were read back and would
      // run past a shorter set.
      ASSERT_LE(r.sets[i].data.size(), sets[i].data.size());
      EXPECT_TRUE(std::equal(r.sets[i].data.begin(), r.sets[i].data.end(), sets[i].data.begin()));
    }
  }
}

TEST_F(ArchiveDamageTest, HeaderCutAtTheEndOfTheBytesInUseIsTakenFromTheNextBuffer) {
  // A writer that let a record header run into the unused end of a buffer:
  // the reader must take the header from the start of the next buffer.
  ClientContext *ctx = NewContext(Path("cut.sidf"));
  ASSERT_EQ(StartBackupSession(ctx), 0u);
  // Written empty first, because its data is sized from the space left after its record. The bytes
  // copied by hand below still read back as data of /first.
  const std::vector<DataSet> first = {{"/first", {}, false}};
  ASSERT_EQ(WriteSets(ctx, first), 0u);
  // Stopping 12 bytes short leaves a tail too small for the next record header, so /second starts
  // in the second buffer.
  Bytes data = RandomBytes(ctx->transferFree - 12, 4);
  ctx->sourcePosition = data.data();
  ASSERT_EQ(CopyToTransferBuffer(ctx, static_cast<uint32_t>(data.size())), 0u);
  ASSERT_EQ(FinishDataSetRecord(ctx), 0u);
  const std::vector<DataSet> second = {{"/second", RandomBytes(40, 5), false}};
  ASSERT_EQ(WriteSets(ctx, second), 0u);
  ASSERT_EQ(FinishBackupSession(ctx), 0u);
  FreeClientContext(ctx);

  Bytes file = ReadFile(Path("cut.sidf"));
  const size_t second_buffer = kFirstBuffer + kBuffer;
  const size_t header = DataOffset(file, second_buffer);
  // Counting back over the trailer, the second buffer and 12 bytes gives the unused tail of the
  // first buffer, which now holds the beginning of the header of /second.
  std::copy(file.begin() + header, file.begin() + header + 12, file.end() - kBlock - kBuffer - 12);
  // With an unused count of 0 the tail counts as bytes in use, so the reader meets the cut header
  // there.
  PutLE(&file, FindFieldData(file, kFirstBuffer, kBlock, 0x8000), 0, 4);
  WriteFile(Path("cut.sidf"), file);

  ReadResult r = ReadArchive(Path("cut.sidf"));
  // The comparison is exact, so the 12 copied bytes must not turn up as data of /first.
  ExpectSameSets({{"/first", data, false}, second[0]}, r);
}

}  // namespace
