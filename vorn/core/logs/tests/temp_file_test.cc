// temp_file_test.cc: creating, writing, reading, copying and removing
// temporary files, and the names and links that must never be opened.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "logs_internal.h"
#include "logs_test_support.h"
#include "temp_file.h"
#include "vorn_error.h"

namespace {

// Follows temporary files from creation to removal, checking both the record and the bytes on
// disk. A record is opened by CreateTempFile, moved along by writes and reads that advance its
// offset, copied to another record by WriteErrorBuffer, and ended by CloseAndDeleteTempFile.
// Reading and writing share the one offset, so tests set it back before they read what they wrote.
// The two records of the fixture start zeroed and are closed in TearDown, whether or not a test
// opened them.
class TempFileTest : public LogsTest {
 protected:
  // Both records are closed while the tree still exists, and the base goes last because it removes
  // that tree. Closing a record that is zeroed or already closed returns 0, so a test may close
  // its own.
  void TearDown() override {
    CloseAndDeleteTempFile(&file_);
    CloseAndDeleteTempFile(&other_);
    LogsTest::TearDown();
  }
  std::string Name(uint32_t number) {
    char name[vornlogs::kTempNameSize];
    vornlogs::TempFileName(number, name);
    return Primary() + "/" + name;
  }
  // Reads in mode 0 through local copies of the destination and the wanted size, so the caller
  // sees only the count, which this mode sets afresh, and the record's moved offset.
  uint32_t Read(TempFile &f, char *out, uint32_t wanted, uint32_t *count) {
    void *destination = out;
    return ReadTempFile(&f, 0, &destination, &wanted, count);
  }
  TempFile file_{};
  TempFile other_{};
};

TEST_F(TempFileTest, NamesAreThreeUpperCaseHexDigits) {
  // 31 is 1 * 16 + 15, so 1F, padded to 01F; 0xFFF is the highest number three digits can hold.
  EXPECT_EQ(Name(31), Primary() + "/vorn$temp.01F");
  EXPECT_EQ(Name(0xFFF), Primary() + "/vorn$temp.FFF");
}

TEST_F(TempFileTest, MakesAPrivateDirectoryAndTheLowestFreeNumber) {
  ASSERT_EQ(CreateTempFile(&file_, nullptr), 0u);
  EXPECT_EQ(Mode(Primary()), 0700u);
  EXPECT_EQ(std::string(file_.path), Name(0));
  EXPECT_EQ(Mode(file_.path), 0600u);
  EXPECT_EQ(file_.tag, TEMP_FILE_TAG);
  EXPECT_EQ(std::memcmp(&file_.tag, "GX_T", 4), 0);
  EXPECT_EQ(file_.offset, 0u);
  EXPECT_EQ(file_.total, 0u);
  ASSERT_EQ(CloseAndDeleteTempFile(&file_), 0u);

  // Numbers 0 to 5 are taken, the first having been freed by the close above, so the search must
  // stop at 6.
  for (uint32_t n = 0; n <= 5; ++n) WriteWholeFile(Name(n), "leftover");
  ASSERT_EQ(CreateTempFile(&file_, nullptr), 0u);
  EXPECT_EQ(std::string(file_.path), Name(6));
  EXPECT_EQ(ReadWholeFile(Name(3)), "leftover");  // passed over, not opened
}

TEST_F(TempFileTest, APlantedLinkIsPassedOverNotFollowed) {
  ASSERT_EQ(mkdir(Primary().c_str(), 0700), 0);
  const std::string target = Root() + "/victim";
  WriteWholeFile(target, "precious");
  ASSERT_EQ(symlink(target.c_str(), Name(0).c_str()), 0);

  ASSERT_EQ(CreateTempFile(&file_, nullptr), 0u);
  EXPECT_EQ(std::string(file_.path), Name(1));
  ASSERT_EQ(WriteTempFile(&file_, "log", 3, nullptr), 0u);
  EXPECT_EQ(ReadWholeFile(target), "precious");
}

TEST_F(TempFileTest, RefusesADirectoryThatIsNotPrivate) {
  const std::string real = Root() + "/elsewhere";
  ASSERT_EQ(mkdir(real.c_str(), 0777), 0);
  ASSERT_EQ(symlink(real.c_str(), Primary().c_str()), 0);
  EXPECT_EQ(CreateTempFile(&file_, nullptr), VORN_ERR_CREATE_FILE);
  // A refused creation leaves the tag at 0, so the same record can be tried again below.
  EXPECT_EQ(file_.tag, 0u);
  EXPECT_FALSE(Exists(real + "/vorn$temp.000"));

  // Someone else's directory is not used either.
  ASSERT_EQ(mkdir(Alternate().c_str(), 0700), 0);
  // Giving a directory away needs root, so this case is skipped for others. The second switch puts
  // the primary back in use for the case that follows.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(Alternate().c_str(), 65534, 65534), 0);
    SwitchTempDirectory();
    EXPECT_EQ(CreateTempFile(&file_, nullptr), VORN_ERR_CREATE_FILE);
    SwitchTempDirectory();
  }

  // Our own directory with a loose mode is tightened and used.
  ASSERT_EQ(unlink(Primary().c_str()), 0);
  ASSERT_EQ(mkdir(Primary().c_str(), 0755), 0);
  ASSERT_EQ(CreateTempFile(&file_, nullptr), 0u);
  EXPECT_EQ(Mode(Primary()), 0700u);
}

TEST_F(TempFileTest, WritesAndReadsAtTheOffset) {
  ASSERT_EQ(CreateTempFile(&file_, nullptr), 0u);
  uint32_t written = 0;
  ASSERT_EQ(WriteTempFile(&file_, "hello", 5, &written), 0u);
  EXPECT_EQ(written, 5u);
  ASSERT_EQ(WriteTempFile(&file_, "world", 5, nullptr), 0u);
  EXPECT_EQ(file_.offset, 10u);
  EXPECT_EQ(file_.total, 10u);
  EXPECT_EQ(ReadWholeFile(file_.path), "helloworld");

  char out[32] = {};
  uint32_t count = 99;
  EXPECT_EQ(Read(file_, out, 4, &count), 0u);  // at the offset: nothing left
  EXPECT_EQ(count, 0u);

  // Bytes 3 to 6 of helloworld are lowo, which moves the offset to 7; the three left are then
  // returned without an error though 20 were wanted.
  file_.offset = 3;
  EXPECT_EQ(Read(file_, out, 4, &count), 0u);
  EXPECT_EQ(std::string(out, count), "lowo");
  EXPECT_EQ(file_.offset, 7u);
  EXPECT_EQ(Read(file_, out, 20, &count), 0u);  // more than is left: the rest
  EXPECT_EQ(std::string(out, count), "rld");

  // Accumulating: the destination and count advance, the wanted size shrinks.
  file_.offset = 0;
  char buffer[16] = {};
  void *destination = buffer;
  uint32_t wanted = 6;
  count = 0;
  ASSERT_EQ(ReadTempFile(&file_, 1, &destination, &wanted, &count), 0u);
  EXPECT_EQ(wanted, 0u);
  EXPECT_EQ(count, 6u);
  // Of the 10 bytes 4 are left, so wanted goes from 8 to 4, the count from 6 to 10, and the
  // destination ends 10 past the buffer's start.
  wanted = 8;  // two more than the log holds
  ASSERT_EQ(ReadTempFile(&file_, 1, &destination, &wanted, &count), 0u);
  EXPECT_EQ(wanted, 4u);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(static_cast<char *>(destination) - buffer, 10);
  EXPECT_EQ(std::string(buffer, 10), "helloworld");
}

TEST_F(TempFileTest, AnEmptiedLogNeverShowsItsOldBytes) {
  ASSERT_EQ(CreateTempFile(&file_, nullptr), 0u);
  ASSERT_EQ(WriteTempFile(&file_, "old entry, long", 15, nullptr), 0u);
  // Only the record is reset here; the new total of 3, not the 15 bytes written before, must bound
  // the read.
  file_.offset = 0;  // the reader's close empties the log
  file_.total = 0;
  ASSERT_EQ(WriteTempFile(&file_, "new", 3, nullptr), 0u);
  file_.offset = 0;
  char out[32];
  uint32_t count = 0;
  EXPECT_EQ(Read(file_, out, sizeof out, &count), 0u);
  EXPECT_EQ(std::string(out, count), "new");

  // A copy takes the same three bytes only.
  ASSERT_EQ(CreateTempFile(&other_, nullptr), 0u);
  ASSERT_EQ(WriteErrorBuffer(&other_, &file_), 0u);
  EXPECT_EQ(ReadWholeFile(other_.path), "new");
}

TEST_F(TempFileTest, AFileShorterThanItsTotalIsAReadError) {
  ASSERT_EQ(CreateTempFile(&file_, nullptr), 0u);
  ASSERT_EQ(WriteTempFile(&file_, "0123456789", 10, nullptr), 0u);
  // The file is cut behind the record's back: the total still says 10, so running out after 4 is
  // an error, unlike reaching the total.
  ASSERT_EQ(truncate(file_.path, 4), 0);
  file_.offset = 0;
  char out[16];
  uint32_t count = 0;
  EXPECT_EQ(Read(file_, out, 10, &count), VORN_ERR_READ_FILE);
  EXPECT_EQ(count, 4u);  // what was read is delivered
  EXPECT_EQ(file_.offset, 4u);
}

TEST_F(TempFileTest, CopiesALogInPiecesBehindTheDestinationOffset) {
  ASSERT_EQ(CreateTempFile(&file_, nullptr), 0u);
  std::string big;
  // Running numbers make a lost, repeated or misplaced piece show in the comparison. The loop
  // stops after 8221, at exactly 40000 bytes, so the destination ends at 40005.
  for (int i = 0; big.size() < 40000; ++i) big += std::to_string(i) + ",";
  ASSERT_EQ(WriteTempFile(&file_, big.data(), static_cast<uint32_t>(big.size()), nullptr), 0u);
  file_.offset = 0;  // the copy starts at the beginning whatever the offset

  ASSERT_EQ(CreateTempFile(&other_, nullptr), 0u);
  ASSERT_EQ(WriteTempFile(&other_, "head:", 5, nullptr), 0u);
  ASSERT_EQ(WriteErrorBuffer(&other_, &file_), 0u);
  EXPECT_EQ(ReadWholeFile(other_.path), "head:" + big);
  EXPECT_EQ(other_.offset, 5 + big.size());
  // The copied entries are readable through the new record.
  EXPECT_EQ(other_.total, 5 + big.size());

  EXPECT_EQ(WriteErrorBuffer(&other_, &other_), VORN_ERR_INVALID_PARAMETER);
}

TEST_F(TempFileTest, AClosedRecordIsRefusedAndNeverClosedTwice) {
  ASSERT_EQ(CreateTempFile(&file_, nullptr), 0u);
  const std::string path = file_.path;
  ASSERT_EQ(WriteTempFile(&file_, "x", 1, nullptr), 0u);
  // Reusing an open record would lose its path and descriptor, so it is refused and left
  // unchanged.
  EXPECT_EQ(CreateTempFile(&file_, nullptr), VORN_ERR_INVALID_PARAMETER);  // still open
  EXPECT_EQ(std::string(file_.path), path);

  ASSERT_EQ(CloseAndDeleteTempFile(&file_), 0u);
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(file_.tag, 0u);
  EXPECT_EQ(file_.fd, -1);
  EXPECT_EQ(file_.path, nullptr);
  EXPECT_EQ(CloseAndDeleteTempFile(&file_), 0u);  // only the debug line
  EXPECT_EQ(CloseAndDeleteTempFile(nullptr), 0u);

  char out[4];
  uint32_t count = 0;
  EXPECT_EQ(WriteTempFile(&file_, "x", 1, nullptr), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(Read(file_, out, 1, &count), VORN_ERR_INVALID_PARAMETER);
  ASSERT_EQ(CreateTempFile(&other_, nullptr), 0u);
  EXPECT_EQ(WriteErrorBuffer(&other_, &file_), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(WriteErrorBuffer(&file_, &other_), VORN_ERR_INVALID_PARAMETER);

  // Descriptor 0 is a valid one, so the zero tag, not the descriptor, must mark the record as
  // closed.
  TempFile zeroed{};  // a record never opened, descriptor 0 included
  EXPECT_EQ(WriteTempFile(&zeroed, "x", 1, nullptr), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(CloseAndDeleteTempFile(&zeroed), 0u);
  EXPECT_NE(fcntl(0, F_GETFD), -1);  // standard input is still open
}

TEST_F(TempFileTest, ANamedFileIsCreatedOrAppendedAndOnlyOursIsRemoved) {
  const std::string fresh = Root() + "/engine-errors.log";
  ASSERT_EQ(CreateTempFile(&file_, fresh.c_str()), 0u);
  EXPECT_EQ(Mode(fresh), 0600u);
  EXPECT_EQ(file_.origin, TEMP_FILE_CREATED);
  ASSERT_EQ(CloseAndDeleteTempFile(&file_), 0u);
  EXPECT_FALSE(Exists(fresh));

  const std::string existing = Root() + "/engine-kept.log";
  WriteWholeFile(existing, "earlier;");
  // The file is already there, so writing starts behind its 8 bytes and the close leaves it in
  // place.
  ASSERT_EQ(CreateTempFile(&file_, existing.c_str()), 0u);
  ASSERT_EQ(WriteTempFile(&file_, "later", 5, nullptr), 0u);
  EXPECT_EQ(ReadWholeFile(existing), "earlier;later");
  ASSERT_EQ(CloseAndDeleteTempFile(&file_), 0u);
  EXPECT_EQ(ReadWholeFile(existing), "earlier;later");  // not ours to remove
}

TEST_F(TempFileTest, ANamedLinkOrFifoIsRefused) {
  const std::string target = Root() + "/victim";
  WriteWholeFile(target, "precious");
  const std::string link = Root() + "/link.log";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(CreateTempFile(&file_, link.c_str()), VORN_ERR_CREATE_FILE);
  EXPECT_EQ(file_.tag, 0u);
  EXPECT_EQ(ReadWholeFile(target), "precious");
  EXPECT_TRUE(Exists(link));

  const std::string fifo = Root() + "/fifo.log";
  // A plain open of a fifo for writing waits for a reader, and none exists here, so a blocking
  // open would stop the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(CreateTempFile(&file_, fifo.c_str()), VORN_ERR_CREATE_FILE);  // and no hang
  EXPECT_TRUE(Exists(fifo));

  EXPECT_EQ(CreateTempFile(&file_, (Root() + "/no/such/dir/x.log").c_str()), VORN_ERR_CREATE_FILE);
  EXPECT_EQ(CreateTempFile(nullptr, nullptr), VORN_ERR_INVALID_PARAMETER);
}

}  // namespace
