// drav_restore_test.cc: a round trip on a DRAV volume through the real
// daemon and agent, inside the test sandbox, with the DRAV module stand-in
// bound through KRV_DRAV_STANDIN: a tree of the volume is backed up with the
// toolkit's backup engine and restored to another directory of the same
// volume with its restore engine; contents, hard-link groups, symbolic
// links, holes, directory times, data streams, extended attributes,
// attributes, creation and archive times, a migrated file's stub, and
// (left off for a user who is not root) trustees, inherited rights masks
// and directory quotas are compared as the volume and the stand-in's store
// show them.
//
// Usage: drav_restore_system <pelkd> <krvconfig> <stand-in library>

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client_archive.h"
#include "client_backup.h"
#include "client_names.h"
#include "client_restore.h"
#include "daemon_run.h"
#include "drav_device.h"
#include "stderr_capture.h"
#include "system_login.h"
#include "system_round_trip.h"
#include "toolkit_settings.h"

namespace {

const char *g_pelkd = nullptr;
const char *g_krvconfig = nullptr;
const char *g_standin = nullptr;
const char kVolume[] = "/var/opt/dravvol";
const char kArchive[] = "/tmp/drav-restore.sidf";
const char kTrace[] = "/tmp/drav-trace";
constexpr off_t kSparseSize = 64 << 20;

std::string FileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using SetFn = int32_t (*)(const char *, const char *);

const char kStore[] = "/var/opt/corvane/drav-store/VOL.meta";

// What the store keeps of an entry that a restore carries over (trustees,
// inherited rights mask, data streams, extended attributes), sorted. The
// daemon's stand-in writes the store; it is read as the file it leaves.
std::string Carried(const std::string &entry, const char *only = nullptr) {
  std::ifstream in(kStore);
  std::vector<std::string> kept;
  bool mine = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("entry=", 0) == 0) {
      mine = line.substr(6) == entry;
      continue;
    }
    if (!mine) continue;
    for (const char *field : {"trustee=", "irm=", "stream=", "ea=", "attributes=", "creation=",
                              "archive=", "restriction=", "primaryNameSpace=", "logicalSize="})
      if (line.rfind(field, 0) == 0 && (only == nullptr || strcmp(only, field) == 0))
        kept.push_back(line);
  }
  std::sort(kept.begin(), kept.end());
  std::string out;
  for (const std::string &line : kept) out += line + "\n";
  return out;
}

class DravRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(krv_test::InTestSandbox());
    setenv(DRAV_STANDIN_VARIABLE, g_standin, 1);
    setenv("KRV_DRAV_STORE", "/var/opt/corvane/drav-store", 1);
    setenv("KRV_DRAV_TRACE", kTrace, 1);
    std::filesystem::create_directories("/var/opt/corvane/drav-store");
    const std::string src = std::string(kVolume) + "/src";
    std::filesystem::create_directories(src + "/sub");
    // The restore place belongs to the account that restores (the
    // stand-in does its file work under the restoring thread's identity).
    const std::string out = std::string(kVolume) + "/out";
    std::filesystem::create_directories(out);
    const passwd *account = getpwnam(getenv("KRV_TEST_USER"));
    ASSERT_NE(account, nullptr);
    ASSERT_EQ(chown(out.c_str(), account->pw_uid, account->pw_gid), 0);
    std::ofstream(src + "/a.txt") << "alpha";
    std::ofstream(src + "/sub/b.bin") << std::string(70000, 'b');
    std::ofstream(src + "/empty").close();
    // A second name of a.txt, a symbolic link, and a large sparse file.
    ASSERT_EQ(link((src + "/a.txt").c_str(), (src + "/sub/hard").c_str()), 0);
    ASSERT_EQ(symlink("../a.txt", (src + "/sub/lnk").c_str()), 0);
    {
      const int fd = open((src + "/sparse").c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
      ASSERT_GE(fd, 0);
      const std::string head(8192, 'h'), tail(4096, 't');
      ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
      ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), kSparseSize - 4096),
                static_cast<ssize_t>(tail.size()));
      close(fd);
    }
    void *library = dlopen(g_standin, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    set_ = reinterpret_cast<SetFn>(dlsym(library, "krv_drav_standin_set"));
    ASSERT_NE(set_, nullptr);
    const char publicRights[] = "trustee=02000000000000000000000000000000,0,0x1f\n";
    for (const char *entry : {"VOL:src", "VOL:src/a.txt", "VOL:src/sub", "VOL:src/sub/b.bin"})
      ASSERT_EQ(set_(entry, publicRights), 0) << entry;
    ASSERT_EQ(set_("VOL:src/sub", "irm=0x1b\nrestriction=40960\nattributes=0x2\n"), 0);
    // Attributes and times the volume keeps.
    ASSERT_EQ(set_("VOL:src/a.txt", "attributes=0x80002\ncreation=1500000000\n"
                                     "archive=1510000000\n"), 0);
    ASSERT_EQ(set_("VOL:src/a.txt", "stream=extra:73747265616d:0\nea=user.note:6e6f7465:0\n"), 0);
    // A migrated file's stub: its logical size and the migration service's
    // stream, none of its data; the volume takes migrated files.
    std::ofstream(src + "/stub").close();
    ASSERT_EQ(set_("VOL:src/stub", "attributes=0x400000\nlogicalSize=65536\n"
                                    "stream=CaminosoftRTDM:737475622d696e666f:0\n"), 0);
    ASSERT_EQ(set_("VOL:", "volumeAttributes=0x10400000"), 0);
    ASSERT_TRUE(krv_test::StartDaemon(g_pelkd, g_krvconfig));
  }
  void TearDown() override {
    krv_test::StopDaemon();
    unlink(kArchive);
  }

  static ClientContext *Login() { return krv_test::LoginAsTestAccount(kArchive); }

  SetFn set_ = nullptr;
};

TEST_F(DravRestore, ATreeOfTheVolumeComesBackInAnotherDirectory) {
  {
    ClientContext *ctx = Login();
    ASSERT_NE(ctx, nullptr);
    const std::string start = std::string(kVolume) + "/src";
    std::string printed;
    ASSERT_NO_FATAL_FAILURE(krv_test::BackUpTree(ctx, start.c_str(), &printed));
    CloseConnection(ctx);
    FreeClientContext(ctx);
  }
  std::string printed;
  {
    ClientContext *ctx = Login();
    ASSERT_NE(ctx, nullptr);
    // The tree's parent is renamed: the tree keeps its name below out/.
    const std::string out = std::string(kVolume) + "/out";
    printed = krv_test::RestoreRenamed(ctx, kVolume, out.c_str());
    CloseConnection(ctx);
    FreeClientContext(ctx);
  }
  const std::string trace = FileText(kTrace);
  const std::string src = std::string(kVolume) + "/src", dst = std::string(kVolume) + "/out/src";
  for (const char *file : {"/a.txt", "/sub/b.bin", "/empty"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(FileText(dst + file), FileText(src + file)) << printed << "\nmodule trace:\n" << trace;
  }
  // Data streams and extended attributes come back; trustees and the
  // inherited rights mask are root's to give, and the account is not root.
  for (const char *entry : {"", "/a.txt", "/sub", "/sub/b.bin", "/empty", "/sparse", "/stub"}) {
    SCOPED_TRACE(entry);
    const std::string from = std::string("src") + entry, to = std::string("out/src") + entry;
    EXPECT_EQ(Carried(to, "stream="), Carried(from, "stream="));
    EXPECT_EQ(Carried(to, "ea="), Carried(from, "ea="));
    EXPECT_EQ(Carried(to, "trustee="), "");
  }
  EXPECT_NE(Carried("src/a.txt", "stream=").find("stream=extra:"), std::string::npos) << printed;
  EXPECT_NE(Carried("src/a.txt", "ea=").find("ea=user.note:"), std::string::npos);
  EXPECT_NE(Carried("src/sub", "trustee=").find("trustee=02"), std::string::npos);
  EXPECT_EQ(Carried("out/src/sub", "irm="), "irm=0xffff\n");
  // Hard-link groups, links, holes, attributes and times.
  struct stat a{}, hard{}, sparse{};
  ASSERT_EQ(stat((dst + "/a.txt").c_str(), &a), 0) << printed;
  ASSERT_EQ(stat((dst + "/sub/hard").c_str(), &hard), 0) << printed;
  EXPECT_EQ(a.st_ino, hard.st_ino) << "one file, two names";
  char target[64] = {};
  EXPECT_GT(readlink((dst + "/sub/lnk").c_str(), target, sizeof target - 1), 0) << printed;
  EXPECT_STREQ(target, "../a.txt");
  ASSERT_EQ(stat((dst + "/sparse").c_str(), &sparse), 0) << printed;
  EXPECT_EQ(sparse.st_size, kSparseSize);
  EXPECT_LT(sparse.st_blocks * 512, 1 << 20) << "a sparse file stays sparse";
  EXPECT_EQ(FileText(dst + "/sparse"), FileText(src + "/sparse"));
  struct stat srcSub{}, dstSub{};
  ASSERT_EQ(stat((src + "/sub").c_str(), &srcSub), 0);
  ASSERT_EQ(stat((dst + "/sub").c_str(), &dstSub), 0);
  EXPECT_EQ(dstSub.st_mtime, srcSub.st_mtime) << "a directory's time outlives its children";
  for (const char *field : {"creation=", "archive=", "primaryNameSpace="})
    EXPECT_EQ(Carried("out/src/a.txt", field), Carried("src/a.txt", field))
        << field << Carried("out/src/a.txt") << "--\n" << Carried("src/a.txt");
  EXPECT_NE(Carried("out/src/a.txt", "attributes=").find("attributes=0x"), std::string::npos);
  // Hidden and inhibit-delete come back; the archive bits are the restore's.
  const auto attributes = [](const std::string &line) {
    return line.empty() ? 0ul : strtoul(line.c_str() + strlen("attributes="), nullptr, 16) & ~0x40000020ul;
  };
  EXPECT_EQ(attributes(Carried("out/src/a.txt", "attributes=")),
            attributes(Carried("src/a.txt", "attributes=")));
  EXPECT_EQ(attributes(Carried("out/src/sub", "attributes=")),
            attributes(Carried("src/sub", "attributes=")))
      << Carried("out/src/sub") << "--\n" << Carried("src/sub") << printed << "\nmodule trace:\n" << trace;
  // The stub comes back as a stub: the backup read none of its data (it
  // recalls nothing unless asked) and the restore writes none.
  struct stat stub{};
  ASSERT_EQ(stat((dst + "/stub").c_str(), &stub), 0) << printed;
  EXPECT_EQ(stub.st_size, 0);
  EXPECT_EQ(Carried("out/src/stub", "logicalSize="), "logicalSize=65536\n") << Carried("out/src/stub");
  EXPECT_NE(attributes(Carried("out/src/stub", "attributes=")) & 0x400000ul, 0ul)
      << Carried("out/src/stub") << printed;
  // The directory quota is root's to give, as trustees are.
  EXPECT_EQ(Carried("src/sub", "restriction="), "restriction=40960\n");
  EXPECT_EQ(Carried("out/src/sub", "restriction="), "");
  EXPECT_NE(trace.find("zCreate"), std::string::npos) << "made through the module";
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
