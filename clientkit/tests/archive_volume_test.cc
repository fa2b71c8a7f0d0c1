// archive_volume_test.cc: archives over several volumes: the volume change
// at a tape length, the continuation form of the session header, the
// reader's volume search (wrong number, other session, plain session
// header) and reading that starts on a later volume. The prompt stand-in
// names the next volume's file, as a user swapping media would.

#include <deque>

#include "archive_fixture.h"
#include "stderr_capture.h"

namespace {

constexpr size_t kBlock = CLIENT_HEADER_BLOCK_SIZE;
constexpr size_t kBuffer = CLIENT_TRANSFER_BUFFER_SIZE;

// The prompt receives just the context and the volume number, so the names to hand out and the
// record of requests live in globals, which SetUp empties for each test.
std::deque<std::string> g_nextVolumes;
std::vector<uint32_t> g_asked;

int32_t NextVolumeFromList(ClientContext *ctx, uint32_t volume) {
  // The request is noted before the list is checked, so a change given up for want of a name still
  // shows in g_asked. A nonzero answer abandons the change; 0 tells the caller that archiveName
  // now holds the next file.
  g_asked.push_back(volume);
  if (g_nextVolumes.empty()) return 1;
  snprintf(ctx->archiveName, sizeof(ctx->archiveName), "%s", g_nextVolumes.front().c_str());
  g_nextVolumes.pop_front();
  return 0;
}

class ArchiveVolumeTest : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    SetArchiveVolumePrompt(NextVolumeFromList);
    g_nextVolumes.clear();
    g_asked.clear();
    // 401,000 bytes fill seven buffers, three on each of the first two volumes and one on the
    // third. /a outgrows the 196,608 bytes of volume 1's buffers, so volume 2 holds its tail, /b
    // and the start of /c, and /c ends on volume 3. The tests rely on both cuts.
    sets_ = {{"/a", RandomBytes(300000, 1), false},
             {"/b", RandomBytes(1000, 2), false},
             {"/c", RandomBytes(100000, 3), false}};
  }

  // The three volumes of sets_ at 200 KB per volume, with `label`.
  void WriteVolumes(const std::string &stem, const char *label) {
    // The first name is opened through the context, so the list needs just the two later volumes,
    // in the order in which they are asked for.
    g_nextVolumes = {Path(stem + "2"), Path(stem + "3")};
    ClientContext *ctx = NewContext(Path(stem + "1"), label);
    ctx->tapeLengthKB = 200;
    ctx->backupOptions->multiVolume = 1;
    ASSERT_EQ(StartBackupSession(ctx), 0u);
    ASSERT_EQ(WriteSets(ctx, sets_), 0u);
    ASSERT_EQ(FinishBackupSession(ctx), 0u);
    FreeClientContext(ctx);
    // Drops the writer's requests, so that a test which reads next sees the reader's alone.
    g_asked.clear();
  }

  ReadResult ReadVolumes(const std::string &first, std::deque<std::string> next) {
    // One name is taken at each prompt, a refused volume using up its name like an accepted one,
    // so `next` has to list the wrong volumes too.
    g_nextVolumes = std::move(next);
    return ReadArchive(first, true);
  }

  std::vector<DataSet> sets_;
};

TEST_F(ArchiveVolumeTest, TapeLengthChangesVolumeBeforeTheBufferThatNoLongerFits) {
  g_nextVolumes = {Path("v2"), Path("v3")};
  ClientContext *ctx = NewContext(Path("v1"));
  ctx->tapeLengthKB = 200;
  ctx->backupOptions->multiVolume = 1;
  ASSERT_EQ(StartBackupSession(ctx), 0u);
  ASSERT_EQ(WriteSets(ctx, sets_), 0u);
  ASSERT_EQ(FinishBackupSession(ctx), 0u);
  FreeClientContext(ctx);
  EXPECT_EQ(g_asked, (std::vector<uint32_t>{2, 3}));

  // 8 KB of headers and three buffers make 200 KB: the fourth buffer, with
  // 0 KB left, goes to the next volume.
  const Bytes v1 = ReadFile(Path("v1")), v2 = ReadFile(Path("v2")), v3 = ReadFile(Path("v3"));
  // Volumes 1 and 2 end right after their third buffer: the trailer is written once, at the end of
  // volume 3.
  EXPECT_EQ(v1.size(), 2 * kBlock + 3 * kBuffer);
  EXPECT_EQ(v2.size(), 2 * kBlock + 3 * kBuffer);
  EXPECT_EQ(v3.size(), 2 * kBlock + kBuffer + kBlock);
  EXPECT_EQ(FieldAt(v3, v3.size() - kBlock), ARCHIVE_FID_SESSION_TRAILER);

  // Each volume numbers itself; later volumes carry the continuation form
  // of the session header, closed by a second 0x808035 field.
  EXPECT_EQ(LE(v1, FindFieldData(v1, 0, kBlock, ARCHIVE_FID_VOLUME_NUMBER), 2), 1u);
  EXPECT_EQ(LE(v2, FindFieldData(v2, 0, kBlock, ARCHIVE_FID_VOLUME_NUMBER), 2), 2u);
  EXPECT_EQ(LE(v3, FindFieldData(v3, 0, kBlock, ARCHIVE_FID_VOLUME_NUMBER), 2), 3u);
  EXPECT_EQ(FieldAt(v1, kBlock), ARCHIVE_FID_SESSION_HEADER);
  ASSERT_EQ(FieldAt(v2, kBlock), ARCHIVE_FID_SESSION_CONTINUED);
  // Walks the fields of volume 2's session block until one with the plain session identifier,
  // leaving p just behind it. The size passed shrinks as p advances, so parsing stays inside the
  // block.
  size_t p = kBlock;
  KRDFFieldInfo f;
  do {
    ASSERT_EQ(KRDFGetNextField(v2.data() + p, 2 * kBlock - p, &f), UTIL_OK);
    p += f.consumed;
  } while (f.fid != ARCHIVE_FID_SESSION_HEADER);
  EXPECT_EQ(FieldAt(v2, p), ARCHIVE_FID_SESSION_CONTINUED);
  // The comparison starts 3 bytes in because the identifier takes three bytes, and it runs through
  // the plain closing field, which both forms share.
  EXPECT_TRUE(std::equal(v1.begin() + kBlock + 3, v1.begin() + p, v2.begin() + kBlock + 3))
      << "the same session block apart from its first identifier";

  g_asked.clear();
  ReadResult read = ReadVolumes(Path("v1"), {Path("v2"), Path("v3")});
  EXPECT_EQ(g_asked, (std::vector<uint32_t>{2, 3}));
  ExpectSameSets(sets_, read);
}

TEST_F(ArchiveVolumeTest, ReaderRefusesAVolumeOfAnotherNumberOrSession) {
  WriteVolumes("v", "nightly");
  WriteVolumes("w", "nightly-2");  // "nightly" is a prefix of its label
  StderrCapture err;
  // Volume 1 again fails on its number. w2 has the right number but another label, which a
  // comparison of just the first seven characters would accept. v2 then passes, which gives the
  // requests 2, 2, 2 and 3.
  ReadResult read = ReadVolumes(Path("v1"), {Path("v1"), Path("w2"), Path("v2"), Path("v3")});
  const std::string text = err.Text();
  EXPECT_EQ(g_asked, (std::vector<uint32_t>{2, 2, 2, 3}));
  size_t refusals = 0;
  // Stepping one past each match keeps find from returning the same message again.
  for (size_t at = 0; (at = text.find("Incorrect volume, required volume #2", at)) != std::string::npos;
       ++at) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 2u) << text;
  ExpectSameSets(sets_, read);
}

TEST_F(ArchiveVolumeTest, ContinuationVolumeWithAPlainSessionHeaderIsRefused) {
  WriteVolumes("v", "nightly");
  Bytes v2 = ReadFile(Path("v2"));
  // The low byte is the third of the identifier, so the field's length and all that follows stay
  // as written and the block still parses. The identifier alone causes the refusal.
  v2[kBlock + 2] = ARCHIVE_FID_SESSION_HEADER & 0xFF;  // 0x808035 becomes 0x808004
  WriteFile(Path("v2"), v2);
  StderrCapture err;
  // With one name in the list, the second request finds it empty and the prompt gives up, which
  // turns the refusal into a read error.
  ReadResult read = ReadVolumes(Path("v1"), {Path("v2")});
  const std::string text = err.Text();
  EXPECT_NE(text.find("Incorrect volume, required volume #2"), std::string::npos) << text;
  EXPECT_NE(text.find("Error while reading from archive"), std::string::npos) << text;
  EXPECT_EQ(g_asked, (std::vector<uint32_t>{2, 2})) << "asked again, then given up";
  EXPECT_NE(read.lastBlockRead, kBlock);
  ASSERT_EQ(read.sets.size(), 1u);
  // What volume 1 held of /a has been delivered by then: less than 196,608 of its 300,000 bytes.
  EXPECT_LT(read.sets[0].data.size(), sets_[0].data.size());
}

TEST_F(ArchiveVolumeTest, ReadingFromTheSecondVolumeStartsWithTheCutOffData) {
  WriteVolumes("v", "nightly");
  ClientContext *ctx = NewContext(Path("v2"));
  ctx->restoreOptions->multiVolume = 1;
  g_nextVolumes = {Path("v3")};
  // This first start shows just which volume number is taken over. Closing the archive and
  // releasing the buffers then lets ReadArchive start again from the beginning of v2 with the same
  // context.
  ASSERT_EQ(StartRestoreSession(ctx), 0u);
  EXPECT_EQ(ctx->restoreOptions->volumeNumber, 2) << "the media header's number is expected";
  CloseArchive(ctx);
  ReleaseArchiveBuffers(ctx);
  ReadResult read = ReadArchive(ctx);
  FreeClientContext(ctx);
  ASSERT_EQ(read.sets.size(), 3u);
  EXPECT_EQ(read.sets[0].name, "") << "the tail of /a carries no name list";
  const Bytes &a = sets_[0].data;
  // Compared from the end, since the cut depends on how many bytes the headers on volume 1 took.
  EXPECT_TRUE(std::equal(read.sets[0].data.begin(), read.sets[0].data.end(),
                         a.end() - read.sets[0].data.size()));
  // /c crosses from volume 2 to volume 3, so finding it whole also proves the change made while
  // reading.
  ExpectSameSets({sets_[1], sets_[2]}, ReadResult{0, true, {read.sets[1], read.sets[2]}, 0, kBlock});
  EXPECT_EQ(read.lastBlockRead, kBlock);
}

TEST_F(ArchiveVolumeTest, AbandonedVolumeChangeEndsTheBackupWithAWriteError) {
  ClientContext *ctx = NewContext(Path("x1"));
  // Headers and one buffer make 72 KB; a second buffer would reach 136 KB, past the 100 KB limit.
  // Volume 2 is therefore requested after one buffer, and SetUp left no name to give.
  ctx->tapeLengthKB = 100;
  ctx->backupOptions->multiVolume = 1;
  StderrCapture err;
  ASSERT_EQ(StartBackupSession(ctx), 0u);
  EXPECT_NE(WriteSets(ctx, sets_), 0u);
  FinishBackupSession(ctx);
  FreeClientContext(ctx);
  EXPECT_NE(err.Text().find("Error while writing to archive"), std::string::npos);
  // One request in all: finishing the failed session does not ask again.
  EXPECT_EQ(g_asked, (std::vector<uint32_t>{2}));
}

}  // namespace
