// qlp_trustees_test.cc: trustees and inherited rights filters of entries on
// QLP volumes, against the QLP stand-in (started once for the suite; each
// test writes its own state, which the server reloads), and the QLP form of
// paths. The socket is abstract, so this runs only in the test sandbox.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <thread>

#include "qlp_client.h"
#include "resource_list.h"
#include "sized_alloc.h"
#include "vfs_fixture.h"
#include "vorn_error.h"

#ifndef QLPSERV_STANDIN_PATH
#error "QLPSERV_STANDIN_PATH must name the server binary"
#endif

namespace {

pid_t g_server = -1;
std::string g_state;

int Ctl(const std::string &command) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    execl(QLPSERV_STANDIN_PATH, QLPSERV_STANDIN_PATH, "--ctl", command.c_str(),
          static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteState(const std::string &text) {
  std::string tmp = g_state + ".new";
  std::ofstream(tmp) << text;
  rename(tmp.c_str(), g_state.c_str());
}

// Trustees as "rights:name" in list order.
std::string Names(const ScanEntry &e) {
  std::string out;
  for (const TrusteeNode *n = e.trustees; n; n = n->next) {
    char rights[16];
    snprintf(rights, sizeof rights, "%x", n->rights);
    out += std::string(out.empty() ? "" : " ") + rights + ":" + n->name;
  }
  return out;
}

TrusteeNode *Node(const char *name, uint32_t rights, uint16_t isSid, TrusteeNode *next) {
  auto *n = static_cast<TrusteeNode *>(MemCalloc(1, sizeof(TrusteeNode)));
  n->name = static_cast<char *>(MemAlloc(strlen(name) + 1));
  strcpy(n->name, name);
  n->rights = rights;
  n->isSid = isSid;
  n->next = next;
  return n;
}

}  // namespace

class QlpVfsTest : public VfsTest {
 protected:
  static void SetUpTestSuite() {
    VfsTest::SetUpTestSuite();
    const char *sandbox = getenv("KRV_SANDBOX");
    if (sandbox == nullptr || strcmp(sandbox, "1") != 0) return;
    g_state = BaseDir() + "/qlp-state-" + std::to_string(getpid());
    WriteState("");
    int out[2];
    if (pipe(out) != 0) return;
    g_server = fork();
    if (g_server == 0) {
      dup2(out[1], 1);
      execl(QLPSERV_STANDIN_PATH, QLPSERV_STANDIN_PATH, "--state", g_state.c_str(),
            static_cast<char *>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string text;
    pollfd pf{out[0], POLLIN, 0};
    char buf[64];
    while (text.find("ready") == std::string::npos && poll(&pf, 1, 5000) == 1) {
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    if (text.find("ready") == std::string::npos) {
      kill(g_server, SIGKILL);
      waitpid(g_server, nullptr, 0);
      g_server = -1;
    }
  }
  static void TearDownTestSuite() {
    if (g_server > 0) {
      kill(g_server, SIGTERM);
      waitpid(g_server, nullptr, 0);
      g_server = -1;
    }
    unlink(g_state.c_str());
    EmptyQLPList(0);
  }

  void SetUp() override {
    VfsTest::SetUp();
    ASSERT_GT(g_server, 0) << "run inside tests/sandbox/krv-sandbox: the QLP socket is abstract";
    ASSERT_EQ(Ctl("clear"), 0);
    volume_ = Path("DATA");
    ASSERT_EQ(mkdir(volume_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((volume_ + "/dir").c_str(), 0755), 0);
    WriteFile("DATA/dir/f", "x");
    WriteState("volume data \"" + volume_ + "\"\n" +
               "trustee \"" + volume_ + "/dir\" 0x1fb .CN=admin.O=org\n" +
               "trustee \"" + volume_ + "/dir\" 0x3 jdoe\n" +
               "irf \"" + volume_ + "/dir\" 0x1f\n");
    EmptyQLPList(0);
    BuildQLPVolumeList(0);
    ASSERT_EQ(QLPVolumeList.count, 1u);
  }
  void TearDown() override {
    for (ScanEntry &e : scans_) FS_VFS_FreeTrusteeList(e.trustees);
    VfsTest::TearDown();
  }

  // A handle on a QLP volume whose stream 0 names `path`.
  FileOrDirHandle *QlpHandle(const std::string &path) {
    FileOrDirHandle *h = MakeHandle(path);
    h->qlpHandle = 1;
    h->streams[0].handle.vfs.path = static_cast<char *>(MemAlloc(path.size() + 1));
    strcpy(h->streams[0].handle.vfs.path, path.c_str());
    return h;
  }
  ScanEntry &Scan() { return scans_.emplace_back(); }

  std::string volume_;
  std::deque<ScanEntry> scans_;
};

TEST_F(QlpVfsTest, ScanTrusteesReversesTheReplyAndDropsTheLeadingDot) {
  FileOrDirHandle *h = QlpHandle(volume_ + "/dir");
  ScanEntry &e = Scan();
  ASSERT_EQ(FS_VFS_ScanTrustees(h, &e), 0u);
  EXPECT_EQ(e.trusteeCount, 2u);
  EXPECT_EQ(Names(e), "3:jdoe 1fb:CN=admin.O=org");
  EXPECT_EQ(FS_VFS_ScanTrustees(h, &e), 0xFFFFFFFFu);  // a list is already there
  // No trustees (156), and an entry off QLP volumes: an empty list.
  ScanEntry &none = Scan();
  EXPECT_EQ(FS_VFS_ScanTrustees(QlpHandle(volume_ + "/dir/f"), &none), 0u);
  EXPECT_EQ(none.trusteeCount, 0u);
  EXPECT_EQ(none.trustees, nullptr);
  FileOrDirHandle *plain = MakeHandle(volume_ + "/dir");
  EXPECT_EQ(FS_VFS_ScanTrustees(plain, &none), 0u);
  EXPECT_EQ(FS_VFS_AddTrustee(plain, &e), FS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(FS_VFS_DeleteTrustees(plain, &e), FS_ERR_NOT_SUPPORTED);
}

// A reply whose count says more than it holds, or that the server cuts
// short, builds what is there and reads nothing past it.
TEST_F(QlpVfsTest, ScanTrusteesStopsAtTheEndOfTheReply) {
  FileOrDirHandle *h = QlpHandle(volume_ + "/dir");
  ASSERT_EQ(Ctl("fault scancount 1000 kind=scan count=1"), 0);
  ScanEntry &e = Scan();
  ASSERT_EQ(FS_VFS_ScanTrustees(h, &e), 0u);
  EXPECT_EQ(e.trusteeCount, 2u);
  EXPECT_EQ(Names(e), "3:jdoe 1fb:CN=admin.O=org");
  // Cut inside the first name: the client reads the rest as zeros.
  ASSERT_EQ(Ctl("fault close 15 kind=scan count=1"), 0);
  ScanEntry &cut = Scan();
  ASSERT_EQ(FS_VFS_ScanTrustees(h, &cut), 0u);
  EXPECT_EQ(Names(cut), "1fb:CN");
  EXPECT_EQ(cut.trusteeCount, 1u);
  for (const char *fault : {"fault badmagic kind=scan count=1", "fault short kind=scan count=1",
                            "fault refuse", "fault status 5 kind=scan count=1"}) {
    ASSERT_EQ(Ctl(fault), 0) << fault;
    ScanEntry &bad = Scan();
    EXPECT_EQ(FS_VFS_ScanTrustees(h, &bad), VORN_ERR_SCAN_TRUSTEES) << fault;
    EXPECT_EQ(bad.trustees, nullptr) << fault;
    EXPECT_EQ(bad.trusteeCount, 0u) << fault;
    ASSERT_EQ(Ctl("clear"), 0);
  }
}

TEST_F(QlpVfsTest, AddAndDeleteTrusteesSkipDirectoryServiceOnes) {
  FileOrDirHandle *h = QlpHandle(volume_ + "/dir/f");
  ScanEntry &add = Scan();
  add.trustees = Node("CN=sid.O=org", 0x1, 1, Node("CN=new.O=org", 0x7, 0, nullptr));
  add.trusteeCount = 2;
  // The directory-service trustee is skipped; the later add succeeds.
  EXPECT_EQ(FS_VFS_AddTrustee(h, &add), 0u);
  ScanEntry &after = Scan();
  ASSERT_EQ(FS_VFS_ScanTrustees(h, &after), 0u);
  EXPECT_EQ(Names(after), "7:CN=new.O=org");
  ScanEntry &sidOnly = Scan();
  sidOnly.trustees = Node("CN=sid.O=org", 0x1, 1, nullptr);
  sidOnly.trusteeCount = 1;
  EXPECT_EQ(FS_VFS_AddTrustee(h, &sidOnly), FS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(FS_VFS_DeleteTrustees(h, &sidOnly), FS_ERR_NOT_SUPPORTED);
  // Deleting stops at the first failure: the server's status for a name it
  // does not have.
  ScanEntry &del = Scan();
  del.trustees = Node("CN=new.O=org", 0, 0, Node("CN=never.O=org", 0, 0, nullptr));
  del.trusteeCount = 2;
  EXPECT_EQ(FS_VFS_DeleteTrustees(h, &del), 156u);
  ScanEntry &gone = Scan();
  ASSERT_EQ(FS_VFS_ScanTrustees(h, &gone), 0u);
  EXPECT_EQ(gone.trusteeCount, 0u);
  // Without a path nothing is asked and nothing reported as done.
  FileOrDirHandle *noPath = MakeHandle("");
  free(noPath->linuxPath);
  noPath->linuxPath = nullptr;
  noPath->qlpHandle = 1;
  EXPECT_EQ(FS_VFS_AddTrustee(noPath, &add), VORN_ERR_INTERNAL);
  EXPECT_EQ(FS_VFS_DeleteTrustees(noPath, &add), VORN_ERR_INTERNAL);
  EXPECT_EQ(FS_VFS_DeleteTrustees(h, nullptr), VORN_ERR_INTERNAL);
}

TEST_F(QlpVfsTest, InheritedRightsFilterRoundTrips) {
  FileOrDirHandle *dir = QlpHandle(volume_ + "/dir");
  uint32_t mask = 0;
  ASSERT_EQ(FS_VFS_GetInheritedRightsMask(dir, nullptr, &mask), 0u);
  EXPECT_EQ(mask, 0x1Fu);
  FileOrDirHandle *file = QlpHandle(volume_ + "/dir/f");
  ASSERT_EQ(FS_VFS_GetInheritedRightsMask(file, nullptr, &mask), 0u);
  EXPECT_EQ(mask, 0x1FBu);  // none set: all rights pass
  std::vector<uint8_t> restore(ZINFO_RESTORE_BUFFER, 0);
  const uint32_t irm = 0x3;
  memcpy(restore.data() + ZINFO_IRM_OFFSET, &irm, sizeof irm);
  EXPECT_EQ(FS_VFS_SetInheritedRights(file, restore.data()), 0u);
  ASSERT_EQ(FS_VFS_GetInheritedRightsMask(file, nullptr, &mask), 0u);
  EXPECT_EQ(mask, 0x3u);
  // The volume root itself is "DATA:/".
  FileOrDirHandle *root = QlpHandle(volume_);
  ASSERT_EQ(FS_VFS_GetInheritedRightsMask(root, nullptr, &mask), 0u);
  EXPECT_EQ(mask, 0x1FBu);
  // A failed set is only logged; a failed view is reported.
  ASSERT_EQ(Ctl("fault refuse"), 0);
  EXPECT_EQ(FS_VFS_SetInheritedRights(file, restore.data()), 0u);
  EXPECT_EQ(FS_VFS_GetInheritedRightsMask(file, nullptr, &mask), 0xFFFFFFFFu);
  ASSERT_EQ(Ctl("clear"), 0);
  FileOrDirHandle *plain = MakeHandle(volume_ + "/dir");
  EXPECT_EQ(FS_VFS_GetInheritedRightsMask(plain, nullptr, &mask), 0xFFFFFFFFu);
  EXPECT_EQ(FS_VFS_SetInheritedRights(plain, restore.data()), 0u);
  // Off every volume of the list: refused before anything is asked.
  FileOrDirHandle *elsewhere = QlpHandle("/elsewhere/x");
  EXPECT_EQ(FS_VFS_GetInheritedRightsMask(elsewhere, nullptr, &mask), VORN_ERR_INVALID_PATH);
}

// The QLP form of paths, against a list made here: nested mount points take
// the longest, and a "/" volume catches the rest.
TEST_F(QlpVfsTest, FixQLPPathTakesTheLongestMountPoint) {
  EmptyQLPList(0);
  const char *volumes[][2] = {{"outer", "/media/qlp"}, {"data", "/media/qlp/DATA"},
                              {"empty", ""}};
  for (auto &v : volumes) {
    auto *e = static_cast<QLPVolumeEntry *>(MemCalloc(1, sizeof(QLPVolumeEntry)));
    strcpy(e->name, v[0]);
    strcpy(e->path, v[1]);
    QLPVolumeList.entries[QLPVolumeList.count++] = e;
  }
  struct Case {
    const char *path;
    const char *expected;  // null: refused
  } cases[] = {
      {"/media/qlp/DATA", "DATA:/"},          {"/media/qlp/DATA/dir/f", "DATA:dir/f"},
      {"/media/qlp/DATAX/f", "OUTER:DATAX/f"}, {"/media/qlp", "OUTER:/"},
      {"/media/other", nullptr},
  };
  for (const Case &c : cases) {
    char *out = nullptr;
    uint32_t r = FixQLPPath(c.path, &out);
    if (c.expected) {
      ASSERT_EQ(r, 0u) << c.path;
      EXPECT_STREQ(out, c.expected);
      MemFree(out);
    } else {
      EXPECT_EQ(r, VORN_ERR_INVALID_PATH) << c.path;
    }
  }
  auto *root = static_cast<QLPVolumeEntry *>(MemCalloc(1, sizeof(QLPVolumeEntry)));
  strcpy(root->name, "root");
  strcpy(root->path, "/");
  QLPVolumeList.entries[QLPVolumeList.count++] = root;
  char *out = nullptr;
  ASSERT_EQ(FixQLPPath("/media/other/x", &out), 0u);
  EXPECT_STREQ(out, "ROOT:/media/other/x");
  MemFree(out);
}
