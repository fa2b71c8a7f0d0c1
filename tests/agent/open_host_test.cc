// open_host_test.cc: a connected engine opens the data sets of its scan
// through the operation table of libvornfs.so loaded as the daemon loads
// it, inside the test sandbox: each scanned data set opens once (a second
// open is refused); a file the connected user may read but not write opens
// only without its lock, which the engine's mode type 0 refuses; bad
// arguments get their codes; the "ERROR LOG" pseudo resource opens without
// any file.
//
// Usage: vornfs_open_host <path of libvornfs.so>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scan_host_support.h"

namespace {

using namespace scan_host;

constexpr uint32_t kSlotOpen = 6;
using OpenFn = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t *);

constexpr uint32_t kAlreadyOpen = 0xFFFDFFF3u, kInvalidParameter = 0xFFFDFFDDu,
                   kInUse = 0xFFFDFFF5u, kEngineBit = 0x80000000u;
constexpr uint32_t kMode = 0;  // the mode type that wants the file locked

constexpr const char *kRoot = "/var/tmp/openfix";

class OpenHost : public ScanHostTest {
 protected:
  uint32_t Open(uint32_t sequence, uint32_t mode, uint32_t *engineHandle) {
    return Slot<OpenFn>(kSlotOpen)(handle_, sequence, mode, engineHandle);
  }
};

TEST_F(OpenHost, EachScannedDataSetOpensOnceWithItsOwnOutcome) {
  Watchdog watchdog(60);
  const std::string root = kRoot;
  MakeDirectory(root);
  WriteFile(root + "/mine", 10);
  WriteFile(root + "/theirs", 10);  // root's: the test account may only read it
  const char *user = getenv("KRV_TEST_USER");
  const passwd *account = user != nullptr ? getpwnam(user) : nullptr;
  ASSERT_NE(account, nullptr);
  ASSERT_EQ(chown((root + "/mine").c_str(), account->pw_uid, account->pw_gid), 0);

  uint32_t sequence = 0;
  std::vector<Entry> entries;
  ASSERT_EQ(Begin(root + "/", &sequence, &entries), 0u);
  uint32_t engineHandle = 0xDEAD;
  EXPECT_EQ(Open(sequence, kMode, nullptr), kInvalidParameter);
  EXPECT_EQ(Slot<OpenFn>(kSlotOpen)(0, sequence, kMode, &engineHandle), kInvalidConnection);
  EXPECT_EQ(Open(0x7FFF0000u, kMode, &engineHandle), kInvalidSequence);  // no such job
  EXPECT_EQ(Open(sequence + 5, kMode, &engineHandle), kInvalidSequence);  // no such data set
  ASSERT_EQ(Open(sequence, kMode, &engineHandle), 0u);
  EXPECT_EQ(engineHandle, sequence | kEngineBit);
  EXPECT_EQ(Open(sequence, kMode, &engineHandle), kAlreadyOpen);

  // The two files, in the order the scan found them.
  uint8_t *info = nullptr;
  void *names = nullptr;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Slot<NextFn>(kSlotNext)(handle_, &sequence, &info, &names), 0u);
    Entry entry = Take(info, names);
    SCOPED_TRACE(entry.name);
    engineHandle = 0xDEAD;
    if (entry.name == root + "/theirs") {
      EXPECT_EQ(Open(sequence, kMode, &engineHandle), kInUse);
      EXPECT_EQ(engineHandle, 0u);
    } else {
      EXPECT_EQ(entry.name, root + "/mine");
      EXPECT_EQ(Open(sequence, kMode, &engineHandle), 0u);
      EXPECT_EQ(engineHandle, sequence | kEngineBit);
    }
  }
  EXPECT_EQ(Slot<NextFn>(kSlotNext)(handle_, &sequence, &info, &names), kNoMoreDataSets);
}

TEST_F(OpenHost, ErrorLogOpensWithoutAFile) {
  Watchdog watchdog(60);
  uint32_t sequence = 0;
  ASSERT_EQ(BeginLog("ERROR LOG", &sequence), 0u);
  uint32_t engineHandle = 0;
  EXPECT_EQ(Open(sequence, 0, &engineHandle), 0u);
  EXPECT_EQ(engineHandle, sequence | kEngineBit);
  EXPECT_EQ(Slot<NextFn>(kSlotEnd)(handle_, &sequence, nullptr, nullptr), 0u);
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) scan_host::g_libraryPath = argv[1];
  return RUN_ALL_TESTS();
}
