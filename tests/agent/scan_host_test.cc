// scan_host_test.cc: a connected engine scans a small fixture tree through
// the operation table of libvornfs.so loaded as the daemon loads it, inside
// the test sandbox: every entry once, with its scan information and name,
// a directory before what it holds; the scan's end deletes its job; an
// advance size adds up the files.
//
// Usage: vornfs_scan_host <path of libvornfs.so>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "agent_test_support.h"
#include "krvut_names.h"
#include "pelk_module.h"

namespace {

const char *g_libraryPath = nullptr;

constexpr int kLoadFlags = RTLD_NOW | RTLD_GLOBAL
#ifndef KRV_HOST_NO_DEEPBIND
                           | RTLD_DEEPBIND
#endif
    ;

constexpr uint32_t kNoMoreDataSets = 0xFFFDFFD1u, kInvalidSequence = 0xFFFDFFD8u;
constexpr const char *kRoot = "/var/tmp/scanfix";
constexpr const char *kScanName = "/var/tmp/scanfix/";

using ConnectExFn = uint32_t (*)(uint32_t *, char *, char *, void *, int32_t);
using ReleaseFn = uint32_t (*)(uint32_t *);
using BeginFn = uint32_t (*)(uint32_t, void *, void *, void *, uint32_t *, uint8_t **, void **);
using NextFn = uint32_t (*)(uint32_t, uint32_t *, uint8_t **, void **);
using PreScanFn = uint32_t (*)(uint32_t, void *, void *, uint64_t *);

struct Seen {
  bool parent;
  uint32_t size;
  uint32_t attributes;
};

void WriteFile(const std::string &path, size_t bytes) {
  FILE *file = fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr) << path;
  std::string data(bytes, 'x');
  fwrite(data.data(), 1, data.size(), file);
  fclose(file);
  chmod(path.c_str(), 0644);
}

void MakeDirectory(const std::string &path) {
  mkdir(path.c_str(), 0755);
  chmod(path.c_str(), 0755);
}

std::string Stripped(std::string name) {
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return name;
}

std::string NameOf(const void *list) {
  QZKRNameInfo info{};
  if (QZKRGetDataSetName(list, 2, &info) != 0 || info.name == nullptr) {
    uint16_t size = 0;
    memcpy(&size, list, 2);
    if (QZKRGetOneName(list, size, &info) != 0 || info.name == nullptr) return "<unreadable>";
  }
  return std::string(info.name, info.nameLength);
}

class ScanHost : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    ASSERT_NE(g_libraryPath, nullptr);
    MakeDirectory(kRoot);
    MakeDirectory(std::string(kRoot) + "/a");
    MakeDirectory(std::string(kRoot) + "/a/b");
    MakeDirectory(std::string(kRoot) + "/c");
    WriteFile(std::string(kRoot) + "/top.txt", 11);
    WriteFile(std::string(kRoot) + "/a/one", 100);
    WriteFile(std::string(kRoot) + "/a/two", 200);
    WriteFile(std::string(kRoot) + "/a/b/deep", 3000);
    WriteFile(std::string(kRoot) + "/c/last", 0);
    agent_test::WriteConfig("");
    table_ = agent_test::StartAgent(g_libraryPath, kLoadFlags, &library_);
    ASSERT_NE(table_, nullptr);
    char host[256] = "";
    gethostname(host, sizeof(host) - 1);
    std::string user = getenv("KRV_TEST_USER") ? getenv("KRV_TEST_USER") : "";
    std::string password = getenv("KRV_TEST_PASSWORD") ? getenv("KRV_TEST_PASSWORD") : "";
    ASSERT_FALSE(user.empty());
    std::vector<uint8_t> credential = agent_test::Credential(password);
    ASSERT_EQ(Slot<ConnectExFn>(52)(&handle_, host, user.data(), credential.data(), 1), 0u);
    ASSERT_EQ(QZKRPutOneName(&resources_, 2, 0, 0, nullptr, "/", kScanName), 0u);
  }
  void TearDown() override {
    free(resources_);
    if (library_ == nullptr) return;
    if (handle_ != 0) Slot<ReleaseFn>(1)(&handle_);
    agent_test::StopAgent(library_);
    agent_test::RemoveConfig();
  }

  template <typename F>
  F Slot(uint32_t slot) {
    return reinterpret_cast<F>(table_->slots[slot].entry);
  }

  void *library_ = nullptr;
  const OperationTable *table_ = nullptr;
  uint32_t handle_ = 0;
  void *resources_ = nullptr;
};

TEST_F(ScanHost, ListsEveryEntryOnceWithItsInformation) {
  uint32_t sequence = 0;
  uint8_t *info = nullptr;
  void *names = nullptr;
  std::vector<std::string> order;
  std::map<std::string, Seen> seen;
  auto record = [&]() {
    ASSERT_NE(info, nullptr);
    ASSERT_NE(names, nullptr);
    std::string name = Stripped(NameOf(names));
    Seen entry{};
    entry.parent = info[26] != 0;
    memcpy(&entry.size, info + 16, 4);
    memcpy(&entry.attributes, info + 4, 4);
    EXPECT_EQ(seen.count(name), 0u) << name << " handed out twice";
    seen[name] = entry;
    order.push_back(name);
  };
  // The engine's scan control: NFS names, children of any name space.
  uint8_t control[64] = {};
  control[0] = 64;
  int32_t any = -1, nfs = 2;
  memcpy(control + 52, &any, 4);
  memcpy(control + 56, &nfs, 4);
  uint32_t code = Slot<BeginFn>(2)(handle_, resources_, control, nullptr, &sequence, &info, &names);
  ASSERT_EQ(code, 0u) << std::hex << code;
  record();
  while ((code = Slot<NextFn>(3)(handle_, &sequence, &info, &names)) == 0 && order.size() < 50)
    record();
  EXPECT_EQ(code, kNoMoreDataSets) << std::hex << code;
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(names, nullptr);

  const std::string root = kRoot;
  const std::map<std::string, std::pair<bool, uint32_t>> expected = {
      {root, {true, 0}},           {root + "/top.txt", {false, 11}},
      {root + "/a", {true, 0}},    {root + "/a/one", {false, 100}},
      {root + "/a/two", {false, 200}}, {root + "/a/b", {true, 0}},
      {root + "/a/b/deep", {false, 3000}}, {root + "/c", {true, 0}},
      {root + "/c/last", {false, 0}}};
  std::string listed;
  for (const std::string &name : order) listed += name + "\n";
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
  // A directory comes before everything it holds.
  auto position = [&](const std::string &name) {
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i] == name) return i;
    return order.size();
  };
  EXPECT_LT(position(root + "/a"), position(root + "/a/one"));
  EXPECT_LT(position(root + "/a/b"), position(root + "/a/b/deep"));
  EXPECT_LT(position(root + "/c"), position(root + "/c/last"));

  // The end of the scan took its job.
  auto end = Slot<NextFn>(4);
  EXPECT_EQ(end(handle_, &sequence, &info, &names), kInvalidSequence);
}

TEST_F(ScanHost, PreScanSizeAddsTheFiles) {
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
  uint64_t total = 5;
  ASSERT_EQ(Slot<PreScanFn>(53)(handle_, resources_, nullptr, &total), 0u);
  EXPECT_EQ(total, expected);
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) g_libraryPath = argv[1];
  return RUN_ALL_TESTS();
}
