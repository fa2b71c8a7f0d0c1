// drav_fixture.h: a DRAV volume "VOL" served by the stand-in over a scratch
// directory of the build tree. The stand-in is bound through the device
// seam (KRV_DRAV_STANDIN), exactly as the agent binds it in the daemon; its
// test controls are reached with dlopen of the same library.
#ifndef VORN_FS_DRAV_TESTS_FIXTURE_H_
#define VORN_FS_DRAV_TESTS_FIXTURE_H_

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "drav_channel.h"
#include "drav_device.h"

namespace drav_test {

// The stand-in's controls (drav_standin_control.h), bound by name.
struct Controls {
  // Takes a request code, the status to answer, and two counts that say how many requests pass and
  // how many fail.
  void (*fault)(uint32_t, uint32_t, int32_t, int32_t);
  void (*clearFaults)(void);
  // The text belongs to the caller and is released with free, as Trace does; describe works the
  // same way.
  char *(*trace)(void);
  void (*clearTrace)(void);
  uint32_t (*openKeys)(void);
  uint32_t (*badCloses)(void);
  char *(*describe)(const char *);
  int32_t (*set)(const char *, const char *);
};

// Widens byte by byte without decoding UTF-8, so it suits ASCII names. The step through unsigned
// char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
inline std::u16string U(const char *text) {
  std::u16string out;
  for (const char *p = text; *p != 0; ++p) out += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return out;
}

class DravVolume : public ::testing::Test {
 protected:
  static std::string ScratchRoot() { return std::string(DRAV_SCRATCH_DIR) + "/" + Name(); }
  // The process id keeps test processes that run at the same time out of each other's directories.
  static std::string Name() {
    return std::to_string(getpid());
  }

  // A skip leaves before root_ is set. TearDown runs even then, and takes the empty root_ as the
  // sign that there is nothing to remove.
  void SetUp() override {
    if (DravStandinPathTrusted(DRAV_STANDIN_PATH) != 1)
      GTEST_SKIP() << "the stand-in must be root's and writable by root alone";
    root_ = ScratchRoot();
    volume_ = root_ + "/VOL";
    std::string command = "rm -rf '" + root_ + "' && mkdir -p '" + volume_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
    // The temporary stream is closed at the end of this statement, so the table is complete on
    // disk before anything reads it.
    std::ofstream(root_ + "/mtab") << "VOL " << volume_ << " dravvol rw 0 0\n";
    setenv("KRV_DRAV_MTAB", (root_ + "/mtab").c_str(), 1);
    setenv(DRAV_STANDIN_VARIABLE, DRAV_STANDIN_PATH, 1);
    unsetenv("KRV_DRAV_STORE");
    // Loading a library that is already loaded yields the same instance, so the controls act on
    // the state the device uses. It is not closed here, which keeps the bound pointers valid.
    void *library = dlopen(DRAV_STANDIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto bind = [&](const char *name) { return dlsym(library, name); };
    c_.fault = reinterpret_cast<decltype(c_.fault)>(bind("krv_drav_standin_fault"));
    c_.clearFaults = reinterpret_cast<decltype(c_.clearFaults)>(bind("krv_drav_standin_clear_faults"));
    c_.trace = reinterpret_cast<decltype(c_.trace)>(bind("krv_drav_standin_trace"));
    c_.clearTrace = reinterpret_cast<decltype(c_.clearTrace)>(bind("krv_drav_standin_clear_trace"));
    c_.openKeys = reinterpret_cast<decltype(c_.openKeys)>(bind("krv_drav_standin_open_keys"));
    c_.badCloses = reinterpret_cast<decltype(c_.badCloses)>(bind("krv_drav_standin_bad_closes"));
    c_.describe = reinterpret_cast<decltype(c_.describe)>(bind("krv_drav_standin_describe"));
    c_.set = reinterpret_cast<decltype(c_.set)>(bind("krv_drav_standin_set"));
    ASSERT_NE(c_.set, nullptr);
    // Tests compare exact counts, such as one bad close, so each must start without what the
    // previous one left behind.
    reinterpret_cast<void (*)(void)>(bind("krv_drav_standin_reset"))();
  }

  void TearDown() override {
    if (!root_.empty()) {
      std::string command = "rm -rf '" + root_ + "'";
      if (system(command.c_str()) != 0) ADD_FAILURE() << command;
    }
  }

  // A backing file of the volume with the given bytes.
  void Put(const std::string &relative, const std::string &bytes) {
    std::ofstream(volume_ + "/" + relative, std::ios::binary) << bytes;
  }

  std::string Trace() {
    char *text = c_.trace();
    std::string out = text != nullptr ? text : "";
    free(text);
    return out;
  }

  // Lines of the trace that name a request.
  int Count(const std::string &needle) {
    // Counts occurrences, overlapping ones included, since the search resumes one character
    // further on. The needle should therefore be specific enough to match once per request.
    std::string t = Trace();
    int n = 0;
    for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }

  std::string Describe(const char *path) {
    char *text = c_.describe(path);
    std::string out = text != nullptr ? text : "";
    free(text);
    return out;
  }

  // A failure is recorded but does not stop the test; the key is then 0 unless the request wrote
  // one.
  uint64_t Root(uint32_t identity = 0) {
    uint64_t key = 0;
    EXPECT_EQ(zRootKey(identity, &key), 0u);
    return key;
  }

  // The caller closes the key. The default rights serve tests that only read; those that write
  // pass 0x80000013.
  uint64_t OpenName(uint64_t base, const char *name, uint32_t rights = 0x80000011u,
                    uint32_t nameSpace = DRAV_NS_LONG) {
    std::u16string n = U(name);
    uint64_t key = 0;
    EXPECT_EQ(zOpen(base, 0, nameSpace, n.c_str(), rights, &key), 0u) << name;
    return key;
  }

  Controls c_{};
  std::string root_, volume_;
};

}  // namespace drav_test

#endif  // VORN_FS_DRAV_TESTS_FIXTURE_H_
