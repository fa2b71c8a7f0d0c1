// qlp_server_fixture.cc: the server fixture of the QLP stand-in's tests.

#include "qlp_server_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef QLPSERV_STANDIN_PATH
#error "QLPSERV_STANDIN_PATH must name the server binary"
#endif

namespace {

// Runs the server binary and its control commands as child processes and collects what they print.
// Spawn connects a child's standard output to a pipe, and ReadFor reads that pipe until a marker,
// the end of the stream or a deadline. RunCapture joins the two for programs that end by
// themselves, while Start waits just for the ready line and leaves the process running under pid_.
// TearDown ends that process and removes the directory made by SetUp, so a test that starts a
// server needs no clean-up of its own.
pid_t Spawn(const std::vector<std::string> &argv, int *outFd) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // The copy on descriptor 1 does not inherit O_CLOEXEC, so it survives execv while both
    // original pipe ends close.
    dup2(p[1], 1);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails; without it the child would go on running the tests as a
    // second copy of this process.
    _exit(127);
  }
  // As long as the parent held this write end open, reading would never reach the end of the
  // stream.
  close(p[1]);
  *outFd = p[0];
  return pid;
}

// Reads from fd until EOF or until `until` appears; bounded by timeoutMs.
std::string ReadFor(int fd, int timeoutMs, const std::string &until) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    pollfd pf{fd, POLLIN, 0};
    // Waiting in slices of 50 ms lets the loop check the deadline even when the child prints
    // nothing.
    if (poll(&pf, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    // Searches all text so far, because the marker may arrive split over two reads.
    if (!until.empty() && out.find(until) != std::string::npos) break;
  }
  return out;
}

}  // namespace

int RunCapture(const std::vector<std::string> &argv, std::string *output) {
  int fd = -1;
  pid_t pid = Spawn(argv, &fd);
  if (pid < 0) return -1;
  std::string out = ReadFor(fd, 10000, "");
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (output) *output = out;
  // A death by signal is reported as a shell does it: SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void QlpServerTest::SetUp() {
  // On failure dir_ stays empty, which makes Start return false and TearDown remove nothing.
  const char *sandbox = std::getenv("KRV_SANDBOX");
  if (!sandbox || std::string(sandbox) != "1")
    GTEST_FAIL() << "run this test inside tests/sandbox/krv-sandbox: the QLP socket is abstract "
                    "and must not appear in the host's network namespace";
  char tmpl[] = "/tmp/qlp-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  statePath_ = dir_ + "/state";
  tracePath_ = dir_ + "/trace";
}

void QlpServerTest::TearDown() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    pid_t r = 0;
    // Polls for up to 300 times 20 ms, six seconds; waitpid returns 0 while the server is still
    // running.
    for (int i = 0; i < 300 && (r = waitpid(pid_, &status, WNOHANG)) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (r == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      ADD_FAILURE() << "server did not stop on SIGTERM";
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "server status " << status;
    }
    pid_ = -1;
  }
  if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
}

void QlpServerTest::WriteState(const std::string &state) {
  std::string tmp = statePath_ + ".new";
  {
    // The inner block closes the stream, and so flushes it, before the rename; otherwise the
    // server could read an incomplete file.
    std::ofstream f(tmp);
    f << state;
  }
  rename(tmp.c_str(), statePath_.c_str());
}

bool QlpServerTest::Start(const std::string &state, const std::vector<std::string> &options) {
  if (dir_.empty()) return false;
  WriteState(state);
  std::vector<std::string> argv = {QLPSERV_STANDIN_PATH, "--state", statePath_, "--trace",
                                   tracePath_};
  argv.insert(argv.end(), options.begin(), options.end());
  int fd = -1;
  pid_ = Spawn(argv, &fd);
  if (pid_ < 0) {
    ADD_FAILURE() << "cannot start the server";
    return false;
  }
  std::string out = ReadFor(fd, 5000, "ready\n");
  // Nobody reads the server's output from here on. If ready never came, pid_ is still set and
  // TearDown stops the process.
  close(fd);
  if (out.find("ready\n") == std::string::npos) {
    ADD_FAILURE() << "server did not report ready: " << out;
    return false;
  }
  return true;
}

int QlpServerTest::Ctl(const std::string &command, std::string *output) {
  return RunCapture({QLPSERV_STANDIN_PATH, "--ctl", command}, output);
}

std::vector<std::string> QlpServerTest::TraceLines() const {
  std::vector<std::string> lines;
  std::ifstream f(tracePath_);
  std::string line;
  while (std::getline(f, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> QlpServerTest::RequestLines() const {
  std::vector<std::string> out;
  for (const std::string &l : TraceLines())
    if (l.rfind("n=", 0) == 0) out.push_back(l);
  return out;
}
