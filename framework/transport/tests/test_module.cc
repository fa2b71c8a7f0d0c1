// test_module.cc: see test_module.h.

#include "test_module.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "client_session.h"
#include "krv_wire.h"
#include "krv_wire_client.h"
#include "krvut_names.h"
#include "pelk.h"
#include "pelk_transport.h"
#include "test_certs.h"

// The agent's scan record; the test agent hands out its own bytes as one.
struct ScanInformation;

namespace krvtest {
namespace {

// A complete fake agent living in the test process, plus the helpers that put a daemon in front of
// it. Fill enters the agent functions in gTable by slot number, StartTestDaemon exports gRecord
// and opens the listeners, and a client call then ends in one of these functions. What a call saw
// or should do is kept in the one AgentRecord behind TestAgent(), guarded by its mutex, so tests
// plan behaviour before a call and inspect it afterwards. The client side is steered separately,
// through UseWire, UseLocalSocket and LogIn.
constexpr uint32_t kOk = 0;
constexpr uint32_t kInvalidConnection = 0xFFFDFFE7u;
constexpr uint32_t kInvalidParameter = 0xFFFDFFDDu;
constexpr uint32_t kInternal = 0xFFFDFFB1u;
constexpr uint32_t kNoMoreDataSets = 0xFFFDFFD1u;
constexpr uint32_t kNoMoreResources = 0xFFFDFFC5u;
constexpr uint32_t kBufferUnderflow = 0xFFFDFFFDu;

// Used with the AgentRecord mutex: Delete waits on it, and a test reaches it through
// SlowChanged().
std::condition_variable gSlowChanged;

// Locks the agent's mutex for itself, so callers run it before taking that lock; calling it with
// the lock held would deadlock. Handles run from 1 to kMaxConnections, and 0 never counts as a
// connection.
bool Valid(uint32_t c) {
  AgentRecord& a = TestAgent();
  std::lock_guard<std::mutex> lock(a.mutex);
  return c >= 1 && c <= kMaxConnections && a.inUse[c];
}

// The agent's buffers a scan hands out: owned here, as the real agent
// owns its job's buffers.
uint8_t gScanInfo[KRV_SCAN_INFORMATION_SIZE];
// One list for the whole process, not one per connection. ScanBegin frees and rebuilds it, which
// ends the life of the pointer an earlier scan handed out.
void* gScanNames = nullptr;

// A buffer with a u16 size word and a text, replaced when too small.
void PutSizedText(void** out, const char* text) {
  // The size word counts the whole buffer: "ab" needs 2 + 2 + 1 = 5 bytes.
  size_t need = 2 + std::strlen(text) + 1;
  uint16_t have = 0;
  if (*out) std::memcpy(&have, *out, 2);
  // A buffer that is already large enough is kept along with its size word, so that word tells the
  // capacity and not the length of the present text.
  if (!*out || have < need) {
    std::free(*out);
    *out = std::malloc(need);
    uint16_t size = static_cast<uint16_t>(need);
    std::memcpy(*out, &size, 2);
  }
  std::memcpy(static_cast<char*>(*out) + 2, text, std::strlen(text) + 1);
}

// A length-prefixed string: u16 length, text, terminator.
void PutLengthText(void** out, const char* text) {
  // Unlike the size word of PutSizedText, this prefix counts the text alone: "/d/" stores 3 in a
  // buffer of 6 bytes. The old buffer is always replaced.
  uint16_t len = static_cast<uint16_t>(std::strlen(text));
  std::free(*out);
  *out = std::malloc(len + 3u);
  std::memcpy(*out, &len, 2);
  std::memcpy(static_cast<char*>(*out) + 2, text, len + 1u);
}

// Reads the password from a u16 length followed by that many bytes, the layout AuthRecord builds.
// Password, type and count are recorded before the password is checked, so a refused login leaves
// its trace too. The lowest free handle is given out, which means a released number soon comes
// back.
uint32_t Connect(uint32_t* conn, char*, char*, void* auth, int32_t type) {
  if (!conn || !auth) return kInvalidParameter;
  *conn = 0;
  uint16_t len;
  std::memcpy(&len, auth, 2);
  std::string password(static_cast<const char*>(auth) + 2, len);
  AgentRecord& a = TestAgent();
  std::lock_guard<std::mutex> lock(a.mutex);
  a.lastPassword = password;
  a.lastAuthType = static_cast<uint32_t>(type);
  ++a.connects;
  if (password != kPassword) return 0xFFFDFFE6u;
  for (uint32_t h = 1; h <= kMaxConnections; ++h) {
    if (!a.inUse[h]) {
      a.inUse[h] = true;
      *conn = h;
      return kOk;
    }
  }
  return kInternal;  // all 64 in use
}

// This entry has no type argument, so lastAuthType shows 1 for logins made through it.
uint32_t OldConnect(uint32_t* conn, char* t, char* u, void* auth) {
  return Connect(conn, t, u, auth, 1);
}

// Clears the caller's handle before judging it: even an invalid one comes back as 0, while only a
// real release frees the handle and is counted.
uint32_t Release(uint32_t* conn) {
  if (!conn) return kInvalidParameter;
  AgentRecord& a = TestAgent();
  std::lock_guard<std::mutex> lock(a.mutex);
  uint32_t c = *conn;
  *conn = 0;
  if (c < 1 || c > kMaxConnections || !a.inUse[c]) return kInvalidConnection;
  a.inUse[c] = false;
  ++a.releases;
  return kOk;
}

// Notes which optional arguments arrived as null, then answers with the first name of the resource
// list as the only entry of a new name list. Info bytes are 0, 1, 2 and so on, so a shifted or
// truncated copy shows.
uint32_t ScanBegin(uint32_t c, void* resources, void* control, void* sel, uint32_t* seq,
                   ScanInformation** info, void** names) {
  if (!Valid(c)) return kInvalidConnection;
  if (!resources || !seq) return kInvalidParameter;
  {
    AgentRecord& a = TestAgent();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.lastScanControlNull = control == nullptr;
    a.lastScanControlFirst = control ? *static_cast<const uint8_t*>(control) : 0;
    a.lastSelectionNull = sel == nullptr;
  }
  QZKRNameInfo first{};
  if (QZKRGetOneName(resources, LoadU16Size(resources), &first) != 0) return kInvalidParameter;
  for (size_t i = 0; i < sizeof gScanInfo; ++i) gScanInfo[i] = static_cast<uint8_t>(i);
  std::free(gScanNames);
  gScanNames = nullptr;
  if (QZKRPutOneName(&gScanNames, 2, 0, 0, nullptr, "/", first.name) != 0) return kInternal;
  *seq = 0x00030001u;  // job 3, slot 1
  if (info) *info = reinterpret_cast<ScanInformation*>(gScanInfo);
  if (names) *names = gScanNames;
  return kOk;
}

// The low 16 bits of the sequence are the position. From 0x00030001 one call gives 0x00030002, and
// the next finds position 2 and reports the end with null pointers. The first info byte follows
// the position, which tells the two records apart.
uint32_t ScanNext(uint32_t c, uint32_t* seq, ScanInformation** info, void** names) {
  if (!Valid(c)) return kInvalidConnection;
  if (!seq || !info) return kInvalidParameter;
  if ((*seq & 0xFFFF) >= 2) {
    *info = nullptr;
    if (names) *names = nullptr;
    return kNoMoreDataSets;
  }
  ++*seq;
  gScanInfo[0] = static_cast<uint8_t>(*seq);
  *info = reinterpret_cast<ScanInformation*>(gScanInfo);
  if (names) *names = gScanNames;
  return kOk;
}

uint32_t ScanEnd(uint32_t c, uint32_t* seq, ScanInformation** info, void** names) {
  if (!Valid(c)) return kInvalidConnection;
  if (!seq) return kInvalidParameter;
  *seq = 0;
  if (info) *info = nullptr;
  if (names) *names = nullptr;
  return kOk;
}

// Sequence 0x00030011 gives handle 0x80030011. Read and Close find the plan by removing
// kPlannedHandleBit, so the bit set here has to agree with that constant. Opening a planned set
// rewinds it and restarts its read count.
uint32_t OpenBackup(uint32_t c, uint32_t seq, uint32_t, uint32_t* h) {
  if (!Valid(c)) return kInvalidConnection;
  if (!h) return kInvalidParameter;
  *h = seq | 0x80000000u;
  AgentRecord& a = TestAgent();
  std::lock_guard<std::mutex> lock(a.mutex);
  auto plan = a.plans.find(seq);
  if (plan != a.plans.end()) {
    DataSetPlan& p = plan->second;
    p.position = 0;
    p.reads = 0;
    p.open = true;
    p.failed = false;
  }
  return kOk;
}

// A planned data set's read: its stream in order, fewer bytes only at the
// end, its failure at its point and at every read after.
uint32_t ReadPlanned(DataSetPlan* p, uint32_t want, uint32_t* got, uint8_t* b) {
  // Counted before any check, so reads refused after a close or a failure are included.
  ++p->reads;
  *got = 0;
  if (!p->open) return kInvalidParameter;
  if (p->failed) return p->failCode;
  // The position never passes the length, so the subtraction cannot wrap; at the end of the data n
  // is 0 and the read succeeds with no bytes.
  uint64_t n = std::min<uint64_t>(want, p->length - p->position);
  // With length 100, failAt 40 and reads of 30, the first read is whole; the second would reach
  // 60, so it gives 10 bytes together with the failure code. With failAt 30 the first read still
  // succeeds and the second fails with 0 bytes. A failAt at or past the length never fires.
  bool fail = p->failAt < p->length && p->position + n > p->failAt;
  if (fail) n = p->failAt - p->position;
  // Copied from one period of the pattern, as fast as an agent's buffer.
  static const std::vector<uint8_t> period = [] {
    std::vector<uint8_t> v(kStreamPeriod);
    for (uint32_t i = 0; i < kStreamPeriod; ++i) v[i] = StreamByte(i);
    return v;
  }();
  // Copies in pieces that wrap at the end of the period. Were the period 10, a read of 8 bytes at
  // position 7 would take 3 from index 7 and then 5 from index 0. This relies on StreamByte
  // repeating every kStreamPeriod bytes.
  for (uint64_t done = 0; done < n;) {
    uint64_t at = (p->position + done) % kStreamPeriod;
    uint64_t take = std::min<uint64_t>(n - done, kStreamPeriod - at);
    std::memcpy(b + done, period.data() + at, take);
    done += take;
  }
  p->position += n;
  *got = static_cast<uint32_t>(n);
  if (!fail) return kOk;
  p->failed = true;
  return p->failCode;
}

// A planned handle is served from its plan with the mutex held, as the read moves the plan's
// position. Other handles are endless and hold no position: each read starts the ReadPattern of
// that handle again from index 0.
uint32_t Read(uint32_t c, uint32_t h, uint32_t want, uint32_t* got, void* buf) {
  if (!Valid(c)) return kInvalidConnection;
  if (!got || !buf) return kInvalidParameter;
  {
    AgentRecord& a = TestAgent();
    std::lock_guard<std::mutex> lock(a.mutex);
    auto plan = (h & kPlannedHandleBit) ? a.plans.find(h & ~kPlannedHandleBit) : a.plans.end();
    if (plan != a.plans.end())
      return ReadPlanned(&plan->second, want, got, static_cast<uint8_t*>(buf));
  }
  // kShortReadHandle gives one byte less than asked, with a request for 0 left at 0.
  // kOverclaimHandle fills n bytes but reports n + 100, a count larger than the data behind it.
  uint32_t n = h == kShortReadHandle && want > 0 ? want - 1 : want;
  uint8_t* b = static_cast<uint8_t*>(buf);
  for (uint32_t i = 0; i < n; ++i) b[i] = ReadPattern(h, i);
  *got = h == kOverclaimHandle ? n + 100 : n;
  return kOk;
}

// True when the name's last element ("/d/x" and "/d/x/": "x") starts so.
bool StartsWith(const std::string& name, const char* prefix) {
  // Trailing slashes go first, since "/d/x/" would otherwise leave an empty last element; the size
  // test keeps a bare "/" from being emptied.
  std::string leaf = name;
  while (leaf.size() > 1 && leaf.back() == '/') leaf.pop_back();
  size_t slash = leaf.rfind('/');
  if (slash != std::string::npos) leaf.erase(0, slash + 1);
  return leaf.rfind(prefix, 0) == 0;
}

// The restore's data set of a handle, or null. REQUIRES: a.mutex held.
const std::string* RestoreName(AgentRecord& a, uint32_t h) {
  // The result points into restoreNames, so it dies with the entry; Close copies the name before
  // erasing.
  auto it = (h & kRestoreHandleBit) ? a.restoreNames.find(h) : a.restoreNames.end();
  return it == a.restoreNames.end() ? nullptr : &it->second;
}

uint32_t OpenRestore(uint32_t c, uint32_t parent, void* names, uint32_t, uint32_t* h) {
  if (!Valid(c)) return kInvalidConnection;
  QZKRNameInfo first;
  if (!names || !h || QZKRGetOneName(names, LoadU16Size(names), &first) != 0)
    return kInvalidParameter;
  const std::string name = first.name;
  AgentRecord& a = TestAgent();
  std::lock_guard<std::mutex> lock(a.mutex);
  const std::string* under = RestoreName(a, parent);
  // Logged before the failure check, so a refused open appears among the events as well.
  a.restoreEvents.push_back("open " + name + (under ? " under " + *under : ""));
  if (StartsWith(name, kOpenFailsPrefix)) return kRestoreFail;
  *h = kRestoreHandleBit | a.nextRestoreHandle++;
  a.restoreNames[*h] = name;
  // Indexing creates an empty entry, so a data set that is opened but never written still shows up
  // as restored. Opening the same name again keeps the bytes it already has.
  a.restored[name];
  return kOk;
}

// Records the size and byte sum of each write on a valid connection, then lets the data set's name
// decide the result. Writes that fail append nothing to the restored data.
uint32_t Write(uint32_t c, uint32_t h, uint32_t n, void* buf) {
  if (!Valid(c)) return kInvalidConnection;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += static_cast<const uint8_t*>(buf)[i];
  AgentRecord& a = TestAgent();
  std::lock_guard<std::mutex> lock(a.mutex);
  a.lastWriteBytes = n;
  a.lastWriteSum = sum;
  if (const std::string* name = RestoreName(a, h)) {
    const std::string at = *name;
    a.restoreEvents.push_back("write " + at + " " + std::to_string(n));
    // Counted per handle, failed writes included. The two failing prefixes hit just the first or
    // just the second write, while the disk-full ones go on refusing: from the first write for
    // kFullPrefix, from the second for kLateFullPrefix.
    const uint32_t nth = ++a.restoreWrites[h];
    if (nth == 1 && StartsWith(at, kWriteFailsPrefix)) return kRestoreFail;
    if (nth == 2 && StartsWith(at, kLateFailsPrefix)) return kRestoreFail;
    if (StartsWith(at, kFullPrefix) || (nth >= 2 && StartsWith(at, kLateFullPrefix)))
      return kOutOfDiskSpace;
    std::string& data = a.restored[at];
    data.append(static_cast<const char*>(buf), n);
  } else if (!(h & kPlannedHandleBit)) {
    // Only a handle that is neither an open restore nor planned gets here; the event exposes a
    // write sent to the wrong handle.
    a.restoreEvents.push_back("write to handle " + std::to_string(h));
  }
  return kOk;
}

// The caller's sequence is the cursor: 0 gives "/", 1 gives "/home", and 2 ends the list with an
// empty name.
uint32_t ScanResource(uint32_t c, uint32_t* seq, char* name) {
  if (!Valid(c)) return kInvalidConnection;
  if (!seq || !name) return kInvalidParameter;
  static const char* kResources[] = {"/", "/home"};
  if (*seq >= 2) {
    name[0] = '\0';
    return kNoMoreResources;
  }
  std::strcpy(name, kResources[(*seq)++]);
  return kOk;
}

// Codes whose high half is not 0xFFFD are refused with the text left as it was. Otherwise up to
// 131 bytes, terminator included, may be written, so the caller's buffer needs that room.
uint32_t ConvertError(uint32_t, uint32_t code, char* text) {
  if ((code >> 16) != 0xFFFD) return 0xFFFDFFB0u;  // buffer untouched
  std::snprintf(text, 131, "(test 1.0) code %08X", code);
  return kOk;
}

// Deleting kSlowHandle blocks until a test lets it go, which holds a call inside the agent for as
// long as the test needs. Other handles succeed at once.
uint32_t Delete(uint32_t c, uint32_t h) {
  if (!Valid(c)) return kInvalidConnection;
  if (h == kSlowHandle) {
    AgentRecord& a = TestAgent();
    std::unique_lock<std::mutex> lock(a.mutex);
    a.slowInside = true;
    gSlowChanged.notify_all();
    // Waiting gives up the mutex, so other agent calls can run meanwhile. The flag is cleared
    // afterwards, so the next slow delete blocks again instead of using up an old release.
    gSlowChanged.wait(lock, [&] { return a.slowRelease; });
    a.slowInside = false;
    a.slowRelease = false;
  }
  return kOk;
}

uint32_t CatName(uint32_t c, uint32_t, char* parent, char* child, uint16_t,
                 void** result) {
  if (!Valid(c)) return kInvalidConnection;
  if (!parent || !child || !result) return kInvalidParameter;
  std::string joined = std::string(parent) + child;
  PutSizedText(result, joined.c_str());
  return kOk;
}

// Uppercases the caller's name in place, so the change has to travel back with the results. "/a/b"
// counts 2 elements; names then holds 2, 0, 10 and seps 2, 1, 11, all u16, so swapped arrays are
// noticed. Null outputs are skipped.
uint32_t ParseName(uint32_t c, uint32_t, char* name, uint16_t* count, void** names,
                   void** seps) {
  if (!Valid(c)) return kInvalidConnection;
  if (!name) return kInvalidParameter;
  for (char* p = name; *p; ++p) *p = static_cast<char>(std::toupper(*p));
  uint16_t elements = 0;
  for (const char* p = name; *p; ++p) elements += *p == '/';
  if (count) *count = elements;
  for (void** arr : {names, seps}) {
    if (!arr) continue;
    std::free(*arr);
    *arr = std::malloc(2 + 2u * elements);
    std::memcpy(*arr, &elements, 2);
    for (uint16_t i = 0; i < elements; ++i) {
      uint16_t v = static_cast<uint16_t>(i * 10 + (arr == seps));
      std::memcpy(static_cast<char*>(*arr) + 2 + 2 * i, &v, 2);
    }
  }
  return kOk;
}

// Cuts after the last slash, which stays with the parent: "/a/b" becomes "/a/" and "b", and "/a/"
// leaves an empty child. Either output may be null, but not both.
uint32_t SeparateName(uint32_t c, uint32_t, char* name, void** parent, void** child) {
  if (!Valid(c)) return kInvalidConnection;
  if (!name || (!parent && !child)) return kInvalidParameter;
  std::string n = name;
  size_t slash = n.rfind('/');
  if (slash == std::string::npos) return 0xFFFDFFDCu;
  if (parent) PutLengthText(parent, n.substr(0, slash + 1).c_str());
  if (child) PutLengthText(child, n.substr(slash + 1).c_str());
  return kOk;
}

uint32_t NameSpaceInfo(uint32_t c, uint32_t ns, uint16_t* reverse, void** vol, void** path) {
  if (!Valid(c)) return kInvalidConnection;
  if (!reverse || !vol || !path) return kInvalidParameter;
  if (ns != 2 && ns != 258) return 0xFFFDFFE0u;
  *reverse = 0;
  PutSizedText(vol, "");
  PutSizedText(path, "/");
  return kOk;
}

// Fails in two ways. kFailingCloseHandle is refused with the caller's handle unchanged, while a
// restore whose name has kCloseFailsPrefix is logged, forgotten and zeroed before its failure is
// returned.
uint32_t Close(uint32_t c, uint32_t* h) {
  if (!Valid(c)) return kInvalidConnection;
  if (!h) return kInvalidParameter;
  AgentRecord& a = TestAgent();
  std::lock_guard<std::mutex> lock(a.mutex);
  a.lastClosed = *h;
  if (*h == kFailingCloseHandle) return kInternal;
  if (const std::string* name = RestoreName(a, *h)) {
    // A copy, because the erase below destroys the string that name points to.
    const std::string at = *name;
    a.restoreEvents.push_back("close " + at);
    a.restoreNames.erase(*h);
    a.restoreWrites.erase(*h);
    *h = 0;
    return StartsWith(at, kCloseFailsPrefix) ? kRestoreFail : kOk;
  }
  auto plan = (*h & kPlannedHandleBit) ? a.plans.find(*h & ~kPlannedHandleBit) : a.plans.end();
  if (plan != a.plans.end()) plan->second.open = false;
  *h = 0;
  return kOk;
}

uint32_t TargetType(uint32_t, const char* target, char* type, char* version) {
  if (!target || !type || !version) return kInvalidParameter;
  std::strcpy(type, "Linux");
  std::strcpy(version, "7.00");
  return kOk;
}

// The action decides what arg is: text for 0x2xxxx, a 64-bit value for 0x10003. Action 0 is
// refused, and other actions succeed without arg being looked at.
uint32_t Configure(uint32_t c, uint32_t action, uint64_t* arg) {
  if (!Valid(c)) return kInvalidConnection;
  AgentRecord& a = TestAgent();
  std::lock_guard<std::mutex> lock(a.mutex);
  if ((action & 0xFFFF0000u) == 0x20000u) {
    if (!arg) return kInvalidParameter;
    a.lastConfigureText = reinterpret_cast<const char*>(arg);
  } else if (action == 0x10003u) {
    if (!arg) return kInvalidParameter;
    std::memcpy(&a.lastConfigureValue, arg, 8);
  } else if (action == 0) {
    return kInvalidParameter;
  }
  return kOk;
}

// Adds to the caller's total instead of setting it, so the incoming value matters: 5 comes back as
// 1005.
uint32_t PreScan(uint32_t c, void*, void*, uint64_t* total) {
  if (!Valid(c)) return kInvalidConnection;
  if (!total) return kInvalidParameter;
  *total += 1000;
  return kOk;
}

uint32_t ApiVersion(uint32_t c, uint32_t* major, uint32_t* minor) {
  if (!Valid(c)) return kInvalidConnection;
  if (!major || !minor) return kInvalidParameter;
  *major = 4;
  *minor = 1;
  return kOk;
}

uint32_t NameTypes(uint32_t c, uint32_t* types) {
  if (!Valid(c)) return kInvalidConnection;
  AgentRecord& a = TestAgent();
  std::lock_guard<std::mutex> lock(a.mutex);
  // Null is accepted and noted, so a test can tell whether a null pointer arrived as null.
  a.lastTypesNull = types == nullptr;
  if (types) *types = 3;
  return kOk;
}

// Meant for two calls: length 0 with a null buffer returns the needed 48, then a buffer of at
// least that size is filled with 0xA0 to 0xCF. A shorter buffer gets kBufferUnderflow, with the
// length unchanged.
uint32_t ResourceInfoEx(uint32_t c, char* res, uint32_t* len, void* buf) {
  if (!Valid(c)) return kInvalidConnection;
  if (!res || !len) return kInvalidParameter;
  const uint32_t need = 48;
  if (*len == 0 && !buf) {
    *len = need;
    return kOk;
  }
  if (*len < need || !buf) return kBufferUnderflow;
  for (uint32_t i = 0; i < need; ++i) static_cast<uint8_t*>(buf)[i] = static_cast<uint8_t>(0xA0 + i);
  *len = need;
  return kOk;
}

uint32_t ResourceInfo(uint32_t c, char* res, uint16_t* bs, uint32_t* total,
                      uint32_t* free, uint16_t* r16, uint32_t* r1, uint32_t* r2, uint32_t* r3,
                      uint32_t* r4, uint32_t* r5) {
  if (!Valid(c)) return kInvalidConnection;
  if (!res) return kInvalidParameter;
  if (bs) *bs = 4096;
  if (total) *total = 1000000;
  if (free) *free = 250000;
  if (r16) *r16 = 0;
  for (uint32_t* r : {r1, r2, r3, r4}) if (r) *r = 0;
  if (r5) *r5 = 0xC0FFEE;  // the last of eleven arguments arrived
  return kOk;
}

// The cast erases the signature, so the compiler cannot notice a function whose arguments do not
// fit its slot.
template <typename F>
PELKOperation Op(F* f) {
  return reinterpret_cast<PELKOperation>(f);
}

OperationTable gTable;
ModuleRecord gRecord;

// Builds the record from zero, leaving slots without a put with a null entry. It has to run before
// the module is exported.
void Fill() {
  std::memset(&gTable, 0, sizeof gTable);
  auto put = [](int slot, PELKOperation op) {
    gTable.slots[slot].entry = op;
    gTable.slots[slot].operationNumber = static_cast<uint16_t>(slot);
  };
  // These are the slot numbers callers send; the tests that write frames by hand use 6, 27 and 55
  // directly, so renumbering breaks them.
  put(0, Op(OldConnect));
  put(1, Op(Release));
  put(2, Op(ScanBegin));
  put(3, Op(ScanNext));
  put(4, Op(ScanEnd));
  put(6, Op(OpenBackup));
  put(7, Op(OpenRestore));
  put(10, Op(Read));
  put(11, Op(Write));
  put(13, Op(ScanResource));
  put(16, Op(ConvertError));
  put(18, Op(Delete));
  put(22, Op(CatName));
  put(23, Op(ParseName));
  put(24, Op(SeparateName));
  put(25, Op(ResourceInfo));
  put(26, Op(NameSpaceInfo));
  put(27, Op(Close));
  put(29, Op(TargetType));
  put(51, Op(Configure));
  put(52, Op(Connect));
  put(53, Op(PreScan));
  put(54, Op(ApiVersion));
  put(55, Op(NameTypes));
  put(56, Op(ResourceInfoEx));
  std::memset(&gRecord, 0, sizeof gRecord);
  std::strcpy(gRecord.displayName, kDisplayName);
  std::strcpy(gRecord.id, "vorn_TEST");
  // The length of the id above without its terminator.
  gRecord.idLength = 9;
  gRecord.marker = 1;
  gRecord.operationCount = 64;
  gRecord.operations = &gTable;
  std::strcpy(gRecord.moduleName, kModuleName);
  std::strcpy(gRecord.systemName, "Linux");
  gRecord.flags = 0x20000;
}

}  // namespace

// Copies the bytes out, so the list need not be aligned for a uint16_t. The pointer must not be
// null.
uint32_t LoadU16Size(const void* list) {
  uint16_t v;
  std::memcpy(&v, list, 2);
  return v;
}

// Never destroyed, so threads still running while the process exits can use it. The reference
// comes without the lock; take its mutex before touching fields shared with agent calls.
AgentRecord& TestAgent() {
  static AgentRecord* a = new AgentRecord;
  return *a;
}

std::condition_variable& SlowChanged() { return gSlowChanged; }

ModuleRecord* TestModuleRecord() { return &gRecord; }

// Replaces any earlier plan for the sequence as a whole, so position, read count and failure state
// start afresh.
void PlanDataSet(uint32_t sequence, uint64_t length, uint64_t failAt, uint32_t failCode) {
  AgentRecord& a = TestAgent();
  std::lock_guard<std::mutex> lock(a.mutex);
  DataSetPlan p;
  p.length = length;
  p.failAt = failAt;
  p.failCode = failCode;
  a.plans[sequence] = p;
}

// Returns a snapshot taken under the lock. Asking for an unplanned sequence adds a default plan,
// and a later open of that sequence will then find it.
DataSetPlan PlannedDataSet(uint32_t sequence) {
  AgentRecord& a = TestAgent();
  std::lock_guard<std::mutex> lock(a.mutex);
  return a.plans[sequence];
}

uint32_t OpenConnections() {
  AgentRecord& a = TestAgent();
  std::lock_guard<std::mutex> lock(a.mutex);
  uint32_t n = 0;
  for (bool used : a.inUse) n += used;
  return n;
}

namespace {

// The wire the test chose with UseWire.
uint32_t gWireVersion = KRV_WIRE_VERSION;
// Version and window are remembered here because SetEndpoints starts from fresh ClientEndpoints;
// without them, each UseLocalSocket would undo UseWire.
uint32_t gStreamWindow = krv::kDefaultStreamWindow;

void SetEndpoints(const TestDaemon& d, bool local) {
  krv::ClientEndpoints e;
  e.wireVersion = gWireVersion;
  e.streamWindow = gStreamWindow;
  e.socketPath = d.socketPath;
  e.tcpPort = d.tlsPort;
  e.preferLocal = local;
  e.trustedFile = d.caFile;
  e.hostsFile = d.dir + "/hosts";
  krv::SetClientEndpoints(e);
}

}  // namespace

// Sets up once per process, and later calls return the same daemon. The order matters: the record
// is filled before export, the certificates exist before the TLS listener loads them, and the port
// is known before the client endpoints are set.
TestDaemon& StartTestDaemon() {
  static TestDaemon* d = [] {
    auto* t = new TestDaemon;
    char tmpl[] = "/tmp/krv-transport-XXXXXX";
    t->dir = mkdtemp(tmpl);
    // The private directory goes with the process (the socket, keys, hosts).
    static std::string dirToRemove = t->dir;
    // The handler can capture nothing, hence the static string. That string was constructed before
    // this registration, so it is destroyed only after the handler has run.
    std::atexit([] { std::filesystem::remove_all(dirToRemove); });
    t->socketPath = t->dir + "/krv/pelkd.socket";
    Fill();
    if (QZKRExportModuleToPELK(&gRecord) != 0) std::abort();
    if (PELKTransportListenLocal(t->socketPath.c_str()) != 0) std::abort();
    CertificateFiles certs = MakeCertificates(t->dir);
    t->certs = certs;
    t->caFile = certs.certificatePem;
    if (RestartTcp(*t, true, true) != 0) std::abort();
    SetEndpoints(*t, true);
    return t;
  }();
  return *d;
}

// Port 0 lets the system pick a free one, which is stored in d.tlsPort. Client endpoints set
// earlier keep the old port until UseLocalSocket or LogIn sets them again.
uint32_t RestartTcp(TestDaemon& d, bool tls, bool mandatory) {
  DeinitPelkSslServer();
  PELKTransportTls material{};
  material.certificateFile = d.certs.certificatePem.c_str();
  material.privateKeyFile = d.certs.privateKeyPem.c_str();
  material.lowestVersion = "tlsv1_2";
  uint32_t rc = PELKTransportListenTcp("127.0.0.1", 0, tls ? &material : nullptr, mandatory,
                                       &d.tlsPort);
  return rc;
}

// Updates both the remembered values and the live endpoints; working on a copy of the current ones
// keeps the socket path, port and trust settings.
void UseWire(uint32_t version, uint32_t window) {
  gWireVersion = version;
  gStreamWindow = window;
  krv::ClientEndpoints e = krv::GetClientEndpoints();
  e.wireVersion = version;
  e.streamWindow = window;
  krv::SetClientEndpoints(e);
}

const WirePeer kWirePeers[5] = {
    {"version 3", KRV_WIRE_VERSION, true, KRV_WIRE_VERSION, true},
    {"daemon declining chained calls", KRV_WIRE_VERSION, false, KRV_WIRE_VERSION, true},
    {"daemon of version 2", 2, true, KRV_WIRE_VERSION, true},
    {"daemon of version 1", 1, true, KRV_WIRE_VERSION, true},
    {"client of version 1, each call waiting", KRV_WIRE_VERSION, true, 1, false},
};

// UseWire runs before the endpoints are read back; a copy taken earlier would put the old version
// and window back when it is stored.
void UseWirePeer(const WirePeer& p) {
  PELKTransportSetWireVersion(p.daemonVersion);
  PELKTransportSetChainedCalls(p.daemonChains ? 1 : 0);
  UseWire(p.clientVersion, krv::kDefaultStreamWindow);
  krv::ClientEndpoints e = krv::GetClientEndpoints();
  e.sendAhead = p.sendAhead;
  krv::SetClientEndpoints(e);
}

void UseLocalSocket(bool local) { SetEndpoints(StartTestDaemon(), local); }

std::string TestVornName(bool local) {
  return std::string(local ? "localhost" : "127.0.0.1") + "." + kDisplayName;
}

// Two length bytes and the text, with no terminator: "abc" makes 5 bytes.
std::string AuthRecord(const std::string& password) {
  std::string r(2, '\0');
  uint16_t len = static_cast<uint16_t>(password.size());
  std::memcpy(r.data(), &len, 2);
  return r + password;
}

// Sessions may end a little after the client lets go, so this polls every 10 ms, 500 times at
// most, or about 5 seconds.
bool WaitForNoSessions() {
  for (int i = 0; i < 500 && PELKTransportSessionCount() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return PELKTransportSessionCount() == 0;
}

// Binds first and logs in second. When the login is refused the binding is released here, so the
// caller has a connection to release only after a result of 0.
uint32_t LogIn(bool local, uint32_t* connection) {
  UseLocalSocket(local);
  uint32_t rc = QZKRConnectToVORN(TestVornName(local).c_str(), connection);
  if (rc) return rc;
  std::string auth = AuthRecord(kPassword);
  rc = QZKRTSConnectToTargetServiceEx(connection, "host", "root", auth.data(), 1);
  if (rc) QZKRReleaseVORN(connection);
  return rc;
}

}  // namespace krvtest
