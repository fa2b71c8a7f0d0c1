// daemon_run.h: what the whole-system tests need to drive the daemon from
// inside the test sandbox: a program run with its output thrown away, and
// the daemon started (unless it runs) with the agent loaded, or stopped.

#ifndef TESTS_SUPPORT_DAEMON_RUN_H_
#define TESTS_SUPPORT_DAEMON_RUN_H_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace krv_test {

inline constexpr char kPelkdPidFile[] = "/var/opt/corvane/run/corvane-pelkd.pid";

// Runs a program with its output thrown away; its exit status, or -1.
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

// True while the process lives and is no zombie.
inline bool ProcessRunning(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, name, state;
  return static_cast<bool>(stat >> pidText >> name >> state) && state != "Z";
}

// The daemon's process id from its pid file, or 0.
inline pid_t DaemonPid() {
  std::ifstream in(kPelkdPidFile);
  pid_t pid = 0;
  if (!(in >> pid) || pid < 0) return 0;
  return pid;
}

inline bool DaemonRunning() {
  pid_t pid = DaemonPid();
  return pid > 0 && ProcessRunning(pid);
}

// Starts the daemon unless it runs and loads the agent unless it is loaded
// (krvconfig's 30); every wait is bounded.
inline bool StartDaemon(const char *pelkd, const char *krvconfig) {
  if (!DaemonRunning()) {
    if (RunQuietly({pelkd}) != 0) return false;
    for (int i = 0; i < 100 && RunQuietly({krvconfig, "-t"}) != 0; ++i) usleep(100000);
  }
  int loaded = RunQuietly({krvconfig, "-l", "vornfs"});
  return loaded == 0 || loaded == 30;
}

// Asks the daemon to end (SIGTERM).
inline void StopDaemon() {
  pid_t pid = DaemonPid();
  if (pid > 0) kill(pid, SIGTERM);
}

}  // namespace krv_test

#endif  // TESTS_SUPPORT_DAEMON_RUN_H_
