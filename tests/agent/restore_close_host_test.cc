// restore_close_host_test.cc: an engine that closes a restore data set
// while a write to it waits on another thread, through the operation table
// of libvornfs.so loaded as the daemon loads it (slots 7, 11 and 27). The
// close must wait for that write; the record is never freed under it.
//
// Usage: vornfs_restore_close_host <path of libvornfs.so>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "convert_time.h"
#include "scan_host_support.h"
#include "sidf_stream_builder.h"

namespace {

using namespace scan_host;

constexpr uint32_t kSlotOpenForRestore = 7, kSlotWrite = 11, kSlotClose = 27;
constexpr uint32_t kInvalidHandle = 0xFFFDFFE5u;
using OpenFn = uint32_t (*)(uint32_t, uint32_t, void *, uint32_t, uint32_t *);
using WriteFn = uint32_t (*)(uint32_t, uint32_t, uint32_t, void *);
using CloseFn = uint32_t (*)(uint32_t, uint32_t *);

std::vector<uint8_t> FileStream(const std::string &data) {
  restore_test::Stream s;
  s.Open(FILE_HEADER).Close(FILE_HEADER).Data(data).Open(FILE_TRAILER).Close(FILE_TRAILER);
  return s.bytes;
}

class RestoreCloseHost : public ScanHostTest {
 protected:
  uint32_t Open(const std::string &path, uint32_t *handle) {
    void *list = NfsList(path);
    const uint32_t code = Slot<OpenFn>(kSlotOpenForRestore)(handle_, 0, list, 1, handle);
    free(list);
    return code;
  }
  uint32_t Write(uint32_t handle, std::vector<uint8_t> &bytes) {
    return Slot<WriteFn>(kSlotWrite)(handle_, handle, static_cast<uint32_t>(bytes.size()),
                                     bytes.data());
  }
  uint32_t Close(uint32_t handle) { return Slot<CloseFn>(kSlotClose)(handle_, &handle); }
  // An empty directory of the test account, which the restores write into.
  static void MakeAccountDirectory(const std::string &directory) {
    std::filesystem::remove_all(directory);
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    const passwd *account = getpwnam(getenv("KRV_TEST_USER"));
    ASSERT_NE(account, nullptr);
    ASSERT_EQ(chown(directory.c_str(), account->pw_uid, account->pw_gid), 0);
  }
};

// A write to a finished data set waits for the job's restore step, which a
// large write of another data set holds; meanwhile the engine closes the
// finished one.
TEST_F(RestoreCloseHost, ACloseWaitsForAWriteToTheSameDataSet) {
  Watchdog watchdog(120);
  const std::string directory = "/var/tmp/restore-close";
  ASSERT_NO_FATAL_FAILURE(MakeAccountDirectory(directory));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    uint32_t large = 0, small = 0;
    ASSERT_EQ(Open(directory + "/large" + std::to_string(round), &large), 0u);
    ASSERT_EQ(Open(directory + "/small" + std::to_string(round), &small), 0u);
    std::vector<uint8_t> smallStream = FileStream("small");
    ASSERT_EQ(Write(small, smallStream), 0u);  // finished: its trailer is in
    std::vector<uint8_t> largeStream = FileStream(std::string(48u << 20, 'l'));
    std::thread writer([&] { EXPECT_EQ(Write(large, largeStream), 0u); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<uint8_t> more = {0};
    uint32_t late = 0;
    std::thread waiting([&] { late = Write(small, more); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Close(small), 0u);
    waiting.join();
    writer.join();
    EXPECT_TRUE(late == 0 || late == kInvalidHandle) << std::hex << late;
    EXPECT_EQ(Write(small, more), kInvalidHandle) << "the handle is gone after its close";
    EXPECT_EQ(Close(large), 0u);
  }
  std::filesystem::remove_all(directory);
}

// The same with the data set's parent: a child's first write waits for the
// step while the engine closes the parent it is to be made in.
TEST_F(RestoreCloseHost, AParentCloseWaitsForAWriteOfItsChild) {
  Watchdog watchdog(120);
  const std::string directory = "/var/tmp/restore-close-parent";
  ASSERT_NO_FATAL_FAILURE(MakeAccountDirectory(directory));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    uint32_t large = 0, parent = 0, child = 0;
    ASSERT_EQ(Open(directory + "/large" + std::to_string(round), &large), 0u);
    ASSERT_EQ(Open(directory + "/p" + std::to_string(round), &parent), 0u);
    restore_test::Stream dir;
    dir.Open(DIRECTORY_HEADER).Close(DIRECTORY_HEADER).Open(DIRECTORY_TRAILER).Close(DIRECTORY_TRAILER);
    ASSERT_EQ(Write(parent, dir.bytes), 0u);
    void *list = NfsList("child");
    ASSERT_EQ(Slot<OpenFn>(kSlotOpenForRestore)(handle_, parent, list, 1, &child), 0u);
    free(list);
    std::vector<uint8_t> largeStream = FileStream(std::string(48u << 20, 'l'));
    std::thread writer([&] { EXPECT_EQ(Write(large, largeStream), 0u); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<uint8_t> childStream = FileStream("child");
    uint32_t written = 0;
    std::thread waiting([&] { written = Write(child, childStream); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Close(parent), 0u);
    waiting.join();
    writer.join();
    // The sleeps give the child's write time to reach the step's wait; on a
    // loaded machine the parent's close may still come first, and then the
    // child is refused as a child of a closed parent. Either way it is never
    // made half, and nothing is freed under the waiting write.
    EXPECT_TRUE(written == 0 || written == kInvalidHandle) << std::hex << written;
    EXPECT_EQ(Close(child), 0u);
    EXPECT_EQ(Close(large), 0u);
    struct stat st;
    const bool made = stat((directory + "/p" + std::to_string(round) + "/child").c_str(), &st) == 0;
    EXPECT_EQ(made, written == 0);
  }
  std::filesystem::remove_all(directory);
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) scan_host::g_libraryPath = argv[1];
  return RUN_ALL_TESTS();
}
