// raw_client.h: a client that speaks frames by hand, for the cases the
// client library never sends: bad lengths, unknown slots, foreign handles,
// credentials on a plain session, half-closed sockets.

#ifndef FRAMEWORK_TRANSPORT_TESTS_RAW_CLIENT_H_
#define FRAMEWORK_TRANSPORT_TESTS_RAW_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stream.h"
#include "wire_codec.h"

namespace krvtest {

class RawClient {
 public:
  // Null when the connect fails.
  static std::unique_ptr<RawClient> Local(const std::string& path);
  // TCP to 127.0.0.1:port asking for `want`; *answer gets the daemon's byte.
  // from: the local address to connect from (another loopback address is
  // another peer), or null.
  static std::unique_ptr<RawClient> Tcp(uint16_t port, char want, char* answer,
                                        const char* from = nullptr);

  krv::Stream& stream() { return *stream_; }

  bool Send(uint16_t type, uint16_t slot, const std::vector<uint8_t>& payload);
  bool Receive(krv::FrameHeader* header, std::vector<uint8_t>* payload);
  // Sends a call and waits for its reply; false when the session ended.
  bool Call(uint16_t slot, const std::vector<uint8_t>& payload, uint32_t* rc,
            std::vector<uint8_t>* reply = nullptr);

  // A bind to the display name; the daemon's result.
  uint32_t Bind(const std::string& displayName);
  // A bind of wire version 2 asking for streamed reads; the daemon's
  // result, and what it agreed (both 0 when it declined).
  uint32_t BindStreams(const std::string& displayName, uint32_t readSize, uint32_t window,
                       uint32_t* agreedSize, uint32_t* agreedWindow);
  // ConnectToTargetServiceEx with the password; the result, the agent's
  // handle in *handle.
  uint32_t Login(const std::string& password, uint32_t* handle);
  // The same connect with the texts given (they may hold any bytes).
  uint32_t Connect(const std::string& target, const std::string& user,
                   const std::string& password, uint32_t* handle);
  // GetSupportedNameTypes on an agent handle (a call with one connection).
  uint32_t NameTypes(uint32_t handle);

 private:
  explicit RawClient(int fd) : stream_(std::make_unique<krv::Stream>(fd)) {}
  std::unique_ptr<krv::Stream> stream_;
};

// Payload helpers.
std::vector<uint8_t> U32s(std::initializer_list<uint32_t> words);

}  // namespace krvtest

#endif  // FRAMEWORK_TRANSPORT_TESTS_RAW_CLIENT_H_
