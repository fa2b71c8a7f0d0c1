// qlp_transport.cc: connection, framing and the request round trip of the
// QLP client.
//
// One connection carries one request and its reply. The server is a local
// peer that may be slow, gone, or not the QLP server at all, so the client
// trusts nothing it reads: the socket must belong to root (or to the agent's
// own user), every step shares one deadline (a stalled server is given up,
// never waited on forever), the announced reply length is capped before
// anything is allocated, and no read goes past the bytes announced.

#include "qlp_client.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "debug_log.h"
#include "shared_counter.h"
#include "sized_alloc.h"

uint32_t ActiveRPCCount = 0;
uint32_t TotalRPCCount = 0;
uint32_t FailedRPCCount = 0;

namespace {

// Name length + 3: the family (2), the leading zero byte (1), the name.
constexpr socklen_t kAddressLength = sizeof(QLP_SOCKET_NAME) - 1 + 3;
static_assert(kAddressLength == 16);

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The deadline of the request on this thread: every wait of one request
// (connect, send, the whole reply) counts against one budget.
thread_local int64_t tRequestDeadline = 0;

int remaining_ms() {
  if (tRequestDeadline == 0) return QLP_REPLY_TIMEOUT_MS;
  int64_t left = tRequestDeadline - now_ms();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until the descriptor is readable (POLLIN) or writable (POLLOUT)
// within the request's budget; false when the time is up or poll fails.
bool wait_ready(int descriptor, short events) {
  for (;;) {
    int left = remaining_ms();
    if (left <= 0) return false;
    pollfd pfd{descriptor, events, 0};
    int ready = poll(&pfd, 1, left);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Receives up to length bytes; stops at the end of the stream. Answers the
// bytes received, or -1 when the peer stalls or the receive fails.
int64_t receive_bounded(int descriptor, char *buffer, size_t length) {
  size_t got = 0;
  while (got < length) {
    if (!wait_ready(descriptor, POLLIN)) return -1;
    ssize_t n = recv(descriptor, buffer + got, length - got, MSG_DONTWAIT);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(got);
}

bool peer_is_trusted(int descriptor) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == 0 || peer.uid == geteuid();
}

void counters_line() {
  VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1,
                   "No of Active RPCs: %ld, Total RPCs: %d, Total Failed RPCs: %d\n",
                   static_cast<long>(Counter_Get(&ActiveRPCCount)),
                   static_cast<int>(__atomic_load_n(&TotalRPCCount, __ATOMIC_RELAXED)),
                   static_cast<int>(__atomic_load_n(&FailedRPCCount, __ATOMIC_RELAXED)));
}

void count_failure() { __atomic_fetch_add(&FailedRPCCount, 1, __ATOMIC_RELAXED); }

}  // namespace

extern "C" int32_t IPCOpen(void) {
  int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) {
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "Failed to create local stream socket\n");
    VORN_DEBUG_EXIT(-1);
    return -1;
  }
  int on = 1;
  setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  // A unix-domain connect waits while the listener's backlog is full; the
  // send time-out bounds that wait.
  int left = remaining_ms();
  if (left <= 0) left = 1;  // a zero time-out would mean none at all
  timeval limit{left / 1000, (left % 1000) * 1000};
  setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));

  sockaddr_un address;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, QLP_SOCKET_NAME, sizeof(QLP_SOCKET_NAME) - 1);
  if (connect(descriptor, reinterpret_cast<sockaddr *>(&address), kAddressLength) != 0) {
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "Failed to assign name to a socket\n");
    close(descriptor);
    VORN_DEBUG_EXIT(-1);
    return -1;
  }
  if (!peer_is_trusted(descriptor)) {
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "QLP server socket is not owned by root\n");
    close(descriptor);
    VORN_DEBUG_EXIT(-1);
    return -1;
  }
  VORN_DEBUG_EXIT(descriptor);
  return descriptor;
}

extern "C" int32_t IPCClose(int32_t descriptor) {
  if (descriptor < 0) {
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "RPC not initialized before shutdown\n");
    VORN_DEBUG_EXIT(-1);
    return -1;
  }
  int32_t result = close(descriptor);
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" int32_t IPCSend(int32_t descriptor, uint64_t length, const void *buffer) {
  if (buffer == nullptr) {
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "Invalid buffer\n");
    VORN_DEBUG_EXIT(-1);
    return -1;
  }
  if (descriptor < 0) {
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "RPC is not initialized before sending verb\n");
    VORN_DEBUG_EXIT(-1);
    return -1;
  }
  // MSG_NOSIGNAL: a server that went away must not raise SIGPIPE in the
  // daemon. A short send (the socket buffer is full) continues within the
  // request's budget instead of failing a request that is merely large.
  const char *bytes = static_cast<const char *>(buffer);
  uint64_t sent = 0;
  int32_t result = 0;
  while (sent < length) {
    ssize_t n = send(descriptor, bytes + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(descriptor, POLLOUT))
      continue;
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "Failed to send verb\n");
    result = -1;
    break;
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" int32_t IPCSendHeader(int32_t descriptor, uint32_t type, uint64_t length) {
  QLPRequestHeader header{QLP_MAGIC, type, static_cast<uint32_t>(length)};
  return IPCSend(descriptor, sizeof(header), &header);
}

extern "C" int32_t ReceiveReply(int32_t descriptor, int32_t *status, uint64_t *length,
                                char **payload) {
  if (descriptor < 0) {
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "Failed to receive reply. RPC is not initialized\n");
    VORN_DEBUG_EXIT(-1);
    return -1;
  }
  if (status == nullptr || length == nullptr || payload == nullptr) {
    VORN_DEBUG_EXIT(-1);
    return -1;
  }
  QLPReplyHeader header{};
  if (receive_bounded(descriptor, reinterpret_cast<char *>(&header), sizeof(header)) !=
      static_cast<int64_t>(sizeof(header))) {
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "Receive Header Failed\n");
    VORN_DEBUG_EXIT(-1);
    return -1;
  }
  if (header.magic != QLP_MAGIC || header.length > QLP_MAX_REPLY_LENGTH) {
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "Received an invalid packet\n");
    VORN_DEBUG_EXIT(-1);
    return -1;
  }
  if (header.length == 0) {
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "No payload in packet\n");
    *status = static_cast<int32_t>(header.status);
    *length = 0;
    *payload = nullptr;
    VORN_DEBUG_EXIT(0);
    return 0;
  }
  const size_t size = header.length;
  char *data = static_cast<char *>(MemCalloc(1, size + 1));
  if (data == nullptr) {
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "Failed to allocate memory\n");
    VORN_DEBUG_EXIT(-1);
    return -1;
  }
  // A server that closes early has said all it will: the rest reads as
  // zero bytes. A failed or stalled receive is a failed request.
  if (receive_bounded(descriptor, data, size) < 0) {
    MemFree(data);
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "Failed to receive reply payload\n");
    VORN_DEBUG_EXIT(-1);
    return -1;
  }
  *status = static_cast<int32_t>(header.status);
  *length = size;
  *payload = data;
  VORN_DEBUG_EXIT(0);
  return 0;
}

extern "C" int32_t IPCServRequest(uint32_t type, uint64_t length, const void *payload,
                                  uint64_t *replyLength, char **replyPayload) {
  if (replyLength != nullptr) *replyLength = 0;
  if (replyPayload != nullptr) *replyPayload = nullptr;
  counters_line();
  if ((length != 0 && payload == nullptr) || length > UINT32_MAX) {
    count_failure();
    VORN_DEBUG_EXIT(-1);
    return -1;
  }

  const int64_t savedDeadline = tRequestDeadline;
  tRequestDeadline = now_ms() + QLP_REPLY_TIMEOUT_MS;
  int32_t result = 0;
  bool active = false;
  int32_t descriptor = IPCOpen();
  if (descriptor < 0) {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "Failed to connect to QLP server\n");
    count_failure();
    result = -1;
  } else {
    VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 0, "Successfully came out from IPCOpen\n");
    Counter_Increment(&ActiveRPCCount);
    __atomic_fetch_add(&TotalRPCCount, 1, __ATOMIC_RELAXED);
    active = true;

    int32_t status = 0;
    uint64_t received = 0;
    char *reply = nullptr;
    int32_t rc = IPCSendHeader(descriptor, type, length);
    if (rc == 0 && length != 0) rc = IPCSend(descriptor, length, payload);
    if (rc == 0) rc = ReceiveReply(descriptor, &status, &received, &reply);
    if (rc != 0) {
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 0, "Open/Send/Receive Failed\n");
      count_failure();
      result = -1;
    } else {
      if (status != 0) {
        result = status;
        count_failure();
        VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "IPCServRequest clientErr = %d\n", status);
      }
      if (replyLength != nullptr && replyPayload != nullptr) {
        *replyLength = received;
        *replyPayload = reply;
      } else {
        MemFree(reply);
      }
    }
  }
  IPCClose(descriptor);
  if (active) Counter_Decrement(&ActiveRPCCount);
  tRequestDeadline = savedDeadline;
  counters_line();
  VORN_DEBUG_EXIT(result);
  return result;
}
