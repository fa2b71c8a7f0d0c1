// agent_address.cc: the fall-back of a client whose agent name did not
// resolve: the other names of the same host.
//
// A host name is tried through each of its IPv4 addresses. A dotted address
// is tried through the names its reverse entry gives (official name, then
// aliases), but only through names that resolve back to that address: a
// reverse entry is the answer of whoever owns the address block, and the
// client is about to send a password to whatever agent the name finds.

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <string.h>

#include <string>
#include <vector>

#include "client_connection.h"
#include "client_output.h"

namespace {

// Room for the answers of the reentrant resolver calls; grown on ERANGE.
constexpr size_t kResolverScratch = 8192;
constexpr size_t kResolverScratchMax = 1u << 20;

const char kRetryByAddress[] =
    "Unable to retrieve the Target Service Name list from %s, trying with IP address %s";
const char kRetryByName[] =
    "Unable to retrieve the Target Service Name list from %s, trying with DNS name %s";
const char kNotConfirmed[] =
    "The DNS name %s of %s does not resolve back to that address; it is not tried";

bool IsDottedAddress(const char *text, in_addr *address) {
  return inet_pton(AF_INET, text, address) == 1;
}

// The IPv4 addresses of a host name, in resolver order.
std::vector<in_addr> AddressesOf(const char *name) {
  std::vector<in_addr> out;
  std::vector<char> scratch(kResolverScratch);
  hostent entry{}, *found = nullptr;
  int error = 0;
  while (gethostbyname2_r(name, AF_INET, &entry, scratch.data(), scratch.size(), &found,
                          &error) == ERANGE &&
         scratch.size() < kResolverScratchMax)
    scratch.resize(scratch.size() * 2);
  if (found == nullptr || found->h_addrtype != AF_INET || found->h_length != sizeof(in_addr))
    return out;
  for (char **a = found->h_addr_list; *a != nullptr; ++a) {
    in_addr address;
    memcpy(&address, *a, sizeof(address));
    out.push_back(address);
  }
  return out;
}

// The official name and the aliases of an address's reverse entry.
std::vector<std::string> NamesOf(const in_addr &address) {
  std::vector<std::string> out;
  std::vector<char> scratch(kResolverScratch);
  hostent entry{}, *found = nullptr;
  int error = 0;
  while (gethostbyaddr_r(&address, sizeof(address), AF_INET, &entry, scratch.data(),
                         scratch.size(), &found, &error) == ERANGE &&
         scratch.size() < kResolverScratchMax)
    scratch.resize(scratch.size() * 2);
  if (found == nullptr) return out;
  if (found->h_name != nullptr) out.emplace_back(found->h_name);
  for (char **alias = found->h_aliases; alias != nullptr && *alias != nullptr; ++alias)
    out.emplace_back(*alias);
  return out;
}

bool ResolvesTo(const std::string &name, const in_addr &address) {
  for (const in_addr &a : AddressesOf(name.c_str()))
    if (a.s_addr == address.s_addr) return true;
  return false;
}

// Makes `name` the agent name and tries it; false when it does not fit.
bool TryName(ClientContext *ctx, const char *name, const char *kind, int32_t *result) {
  if (strlen(name) >= sizeof(ctx->agentName)) return false;
  memmove(ctx->agentName, name, strlen(name) + 1);
  *result = ResolveVORNName(ctx->agentName, kind);
  return true;
}

}  // namespace

extern "C" {

int32_t ResolveVORNNameByAddress(ClientContext *ctx, const char *kind) {
  if (ctx == nullptr || memchr(ctx->agentName, '\0', sizeof(ctx->agentName)) == nullptr ||
      ctx->agentName[0] == '\0')
    return -1;
  in_addr given;
  int32_t result = -1;
  if (!IsDottedAddress(ctx->agentName, &given)) {
    for (const in_addr &address : AddressesOf(ctx->agentName)) {
      char text[INET_ADDRSTRLEN];
      if (inet_ntop(AF_INET, &address, text, sizeof(text)) == nullptr) continue;
      PrintMessage(CLIENT_LEVEL_ERROR, kRetryByAddress, ctx->agentName, text);
      if (TryName(ctx, text, kind, &result) && result == 0) return 0;
    }
    return -1;
  }
  const std::string address = ctx->agentName;
  for (const std::string &name : NamesOf(given)) {
    if (!ResolvesTo(name, given)) {
      PrintMessage(CLIENT_LEVEL_ERROR, kNotConfirmed, name.c_str(), address.c_str());
      continue;
    }
    PrintMessage(CLIENT_LEVEL_ERROR, kRetryByName, ctx->agentName, name.c_str());
    if (TryName(ctx, name.c_str(), kind, &result) && result == 0) return 0;
  }
  return -1;
}

}  // extern "C"
