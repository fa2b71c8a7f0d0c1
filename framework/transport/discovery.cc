// discovery.cc: finding agents and connecting to them: QZKRListVORNs over
// the hosts file and each daemon's list answer, QZKRConnectToVORN and
// QZKRReleaseVORN, and the lists the scanning operations build.

#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client_session.h"
#include "krv_wire_client.h"
#include "vorn_codes.h"
#include "wire_codec.h"

namespace krv {
namespace {

// Agent codes that end the scanning loops.
constexpr uint32_t kNoMoreTargets = VORN_ERR_NO_MORE_DATA;
// Each scanning operation has its own end code. Giving CollectList another one's would turn a
// normal end into a failure and throw the list away.
constexpr uint32_t kNoMoreResources = VORN_ERR_RESOURCE_NOT_FOUND;
constexpr uint32_t kNoMoreNameSpaces = VORN_ERR_NO_MORE_ENTRIES;
// A scan that never ends is an agent fault; stop after this many entries.
constexpr int kMaxListEntries = 65536;

// '*' any run, '?' one character; ASCII case ignored.
bool GlobMatch(const char* p, const char* s) {
  // The last '*' seen and the place in s where the text after its run is being tried. Earlier
  // stars need no retry, since the last one can absorb whatever they could.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*s) {
    if (*p == '*') {
      star = p++;
      resume = s;
    } else if (*p == '?' || (*p && std::tolower(static_cast<unsigned char>(*p)) ==
                                       std::tolower(static_cast<unsigned char>(*s)))) {
      ++p;
      ++s;
    } else if (star) {
      // Mismatch after a star: let its run take one more character and try again. For "a*bc" on
      // "abbc", 'c' fails against the second 'b', so s goes back to that 'b' and "bc" then
      // matches.
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  // The name is used up, so only stars may remain: "ab*" matches "ab", while "abc" does not.
  return *p == '\0';
}

std::string ShortName(const std::string& host) {
  size_t dot = host.find('.');
  return dot == std::string::npos ? host : host.substr(0, dot);
}

// Hosts to ask for a host pattern: this host first, then every IPv4 line's
// names of the hosts file ("localhost" only when asked by name).
std::vector<std::string> CandidateHosts(const std::string& hostPattern, const std::string& file) {
  std::vector<std::string> hosts;
  auto add = [&](const std::string& h) {
    // Only the part before the first dot is kept, because QZKRListVORNs joins host and display
    // name with a dot and takes the host pattern up to the first one.
    std::string shortName = ShortName(h);
    if (shortName.empty() || !GlobMatch(hostPattern.c_str(), shortName.c_str())) return;
    for (const std::string& known : hosts)
      if (strcasecmp(known.c_str(), shortName.c_str()) == 0) return;
    hosts.push_back(shortName);
  };
  // Without a wildcard the hosts file is not read, so a host missing from it can still be asked.
  if (hostPattern.find_first_of("*?") == std::string::npos) {
    add(hostPattern);  // one host, asked by name
    return hosts;
  }
  // Zeroed and filled to one byte less than its size, so the name ends in a NUL even when it was
  // cut.
  char self[256] = {};
  if (gethostname(self, sizeof self - 1) == 0) add(self);
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string address, name;
    in_addr a;
    // Skips blank and comment lines, which have no first word, and IPv6 lines, which inet_pton
    // refuses for AF_INET.
    if (!(words >> address) || inet_pton(AF_INET, address.c_str(), &a) != 1) continue;
    while (words >> name)
      if (strcasecmp(name.c_str(), "localhost") != 0) add(name);
  }
  return hosts;
}

// The display names a daemon offers; false when it cannot be asked.
bool AskDaemon(const std::string& host, std::vector<std::string>* names) {
  std::unique_ptr<Stream> stream;
  bool secure = false;
  if (OpenDaemonStream(host, true, &stream, &secure) != 0) return false;
  std::vector<uint8_t> frame, reply;
  StartFrame(&frame);
  Writer out(&frame);
  out.U32(KRV_WIRE_VERSION_CALLS);
  FrameHeader h, rh;
  h.type = KRV_FRAME_LIST;
  if (!stream->WriteFrame(h, &frame) || !stream->ReadFrame(&rh, &reply) ||
      rh.type != KRV_FRAME_LIST_REPLY)
    return false;
  Reader in(reply.data(), reply.size());
  uint32_t count = 0;
  if (!in.U32(&count)) return false;
  // The count only bounds the loop. On a malformed entry the names read so far stay in *names, so
  // the caller must ignore them when the result is false.
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p;
    uint32_t n;
    if (!in.Blob(&p, &n, KRV_DISPLAY_NAME_SIZE)) return false;
    names->emplace_back(reinterpret_cast<const char*>(p), n);
  }
  return true;
}

// Allocated with calloc because QZKRFreeNameList gives the header back with free. Null when memory
// is out.
QZKRList* NewList() {
  QZKRList* list = static_cast<QZKRList*>(std::calloc(1, sizeof(QZKRList)));
  if (list) QZKRInitList(list);
  return list;
}

// Runs one scanning operation until `end`, appending each name.
template <typename Step>
uint32_t CollectList(QZKRList** out, uint32_t end, Step step) {
  if (!out) return UTIL_ERR_INVALID_PARAMETER;
  *out = nullptr;
  QZKRList* list = NewList();
  if (!list) return UTIL_ERR_OUT_OF_MEMORY;
  uint32_t seq = 0;
  // Reaching the limit is not an error: the list gathered so far is returned with 0.
  for (int i = 0; i < kMaxListEntries; ++i) {
    // Cleared on each turn, so a step that leaves the name alone cannot repeat the one before.
    char name[513] = {};
    int32_t nameSpace = 0;
    uint32_t rc = step(&seq, name, &nameSpace);
    // Tested before the failure check, since the end code is itself not 0. A failed append below
    // shares rc, so it frees the list the same way as a failed step.
    if (rc == end) break;
    if (rc == 0) rc = QZKRAppendToList(list, name, nameSpace);
    if (rc != 0) {
      QZKRFreeNameList(list);
      return rc;
    }
  }
  *out = list;
  return 0;
}

}  // namespace
}  // namespace krv

using namespace krv;

// Null is accepted. The entries go first, then the header that NewList allocated.
extern "C" uint32_t QZKRFreeNameList(QZKRList* list) {
  if (!list) return 0;
  QZKRDestroyList(list);
  std::free(list);
  return 0;
}

extern "C" uint32_t QZKRListVORNs(const char* pattern, QZKRList** out) {
  if (!pattern || !out) return UTIL_ERR_INVALID_PARAMETER;
  *out = nullptr;
  std::string p = pattern;
  size_t dot = p.find('.');
  // The host part only narrows which daemons are asked: "srv*.DB?" asks hosts matching "srv*". The
  // whole pattern is then matched against each "host.display" name.
  std::string hostPattern = dot == std::string::npos ? p : p.substr(0, dot);
  QZKRList* list = NewList();
  if (!list) return UTIL_ERR_OUT_OF_MEMORY;
  for (const std::string& host : CandidateHosts(hostPattern, GetClientEndpoints().hostsFile)) {
    std::vector<std::string> names;
    if (!AskDaemon(host, &names)) continue;  // no daemon there: nothing to list
    for (const std::string& display : names) {
      std::string full = host + "." + display;
      if (!GlobMatch(pattern, full.c_str())) continue;
      if (QZKRAppendToList(list, full.c_str(), 0) != 0) {
        QZKRFreeNameList(list);
        return UTIL_ERR_OUT_OF_MEMORY;
      }
    }
  }
  *out = list;
  return 0;
}

extern "C" uint32_t QZKRConnectToVORN(const char* vornName, uint32_t* connection) {
  if (!vornName || !connection) return UTIL_ERR_INVALID_PARAMETER;
  std::string name = vornName;
  // Splits at the last dot, so the host may have dots of its own: "srv1.example.org.DB1" gives
  // host "srv1.example.org" and display name "DB1".
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size() ||
      name.size() - dot - 1 >= KRV_DISPLAY_NAME_SIZE)
    return KRV_ERR_MODULE_GONE;  // no such agent can exist
  std::string host = name.substr(0, dot), display = name.substr(dot + 1);

  auto session = std::make_shared<ClientSession>();
  session->host = host;
  session->displayName = display;
  // Binds before a handle exists, so a failed bind leaves *connection as it was and the session
  // goes away with its last pointer.
  uint32_t rc = BindDaemonSession(session.get());
  if (rc) return rc;
  *connection = NewHandle(session, 0);
  return 0;
}

extern "C" uint32_t QZKRReleaseVORN(uint32_t* connection) {
  if (!connection) return UTIL_ERR_INVALID_PARAMETER;
  // Declared outside the locked block so that the session outlives the guard: the mutex is a
  // member of it and must be unlocked before the last pointer can go.
  std::shared_ptr<ClientSession> session;
  uint32_t agentConn = 0;
  if (!LookupHandle(*connection, &session, &agentConn)) return KRV_ERR_UNKNOWN_CONNECTION;
  {
    std::lock_guard<std::mutex> lock(session->mutex);
    EndSession(session.get());  // the daemon releases what the session held
  }
  *connection = 0;
  return 0;
}

extern "C" uint32_t QZKRTSListTargetServices(uint32_t c, const char* pattern, QZKRList** list) {
  // This operation reports no name space, so the parameter is ignored and the entries carry
  // CollectList's 0.
  return CollectList(list, kNoMoreTargets, [&](uint32_t* seq, char* name, int32_t*) {
    return QZKRTSScanTargetServiceName(c, seq, pattern, name);
  });
}

extern "C" uint32_t QZKRTSListTSResources(uint32_t c, QZKRList** list) {
  return CollectList(list, kNoMoreResources, [&](uint32_t* seq, char* name, int32_t* ns) {
    *ns = -2;
    return QZKRTSScanTargetServiceResource(c, seq, name);
  });
}

extern "C" uint32_t QZKRTSListSupportedNameSpaces(uint32_t c, const char* resource,
                                                  QZKRList** list) {
  return CollectList(list, kNoMoreNameSpaces, [&](uint32_t* seq, char* name, int32_t* ns) {
    // The operation writes an unsigned word while the list holds a signed one, hence the local and
    // the cast. Copying it after a failure does no harm, because CollectList uses it only when rc
    // is 0.
    uint32_t number = 0;
    uint32_t rc = QZKRTSScanSupportedNameSpaces(c, seq, resource, &number, name);
    *ns = static_cast<int32_t>(number);
    return rc;
  });
}
