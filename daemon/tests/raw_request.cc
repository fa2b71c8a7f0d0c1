// raw_request.cc: sends one request record to the daemon the way any root
// process could, bypassing the loader tool's own checks, and prints the
// reply as "result=<n> length=<n> text=<text>".
//   raw_request COMMAND [TEXT]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pelk.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: raw_request COMMAND [TEXT]\n");
    return 2;
  }
  ConfigEventMessage request;
  std::memset(&request, 0, sizeof request);
  request.command = std::atoi(argv[1]);
  request.senderPid = static_cast<int32_t>(getpid());
  if (argc > 2) std::snprintf(request.text, sizeof request.text, "%s", argv[2]);
  request.textLength = static_cast<int32_t>(std::strlen(request.text));
  ConfigEventMessage reply;
  if (open_queue() != PELK_OK || write_message(PELK_DAEMON_ADDRESS, &request) != PELK_OK ||
      read_message(request.senderPid, &reply) != PELK_OK) {
    std::fprintf(stderr, "no reply\n");
    return 1;
  }
  std::printf("result=%d length=%d text=%s\n", reply.result, reply.textLength, reply.text);
  return 0;
}
