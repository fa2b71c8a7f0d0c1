// system_fixture.h: vorntest's whole-system tests share one daemon: pelkd
// started inside the test sandbox with the file-system agent loaded, for
// every test of the program (vorntest_system <vorntest> <pelkd>
// <krvconfig>).

#ifndef TOOLS_VORNTEST_TESTS_SYSTEM_FIXTURE_H_
#define TOOLS_VORNTEST_TESTS_SYSTEM_FIXTURE_H_

namespace vorntest_test {

extern const char *g_vorntest;
extern const char *g_pelkd;
extern const char *g_krvconfig;
// True once the daemon runs with the agent loaded.
extern bool g_daemonStarted;

}  // namespace vorntest_test

#endif  // TOOLS_VORNTEST_TESTS_SYSTEM_FIXTURE_H_
