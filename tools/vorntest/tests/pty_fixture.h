// pty_fixture.h: pseudo-terminals for the screen and keyboard of vorntest:
// an 80 x 24 terminal whose other side the test reads and types into, for
// the screen in this process (PtyScreen) or for the program run as a
// process (RunInPty).

#ifndef TOOLS_VORNTEST_TESTS_PTY_FIXTURE_H_
#define TOOLS_VORNTEST_TESTS_PTY_FIXTURE_H_

#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vorntest_test {

inline winsize ScreenSize() {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  return size;
}

// True once the terminal of the master reads keys one by one without echo
// (a password prompt is waiting); false after the timeout.
inline bool WaitForNoEcho(int master, int timeoutMs = 5000) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    termios modes{};
    if (tcgetattr(master, &modes) == 0 && (modes.c_lflag & (ECHO | ICANON)) == 0) return true;
    usleep(10000);
  }
  return false;
}

// A terminal for this process: the screen is started on its slave side;
// what it draws is collected from the master by a thread.
class PtyScreen {
 public:
  bool Open() {
    winsize size = ScreenSize();
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return false;
    out_ = fdopen(dup(slave_), "w");
    in_ = fdopen(dup(slave_), "r");
    if (out_ == nullptr || in_ == nullptr) return false;
    drain_ = std::thread([this] { Drain(); });
    return true;
  }
  ~PtyScreen() {
    stop_ = true;
    if (drain_.joinable()) drain_.join();
    if (out_ != nullptr) fclose(out_);
    if (in_ != nullptr) fclose(in_);
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  FILE *out() { return out_; }
  FILE *in() { return in_; }
  int master() { return master_; }
  void Type(const std::string &keys) {
    ssize_t n = write(master_, keys.data(), keys.size());
    (void)n;
  }
  std::string Transcript() {
    std::lock_guard<std::mutex> lock(mutex_);
    return transcript_;
  }

 private:
  void Drain() {
    char buffer[4096];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = read(master_, buffer, sizeof(buffer));
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mutex_);
      transcript_.append(buffer, static_cast<size_t>(n));
    }
  }
  int master_ = -1;
  int slave_ = -1;
  FILE *out_ = nullptr;
  FILE *in_ = nullptr;
  std::thread drain_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string transcript_;
};

struct PtyRun {
  int status = -1;         // exit status; -1 when it did not exit normally
  std::string transcript;  // everything the program wrote to its terminal
};

// Runs argv on a new 80 x 24 terminal with exactly env as environment.
// Each answer is typed once its prompt has appeared (in order; a password
// answer waits until echo is off). Killed after timeoutSeconds.
inline PtyRun RunInPty(const std::vector<std::string> &args, const std::vector<std::string> &env,
                       const std::vector<std::pair<std::string, std::string>> &answers = {},
                       int timeoutSeconds = 60) {
  PtyRun run;
  std::vector<char *> argv, envp;
  std::vector<std::string> a = args, e = env;
  for (std::string &s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (std::string &s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  int master = -1;
  winsize size = ScreenSize();
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return run;
  if (pid == 0) {
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  size_t next = 0;
  size_t searchFrom = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  char buffer[4096];
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      ssize_t n = read(master, buffer, sizeof(buffer));
      if (n <= 0) break;  // EIO: the program's side is closed
      run.transcript.append(buffer, static_cast<size_t>(n));
    }
    if (next < answers.size()) {
      size_t at = run.transcript.find(answers[next].first, searchFrom);
      if (at != std::string::npos) {
        if (answers[next].first.find("Password") != std::string::npos) WaitForNoEcho(master);
        ssize_t w = write(master, answers[next].second.data(), answers[next].second.size());
        (void)w;
        searchFrom = at + answers[next].first.size();
        ++next;
      }
    }
  }
  close(master);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

}  // namespace vorntest_test

#endif  // TOOLS_VORNTEST_TESTS_PTY_FIXTURE_H_
