// address.cc: the address the daemon listens on and announces.
//
// The primary address is found from the interfaces, not by reaching out to
// the network: the --ip address when set, else the first IPv4 address of an
// interface that is up and not loopback, else loopback (a host or test
// namespace with only loopback still gets a working daemon).

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include "pelk.h"

extern "C" {
char ipAddr[256] = "";
}

namespace {

constexpr uint16_t kListenPort = 413;

bool find_interface_address(struct in_addr* out) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false, haveLoopback = false;
  struct in_addr loopback = {};
  for (struct ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
    struct in_addr addr;
    std::memcpy(&addr, &reinterpret_cast<struct sockaddr_in*>(a->ifa_addr)->sin_addr, sizeof addr);
    if (a->ifa_flags & IFF_LOOPBACK) {
      if (!haveLoopback) loopback = addr;
      haveLoopback = true;
      continue;
    }
    *out = addr;
    found = true;
    break;
  }
  freeifaddrs(list);
  if (!found && haveLoopback) {
    *out = loopback;
    found = true;
  }
  return found;
}

}  // namespace

extern "C" int32_t GetAgentIPAddress(void* address, char* text) {
  if (!address || !text) return 0;
  struct in_addr addr;
  char wanted[sizeof ipAddr];
  std::memcpy(wanted, ipAddr, sizeof wanted);
  wanted[sizeof wanted - 1] = '\0';
  if (!(wanted[0] && inet_pton(AF_INET, wanted, &addr) == 1) && !find_interface_address(&addr))
    return 0;
  struct sockaddr_in sin;
  static_assert(sizeof sin == 16, "the address record is 16 bytes");
  std::memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_port = htons(kListenPort);
  sin.sin_addr = addr;
  char buf[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &addr, buf, sizeof buf)) return 0;
  std::memcpy(address, &sin, sizeof sin);
  std::memcpy(text, buf, std::strlen(buf) + 1);
  return 1;
}
