// session_hub.cc: see session_hub.h.
//
// The waiting room is one epoll set with one-shot registrations: a ready
// session leaves the set and gets a worker thread, so no two threads ever
// serve one session. The room's thread wakes at least every 250 ms to end
// sessions whose phase has run out. A refusal is a session too (it must
// read what its client sends before answering), but a short-lived one that
// counts against its own small cap instead of the session table.

#include "session_hub.h"

#include <openssl/crypto.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "pelk.h"

namespace krv {
namespace {

constexpr PELKTransportLimits kDefaultLimits = {60, 60, 1024, 256};
// Refusals answered at once; past that a client is simply closed.
constexpr uint32_t kMaxRefusing = 64;
constexpr auto kRefuseTime = std::chrono::seconds(2);
constexpr int kRoundMilliseconds = 250;

struct Hub {
  std::mutex mutex;                 // guards everything below
  std::condition_variable changed;  // a session ended
  PELKTransportLimits limits = kDefaultLimits;
  int epfd = -1;
  std::thread room;
  bool ending = false;              // EndAllSessions is running
  std::set<DaemonSession*> all;     // every session, waiting or served
  std::set<DaemonSession*> waiting; // in the epoll set now
  std::map<uint32_t, uint32_t> perPeer;  // TCP sessions by peer address
  uint32_t sessions = 0;            // admitted sessions (not refusals)
  uint32_t refusing = 0;
  uint32_t finishing = 0;           // sessions out of `all`, still releasing
  uint32_t refusedUntold = 0;       // refusals not yet in the log
  Clock::time_point lastRefusalTold;
};

Hub& hub() {
  static Hub* h = new Hub;  // never destroyed: threads may outlive exit paths
  return *h;
}

bool Counted(const DaemonSession* s) { return s->phase != SessionPhase::kRefuse; }

// Ends a session no thread serves and the room no longer holds.
void End(DaemonSession* s, bool counted) {
  Hub& h = hub();
  Via via = s->via;
  uint32_t peer = s->peerAddress;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    if (s->registered) epoll_ctl(h.epfd, EPOLL_CTL_DEL, s->stream->fd(), nullptr);
    h.all.erase(s);  // from here on nobody else touches it
    ++h.finishing;
  }
  FinishSession(s);  // may call into the agent: never under the hub's mutex
  // Free this thread's OpenSSL state (its error queue) before the session
  // counts as gone, so nothing of it is left when the daemon exits.
  OPENSSL_thread_stop();
  std::lock_guard<std::mutex> lock(h.mutex);
  --h.finishing;
  if (!counted) {
    --h.refusing;
  } else {
    --h.sessions;
    if (via == Via::kTcp) {
      auto it = h.perPeer.find(peer);
      if (it != h.perPeer.end() && --it->second == 0) h.perPeer.erase(it);
    }
  }
  h.changed.notify_all();
}

void Wait(DaemonSession* s);

void Work(DaemonSession* s) {
  bool counted = Counted(s);
  StepResult r = ServeStep(s);
  // A refusal may not be turned into a session by any step.
  if (r == StepResult::kWait && counted) {
    OPENSSL_thread_stop();  // the thread ends: its OpenSSL state goes first
    Wait(s);
  } else {
    End(s, counted);
  }
}

void StartWorker(DaemonSession* s) {
  try {
    std::thread(Work, s).detach();
  } catch (...) {
    End(s, Counted(s));  // no thread: the client sees a closed link
  }
}

// Puts the session in the waiting room, or ends it when the daemon is
// stopping or the room cannot take it.
void Wait(DaemonSession* s) {
  Hub& h = hub();
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    if (!h.ending && h.epfd >= 0) {
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
      ev.data.ptr = s;
      int op = s->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
      if (epoll_ctl(h.epfd, op, s->stream->fd(), &ev) == 0) {
        s->registered = true;
        h.waiting.insert(s);
        return;
      }
    }
  }
  End(s, Counted(s));
}

void Room() {
  Hub& h = hub();
  epoll_event events[64];
  for (;;) {
    int n = epoll_wait(h.epfd, events, 64, kRoundMilliseconds);
    std::vector<DaemonSession*> ready, expired;
    uint32_t told = 0;
    {
      std::lock_guard<std::mutex> lock(h.mutex);
      for (int i = 0; i < n; ++i) {
        auto* s = static_cast<DaemonSession*>(events[i].data.ptr);
        if (h.waiting.erase(s)) ready.push_back(s);
      }
      Clock::time_point now = Clock::now();
      for (auto it = h.waiting.begin(); it != h.waiting.end();) {
        DaemonSession* s = *it;
        if (s->phase != SessionPhase::kServing && s->deadline <= now) {
          expired.push_back(s);
          it = h.waiting.erase(it);
        } else {
          ++it;
        }
      }
      if (h.refusedUntold != 0 && now - h.lastRefusalTold >= std::chrono::seconds(1)) {
        told = h.refusedUntold;
        h.refusedUntold = 0;
        h.lastRefusalTold = now;
      }
    }
    if (told != 0)
      KRLogMessage(PELK_LOG_WARNING, "PELK", "%u more session(s) refused: no more sessions", told);
    for (DaemonSession* s : ready) StartWorker(s);
    for (DaemonSession* s : expired) End(s, Counted(s));
  }
}

// REQUIRES: hub mutex held.
bool StartRoom(Hub& h) {
  if (h.epfd >= 0) return true;
  h.epfd = epoll_create1(EPOLL_CLOEXEC);
  if (h.epfd < 0) return false;
  try {
    h.room = std::thread(Room);
    h.room.detach();  // lives as long as the process
  } catch (...) {
    close(h.epfd);
    h.epfd = -1;
    return false;
  }
  return true;
}

}  // namespace

PELKTransportLimits CurrentLimits() {
  Hub& h = hub();
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.limits;
}

void AdmitSession(DaemonSession* s) {
  Hub& h = hub();
  bool refuse = false, drop = false;
  uint32_t told = 0;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    const PELKTransportLimits& l = h.limits;
    uint32_t fromPeer = 0;
    if (s->via == Via::kTcp) {
      auto it = h.perPeer.find(s->peerAddress);
      if (it != h.perPeer.end()) fromPeer = it->second;
    }
    if (h.ending || !StartRoom(h)) {
      drop = true;
    } else if (h.sessions >= l.maxSessions ||
               (s->via == Via::kTcp && fromPeer >= l.maxSessionsPerPeer)) {
      refuse = true;
      drop = h.refusing >= kMaxRefusing;
      if (!drop) ++h.refusing;
    } else {
      ++h.sessions;
      if (s->via == Via::kTcp) ++h.perPeer[s->peerAddress];
    }
    Clock::time_point now = Clock::now();
    if (!drop) {
      h.all.insert(s);
      if (refuse) s->phase = SessionPhase::kRefuse;
      s->deadline = now + (refuse ? std::chrono::duration_cast<Clock::duration>(kRefuseTime)
                                  : std::chrono::seconds(l.bindSeconds));
    }
    // A flood of refusals is told once a second, with its count.
    if (refuse) ++h.refusedUntold;
    if (h.refusedUntold != 0 && now - h.lastRefusalTold >= std::chrono::seconds(1)) {
      told = h.refusedUntold;
      h.refusedUntold = 0;
      h.lastRefusalTold = now;
    }
  }
  if (told != 0)
    KRLogMessage(PELK_LOG_WARNING, "PELK", "%u session(s) refused: no more sessions (last from %s)",
                 told, s->peer.c_str());
  if (drop) {
    FinishSession(s);  // closed: the client sees the link end
    return;
  }
  Wait(s);
}

void EndAllSessions() {
  Hub& h = hub();
  std::vector<DaemonSession*> idle;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    h.ending = true;
    idle.assign(h.waiting.begin(), h.waiting.end());
    // Served sessions end when their next read fails.
    for (DaemonSession* s : h.all)
      if (!h.waiting.count(s)) s->stream->Shutdown();
    h.waiting.clear();
  }
  for (DaemonSession* s : idle) End(s, Counted(s));
  std::unique_lock<std::mutex> lock(h.mutex);
  h.changed.wait(lock, [&] { return h.all.empty() && h.finishing == 0; });
  h.ending = false;
}

uint32_t SessionCount() {
  Hub& h = hub();
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.sessions;
}

}  // namespace krv

extern "C" void PELKTransportGetLimits(PELKTransportLimits* limits) {
  if (limits) *limits = krv::CurrentLimits();
}

extern "C" void PELKTransportSetLimits(const PELKTransportLimits* limits) {
  if (!limits) return;
  krv::Hub& h = krv::hub();
  std::lock_guard<std::mutex> lock(h.mutex);
  const PELKTransportLimits& d = krv::kDefaultLimits;
  h.limits.bindSeconds = limits->bindSeconds ? limits->bindSeconds : d.bindSeconds;
  h.limits.loginSeconds = limits->loginSeconds ? limits->loginSeconds : d.loginSeconds;
  h.limits.maxSessions = limits->maxSessions ? limits->maxSessions : d.maxSessions;
  h.limits.maxSessionsPerPeer =
      limits->maxSessionsPerPeer ? limits->maxSessionsPerPeer : d.maxSessionsPerPeer;
}
