// fuzz_qlp_reply.cc: the agent's reader of QLP server replies, fed the
// server's bytes over a socket: the framed reply (header, payload), then
// the readers of its XML (inherited rights, elements of the volume list).
// Contracts: a reply is refused or handed over with its announced length
// and a terminating zero after it; the XML readers stay inside the payload.
//
// Seeds: the QLP stand-in's answers to the agent's own requests.

#include <sys/socket.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "qlp_client.h"
#include "qlp_requests.h"
#include "qlp_xml.h"
#include "sized_alloc.h"

namespace {

void WriteSeeds() {
  qlp::State state;
  std::string error;
  if (!state.Load("volume VOL1 /media/vol1\nvolume Hidden /media/h 0x40000000\n"
                  "irf /media/vol1/d 0x1b\ntrustee /media/vol1/d 0x1fb .CN=admin.O=org\n",
                  &error))
    fuzz::Broken("the stand-in's state loads");
  uint64_t length = 0;
  std::vector<std::string> requests;
  for (char *text : {BuildViewIRMRequest("VOL1", "d", &length),
                     BuildModifyIRMRequest("VOL1", "d", 0x1F, &length)}) {
    if (text == nullptr) fuzz::Broken("the agent builds its request");
    requests.emplace_back(text, length);
    MemFree(text);
  }
  requests.push_back("<qlpConsoleRequest><listVolumes></listVolumes></qlpConsoleRequest>");
  int n = 0;
  for (const std::string &request : requests) {
    const qlp::Reply reply =
        qlp::AnswerRequest(&state, QLP_TYPE_XML, request, qlp::AppliedFaults{});
    QLPReplyHeader header{QLP_MAGIC, static_cast<uint32_t>(reply.payload.size()), reply.status};
    fuzz::WriteSeed(std::to_string(n++).c_str(),
                    std::string(reinterpret_cast<const char *>(&header), sizeof header) +
                        reply.payload);
  }
}

}  // namespace

KRV_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The socket holds the whole input, so the writer never waits.
  if (size > 64 * 1024) return 0;
  // A length past the bound is refused before anything is held; one below
  // it but far past the input only zero-fills a large block, slowly.
  if (size >= 8) {
    uint32_t announced;
    std::memcpy(&announced, data + 4, 4);
    if (announced > (1u << 20) && announced <= QLP_MAX_REPLY_LENGTH) return 0;
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fuzz::Broken("socketpair");
  int buffer = 1 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  if (size > 0 && write(fds[1], data, size) != static_cast<ssize_t>(size)) fuzz::Broken("write");
  close(fds[1]);

  int32_t status = -7;
  uint64_t length = 0;
  char *payload = nullptr;
  const int32_t rc = ReceiveReply(fds[0], &status, &length, &payload);
  close(fds[0]);
  if (rc != 0) {
    fuzz::Expect(rc == -1 && payload == nullptr, "a refused reply hands nothing over");
    return 0;
  }
  fuzz::Expect(length <= QLP_MAX_REPLY_LENGTH, "the announced length is bounded");
  if (payload == nullptr) {
    fuzz::Expect(length == 0, "a payload for every announced byte");
    return 0;
  }
  fuzz::Expect(payload[length] == '\0', "the payload is terminated after its length");
  uint64_t offset = 0, rights = 0;
  if (ReadInheritedRightsReply(payload, length, &offset, &rights) == 0)
    fuzz::Expect(offset <= length, "the filter element lies inside the reply");
  for (const char *name : {"result", "volume", "name", "mountPoint", "status", "rights"}) {
    uint32_t contentLength = 0;
    char *content = XmlElementContent(payload, length, name, &contentLength);
    if (content != nullptr)
      fuzz::Expect(content >= payload && content + contentLength <= payload + length,
                   "element content inside the reply");
  }
  MemFree(payload);
  return 0;
}
