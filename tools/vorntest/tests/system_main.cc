// system_main.cc: the daemon of vorntest's whole-system tests, started once
// for all of them.

#include <gtest/gtest.h>

#include "daemon_run.h"
#include "system_fixture.h"

namespace vorntest_test {

// Runs the test program around a single daemon: main stores the paths from the command line, and a
// global test environment starts the daemon before the first test and stops it after the last.
const char *g_vorntest = nullptr;
const char *g_pelkd = nullptr;
const char *g_krvconfig = nullptr;
bool g_daemonStarted = false;

namespace {

class DaemonEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Without a daemon path nothing is started and the flag stays false, yet the tests still run.
    g_daemonStarted = g_pelkd != nullptr && krv_test::StartDaemon(g_pelkd, g_krvconfig);
  }
  void TearDown() override { krv_test::StopDaemon(); }
};

}  // namespace
}  // namespace vorntest_test

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already removed its own flags, so the paths sit at argv[1] to argv[3].
  if (argc > 3) {
    vorntest_test::g_vorntest = argv[1];
    vorntest_test::g_pelkd = argv[2];
    vorntest_test::g_krvconfig = argv[3];
  }
  ::testing::AddGlobalTestEnvironment(new vorntest_test::DaemonEnvironment);
  return RUN_ALL_TESTS();
}
