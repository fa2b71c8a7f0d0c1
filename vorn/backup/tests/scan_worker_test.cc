// scan_worker_test.cc: the scan worker on real fixture trees through the
// VFS table: every accepted entry reaches the engine exactly once, in walk
// order (a directory, its files, then each subdirectory and its subtree),
// across many wraps of the scan ring, with selection excludes and the scan
// control's parents-only, children-only and no-descent choices. A directory
// that cannot be listed is logged as skipped and the walk goes on.
//
// Runs in the test sandbox: the resource list comes from its mount table.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sandbox_mtab.h"
#include "agent_globals.h"
#include "backup_job.h"
#include "backup_unit_calls.h"
#include "fs_table.h"
#include "krvut_names.h"
#include "resource_list.h"
#include "selection_list.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace fs = std::filesystem;

namespace {

struct SkipRecord {
  uint32_t code;
  uint32_t which;
  std::string entryPath;  // the entry's Linux path when which is 1
};
std::vector<SkipRecord> gSkipped;

// The connection's skipped-data-sets log, as this test observes it.
void LogSkipped(struct Connection *, JobRecord *job, uint32_t code, uint32_t which) {
  const char *entry = job != nullptr ? job->scanState.entry.linuxPath : nullptr;
  gSkipped.push_back({code, which, which == 1 && entry != nullptr ? entry : ""});
}
const BackupConnectionCalls kConnectionCalls = {nullptr, nullptr, LogSkipped};

void Touch(const fs::path &path) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  close(fd);
}

// What the engine received for one data set.
struct Delivered {
  std::string path;  // byte full path
  std::string name;  // first name of its name list
  uint8_t parentFlag;
  ScanInformation info;
  std::vector<std::pair<int32_t, std::string>> names;  // every name: name space, text
};

struct Outcome {
  std::vector<Delivered> sets;
  uint32_t end = 0;
};

class ScanWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    JOB_SetConnectionCalls(&kConnectionCalls);
    ASSERT_TRUE(krv_sandbox::WriteMtab("/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n"));
    ResourceListConfigure("Linux", 0);
    ASSERT_EQ(VORNResourceInit(), 0u);
    FS_InitFSTables();
    JOB_FillFSTableSlots();
    char pattern[] = "scanfix.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = fs::absolute(pattern);
    memset(&control_, 0, sizeof(control_));
    control_.bufferSize = SCAN_CONTROL_SIZE;
    control_.returnNameSpace = 2;
    control_.scanChildNameSpace = -1;  // entries of any name space
    control_.createSkippedDataSetsFile = 1;
    gSkipped.clear();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    VORNResourceShutdown();
    MemFree(DravAdminMountPoint);
    DravAdminMountPoint = nullptr;
  }

  JobRecord *NewJob(const std::vector<std::string> &resources, void *selection = nullptr) {
    void *list = nullptr;
    QZKRNameCursor *cursor = nullptr;
    for (size_t i = 0; i < resources.size(); ++i) {
      uint32_t status = i == 0 ? QZKRPutFirstName(&list, 2, 0, 0, nullptr, "/",
                                                  resources[i].c_str(), &cursor)
                               : QZKRPutNextName(&list, cursor, 2, 0, 0, nullptr, "/",
                                                 resources[i].c_str());
      EXPECT_EQ(status, 0u);
    }
    QZKRCloseName(cursor);
    uint32_t code = 0;
    JobRecord *job = JOB_CreateJob(nullptr, list, &control_, selection, JOB_MODE_BACKUP, &code);
    free(list);
    EXPECT_NE(job, nullptr) << std::hex << code;
    if (job != nullptr) job->jobNumber = 1;
    return job;
  }

  // Drives the job as an engine: wait (synchronous or not) until the scan
  // reports its end, recording every data set handed out.
  static Outcome Drain(JobRecord *job, uint32_t waitFlag) {
    Outcome out;
    std::vector<uint8_t> names(4096);
    for (uint32_t round = 0; round < 200000; ++round) {
      uint16_t capacity = static_cast<uint16_t>(names.size());
      memcpy(names.data(), &capacity, sizeof(capacity));
      ScanInformation info{};
      uint32_t handle = 0;
      DataSetRecord *dataSet = nullptr;
      uint32_t status = JOB_WaitForScanData(job, &handle, &info, names.data(), &dataSet, waitFlag);
      if (status != 0) {
        out.end = status;
        break;
      }
      Delivered d;
      QZKRNameInfo first{};
      if (QZKRGetOneName(names.data(), capacity, &first) == 0 && first.name != nullptr)
        d.name = first.name;
      d.path = dataSet != nullptr && dataSet->byteFullPath ? dataSet->byteFullPath : "";
      d.parentFlag = info.parentFlag;
      d.info = info;
      QZKRNameCursor *cursor = nullptr;
      QZKRNameInfo each{};
      for (uint32_t r = QZKRGetFirstName(names.data(), &each, &cursor); r == 0;
           r = QZKRGetNextName(cursor, &each))
        d.names.emplace_back(each.nameSpace, each.name != nullptr ? each.name : "");
      QZKRCloseName(cursor);
      out.sets.push_back(d);
    }
    return out;
  }

  std::string Rel(const std::string &path) const {
    std::string base = root_.string();
    if (path == base || path == base + "/") return ".";
    return path.compare(0, base.size() + 1, base + "/") == 0 ? path.substr(base.size() + 1)
                                                             : path;
  }

  fs::path root_;
  ScanControl control_;
};

// Checks the walk order of `seq` (relative paths) against the tree at
// `dir`: the directory, then its files in any order, then each subdirectory
// followed by its own subtree. `files` and `subdirs` describe what is
// expected to be returned.
class OrderCheck {
 public:
  OrderCheck(const std::map<std::string, std::set<std::string>> &files,
             const std::map<std::string, std::set<std::string>> &subdirs)
      : files_(files), subdirs_(subdirs) {}
  bool Consume(const std::vector<std::string> &seq, size_t &at, const std::string &dir,
               std::string *why) {
    if (at >= seq.size() || seq[at] != dir) {
      *why = "expected " + dir + " at " + std::to_string(at);
      return false;
    }
    ++at;
    std::set<std::string> wanted = Get(files_, dir);
    while (!wanted.empty()) {
      if (at >= seq.size() || wanted.erase(seq[at]) != 1) {
        *why = "expected a file of " + dir + " at " + std::to_string(at);
        return false;
      }
      ++at;
    }
    std::set<std::string> subs = Get(subdirs_, dir);
    while (!subs.empty()) {
      if (at >= seq.size() || subs.count(seq[at]) == 0) {
        *why = "expected a subdirectory of " + dir + " at " + std::to_string(at);
        return false;
      }
      std::string sub = seq[at];
      subs.erase(sub);
      if (!Consume(seq, at, sub, why)) return false;
    }
    return true;
  }

 private:
  static std::set<std::string> Get(const std::map<std::string, std::set<std::string>> &m,
                                   const std::string &key) {
    auto it = m.find(key);
    return it == m.end() ? std::set<std::string>{} : it->second;
  }
  std::map<std::string, std::set<std::string>> files_, subdirs_;
};

std::vector<std::string> RelPaths(const Outcome &o, const std::function<std::string(std::string)> &rel) {
  std::vector<std::string> out;
  for (const Delivered &d : o.sets) out.push_back(rel(d.path));
  return out;
}

TEST_F(ScanWorker, DepthFirstOrderWithAFileExclude) {
  fs::create_directories(root_ / "d1" / "sub");
  fs::create_directories(root_ / "d2");
  for (const char *f : {"a.txt", "b.dat", "x.tmp", "d1/f1", "d1/f2.tmp", "d1/sub/g", "d2/h"})
    Touch(root_ / f);
  void *selection = nullptr;
  ASSERT_EQ(QZKRPutOneName(&selection, 2, SELECTION_EXCLUDE_FILE, 0, nullptr, "/", "*.tmp"), 0u);
  JobRecord *job = NewJob({root_.string()}, selection);
  free(selection);
  ASSERT_NE(job, nullptr);
  Outcome out = Drain(job, 1);
  EXPECT_EQ(out.end, VORN_ERR_NO_MORE_DATA_SETS);
  std::vector<std::string> seq = RelPaths(out, [this](std::string p) { return Rel(p); });
  OrderCheck check({{".", {"a.txt", "b.dat"}}, {"d1", {"d1/f1"}}, {"d1/sub", {"d1/sub/g"}},
                    {"d2", {"d2/h"}}},
                   {{".", {"d1", "d2"}}, {"d1", {"d1/sub"}}});
  size_t at = 0;
  std::string why;
  EXPECT_TRUE(check.Consume(seq, at, ".", &why)) << why;
  EXPECT_EQ(at, seq.size());  // nothing more, nothing twice
  // Names for the engine: the root without a trailing separator, a
  // subdirectory with one, a file as a full path; directories are parents.
  for (const Delivered &d : out.sets) {
    std::string rel = Rel(d.path);
    SCOPED_TRACE(rel);
    if (rel == ".") {
      EXPECT_EQ(d.name, root_.string());
      EXPECT_EQ(d.parentFlag, 1);
    } else if (rel == "d1" || rel == "d2" || rel == "d1/sub") {
      EXPECT_EQ(d.name, d.path + "/");
      EXPECT_EQ(d.parentFlag, 1);
    } else {
      EXPECT_EQ(d.name, d.path);
      EXPECT_EQ(d.parentFlag, 0);
    }
  }
  EXPECT_TRUE(gSkipped.empty());
  // Every later wait keeps answering the end.
  EXPECT_EQ(Drain(job, 1).end, VORN_ERR_NO_MORE_DATA_SETS);
  JOB_DestroyJob(job);
}

TEST_F(ScanWorker, TenThousandEntriesAcrossTheRingEachOnce) {
  fs::create_directories(root_ / "big");
  fs::create_directories(root_ / "after");
  Touch(root_ / "after" / "last");
  std::set<std::string> files;
  for (int i = 0; i < 10000; ++i) {
    std::string name = "big/e" + std::to_string(i);
    Touch(root_ / name);
    files.insert(name);
  }
  JobRecord *job = NewJob({root_.string()});
  ASSERT_NE(job, nullptr);
  Outcome out = Drain(job, 1);
  EXPECT_EQ(out.end, VORN_ERR_NO_MORE_DATA_SETS);
  std::vector<std::string> seq = RelPaths(out, [this](std::string p) { return Rel(p); });
  OrderCheck check({{"big", files}, {"after", {"after/last"}}}, {{".", {"big", "after"}}});
  size_t at = 0;
  std::string why;
  EXPECT_TRUE(check.Consume(seq, at, ".", &why)) << why;
  EXPECT_EQ(at, seq.size());
  EXPECT_EQ(seq.size(), 10004u);
  JOB_DestroyJob(job);
}

TEST_F(ScanWorker, WorkerThreadFillsTheRingAndResumes) {
  // An engine that does not ask to wait: the worker runs on its own thread,
  // stops at a full ring and is restarted as the engine drains it.
  std::set<std::string> files;
  for (int i = 0; i < 70; ++i) {  // more than the ring holds
    std::string name = "f" + std::to_string(i);
    Touch(root_ / name);
    files.insert(name);
  }
  JobRecord *job = NewJob({root_.string()});
  ASSERT_NE(job, nullptr);
  Outcome out = Drain(job, 0);
  EXPECT_EQ(out.end, VORN_ERR_NO_MORE_DATA_SETS);
  std::vector<std::string> seq = RelPaths(out, [this](std::string p) { return Rel(p); });
  OrderCheck check({{".", files}}, {});
  size_t at = 0;
  std::string why;
  EXPECT_TRUE(check.Consume(seq, at, ".", &why)) << why;
  EXPECT_EQ(at, seq.size());
  JOB_DestroyJob(job);
}

// An engine on its own thread, as with caching on, passing over every data
// set as the next scan step does: each is delivered once, and each goes
// back to the worker's thread to be destroyed (the sanitizers see every
// one freed exactly once, by the worker or at the job's end).
TEST_F(ScanWorker, EngineOnItsOwnThreadPassesEveryDataSetBack) {
  std::set<std::string> names;
  for (int d = 0; d < 4; ++d) {
    const std::string dir = "d" + std::to_string(d);
    fs::create_directories(root_ / dir);
    names.insert(dir);
    for (int f = 0; f < 30 * d; ++f) {  // more than half the dead list, and none
      Touch(root_ / dir / ("f" + std::to_string(f)));
      names.insert(dir + "/f" + std::to_string(f));
    }
  }
  JobRecord *job = NewJob({root_.string()});
  ASSERT_NE(job, nullptr);
  std::vector<uint8_t> buffer(4096);
  std::set<std::string> seen;
  uint32_t end = 0;
  for (uint32_t rounds = 0; rounds < 1000; ++rounds) {
    uint16_t capacity = static_cast<uint16_t>(buffer.size());
    memcpy(buffer.data(), &capacity, sizeof(capacity));
    ScanInformation info{};
    uint32_t handle = 0;
    DataSetRecord *dataSet = nullptr;
    end = JOB_WaitForScanData(job, &handle, &info, buffer.data(), &dataSet, rounds == 0 ? 1 : 0);
    if (end != 0) break;
    EXPECT_TRUE(seen.insert(Rel(dataSet->byteFullPath)).second) << dataSet->byteFullPath;
    EXPECT_EQ(DSET_DestroyCache(dataSet, handle), 0u);  // as the next scan step does
  }
  EXPECT_EQ(end, VORN_ERR_NO_MORE_DATA_SETS);
  seen.erase(".");
  EXPECT_EQ(seen, names);
  JOB_DestroyJob(job);
}

TEST_F(ScanWorker, ScanControlChoosesWhatIsReturned) {
  fs::create_directories(root_ / "d1" / "sub");
  for (const char *f : {"a", "d1/f", "d1/sub/g"}) Touch(root_ / f);
  struct Case {
    const char *label;
    uint32_t scanType;
    uint8_t parentsOnly, childrenOnly, childNameOnly;
    std::vector<std::string> returned;  // in walk order (one entry per level here)
  } cases[] = {
      {"everything", 0, 0, 0, 0, {".", "a", "d1", "d1/f", "d1/sub", "d1/sub/g"}},
      {"parents only", 0, 1, 0, 0, {".", "d1", "d1/sub"}},
      {"children only", 0, 0, 1, 0, {"a", "d1/f", "d1/sub/g"}},
      {"no descent", 0x1, 0, 0, 0, {".", "a", "d1"}},
      {"child names", 0, 0, 0, 1, {".", "a", "d1", "d1/f", "d1/sub", "d1/sub/g"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    control_.scanType = c.scanType;
    control_.parentsOnly = c.parentsOnly;
    control_.childrenOnly = c.childrenOnly;
    control_.childTerminalNameOnly = c.childNameOnly;
    JobRecord *job = NewJob({root_.string()});
    ASSERT_NE(job, nullptr);
    Outcome out = Drain(job, 1);
    EXPECT_EQ(out.end, VORN_ERR_NO_MORE_DATA_SETS);
    EXPECT_EQ(RelPaths(out, [this](std::string p) { return Rel(p); }), c.returned);
    if (c.childNameOnly != 0) {
      for (const Delivered &d : out.sets)
        if (d.parentFlag == 0) {
          EXPECT_EQ(d.name.find('/'), std::string::npos) << d.name;
        }
    }
    JOB_DestroyJob(job);
  }
}

TEST_F(ScanWorker, HiddenNamesFollowTheScanType) {
  fs::create_directories(root_ / ".hd");
  fs::create_directories(root_ / "d");
  for (const char *f : {".h", "d/.g", ".hd/x"}) Touch(root_ / f);
  struct Case {
    uint32_t scanType;
    std::set<std::string> returned;
  } cases[] = {
      {0, {".", ".h", "d", "d/.g", ".hd", ".hd/x"}},
      {0x4, {".", "d", ".hd", ".hd/x"}},      // hidden files left out
      {0x8, {".", ".h", "d", "d/.g"}},        // hidden directories left out
      {0x4 | 0x8, {".", "d"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scanType);
    control_.scanType = c.scanType;
    JobRecord *job = NewJob({root_.string()});
    ASSERT_NE(job, nullptr);
    Outcome out = Drain(job, 1);
    EXPECT_EQ(out.end, VORN_ERR_NO_MORE_DATA_SETS);
    std::vector<std::string> seq = RelPaths(out, [this](std::string p) { return Rel(p); });
    EXPECT_EQ(std::set<std::string>(seq.begin(), seq.end()), c.returned);
    EXPECT_EQ(seq.size(), c.returned.size());
    JOB_DestroyJob(job);
  }
}

// The real listing of the VFS table, except that the directory "gone" is
// removed just before its listing is opened (a directory that vanishes or
// cannot be opened while the walk runs).
FSInitScanFn gRealInitScan = nullptr;
fs::path gGone;
uint32_t InitScanLosingOne(FileOrDirHandle *dir, const void *pattern, uint64_t mask,
                           ScanContext *context) {
  if (dir->secondLinuxPath != nullptr && gGone == dir->secondLinuxPath) fs::remove_all(gGone);
  return gRealInitScan(dir, pattern, mask, context);
}

TEST_F(ScanWorker, DirectoryThatCannotBeListedIsLoggedAndSkipped) {
  fs::create_directories(root_ / "a");
  fs::create_directories(root_ / "gone");
  fs::create_directories(root_ / "z");
  for (const char *f : {"a/1", "gone/2", "z/3"}) Touch(root_ / f);
  gGone = root_ / "gone";
  gRealInitScan = VFSFSTable.InitScan;
  VFSFSTable.InitScan = InitScanLosingOne;
  JobRecord *job = NewJob({root_.string()});
  ASSERT_NE(job, nullptr);
  Outcome out = Drain(job, 1);
  VFSFSTable.InitScan = gRealInitScan;
  EXPECT_EQ(out.end, VORN_ERR_NO_MORE_DATA_SETS);
  std::vector<std::string> seq = RelPaths(out, [this](std::string p) { return Rel(p); });
  // "gone" itself was listed (and returned) before its listing failed.
  OrderCheck check({{"a", {"a/1"}}, {"z", {"z/3"}}}, {{".", {"a", "gone", "z"}}});
  size_t at = 0;
  std::string why;
  EXPECT_TRUE(check.Consume(seq, at, ".", &why)) << why;
  EXPECT_EQ(at, seq.size());
  ASSERT_EQ(gSkipped.size(), 1u);
  EXPECT_NE(gSkipped[0].code, 0u);
  EXPECT_EQ(gSkipped[0].which, 0u);  // the directory, not one entry
  JOB_DestroyJob(job);
}

TEST_F(ScanWorker, ResourceNamesThatEndOrSkipTheScan) {
  Touch(root_ / "f");
  struct Case {
    std::vector<std::string> resources;
    size_t returned;
  } cases[] = {
      {{"ERROR LOG", root_.string()}, 0},          // a log name ends the scan at once
      {{"skipped data sets"}, 0},                 // without regard to case
      {{"Server Specific Info"}, 0},               // passed over; nothing else follows
      {{"Server Specific Info", root_.string()}, 2},  // control: the next name is scanned
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.resources.front());
    JobRecord *job = NewJob(c.resources);
    ASSERT_NE(job, nullptr);
    Outcome out = Drain(job, 1);
    EXPECT_EQ(out.end, VORN_ERR_NO_MORE_DATA_SETS);
    EXPECT_EQ(out.sets.size(), c.returned);
    JOB_DestroyJob(job);
  }
}

TEST_F(ScanWorker, ConnectedUserWalksWhatItMayRead) {
  // The walk runs with the user's file-system identity: what the user
  // cannot read is left out of the backup and named in the skipped log.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make entries another user cannot read";
  fs::permissions(root_, fs::perms(0755));
  fs::create_directories(root_ / "a" / "b");
  fs::create_directories(root_ / "locked");
  for (const char *f : {"top", "a/one", "a/b/deep", "locked/secret", "a/private"})
    Touch(root_ / f);
  fs::permissions(root_ / "locked", fs::perms(0700));
  fs::permissions(root_ / "a" / "private", fs::perms(0600));
  JobRecord *job = NewJob({root_.string()});
  ASSERT_NE(job, nullptr);
  job->userId = job->groupId = 65534;
  Outcome out = Drain(job, 1);
  EXPECT_EQ(out.end, VORN_ERR_NO_MORE_DATA_SETS);
  std::vector<std::string> seq = RelPaths(out, [this](std::string p) { return Rel(p); });
  OrderCheck check({{".", {"top"}}, {"a", {"a/one"}}, {"a/b", {"a/b/deep"}}},
                   {{".", {"a"}}, {"a", {"a/b"}}});
  size_t at = 0;
  std::string why;
  EXPECT_TRUE(check.Consume(seq, at, ".", &why)) << why;
  EXPECT_EQ(at, seq.size());
  std::set<std::string> logged;
  for (const SkipRecord &r : gSkipped) {
    EXPECT_EQ(r.code, VORN_ERR_ACCESS_DENIED);
    EXPECT_EQ(r.which, 1u);
    logged.insert(Rel(r.entryPath));
  }
  EXPECT_EQ(logged, (std::set<std::string>{"locked", "a/private"}));
  EXPECT_EQ(gSkipped.size(), 2u);
  JOB_DestroyJob(job);
}

TEST_F(ScanWorker, ScanInformationAndNamesForTheEngine) {
  fs::create_directories(root_ / "d");
  {
    int fd = open((root_ / "huge").c_str(), O_CREAT | O_WRONLY, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (5ll << 32) + 5000), 0);  // sparse: above 4 GB
    close(fd);
  }
  JobRecord *job = NewJob({root_.string()});
  ASSERT_NE(job, nullptr);
  Outcome out = Drain(job, 1);
  JOB_DestroyJob(job);
  ASSERT_EQ(out.sets.size(), 3u);
  struct stat st;
  ASSERT_EQ(stat((root_ / "huge").c_str(), &st), 0);
  const Delivered *huge = nullptr;
  for (const Delivered &d : out.sets)
    if (Rel(d.path) == "huge") huge = &d;
  ASSERT_NE(huge, nullptr);
  const ScanInformation &si = huge->info;
  EXPECT_EQ(si.size, SCAN_INFO_SIZE);
  EXPECT_EQ(si.primarySize, 5000u);
  uint32_t words[9];
  memcpy(words, si.otherInfo, sizeof(words));
  EXPECT_EQ(words[0], 5u);                  // high 32 bits of the size
  EXPECT_EQ(si.totalSize, (5u << 20) + 2);  // 4 KB units, rounded up
  // Extension record 1 of a Linux mount point: mode, links, owner, group.
  EXPECT_EQ(si.otherInfoLength, 4u + 32u);
  EXPECT_EQ(words[1], 1u);
  EXPECT_EQ(words[3], 20u);
  EXPECT_EQ(words[4], static_cast<uint32_t>(st.st_mode));
  EXPECT_EQ(words[5], 1u);
  EXPECT_EQ(words[6], st.st_uid);
  EXPECT_EQ(words[7], st.st_gid);

  // Which names go to the engine, by return type.
  struct Case {
    int32_t returnType;
    std::vector<int32_t> nameSpaces;
  } cases[] = {{2, {2}}, {-3, {2}}, {-7, {258}}, {-8, {2, 258}}, {258, {258}}, {-1, {2}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.returnType);
    control_.returnNameSpace = c.returnType;
    JobRecord *typed = NewJob({root_.string()});
    ASSERT_NE(typed, nullptr);
    Outcome named = Drain(typed, 1);
    JOB_DestroyJob(typed);
    ASSERT_EQ(named.sets.size(), 3u);
    for (const Delivered &d : named.sets) {
      std::vector<int32_t> spaces;
      for (const auto &n : d.names) {
        spaces.push_back(n.first);
        std::string rel = Rel(d.path);
        std::string want = rel == "." ? root_.string() : rel == "d" ? d.path + "/" : d.path;
        EXPECT_EQ(n.second, want);
      }
      EXPECT_EQ(spaces, c.nameSpaces) << d.path;
    }
  }
}

TEST_F(ScanWorker, EndingMidWalkLeavesNothingBehind) {
  // The engine ends the scan while the walk is two levels deep: the job's
  // destruction releases every level (the leak checker watches this).
  fs::create_directories(root_ / "a" / "b" / "c");
  for (const char *f : {"a/1", "a/b/2", "a/b/c/3", "a/b/c/4"}) Touch(root_ / f);
  for (uint32_t stopAfter : {1u, 3u, 5u}) {
    JobRecord *job = NewJob({root_.string()});
    ASSERT_NE(job, nullptr);
    std::vector<uint8_t> names(4096);
    for (uint32_t i = 0; i < stopAfter; ++i) {
      uint16_t capacity = static_cast<uint16_t>(names.size());
      memcpy(names.data(), &capacity, sizeof(capacity));
      ScanInformation info{};
      uint32_t handle = 0;
      ASSERT_EQ(JOB_WaitForScanData(job, &handle, &info, names.data(), nullptr, 1), 0u);
    }
    if (stopAfter > 1) {
      EXPECT_NE(job->dirStack, nullptr) << stopAfter;  // inside "a"
    }
    JOB_DestroyJob(job);
  }
}

TEST(ScanWorkerStart, OneWorkerAtATimeAndInlineRuns) {
  EXPECT_EQ(RunWorkInline(nullptr, nullptr), VORN_ERR_INVALID_PARAMETER);
  void *resources = nullptr;
  ASSERT_EQ(QZKRPutOneName(&resources, 2, 0, 0, nullptr, "/", "/nowhere"), 0u);
  uint32_t code = 0;
  JobRecord *job = JOB_CreateJob(nullptr, resources, nullptr, nullptr, JOB_MODE_BACKUP, &code);
  free(resources);
  ASSERT_NE(job, nullptr);
  job->scanRunning = 1;  // a worker runs: a second start answers 0, starts nothing
  EXPECT_EQ(StartJobScan(job), 0u);
  EXPECT_EQ(job->scanRunning, 1u);
  EXPECT_EQ(job->scanEnded, 0u);
  job->scanRunning = 0;
  job->readGate = 2;  // paused: no open-ahead worker
  job->jobOpenMode = 1;
  EXPECT_EQ(StartJobOpen(job), 0u);
  EXPECT_EQ(job->openAheadRunning, 0u);
  JOB_DestroyJob(job);
}

}  // namespace
