// client_stream.cc: see client_stream.h.

#include "client_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "client_session.h"
#include "krv_wire.h"

namespace krv {
namespace {

// A stream frame's payload: u32 connection, u32 handle, then the read's
// outputs: u32 count, u32 byte count, the bytes.
constexpr size_t kChunkKeyBytes = 8;
constexpr size_t kChunkDataAt = 16;
// Payload buffers kept for reuse: enough for a window of reads in flight
// without holding a second window's worth.
constexpr size_t kSpareBuffers = 4;

uint64_t Key(uint32_t connection, uint32_t handle) {
  return (static_cast<uint64_t>(connection) << 32) | handle;
}

std::vector<uint8_t> SpareBuffer(ClientStreams* st) {
  if (st->spare.empty()) return {};
  std::vector<uint8_t> b = std::move(st->spare.back());
  st->spare.pop_back();
  return b;
}

// The front frame of a queue is used up or dropped. The window is the live
// stream's: only its frames free room the daemon counts.
void PopChunk(ClientStreams* st, uint64_t key, std::deque<StreamChunk>* queue) {
  StreamChunk& c = queue->front();
  if (st->live && st->liveKey == key) st->untold += c.payload.size();
  if (st->spare.size() < kSpareBuffers) st->spare.push_back(std::move(c.payload));
  queue->pop_front();
}

void Drop(ClientStreams* st, uint64_t key) {
  auto it = st->kept.find(key);
  if (it == st->kept.end()) return;
  while (!it->second.empty()) PopChunk(st, key, &it->second);
  st->kept.erase(it);
}

// Keeps a stream frame; false when it is malformed or no stream was agreed.
bool KeepChunk(ClientStreams* st, const FrameHeader& h, std::vector<uint8_t>* payload) {
  if (st->readSize == 0 || h.slot != kReadSlot || payload->size() < kChunkKeyBytes) return false;
  StreamChunk c;
  c.result = h.result;
  const uint8_t* p = payload->data();
  uint64_t key = Key(LoadU32(p), LoadU32(p + 4));
  if (payload->size() == kChunkKeyBytes) {
    if (h.result == 0) return false;  // a read refused before the agent has a code
    c.last = true;
  } else {
    if (payload->size() < kChunkDataAt) return false;
    c.outputs = true;
    c.count = LoadU32(p + 8);
    uint32_t bytes = LoadU32(p + 12);
    if (bytes != c.count || c.count > st->readSize || payload->size() != kChunkDataAt + bytes)
      return false;
    c.last = h.result != 0 || c.count < st->readSize;
  }
  c.payload = std::move(*payload);
  *payload = SpareBuffer(st);
  if (c.last && st->live && st->liveKey == key) st->live = false;
  st->kept[key].push_back(std::move(c));
  return true;
}

// Tells the daemon the room freed, when half the window is.
bool MaybeConfirm(ClientSession* s) {
  ClientStreams& st = s->streams;
  if (!st.live || st.untold < std::max<uint32_t>(1, st.window / 2)) return true;
  if (!SendOutgoing(s)) return false;
  FrameHeader h;
  h.type = KRV_FRAME_CREDIT;
  h.result = TakeUntold(&st);
  uint8_t raw[KRV_WIRE_HEADER_SIZE];
  EncodeHeader(h, raw);
  return s->stream->WriteAll(raw, sizeof raw);
}

}  // namespace

void ResetStreams(ClientStreams* st) {
  st->live = false;
  st->liveKey = 0;
  st->kept.clear();
  st->untold = 0;
  st->readSize = 0;
  st->window = 0;
  st->owed.clear();
  st->lastOpen = LastOpen{};
}

uint32_t TakeUntold(ClientStreams* st) {
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(st->untold, UINT32_MAX));
  st->untold -= n;
  return n;
}

namespace {

OwedReply* FirstOwed(ClientStreams* st) {
  for (OwedReply& o : st->owed)
    if (!o.arrived) return &o;
  return nullptr;
}

// A frame read: a stream frame is kept, an owed reply noted; any other
// frame is left in *payload and true returned with *other set.
bool NoteFrame(ClientSession* s, const FrameHeader& header, std::vector<uint8_t>* payload,
               bool* other) {
  *other = false;
  if (header.type == KRV_FRAME_STREAM) return KeepChunk(&s->streams, header, payload);
  OwedReply* owed = FirstOwed(&s->streams);
  if (!owed) {
    *other = true;
    return true;
  }
  if (header.type != KRV_FRAME_CALL_REPLY || header.slot != owed->slot) return false;
  owed->arrived = true;
  owed->result = header.result;
  if (owed->outputs) owed->reply = *payload;
  const LastOpen& open = s->streams.lastOpen;
  if (owed->chained && open.valid && open.connection == owed->connection)
    owed->handle = open.handle;
  if (owed->chainWrite && header.result != 0) s->streams.lastOpen.writeFailed = true;
  const ArgWord words[kMaxOperationArgs] = {owed->connection, owed->handle};
  AfterCallReply(s, owed->slot, owed->connection, words, header.result, *payload);
  return true;
}

bool ReadOneFrame(ClientSession* s, FrameHeader* header, std::vector<uint8_t>* payload,
                  bool* other) {
  return s->stream->ReadFrame(header, payload) && NoteFrame(s, *header, payload, other);
}

// Reads the next frame while a read of `key` waits with `room` bytes left
// in the caller's buffer: a frame of that data set that fits goes straight
// into dest (1, with its result, byte count and whether it was the last);
// any other is kept or noted (0). -1 when the stream broke or a frame is
// malformed.
int ReadIntoCaller(ClientSession* s, uint64_t key, uint8_t* dest, uint32_t room, uint32_t* result,
                   uint32_t* n, bool* last) {
  ClientStreams& st = s->streams;
  FrameHeader h;
  // Only the header and the read's counts into the stream's buffer: the
  // data is received straight into dest.
  if (!s->stream->ReadHeader(&h, KRV_WIRE_MAX_PAYLOAD, KRV_WIRE_HEADER_SIZE + kChunkDataAt))
    return -1;
  std::vector<uint8_t> payload = SpareBuffer(&st);
  size_t have = 0;
  if (h.type == KRV_FRAME_STREAM && h.slot == kReadSlot && h.length >= kChunkDataAt &&
      h.length - kChunkDataAt <= std::min(room, st.readSize)) {
    uint8_t prefix[kChunkDataAt];
    if (!s->stream->ReadExact(prefix, sizeof prefix)) return -1;
    const uint32_t count = LoadU32(prefix + 8);
    const uint32_t bytes = LoadU32(prefix + 12);
    if (Key(LoadU32(prefix), LoadU32(prefix + 4)) == key && bytes == count &&
        kChunkDataAt + bytes == h.length) {
      if (!s->stream->ReadExact(dest, bytes)) return -1;
      const bool isLive = st.live && st.liveKey == key;
      if (isLive) st.untold += h.length;
      *result = h.result;
      *n = bytes;
      *last = h.result != 0 || bytes < st.readSize;
      if (*last && isLive) st.live = false;
      if (st.spare.size() < kSpareBuffers) st.spare.push_back(std::move(payload));
      return 1;
    }
    if (payload.size() < sizeof prefix) payload.resize(sizeof prefix);
    std::memcpy(payload.data(), prefix, sizeof prefix);
    have = sizeof prefix;
  }
  bool other = false;
  if (!s->stream->ReadPayload(h, &payload, have) || !NoteFrame(s, h, &payload, &other) || other)
    return -1;
  if (st.spare.size() < kSpareBuffers) st.spare.push_back(std::move(payload));
  return 0;
}

}  // namespace

bool SendOutgoing(ClientSession* s) {
  if (s->outgoing.empty()) return true;
  bool ok = s->stream->WriteAll(s->outgoing.data(), s->outgoing.size());
  s->outgoing.clear();
  return ok;
}

bool ReadCallReply(ClientSession* s, FrameHeader* header, std::vector<uint8_t>* payload) {
  bool other = false;
  while (!other)
    if (!ReadOneFrame(s, header, payload, &other)) return false;
  return true;
}

bool AwaitOwedReply(ClientSession* s) {
  FrameHeader h;
  std::vector<uint8_t> payload = SpareBuffer(&s->streams);
  bool other = false;
  bool ok = true;
  const OwedReply* wanted = FirstOwed(&s->streams);
  while (ok && wanted && !wanted->arrived) ok = ReadOneFrame(s, &h, &payload, &other) && !other;
  if (s->streams.spare.size() < kSpareBuffers) s->streams.spare.push_back(std::move(payload));
  return ok;
}

bool AwaitOwedReplies(ClientSession* s) {
  bool ok = true;
  while (ok && FirstOwed(&s->streams)) ok = AwaitOwedReply(s);
  return ok;
}

StreamServe ServeStreamedRead(ClientSession* s, uint32_t connection, const ArgWord* w,
                              uint32_t* rc, uint32_t* taken) {
  ClientStreams& st = s->streams;
  const uint32_t want = static_cast<uint32_t>(w[2]);
  uint32_t* got = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(w[3]));
  uint8_t* buf = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(w[4]));
  // Calls the agent answers without reading go to it as they are.
  if (st.readSize == 0 || !got || !buf || want == 0 || want > KRV_WIRE_MAX_DATA)
    return StreamServe::kNotKept;
  const uint64_t key = Key(connection, static_cast<uint32_t>(w[1]));
  auto coming = [&] { return st.live && st.liveKey == key; };
  // A call held to go out must reach the daemon before this read is
  // served: it may end the stream (a close of this data set does).
  if (!SendOutgoing(s)) {
    s->broken = true;
    *rc = KRV_ERR_LINK_LOST;
    return StreamServe::kServed;
  }
  if (!st.kept.count(key) && !coming()) return StreamServe::kNotKept;

  uint32_t have = 0;
  *rc = 0;
  for (;;) {
    auto it = st.kept.find(key);
    if (it == st.kept.end() || it->second.empty()) {
      if (coming()) {
        // The daemon owes the next read: wait for its frame, once the room
        // freed so far is confirmed (else both sides could wait).
        if (!MaybeConfirm(s)) {
          s->broken = true;
          *rc = KRV_ERR_LINK_LOST;
          return StreamServe::kServed;
        }
        uint32_t result = 0, n = 0;
        bool last = false;
        int direct = ReadIntoCaller(s, key, buf + have, want - have, &result, &n, &last);
        if (direct < 0) {
          s->broken = true;
          *rc = KRV_ERR_LINK_LOST;
          return StreamServe::kServed;
        }
        if (direct == 0) continue;
        have += n;
        if (last) {
          *got = have;
          *rc = result;
          break;
        }
        if (have == want) {
          *got = have;
          break;
        }
        continue;
      }
      if (it != st.kept.end()) st.kept.erase(it);
      if (have == 0) return StreamServe::kNotKept;
      *taken = have;
      return StreamServe::kShort;
    }
    StreamChunk& c = it->second.front();
    if (!c.outputs) {
      // A read that never reached the agent: the bytes before it now, its
      // code (with the caller's count left as it was) at the next read.
      if (have != 0) {
        *got = have;
      } else {
        *rc = c.result;
        PopChunk(&st, key, &it->second);
      }
      break;
    }
    uint32_t take = std::min<uint32_t>(c.count - static_cast<uint32_t>(c.taken), want - have);
    std::memcpy(buf + have, c.payload.data() + kChunkDataAt + c.taken, take);
    c.taken += take;
    have += take;
    if (c.taken == c.count) {
      const bool last = c.last;
      const uint32_t result = c.result;
      PopChunk(&st, key, &it->second);
      if (last) {
        *got = have;
        *rc = result;
        break;
      }
    }
    if (have == want) {
      *got = have;
      break;
    }
  }
  auto it = st.kept.find(key);
  if (it != st.kept.end() && it->second.empty() && !coming()) st.kept.erase(it);
  if (!MaybeConfirm(s)) {
    s->broken = true;
    *rc = KRV_ERR_LINK_LOST;
  }
  return StreamServe::kServed;
}

void AfterCallReply(ClientSession* s, uint32_t slot, uint32_t connection, const ArgWord* w,
                    uint32_t rc, const std::vector<uint8_t>& reply) {
  ClientStreams& st = s->streams;
  st.live = false;
  if (OpensDataSet(slot)) {
    st.lastOpen.valid = rc == 0 && reply.size() == 4;
    st.lastOpen.writeFailed = false;
    st.lastOpen.connection = connection;
    st.lastOpen.handle = st.lastOpen.valid ? LoadU32(reply.data()) : 0;
  }
  if (st.readSize == 0) return;
  if (slot == kCloseSlot && rc == 0) Drop(&st, Key(connection, static_cast<uint32_t>(w[1])));
  if (slot == kReleaseSlot) {
    for (auto it = st.kept.begin(); it != st.kept.end();) {
      auto next = std::next(it);
      if ((it->first >> 32) == connection) Drop(&st, it->first);
      it = next;
    }
  }
  // The daemon starts reading ahead when the open succeeded and its reply
  // carries the handle; the first read's frame follows the reply.
  if (slot == kOpenForBackupSlot && rc == 0 && reply.size() == 4 && w[3]) {
    uint64_t key = Key(connection, *reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(w[3])));
    Drop(&st, key);
    st.live = true;
    st.liveKey = key;
    st.untold = 0;  // the daemon counts the new stream's window from 0
  }
}

}  // namespace krv
