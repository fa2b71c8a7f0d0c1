// scan_host_release_test.cc: the engine releases its connection while the
// scan worker of an unfinished scan (caching on) is still busy on a large
// tree: the release waits for the worker and returns, the connection is
// gone, and the agent shuts down cleanly (the sanitizers see the rest).

#include <dlfcn.h>

#include <chrono>
#include <string>
#include <vector>

#include "scan_host_support.h"

namespace {

using namespace scan_host;

constexpr const char *kBusyRoot = "/var/tmp/scanbusy";
constexpr int kDirectories = 30, kFilesEach = 100;

void MakeBusyTree() {
  const std::string root = kBusyRoot;
  MakeDirectory(root);
  char name[64];
  for (int d = 0; d < kDirectories; ++d) {
    snprintf(name, sizeof(name), "/d%02d", d);
    const std::string directory = root + name;
    MakeDirectory(directory);
    for (int f = 0; f < kFilesEach; ++f) {
      snprintf(name, sizeof(name), "/f%03d", f);
      WriteFile(directory + name, 16);
    }
  }
}

class ScanRelease : public ScanHostTest {};

// After 1 step the worker has just been started on its own thread; after
// 40 it has filled the ring and been restarted; after 200 it has been
// restarted several times.
TEST_F(ScanRelease, ReleaseWhileTheWorkerIsBusyReturnsAndTheAgentStops) {
  MakeBusyTree();
  Watchdog bound(60);
  const std::string resource = std::string(kBusyRoot) + "/";
  for (int steps : {1, 40, 200}) {
    SCOPED_TRACE("released after " + std::to_string(steps) + " steps");
    if (handle_ == 0) {
      ASSERT_NO_FATAL_FAILURE(Connect());
    }
    ASSERT_NO_FATAL_FAILURE(SetCaching(true));
    uint32_t sequence = 0;
    std::vector<Entry> first;
    ASSERT_EQ(Begin(resource, &sequence, &first), 0u);
    uint8_t *info = nullptr;
    void *names = nullptr;
    for (int i = 0; i < steps; ++i)
      ASSERT_EQ(Slot<NextFn>(kSlotNext)(handle_, &sequence, &info, &names), 0u) << i;

    uint32_t handle = handle_;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Slot<ReleaseFn>(kSlotRelease)(&handle_), 0u);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(5));
    handle_ = 0;
    // The connection and its scan are gone.
    EXPECT_EQ(Slot<NextFn>(kSlotNext)(handle, &sequence, &info, &names), kInvalidConnection);
  }
  auto shutdown = reinterpret_cast<int32_t (*)()>(dlsym(library_, "VORNShutdown"));
  ASSERT_NE(shutdown, nullptr);
  EXPECT_EQ(shutdown(), 0);
  dlclose(library_);
  library_ = nullptr;
  agent_test::RemoveConfig();
}

}  // namespace
