// archive_stdio_test.cc: an archive without a name: written to standard
// output and read from standard input, both pipes here. The standard
// descriptors stay open afterwards, a pipe delivering the archive in small
// pieces and held open after the trailer still ends the session, and an
// archive on a standard stream never asks for another volume.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "archive_fixture.h"
#include "stderr_capture.h"

namespace {

// Puts `fd` in place of standard descriptor `target` until destroyed.
class Redirect {
 public:
  Redirect(int target, int fd) : target_(target) {
    if (target == STDOUT_FILENO) fflush(stdout);
    saved_ = dup(target);
    dup2(fd, target);
  }
  ~Redirect() { Restore(); }
  void Restore() {
    if (saved_ < 0) return;
    if (target_ == STDOUT_FILENO) fflush(stdout);
    dup2(saved_, target_);
    close(saved_);
    saved_ = -1;
  }

 private:
  int target_;
  int saved_ = -1;
};

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

int g_promptCalls = 0;
int32_t CountingPrompt(ClientContext *, uint32_t) {
  ++g_promptCalls;
  return 0;
}

class ArchiveStdioTest : public ArchiveTest {};

TEST_F(ArchiveStdioTest, StandardOutputThenStandardInputCarryTheArchive) {
  const std::vector<DataSet> sets = {{"/d", {}, true}, {"f", RandomBytes(100000, 9), false}};

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  Bytes archive;
  std::thread drain([&] {
    uint8_t chunk[8192];
    ssize_t n;
    while ((n = read(out[0], chunk, sizeof(chunk))) > 0) archive.insert(archive.end(), chunk, chunk + n);
    close(out[0]);
  });
  {
    Redirect toPipe(STDOUT_FILENO, out[1]);
    close(out[1]);
    EXPECT_EQ(WriteArchive("", sets), 0u);
    EXPECT_TRUE(IsOpen(STDOUT_FILENO)) << "standard output is not the toolkit's to close";
  }
  drain.join();
  ASSERT_EQ(archive.size(), 3u * CLIENT_HEADER_BLOCK_SIZE + 2u * CLIENT_TRANSFER_BUFFER_SIZE);

  int in[2];
  ASSERT_EQ(pipe(in), 0);
  std::mutex m;
  std::condition_variable cv;
  bool readerDone = false;
  std::thread feed([&] {
    for (size_t at = 0; at < archive.size(); at += 1000) {
      size_t n = std::min<size_t>(1000, archive.size() - at);
      if (write(in[1], archive.data() + at, n) != static_cast<ssize_t>(n)) break;
    }
    // Hold the pipe open after the trailer, as a producer still running
    // would; give up after a while so that a faulty reader fails, not hangs.
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return readerDone; });
    close(in[1]);
  });
  ReadResult read;
  const auto start = std::chrono::steady_clock::now();
  {
    Redirect fromPipe(STDIN_FILENO, in[0]);
    close(in[0]);
    ClientContext *ctx = NewContext("");
    read = ReadArchive(ctx);  // read-only, no extract mode: standard input all the same
    FreeClientContext(ctx);
    EXPECT_TRUE(IsOpen(STDIN_FILENO));
    {
      std::lock_guard<std::mutex> lock(m);
      readerDone = true;
    }
    cv.notify_one();
    feed.join();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
      << "the trailer ends reading without waiting for the pipe to close";
  ExpectSameSets(sets, read);
}

TEST_F(ArchiveStdioTest, ArchiveOnStandardOutputNeverChangesVolume) {
  SetArchiveVolumePrompt(CountingPrompt);
  g_promptCalls = 0;
  int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(sink, 0);
  StderrCapture err;
  uint32_t rc;
  {
    Redirect toNull(STDOUT_FILENO, sink);
    close(sink);
    rc = WriteArchive("", {{"/big", RandomBytes(300000, 10), false}}, 100, true);
    EXPECT_TRUE(IsOpen(STDOUT_FILENO));
  }
  EXPECT_NE(rc, 0u);
  EXPECT_EQ(g_promptCalls, 0);
  EXPECT_NE(err.Text().find("Error while writing to archive"), std::string::npos);
}

}  // namespace
