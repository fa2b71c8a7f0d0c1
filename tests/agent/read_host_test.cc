// read_host_test.cc: a connected engine backs up a small tree through the
// operation table of libvornfs.so loaded as the daemon loads it, inside the
// test sandbox: each scanned data set is opened and read to its end, and
// the stream of every file carries the file's bytes between its stream
// header and trailer (with the stream's CRC when the scan control asks for
// it); a release while the read workers are busy leaves nothing behind.
//
// Usage: vornfs_read_host <path of libvornfs.so>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "krvut_time.h"
#include "scan_host_support.h"
#include "sidf_stream_parse.h"

namespace {

using namespace scan_host;

constexpr uint32_t kSlotOpen = 6, kSlotRead = 10;
constexpr uint32_t kEngineBit = 0x80000000u;
constexpr size_t kControlCrc = 44;
using OpenFn = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t *);
using ReadFn = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t *, void *);

constexpr const char *kRoot = "/var/tmp/readfix";

std::string Bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char &c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Gives the entry to the test account: the engine's mode type 0 wants its
// files locked, which needs write access.
void GiveToTestUser(const std::string &path) {
  const char *user = getenv("KRV_TEST_USER");
  const passwd *account = user != nullptr ? getpwnam(user) : nullptr;
  ASSERT_NE(account, nullptr);
  ASSERT_EQ(chown(path.c_str(), account->pw_uid, account->pw_gid), 0) << path;
}

void Write(const std::string &path, const std::string &bytes) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  chmod(path.c_str(), 0644);
  GiveToTestUser(path);
}

class ReadHost : public ScanHostTest {
 protected:
  uint32_t Open(uint32_t sequence, uint32_t *engineHandle) {
    return Slot<OpenFn>(kSlotOpen)(handle_, sequence, 0, engineHandle);
  }

  // The data set's stream, read in the engine's buffers of `chunk` bytes.
  uint32_t ReadAll(uint32_t engineHandle, uint32_t chunk, std::vector<uint8_t> *stream) {
    std::vector<uint8_t> buffer(chunk);
    for (int calls = 0; calls < 100000; ++calls) {
      uint32_t got = 0;
      uint32_t code = Slot<ReadFn>(kSlotRead)(handle_, engineHandle, chunk, &got, buffer.data());
      stream->insert(stream->end(), buffer.begin(), buffer.begin() + got);
      if (code != 0 || got == 0) return code;
    }
    return 0xFFFFFFFFu;
  }

  // Every data set of a scan of kRoot, opened and read: its parsed stream
  // by name.
  std::map<std::string, sidf_test::Parsed> BackUp(const std::vector<uint8_t> &control,
                                                  uint32_t chunk) {
    std::map<std::string, sidf_test::Parsed> streams;
    uint32_t sequence = 0;
    std::vector<Entry> entries;
    uint32_t code = Begin(std::string(kRoot) + "/", &sequence, &entries, control);
    uint8_t *info = nullptr;
    void *names = nullptr;
    while (code == 0) {
      const Entry &entry = entries.back();
      SCOPED_TRACE(entry.name);
      uint32_t engineHandle = 0;
      EXPECT_EQ(Open(sequence, &engineHandle), 0u);
      EXPECT_EQ(engineHandle, sequence | kEngineBit);
      std::vector<uint8_t> stream;
      EXPECT_EQ(ReadAll(engineHandle, chunk, &stream), 0u);
      sidf_test::Parsed parsed = sidf_test::ParseDataSet(stream);
      EXPECT_EQ(parsed.error, "");
      EXPECT_EQ(parsed.headerFid, entry.parent ? 0x0Cu : 0x0Eu);
      streams[entry.name] = parsed;
      code = Slot<NextFn>(kSlotNext)(handle_, &sequence, &info, &names);
      if (code == 0) entries.push_back(Take(info, names));
    }
    EXPECT_EQ(code, kNoMoreDataSets);
    return streams;
  }
};

TEST_F(ReadHost, EveryFileOfATreeComesBackWhole) {
  Watchdog watchdog(90);
  const std::string root = kRoot;
  MakeDirectory(root);
  MakeDirectory(root + "/sub");
  ASSERT_NO_FATAL_FAILURE(GiveToTestUser(root));
  ASSERT_NO_FATAL_FAILURE(GiveToTestUser(root + "/sub"));
  const std::map<std::string, std::string> files = {
      {root + "/empty", ""},
      {root + "/large", Bytes(200000, 1)},
      {root + "/sub/small", Bytes(70000, 2)},
  };
  for (const auto &[path, bytes] : files) ASSERT_NO_FATAL_FAILURE(Write(path, bytes));
  for (bool crc : {false, true}) {
    SCOPED_TRACE(crc ? "with CRC" : "without CRC");
    std::vector<uint8_t> control = Control();
    control[kControlCrc] = crc ? 1 : 0;
    auto streams = BackUp(control, crc ? 65536 : 5000);
    EXPECT_EQ(streams.size(), files.size() + 2);  // the root and sub too
    for (const auto &[path, bytes] : files) {
      SCOPED_TRACE(path);
      ASSERT_EQ(streams.count(path), 1u);
      ASSERT_GE(streams[path].streams.size(), 1u);
      const sidf_test::Stream &primary = streams[path].streams[0];
      EXPECT_TRUE(primary.bytes == std::vector<uint8_t>(bytes.begin(), bytes.end()));
      EXPECT_EQ(primary.hasCrc, crc);
      if (crc) {
        EXPECT_EQ(primary.crc, QZKRGenerateCRC(static_cast<uint32_t>(bytes.size()), 0xFFFFFFFFu,
                                               bytes.data()));
      }
    }
  }
}

TEST_F(ReadHost, ReleaseWhileTheWorkersReadLeavesNothingBehind) {
  Watchdog watchdog(90);
  const std::string root = kRoot;
  MakeDirectory(root);
  ASSERT_NO_FATAL_FAILURE(GiveToTestUser(root));
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(Write(root + "/big" + std::to_string(i),
                                                            Bytes(3000000, 10 + i)));
  uint32_t sequence = 0;
  std::vector<Entry> entries;
  ASSERT_EQ(Begin(root + "/", &sequence, &entries), 0u);
  uint32_t engineHandle = 0;
  ASSERT_EQ(Open(sequence, &engineHandle), 0u);
  std::vector<uint8_t> stream;
  ASSERT_EQ(ReadAll(engineHandle, 65536, &stream), 0u);
  uint8_t *info = nullptr;
  void *names = nullptr;
  ASSERT_EQ(Slot<NextFn>(kSlotNext)(handle_, &sequence, &info, &names), 0u);
  ASSERT_EQ(Open(sequence, &engineHandle), 0u);
  std::vector<uint8_t> buffer(65536);
  uint32_t got = 0;
  ASSERT_EQ(Slot<ReadFn>(kSlotRead)(handle_, engineHandle, 65536, &got, buffer.data()), 0u);
  EXPECT_EQ(got, 65536u);
  // The release ends the job while its workers read the files opened ahead.
  uint32_t released = handle_;
  EXPECT_EQ(Slot<ReleaseFn>(kSlotRelease)(&handle_), 0u);
  EXPECT_EQ(Slot<ReadFn>(kSlotRead)(released, engineHandle, 65536, &got, buffer.data()),
            kInvalidConnection);
}

TEST_F(ReadHost, ErrorLogReadsFromItsStart) {
  Watchdog watchdog(60);
  uint32_t sequence = 0;
  ASSERT_EQ(BeginLog("ERROR LOG", &sequence), 0u);
  uint32_t engineHandle = 0;
  ASSERT_EQ(Open(sequence, &engineHandle), 0u);
  // The log of a fresh connection holds nothing: a read gives no bytes,
  // again after the open put the read position back.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<uint8_t> stream;
    EXPECT_EQ(ReadAll(engineHandle, 4096, &stream), 0u);
    EXPECT_TRUE(stream.empty());
    ASSERT_EQ(Open(sequence, &engineHandle), 0u);
  }
  EXPECT_EQ(Slot<NextFn>(kSlotEnd)(handle_, &sequence, nullptr, nullptr), 0u);
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) scan_host::g_libraryPath = argv[1];
  return RUN_ALL_TESTS();
}
