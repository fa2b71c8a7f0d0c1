// name_resource_host_test.cc: a connected engine lists resources, name
// spaces and target names and builds, splits, parses and fixes names
// through the operation table of libvornfs.so loaded as the daemon loads
// it, inside the test sandbox (its PAM service, test account and mount
// table).
//
// Usage: vornfs_name_resource_host <path of libvornfs.so>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent_test_support.h"
#include "pelk_module.h"

namespace {

// Reaches the agent by slot number alone, through table entries cast to the signature each call
// needs. main stores the library path, the fixture starts the agent from it and connects as the
// test account, and the tests pass the resulting handle to each call. One test walks listings by
// handing back a sequence value until an end code comes; the other checks name texts that come
// back in blocks the test must free. TearDown undoes the set-up in reverse, the connection first.
const char *g_libraryPath = nullptr;

using agent_test::kLoadFlags;

// The three listings end with different codes: resources with kResourceNotFound, name spaces with
// kNoMoreEntries and target names with kNoMoreData.
constexpr uint32_t kResourceNotFound = 0xFFFDFFC5u, kNoMoreEntries = 0xFFFDFFD0u,
                   kNoMoreData = 0xFFFDFFD2u, kBufferUnderflow = 0xFFFDFFFDu;

using ConnectExFn = uint32_t (*)(uint32_t *, char *, char *, void *, int32_t);
using ReleaseFn = uint32_t (*)(uint32_t *);

class NameResourceHost : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    ASSERT_NE(g_libraryPath, nullptr);
    agent_test::WriteConfig("");
    table_ = agent_test::StartAgent(g_libraryPath, kLoadFlags, &library_);
    ASSERT_NE(table_, nullptr);
    char host[256] = "";
    // The zeroed buffer and the length one short keep the name terminated even if gethostname cuts
    // it.
    gethostname(host, sizeof(host) - 1);
    host_ = host;
    std::string user = getenv("KRV_TEST_USER") ? getenv("KRV_TEST_USER") : "";
    std::string password = getenv("KRV_TEST_PASSWORD") ? getenv("KRV_TEST_PASSWORD") : "";
    ASSERT_FALSE(user.empty());
    std::vector<uint8_t> credential = agent_test::Credential(password);
    auto connect = Slot<ConnectExFn>(52);
    ASSERT_EQ(connect(&handle_, host_.data(), user.data(), credential.data(), 1), 0u);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp stopped early, so there may be no agent to stop.
    if (library_ == nullptr) return;
    // The release goes through the agent's own table, so it has to come before StopAgent.
    if (handle_ != 0) Slot<ReleaseFn>(1)(&handle_);
    agent_test::StopAgent(library_);
    agent_test::RemoveConfig();
  }

  // F must match the slot's real signature: the cast checks nothing, and a call through a wrong
  // type is undefined.
  template <typename F>
  F Slot(uint32_t slot) {
    return reinterpret_cast<F>(table_->slots[slot].entry);
  }

  void *library_ = nullptr;
  const OperationTable *table_ = nullptr;
  uint32_t handle_ = 0;
  std::string host_;
};

TEST_F(NameResourceHost, ListsResourcesNameSpacesAndTargets) {
  auto scanResource = Slot<uint32_t (*)(uint32_t, uint32_t *, char *)>(13);
  std::vector<std::string> resources;
  uint32_t sequence = 0, code;
  char name[512];
  // The call comes before the size test, so an endless listing stops at the eleventh call with
  // code 0 and fails the check below. With the two expected resources, the third call ends the
  // loop.
  while ((code = scanResource(handle_, &sequence, name)) == 0 && resources.size() < 10)
    resources.push_back(name);
  EXPECT_EQ(code, kResourceNotFound);
  EXPECT_EQ(resources, (std::vector<std::string>{"/", "/var"}));

  auto nameSpaces =
      Slot<uint32_t (*)(uint32_t, uint32_t *, const char *, uint32_t *, char *)>(20);
  sequence = 0;
  // Preset to a value other than the expected 2, so a number left unwritten is noticed.
  uint32_t number = 9;
  char nsName[256];
  ASSERT_EQ(nameSpaces(handle_, &sequence, "/", &number, nsName), 0u);
  EXPECT_EQ(number, 2u);
  EXPECT_STREQ(nsName, "NFS");
  EXPECT_EQ(nameSpaces(handle_, &sequence, "/", &number, nsName), kNoMoreEntries);

  auto targets = Slot<uint32_t (*)(uint32_t, uint32_t *, const char *, char *)>(12);
  sequence = 0;
  ASSERT_EQ(targets(handle_, &sequence, "*", name), 0u);
  // A host name of 60 characters is expected as its first 48, a shorter one whole.
  EXPECT_EQ(name, host_.substr(0, 48));
  EXPECT_EQ(targets(handle_, &sequence, "*", name), kNoMoreData);
  EXPECT_STREQ(name, "");

  // The device of each resource, as a lister prints it.
  auto infoEx = Slot<uint32_t (*)(uint32_t, const char *, uint32_t *, void *)>(56);
  uint32_t length = 0;
  ASSERT_EQ(infoEx(handle_, "/var", &length, nullptr), 0u);
  std::vector<uint8_t> records(length);
  // A separate copy keeps the full length for the last call, whatever the refused call stores in
  // its own.
  uint32_t shortLength = length - 1;
  EXPECT_EQ(infoEx(handle_, "/var", &shortLength, records.data()), kBufferUnderflow);
  ASSERT_EQ(infoEx(handle_, "/var", &length, records.data()), 0u);
  // The device text starts at byte 20 + 12 + 2 = 34, so the records must be longer than that
  // before it is read.
  ASSERT_GT(length, 20u + 14u);
  const char *device = reinterpret_cast<const char *>(records.data() + 20 + 12 + 2);
  EXPECT_STREQ(device, "/dev/mapper/vg-data:");

  auto text = Slot<uint32_t (*)(uint32_t, uint32_t, char *, uint32_t *, uint32_t *)>(14);
  char option[60];
  uint32_t required, excluded;
  ASSERT_EQ(text(handle_, 1, option, &required, &excluded), 0u);
  EXPECT_STREQ(option, "Exclude files that have not changed: ");
  EXPECT_EQ(excluded, 0x18000u);
}

TEST_F(NameResourceHost, BuildsSplitsParsesAndFixesNames) {
  auto cat = Slot<uint32_t (*)(uint32_t, uint32_t, const char *, const char *, uint32_t, void **)>(22);
  void *joined = nullptr;
  ASSERT_EQ(cat(handle_, 2, "/home/", "user", 1, &joined), 0u);
  // The text starts two bytes into the block, but free needs the pointer as it was returned.
  EXPECT_STREQ(static_cast<char *>(joined) + 2, "/home/user/");
  free(joined);

  auto separate = Slot<uint32_t (*)(uint32_t, uint32_t, const char *, void **, void **)>(24);
  void *parent = nullptr, *child = nullptr;
  ASSERT_EQ(separate(handle_, 2, "/a/b/", &parent, &child), 0u);
  // The parent keeps its closing separator while the child loses the one it had.
  EXPECT_STREQ(static_cast<char *>(parent) + 2, "/a/");
  EXPECT_STREQ(static_cast<char *>(child) + 2, "b");
  free(parent);
  free(child);

  auto parse = Slot<uint32_t (*)(uint32_t, uint32_t, char *, uint16_t *, void **, void **)>(23);
  // An array, because the slot takes a non-const char pointer. The leading slash adds no empty
  // name: usr, share and doc make 3.
  char path[] = "/usr/share/doc";
  uint16_t count = 0;
  void *names = nullptr, *separators = nullptr;
  ASSERT_EQ(parse(handle_, 2, path, &count, &names, &separators), 0u);
  EXPECT_EQ(count, 3u);
  free(names);
  free(separators);

  auto fix = Slot<uint32_t (*)(uint32_t, const char *, uint32_t, uint32_t, uint32_t, void **)>(34);
  void *fixed = nullptr;
  ASSERT_EQ(fix(handle_, "a//b\\c", 4, 1, 0, &fixed), 0u);
  // The doubled slash becomes one, the backslash turns into a slash and a closing slash is added.
  EXPECT_STREQ(static_cast<char *>(fixed) + 2, "a/b/c/");
  free(fixed);

  auto separatorsOf = Slot<uint32_t (*)(uint32_t, uint32_t, uint16_t *, void **, void **)>(26);
  uint16_t reverse = 9;
  void *volume = nullptr, *pathSeparator = nullptr;
  ASSERT_EQ(separatorsOf(handle_, 4, &reverse, &volume, &pathSeparator), 0u);
  // An empty separator still comes as a block with its two leading bytes, so it is freed like the
  // other.
  EXPECT_STREQ(static_cast<char *>(volume) + 2, "");
  EXPECT_STREQ(static_cast<char *>(pathSeparator) + 2, "/");
  free(volume);
  free(pathSeparator);
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already removed its own flags from argv, which leaves the path as the first
  // argument.
  if (argc > 1) g_libraryPath = argv[1];
  return RUN_ALL_TESTS();
}
