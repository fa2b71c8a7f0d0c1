// qlp_server.cc: qlpserv-standin, a small QLP file server for tests. It
// listens on the abstract socket "/tmp/.qlpserv" (so it must run in a
// private network namespace, such as the test sandbox's), answers one
// request per connection from an in-memory state loaded from a state file,
// applies the fault switches, and appends one trace line per request. A
// second abstract socket takes control commands (README.md); the same
// program sends one with --ctl.
//
// Threads: the main thread accepts and runs control commands; each request
// connection gets a worker thread (at most kMaxWorkers). State, faults and
// trace are guarded by Server::mutex. Every read has a time limit, every
// length is checked before use, and a worker never waits unbounded.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qlp_faults.h"
#include "qlp_requests.h"
#include "qlp_state.h"
#include "qlp_text.h"
#include "qlp_wire.h"

namespace qlp {
namespace {

// Accepts connections on two abstract sockets and answers one request or one control command on
// each. Run() loads the state, then loops on the main thread: it opens or closes the request
// listener as refuse faults come and go, runs control commands itself and hands each request to a
// detached Worker. ServeRequest reads a frame, computes the reply and writes the trace line under
// mutex_, then sends the reply unlocked, bent by the faults taken. A signal or the quit command
// writes to g_stopPipe, which ends the loop; Run() then shuts the open connections down and waits
// for the workers. With --ctl the program is only the client side, SendControl.
constexpr char kDefaultStatePath[] = "/etc/opt/corvane/qlpserv.conf";
constexpr int kMaxWorkers = 64;
constexpr int kIoTimeoutSeconds = 5;
constexpr size_t kMaxStateFile = 4u << 20;
constexpr size_t kMaxControlCommand = 4096;
// The longest single wait in the accept loop, in WaitRound and in a delay. It bounds how late an
// expired refuse or a stop is noticed there.
constexpr auto kRound = std::chrono::milliseconds(50);

// Run() polls the read end next to the sockets, so a stop wakes it even when nothing connects. The
// pipe is non-blocking, so the signal handler cannot get stuck writing to it.
int g_stopPipe[2] = {-1, -1};

// Does nothing but write(), which is allowed in a signal handler. RunControl calls it as an
// ordinary function for quit.
void OnStopSignal(int) {
  char c = 1;
  ssize_t ignored = write(g_stopPipe[1], &c, 1);
  (void)ignored;
}

// Owns a descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  // Closes the descriptor held before taking the new one, so it must not be given the descriptor
  // it already holds. Without an argument it just closes.
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// An abstract name starts with a NUL byte and ends where the length says, not at a terminator, so
// the length must be exact. "/tmp/.qlpserv" has 13 characters and gives 2 + 1 + 13 = 16. Server
// and --ctl client both build addresses here, so they agree even on a name long enough to be cut.
socklen_t AbstractAddress(const std::string &name, sockaddr_un *addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  size_t n = name.size() < sizeof addr->sun_path - 1 ? name.size() : sizeof addr->sun_path - 1;
  std::memcpy(addr->sun_path + 1, name.data(), n);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

int ListenAbstract(const std::string &name) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr;
  socklen_t len = AbstractAddress(name, &addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(fd, 64) != 0) {
    // close() may overwrite errno, and the callers print it.
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// The limit applies to each receive or send call, not to a request as a whole.
void SetTimeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads up to n bytes; fewer only at end of stream, time-out or error.
size_t ReadUpTo(int fd, void *buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, static_cast<char *>(buf) + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    // Covers end of stream, errors and the time-out set by SetTimeouts alike; callers tell only
    // from the short count.
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

bool SendAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE.
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Tells whether the state file has changed without reading it: replacing it by rename changes the
// inode, while editing in place changes the size or the modification time. Two missing files
// compare equal.
struct FileIdentity {
  bool exists = false;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const FileIdentity &o) const {
    return exists == o.exists && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileIdentity Identify(const std::string &path) {
  FileIdentity id;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime = st.st_mtim;
  }
  return id;
}

bool ReadStateFile(const std::string &path, std::string *text, std::string *error) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  text->clear();
  char buf[8192];
  for (;;) {
    ssize_t r = read(fd.get(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *error = path + ": " + std::strerror(errno);
      return false;
    }
    if (r == 0) return true;
    // Checked before appending, so *text never exceeds the limit; a file of exactly 4 MiB is
    // accepted.
    if (text->size() + static_cast<size_t>(r) > kMaxStateFile) {
      *error = path + ": larger than 4 MiB";
      return false;
    }
    text->append(buf, static_cast<size_t>(r));
  }
}

// The server keeps a const copy of this, so workers can read it without a lock.
struct Options {
  std::string statePath = kDefaultStatePath;
  bool stateGiven = false;
  std::string tracePath;
  std::string socketName = kSocketName;
  std::string controlName = kControlName;
  std::vector<Fault> faults;
  std::string ctlCommand;
  bool ctl = false;
};

class Server {
 public:
  explicit Server(const Options &opt) : opt_(opt) {}

  int Run();

 private:
  void Worker(int fd);
  void ServeRequest(int fd);
  void RunControl(int fd);
  std::string Control(const std::string &line, bool *quit);
  // REQUIRES: mutex_ held.
  void CheckReload(bool force, std::string *error);
  void Trace(const std::string &line);  // REQUIRES: mutex_ held.
  bool Stopping() const { return stop_.load(); }
  bool WaitRound(int fd);  // false when the peer closed or the server stops

  const Options opt_;
  Fd traceFd_;

  // This lock and workersMutex_ are never held together, so they need no order between them.
  // Keeping them apart lets the accept loop register a worker while another is computing a reply.
  std::mutex mutex_;
  State state_;           // GUARDED_BY(mutex_)
  FaultSet faults_;       // GUARDED_BY(mutex_)
  FileIdentity loaded_;   // GUARDED_BY(mutex_): the state file last read
  uint64_t requests_ = 0; // GUARDED_BY(mutex_)

  std::mutex workersMutex_;
  std::condition_variable workersDone_;
  std::set<int> workerFds_;  // GUARDED_BY(workersMutex_)
  int activeWorkers_ = 0;    // GUARDED_BY(workersMutex_)
  std::atomic<bool> stop_{false};
};

// The line goes out in a single write to a descriptor opened with O_APPEND, after which a failure
// is ignored. Without a trace file this does nothing.
void Server::Trace(const std::string &line) {
  if (traceFd_.get() < 0) return;
  std::string l = line + "\n";
  ssize_t ignored = write(traceFd_.get(), l.data(), l.size());
  (void)ignored;
}

// Unless forced, a missing file is ignored and the current state stays in use. A failure is
// traced, and also returned when error is not null.
void Server::CheckReload(bool force, std::string *error) {
  FileIdentity now = Identify(opt_.statePath);
  if (!force && (now == loaded_ || !now.exists)) return;
  // Recorded before reading. A file that fails to load is therefore not retried on each request
  // until it changes again, and a change made during the read shows up as a difference next time.
  loaded_ = now;
  std::string text, why;
  if (!ReadStateFile(opt_.statePath, &text, &why) || !state_.Load(text, &why)) {
    Trace("reload error=" + TraceQuote(why));
    if (error) *error = why;
    return;
  }
  Trace("reload volumes=" + std::to_string(state_.volumes().size()));
}

// Waits for at most one kRound and returns true when the caller may go on waiting.
bool Server::WaitRound(int fd) {
  if (Stopping()) return false;
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  int r = poll(&p, 1, static_cast<int>(kRound.count()));
  if (r > 0) {
    char c;
    // A peek of zero bytes means the peer has closed. It is also what a worker sees after Run()
    // shuts its connection down.
    if (recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return false;
    // POLLRDHUP makes a client that has closed only its sending side count as gone too.
    if (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) return false;
    // Extra bytes after the request: discard them so poll does not spin.
    char sink[256];
    if (recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) return false;
  }
  return true;
}

void Server::ServeRequest(int fd) {
  SetTimeouts(fd, kIoTimeoutSeconds);
  RequestHeader head{};
  size_t got = ReadUpTo(fd, &head, sizeof head);
  std::string payload;
  std::string bad;
  // A client that connects and closes without sending anything ends up here, traced as 0 bytes.
  if (got != sizeof head) {
    bad = "short header (" + std::to_string(got) + " bytes)";
  } else if (head.magic != kMagic) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "bad magic 0x%08x", head.magic);
    bad = buf;
  } else if (head.length > kMaxRequestPayload) {
    bad = "length " + std::to_string(head.length) + " over the limit";
    // The frame is sound but too long to read: answer, do not read it.
    ReplyHeader rh{kMagic, 0, kStatusBadRequest};
    std::lock_guard<std::mutex> lock(mutex_);
    Trace("n=" + std::to_string(++requests_) + " kind=bad status=22 error=" + TraceQuote(bad));
    SendAll(fd, reinterpret_cast<const char *>(&rh), sizeof rh);
    return;
  } else {
    payload.resize(head.length);
    size_t n = ReadUpTo(fd, payload.data(), head.length);
    if (n != head.length)
      bad = "short payload (" + std::to_string(n) + " of " + std::to_string(head.length) + ")";
  }
  if (!bad.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    Trace("n=" + std::to_string(++requests_) + " kind=bad error=" + TraceQuote(bad));
    return;  // no framing to answer in
  }

  AppliedFaults applied;
  Reply reply;
  {
    // One lock spans the reload, the faults, the answer and the trace, so the numbers in the trace
    // follow the order in which requests acted on the state. Sending happens after it is released,
    // so a hanging or delayed reply does not hold up other requests.
    std::lock_guard<std::mutex> lock(mutex_);
    CheckReload(false, nullptr);
    uint32_t kind = ClassifyRequest(head.type, payload);
    // Taken before answering because AnswerRequest needs the cdata, emptyvolume and scancount
    // switches. This is also where counted faults are used up, whether or not the reply is later
    // delivered.
    applied = faults_.Take(kind);
    reply = AnswerRequest(&state_, head.type, payload, applied);
    uint32_t status = applied.setStatus ? applied.status : reply.status;
    char typeHex[16];
    std::snprintf(typeHex, sizeof typeHex, "0x%08x", head.type);
    // Written before the reply is sent, so a client that has its reply can already find the line
    // in the trace.
    Trace("n=" + std::to_string(++requests_) + " kind=" + RequestKindName(kind) +
          " type=" + typeHex + " length=" + std::to_string(head.length) +
          " status=" + std::to_string(status) +
          (applied.names.empty() ? std::string() : " faults=" + applied.names) + reply.detail +
          (head.type == kTypeXml ? " text=" + TraceQuote(payload) : std::string()));
  }

  // The faults below are tested in order of precedence. Hang comes first and returns without an
  // answer, so nothing after it takes effect; 0 seconds closes at once, and -1 means no hang.
  if (applied.hangSeconds >= 0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(applied.hangSeconds);
    while (std::chrono::steady_clock::now() < end && WaitRound(fd)) {
    }
    return;
  }
  if (applied.delayMs > 0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(applied.delayMs);
    while (std::chrono::steady_clock::now() < end) {
      if (Stopping()) return;
      // Sleeps in slices so that a stop is noticed: 120 ms becomes about 50, 50 and 20. Unlike a
      // hang, this does not watch whether the peer has left.
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          kRound, end - std::chrono::steady_clock::now()));
    }
  }

  // Must precede the header, whose length is then 0 unless badlen overrides it.
  if (applied.empty) reply.payload.clear();
  ReplyHeader rh;
  rh.magic = applied.badMagic ? 0x98BADCFEu : kMagic;
  rh.length = applied.setLength ? applied.length : static_cast<uint32_t>(reply.payload.size());
  rh.status = applied.setStatus ? applied.status : reply.status;
  std::string bytes(reinterpret_cast<const char *>(&rh), sizeof rh);

  // Only bytes of the header go out. Short wins over close and split, yet the magic, length and
  // status changes above still show in what is sent.
  if (applied.shortBytes >= 0) {
    SendAll(fd, bytes.data(), static_cast<size_t>(applied.shortBytes));
    return;
  }
  if (applied.closeAfter != -1) {
    // Half is rounded down: 101 payload bytes give 50. A number beyond the payload is cut to its
    // size below, while the header still announces the full length.
    size_t n = applied.closeAfter == -2 ? reply.payload.size() / 2
                                        : static_cast<size_t>(applied.closeAfter);
    bytes.append(reply.payload, 0, n < reply.payload.size() ? n : reply.payload.size());
    SendAll(fd, bytes.data(), bytes.size());
    return;
  }
  if (applied.split > 0) {
    // The header goes whole (a client reads it with one receive); the
    // payload follows in pieces.
    if (!SendAll(fd, bytes.data(), bytes.size())) return;
    const std::string &p = reply.payload;
    for (size_t off = 0; off < p.size(); off += applied.split) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // The last piece takes what is left: 20 bytes split by 7 go out as 7, 7 and 6.
      size_t n = p.size() - off < applied.split ? p.size() - off : applied.split;
      if (!SendAll(fd, p.data() + off, n)) return;
    }
    return;
  }
  bytes += reply.payload;
  SendAll(fd, bytes.data(), bytes.size());
}

// Owns fd and closes it on the way out. Run() shuts down whatever is in workerFds_, so a number
// that had been closed and reused while still listed could hit an unrelated descriptor.
void Server::Worker(int fd) {
  ServeRequest(fd);
  {
    // Out of the set before the number can be reused.
    std::lock_guard<std::mutex> lock(workersMutex_);
    workerFds_.erase(fd);
  }
  shutdown(fd, SHUT_RDWR);
  close(fd);
  // Counted down last, since Run() may return and the Server be destroyed once the count is 0.
  // Notifying with the lock held keeps the condition variable alive until the call is done.
  std::lock_guard<std::mutex> lock(workersMutex_);
  --activeWorkers_;
  workersDone_.notify_all();
}

// Each answer ends in an "ok" line or is a line starting with "error: ", which is how SendControl
// tells success. A known command with surplus words is reported as unknown, except fault, whose
// words go to ParseFault.
std::string Server::Control(const std::string &line, bool *quit) {
  std::vector<std::string> words;
  std::string error;
  if (!SplitTokens(line, &words, &error)) return "error: " + error + "\n";
  if (words.empty()) return "error: empty command\n";
  std::lock_guard<std::mutex> lock(mutex_);
  Trace("control " + TraceQuote(line));
  const std::string &cmd = words[0];
  if (cmd == "ping" && words.size() == 1) return "ok\n";
  if (cmd == "clear" && words.size() == 1) {
    faults_.Clear();
    return "ok\n";
  }
  if (cmd == "fault") {
    Fault f;
    std::vector<std::string> rest(words.begin() + 1, words.end());
    if (!ParseFault(rest, &f, &error)) return "error: " + error + "\n";
    faults_.Add(f);
    return "ok\n";
  }
  if (cmd == "reload" && words.size() == 1) {
    // Forced, so the file is read even if it looks unchanged, and a missing one is an error
    // instead of being ignored.
    CheckReload(true, &error);
    return error.empty() ? "ok\n" : "error: " + error + "\n";
  }
  if (cmd == "dump" && words.size() == 1) return state_.Dump() + "ok\n";
  if (cmd == "quit" && words.size() == 1) {
    *quit = true;
    return "ok\n";
  }
  return "error: unknown command '" + cmd + "'\n";
}

// Runs on the main thread, so no request is accepted meanwhile; the short time-outs limit how long
// a slow control client can block a single read or send.
void Server::RunControl(int fd) {
  // Only the server's own user (or root) may steer it.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
      (cred.uid != 0 && cred.uid != geteuid()))
    return;
  SetTimeouts(fd, 2);
  std::string line;
  char c;
  // The command ends at a newline, at end of stream, at a time-out or at the size limit, and what
  // has arrived by then is run.
  while (line.size() < kMaxControlCommand && ReadUpTo(fd, &c, 1) == 1 && c != '\n')
    line.push_back(c);
  bool quit = false;
  std::string reply = Control(line, &quit);
  SendAll(fd, reply.data(), reply.size());
  // The answer is sent before the stop is triggered, so the client of quit still gets its "ok".
  if (quit) OnStopSignal(0);
}

// Returns 2 when startup fails, 0 after a stop with all workers finished and 1 when some were
// still running.
int Server::Run() {
  if (!opt_.tracePath.empty()) {
    traceFd_.Reset(open(opt_.tracePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (traceFd_.get() < 0) {
      std::fprintf(stderr, "qlpserv-standin: %s: %s\n", opt_.tracePath.c_str(), std::strerror(errno));
      return 2;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_ = Identify(opt_.statePath);
    // A missing file is accepted only at the default path, and the server then starts without
    // loading any state. A file named with --state has to be readable.
    if (loaded_.exists || opt_.stateGiven) {
      std::string text, error;
      if (!ReadStateFile(opt_.statePath, &text, &error) || !state_.Load(text, &error)) {
        std::fprintf(stderr, "qlpserv-standin: %s: %s\n", opt_.statePath.c_str(), error.c_str());
        return 2;
      }
    }
    for (const Fault &f : opt_.faults) faults_.Add(f);
  }
  Fd control(ListenAbstract(opt_.controlName));
  if (control.get() < 0) {
    std::fprintf(stderr, "qlpserv-standin: control socket: %s\n", std::strerror(errno));
    return 2;
  }
  Fd listener;
  bool first = true;
  for (;;) {
    bool refusing;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      refusing = faults_.Refusing();
    }
    // Refusing is done by closing the listener, so clients fail to connect. The socket is bound
    // again in the first round in which no refuse is active; a failure to do so is fatal only in
    // the first round and otherwise retried.
    if (refusing && listener.get() >= 0) {
      listener.Reset();
    } else if (!refusing && listener.get() < 0) {
      listener.Reset(ListenAbstract(opt_.socketName));
      if (listener.get() < 0 && first) {
        std::fprintf(stderr, "qlpserv-standin: socket: %s\n", std::strerror(errno));
        return 2;
      }
    }
    // Printed once the control socket listens. With a refuse fault set at startup, the request
    // socket is not open yet at this point.
    if (first) {
      std::printf("ready\n");
      std::fflush(stdout);
      first = false;
    }
    pollfd p[3] = {{g_stopPipe[0], POLLIN, 0}, {control.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
    // The listener is the last entry so that it can be left out by count while closed. The
    // time-out keeps the loop turning, which is what lets a timed refuse expire without any event.
    int r = poll(p, listener.get() >= 0 ? 3 : 2, static_cast<int>(kRound.count()));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (p[0].revents) break;
    if (p[1].revents & POLLIN) {
      Fd c(accept4(control.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (c.get() >= 0) RunControl(c.get());
    }
    if (listener.get() >= 0 && (p[2].revents & POLLIN)) {
      int fd = accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(workersMutex_);
      // At the limit the connection is closed without an answer rather than queued.
      if (activeWorkers_ >= kMaxWorkers) {
        close(fd);
        continue;
      }
      // Registered under the lock before the thread starts, so a worker cannot remove itself
      // before it has been added, and the final wait counts it.
      workerFds_.insert(fd);
      ++activeWorkers_;
      std::thread(&Server::Worker, this, fd).detach();
    }
  }
  // Stop: wake every worker out of its reads and waits, then wait for them.
  stop_ = true;
  listener.Reset();
  std::unique_lock<std::mutex> lock(workersMutex_);
  // Makes blocked receives and sends return. The descriptors are not closed here, because each
  // still belongs to its worker.
  for (int fd : workerFds_) shutdown(fd, SHUT_RDWR);
  workersDone_.wait_for(lock, std::chrono::seconds(10), [this] { return activeWorkers_ == 0; });
  return activeWorkers_ == 0 ? 0 : 1;
}

int SendControl(const Options &opt) {
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr;
  socklen_t len = AbstractAddress(opt.controlName, &addr);
  if (fd.get() < 0 || connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), len) != 0) {
    std::fprintf(stderr, "qlpserv-standin: cannot reach the control socket: %s\n",
                 std::strerror(errno));
    return 2;
  }
  SetTimeouts(fd.get(), kIoTimeoutSeconds);
  std::string line = opt.ctlCommand + "\n";
  if (!SendAll(fd.get(), line.data(), line.size())) return 2;
  // Tells the server that nothing more follows; the command has already been ended by its newline.
  shutdown(fd.get(), SHUT_WR);
  std::string reply;
  char buf[4096];
  size_t n;
  while (reply.size() < kMaxStateFile && (n = ReadUpTo(fd.get(), buf, sizeof buf)) > 0) {
    reply.append(buf, n);
    // ReadUpTo returns less than asked only when the stream has ended, failed or timed out, so
    // there is nothing more to wait for.
    if (n < sizeof buf) break;
  }
  std::fwrite(reply.data(), 1, reply.size(), stdout);
  // The newline before "ok" makes sure it is a whole line and not the tail of a longer one, as at
  // the end of a dump.
  bool ok = reply == "ok\n" || (reply.size() >= 4 && reply.compare(reply.size() - 4, 4, "\nok\n") == 0);
  return ok ? 0 : 1;
}

void Usage(FILE *out) {
  std::fprintf(out,
               "Usage: qlpserv-standin [OPTION]...\n"
               "       qlpserv-standin [--control NAME] --ctl COMMAND\n"
               "\n"
               "A QLP file server for tests, on the abstract socket \"%s\".\n"
               "Run it in a private network namespace (tests/sandbox/krv-sandbox).\n"
               "\n"
               "  --state FILE    state file (default %s; reloaded when it changes)\n"
               "  --trace FILE    append one line per request to FILE\n"
               "  --fault WORDS   set a fault, e.g. --fault \"status 2 kind=scan count=1\"\n"
               "  --name NAME     abstract name of the request socket\n"
               "  --control NAME  abstract name of the control socket (default %s)\n"
               "  --ctl COMMAND   send COMMAND to a running server, print its answer\n"
               "  -h, --help      show this help\n"
               "\n"
               "Prints \"ready\" on standard output once it listens. See README.md.\n",
               kSocketName, kDefaultStatePath, kControlName);
}

// Returns -1 to carry on, or the exit code with which the program should end. Repeated --fault
// options add up, while for the others the last one wins.
int ParseOptions(int argc, char **argv, Options *opt) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    }
    // Every option but help takes a value, so a last argument standing alone is an error whether
    // or not its name is known.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "qlpserv-standin: unknown option or missing value: %s\n", a.c_str());
      return 2;
    }
    std::string v = argv[++i];
    if (a == "--state") {
      opt->statePath = v;
      opt->stateGiven = true;
    } else if (a == "--trace") {
      opt->tracePath = v;
    } else if (a == "--name") {
      opt->socketName = v;
    } else if (a == "--control") {
      opt->controlName = v;
    } else if (a == "--ctl") {
      opt->ctl = true;
      opt->ctlCommand = v;
    } else if (a == "--fault") {
      std::vector<std::string> words;
      std::string error;
      Fault f;
      if (!SplitTokens(v, &words, &error) || !ParseFault(words, &f, &error)) {
        std::fprintf(stderr, "qlpserv-standin: --fault: %s\n", error.c_str());
        return 2;
      }
      opt->faults.push_back(f);
    } else {
      std::fprintf(stderr, "qlpserv-standin: unknown option: %s\n", a.c_str());
      return 2;
    }
  }
  return -1;
}

}  // namespace
}  // namespace qlp

int main(int argc, char **argv) {
  qlp::Options opt;
  int rc = qlp::ParseOptions(argc, argv, &opt);
  // Covers help (0) as well as bad usage (2).
  if (rc >= 0) return rc;
  signal(SIGPIPE, SIG_IGN);
  if (opt.ctl) return qlp::SendControl(opt);
  // Created before the handlers are installed, so that a signal arriving early already has a pipe
  // to write to; Run() then stops at its first poll.
  if (pipe2(qlp::g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 2;
  struct sigaction sa{};
  sa.sa_handler = qlp::OnStopSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  qlp::Server server(opt);
  return server.Run();
}
