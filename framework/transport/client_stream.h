// client_stream.h: the client's side of streamed reads (wire version 2).
//
// After an open for backup the daemon reads the data set ahead and sends
// each read's outputs as a stream frame. The client keeps them, per data
// set, in the order they came, and answers the caller's ReadDataSet from
// them: a read of the agreed size takes one whole read's outputs (count,
// bytes and result exactly as the agent gave them); a read of another
// size takes bytes in stream order, as the agent's read would (it delivers
// the data set's stream in order, fewer bytes than asked only at its end).
// Each stream has its own window: the client confirms the frames of the
// live stream it took or dropped, and the daemon keeps at most the
// window's bytes of it unconfirmed. The client confirms before it waits
// for a frame, so neither side waits for the other.
//
// A stream is live from the open's reply until its last read (fewer bytes
// than asked, or a failure) arrived or the client sent any other call: the
// daemon stops at that call, and every stream frame it sent before comes
// ahead of the call's reply. Kept frames stay usable after that; a read
// needing more then goes to the daemon as a call.
//
// Everything here is guarded by the session's mutex.

#ifndef FRAMEWORK_TRANSPORT_CLIENT_STREAM_H_
#define FRAMEWORK_TRANSPORT_CLIENT_STREAM_H_

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "operation_table.h"
#include "wire_codec.h"

namespace krv {

struct ClientSession;

// The outputs of one read the daemon made ahead.
struct StreamChunk {
  uint32_t result = 0;
  bool outputs = false;        // false: the read never reached the agent
  bool last = false;           // fewer bytes than asked, or a failure
  uint32_t count = 0;          // data bytes
  size_t taken = 0;            // data bytes already handed to the caller
  std::vector<uint8_t> payload;  // the frame's payload; data at kChunkDataAt
};

// A call sent without waiting for its reply (a close, an open or a write
// the caller takes the result of later). Replies come in the order of the
// calls, so the first reply that is not the one a call waits for belongs to
// the oldest owed. A call with outputs keeps the caller's words and its
// reply, applied when the caller takes the result.
struct OwedReply {
  uint32_t slot = 0;
  uint32_t connection = 0;     // the agent's
  uint32_t handle = 0;         // the call's second word (a chained call's:
                               // the handle its open gave, once known)
  bool chained = false;
  bool chainWrite = false;     // a chained write (sent so, or made for one)
  bool arrived = false;
  uint32_t result = 0;
  bool outputs = false;        // words, pre and reply are kept
  ArgWord words[kMaxOperationArgs] = {};
  uint64_t pre[kMaxOperationArgs] = {};
  std::vector<uint8_t> reply;
};

// The handle the connection's last open gave (valid: it succeeded), as
// chained calls take it, and whether a chained write to it failed.
struct LastOpen {
  bool valid = false;
  uint32_t connection = 0;
  uint32_t handle = 0;
  bool writeFailed = false;
};

struct ClientStreams {
  uint32_t readSize = 0;       // agreed at the bind; 0: no streamed reads
  uint32_t window = 0;
  bool live = false;           // the daemon may still send frames of liveKey
  uint64_t liveKey = 0;
  std::map<uint64_t, std::deque<StreamChunk>> kept;  // per (connection, handle)
  uint64_t untold = 0;         // of the live stream: payload bytes taken or dropped,
                               // not confirmed yet
  std::vector<std::vector<uint8_t>> spare;           // payload buffers for reuse
  std::deque<OwedReply> owed;  // oldest first; kept until the caller takes it
  LastOpen lastOpen;           // of the replies read so far
};

// Forgets every stream (a new bind, or the session's end).
void ResetStreams(ClientStreams* streams);

// Reads frames until the reply a call waits for: stream frames are kept
// and the replies owed to calls sent without waiting are noted first. The
// reply's payload is left in *payload. False when the stream broke or a
// frame is malformed.
bool ReadCallReply(ClientSession* session, FrameHeader* header, std::vector<uint8_t>* payload);

// Sends the calls held to go out with the next frame (nothing when none
// is held). False when the link failed.
bool SendOutgoing(ClientSession* session);

// Reads frames until the oldest owed reply not arrived yet did, or until
// every owed reply did. False when the stream broke or a frame is
// malformed.
bool AwaitOwedReply(ClientSession* session);
bool AwaitOwedReplies(ClientSession* session);

// The confirmation a call's request header carries; resets the count.
uint32_t TakeUntold(ClientStreams* streams);

// Serves a ReadDataSet call (slot 10, the caller's words w) from the kept
// frames of its data set. kNotKept: nothing of it is kept or coming, the
// call goes to the daemon. kServed: *rc and the caller's outputs are set.
// kShort: *taken bytes were put at the front of the caller's buffer and the
// rest must be read by a call (the stream stopped before them).
enum class StreamServe : uint8_t { kNotKept, kServed, kShort };
StreamServe ServeStreamedRead(ClientSession* session, uint32_t connection, const ArgWord* w,
                              uint32_t* rc, uint32_t* taken);

// After the reply to a call the session sent: the live stream has ended;
// a successful open for backup starts the next, a close or a release drops
// what is kept of the data sets it ended; an open is what chained calls
// after it take. `reply`: the reply's payload.
void AfterCallReply(ClientSession* session, uint32_t slot, uint32_t connection, const ArgWord* w,
                    uint32_t rc, const std::vector<uint8_t>& reply);

}  // namespace krv

#endif  // FRAMEWORK_TRANSPORT_CLIENT_STREAM_H_
