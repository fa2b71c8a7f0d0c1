// error_log_test.cc: entries written into a log file under its lock and into
// message buffers, the exact growth of a message buffer, and display names.

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "error_log.h"
#include "logs_test_support.h"
#include "message_catalogue.h"
#include "sized_alloc.h"
#include "tracked_lock.h"

namespace {

const std::string kBreak = "\r\n  ";
const std::string kEnd = "\r\n\r\n";
// The entries carry the current time, so only the shape of the 24-character line can be checked.
// The day may be padded with a blank, and the seconds leave room for a leap second.
const std::regex kTimeLine("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");

class ErrorLogTest : public LogsTest {
 protected:
  void SetUp() override {
    LogsTest::SetUp();
    // A null path makes a numbered file, which the record owns and TearDown therefore removes.
    ASSERT_EQ(CreateTempFile(&log_, nullptr), 0u);
    lock_ = TrackedMutex_Create("VORN Logfiles Write Serializiation Lock");
    ASSERT_NE(lock_, nullptr);
  }
  void TearDown() override {
    CloseAndDeleteTempFile(&log_);
    TrackedMutex_Destroy(lock_);
    LogsTest::TearDown();
  }
  // Zeroed because CreateTempFile refuses a record that already carries the open tag.
  TempFile log_{};
  TrackedMutex *lock_ = nullptr;
};

// Splits entries of a log and checks each one's time line; answers the bodies.
std::vector<std::string> Bodies(const std::string &bytes) {
  std::vector<std::string> bodies;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find(kEnd, start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated entry";
      break;
    }
    std::string entry = bytes.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(entry.substr(0, 24), kTimeLine)) << entry;
    EXPECT_EQ(entry.substr(24, kBreak.size()), kBreak);
    bodies.push_back(entry.substr(24 + kBreak.size()));
    start = end + kEnd.size();
  }
  return bodies;
}

TEST_F(ErrorLogTest, AppendsFormattedEntriesToTheLog) {
  LogError(&log_, lock_, 8, 33, "VOL1:dir");
  LogError(&log_, lock_, 4, 46, 0x12u, "MACINTOSH", "VOL1:a/b");
  auto bodies = Bodies(ReadWholeFile(log_.path));
  ASSERT_EQ(bodies.size(), 2u);
  // 67 bytes, so it stays in one piece. The next message breaks at the blank after its first 75
  // bytes.
  EXPECT_EQ(bodies[0], "An invalid path was specified. The volume does not exist: VOL1:dir.");
  EXPECT_EQ(bodies[1],
            "Error 0x12 occurred while the program attempted to scan information that is"
            + kBreak + "specific to the MACINTOSH name space of VOL1:a/b.");
  // total grows only by writes that went through whole, so equal sizes mean nothing was lost or
  // written over.
  EXPECT_EQ(log_.total, ReadWholeFile(log_.path).size());
}

TEST_F(ErrorLogTest, CutsTheMessageAtItsWorkBuffer) {
  const std::string huge(5000, 'n');
  LogError(&log_, lock_, 100, 33, huge.c_str());
  auto bodies = Bodies(ReadWholeFile(log_.path));
  ASSERT_EQ(bodies.size(), 1u);
  std::string text;
  // Joins the pieces again by skipping each break. The last piece ends at the body's end, which
  // puts the next start past it and stops the loop.
  for (size_t at = 0, next; at <= bodies[0].size(); at = next + kBreak.size()) {
    next = bodies[0].find(kBreak, at);
    if (next == std::string::npos) next = bodies[0].size();
    text += bodies[0].substr(at, next - at);
  }
  // The message is cut at extraSize + 2,047 bytes; the first piece ends at
  // the blank after "exist:", which the wrap drops.
  std::string expected =
      ("An invalid path was specified. The volume does not exist: " + huge).substr(0, 100 + 2047);
  expected.erase(57, 1);
  EXPECT_EQ(text, expected);
}

TEST_F(ErrorLogTest, NothingIsWrittenWithoutAnOpenLog) {
  LogError(nullptr, lock_, 0, 33, "x");
  // A zeroed record is not open: WriteTempFile refuses it and LogError drops that result. With the
  // null log above returning early, only the third call leaves an entry.
  TempFile closed{};
  LogError(&closed, lock_, 0, 33, "x");
  LogError(&log_, nullptr, 0, 33, "unlocked caller");  // the caller serialises
  EXPECT_EQ(Bodies(ReadWholeFile(log_.path)).size(), 1u);
}

TEST_F(ErrorLogTest, EntriesOfManyThreadsNeverInterleave) {
  const std::string word(150, 'q');  // three pieces per entry
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) LogError(&log_, lock_, 150, 33, word.c_str());
    });
  // The file is read only after every thread has ended, so all 8 x 25 = 200 entries are in it.
  for (auto &t : threads) t.join();
  auto bodies = Bodies(ReadWholeFile(log_.path));
  ASSERT_EQ(bodies.size(), 200u);
  const std::string &first = bodies[0];
  EXPECT_EQ(first.rfind("An invalid path", 0), 0u);
  EXPECT_NE(first.find(kBreak), std::string::npos);
  // Time lines may differ between entries, so only the bodies are compared; a piece of another
  // entry mixed in would change one.
  for (const auto &b : bodies) EXPECT_EQ(b, first);
}

TEST(MessageBuffer, GrowsToExactlyWhatIsNeeded) {
  MessageBuffer buffer{};
  ASSERT_EQ(MessageBuffer_Append(&buffer, "0123456789", 10), &buffer);
  EXPECT_EQ(buffer.length, 10u);
  EXPECT_EQ(buffer.capacity, 10u);
  // The block itself is checked too, not just the recorded capacity: growth leaves no spare room,
  // so the next append has to move the data to a new block of 15.
  EXPECT_EQ(MemUsableSize(buffer.data), 10u);
  ASSERT_EQ(MessageBuffer_Append(&buffer, "abcde", 5), &buffer);
  EXPECT_EQ(buffer.length, 15u);
  EXPECT_EQ(buffer.capacity, 15u);
  EXPECT_EQ(std::string(buffer.data, buffer.length), "0123456789abcde");
  EXPECT_EQ(MessageBuffer_Append(&buffer, "", 0), &buffer);

  // A growth the allocator refuses leaves the buffer as it was.
  char *before = buffer.data;
  // 15 + 0x7FFFFFF0 is 0x7FFFFFFF, which still fits 32 bits, so the overflow check lets it pass
  // and the refusal comes from MemAlloc. That happens before any copying, so the one-character
  // source is never read past its end.
  EXPECT_EQ(MessageBuffer_Append(&buffer, "x", 0x7FFFFFF0u), nullptr);
  EXPECT_EQ(buffer.data, before);
  EXPECT_EQ(buffer.length, 15u);
  EXPECT_EQ(MessageBuffer_Append(&buffer, nullptr, 1), nullptr);
  MessageBuffer_Free(&buffer);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.capacity, 0u);
}

TEST_F(ErrorLogTest, BufferedEntriesMatchTheLogAndReachItWhole) {
  MessageBuffer buffer{};
  LogErrorToBuffer(&buffer, 8, 33, "VOL1:dir");
  const uint32_t first = buffer.length;
  LogErrorToBuffer(&buffer, 8, 33, "VOL2:dir");
  EXPECT_GT(first, 0u);
  // The second append allocated exactly the sum of both entries, 99 bytes each: 24 of time line, 4
  // of break, 67 of message, 4 of end mark.
  EXPECT_EQ(buffer.capacity, buffer.length);
  LogErrorToBuffer(nullptr, 0, 33, "x");

  // Both entries go out in a single write under the lock, so no other thread's entry can come
  // between them.
  ASSERT_EQ(LogWriteMessageBuffer(&log_, lock_, &buffer), 0u);
  EXPECT_EQ(buffer.data, nullptr);
  auto bodies = Bodies(ReadWholeFile(log_.path));
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1], "An invalid path was specified. The volume does not exist: VOL2:dir.");

  MessageBuffer empty{};
  // With nothing buffered the write and the lock are skipped, and the answer is 0.
  EXPECT_EQ(LogWriteMessageBuffer(&log_, lock_, &empty), 0u);
  TempFile closed{};
  // The buffer can be used again because freeing it set its length and capacity to 0, so this
  // append starts a new block.
  LogErrorToBuffer(&buffer, 0, 33, "x");
  EXPECT_NE(LogWriteMessageBuffer(&closed, lock_, &buffer), 0u);
  EXPECT_EQ(buffer.data, nullptr);  // freed in every case
}

// A nonzero first argument wins even when a name is given; the name is looked at only after that,
// and a null one gives the text for unknown.
TEST(DisplayName, ServerSpecificUnknownOrOwnName) {
  EXPECT_STREQ(DSET_GetDisplayName(1, "VOL1:a"), GetMessageText(MSG_SERVER_SPECIFIC));
  EXPECT_STREQ(DSET_GetDisplayName(0, "VOL1:a"), "VOL1:a");
  EXPECT_STREQ(DSET_GetDisplayName(0, nullptr), GetMessageText(MSG_UNKNOWN));
}

}  // namespace
