// message_queue.cc: the System V message queue between krvconfig and pelkd.
//
// Who may talk: the queue is created by root with mode 0600, so the kernel
// lets only root (or a holder of CAP_IPC_OWNER) send or receive. The daemon
// side checks again on every request: the queue must still be root's with
// mode 0600, the last sender (msg_lspid) and the requester named in
// senderPid must be live root processes, and a request never claims the
// daemon's own address or the reply command.
//
// Waiting: System V queues have no timed receive, so both sides poll with
// IPC_NOWAIT and a short, growing sleep. The daemon waits one second per
// call, less when a signal arrives, so its loop sees termination flags; a requester waits up to the
// reply limit and gives up as soon as no daemon holds the instance lock.

#include <errno.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "pelk.h"
#include "pelk_internal.h"

namespace {

constexpr unsigned kDaemonRoundMs = 1000;
constexpr unsigned kSendRetryMs = 2000;
constexpr unsigned kMaxPollMs = 20;
constexpr int kStaleScanLimit = 64;  // more than a full queue can hold

struct QueueMessage {
  long mtype;
  char mtext[sizeof(ConfigEventMessage)];
};

std::atomic<int> gQueueId{-1};
std::atomic<bool> gQueueOwned{false};

uint64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

bool queue_is_roots(int id) {
  struct msqid_ds ds;
  if (msgctl(id, IPC_STAT, &ds) != 0) return false;
  return ds.msg_perm.uid == 0 && ds.msg_perm.cuid == 0 && (ds.msg_perm.mode & 0777) == 0600;
}

// Terminates the text and makes textLength agree with it.
void normalise(ConfigEventMessage* m) {
  m->text[PELK_MESSAGE_TEXT_SIZE - 1] = '\0';
  m->textLength = static_cast<int32_t>(std::strlen(m->text));
}

// Receives one message of exactly that type without waiting: 0, ENOMSG or
// another errno.
int try_receive(int id, long type, ConfigEventMessage* out, int flags = 0, long* typeOut = nullptr) {
  QueueMessage qm;
  ssize_t n = msgrcv(id, &qm, sizeof qm.mtext, type, IPC_NOWAIT | MSG_NOERROR | flags);
  if (n < 0) return errno;
  std::memset(out, 0, sizeof *out);
  std::memcpy(out, qm.mtext, static_cast<size_t>(n) < sizeof *out ? static_cast<size_t>(n) : sizeof *out);
  if (typeOut) *typeOut = qm.mtype;
  return 0;
}

int try_send(int id, long type, const ConfigEventMessage* m) {
  QueueMessage qm;
  qm.mtype = type;
  std::memcpy(qm.mtext, m, sizeof qm.mtext);
  return msgsnd(id, &qm, sizeof qm.mtext, IPC_NOWAIT) == 0 ? 0 : errno;
}

// Drops replies whose requester has gone, putting live ones back, so dead
// krvconfig processes cannot fill the queue for good.
void drop_stale_replies(int id) {
  for (int i = 0; i < kStaleScanLimit; ++i) {
    ConfigEventMessage m;
    long addressee = 0;
    if (try_receive(id, PELK_DAEMON_ADDRESS, &m, MSG_EXCEPT, &addressee) != 0) return;
    if (!pelk::ProcessExists(static_cast<pid_t>(addressee))) continue;
    if (try_send(id, addressee, &m) != 0) return;
  }
}

// Checks a request read by the daemon; see read_message in pelk.h.
bool request_acceptable(int id, const ConfigEventMessage& m) {
  if (m.command == PELK_CMD_REPLY || m.senderPid <= PELK_DAEMON_ADDRESS) return false;
  struct msqid_ds ds;
  if (msgctl(id, IPC_STAT, &ds) != 0) return false;
  if (ds.msg_perm.uid != 0 || ds.msg_perm.cuid != 0 || (ds.msg_perm.mode & 0777) != 0600) return false;
  if (ds.msg_lspid != m.senderPid && !pelk::ProcessIsRoot(ds.msg_lspid)) return false;
  return pelk::ProcessIsRoot(m.senderPid);
}

}  // namespace

extern "C" uint32_t create_queue(void) {
  uint32_t rc = pelk::AcquireInstanceLock();
  if (rc != PELK_OK) return rc;
  if (gQueueOwned && gQueueId >= 0) return PELK_OK;  // already created by this daemon
  key_t key = pelk::DaemonKey(pelk::kQueueProjectId, true);
  if (key == -1) return PELK_ERR_IO;
  int id = msgget(key, IPC_CREAT | IPC_EXCL | 0600);
  if (id < 0 && errno == EEXIST) {
    // We are the only daemon (instance lock): an existing queue is a
    // leftover or was planted by someone else; never use it.
    int old = msgget(key, 0);
    if (old >= 0) msgctl(old, IPC_RMID, nullptr);
    id = msgget(key, IPC_CREAT | IPC_EXCL | 0600);
  }
  if (id < 0) return PELK_ERR_QUEUE;
  if (!queue_is_roots(id)) {
    msgctl(id, IPC_RMID, nullptr);
    return PELK_ERR_REFUSED;
  }
  gQueueId = id;
  gQueueOwned = true;
  return PELK_OK;
}

extern "C" uint32_t destroy_queue(void) {
  int id = gQueueId.exchange(-1);
  if (id >= 0 && gQueueOwned.exchange(false)) msgctl(id, IPC_RMID, nullptr);
  return PELK_OK;
}

extern "C" uint32_t open_queue(void) {
  key_t key = pelk::DaemonKey(pelk::kQueueProjectId, false);
  if (key == -1) return PELK_ERR_QUEUE;
  int id = msgget(key, 0);
  if (id < 0) return PELK_ERR_QUEUE;
  if (!queue_is_roots(id)) return PELK_ERR_REFUSED;
  gQueueId = id;
  gQueueOwned = false;
  return PELK_OK;
}

extern "C" uint32_t read_message(int32_t address, ConfigEventMessage* message) {
  if (!message || address < PELK_DAEMON_ADDRESS) return PELK_ERR_INVALID_PARAMETER;
  int id = gQueueId.load();
  if (id < 0) return PELK_ERR_QUEUE;
  const bool daemon = address == PELK_DAEMON_ADDRESS;
  const uint64_t start = now_ms();
  const uint64_t limit = daemon ? kDaemonRoundMs : uint64_t{PELK_REPLY_WAIT_SECONDS} * 1000u;
  uint64_t nextLiveCheck = start + 1000;
  unsigned pause = 1;
  for (;;) {
    int err = try_receive(id, address, message);
    if (err == 0) {
      normalise(message);
      if (daemon && !request_acceptable(id, *message)) return PELK_ERR_REFUSED;
      return PELK_OK;
    }
    if (err == EINTR) continue;
    if (err != ENOMSG) return PELK_ERR_QUEUE;  // removed (EIDRM, EINVAL) or no access
    uint64_t now = now_ms();
    if (now - start >= limit) return PELK_ERR_TIMEOUT;
    if (!daemon && now >= nextLiveCheck) {
      if (!IsPelkLoaded()) return PELK_ERR_QUEUE;  // the daemon is gone: no reply will come
      nextLiveCheck = now + 1000;
    }
    if (daemon) {
      // A signal cuts the daemon's wait short, so its loop acts on a
      // termination request at once rather than at the end of the round.
      struct timespec ts = {0, static_cast<long>(pause) * 1000000L};
      if (nanosleep(&ts, nullptr) != 0 && errno == EINTR) return PELK_ERR_TIMEOUT;
    } else {
      pelk::SleepMs(pause);
    }
    if (pause < kMaxPollMs) pause *= 2;
  }
}

extern "C" uint32_t write_message(int32_t address, const ConfigEventMessage* message) {
  if (!message || address < PELK_DAEMON_ADDRESS) return PELK_ERR_INVALID_PARAMETER;
  int id = gQueueId.load();
  if (id < 0) return PELK_ERR_QUEUE;
  ConfigEventMessage m = *message;
  normalise(&m);
  if (address == PELK_DAEMON_ADDRESS) {
    // A reply left over from an earlier requester with our pid must not be
    // taken for the answer to this request.
    ConfigEventMessage stale;
    if (m.senderPid > PELK_DAEMON_ADDRESS)
      for (int i = 0; i < kStaleScanLimit && try_receive(id, m.senderPid, &stale) == 0; ++i) {
      }
  } else if (!pelk::ProcessExists(address)) {
    return PELK_ERR_REFUSED;  // nobody would ever read it
  }
  const uint64_t start = now_ms();
  bool purged = false;
  unsigned pause = 1;
  for (;;) {
    int err = try_send(id, address, &m);
    if (err == 0) return PELK_OK;
    if (err == EINTR) continue;
    if (err != EAGAIN) return PELK_ERR_QUEUE;
    if (!purged) {
      drop_stale_replies(id);
      purged = true;
      continue;
    }
    if (now_ms() - start >= kSendRetryMs) return PELK_ERR_TIMEOUT;
    pelk::SleepMs(pause);
    if (pause < kMaxPollMs) pause *= 2;
  }
}
