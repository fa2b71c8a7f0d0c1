// drav_backup_test.cc: a backup of a DRAV volume through the real daemon and
// agent, inside the test sandbox, with the DRAV module stand-in bound through
// KRV_DRAV_STANDIN: the scan, the opens, reads and closes of the volume's
// data sets, their trustees in every stream, the volume's user quotas, and
// the file events the changes leave.
//
// Usage: drav_backup_system <pelkd> <krvconfig> <stand-in library>

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "client_backup.h"
#include "daemon_run.h"
#include "drav_device.h"
#include "stderr_capture.h"
#include "system_login.h"
#include "toolkit_settings.h"

namespace {

const char *g_pelkd = nullptr;
const char *g_krvconfig = nullptr;
const char *g_standin = nullptr;
const char kVolume[] = "/var/opt/dravvol";
const char kArchive[] = "/tmp/drav-backup.sidf";
const char kTrace[] = "/tmp/drav-trace";

std::string FileText(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Holds(const std::vector<uint8_t> &bytes, const std::string &needle) {
  return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

std::string Utf16(const char *text) {
  std::string out;
  for (const char *p = text; *p != 0; ++p) {
    out += *p;
    out += '\0';
  }
  return out;
}

using SetFn = int32_t (*)(const char *, const char *);

class DravBackup : public ArchiveTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(krv_test::InTestSandbox());
    // The daemon and this test bind the same stand-in; they share its store.
    setenv(DRAV_STANDIN_VARIABLE, g_standin, 1);
    setenv("KRV_DRAV_STORE", "/var/opt/corvane/drav-store", 1);
    setenv("KRV_DRAV_TRACE", kTrace, 1);
    std::filesystem::create_directories("/var/opt/corvane/drav-store");
    std::filesystem::create_directories(std::string(kVolume) + "/sub");
    std::ofstream(std::string(kVolume) + "/a.txt") << "alpha";
    std::ofstream(std::string(kVolume) + "/sub/b.bin") << std::string(70000, 'b');
    void *library = dlopen(g_standin, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto set = reinterpret_cast<SetFn>(dlsym(library, "krv_drav_standin_set"));
    ASSERT_NE(set, nullptr);
    // Every entry carries trustees: [Public] (GUID 2) with rights 0x1F, and
    // the volume root [Supervisor] (GUID 3) as well; a.txt has a stream.
    const char public16[] = "trustee=02000000000000000000000000000000,0,0x1f\n";
    const char supervisor16[] = "trustee=03000000000000000000000000000000,0,0x1ff\n";
    ASSERT_EQ(set("VOL:", (std::string(public16) + supervisor16).c_str()), 0);
    for (const char *entry : {"VOL:a.txt", "VOL:sub", "VOL:sub/b.bin"})
      ASSERT_EQ(set(entry, public16), 0) << entry;
    ASSERT_EQ(set("VOL:a.txt", "stream=extra:73747265616d:0\nalias0=ALPHA~1.TXT\n"), 0);
    // A user quota of the volume, set through the module's management file.
    auto calls = reinterpret_cast<DravDeviceCallsFn>(dlsym(library, DRAV_DEVICE_CALLS_SYMBOL));
    ASSERT_NE(calls, nullptr);
    int fd = calls()->open(DRAV_USER_COMMAND_PATH, O_RDWR, 0);
    ASSERT_GE(fd, 0);
    std::string request =
        "<userRequest><userQuota><set><volumeName>VOL</volumeName><userName>quotauser"
        "</userName><quota>1048576</quota><dstPath/></set></userQuota></userRequest>";
    ASSERT_EQ(calls()->write(fd, request.c_str(), request.size() + 1),
              static_cast<ssize_t>(request.size() + 1));
    calls()->close(fd);
    ASSERT_TRUE(krv_test::StartDaemon(g_pelkd, g_krvconfig));

    ctx_ = krv_test::LoginAsTestAccount(kArchive);
    ASSERT_NE(ctx_, nullptr);
    ctx_->scanControl.childTerminalNameOnly = 0;
    std::string root = std::string(kVolume) + "/";
    ASSERT_EQ(QZKRPutOneName(&ctx_->backupOptions->startNames, 2, 0, 0, nullptr, "/", root.c_str()), 0u);
  }
  void TearDown() override {
    if (ctx_ != nullptr) {
      CloseConnection(ctx_);
      FreeClientContext(ctx_);
    }
    krv_test::StopDaemon();
    unlink(kArchive);
  }

  ClientContext *ctx_ = nullptr;
};

TEST_F(DravBackup, EveryStreamOfTheVolumeCarriesItsTrustees) {
  ASSERT_EQ(StartBackupSession(ctx_), 0u);
  int32_t ok = 0;
  std::string printed;
  {
    StderrCapture capture;
    PerformBackup(ctx_, &ok);
    printed = capture.Text();
  }
  ASSERT_EQ(FinishBackupSession(ctx_), 0u);
  EXPECT_EQ(ok, 1) << printed << "\nmodule trace:\n" << FileText(kTrace);
  EXPECT_EQ(ctx_->dataSetCount, 4u) << printed;
  EXPECT_EQ(ctx_->fileCount, 2u);
  EXPECT_EQ(ctx_->directoryCount, 2u);

  ReadResult read = ReadArchive(kArchive);
  ASSERT_EQ(read.sets.size(), 4u) << printed << "\nmodule trace:\n" << FileText(kTrace);
  for (const ReadSet &set : read.sets) {
    EXPECT_TRUE(Holds(set.data, Utf16("[Public]")) || Holds(set.data, "[Public]"))
        << set.name << ": no trustee in its stream";
  }
  EXPECT_TRUE(Holds(read.sets[0].data, Utf16("[Supervisor]")) || Holds(read.sets[0].data, "[Supervisor]"));
  EXPECT_TRUE(Holds(read.sets[0].data, Utf16("quotauser")) || Holds(read.sets[0].data, "quotauser"))
      << "the volume's user quotas in the volume root's stream";
  bool data = false, stream = false;
  for (const ReadSet &set : read.sets) {
    if (Holds(set.data, "alpha")) data = true;
    if (Holds(set.data, "stream")) stream = true;
  }
  EXPECT_TRUE(data) << "a.txt's data";
  bool dosName = false;
  for (const ReadSet &set : read.sets)
    if (Holds(set.data, "ALPHA~1.TXT") || Holds(set.data, Utf16("ALPHA~1.TXT"))) dosName = true;
  EXPECT_TRUE(dosName) << "a.txt's name in the DOS name space";
  EXPECT_TRUE(stream) << "a.txt's data stream";

  // The module saw DRAV requests only, and every key was released.
  std::string trace = FileText(kTrace);
  EXPECT_NE(trace.find("zWildRead"), std::string::npos);
  EXPECT_NE(trace.find("zGetTrustee"), std::string::npos);
  EXPECT_EQ(trace.find("status=20444"), std::string::npos) << "a key released twice:\n" << trace;
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!krv_test::TakeProgramArguments(argc, argv, {&g_pelkd, &g_krvconfig, &g_standin},
                                      "<pelkd> <krvconfig> <stand-in>"))
    return 2;
  return RUN_ALL_TESTS();
}
