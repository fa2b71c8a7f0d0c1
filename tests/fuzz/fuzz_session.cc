// fuzz_session.cc: the daemon's session decoder fed a client's bytes. The
// daemon's transport listens on a private local socket (its public entry,
// PELKTransportListenLocal) and serves a stand-in agent module whose every
// operation checks each argument against its slot's row: texts end, name
// lists and records can be read whole, outputs can be written to their
// full room, and a connection handle is one this session was given.
// Contracts: the session ends when the client's bytes do; then the module is
// no longer in use and every connection it opened is released.
//
// Input: the bytes a client sends after connecting.
// Seeds: a bind frame, then calls as the client library encodes them
// (versions 1, 2 with streamed reads, 3 with chained calls).

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "client_call.h"
#include "client_session.h"
#include "fuzz_support.h"
#include "krv_wire.h"
#include "operation_table.h"
#include "pelk_module.h"
#include "pelk_transport.h"
#include "wire_codec.h"

namespace {

using krv::ArgKind;
using krv::ArgWord;

constexpr char kDisplayName[] = "Fuzz File System";
constexpr uint32_t kConnections = 64;

std::mutex g_mutex;
bool g_open[kConnections + 1] = {};
uint8_t g_heldRecord[512];
uint8_t g_heldNames[8] = {8, 0, 'n', 'a', 'm', 'e', 0, 0};

uint32_t OpenCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  uint32_t n = 0;
  for (bool open : g_open) n += open ? 1 : 0;
  return n;
}

// Reads every byte of [p, p + n): AddressSanitizer stops a short buffer.
void Touch(const void *p, size_t n) {
  const volatile uint8_t *b = static_cast<const volatile uint8_t *>(p);
  uint8_t sink = 0;
  for (size_t i = 0; i < n; ++i) sink ^= b[i];
  (void)sink;
}

// Writes n bytes at p, as the agent may.
void Fill(void *p, size_t n) { std::memset(p, 'x', n); }

uint64_t WordAt(const void *p, unsigned width) {
  uint64_t v = 0;
  std::memcpy(&v, p, width);
  return v;
}

// The stand-in agent's one body: checks each argument of `slot` and
// answers 0, or an invalid-connection code for a handle it did not give.
uint32_t Serve(uint32_t slot, const ArgWord *w) {
  const krv::OperationRow *row = krv::FindOperation(slot);
  if (row == nullptr) fuzz::Broken("an operation of an empty slot reached the agent");
  for (int i = 0; i < row->argCount; ++i) {
    const krv::ArgSpec &a = row->args[i];
    void *p = reinterpret_cast<void *>(w[i]);
    switch (a.kind) {
      case ArgKind::kConn: {
        std::lock_guard<std::mutex> lock(g_mutex);
        fuzz::Expect(w[i] >= 1 && w[i] <= kConnections && g_open[w[i]],
                     "a connection handle reaches the agent only from its session");
        break;
      }
      case ArgKind::kConnNew:
        if (p != nullptr) {
          std::lock_guard<std::mutex> lock(g_mutex);
          uint32_t handle = 0;
          for (uint32_t c = 1; c <= kConnections && handle == 0; ++c)
            if (!g_open[c]) handle = c;
          if (handle != 0) g_open[handle] = true;
          std::memcpy(p, &handle, 4);
        }
        break;
      case ArgKind::kConnRelease:
        if (p != nullptr) {
          std::lock_guard<std::mutex> lock(g_mutex);
          uint32_t handle;
          std::memcpy(&handle, p, 4);
          fuzz::Expect(handle >= 1 && handle <= kConnections && g_open[handle],
                       "only a connection of the session is released");
          g_open[handle] = false;
        }
        break;
      case ArgKind::kValueByRef:
        if (p != nullptr) Fill(p, 4);
        break;
      case ArgKind::kWordIn:
        if (p != nullptr) Touch(p, a.size);
        break;
      case ArgKind::kWordOut:
        if (p != nullptr) Fill(p, a.size);
        break;
      case ArgKind::kWordInOut:
        // Written back unchanged: a size word that a sized output refers to
        // must not grow past the room the call came with.
        if (p != nullptr) {
          const uint64_t in = WordAt(p, a.size);
          std::memcpy(p, &in, a.size);
        }
        break;
      case ArgKind::kText:
      case ArgKind::kTextInOut:
        if (p != nullptr) Touch(p, std::strlen(static_cast<const char *>(p)) + 1);
        break;
      case ArgKind::kTextOut:
        if (p != nullptr) {
          Fill(p, a.size - 1u);
          static_cast<char *>(p)[a.size - 1u] = '\0';
        }
        break;
      case ArgKind::kNameList:
        if (p != nullptr) Touch(p, krv::LoadU16(p) < 2 ? 2 : krv::LoadU16(p));
        break;
      case ArgKind::kRecordIn:
        if (p != nullptr) Touch(p, a.size);
        break;
      case ArgKind::kAuth:
        if (p != nullptr) Touch(p, 2u + krv::LoadU16(p));
        break;
      case ArgKind::kDataIn:
        if (p != nullptr) Touch(p, a.ref >= 0 ? static_cast<uint32_t>(w[a.ref]) : 0);
        break;
      case ArgKind::kDataOut:
        if (p != nullptr && a.ref >= 0) {
          Fill(p, static_cast<uint32_t>(w[a.ref]));
          if (a.count >= 0 && w[a.count] != 0) {
            const uint32_t all = static_cast<uint32_t>(w[a.ref]);
            std::memcpy(reinterpret_cast<void *>(w[a.count]), &all, 4);
          }
        }
        break;
      case ArgKind::kSizedOut:
        if (p != nullptr && a.ref >= 0 && w[a.ref] != 0)
          Fill(p, static_cast<uint32_t>(WordAt(reinterpret_cast<void *>(w[a.ref]), 4)));
        break;
      case ArgKind::kActionArg:
        if (p != nullptr && a.ref >= 0) {
          if (krv::ActionTakesText(static_cast<uint32_t>(w[a.ref])))
            Touch(p, std::strlen(static_cast<const char *>(p)) + 1);
          else
            Touch(p, 8);
        }
        break;
      case ArgKind::kHeldRecord:
        if (p != nullptr) {
          void *mine = a.size != 0 ? static_cast<void *>(g_heldRecord) : g_heldNames;
          if (a.size > sizeof g_heldRecord) fuzz::Broken("a held record larger than the stand-in's");
          std::memcpy(p, &mine, sizeof mine);
        }
        break;
      default:
        break;
    }
  }
  return 0;
}

// Every slot's operation is one body taking eleven words. The dispatcher
// calls it through the operation's own type, so this file is built without
// the function-type check, and a narrow parameter is read in its low 32
// bits only (the caller leaves the rest of its register undefined).
template <int S>
uint32_t Op(ArgWord a0, ArgWord a1, ArgWord a2, ArgWord a3, ArgWord a4, ArgWord a5, ArgWord a6,
            ArgWord a7, ArgWord a8, ArgWord a9, ArgWord a10) {
  ArgWord w[krv::kMaxOperationArgs] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
  const krv::OperationRow *row = krv::FindOperation(S);
  for (int i = 0; row != nullptr && i < row->paramCount; ++i)
    if (row->params[i] == krv::ParamShape::kNarrow) w[i] &= 0xFFFFFFFFu;
  return Serve(S, w);
}

OperationTable g_table;
ModuleRecord g_record;

template <int... S>
void FillTable(std::integer_sequence<int, S...>) {
  ((krv::FindOperation(S) != nullptr && krv::FindOperation(S)->argCount > 0
        ? (g_table.slots[S].entry = reinterpret_cast<PELKOperation>(&Op<S>),
           g_table.slots[S].operationNumber = static_cast<uint16_t>(S), 0)
        : 0),
   ...);
}

std::string g_socket;
bool g_ready = false;

bool StartDaemon() {
  if (geteuid() != 0) return false;  // the local socket takes root's peers only
  const char *tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/fuzz_session.XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) return false;
  g_socket = dir + "/pelkd.socket";
  static std::string made = dir;
  std::atexit([] {
    unlink(g_socket.c_str());
    rmdir(made.c_str());
  });
  FillTable(std::make_integer_sequence<int, PELK_OPERATION_SLOTS>{});
  std::strcpy(g_record.displayName, kDisplayName);
  std::strcpy(g_record.id, "vorn_FUZZ");
  g_record.idLength = 9;
  g_record.marker = 1;
  g_record.operationCount = PELK_OPERATION_SLOTS;
  g_record.operations = &g_table;
  std::strcpy(g_record.moduleName, "fuzzfs");
  std::strcpy(g_record.systemName, "Linux");
  g_record.flags = 0x20000;
  if (QZKRExportModuleToPELK(&g_record) != 0) fuzz::Broken("the stand-in registers");
  if (PELKTransportListenLocal(g_socket.c_str()) != 0) fuzz::Broken("the daemon listens");
  return true;
}

int Connect() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", g_socket.c_str());
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
    fuzz::Broken("connect to the daemon");
  return fd;
}

uint32_t UseCount() {
  uint32_t count = 0;
  PELKFindModule(kDisplayName, nullptr, &count);
  return count;
}

std::string FrameOf(uint16_t type, uint16_t slot, const std::vector<uint8_t> &payload) {
  krv::FrameHeader h;
  h.type = type;
  h.slot = slot;
  h.length = static_cast<uint32_t>(payload.size());
  uint8_t header[KRV_WIRE_HEADER_SIZE];
  krv::EncodeHeader(h, header);
  return std::string(reinterpret_cast<char *>(header), sizeof header) +
         std::string(payload.begin(), payload.end());
}

// The frame the client library sends for a call of `slot` with simple
// arguments: the call made on a session whose reply is a refusal.
std::string ClientCall(uint32_t slot) {
  const krv::OperationRow *row = krv::FindOperation(slot);
  if (row == nullptr || row->argCount == 0) return "";
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return "";
  const std::string refusal = FrameOf(KRV_FRAME_CALL_REPLY, static_cast<uint16_t>(slot), {});
  if (write(fds[1], refusal.data(), refusal.size()) < 0) return "";
  auto session = std::make_shared<krv::ClientSession>();
  session->stream = std::make_unique<krv::Stream>(fds[0]);
  session->secure = true;
  const uint32_t handle = krv::NewHandle(session, 1);
  uint32_t handleWord = handle;
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  auto block = [&](size_t n, const char *text = "") {
    blocks.emplace_back(new uint8_t[n < 16 ? 16 : n]());
    std::memcpy(blocks.back().get(), text, std::strlen(text) + 1);
    return reinterpret_cast<uintptr_t>(blocks.back().get());
  };
  ArgWord w[krv::kMaxOperationArgs] = {};
  for (int i = 0; i < row->argCount; ++i) {
    const krv::ArgSpec &a = row->args[i];
    switch (a.kind) {
      case ArgKind::kConn:
      case ArgKind::kConnUnused: w[i] = handle; break;
      case ArgKind::kConnNew:
      case ArgKind::kConnRelease: w[i] = reinterpret_cast<uintptr_t>(&handleWord); break;
      case ArgKind::kValue:
      case ArgKind::kValueByRef: w[i] = 4; break;
      case ArgKind::kText:
      case ArgKind::kTextInOut:
      case ArgKind::kActionArg: w[i] = block(16, "/vol/dir"); break;
      case ArgKind::kNameList: w[i] = block(16, "\x0a"); break;
      case ArgKind::kAuth: w[i] = block(16, "\x04"); break;
      case ArgKind::kHeldRecord:
      case ArgKind::kGrownBuffer: w[i] = block(sizeof(void *)); break;
      case ArgKind::kWordIn:
      case ArgKind::kWordInOut: w[i] = block(8, "\x04"); break;
      default: w[i] = block(a.size + 64u); break;
    }
  }
  krv::CallOperation(slot, w);
  {
    std::lock_guard<std::mutex> lock(session->mutex);
    krv::EndSession(session.get());
  }
  std::string sent;
  char buffer[65536];
  ssize_t got;
  shutdown(fds[1], SHUT_WR);
  while ((got = read(fds[1], buffer, sizeof buffer)) > 0) sent.append(buffer, got);
  close(fds[1]);
  return sent;
}

std::string Bind() {
  std::vector<uint8_t> payload;
  krv::Writer out(&payload);
  out.U32(KRV_WIRE_VERSION_CALLS);
  out.Text(kDisplayName);
  return FrameOf(KRV_FRAME_BIND, 0, payload);
}

// A bind of version 2 with streamed reads: 65,535-byte reads, a window of
// three of them.
std::string BindStreams() {
  std::vector<uint8_t> payload;
  krv::Writer out(&payload);
  out.U32(2);
  out.Text(kDisplayName);
  out.U32(65535);
  out.U32(3 * 65551);
  return FrameOf(KRV_FRAME_BIND, 0, payload);
}

// A bind of version 3 (chained calls), asking for streamed reads as well.
std::string BindChains() {
  std::vector<uint8_t> payload;
  krv::Writer out(&payload);
  out.U32(3);
  out.Text(kDisplayName);
  out.U32(65535);
  out.U32(3 * 65551);
  return FrameOf(KRV_FRAME_BIND, 0, payload);
}

// The same call sent as another kind of call frame (chained, ahead).
std::string As(uint16_t type, std::string frame) {
  if (frame.size() >= KRV_WIRE_HEADER_SIZE) {
    frame[4] = static_cast<char>(type);
    frame[5] = 0;
  }
  return frame;
}
std::string Chained(std::string frame) { return As(KRV_FRAME_CALL_CHAINED, std::move(frame)); }

void WriteSeeds() {
  std::string all = Bind();
  for (uint32_t slot = 0; slot < PELK_OPERATION_SLOTS; ++slot) {
    const std::string call = ClientCall(slot);
    if (call.empty()) continue;
    fuzz::WriteSeed(std::to_string(slot).c_str(), Bind() + ClientCall(52) + call);
    all += call;
  }
  fuzz::WriteSeed("all", all);
  // Streamed reads: an open starts them, a confirmation and a call follow.
  fuzz::WriteSeed("streams", BindStreams() + ClientCall(52) + ClientCall(6) +
                                 FrameOf(KRV_FRAME_CREDIT, 0, {}) + ClientCall(10) +
                                 ClientCall(27));
  // Chained calls: an open for restore, then a write and a close chained to
  // it, and one of a call that takes no handle.
  fuzz::WriteSeed("chains", BindChains() + ClientCall(52) + ClientCall(7) +
                                Chained(ClientCall(11)) + Chained(ClientCall(27)) +
                                Chained(ClientCall(13)));
  // A stop code, then calls sent ahead.
  krv::FrameHeader stop;
  stop.type = KRV_FRAME_STOP_CODE;
  stop.result = 0xFFFDFFCAu;
  uint8_t raw[KRV_WIRE_HEADER_SIZE];
  krv::EncodeHeader(stop, raw);
  fuzz::WriteSeed("ahead", BindChains() + ClientCall(52) +
                               std::string(reinterpret_cast<char *>(raw), sizeof raw) +
                               As(KRV_FRAME_CALL_AHEAD, ClientCall(7)) + Chained(ClientCall(11)) +
                               As(KRV_FRAME_CALL_AHEAD, ClientCall(27)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_ready = StartDaemon();
  if (!g_ready) std::fprintf(stderr, "fuzz_session: needs root for the daemon's socket; runs idle\n");
  if (fuzz::SeedDir() != nullptr) WriteSeeds();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!g_ready || size > 256 * 1024) return 0;
  const int fd = Connect();
  int room = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  // The daemon's replies are read as they come, so neither side waits on a
  // full socket.
  std::thread reader([fd] {
    char buffer[65536];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
  });
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the daemon ended the session early
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  reader.join();
  close(fd);
  // The session is over once the daemon closed its side; it must have let
  // go of the module and released every connection it opened.
  for (int i = 0; i < 2000 && (UseCount() != 0 || OpenCount() != 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  fuzz::Expect(UseCount() == 0, "the module is free after the session");
  fuzz::Expect(OpenCount() == 0, "every connection of the session is released");
  return 0;
}
