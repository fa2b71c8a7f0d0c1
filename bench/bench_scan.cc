// bench_scan.cc: the scan half of the scan benchmark. Loads libvornfs.so as
// the daemon does, connects with the sandbox's test account, and scans one
// directory tree through the operation table (ScanDataSetBegin, then
// ScanNextDataSet until no data set is left), several times; prints the
// best run as "<entries> <seconds>" on standard output.
//
// Usage: scan_bench_host <path of libvornfs.so> <tree> [runs] [uncached]
// With "uncached" the engine first turns caching off (Configure), which
// makes each scan step synchronous: the scan runs on the engine's thread.
// With caching on, the scan worker fills the scan ring on its own thread and
// wakes the engine when it finds the ring empty.
// Runs only inside the test sandbox (bench_scan.sh puts it there): the agent
// writes its fixed paths under /etc and /var.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "krvut_names.h"
#include "pelk_module.h"

namespace {

constexpr int kLoadFlags = RTLD_NOW | RTLD_GLOBAL
#ifndef KRV_HOST_NO_DEEPBIND
                           | RTLD_DEEPBIND
#endif
    ;

constexpr uint32_t kNoMoreDataSets = 0xFFFDFFD1u;
constexpr uint32_t kConfigureSlot = 51, kConfigureCaching = 0x10003u;
constexpr const char *kConfigPath = "/etc/opt/corvane/krv/vornfs.conf";

using InitFn = int32_t (*)(int32_t, int32_t, char **);
using ShutdownFn = int32_t (*)();
using ConnectExFn = uint32_t (*)(uint32_t *, char *, char *, void *, int32_t);
using ConfigureFn = uint32_t (*)(uint32_t, uint32_t, uint64_t *);
using ReleaseFn = uint32_t (*)(uint32_t *);
using BeginFn = uint32_t (*)(uint32_t, void *, void *, void *, uint32_t *, uint8_t **, void **);
using NextFn = uint32_t (*)(uint32_t, uint32_t *, uint8_t **, void **);

int Fail(const char *what, uint32_t code = 0) {
  fprintf(stderr, "scan_bench_host: %s (0x%08x)\n", what, code);
  return 1;
}

bool WriteConfig() {
  for (const char *dir : {"/etc/opt", "/etc/opt/corvane", "/etc/opt/corvane/krv"})
    mkdir(dir, 0755);
  FILE *file = fopen(kConfigPath, "w");
  if (file == nullptr) return false;
  // The code set is named so that start-up does not hang on the locale.
  fputs("useCodeset=UTF-8\n", file);
  return fclose(file) == 0;
}

// One connected engine: the library loaded and started, a connection open.
class Engine {
 public:
  ~Engine() {
    if (library_ == nullptr) return;
    if (handle_ != 0 && table_ != nullptr) Slot<ReleaseFn>(1)(&handle_);
    auto shutdown = reinterpret_cast<ShutdownFn>(dlsym(library_, "VORNShutdown"));
    if (shutdown != nullptr) shutdown();
    dlclose(library_);
  }

  int Open(const char *libraryPath) {
    library_ = dlopen(libraryPath, kLoadFlags);
    if (library_ == nullptr) return Fail(dlerror());
    auto init = reinterpret_cast<InitFn>(dlsym(library_, "VORNInit"));
    if (init == nullptr) return Fail("no VORNInit");
    char program[] = "pelkd";
    char *argv[] = {program, nullptr};
    if (init(0, 1, argv) != 0) return Fail("VORNInit failed");
    ModuleRecord *record = nullptr;
    if (PELKFindModule("Linux File System", &record, nullptr) != 0) return Fail("no module");
    table_ = record->operations;
    char host[256] = "";
    gethostname(host, sizeof(host) - 1);
    const char *user = getenv("KRV_TEST_USER");
    const char *password = getenv("KRV_TEST_PASSWORD");
    if (user == nullptr || password == nullptr) return Fail("no test account (not in the sandbox)");
    std::string account = user;
    size_t length = strlen(password);
    std::vector<uint8_t> credential(2 + length);
    uint16_t size = static_cast<uint16_t>(length);
    memcpy(credential.data(), &size, 2);
    memcpy(credential.data() + 2, password, length);
    uint32_t code = Slot<ConnectExFn>(52)(&handle_, host, account.data(), credential.data(), 1);
    if (code != 0) return Fail("connect failed", code);
    return 0;
  }

  int TurnCachingOff() {
    uint64_t on = 0;
    uint32_t code = Slot<ConfigureFn>(kConfigureSlot)(handle_, kConfigureCaching, &on);
    return code == 0 ? 0 : Fail("cannot turn caching off", code);
  }

  // One scan of the tree named (with its trailing slash); the entries seen.
  int Scan(const std::string &name, uint64_t *entries) {
    void *resources = nullptr;
    uint32_t code = QZKRPutOneName(&resources, 2, 0, 0, nullptr, "/", name.c_str());
    if (code != 0) return Fail("cannot build the name list", code);
    uint8_t control[64] = {};
    control[0] = 64;
    int32_t any = -1, nfs = 2;
    memcpy(control + 52, &any, 4);
    memcpy(control + 56, &nfs, 4);
    uint32_t sequence = 0;
    uint8_t *info = nullptr;
    void *names = nullptr;
    uint64_t count = 0;
    code = Slot<BeginFn>(2)(handle_, resources, control, nullptr, &sequence, &info, &names);
    if (code == 0) {
      ++count;
      while ((code = Slot<NextFn>(3)(handle_, &sequence, &info, &names)) == 0) ++count;
    }
    free(resources);
    if (code != kNoMoreDataSets) return Fail("scan failed", code);
    *entries = count;
    return 0;
  }

 private:
  template <typename F>
  F Slot(uint32_t slot) {
    return reinterpret_cast<F>(table_->slots[slot].entry);
  }

  void *library_ = nullptr;
  const OperationTable *table_ = nullptr;
  uint32_t handle_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: scan_bench_host LIBVORNFS TREE [RUNS]\n");
    return 2;
  }
  const char *flag = getenv("KRV_SANDBOX");
  if (flag == nullptr || strcmp(flag, "1") != 0) return Fail("run through bench_scan (the sandbox)");
  int runs = argc > 3 ? atoi(argv[3]) : 3;
  if (runs < 1) runs = 1;
  if (!WriteConfig()) return Fail("cannot write the configuration");
  std::string name = argv[2];
  if (name.empty() || name.back() != '/') name += '/';

  Engine engine;
  if (int rc = engine.Open(argv[1]); rc != 0) return rc;
  if (argc > 4 && strcmp(argv[4], "uncached") == 0) {
    if (int rc = engine.TurnCachingOff(); rc != 0) return rc;
  }
  double best = -1;
  uint64_t entries = 0;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    if (int rc = engine.Scan(name, &entries); rc != 0) return rc;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (best < 0 || seconds < best) best = seconds;
  }
  printf("%llu %.6f\n", static_cast<unsigned long long>(entries), best);
  return 0;
}
