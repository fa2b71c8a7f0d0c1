// qlp_client.h: a test client for the QLP stand-in that speaks the framing
// the agent's QLP client speaks: one connection per request to the abstract
// address of length 16, a 12-byte request header sent with one send, the
// payload with a second, a reply header read with one receive of 12 bytes,
// then the payload reassembled until its announced length or the end of the
// stream. Written from the protocol description, not from the server.
//
// Thread-safety: every call uses its own connection.

#ifndef STANDINS_QLP_TESTS_QLP_CLIENT_H_
#define STANDINS_QLP_TESTS_QLP_CLIENT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace qlptest {

constexpr uint32_t kTypeRpc = 0x55554444u;
constexpr uint32_t kTypeXml = 0xDEADBEEFu;

struct Result {
  int32_t rc = -1;           // 0, -1 (local failure) or the reply status
  uint32_t status = 0;
  uint32_t announced = 0;    // length in the reply header
  size_t received = 0;       // payload bytes that arrived
  bool hasPayload = false;
  std::string payload;       // announced bytes (zero-filled past `received`)
  int connectErrno = 0;
};

// Receive time-out of every call, in milliseconds.
void SetReceiveTimeout(int ms);

// One request of the given type; the announced payload length is the
// payload's size.
Result Request(uint32_t type, const std::string &payload);

// Connects, sends the bytes as they are, reads whatever comes back until the
// server closes (at most 64 KiB). False when the connection fails.
bool RawExchange(const std::string &bytes, std::string *reply);

// The 5,212-byte payload of a trustee request (verb 1 add, 2 delete, 3 scan).
std::string TrusteePayload(uint32_t verb, uint32_t sequence, uint32_t rights,
                           const std::string &name, const std::string &path);
Result AddTrustee(uint32_t rights, const std::string &path, const std::string &name);
Result DeleteTrustee(const std::string &path, const std::string &name);
Result ScanTrustees(uint32_t sequence, const std::string &path);

struct ScannedTrustee {
  uint32_t rights;
  std::string name;
};
// Parses a scan reply: the count and the entries actually present.
bool ParseScan(const std::string &payload, uint32_t *count, std::vector<ScannedTrustee> *list);

std::string ViewIrmText(const std::string &volume, const std::string &path);
std::string ModifyIrmText(const std::string &volume, const std::string &path, uint32_t rights);
constexpr char kListVolumesText[] =
    "<qlpConsoleRequest><listVolumes></listVolumes></qlpConsoleRequest>";

// Content of the first element `name` in text, with CDATA markers directly
// inside it dropped; false when there is none.
bool ElementContent(const std::string &text, const std::string &name, std::string *content);

struct ListedVolume {
  uint32_t status;
  std::string name;
  std::string mountPoint;
};
// Parses a volume list reply; false when "result value=" is missing or not 0.
bool ParseVolumeList(const std::string &reply, std::vector<ListedVolume> *volumes);

}  // namespace qlptest

#endif  // STANDINS_QLP_TESTS_QLP_CLIENT_H_
