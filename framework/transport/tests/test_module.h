// test_module.h: a module for the transport's tests: a ModuleRecord whose
// OperationTable holds small test functions that record what reached them
// and answer in known ways, plus the shared set-up (registration, private
// socket, loopback TCP with TLS, client endpoints).
//
// The functions keep their records under one mutex; tests read them
// through TestAgent().

#ifndef FRAMEWORK_TRANSPORT_TESTS_TEST_MODULE_H_
#define FRAMEWORK_TRANSPORT_TESTS_TEST_MODULE_H_

#include <cstdint>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pelk_module.h"
#include "test_certs.h"

namespace krvtest {

constexpr char kDisplayName[] = "Test File System";
constexpr char kModuleName[] = "transporttest";
constexpr char kPassword[] = "s3cret";
// Handles the test agent hands out: 1 to 64, as the real agent does.
constexpr uint32_t kMaxConnections = 64;
// ReadDataSet delivers one byte less than asked for this handle.
constexpr uint32_t kShortReadHandle = 7;
// ReadDataSet claims 100 bytes more than asked for this handle.
constexpr uint32_t kOverclaimHandle = 9;
// CloseDataSet of this handle fails with the agent's internal error.
constexpr uint32_t kFailingCloseHandle = 11;
// DeleteDataSet with this handle waits until released (for unload tests).
constexpr uint32_t kSlowHandle = 777;

// A data set whose reads deliver a stream of `length` bytes in order
// (StreamByte), as the real agent's do, failing with `failCode` once
// `failAt` bytes were delivered (and at every read after). Keyed by the
// scan sequence number its open takes; its handle is that | 0x80000000.
struct DataSetPlan {
  uint64_t length = 0;
  uint64_t failAt = UINT64_MAX;
  uint32_t failCode = 0;
  uint64_t position = 0;  // bytes delivered
  uint32_t reads = 0;     // reads that reached the agent since the open
  bool open = false;
  bool failed = false;
};
// Byte `at` of a planned data set: a pattern whose period (65,521, a prime)
// is no multiple of any read size, so a read out of place shows.
constexpr uint32_t kStreamPeriod = 65521;
inline uint8_t StreamByte(uint64_t at) {
  uint32_t i = static_cast<uint32_t>(at % kStreamPeriod);
  return static_cast<uint8_t>(i * 7 + (i >> 9) * 13);
}
constexpr uint32_t kPlannedHandleBit = 0x80000000u;

// Restores: an open, write or close of a data set whose name's last
// element starts with one of these fails with its code (writes: the first
// one); the full one's writes with the agent's "out of disk space"; the
// late ones at their second write (late-full: from the second on).
constexpr char kOpenFailsPrefix[] = "open-fails";
constexpr char kWriteFailsPrefix[] = "write-fails";
constexpr char kCloseFailsPrefix[] = "close-fails";
constexpr char kFullPrefix[] = "full";
// The second write fails, or every write from the second on is full.
constexpr char kLateFailsPrefix[] = "late-fails";
constexpr char kLateFullPrefix[] = "late-full";
constexpr uint32_t kRestoreFail = 0xFFFDFFE6u;
constexpr uint32_t kOutOfDiskSpace = 0xFFFDFFCAu;
// Handles of data sets opened for restore carry this bit.
constexpr uint32_t kRestoreHandleBit = 0x40000000u;

struct AgentRecord {
  std::mutex mutex;
  bool inUse[kMaxConnections + 1] = {};
  uint32_t releases = 0;
  std::string lastPassword;      // what the last connect carried
  uint32_t lastAuthType = 0;
  uint32_t connects = 0;
  bool lastScanControlNull = false;
  uint8_t lastScanControlFirst = 0;
  bool lastSelectionNull = false;
  uint32_t lastWriteBytes = 0;
  uint32_t lastWriteSum = 0;     // byte sum of the last write
  uint64_t lastConfigureValue = 0;
  std::string lastConfigureText;
  bool lastTypesNull = false;
  uint32_t lastClosed = 0;
  std::map<uint32_t, DataSetPlan> plans;  // by sequence number
  // Restores, in the order they reached the agent: "open NAME (under
  // PARENT-NAME)", "write NAME BYTES", "close NAME"; the bytes by name.
  std::vector<std::string> restoreEvents;
  std::map<std::string, std::string> restored;
  std::map<uint32_t, std::string> restoreNames;  // by handle
  std::map<uint32_t, uint32_t> restoreWrites;    // writes that reached it, by handle
  uint32_t nextRestoreHandle = 1;
  bool slowRelease = false;      // guarded by mutex; the slow call waits for it
  bool slowInside = false;
};

AgentRecord& TestAgent();
// Signalled when the slow call starts; wait on it under TestAgent().mutex.
std::condition_variable& SlowChanged();
// Plans a data set (replacing one of the same sequence number), and what
// became of it.
void PlanDataSet(uint32_t sequence, uint64_t length, uint64_t failAt = UINT64_MAX,
                 uint32_t failCode = 0);
DataSetPlan PlannedDataSet(uint32_t sequence);

// The client's wire version and stream window for the sessions bound from
// now on (the other endpoints kept).
void UseWire(uint32_t version, uint32_t window);

// A daemon and client pairing of wire versions and features, for tests that
// run the same calls against every kind of peer.
struct WirePeer {
  const char* what;
  uint32_t daemonVersion;
  bool daemonChains;
  uint32_t clientVersion;
  bool sendAhead;
};
// This version on both sides, a daemon declining chained calls, daemons of
// versions 2 and 1, and a client of version 1 whose every call waits.
extern const WirePeer kWirePeers[5];
// Sets the daemon and the client up as the peer says, for the sessions
// bound from now on.
void UseWirePeer(const WirePeer& p);

// The first u16 of a name list.
uint32_t LoadU16Size(const void* list);
ModuleRecord* TestModuleRecord();
// Number of connections the test agent holds now.
uint32_t OpenConnections();

// Byte i of a read of handle h.
inline uint8_t ReadPattern(uint32_t h, uint32_t i) { return static_cast<uint8_t>(h * 31 + i); }

// The process-wide set-up, done once: registers the module, listens on a
// private local socket and on a loopback port with TLS, and points the
// client at both (local socket preferred for this host).
struct TestDaemon {
  std::string dir;          // private directory (socket, certificates)
  std::string socketPath;
  uint16_t tlsPort = 0;     // the TCP listener's port
  std::string caFile;       // the daemon's certificate, which clients trust
  CertificateFiles certs;
};
TestDaemon& StartTestDaemon();
// Replaces the TCP listener: with or without TLS, plain sessions refused or
// not. The port changes; the client's endpoints follow at the next
// UseLocalSocket.
uint32_t RestartTcp(TestDaemon& daemon, bool tls, bool mandatory);

// Points the client at the local socket (local = true) or at the TLS port
// of 127.0.0.1 (local = false).
void UseLocalSocket(bool local);
// "<host>.<display name>" for the way chosen with UseLocalSocket.
std::string TestVornName(bool local);

// An authentication record (u16 length, bytes) for a password.
std::string AuthRecord(const std::string& password);

// Waits (up to five seconds) until the daemon serves no session, so a test
// ends with no daemon thread still at work. True when it got there.
bool WaitForNoSessions();

// Connects and logs in; 0 and the connection handle, or the failing code.
uint32_t LogIn(bool local, uint32_t* connection);

}  // namespace krvtest

#endif  // FRAMEWORK_TRANSPORT_TESTS_TEST_MODULE_H_
