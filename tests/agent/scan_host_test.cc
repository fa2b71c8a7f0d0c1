// scan_host_test.cc: a connected engine scans fixture trees through the
// operation table of libvornfs.so loaded as the daemon loads it, inside the
// test sandbox, with the real scan worker: every entry once, with its scan
// information and name, a directory before what it holds; the scan's end
// deletes its job; an advance size adds up the files; the rest of a
// directory is passed over on request; a scan resumes after a cursor.
//
// Usage: vornfs_scan_host <path of libvornfs.so>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "scan_host_support.h"

namespace {

using namespace scan_host;

constexpr const char *kRoot = "/var/tmp/scanfix";

// root: top.txt, a/{one, two, b/deep}, c/last.
void MakeSmallTree() {
  const std::string root = kRoot;
  MakeDirectory(root);
  MakeDirectory(root + "/a");
  MakeDirectory(root + "/a/b");
  MakeDirectory(root + "/c");
  WriteFile(root + "/top.txt", 11);
  WriteFile(root + "/a/one", 100);
  WriteFile(root + "/a/two", 200);
  WriteFile(root + "/a/b/deep", 3000);
  WriteFile(root + "/c/last", 0);
}

// The small tree plus a directory that holds more entries than the scan
// ring (so a skip meets a ring that holds only entries of that directory)
// and a chain of directories down to a last file.
constexpr const char *kWideRoot = "/var/tmp/scanwide";
constexpr int kManyFiles = 70;

void MakeWideTree() {
  const std::string root = kWideRoot;
  MakeDirectory(root);
  for (const char *dir : {"/a", "/a/b", "/a/many", "/c", "/d", "/d/e", "/d/e/f"})
    MakeDirectory(root + dir);
  for (const char *file : {"/top.txt", "/a/one", "/a/two", "/a/b/deep", "/c/last", "/d/e/f/leaf"})
    WriteFile(root + file, 10);
  char name[32];
  for (int i = 0; i < kManyFiles; ++i) {
    snprintf(name, sizeof(name), "/a/many/f%02d", i);
    WriteFile(root + name, 1);
  }
}

class ScanHost : public ScanHostTest {
 protected:
  // Steps a new scan of root until `name` is handed out; false (after a
  // failure is recorded) when the scan never gets there.
  bool ScanTo(const std::string &root, const std::string &name, uint32_t *sequence,
              std::vector<Entry> *taken) {
    if (Begin(root, sequence, taken) != 0) {
      ADD_FAILURE() << "the scan of " << root << " does not begin";
      return false;
    }
    uint8_t *info = nullptr;
    void *names = nullptr;
    while (taken->back().name != name) {
      if (Slot<NextFn>(kSlotNext)(handle_, sequence, &info, &names) != 0) {
        ADD_FAILURE() << name << " never handed out:\n" << Listing(*taken);
        return false;
      }
      taken->push_back(Take(info, names));
    }
    return true;
  }

  uint32_t ContinueFrom(const std::string &root, void *cursor, uint32_t *sequence, uint8_t **info,
                        void **names) {
    void *resources = NfsList(root);
    std::vector<uint8_t> control = Control();
    uint32_t code = Slot<ContinueFn>(kSlotContinue)(handle_, resources, control.data(), nullptr,
                                                    cursor, sequence, info, names);
    free(resources);
    return code;
  }

  // The job number a new scan gets now (its scan is ended at once): a job
  // left behind by an earlier operation would move it.
  uint32_t NextJobNumber(const std::string &root) {
    uint32_t sequence = 0;
    std::vector<Entry> ignored;
    EXPECT_EQ(Begin(root, &sequence, &ignored), 0u);
    uint32_t number = (sequence >> 16) & 0x7FFFu;
    EXPECT_EQ(Slot<NextFn>(kSlotEnd)(handle_, &sequence, nullptr, nullptr), 0u);
    return number;
  }
};

TEST_F(ScanHost, ListsEveryEntryOnceWithItsInformation) {
  MakeSmallTree();
  uint32_t end = 0;
  std::vector<Entry> order = ScanAll(std::string(kRoot) + "/", &end);
  EXPECT_EQ(end, kNoMoreDataSets) << std::hex << end;
  std::map<std::string, Entry> seen;
  for (const Entry &entry : order) {
    EXPECT_EQ(seen.count(entry.name), 0u) << entry.name << " handed out twice";
    seen[entry.name] = entry;
  }

  const std::string root = kRoot;
  const std::map<std::string, std::pair<bool, uint32_t>> expected = {
      {root, {true, 0}},           {root + "/top.txt", {false, 11}},
      {root + "/a", {true, 0}},    {root + "/a/one", {false, 100}},
      {root + "/a/two", {false, 200}}, {root + "/a/b", {true, 0}},
      {root + "/a/b/deep", {false, 3000}}, {root + "/c", {true, 0}},
      {root + "/c/last", {false, 0}}};
  std::string listed = Listing(order);
  EXPECT_EQ(seen.size(), expected.size()) << listed;
  for (const auto &[name, want] : expected) {
    auto it = seen.find(name);
    if (it == seen.end()) {
      ADD_FAILURE() << name << " missing from\n" << listed;
      continue;
    }
    EXPECT_EQ(it->second.parent, want.first) << name;
    EXPECT_EQ((it->second.attributes & 0x10u) != 0, want.first) << name;
    if (!want.first) {
      EXPECT_EQ(it->second.size, want.second) << name;
    }
  }
  // Depth first: a directory, then its files, then each subdirectory with
  // its whole subtree.
  for (size_t i = 0; i < order.size(); ++i) {
    for (size_t j = i + 1; j < order.size(); ++j) {
      if (Inside(order[i].name, order[j].name))
        ADD_FAILURE() << order[i].name << " before its directory\n" << listed;
      if (order[i].parent && !order[j].parent && Parent(order[j].name) == Parent(order[i].name))
        ADD_FAILURE() << "file " << order[j].name << " after directory " << order[i].name << "\n"
                      << listed;
    }
    if (order[i].parent) {
      // Its subtree follows it without a gap.
      size_t j = i + 1;
      while (j < order.size() && Inside(order[j].name, order[i].name)) ++j;
      for (; j < order.size(); ++j)
        if (Inside(order[j].name, order[i].name))
          ADD_FAILURE() << order[j].name << " separated from its directory\n" << listed;
    }
  }

  // The step that met the end took the job.
  uint32_t sequence = 0;
  std::vector<Entry> first;
  ASSERT_EQ(Begin(std::string(kRoot) + "/", &sequence, &first), 0u);
  std::vector<Entry> rest;
  EXPECT_EQ(Drain(&sequence, &rest), kNoMoreDataSets);
  EXPECT_EQ(Slot<NextFn>(kSlotEnd)(handle_, &sequence, nullptr, nullptr), kInvalidSequence);
}

TEST_F(ScanHost, PreScanSizeAddsTheFiles) {
  MakeSmallTree();
  // Every data set's size counts, a directory's too (as the file system
  // reports it).
  uint64_t expected = 5;
  const std::string root = kRoot;
  for (const char *name : {"", "/top.txt", "/a", "/a/one", "/a/two", "/a/b", "/a/b/deep", "/c",
                           "/c/last"}) {
    struct stat info {};
    ASSERT_EQ(stat((root + name).c_str(), &info), 0) << name;
    expected += static_cast<uint64_t>(info.st_size);
  }
  void *resources = NfsList(root + "/");
  uint64_t total = 5;
  EXPECT_EQ(Slot<PreScanFn>(kSlotPreScan)(handle_, resources, nullptr, &total), 0u);
  EXPECT_EQ(total, expected);
  free(resources);
}

// The engine's directory after taking `entry`: the entry itself when it is
// a directory, else the directory that holds it.
std::string EngineDirectory(const Entry &entry) {
  return entry.parent ? entry.name : Parent(entry.name);
}

// ReturnToParent after each kind of position: a directory just taken (its
// whole subtree is left out), a file inside a directory (the rest of that
// directory is left out), a directory whose subtree is larger than the ring,
// the last directory and the last file of the tree (the scan then ends).
// Caching on lets the worker fill the ring ahead (the queued data sets of
// the directory are discarded, the first one outside it put back); caching
// off leaves nothing queued (the worker's own position is moved up).
TEST_F(ScanHost, ReturnToParentPassesOverTheRestOfTheDirectory) {
  MakeWideTree();
  Watchdog bound(100);
  const std::string root = kWideRoot, resource = root + "/";
  uint32_t end = 0;
  std::vector<Entry> reference = ScanAll(resource, &end);
  ASSERT_EQ(end, kNoMoreDataSets) << std::hex << end;
  ASSERT_EQ(reference.size(), 14u + kManyFiles) << Listing(reference);

  // The positions: every entry below the root's own level except most of
  // the files of the wide directory (its first, a middle and its last).
  std::vector<size_t> points;
  int manySeen = 0;
  for (size_t k = 1; k < reference.size(); ++k) {
    const Entry &entry = reference[k];
    if (Parent(entry.name) == root) {
      if (entry.parent) points.push_back(k);
      continue;
    }
    if (Parent(entry.name) == root + "/a/many") {
      ++manySeen;
      if (manySeen != 1 && manySeen != kManyFiles / 2 && manySeen != kManyFiles) continue;
    }
    points.push_back(k);
  }

  for (bool caching : {true, false}) {
    SCOPED_TRACE(caching ? "caching on" : "caching off");
    ASSERT_NO_FATAL_FAILURE(SetCaching(caching));
    if (!caching) {
      std::vector<Entry> inline_order = ScanAll(resource, &end);
      EXPECT_EQ(end, kNoMoreDataSets);
      EXPECT_EQ(NamesOf(inline_order), NamesOf(reference)) << "the walk depends on caching";
    }
    for (size_t k : points) {
      const Entry &at = reference[k];
      SCOPED_TRACE("returning at " + at.name);
      uint32_t sequence = 0;
      std::vector<Entry> taken;
      if (!ScanTo(resource, at.name, &sequence, &taken)) continue;
      // Give a worker running ahead time to fill the ring.
      if (caching) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_EQ(Slot<ReturnFn>(kSlotReturnToParent)(handle_, &sequence), 0u);
      std::vector<Entry> rest;
      EXPECT_EQ(Drain(&sequence, &rest), kNoMoreDataSets);
      const std::string directory = EngineDirectory(at);
      std::vector<std::string> expected;
      for (size_t j = k + 1; j < reference.size(); ++j)
        if (!Inside(reference[j].name, directory)) expected.push_back(reference[j].name);
      EXPECT_EQ(NamesOf(rest), expected) << "handed out after the return:\n" << Listing(rest);
      // The scan that ended took its job: nothing is left to end.
      EXPECT_EQ(Slot<NextFn>(kSlotEnd)(handle_, &sequence, nullptr, nullptr), kInvalidSequence);
    }
  }
}

// ScanDataSetContinue from the data sets of the tree as the cursor (the
// names the engine was handed): the resource itself begins the scan anew,
// a cursor in the middle hands out the data set after it and the scan goes
// on in order, the last data set leaves nothing (0xFFFDFFD1). A cursor
// that names no entry of the tree is never met (0xFFFDFFF2). A failed
// continue leaves no job behind.
class ScanContinue : public ScanHost {
 protected:
  void SetUp() override {
    ScanHost::SetUp();
    if (HasFatalFailure()) return;
    MakeSmallTree();
    uint32_t end = 0;
    reference_ = ScanAll(resource_, &end);
    ASSERT_EQ(end, kNoMoreDataSets);
    ASSERT_EQ(reference_.size(), 9u) << Listing(reference_);
  }

  // Continues from reference_[k] and checks everything handed out.
  void CheckContinueFrom(size_t k) {
    SCOPED_TRACE("cursor " + reference_[k].name);
    std::vector<uint8_t> cursor = reference_[k].names;
    uint32_t sequence = 0;
    uint8_t *info = nullptr;
    void *names = nullptr;
    uint32_t code = ContinueFrom(resource_, cursor.data(), &sequence, &info, &names);
    if (k + 1 == reference_.size()) {
      EXPECT_EQ(code, kNoMoreDataSets) << std::hex << code;
      EXPECT_EQ(info, nullptr);
      EXPECT_EQ(names, nullptr);
      return;
    }
    ASSERT_EQ(code, 0u) << std::hex << code;
    // The root is the resource itself: the scan starts from its beginning.
    size_t next = k == 0 ? 0 : k + 1;
    std::vector<Entry> handed = {Take(info, names)};
    EXPECT_EQ(Drain(&sequence, &handed), kNoMoreDataSets);
    std::vector<std::string> expected;
    for (size_t j = next; j < reference_.size(); ++j) expected.push_back(reference_[j].name);
    EXPECT_EQ(NamesOf(handed), expected) << Listing(handed);
  }

  bool InRootDirectory(size_t k) const { return Parent(reference_[k].name) == kRoot; }

  const std::string resource_ = std::string(kRoot) + "/";
  std::vector<Entry> reference_;
};

TEST_F(ScanContinue, ResumesAfterTheCursor) {
  Watchdog bound(60);
  const uint32_t freeJob = NextJobNumber(resource_);
  for (size_t k = 0; k < reference_.size(); ++k)
    if (k == 0 || k + 1 == reference_.size() || !InRootDirectory(k)) CheckContinueFrom(k);

  for (const char *missing : {"/a/nothere", "/nodir/file", "/a/b/deep/below"}) {
    SCOPED_TRACE(std::string("cursor ") + missing);
    void *cursor = NfsList(kRoot + std::string(missing));
    uint32_t sequence = 0;
    uint8_t *info = reinterpret_cast<uint8_t *>(&sequence);
    void *names = &sequence;
    EXPECT_EQ(ContinueFrom(resource_, cursor, &sequence, &info, &names), kNoDataSetsFound);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(names, nullptr);
    free(cursor);
  }
  EXPECT_EQ(NextJobNumber(resource_), freeJob) << "a failed continue left its job";
}

// A cursor whose parent is the resource root: the root's own data set must
// give back the engine's parents-only choice like any other parent.
TEST_F(ScanContinue, ResumesAfterAnEntryOfTheResourceRoot) {
  Watchdog bound(60);
  for (size_t k = 1; k + 1 < reference_.size(); ++k)
    if (InRootDirectory(k)) CheckContinueFrom(k);
}

// A cursor deep in a directory that holds more entries than the ring: the
// data sets before it are passed over without filling the ring.
TEST_F(ScanHost, ContinueSeeksPastMoreThanARingOfDataSets) {
  MakeWideTree();
  Watchdog bound(60);
  const std::string resource = std::string(kWideRoot) + "/";
  uint32_t end = 0;
  std::vector<Entry> reference = ScanAll(resource, &end);
  ASSERT_EQ(end, kNoMoreDataSets);
  size_t cursorAt = reference.size();
  int many = 0;
  for (size_t k = 0; k < reference.size(); ++k)
    if (Parent(reference[k].name) == std::string(kWideRoot) + "/a/many" && ++many == 66)
      cursorAt = k;
  ASSERT_LT(cursorAt + 1, reference.size()) << Listing(reference);

  std::vector<uint8_t> cursor = reference[cursorAt].names;
  uint32_t sequence = 0;
  uint8_t *info = nullptr;
  void *names = nullptr;
  ASSERT_EQ(ContinueFrom(resource, cursor.data(), &sequence, &info, &names), 0u);
  std::vector<Entry> handed = {Take(info, names)};
  EXPECT_EQ(Drain(&sequence, &handed), kNoMoreDataSets);
  std::vector<std::string> expected;
  for (size_t j = cursorAt + 1; j < reference.size(); ++j) expected.push_back(reference[j].name);
  EXPECT_EQ(NamesOf(handed), expected) << Listing(handed);
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) scan_host::g_libraryPath = argv[1];
  return RUN_ALL_TESTS();
}
