// session_stream.cc: see session_stream.h.

#include "session_stream.h"

#include <poll.h>

#include <cerrno>

#include "krv_wire.h"
#include "operation_table.h"
#include "session.h"
#include "wire_codec.h"

namespace krv {
namespace {

// True when the client has sent something (or the link ended).
bool ClientSent(DaemonSession* s) {
  if (s->stream->Buffered()) return true;
  pollfd p{s->stream->fd(), POLLIN, 0};
  int rc;
  do rc = poll(&p, 1, 0);
  while (rc < 0 && errno == EINTR);
  return rc != 0;
}

// Reads ahead once and appends the stream frame to *frame, but for the
// read's data, which *tail names.
void AppendRead(DaemonSession* s, std::vector<uint8_t>* frame, ReplyTail* tail) {
  StreamedReads& r = s->reads;
  const size_t at = frame->size();
  frame->resize(at + KRV_WIRE_HEADER_SIZE);
  Writer out(frame);
  out.U32(r.connection);
  out.U32(r.handle);
  const size_t outputsAt = frame->size();
  // The read as the client would send it: connection, handle, size, and
  // both output pointers present.
  uint8_t call[14];
  const uint32_t words[3] = {r.connection, r.handle, r.readSize};
  for (int w = 0; w < 3; ++w)
    for (int i = 0; i < 4; ++i) call[4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
  call[12] = call[13] = 1;
  const uint32_t rc = s->dispatcher->Call(kReadSlot, call, sizeof call, frame, tail);
  bool last = rc != 0 || frame->size() < outputsAt + 4 || LoadU32(frame->data() + outputsAt) < r.readSize;
  FrameHeader h;
  h.length = static_cast<uint32_t>(frame->size() - at - KRV_WIRE_HEADER_SIZE + tail->size);
  h.type = KRV_FRAME_STREAM;
  h.slot = kReadSlot;
  h.result = rc;
  EncodeHeader(h, frame->data() + at);
  r.sent += h.length;
  if (last) r.active = false;
}

}  // namespace

void TakeConfirmation(StreamedReads* r, uint32_t bytes) {
  r->taken = r->sent - r->taken < bytes ? r->sent : r->taken + bytes;
}

void StartStreamAfter(DaemonSession* s, uint32_t slot, uint32_t rc, const uint8_t* request,
                      size_t requestSize, std::vector<uint8_t>* frame, size_t replyAt,
                      ReplyTail* tail) {
  *tail = ReplyTail{};
  StreamedReads& r = s->reads;
  const size_t replyPayload = frame->size() - replyAt - KRV_WIRE_HEADER_SIZE;
  // The open's outputs are the handle alone; without it (a null pointer)
  // there is nothing to read.
  if (r.readSize == 0 || slot != kOpenForBackupSlot || rc != 0 || replyPayload != 4 ||
      requestSize < 4)
    return;
  r.connection = LoadU32(request);
  r.handle = LoadU32(frame->data() + replyAt + KRV_WIRE_HEADER_SIZE);
  r.active = true;
  // Each stream has its own window: the client confirms only the live
  // stream's frames.
  r.sent = r.taken = 0;
  if (r.WindowOpen()) AppendRead(s, frame, tail);
}

bool StreamWhileQuiet(DaemonSession* s) {
  while (s->reads.WindowOpen() && !ClientSent(s)) {
    s->frame.clear();
    ReplyTail tail;
    AppendRead(s, &s->frame, &tail);
    if (!s->stream->WriteTwo(s->frame.data(), s->frame.size(), tail.data, tail.size)) return false;
  }
  return true;
}

}  // namespace krv
