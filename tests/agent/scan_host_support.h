// scan_host_support.h: what the scan host tests share: the loaded agent
// with one connected engine (the sandbox's test account), fixture trees
// under /var/tmp, and a scan loop that records what the engine is handed.
//
// The fixture trees lie under /var/tmp: /tmp is a tmpfs in these sandboxes,
// which the resource list leaves out as a pseudo file system.

#ifndef TESTS_AGENT_SCAN_HOST_SUPPORT_H_
#define TESTS_AGENT_SCAN_HOST_SUPPORT_H_

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent_test_support.h"
#include "krvut_names.h"
#include "pelk_module.h"

namespace scan_host {

inline const char *g_libraryPath = nullptr;

using agent_test::kLoadFlags;

constexpr uint32_t kNoMoreDataSets = 0xFFFDFFD1u, kInvalidSequence = 0xFFFDFFD8u,
                   kNoDataSetsFound = 0xFFFDFFF2u, kInvalidConnection = 0xFFFDFFE7u;

// Slots of the operation table these tests call.
constexpr uint32_t kSlotRelease = 1, kSlotBegin = 2, kSlotNext = 3, kSlotEnd = 4,
                   kSlotReturnToParent = 19, kSlotContinue = 38, kSlotConfigure = 51,
                   kSlotConnectEx = 52, kSlotPreScan = 53;
constexpr uint32_t kConfigureCaching = 0x10003u;

// Offsets in the engine's records.
constexpr size_t kControlSize = 64, kControlSkippedLog = 43, kControlChildNameSpace = 52,
                 kControlReturnNameSpace = 56;
constexpr size_t kInfoAttributes = 4, kInfoPrimarySize = 16, kInfoParent = 26;
constexpr int32_t kNameSpaceNfs = 2;

using ConnectExFn = uint32_t (*)(uint32_t *, char *, char *, void *, int32_t);
using ReleaseFn = uint32_t (*)(uint32_t *);
using BeginFn = uint32_t (*)(uint32_t, void *, void *, void *, uint32_t *, uint8_t **, void **);
using NextFn = uint32_t (*)(uint32_t, uint32_t *, uint8_t **, void **);
using ReturnFn = uint32_t (*)(uint32_t, uint32_t *);
using ContinueFn = uint32_t (*)(uint32_t, void *, void *, void *, void *, uint32_t *, uint8_t **,
                                void **);
using ConfigureFn = uint32_t (*)(uint32_t, uint32_t, uint64_t *);
using PreScanFn = uint32_t (*)(uint32_t, void *, void *, uint64_t *);

inline void WriteFile(const std::string &path, size_t bytes) {
  FILE *file = fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr) << path;
  std::string data(bytes, 'x');
  fwrite(data.data(), 1, data.size(), file);
  fclose(file);
  chmod(path.c_str(), 0644);
}

inline void MakeDirectory(const std::string &path, mode_t mode = 0755) {
  mkdir(path.c_str(), mode);
  chmod(path.c_str(), mode);
}

inline std::string Stripped(std::string name) {
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return name;
}

// The NFS name of a data-set name list, else its first name.
inline std::string NameOf(const void *list) {
  QZKRNameInfo info{};
  if (QZKRGetDataSetName(list, kNameSpaceNfs, &info) != 0 || info.name == nullptr) {
    uint16_t size = 0;
    memcpy(&size, list, 2);
    if (QZKRGetOneName(list, size, &info) != 0 || info.name == nullptr) return "<unreadable>";
  }
  return std::string(info.name, info.nameLength);
}

// A copy of a name list as far as its size word declares.
inline std::vector<uint8_t> CopyList(const void *list) {
  uint16_t size = 0;
  memcpy(&size, list, 2);
  const auto *bytes = static_cast<const uint8_t *>(list);
  return std::vector<uint8_t>(bytes, bytes + size);
}

// A one-name list in the NFS name space; the caller frees it.
inline void *NfsList(const std::string &path) {
  void *list = nullptr;
  if (QZKRPutOneName(&list, kNameSpaceNfs, 0, 0, nullptr, "/", path.c_str()) != 0) return nullptr;
  return list;
}

// True when `path` lies inside `directory` (not the directory itself).
inline bool Inside(const std::string &path, const std::string &directory) {
  return path.size() > directory.size() + 1 && path.compare(0, directory.size(), directory) == 0 &&
         path[directory.size()] == '/';
}

inline std::string Parent(const std::string &path) { return path.substr(0, path.rfind('/')); }

// One data set as the engine received it (the name without a trailing
// separator).
struct Entry {
  std::string name;
  bool parent = false;
  uint32_t size = 0;
  uint32_t attributes = 0;
  std::vector<uint8_t> names;
};

inline std::string Listing(const std::vector<Entry> &entries) {
  std::string text;
  for (const Entry &entry : entries) text += entry.name + (entry.parent ? "/\n" : "\n");
  return text;
}

inline std::vector<std::string> NamesOf(const std::vector<Entry> &entries) {
  std::vector<std::string> names;
  for (const Entry &entry : entries) names.push_back(entry.name);
  return names;
}

// Ends the process when a step hangs: every test stays bounded in time.
class Watchdog {
 public:
  explicit Watchdog(unsigned seconds) { alarm(seconds); }
  ~Watchdog() { alarm(0); }
  Watchdog(const Watchdog &) = delete;
  Watchdog &operator=(const Watchdog &) = delete;
};

class ScanHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    ASSERT_NE(g_libraryPath, nullptr);
    agent_test::WriteConfig("");
    table_ = agent_test::StartAgent(g_libraryPath, kLoadFlags, &library_);
    ASSERT_NE(table_, nullptr);
    ASSERT_NO_FATAL_FAILURE(Connect());
  }

  void TearDown() override {
    if (library_ == nullptr) return;
    if (handle_ != 0) Slot<ReleaseFn>(kSlotRelease)(&handle_);
    agent_test::StopAgent(library_);
    agent_test::RemoveConfig();
  }

  template <typename F>
  F Slot(uint32_t slot) {
    return reinterpret_cast<F>(table_->slots[slot].entry);
  }

  // Connects the test account with its password.
  void Connect() {
    char host[256] = "";
    gethostname(host, sizeof(host) - 1);
    std::string user = getenv("KRV_TEST_USER") ? getenv("KRV_TEST_USER") : "";
    std::string password = getenv("KRV_TEST_PASSWORD") ? getenv("KRV_TEST_PASSWORD") : "";
    ASSERT_FALSE(user.empty());
    std::vector<uint8_t> credential = agent_test::Credential(password);
    handle_ = 0;
    ASSERT_EQ(Slot<ConnectExFn>(kSlotConnectEx)(&handle_, host, user.data(), credential.data(), 1),
              0u);
  }

  // Caching off makes every step of later scans run on the engine's thread.
  void SetCaching(bool on) {
    uint64_t argument = on ? 1 : 0;
    ASSERT_EQ(Slot<ConfigureFn>(kSlotConfigure)(handle_, kConfigureCaching, &argument), 0u);
  }

  // The engine's scan control: NFS names, children of any name space.
  static std::vector<uint8_t> Control(bool skippedLog = false) {
    std::vector<uint8_t> control(kControlSize, 0);
    control[0] = kControlSize;
    int32_t any = -1, nfs = kNameSpaceNfs;
    memcpy(control.data() + kControlChildNameSpace, &any, 4);
    memcpy(control.data() + kControlReturnNameSpace, &nfs, 4);
    control[kControlSkippedLog] = skippedLog ? 1 : 0;
    return control;
  }

  // Records the data set the last step handed out.
  static Entry Take(const uint8_t *info, void *names) {
    Entry entry;
    EXPECT_NE(info, nullptr);
    EXPECT_NE(names, nullptr);
    if (info == nullptr || names == nullptr) return entry;
    entry.name = Stripped(NameOf(names));
    entry.parent = info[kInfoParent] != 0;
    memcpy(&entry.size, info + kInfoPrimarySize, 4);
    memcpy(&entry.attributes, info + kInfoAttributes, 4);
    entry.names = CopyList(names);
    return entry;
  }

  // Takes data sets with ScanNextDataSet until a step fails (at most
  // `limit`); the failing step's code.
  uint32_t Drain(uint32_t *sequence, std::vector<Entry> *entries, size_t limit = 20000) {
    uint8_t *info = nullptr;
    void *names = nullptr;
    uint32_t code;
    while ((code = Slot<NextFn>(kSlotNext)(handle_, sequence, &info, &names)) == 0) {
      entries->push_back(Take(info, names));
      if (entries->size() >= limit) break;
    }
    if (code != 0) {
      EXPECT_EQ(info, nullptr);
      EXPECT_EQ(names, nullptr);
    }
    return code;
  }

  // Begins a scan of `root` (given with its trailing separator) and
  // records its first data set.
  uint32_t Begin(const std::string &root, uint32_t *sequence, std::vector<Entry> *entries,
                 const std::vector<uint8_t> &control = Control()) {
    void *resources = NfsList(root);
    std::vector<uint8_t> copy = control;
    uint8_t *info = nullptr;
    void *names = nullptr;
    uint32_t code = Slot<BeginFn>(kSlotBegin)(handle_, resources, copy.data(), nullptr, sequence,
                                              &info, &names);
    free(resources);
    if (code == 0) entries->push_back(Take(info, names));
    return code;
  }

  // Begins the job of one of the connection's logs ("ERROR LOG",
  // "SKIPPED DATA SETS"), whose one data set is the log itself.
  uint32_t BeginLog(const char *log, uint32_t *sequence) {
    void *resources = NfsList(log);
    if (resources == nullptr) {
      ADD_FAILURE() << "no resource list for " << log;
      return ~0u;
    }
    std::vector<uint8_t> control = Control();
    uint8_t *info = nullptr;
    void *names = nullptr;
    uint32_t code = Slot<BeginFn>(kSlotBegin)(handle_, resources, control.data(), nullptr,
                                              sequence, &info, &names);
    free(resources);
    return code;
  }

  // A whole scan of `root`; the code that ended it in *end.
  std::vector<Entry> ScanAll(const std::string &root, uint32_t *end,
                             const std::vector<uint8_t> &control = Control()) {
    std::vector<Entry> entries;
    uint32_t sequence = 0;
    uint32_t code = Begin(root, &sequence, &entries, control);
    if (code == 0) code = Drain(&sequence, &entries);
    *end = code;
    return entries;
  }

  void *library_ = nullptr;
  const OperationTable *table_ = nullptr;
  uint32_t handle_ = 0;
};

}  // namespace scan_host

#endif  // TESTS_AGENT_SCAN_HOST_SUPPORT_H_
