// fake_qlp_server.h: a QLP server inside the test process, on the abstract
// socket the client uses. Run only inside the test sandbox: the abstract
// name belongs to the network namespace, so the host's never sees it.
//
// Each accepted connection reads the 12-byte header and its payload, records
// the request, and hands it to the test's answer function, which writes
// whatever bytes the case needs (a good reply, a short header, nothing).

#ifndef VORN_FS_TESTS_FAKE_QLP_SERVER_H_
#define VORN_FS_TESTS_FAKE_QLP_SERVER_H_

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "qlp_client.h"

namespace qlp_test {

struct Request {
  std::string bytes;  // the header and the payload as received
  uint32_t type() const { return word(4); }
  uint32_t length() const { return word(8); }
  std::string payload() const { return bytes.size() > 12 ? bytes.substr(12) : std::string(); }
  uint32_t word(size_t offset) const {
    uint32_t value = 0;
    if (offset + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 4);
    return value;
  }
};

// Writes the reply header and payload.
inline void send_reply(int fd, uint32_t status, const std::string &payload,
                       uint32_t magic = QLP_MAGIC) {
  QLPReplyHeader header{magic, static_cast<uint32_t>(payload.size()), status};
  send(fd, &header, sizeof(header), MSG_NOSIGNAL);
  if (!payload.empty()) send(fd, payload.data(), payload.size(), MSG_NOSIGNAL);
}

inline int listen_abstract(const char *name) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name, std::strlen(name));
  socklen_t length = static_cast<socklen_t>(std::strlen(name) + 3);
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class FakeServer {
 public:
  using Answer = std::function<void(int fd, const Request &request)>;

  explicit FakeServer(Answer answer) : answer_(std::move(answer)) {
    listener_ = listen_abstract(QLP_SOCKET_NAME);
    if (listener_ >= 0) thread_ = std::thread([this] { run(); });
  }
  ~FakeServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  bool ok() const { return listener_ >= 0; }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }
  size_t connections() const { return connections_.load(); }

 private:
  void run() {
    while (!stop_) {
      pollfd pfd{listener_, POLLIN, 0};
      if (poll(&pfd, 1, 20) <= 0) continue;
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      Request request;
      if (read_exact(fd, 12, &request.bytes) && read_exact(fd, request.length(), &request.bytes)) {
        {
          std::lock_guard<std::mutex> hold(mutex_);
          requests_.push_back(request);
        }
        answer_(fd, request);
      }
      close(fd);
    }
  }
  bool read_exact(int fd, size_t length, std::string *out) {
    size_t got = 0;
    char buffer[4096];
    while (got < length) {
      pollfd pfd{fd, POLLIN, 0};
      if (poll(&pfd, 1, 2000) <= 0) return false;
      ssize_t n = recv(fd, buffer, std::min(sizeof(buffer), length - got), 0);
      if (n <= 0) return false;
      out->append(buffer, static_cast<size_t>(n));
      got += static_cast<size_t>(n);
    }
    return true;
  }

  Answer answer_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> connections_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Request> requests_;
};

// A volume list reply as the server writes it.
inline std::string volume_list_reply(const std::string &volumes, int result = 0) {
  return "<qlpConsoleReply><result value=\"" + std::to_string(result) +
         "\"/><listVolumes>" + volumes + "</listVolumes></qlpConsoleReply>";
}

inline std::string volume(const std::string &name, const std::string &mountPoint,
                          uint32_t status = 0) {
  return "<volume><status>" + std::to_string(status) + "</status><name>" + name +
         "</name><mountPoint>" + mountPoint + "</mountPoint></volume>";
}

// Fails the process early when it is not inside the test sandbox.
inline bool inside_sandbox() {
  const char *flag = getenv("KRV_SANDBOX");
  return flag != nullptr && std::strcmp(flag, "1") == 0;
}

}  // namespace qlp_test

#endif  // VORN_FS_TESTS_FAKE_QLP_SERVER_H_
