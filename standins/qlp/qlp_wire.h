// qlp_wire.h: the frames of the QLP file server's local socket, as this
// stand-in reads and writes them. Integers are 32-bit unsigned in host byte
// order (both ends run on one host). One connection carries one request and
// its reply.
//
// Thread-safety: constants and plain records only.

#ifndef STANDINS_QLP_QLP_WIRE_H_
#define STANDINS_QLP_QLP_WIRE_H_

#include <cstddef>
#include <cstdint>

namespace qlp {

// The socket is abstract: a leading zero byte, then the name without a
// terminator; the address length is 2 (family) + 1 + the name's length.
constexpr char kSocketName[] = "/tmp/.qlpserv";
constexpr char kControlName[] = "/tmp/.qlpserv.control";

constexpr uint32_t kMagic = 0xFEDCBA98u;
constexpr uint32_t kTypeRpc = 0x55554444u;
constexpr uint32_t kTypeXml = 0xDEADBEEFu;

// Largest request payload read. A trustee request is 5,212 bytes and an XML
// request at most a 512-character volume, a 4,100-byte path and 256 bytes of
// tags; anything longer is refused before it is read.
constexpr uint32_t kMaxRequestPayload = 65536;

struct RequestHeader {
  uint32_t magic;
  uint32_t type;
  uint32_t length;  // payload bytes that follow
};
static_assert(sizeof(RequestHeader) == 12);
static_assert(offsetof(RequestHeader, type) == 4);
static_assert(offsetof(RequestHeader, length) == 8);

struct ReplyHeader {
  uint32_t magic;
  uint32_t length;  // payload bytes that follow
  uint32_t status;  // 0 = success
};
static_assert(sizeof(ReplyHeader) == 12);
static_assert(offsetof(ReplyHeader, length) == 4);
static_assert(offsetof(ReplyHeader, status) == 8);

// Payload of a binary request: this head, the message, then 4 zero bytes.
struct RpcHead {
  uint32_t verb;     // kVerb*
  uint32_t version;  // 1
  uint32_t messageLength;
};
static_assert(sizeof(RpcHead) == 12);

constexpr uint32_t kVerbAddTrustee = 1;
constexpr uint32_t kVerbDeleteTrustee = 2;
constexpr uint32_t kVerbScanTrustees = 3;
constexpr uint32_t kRpcVersion = 1;

struct TrusteeRecord {
  uint32_t scanSequence;
  uint32_t rights;
  char reserved[64];
  char trusteeName[1024];  // NUL-terminated inside the field
  char path[4100];         // NUL-terminated inside the field
};
static_assert(sizeof(TrusteeRecord) == 5196);
static_assert(offsetof(TrusteeRecord, rights) == 4);
static_assert(offsetof(TrusteeRecord, reserved) == 8);
static_assert(offsetof(TrusteeRecord, trusteeName) == 72);
static_assert(offsetof(TrusteeRecord, path) == 1096);

constexpr uint32_t kRpcPayloadLength = sizeof(RpcHead) + sizeof(TrusteeRecord) + 4;
static_assert(kRpcPayloadLength == 5212);

// Statuses this stand-in answers. 2 and 156 are what a trustee scan's caller
// reads as "no trustees"; the others are the stand-in's own choice.
constexpr uint32_t kStatusOk = 0;
constexpr uint32_t kStatusNoSuchEntry = 2;     // path or volume not exported
constexpr uint32_t kStatusBadRequest = 22;     // malformed or unknown request
constexpr uint32_t kStatusNoTrustees = 156;    // no (such) trustee on the path

}  // namespace qlp

#endif  // STANDINS_QLP_QLP_WIRE_H_
