// session.cc: see session.h.

#include "session.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "krv_wire.h"
#include "module_gate.h"
#include "operation_table.h"
#include "pelk.h"
#include "pelk_transport.h"
#include "session_hub.h"

namespace krv {
namespace {

void SetReadTimeout(int fd, Clock::duration d) {
  timeval tv{0, 0};
  if (d > Clock::duration::zero()) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    tv.tv_sec = us / 1000000;
    tv.tv_usec = us % 1000000;
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  }
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Reads of a phase with a deadline may wait only until it; false when it
// has passed.
bool BoundReads(DaemonSession* s) {
  Clock::duration left = s->deadline - Clock::now();
  if (left <= Clock::duration::zero()) return false;
  SetReadTimeout(s->stream->fd(), left);
  return true;
}

bool Reply(Stream* s, uint16_t type, uint16_t slot, uint32_t result, std::vector<uint8_t>* frame) {
  FrameHeader h;
  h.type = type;
  h.slot = slot;
  h.result = result;
  return s->WriteFrame(h, frame);
}

// True when the next frame is there (or the link ended) within `ms`.
bool ClientSpeaks(DaemonSession* s, int ms) {
  if (s->stream->Buffered()) return true;
  pollfd p{s->stream->fd(), POLLIN, 0};
  int rc;
  do rc = poll(&p, 1, ms);
  while (rc < 0 && errno == EINTR);
  return rc != 0;  // an error too: the next read reports it
}

// TCP: the client's first byte asks for TLS or plain; answer what we give.
bool Negotiate(DaemonSession* s) {
  if (!BoundReads(s)) return false;
  char want = 0;
  if (!s->stream->ReadExact(&want, 1)) return false;
  char answer = KRV_TCP_REFUSED;
  if (want == KRV_TCP_WANT_TLS && s->tls) answer = KRV_TCP_WANT_TLS;
  if (want == KRV_TCP_WANT_PLAIN && !s->tlsMandatory) answer = KRV_TCP_WANT_PLAIN;
  if (!s->stream->WriteAll(&answer, 1) || answer == KRV_TCP_REFUSED) return false;
  s->policy.secure = answer == KRV_TCP_WANT_TLS;
  if (s->policy.secure) {
    std::string error;
    if (!s->stream->AcceptTls(s->tls, &error)) {
      KRLogMessage(PELK_LOG_WARNING, "PELK", "TLS session refused (from %s): %s", s->peer.c_str(),
                   error.c_str());
      return false;
    }
  }
  return true;
}

// A session refused at accept answers what its client asked first with
// "no more sessions", so the client sees that code rather than a reset.
void Refuse(DaemonSession* s) {
  if (!BoundReads(s)) return;
  if (s->via == Via::kTcp) {
    char want = 0;
    char answer = KRV_TCP_REFUSED;
    if (s->stream->ReadExact(&want, 1)) s->stream->WriteAll(&answer, 1);
    return;
  }
  FrameHeader h;
  if (!s->stream->ReadFrame(&h, &s->payload, kUnboundPayload)) return;
  if (h.type != KRV_FRAME_LIST && h.type != KRV_FRAME_BIND) return;
  StartFrame(&s->frame);
  Reply(s->stream.get(), static_cast<uint16_t>(h.type + 1), 0, KRV_ERR_REFUSED, &s->frame);
}

// Before the bind: list requests and the bind itself. False ends the session.
bool ServeUnbound(DaemonSession* s, const FrameHeader& h) {
  StartFrame(&s->frame);
  Writer out(&s->frame);
  if (h.type == KRV_FRAME_LIST) {
    EncodeModuleList(&out);
    return Reply(s->stream.get(), KRV_FRAME_LIST_REPLY, 0, 0, &s->frame);
  }
  if (h.type != KRV_FRAME_BIND) return false;  // nothing else is spoken before a bind
  Reader in(s->payload.data(), s->payload.size());
  uint32_t version = 0;
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  uint32_t rc = 0;
  uint32_t readSize = 0, window = 0;
  ModuleRecord* module = nullptr;
  std::string displayName;
  bool known = in.U32(&version) && version >= KRV_WIRE_VERSION_CALLS &&
               version <= std::min(s->offerVersion, KRV_WIRE_VERSION);
  if (!known || !in.Blob(&p, &n, PELK_DISPLAY_NAME_SIZE) ||
      (version >= 2 && (!in.U32(&readSize) || !in.U32(&window))) || in.left() != 0) {
    // A version this daemon does not speak is refused like a malformed
    // bind; the client may bind again with another.
    rc = KRV_ERR_BAD_REQUEST;
  } else {
    displayName.assign(reinterpret_cast<const char*>(p), n);
    if (displayName.find('\0') != std::string::npos) rc = KRV_ERR_BAD_REQUEST;
    else if (PELKAcquireModule(displayName.c_str(), &module) != 0) rc = KRV_ERR_MODULE_GONE;
    else if (ModuleStopped(module)) {
      PELKReleaseModule(module);
      module = nullptr;
      rc = KRV_ERR_MODULE_GONE;
    }
  }
  // Streamed reads when both sides want them, within what a frame carries.
  bool streams = rc == 0 && version >= 2 && s->offerWindow != 0 && readSize != 0 &&
                 readSize <= KRV_WIRE_MAX_DATA && window != 0;
  if (streams) {
    s->reads.readSize = readSize;
    s->reads.window = std::min({window, s->offerWindow, KRV_WIRE_MAX_WINDOW});
  }
  bool chains = rc == 0 && version >= 3 && s->offerChains;
  out.U32((s->policy.secure ? KRV_SESSION_SECURE : 0) | (streams ? KRV_SESSION_STREAMS : 0) |
          (chains ? KRV_SESSION_CHAINS : 0));
  if (version >= 2 && known) {
    out.U32(s->reads.readSize);
    out.U32(s->reads.window);
  }
  if (!Reply(s->stream.get(), KRV_FRAME_BIND_REPLY, 0, rc, &s->frame)) {
    if (module) PELKReleaseModule(module);
    return false;
  }
  if (module) {
    s->version = version;
    s->chains = chains;
    s->module = module;
    s->displayName = displayName;
    s->dispatcher = std::make_unique<Dispatcher>(module, displayName, s->policy);
    s->phase = SessionPhase::kLogin;
    s->deadline = Clock::now() + std::chrono::seconds(CurrentLimits().loginSeconds);
  }
  return true;
}

// Replies held back for one send stay below these. A client that keeps
// calls ahead takes the oldest results while the daemon makes the newest
// calls: a few replies leave at a time, not those of every frame read.
constexpr size_t kHeldReplyBytes = 64 * 1024;
constexpr uint32_t kHeldReplies = 8;

// A chained call gets the handle of the session's last open; false when it
// cannot have one (that open failed, another connection, another kind of
// call) or is a write after a failed one: the call is then not made.
bool Rechain(DaemonSession* s, uint32_t slot) {
  const OperationRow* row = FindOperation(slot);
  if (!row || !TakesChainedHandle(*row) || s->payload.size() < 8 || !s->chain.valid ||
      LoadU32(s->payload.data()) != s->chain.connection ||
      (slot == kWriteSlot && s->chain.writeFailed))
    return false;
  StoreU32(s->payload.data() + 4, s->chain.handle);
  return true;
}

// After an open: what later chained calls take. The reply's payload is the
// handle when the open succeeded.
void NoteOpen(DaemonSession* s, uint32_t rc, size_t replyAt) {
  const size_t payload = s->frame.size() - replyAt - KRV_WIRE_HEADER_SIZE;
  s->chain.valid = rc == 0 && payload == 4 && s->payload.size() >= 4;
  s->chain.writeFailed = false;
  if (!s->chain.valid) return;
  s->chain.connection = LoadU32(s->payload.data());
  s->chain.handle = LoadU32(s->frame.data() + replyAt + KRV_WIRE_HEADER_SIZE);
}

// A bound session's call (or, in version 2, a confirmation of streamed
// bytes). False ends the session.
bool ServeCall(DaemonSession* s, const FrameHeader& h) {
  if (s->chains && h.type == KRV_FRAME_STOP_CODE) {
    s->stopCode = h.result;
    s->stopped = false;
    return s->payload.empty();
  }
  if (s->version >= 2) {
    TakeConfirmation(&s->reads, h.result);
    if (h.type == KRV_FRAME_CREDIT) return s->payload.empty();
  }
  const bool chained = h.type == KRV_FRAME_CALL_CHAINED && s->chains;
  const bool ahead = chained || (h.type == KRV_FRAME_CALL_AHEAD && s->chains);
  if (h.type != KRV_FRAME_CALL && !ahead) return false;
  // Any call ends the stream under way: its frames sent so far precede
  // this reply.
  s->reads.active = false;
  // The reply goes after the ones held back (see below).
  const size_t at = s->held ? s->frame.size() : 0;
  s->frame.resize(at + KRV_WIRE_HEADER_SIZE);
  // A read's data leaves from where the agent put it, after the reply.
  ReplyTail tail;
  uint32_t rc = (ahead && s->stopped) || (chained && !Rechain(s, h.slot))
                    ? KRV_ERR_SKIPPED
                    : s->dispatcher->Call(h.slot, s->payload.data(), s->payload.size(), &s->frame,
                                          &tail);
  if (s->stopCode != 0 && rc == s->stopCode) s->stopped = true;
  if (s->chains && OpensDataSet(h.slot)) NoteOpen(s, rc, at);
  if (chained && h.slot == kWriteSlot && rc != 0) s->chain.writeFailed = true;
  FrameHeader r;
  r.length = static_cast<uint32_t>(s->frame.size() - at - KRV_WIRE_HEADER_SIZE + tail.size);
  r.type = KRV_FRAME_CALL_REPLY;
  r.slot = h.slot;
  r.result = rc;
  EncodeHeader(r, s->frame.data() + at);
  if (tail.size == 0)
    StartStreamAfter(s, h.slot, rc, s->payload.data(), s->payload.size(), &s->frame, at, &tail);
  // A client that sent calls ahead gets their replies in one send: while
  // its next call is already here whole, the reply waits for that call's.
  // A chaining client waits for the reply of a plain call: it leaves at once.
  s->held = tail.size == 0 && !s->reads.active && !s->dispatcher->released() &&
            (ahead || !s->chains) && s->frame.size() < kHeldReplyBytes &&
            s->heldReplies + 1 < kHeldReplies && s->stream->HoldsWholeFrame();
  s->heldReplies = s->held ? s->heldReplies + 1 : 0;
  if (!s->held && !s->stream->WriteTwo(s->frame.data(), s->frame.size(), tail.data, tail.size))
    return false;
  if (s->dispatcher->released()) return false;
  if (s->phase == SessionPhase::kLogin && !s->dispatcher->connections().empty()) {
    s->phase = SessionPhase::kServing;
    SetReadTimeout(s->stream->fd(), Clock::duration::zero());
  }
  return true;
}

}  // namespace

void EncodeModuleList(Writer* out) {
  std::vector<std::string> names;
  char name[PELK_DISPLAY_NAME_SIZE + 1];
  for (uint32_t i = 0; i < PELK_MODULE_SLOTS; ++i) {
    if (PELKEnumerateModules(i, name, sizeof name) != 0) break;
    names.emplace_back(name);
  }
  out->U32(static_cast<uint32_t>(names.size()));
  for (const std::string& n : names) out->Text(n);
}

StepResult ServeStep(DaemonSession* s) {
  for (;;) {
    FrameHeader h;
    switch (s->phase) {
      case SessionPhase::kRefuse:
        Refuse(s);
        return StepResult::kEnd;
      case SessionPhase::kNegotiate:
        if (!Negotiate(s)) return StepResult::kEnd;
        s->phase = SessionPhase::kUnbound;
        break;
      case SessionPhase::kUnbound:
        if (!BoundReads(s) || !s->stream->ReadFrame(&h, &s->payload, kUnboundPayload) ||
            !ServeUnbound(s, h))
          return StepResult::kEnd;
        break;
      case SessionPhase::kLogin:
        if (!BoundReads(s) || !s->stream->ReadFrame(&h, &s->payload, kUnauthenticatedPayload) ||
            !ServeCall(s, h))
          return StepResult::kEnd;
        break;
      case SessionPhase::kServing:
        if (!s->stream->ReadFrame(&h, &s->payload) || !ServeCall(s, h)) return StepResult::kEnd;
        break;
    }
    // A logged-in client usually calls again at once; one that is still
    // logging in gets no thread while it thinks.
    int linger = s->phase == SessionPhase::kServing ? kLingerMilliseconds : 0;
    // Held replies leave before anything could wait.
    if (s->held && !s->stream->HoldsWholeFrame()) {
      s->held = false;
      s->heldReplies = 0;
      if (!s->stream->WriteAll(s->frame.data(), s->frame.size())) return StepResult::kEnd;
    }
    if (!StreamWhileQuiet(s)) return StepResult::kEnd;
    if (!ClientSpeaks(s, linger)) return StepResult::kWait;
  }
}

void FinishSession(DaemonSession* s) {
  if (s->dispatcher) s->dispatcher->ReleaseAll();
  if (s->module) PELKReleaseModule(s->module);
  if (s->tls) SSL_CTX_free(s->tls);
  delete s;
}

}  // namespace krv
