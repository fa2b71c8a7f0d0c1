// fuzz_wire_reply.cc: the client's decoder of the daemon's replies. A call
// of the slot the input picks, with the caller's arguments built from the
// slot's row (heap buffers of exactly the room each argument offers), is
// answered with the input's bytes as the daemon's reply. Contracts: the
// call returns; outputs stay inside their room (AddressSanitizer) and texts
// end inside it; after the session ends no handle of it is known and
// nothing it kept stays allocated (LeakSanitizer checks each run).
//
// Input: slot, result word, switches, values for the value arguments, then
// the reply payload (with switch bit 0, the whole frame as sent).
// Seeds: replies encoded with the wire codec's writer.

#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "client_call.h"
#include "client_session.h"
#include "fuzz_support.h"
#include "operation_table.h"
#include "wire_codec.h"

namespace {

using krv::ArgKind;
using krv::ArgWord;

constexpr uint32_t kAgentConnection = 5;

// The caller's side of one argument and what is checked after the call.
struct Held {
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  uint8_t *Block(size_t n) {
    blocks.emplace_back(new uint8_t[n == 0 ? 1 : n]());
    return blocks.back().get();
  }
};

std::string Frame(uint16_t slot, uint32_t result, const std::string &payload) {
  krv::FrameHeader h;
  h.type = KRV_FRAME_CALL_REPLY;
  h.slot = slot;
  h.length = static_cast<uint32_t>(payload.size());
  h.result = result;
  uint8_t header[KRV_WIRE_HEADER_SIZE];
  krv::EncodeHeader(h, header);
  return std::string(reinterpret_cast<char *>(header), sizeof header) + payload;
}

void WriteSeeds() {
  // Replies of slots with a word, a text and a blob output, as the daemon
  // encodes them.
  for (uint32_t slot = 0; slot < 64; ++slot) {
    const krv::OperationRow *row = krv::FindOperation(slot);
    if (row == nullptr || row->argCount == 0) continue;
    std::vector<uint8_t> payload;
    krv::Writer out(&payload);
    for (int i = 0; i < row->argCount; ++i) {
      const krv::ArgSpec &a = row->args[i];
      switch (a.kind) {
        case ArgKind::kValueByRef:
        case ArgKind::kConnNew:
        case ArgKind::kConnRelease: out.U32(kAgentConnection); break;
        case ArgKind::kWordOut:
        case ArgKind::kWordInOut: out.Word(3, a.size); break;
        case ArgKind::kTextInOut: out.Text("ab"); break;
        case ArgKind::kTextOut: out.U8(1); out.Text("name"); break;
        case ArgKind::kDataOut:
        case ArgKind::kSizedOut: out.Blob("data", 4); break;
        case ArgKind::kHeldRecord: out.U8(1); break;
        case ArgKind::kGrownBuffer: out.U8(0); break;
        default: break;
      }
    }
    std::string seed = {static_cast<char>(slot), 0, 0, 0, 0, 0};
    seed += std::string(11, '\x04');
    seed.append(reinterpret_cast<char *>(payload.data()), payload.size());
    fuzz::WriteSeed(std::to_string(slot).c_str(), seed);
  }
}

}  // namespace

KRV_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 256 * 1024) return 0;
  fuzz::Input in(data, size);
  const uint32_t slot = in.Byte() % 64;
  const uint32_t result = in.U16() | in.U16() << 16;
  const uint8_t switches = in.Byte();
  const krv::OperationRow *row = krv::FindOperation(slot);
  if (row == nullptr || row->argCount == 0) return 0;
  uint8_t values[krv::kMaxOperationArgs];
  for (uint8_t &v : values) v = in.Byte() % 64;
  const std::string payload = in.Rest();

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fuzz::Broken("socketpair");
  int room = 4 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  const std::string reply = (switches & 1) ? payload : Frame(static_cast<uint16_t>(slot), result, payload);
  if (!reply.empty() && write(fds[1], reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
    fuzz::Broken("write");
  shutdown(fds[1], SHUT_WR);

  auto session = std::make_shared<krv::ClientSession>();
  session->stream = std::make_unique<krv::Stream>(fds[0]);
  session->secure = true;
  const uint32_t handle = krv::NewHandle(session, kAgentConnection);

  // The caller's arguments: values first (lengths refer to them), then the
  // buffers; switch bits 1-7 leave pointers of those arguments null.
  Held held;
  ArgWord w[krv::kMaxOperationArgs] = {};
  uint32_t handleWord = handle;
  std::vector<std::pair<char *, size_t>> texts;  // (buffer, room) to check
  std::vector<void **> grown;
  for (int i = 0; i < row->argCount; ++i) {
    const krv::ArgSpec &a = row->args[i];
    if (a.kind == ArgKind::kValue || a.kind == ArgKind::kValueByRef) w[i] = values[i];
    if (a.kind == ArgKind::kConn || a.kind == ArgKind::kConnUnused) w[i] = handle;
  }
  for (int i = 0; i < row->argCount; ++i) {
    const krv::ArgSpec &a = row->args[i];
    const bool null = i > 0 && (switches >> (1 + i % 7) & 1) != 0;
    switch (a.kind) {
      case ArgKind::kConnNew:
      case ArgKind::kConnRelease:
        w[i] = reinterpret_cast<uintptr_t>(&handleWord);
        break;
      case ArgKind::kWordIn:
      case ArgKind::kWordOut:
      case ArgKind::kWordInOut: {
        uint8_t *word = held.Block(a.size);
        word[0] = values[i];
        w[i] = null ? 0 : reinterpret_cast<uintptr_t>(word);
        break;
      }
      case ArgKind::kText: {
        char *text = reinterpret_cast<char *>(held.Block(5));
        std::memcpy(text, "text", 5);
        w[i] = null ? 0 : reinterpret_cast<uintptr_t>(text);
        break;
      }
      case ArgKind::kTextInOut: {
        char *text = reinterpret_cast<char *>(held.Block(4));
        std::memcpy(text, "abc", 4);
        texts.emplace_back(text, 4);
        w[i] = null ? 0 : reinterpret_cast<uintptr_t>(text);
        break;
      }
      case ArgKind::kTextOut: {
        char *text = reinterpret_cast<char *>(held.Block(a.size));
        texts.emplace_back(text, a.size);
        w[i] = null ? 0 : reinterpret_cast<uintptr_t>(text);
        break;
      }
      case ArgKind::kNameList: {
        uint8_t *list = held.Block(8);
        list[0] = 8;
        w[i] = null ? 0 : reinterpret_cast<uintptr_t>(list);
        break;
      }
      case ArgKind::kRecordIn:
        w[i] = null ? 0 : reinterpret_cast<uintptr_t>(held.Block(a.size));
        break;
      case ArgKind::kAuth: {
        uint8_t *auth = held.Block(6);
        auth[0] = 4;
        std::memcpy(auth + 2, "pass", 4);
        w[i] = null ? 0 : reinterpret_cast<uintptr_t>(auth);
        break;
      }
      case ArgKind::kDataIn:
      case ArgKind::kDataOut:
        w[i] = null ? 0 : reinterpret_cast<uintptr_t>(held.Block(a.ref >= 0 ? w[a.ref] : 0));
        break;
      case ArgKind::kSizedOut: {
        // The room is the value of the in/out word it refers to.
        const uint8_t *ref = a.ref >= 0 ? reinterpret_cast<const uint8_t *>(w[a.ref]) : nullptr;
        w[i] = null ? 0 : reinterpret_cast<uintptr_t>(held.Block(ref != nullptr ? ref[0] : 0));
        break;
      }
      case ArgKind::kActionArg: {
        uint8_t *arg = held.Block(9);
        std::memcpy(arg, "/a/b", 5);
        w[i] = null ? 0 : reinterpret_cast<uintptr_t>(arg);
        break;
      }
      case ArgKind::kHeldRecord:
      case ArgKind::kGrownBuffer: {
        void **pointer = reinterpret_cast<void **>(held.Block(sizeof(void *)));
        if (a.kind == ArgKind::kGrownBuffer) grown.push_back(pointer);
        w[i] = null ? 0 : reinterpret_cast<uintptr_t>(pointer);
        break;
      }
      default:
        break;
    }
  }
  krv::CallOperation(slot, w);

  for (const auto &text : texts)
    fuzz::Expect(std::memchr(text.first, '\0', text.second) != nullptr,
                 "an output text ends inside its room");
  {
    std::lock_guard<std::mutex> lock(session->mutex);
    krv::EndSession(session.get());
  }
  std::shared_ptr<krv::ClientSession> found;
  uint32_t agent = 0;
  fuzz::Expect(!krv::LookupHandle(handle, &found, &agent), "no handle of an ended session");
  if (handleWord != handle && handleWord != 0) krv::DropHandle(handleWord);
  for (void **pointer : grown) std::free(*pointer);
  session.reset();
  close(fds[1]);
  return 0;
}
