// system_fixture.h: vorntest's whole-system tests share one daemon: pelkd
// started inside the test sandbox with the file-system agent loaded, for
// every test of the program (vorntest_system <vorntest> <pelkd>
// <krvconfig>).

#ifndef TOOLS_VORNTEST_TESTS_SYSTEM_FIXTURE_H_
#define TOOLS_VORNTEST_TESTS_SYSTEM_FIXTURE_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <vector>

extern char **environ;

namespace vorntest_test {

extern const char *g_vorntest;
extern const char *g_pelkd;
extern const char *g_krvconfig;
// True once the daemon runs with the agent loaded.
extern bool g_daemonStarted;

// Runs argv with its output thrown away: the exit status, -1 when it could
// not run or did not exit.
inline int RunQuietly(std::vector<const char *> argv) {
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace vorntest_test

#endif  // TOOLS_VORNTEST_TESTS_SYSTEM_FIXTURE_H_
