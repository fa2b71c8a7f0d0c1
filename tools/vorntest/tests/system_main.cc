// system_main.cc: the daemon of vorntest's whole-system tests, started once
// for all of them.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "system_fixture.h"

namespace vorntest_test {

const char *g_vorntest = nullptr;
const char *g_pelkd = nullptr;
const char *g_krvconfig = nullptr;
bool g_daemonStarted = false;

namespace {

const char kPidFile[] = "/var/opt/corvane/run/corvane-pelkd.pid";

class DaemonEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (g_pelkd == nullptr || RunQuietly({g_pelkd}) != 0) return;
    for (int i = 0; i < 100 && RunQuietly({g_krvconfig, "-t"}) != 0; ++i) usleep(100000);
    int loaded = RunQuietly({g_krvconfig, "-l", "vornfs"});
    g_daemonStarted = loaded == 0 || loaded == 30;
  }
  void TearDown() override {
    std::ifstream in(kPidFile);
    pid_t pid = 0;
    in >> pid;
    if (pid > 0) kill(pid, SIGTERM);
  }
};

}  // namespace
}  // namespace vorntest_test

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 3) {
    vorntest_test::g_vorntest = argv[1];
    vorntest_test::g_pelkd = argv[2];
    vorntest_test::g_krvconfig = argv[3];
  }
  ::testing::AddGlobalTestEnvironment(new vorntest_test::DaemonEnvironment);
  return RUN_ALL_TESTS();
}
