// raw_client.cc: see raw_client.h.

#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "krv_wire.h"
#include "test_module.h"

namespace krvtest {

// Opens a local or TCP socket to the daemon, wraps it in a stream and exchanges hand-built frames
// over it. Send and Receive move single frames, and Call pairs them, taking the next frame that
// arrives as the reply. The bind, connect and name type helpers build their payloads with a Writer
// and return the daemon's result, or KRV_ERR_LINK_LOST when no usable reply came. A session runs
// bind first, then Connect, whose handle NameTypes takes.
std::unique_ptr<RawClient> RawClient::Local(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address is zeroed and its last byte is left alone, so the path stays terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  return std::unique_ptr<RawClient>(new RawClient(fd));
}

// One byte goes each way before the first frame: want out, the daemon's answer back. A client is
// returned whatever the answer says, so the caller must look at it; null means the bind, the
// connect or this exchange failed.
std::unique_ptr<RawClient> RawClient::Tcp(uint16_t port, char want, char* answer,
                                           const char* from) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && from) {
    // The source port stays 0, so the kernel picks one and only the address is fixed.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      close(fd);
      return nullptr;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  std::unique_ptr<RawClient> c(new RawClient(fd));
  *answer = 0;
  if (!c->stream().WriteAll(&want, 1) || !c->stream().ReadExact(answer, 1)) return nullptr;
  return c;
}

bool RawClient::Send(uint16_t type, uint16_t slot, const std::vector<uint8_t>& payload) {
  // The payload is placed behind room for the header, so both leave in one buffer: 5 bytes of
  // payload make a frame of 17.
  std::vector<uint8_t> frame(KRV_WIRE_HEADER_SIZE + payload.size());
  if (!payload.empty()) std::memcpy(frame.data() + KRV_WIRE_HEADER_SIZE, payload.data(), payload.size());
  krv::FrameHeader h;
  h.type = type;
  h.slot = slot;
  return stream_->WriteFrame(h, &frame);
}

bool RawClient::Receive(krv::FrameHeader* header, std::vector<uint8_t>* payload) {
  return stream_->ReadFrame(header, payload);
}

// A reply of another type or for another slot counts as a failure, just like a lost link, and *rc
// is then left as it was. The reply payload is read even when the caller passes no vector for it.
bool RawClient::Call(uint16_t slot, const std::vector<uint8_t>& payload, uint32_t* rc,
                     std::vector<uint8_t>* reply) {
  std::vector<uint8_t> scratch;
  krv::FrameHeader h;
  if (!Send(KRV_FRAME_CALL, slot, payload) || !Receive(&h, reply ? reply : &scratch)) return false;
  if (h.type != KRV_FRAME_CALL_REPLY || h.slot != slot) return false;
  *rc = h.result;
  return true;
}

uint32_t RawClient::Bind(const std::string& displayName) {
  std::vector<uint8_t> p;
  krv::Writer w(&p);
  w.U32(KRV_WIRE_VERSION_CALLS);
  w.Text(displayName);
  krv::FrameHeader h;
  std::vector<uint8_t> reply;
  if (!Send(KRV_FRAME_BIND, 0, p) || !Receive(&h, &reply)) return KRV_ERR_LINK_LOST;
  return h.result;
}

uint32_t RawClient::BindStreams(const std::string& displayName, uint32_t readSize,
                               uint32_t window, uint32_t* agreedSize, uint32_t* agreedWindow) {
  std::vector<uint8_t> p;
  krv::Writer w(&p);
  w.U32(2);
  w.Text(displayName);
  w.U32(readSize);
  w.U32(window);
  krv::FrameHeader h;
  std::vector<uint8_t> reply;
  if (!Send(KRV_FRAME_BIND, 0, p) || !Receive(&h, &reply)) return KRV_ERR_LINK_LOST;
  krv::Reader r(reply.data(), reply.size());
  uint32_t flags = 0;
  *agreedSize = *agreedWindow = 0;
  // The three words are read only after a successful bind, and a reply too short for them counts
  // as a lost link. After a refused bind both agreed values stay 0.
  if (h.result == 0 && !(r.U32(&flags) && r.U32(agreedSize) && r.U32(agreedWindow)))
    return KRV_ERR_LINK_LOST;
  return h.result;
}

uint32_t RawClient::Login(const std::string& password, uint32_t* handle) {
  return Connect("target", "root", password, handle);
}

uint32_t RawClient::Connect(const std::string& target, const std::string& user,
                            const std::string& password, uint32_t* handle) {
  std::vector<uint8_t> p;
  krv::Writer w(&p);
  // A byte of 1 goes before each argument that could be null, to say that it is there.
  w.U8(1);  // connection word present
  w.U8(1);
  w.Text(target);
  w.U8(1);
  w.Text(user);
  std::string auth = AuthRecord(password);
  w.U8(1);
  w.Blob(auth.data(), auth.size());
  w.U32(1);  // authentication type
  uint32_t rc = 0;
  std::vector<uint8_t> reply;
  if (!Call(52, p, &rc, &reply)) return KRV_ERR_LINK_LOST;
  krv::Reader r(reply.data(), reply.size());
  *handle = 0;
  // A reply without a payload leaves the handle 0, so the caller gets the result code and no stale
  // handle.
  if (!reply.empty()) r.U32(handle);
  return rc;
}

uint32_t RawClient::NameTypes(uint32_t handle) {
  std::vector<uint8_t> p;
  krv::Writer w(&p);
  w.U32(handle);
  w.U8(1);
  uint32_t rc = 0;
  return Call(55, p, &rc) ? rc : KRV_ERR_LINK_LOST;
}

// Packs the words in the order given; an empty list makes an empty payload.
std::vector<uint8_t> U32s(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> p;
  krv::Writer w(&p);
  for (uint32_t v : words) w.U32(v);
  return p;
}

}  // namespace krvtest
