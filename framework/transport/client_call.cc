// client_call.cc: see client_call.h.

#include "client_call.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "client_session.h"
#include "client_stream.h"
#include "krv_wire.h"
#include "pelk_codes.h"
#include "wire_codec.h"

namespace krv {
namespace {

uint64_t LoadHost(const void* p, unsigned width) {
  switch (width) {
    case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    default: { uint64_t v; std::memcpy(&v, p, 8); return v; }
  }
}

void StoreHost(void* p, uint64_t v, unsigned width) {
  switch (width) {
    case 2: { uint16_t x = static_cast<uint16_t>(v); std::memcpy(p, &x, 2); break; }
    case 4: { uint32_t x = static_cast<uint32_t>(v); std::memcpy(p, &x, 4); break; }
    default: std::memcpy(p, &v, 8); break;
  }
}

template <typename T>
T* Ptr(ArgWord w) { return reinterpret_cast<T*>(static_cast<uintptr_t>(w)); }

size_t ListSize(const void* list) {
  size_t n = LoadU16(list);
  return n < 2 ? 2 : n;
}

size_t GrownSize(const void* p, BufferFormat f) {
  size_t w = LoadU16(p);
  switch (f) {
    case BufferFormat::kSizeWord: return w < 2 ? 2 : w;
    case BufferFormat::kLengthWord: return w + 3;
    default: return 2 + 2 * w;
  }
}

// Puts a buffer the agent produced into the caller's buffer, which is kept
// when it has room and replaced (freed, allocated anew) when not.
bool ApplyGrown(void** caller, const uint8_t* data, uint32_t n, BufferFormat f) {
  if (*caller && GrownSize(*caller, f) >= n) {
    // A size or capacity word states the caller's room: keep it.
    size_t from = f == BufferFormat::kLengthWord ? 0 : 2;
    std::memcpy(static_cast<uint8_t*>(*caller) + from, data + from, n - from);
    return true;
  }
  void* fresh = std::malloc(n);
  if (!fresh) return false;
  std::memcpy(fresh, data, n);
  std::free(*caller);
  *caller = fresh;
  return true;
}

// True when the daemon has closed the stream (or sent something no call
// asked for): with no call under way it has nothing to say.
bool PeerEnded(Stream* stream) {
  if (!stream) return true;
  if (stream->Buffered()) return true;
  pollfd p{stream->fd(), POLLIN | POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0;
}

struct Pre {
  uint64_t value = 0;  // in-value of a word argument, or a text's length
};

// Applies a reply's outputs to the caller's arguments (the daemon sends
// none when it refused the call). `pre`: the in-values the call was encoded
// with. False when the reply does not match the row.
bool ApplyOutputs(const std::shared_ptr<ClientSession>& session, const OperationRow* row, const ArgWord* w,
                  const uint64_t* pre, uint32_t* rcInOut, const std::vector<uint8_t>& reply,
                  uint32_t* word0);

// Calls sent without waiting are held to leave with the session's next
// frame while they stay below this; a larger one leaves at once, so writes
// sent ahead reach the daemon while the caller reads its next data.
constexpr size_t kHeldCallBytes = 64 * 1024;

// Encodes the call, sends it, waits for its reply and applies the
// outputs; or, without `wait`, only sends it: its reply is read with a
// later call's and its outputs applied when the caller takes its result.
// `chained`: the daemon gives it the handle of the session's last open;
// `chainWrite`: it is a write to that open (its failure stops the others).
// REQUIRES: session->mutex held, the session not broken.
uint32_t Exchange(const std::shared_ptr<ClientSession>& session, const OperationRow& rowRef,
                  uint32_t slot, const ArgWord* w, uint32_t agentConn, uint32_t* word0,
                  bool wait = true, bool chained = false, bool chainWrite = false) {
  const OperationRow* row = &rowRef;
  // Encode.
  Pre pre[kMaxOperationArgs];
  std::vector<uint8_t>& frame = session->frame;
  StartFrame(&frame);
  Writer out(&frame);
  for (int i = 0; i < row->argCount; ++i) {
    const ArgSpec& a = row->args[i];
    ArgWord v = w[i];
    switch (a.kind) {
      case ArgKind::kConn:
      case ArgKind::kConnUnused:
        out.U32(agentConn);
        continue;
      case ArgKind::kValue:
      case ArgKind::kValueByRef:
        out.U32(static_cast<uint32_t>(v));
        continue;
      default:
        break;
    }
    out.U8(v ? 1 : 0);
    if (!v) continue;
    switch (a.kind) {
      case ArgKind::kConnRelease:
        out.U32(agentConn);
        break;
      case ArgKind::kWordIn:
      case ArgKind::kWordInOut:
        pre[i].value = LoadHost(Ptr<void>(v), a.size);
        out.Word(pre[i].value, a.size);
        break;
      case ArgKind::kText:
      case ArgKind::kTextInOut:
        pre[i].value = std::strlen(Ptr<char>(v));
        out.Blob(Ptr<char>(v), pre[i].value);
        break;
      case ArgKind::kNameList:
        out.Blob(Ptr<void>(v), ListSize(Ptr<void>(v)));
        break;
      case ArgKind::kRecordIn:
        out.Bytes(Ptr<void>(v), a.size);
        break;
      case ArgKind::kAuth:
        // Room for the rest of the call too: a frame that grew after the
        // credential would leave a copy in the block it gave back.
        frame.reserve(frame.size() + 4u + 2u + LoadU16(Ptr<void>(v)) + 64u);
        out.Blob(Ptr<void>(v), 2u + LoadU16(Ptr<void>(v)));
        break;
      case ArgKind::kDataIn:
        if (w[a.ref] > KRV_WIRE_MAX_DATA) return KRV_ERR_BAD_REQUEST;
        out.Blob(Ptr<void>(v), w[a.ref]);
        break;
      case ArgKind::kDataOut:
        if (w[a.ref] > KRV_WIRE_MAX_DATA) return KRV_ERR_BAD_REQUEST;
        break;
      case ArgKind::kSizedOut:
        if (pre[a.ref].value > KRV_WIRE_MAX_DATA) return KRV_ERR_BAD_REQUEST;
        break;
      case ArgKind::kActionArg:
        if (ActionTakesText(static_cast<uint32_t>(w[a.ref])))
          out.Text(Ptr<char>(v));
        else
          out.U64(LoadHost(Ptr<void>(v), 8));
        break;
      case ArgKind::kHeldRecord:
        if (a.in) {
          void* inner = *Ptr<void*>(v);
          out.U8(inner ? 1 : 0);
          if (inner) out.Blob(inner, a.size ? a.size : ListSize(inner));
        }
        break;
      default:  // out-only pointers: presence is all the daemon needs
        break;
    }
  }
  if (frame.size() > KRV_WIRE_HEADER_SIZE + KRV_WIRE_MAX_PAYLOAD) return KRV_ERR_BAD_REQUEST;

  FrameHeader h;
  // Sent without waiting on a session that chains: a stop code holds it back.
  h.type = chained                    ? KRV_FRAME_CALL_CHAINED
           : !wait && session->chains ? KRV_FRAME_CALL_AHEAD
                                      : KRV_FRAME_CALL;
  h.slot = static_cast<uint16_t>(slot);
  FrameHeader rh;
  std::vector<uint8_t>& reply = session->reply;
  h.result = TakeUntold(&session->streams);
  h.length = static_cast<uint32_t>(frame.size() - KRV_WIRE_HEADER_SIZE);
  EncodeHeader(h, frame.data());
  if (!wait) {
    // Goes out with the caller's next call, in one send (or sooner, when the
    // session must wait for something first); its reply is read after.
    if (session->outgoing.size() + frame.size() < kHeldCallBytes) {
      session->outgoing.insert(session->outgoing.end(), frame.begin(), frame.end());
    } else {
      if (!session->stream->WriteTwo(session->outgoing.data(), session->outgoing.size(),
                                     frame.data(), frame.size()))
        session->broken = true;  // its result, when taken: the link is lost
      session->outgoing.clear();
    }
    OwedReply owed;
    owed.slot = slot;
    owed.connection = agentConn;
    owed.handle = chained ? 0 : static_cast<uint32_t>(w[1]);
    owed.chained = chained;
    owed.chainWrite = chainWrite;
    owed.outputs = true;
    for (int i = 0; i < kMaxOperationArgs; ++i) {
      owed.words[i] = w[i];
      owed.pre[i] = pre[i].value;
    }
    session->streams.owed.push_back(std::move(owed));
    return 0;
  }
  bool exchanged = session->stream->WriteTwo(session->outgoing.data(), session->outgoing.size(),
                                             frame.data(), frame.size());
  session->outgoing.clear();
  exchanged = exchanged && ReadCallReply(session.get(), &rh, &reply);
  // The frame is kept for the session's next call: no credential in it.
  if (row->credential) explicit_bzero(frame.data(), frame.size());
  if (!exchanged || rh.type != KRV_FRAME_CALL_REPLY || rh.slot != slot) {
    session->broken = true;
    return KRV_ERR_LINK_LOST;
  }
  uint32_t rc = rh.result;
  uint64_t in[kMaxOperationArgs];
  for (int i = 0; i < kMaxOperationArgs; ++i) in[i] = pre[i].value;
  if (!ApplyOutputs(session, row, w, in, &rc, reply, word0)) {
    session->broken = true;
    return KRV_ERR_LINK_LOST;
  }
  AfterCallReply(session.get(), slot, agentConn, w, rc, reply);
  return rc;
}

bool ApplyOutputs(const std::shared_ptr<ClientSession>& session, const OperationRow* row, const ArgWord* w,
                  const uint64_t* pre, uint32_t* rcInOut, const std::vector<uint8_t>& reply,
                  uint32_t* word0) {
  uint32_t& rc = *rcInOut;
  bool ok = true;
  if (!reply.empty()) {
    Reader in(reply.data(), reply.size());
    for (int i = 0; i < row->argCount && ok; ++i) {
      const ArgSpec& a = row->args[i];
      ArgWord v = w[i];
      uint32_t u32 = 0;
      const uint8_t* p = nullptr;
      uint32_t n = 0;
      uint8_t state = 0;
      switch (a.kind) {
        case ArgKind::kValueByRef:
          ok = in.U32(&u32);
          continue;
        default:
          break;
      }
      if (!v) continue;
      switch (a.kind) {
        case ArgKind::kConnNew:
          if (!(ok = in.U32(&u32))) break;
          if (rc == 0 && u32 != 0) *word0 = NewHandle(session, u32);
          break;
        case ArgKind::kConnRelease:
          ok = in.U32(&u32);
          break;
        case ArgKind::kWordOut:
        case ArgKind::kWordInOut: {
          uint64_t x = 0;
          if ((ok = in.Word(&x, a.size))) StoreHost(Ptr<void>(v), x, a.size);
          break;
        }
        case ArgKind::kTextInOut:
          if (!(ok = in.Blob(&p, &n))) break;
          if (n > pre[i]) n = static_cast<uint32_t>(pre[i]);  // never longer
          std::memcpy(Ptr<char>(v), p, n);
          Ptr<char>(v)[n] = '\0';
          break;
        case ArgKind::kTextOut:
          if (!(ok = in.U8(&state))) break;
          if (state == 0) break;
          if (!(ok = in.Blob(&p, &n, a.size - 1u))) break;
          std::memcpy(Ptr<char>(v), p, n);
          Ptr<char>(v)[n] = '\0';
          break;
        case ArgKind::kDataOut:
          if (!(ok = in.Blob(&p, &n, static_cast<uint32_t>(w[a.ref])))) break;
          std::memcpy(Ptr<void>(v), p, n);
          break;
        case ArgKind::kSizedOut:
          if (!(ok = in.Blob(&p, &n, static_cast<uint32_t>(pre[a.ref])))) break;
          std::memcpy(Ptr<void>(v), p, n);
          break;
        case ArgKind::kHeldRecord: {
          if (!(ok = in.U8(&state))) break;
          // Copies are kept per job: bits 16 to 30 of the sequence number as
          // it came in, or as it came out of a scan start.
          uint64_t seq = row->args[a.ref].kind == ArgKind::kWordOut
                             ? (w[a.ref] ? LoadHost(Ptr<void>(w[a.ref]), 4) : 0)
                             : pre[a.ref];
          uint32_t job = static_cast<uint32_t>(seq >> 16) & 0x7FFFu;
          void** caller = Ptr<void*>(v);
          if (state == 0) {
            *caller = nullptr;
            auto it = session->held.find(job);
            if (it != session->held.end()) {
              it->second[a.holder].clear();
              if (it->second[0].empty() && it->second[1].empty()) session->held.erase(it);
            }
          } else if (state == 2) {
            if (!(ok = in.Blob(&p, &n))) break;
            if (a.size ? n != a.size : (n < 2 || LoadU16(p) > n)) { ok = false; break; }
            std::vector<uint8_t>& copy = session->held[job][a.holder];
            copy.assign(p, p + n);
            *caller = copy.data();
          } else if (state != 1) {
            ok = false;
          }
          break;
        }
        case ArgKind::kGrownBuffer:
          if (!(ok = in.U8(&state)) || state == 0) break;
          if (!(ok = in.Blob(&p, &n) && n >= 2 && GrownSize(p, a.format) == n)) break;
          if (!ApplyGrown(Ptr<void*>(v), p, n, a.format)) rc = PELK_ERR_NO_MEMORY;
          break;
        default:
          break;
      }
    }
    ok = ok && in.ok() && in.left() == 0;
  }
  return ok;
}

}  // namespace

uint32_t CallOperation(uint32_t slot, const ArgWord* w) {
  const OperationRow* row = FindOperation(slot);
  if (!row || row->argCount == 0) return KRV_ERR_EMPTY_SLOT;

  // The first argument names the session (a handle of ours).
  const ArgSpec& first = row->args[0];
  uint32_t handle = 0;
  uint32_t* word0 = nullptr;
  if (first.kind == ArgKind::kConnNew || first.kind == ArgKind::kConnRelease) {
    word0 = Ptr<uint32_t>(w[0]);
    if (!word0) return KRV_ERR_UNKNOWN_CONNECTION;
    handle = *word0;
  } else {
    handle = static_cast<uint32_t>(w[0]);
  }
  std::shared_ptr<ClientSession> session;
  uint32_t agentConn = 0;
  bool known = LookupHandle(handle, &session, &agentConn);
  bool release = first.kind == ArgKind::kConnRelease;
  if (!known) {
    if (release) *word0 = 0;
    return KRV_ERR_UNKNOWN_CONNECTION;
  }

  std::lock_guard<std::mutex> lock(session->mutex);
  if (release && agentConn == 0) {
    // A session that never logged in: nothing to release in the agent.
    EndSession(session.get());
    *word0 = 0;
    return 0;
  }
  if (session->broken) {
    if (release) {
      EndSession(session.get());
      *word0 = 0;
    }
    return KRV_ERR_LINK_LOST;
  }
  if (row->credential && agentConn == 0 && PeerEnded(session->stream.get())) {
    // The daemon gives a session a bounded time from bind to login and
    // had ended this one (a person took long over the password): the
    // login goes over a new bind.
    uint32_t rc = BindDaemonSession(session.get());
    if (rc != 0) {
      session->broken = true;
      return rc;
    }
  }
  if (row->credential && !session->secure) return KRV_ERR_REFUSED;

  if (slot == kReadSlot && session->streams.readSize != 0) {
    uint32_t rc = 0, taken = 0;
    StreamServe served = ServeStreamedRead(session.get(), agentConn, w, &rc, &taken);
    if (served == StreamServe::kServed) return rc;
    if (served == StreamServe::kShort) {
      // The stream stopped inside this read: the rest comes from a call.
      uint32_t more = 0;
      ArgWord rest[kMaxOperationArgs];
      std::memcpy(rest, w, sizeof rest);
      rest[2] = w[2] - taken;
      rest[3] = ToWord(&more);
      rest[4] = w[4] + taken;
      rc = Exchange(session, *row, slot, rest, agentConn, word0);
      *Ptr<uint32_t>(w[3]) = taken + more;
      return rc;
    }
  }
  uint32_t rc = Exchange(session, *row, slot, w, agentConn, word0);
  if (release) {
    // Releasing the target service ends the session as well.
    EndSession(session.get());
    *word0 = 0;
  }
  return rc;
}

namespace {

// Outputs a call sent without waiting may have: words its caller keeps
// until it takes the result. Anything the client library holds for the
// caller (scan copies, grown buffers, new handles) is never sent so.
bool SendableLater(const OperationRow& row) {
  if (row.argCount == 0 || row.args[0].kind != ArgKind::kConn) return false;
  for (int i = 0; i < row.argCount; ++i) {
    switch (row.args[i].kind) {
      case ArgKind::kConnNew:
      case ArgKind::kConnRelease:
      case ArgKind::kTextInOut:
      case ArgKind::kTextOut:
      case ArgKind::kDataOut:
      case ArgKind::kSizedOut:
      case ArgKind::kHeldRecord:
      case ArgKind::kGrownBuffer:
      case ArgKind::kAuth:
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

uint32_t SendWithoutWaiting(uint32_t slot, const ArgWord* w, bool chained) {
  const OperationRow* row = FindOperation(slot);
  if (!row || !SendableLater(*row) || (chained && !TakesChainedHandle(*row)))
    return KRV_ERR_EMPTY_SLOT;
  std::shared_ptr<ClientSession> session;
  uint32_t agentConn = 0;
  if (!LookupHandle(static_cast<uint32_t>(w[0]), &session, &agentConn))
    return KRV_ERR_UNKNOWN_CONNECTION;
  std::lock_guard<std::mutex> lock(session->mutex);
  if (session->broken) return KRV_ERR_LINK_LOST;
  ArgWord words[kMaxOperationArgs];
  std::memcpy(words, w, sizeof words);
  std::deque<OwedReply>& owed = session->streams.owed;
  const bool chainWrite = chained && slot == kWriteSlot;
  if (chained && !session->chains) {
    // The daemon cannot chain: the handle is needed here, so the replies
    // owed so far are read first, and the call is made as the daemon would
    // make a chained one.
    if (!SendOutgoing(session.get()) || !AwaitOwedReplies(session.get())) {
      session->broken = true;
      return KRV_ERR_LINK_LOST;
    }
    const LastOpen& open = session->streams.lastOpen;
    if (!open.valid || open.connection != agentConn || (chainWrite && open.writeFailed)) {
      OwedReply skipped;
      skipped.slot = slot;
      skipped.connection = agentConn;
      skipped.arrived = true;
      skipped.result = KRV_ERR_SKIPPED;
      owed.push_back(std::move(skipped));
      return 0;
    }
    words[1] = open.handle;
    chained = false;
  }
  if (session->sendAhead)
    return Exchange(session, *row, slot, words, agentConn, nullptr, false, chained, chainWrite);
  // Told to wait for every reply: the call is made now, its result kept.
  OwedReply made;
  made.slot = slot;
  made.connection = agentConn;
  made.result = Exchange(session, *row, slot, words, agentConn, nullptr, true, chained);
  made.arrived = true;
  if (chainWrite && made.result != 0) session->streams.lastOpen.writeFailed = true;
  owed.push_back(std::move(made));
  return 0;
}

uint32_t SetStopCode(uint32_t handle, uint32_t code) {
  std::shared_ptr<ClientSession> session;
  uint32_t agentConn = 0;
  if (!LookupHandle(handle, &session, &agentConn)) return KRV_ERR_UNKNOWN_CONNECTION;
  std::lock_guard<std::mutex> lock(session->mutex);
  if (session->broken) return KRV_ERR_LINK_LOST;
  // Only the daemon can hold back calls sent ahead to it.
  if (!session->chains || !session->sendAhead) return KRV_ERR_EMPTY_SLOT;
  FrameHeader h;
  h.type = KRV_FRAME_STOP_CODE;
  h.result = code;
  uint8_t raw[KRV_WIRE_HEADER_SIZE];
  EncodeHeader(h, raw);
  session->outgoing.insert(session->outgoing.end(), raw, raw + sizeof raw);
  return 0;
}

uint32_t TakeOwedResult(uint32_t handle, uint32_t slot) {
  std::shared_ptr<ClientSession> session;
  uint32_t agentConn = 0;
  if (!LookupHandle(handle, &session, &agentConn)) return KRV_ERR_UNKNOWN_CONNECTION;
  std::lock_guard<std::mutex> lock(session->mutex);
  std::deque<OwedReply>& owed = session->streams.owed;
  auto it = std::find_if(owed.begin(), owed.end(), [&](const OwedReply& o) {
    return (slot == kAnySlot || o.slot == slot) && o.connection == agentConn;
  });
  if (it == owed.end()) return 0;  // nothing was sent without waiting
  while (!it->arrived) {
    if (session->broken || !SendOutgoing(session.get()) || !AwaitOwedReply(session.get())) {
      session->broken = true;
      return KRV_ERR_LINK_LOST;
    }
  }
  uint32_t rc = it->result;
  if (it->outputs &&
      !ApplyOutputs(session, FindOperation(it->slot), it->words, it->pre, &rc, it->reply, nullptr)) {
    session->broken = true;
    rc = KRV_ERR_LINK_LOST;
  }
  owed.erase(it);
  return rc;
}

}  // namespace krv
