// qlp_client.cc: the test client of the QLP stand-in.

#include "qlp_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qlptest {

namespace {

constexpr uint32_t kMagic = 0xFEDCBA98u;
// A reply announcing more is treated as broken instead of allocated.
constexpr uint32_t kMaxReply = 16u << 20;
int g_timeoutMs = 3000;

int Connect(int *err) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Splits milliseconds into seconds and microseconds: 250 gives 0 and 250000.
  timeval tv{g_timeoutMs / 1000, (g_timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The zeroed first byte of sun_path marks an abstract name, so the copy starts at index 1.
  std::memcpy(addr.sun_path + 1, "/tmp/.qlpserv", 13);  // no terminator
  // Length 16 is 2 for the family, 1 for the zero byte and 13 for the name. Every byte counts in
  // an abstract name, so passing the full structure size would address a different socket.
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), 16) != 0) {
    *err = errno;
    close(fd);
    return -1;
  }
  return fd;
}

// A partial send counts as failure. MSG_NOSIGNAL makes a closed peer show up as an error rather
// than a SIGPIPE that would end the test process.
bool SendOnce(int fd, const void *p, size_t n) {
  return send(fd, p, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

void PutU32(std::string *s, uint32_t v) { s->append(reinterpret_cast<const char *>(&v), 4); }

// The caller must make sure that 4 bytes exist at off. Copying avoids an unaligned read.
uint32_t GetU32(const std::string &s, size_t off) {
  uint32_t v = 0;
  std::memcpy(&v, s.data() + off, 4);
  return v;
}

}  // namespace

// Applies to connections opened afterwards. The socket options treat 0 as no limit.
void SetReceiveTimeout(int ms) { g_timeoutMs = ms; }

Result Request(uint32_t type, const std::string &payload) {
  Result r;
  int fd = Connect(&r.connectErrno);
  if (fd < 0) return r;
  uint32_t head[3] = {kMagic, type, static_cast<uint32_t>(payload.size())};
  if (!SendOnce(fd, head, sizeof head) ||
      (!payload.empty() && !SendOnce(fd, payload.data(), payload.size()))) {
    close(fd);
    return r;
  }
  uint32_t reply[3];
  // The header must arrive in a single read; a short read, a timeout or a wrong magic returns the
  // Result without announced, status or payload filled in.
  ssize_t got = recv(fd, reply, sizeof reply, 0);
  if (got != static_cast<ssize_t>(sizeof reply) || reply[0] != kMagic || reply[1] > kMaxReply) {
    close(fd);
    return r;
  }
  r.announced = reply[1];
  r.status = reply[2];
  if (r.announced > 0) {
    r.hasPayload = true;
    // Sized to the announced length up front, so after an early close the tail stays zero. Callers
    // detect that by comparing received with announced.
    r.payload.assign(r.announced, '\0');
    while (r.received < r.announced) {
      ssize_t n = recv(fd, r.payload.data() + r.received, r.announced - r.received, 0);
      if (n <= 0) break;  // closed early (or failed): keep what arrived
      r.received += static_cast<size_t>(n);
    }
  }
  close(fd);
  // Reached even when the payload was cut short, so rc reflects only the status in the header.
  r.rc = r.status == 0 ? 0 : static_cast<int32_t>(r.status);
  return r;
}

bool RawExchange(const std::string &bytes, std::string *reply) {
  int err = 0;
  int fd = Connect(&err);
  if (fd < 0) return false;
  reply->clear();
  if (!bytes.empty()) SendOnce(fd, bytes.data(), bytes.size());
  // Ends the sending side, so a server waiting for more bytes sees end of file while the reply can
  // still be read.
  shutdown(fd, SHUT_WR);
  char buf[4096];
  // The size is checked before each read, so the reply can pass 65536 by up to one buffer less a
  // byte. A timeout ends the loop just as a close does.
  ssize_t n;
  while (reply->size() < 65536 && (n = recv(fd, buf, sizeof buf, 0)) > 0) reply->append(buf, n);
  close(fd);
  return true;
}

std::string TrusteePayload(uint32_t verb, uint32_t sequence, uint32_t rights,
                           const std::string &name, const std::string &path) {
  // Filled with zeros, so unused bytes are defined and both strings end in NUL: copies stop at
  // 1023 and 4099 bytes, one short of their fields. The message totals 12 + 5196 + 4 = 5212 bytes.
  std::string record(5196, '\0');
  std::memcpy(record.data(), &sequence, 4);
  std::memcpy(record.data() + 4, &rights, 4);
  std::memcpy(record.data() + 72, name.data(), name.size() < 1023 ? name.size() : 1023);
  std::memcpy(record.data() + 1096, path.data(), path.size() < 4099 ? path.size() : 4099);
  std::string msg;
  PutU32(&msg, verb);
  PutU32(&msg, 1);
  PutU32(&msg, 5196);
  msg += record;
  PutU32(&msg, 0);
  return msg;
}

Result AddTrustee(uint32_t rights, const std::string &path, const std::string &name) {
  return Request(kTypeRpc, TrusteePayload(1, 0, rights, name, path));
}
Result DeleteTrustee(const std::string &path, const std::string &name) {
  return Request(kTypeRpc, TrusteePayload(2, 0, 0, name, path));
}
Result ScanTrustees(uint32_t sequence, const std::string &path) {
  return Request(kTypeRpc, TrusteePayload(3, sequence, 0, "", path));
}

// Entries start at offset 8, each 4 bytes of rights and a NUL-terminated name, so "ab" takes 7
// bytes and the next entry starts at 15. *count keeps all 32 bits, though only the low 16 bound
// the loop. A truncated payload still returns true with a shorter list.
bool ParseScan(const std::string &payload, uint32_t *count, std::vector<ScannedTrustee> *list) {
  list->clear();
  if (payload.size() < 8) return false;
  *count = GetU32(payload, 4);
  size_t off = 8;
  for (uint32_t i = 0; i < (*count & 0xFFFF); ++i) {
    if (off + 4 >= payload.size()) break;
    uint32_t rights = GetU32(payload, off);
    off += 4;
    size_t nul = payload.find('\0', off);
    if (nul == std::string::npos) break;
    list->push_back({rights, payload.substr(off, nul - off)});
    off = nul + 1;
  }
  return true;
}

// Volume and path are inserted as given, so the caller supplies any entities or CDATA sections
// they need.
std::string ViewIrmText(const std::string &volume, const std::string &path) {
  return "<qlpConsoleRequest><inheritedRightsFilter><getAllEffectiveRights><volumeName>" + volume +
         "</volumeName><path>" + path +
         "</path></getAllEffectiveRights></inheritedRightsFilter></qlpConsoleRequest>";
}

std::string ModifyIrmText(const std::string &volume, const std::string &path, uint32_t rights) {
  char hex[16];
  // Zero-padded to eight digits: 0x1FB becomes 0x000001fb, 10 characters plus the terminator.
  std::snprintf(hex, sizeof hex, "0x%08lx", static_cast<unsigned long>(rights));
  return "<qlpConsoleRequest><inheritedRightsFilter><set><volumeName>" + volume +
         "</volumeName><path>" + path + "</path><rights>" + hex +
         "</rights></set></inheritedRightsFilter></qlpConsoleRequest>";
}

// Unwraps CDATA sections but leaves entities undecoded, so tests see how the reply was written.
// *content is untouched when no start tag is found, and may be partial when the end tag is
// missing.
bool ElementContent(const std::string &text, const std::string &name, std::string *content) {
  size_t pos = 0;
  for (;;) {
    pos = text.find("<" + name, pos);
    if (pos == std::string::npos) return false;
    size_t after = pos + 1 + name.size();
    // Rejects longer names that merely begin with this one; the search then resumes after the
    // prefix.
    if (after < text.size() && (text[after] == '>' || text[after] == '/' || text[after] == ' '))
      break;
    pos = after;
  }
  size_t gt = text.find('>', pos);
  if (gt == std::string::npos) return false;
  content->clear();
  if (text[gt - 1] == '/') return true;
  std::string close = "</" + name + ">";
  size_t i = gt + 1;
  while (i < text.size()) {
    if (text.compare(i, 9, "<![CDATA[") == 0) {
      size_t end = text.find("]]>", i + 9);
      if (end == std::string::npos) return false;
      content->append(text, i + 9, end - i - 9);
      i = end + 3;
    } else if (text.compare(i, close.size(), close) == 0) {
      return true;
    } else {
      content->push_back(text[i++]);
    }
  }
  return false;
}

bool ParseVolumeList(const std::string &reply, std::vector<ListedVolume> *volumes) {
  volumes->clear();
  size_t rv = reply.find("result value=");
  // The marker has 13 characters, so offset 14 also steps over the one before the number. A
  // nonzero result fails the parse.
  if (rv == std::string::npos || std::atoi(reply.c_str() + rv + 14) != 0) return false;
  std::string list;
  if (!ElementContent(reply, "listVolumes", &list)) return false;
  size_t pos = 0;
  for (;;) {
    size_t start = list.find("<volume", pos);
    // Passes over other tags with the same beginning, such as "volumeName", until an exact volume
    // tag is found.
    while (start != std::string::npos && list.compare(start, 8, "<volume>") != 0 &&
           list.compare(start, 9, "<volume/>") != 0)
      start = list.find("<volume", start + 1);
    if (start == std::string::npos) break;
    if (list.compare(start, 9, "<volume/>") == 0) {
      volumes->push_back({0, "", ""});  // an element without content
      pos = start + 9;
      continue;
    }
    size_t end = list.find("</volume>", start);
    // An unclosed volume ends the list, and the volumes collected so far are still returned with
    // true.
    if (end == std::string::npos) break;
    std::string vol = list.substr(start, end + 9 - start);
    ListedVolume v{0, "", ""};
    std::string status;
    // Read as decimal only; a missing or non-numeric status gives 0.
    if (ElementContent(vol, "status", &status)) v.status = std::strtoul(status.c_str(), nullptr, 10);
    ElementContent(vol, "name", &v.name);
    ElementContent(vol, "mountPoint", &v.mountPoint);
    volumes->push_back(v);
    pos = end + 9;
  }
  return true;
}

}  // namespace qlptest
