// Cluster tracking over the SDK stand-in: pools found at start, online,
// offline and epoch events, the events sent to the data requester (byte
// for byte) and the queries the agent asks.

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "agent_globals.h"
#include "cluster_tracking.h"
#include "pelk_module.h"
#include "sized_alloc.h"
#include "vorn_codes.h"

namespace {

struct Sent {
  int32_t talvexRecord;
  uint32_t type;
  ClusterEventRecord record;
};

std::mutex g_lock;
std::vector<Sent> g_sent;
int g_registrations = 0;
int g_withdrawals = 0;
// Read afresh by the last host callback, so a test can change the mode while tracking runs.
int32_t g_mode = VORN_MODE_LINUX;

const ClusterHostCalls kHost = {
    [] {
      std::lock_guard<std::mutex> hold(g_lock);
      ++g_registrations;
      return 0u;
    },
    [] {
      std::lock_guard<std::mutex> hold(g_lock);
      ++g_withdrawals;
      return 0u;
    },
    [](int32_t talvexRecord, uint32_t type, void *record) {
      std::lock_guard<std::mutex> hold(g_lock);
      Sent sent{talvexRecord, type, {}};
      // Copies a full record whatever the event type, so the Sent entry does not depend on the
      // caller's memory.
      memcpy(&sent.record, record, sizeof(sent.record));
      g_sent.push_back(sent);
      return 0u;
    },
    [] { return g_mode; },
};

// The stand-in's script: lines appended, then waited for until done.
class Script {
 public:
  // A std::string cannot be built from null, so the variable must be set before Shared() is first
  // called.
  Script() : path_(getenv("ZUL_STANDIN_CONTROL")) {}
  void Add(const std::string &line) {
    // The temporary stream closes at the end of the statement, so the line is in the file before
    // Wait starts polling.
    std::ofstream(path_, std::ios::app) << line << "\n";
    // Numbers start at 1 and run on across tests: the fixture's five lines are 1 to 5 in the first
    // test, and the next test continues from there.
    last_ = ++lines_;
  }
  // Waits until the stand-in has handled every line added so far.
  void Wait() {
    for (int i = 0; i < 500; ++i) {
      std::ifstream done(path_ + ".done");
      std::string word;
      // The highest number counts, so the order of entries does not matter. A file that does not
      // exist yet reads as 0.
      size_t number = 0, highest = 0;
      while (done >> word >> number) highest = number > highest ? number : highest;
      if (highest >= last_) return;
      usleep(10000);
    }
    FAIL() << "the stand-in did not handle line " << last_;
  }
  // One instance serves the whole process, because a restarted count would let Wait accept an
  // older test's done entries.
  static Script &Shared() {
    static Script script;
    return script;
  }

 private:
  std::string path_;
  size_t lines_ = 0;
  size_t last_ = 0;
};

class Cluster : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char *path = getenv("ZUL_STANDIN_CONTROL");
    ASSERT_NE(path, nullptr);
    unlink(path);
    // A done file left by an earlier run could hold high numbers and end the first Wait too early.
    unlink((std::string(path) + ".done").c_str());
  }
  void SetUp() override {
    ClusterSetHostCalls(&kHost);
    ClusterSetRegistrationPause(0);
    g_mode = VORN_MODE_LINUX;
    Script &s = Script::Shared();
    s.Add("reset");
    s.Add("node 1");
    // 127.0.0.1 as the SDK gives it.
    s.Add("pool POOL1 cn=VS1,o=org .cn=POOL1.o=org 1 16777343 VOL1,VOL2");
    // On node 2, so it is known but not announced at start. The leading comma must not end up in
    // the name VS2. The address has its first octet in the lowest byte: 127 + 2 * 16777216 =
    // 33554559, which is 127.0.0.2.
    s.Add("pool POOL2 ,cn=VS2,o=org .cn=POOL2 2 33554559 VOL3");
    s.Add("pool POOL3 cn=EMPTY .cn=POOL3 1 50331775");
  }
  void Start() {
    ASSERT_EQ(InitCluster(), 0u);
    Script::Shared().Wait();
  }
  void TearDown() override {
    // Shutdown runs while the callbacks are still set, so whatever it reports still reaches the
    // recorder; Clear then drops it before the next test.
    ShutdownCluster();
    ClusterSetHostCalls(nullptr);
    Clear();
  }
  static std::vector<Sent> Take() {
    std::lock_guard<std::mutex> hold(g_lock);
    std::vector<Sent> sent;
    // Swapping empties the list, so each event is taken once and a later Take shows only what came
    // since.
    sent.swap(g_sent);
    return sent;
  }
  static void Clear() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_sent.clear();
    g_registrations = g_withdrawals = 0;
  }
  static void Fire(const std::string &line) {
    Script::Shared().Add(line);
    // Also covers lines added earlier without a wait, since the numbers are cumulative.
    Script::Shared().Wait();
  }
  static std::vector<std::string> Targets() {
    std::vector<std::string> names;
    uint64_t cursor = 1;
    char name[CLUSTER_FDN_SIZE];
    while (ListClusterTarget(&cursor, name) == 0) names.push_back(name);
    EXPECT_EQ(cursor, CLUSTER_CURSOR_END);
    return names;
  }
  static std::vector<std::string> Volumes(const char *target) {
    std::vector<std::string> names;
    uint64_t cursor = 0;
    char name[CLUSTER_NAME_SIZE];
    // This cursor starts at 0, not 1, and may reach its end together with the last name, so it is
    // tested before another call.
    while (cursor != CLUSTER_CURSOR_END && ListVolumesInClusterTarget(target, name, &cursor) == 0)
      names.push_back(name);
    return names;
  }
};

// The 365 bytes an arrival carries: code, name, "TCP", 4, the address, 1.
void ExpectArrival(const Sent &sent, int32_t talvexRecord, const char *name, uint32_t address) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(&sent.record);
  // Starting from zeros makes a stray byte in a gap fail too. The name has bytes 4 to 132, so it
  // may be at most 128 characters plus its terminator.
  uint8_t expected[sizeof(ClusterEventRecord)] = {};
  uint32_t code = PELK_RESOURCE_TARGET_ARRIVED, four = 4, one = 1;
  memcpy(expected, &code, 4);
  memcpy(expected + 4, name, strlen(name));
  memcpy(expected + 133, "TCP", 4);
  memcpy(expected + 141, &four, 4);
  memcpy(expected + 145, &address, 4);
  memcpy(expected + 357, &one, 4);
  EXPECT_EQ(sent.talvexRecord, talvexRecord);
  EXPECT_EQ(sent.type, static_cast<uint32_t>(PELK_EVENT_TARGET_ARRIVED));
  EXPECT_EQ(memcmp(bytes, expected, sizeof(expected)), 0) << name;
}

// Compares only the tag and the name, not the remaining bytes.
void ExpectLeave(const Sent &sent, const char *name) {
  EXPECT_EQ(sent.talvexRecord, 0);
  EXPECT_EQ(sent.type, static_cast<uint32_t>(PELK_EVENT_TARGET_LEFT));
  EXPECT_EQ(sent.record.tag, PELK_RESOURCE_TARGET_LEFT);
  EXPECT_STREQ(sent.record.name, name);
}

TEST_F(Cluster, StartFindsThePoolsAndAnnouncesThoseOnThisNode) {
  Start();
  std::vector<Sent> sent = Take();
  // A pool without volumes is announced too.
  ASSERT_EQ(sent.size(), 2u);
  ExpectArrival(sent[0], 0, "VS1", 16777343);
  ExpectArrival(sent[1], 0, "EMPTY", 50331775);
  EXPECT_EQ(g_registrations, 1);
  EXPECT_EQ(Targets(), (std::vector<std::string>{"VS1", "EMPTY"}));
  EXPECT_EQ(Volumes("vs1"), (std::vector<std::string>{"VOL1", "VOL2"}));
  uint64_t cursor = 0;
  char volume[CLUSTER_NAME_SIZE];
  // 3 means a target here without volumes, while 2 means a target that is not on this node.
  EXPECT_EQ(ListVolumesInClusterTarget("EMPTY", volume, &cursor), 3u);
  EXPECT_EQ(ListVolumesInClusterTarget("VS2", volume, &cursor), 2u);
  EXPECT_EQ(IsClusterTarget("VS1"), 0u);
  EXPECT_EQ(IsClusterTarget("VS2"), 2u);
  EXPECT_EQ(CheckClusterTargetOnThisNode("VS2"), VORN_ERR_CLUSTER_TARGET_GONE);
  EXPECT_EQ(CheckClusterTargetOnThisNode("VS1"), 0u);
  // A name never seen in the cluster passes; only a known target that is elsewhere counts as gone.
  EXPECT_EQ(CheckClusterTargetOnThisNode("NOT-A-TARGET"), 0u);
  // Volumes of pools on other nodes are found too, and case is ignored: VOL3 belongs to POOL2 on
  // node 2.
  EXPECT_EQ(LookupClusterVolume("vol3"), 0u);
  EXPECT_EQ(LookupClusterVolume("VOL9"), 3u);
  char *fdn = nullptr;
  char *name = nullptr;
  uint32_t address = 0;
  ASSERT_EQ(LookupClusterTarget("POOL1", &fdn, &address, &name), 0u);
  EXPECT_STREQ(fdn, ".cn=POOL1.o=org");
  EXPECT_STREQ(name, "VS1");
  EXPECT_EQ(address, 16777343u);
  // Both texts belong to the caller after a successful look-up.
  MemFree(fdn);
  MemFree(name);
  EXPECT_EQ(LookupClusterTarget("POOL2", &fdn, &address, &name), 2u);
  // The pointer still held the freed block before the call, so null shows that a failed look-up
  // resets it.
  EXPECT_EQ(fdn, nullptr);
}

TEST_F(Cluster, OnlineAndOfflineEventsMoveTargets) {
  Start();
  Take();
  Fire("online POOL2 1");
  std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  ExpectArrival(sent[0], 0, "VS2", 33554559);
  EXPECT_EQ(IsClusterTarget("VS2"), 0u);
  // Already here: a second online event only adds the new volumes.
  Script::Shared().Add("volume POOL2 VOL4");
  Fire("online POOL2 1");
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(Volumes("VS2"), (std::vector<std::string>{"VOL3", "VOL4"}));
  // An event for a pool on another node changes nothing here.
  Fire("online POOL1 3");
  EXPECT_TRUE(Take().empty());
  Fire("offline POOL2");
  sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  ExpectLeave(sent[0], "VS2");
  EXPECT_EQ(CheckClusterTargetOnThisNode("VS2"), VORN_ERR_CLUSTER_TARGET_GONE);
  // A pool not known yet comes online here: added and announced.
  Script::Shared().Add("pool POOL4 cn=VS4 .cn=POOL4 2 67108991 VOL5");
  Fire("online POOL4 1");
  sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  ExpectArrival(sent[0], 0, "VS4", 67108991);
  EXPECT_EQ(Volumes("VS4"), (std::vector<std::string>{"VOL5"}));
  // Later arrivals must not register the host again.
  EXPECT_EQ(g_registrations, 1);
}

TEST_F(Cluster, EpochLeaveWithdrawsEverythingAndAJoinRebuilds) {
  Start();
  Take();
  Fire("epoch 0");
  std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 2u);
  ExpectLeave(sent[0], "VS1");
  // VS2 gets no departure, as it was never announced from this node.
  ExpectLeave(sent[1], "EMPTY");
  EXPECT_EQ(g_withdrawals, 1);
  EXPECT_TRUE(Targets().empty());
  EXPECT_EQ(LookupClusterVolume("VOL3"), 3u);
  // The same question answers "gone" while VS2 is listed on node 2; with the list emptied, the
  // name is unknown and passes.
  EXPECT_EQ(CheckClusterTargetOnThisNode("VS2"), 0u);
  // Membership naming this node (node 1: bit 1) rebuilds the list.
  Fire("epoch 2");
  sent = Take();
  ASSERT_EQ(sent.size(), 2u);
  ExpectArrival(sent[0], 0, "VS1", 16777343);
  EXPECT_EQ(g_registrations, 2);
  // Membership without this node changes nothing.
  Fire("epoch 4");
  // 4 sets bit 2 only, so node 1 is not named.
  EXPECT_TRUE(Take().empty());
}

TEST_F(Cluster, DualModeFansArrivalsOutToBothRecords) {
  g_mode = VORN_MODE_DUAL;
  Start();
  std::vector<Sent> sent = Take();
  // Two pools on this node times two records, with both events of a pool side by side.
  ASSERT_EQ(sent.size(), 4u);
  ExpectArrival(sent[0], 0, "VS1", 16777343);
  EXPECT_EQ(sent[1].talvexRecord, 1);
  EXPECT_EQ(sent[1].type, static_cast<uint32_t>(PELK_EVENT_TARGET_ARRIVED_2));
  ClusterEventRecord second = {};
  second.tag = PELK_RESOURCE_TARGET_ARRIVED_2;
  strcpy(second.name, "VS1");
  // The second form carries just the tag and the name, and every other byte must be zero.
  EXPECT_EQ(memcmp(&sent[1].record, &second, sizeof(second)), 0);
  Fire("offline POOL1");
  sent = Take();
  ASSERT_EQ(sent.size(), 1u);  // a departure goes to the Linux record only
  ExpectLeave(sent[0], "VS1");
  // Talvex mode: the Talvex record alone, in the first form.
  g_mode = VORN_MODE_TALVEX;
  Fire("online POOL1 1");
  sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  ExpectArrival(sent[0], 1, "VS1", 16777343);
}

TEST_F(Cluster, LongNamesAreCutToTheirFields) {
  std::string longName(200, 'N');
  Script::Shared().Add("pool POOL5 cn=" + longName + " .cn=POOL5 1 1");
  Start();
  std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(strlen(sent[2].record.name), 128u);
  // 128 characters from offset 4 end at 131, the terminator is at 132, and "TCP" at 133 must be
  // untouched.
  EXPECT_EQ(memcmp(reinterpret_cast<const char *>(&sent[2].record) + 133, "TCP", 4), 0);
  std::vector<std::string> targets = Targets();
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[2], longName.substr(0, CLUSTER_FDN_SIZE - 1));
  // The full name must still match, although the list may hold a cut one.
  EXPECT_EQ(IsClusterTarget(longName.c_str()), 0u);
}

TEST(ClusterNames, FirstComponentOfADirectoryName) {
  // "VS1,o=org" shows that the cut at the comma must come before the search for "=", or the answer
  // would be "org".
  struct Case {
    const char *fdn;
    const char *expected;
  } cases[] = {
      {"cn=VS1,o=org", "VS1"}, {",cn=VS1", "VS1"}, {"cn=VS1", "VS1"},
      {"VS1,o=org", "VS1"},    {"", ""},          {"cn=", ""},
  };
  for (const Case &c : cases) {
    char buffer[64];
    // The function gets a writable copy, because string literals must not be modified.
    snprintf(buffer, sizeof(buffer), "%s", c.fdn);
    EXPECT_STREQ(GetCNFromFDN(buffer), c.expected) << c.fdn;
  }
}

TEST(NoSdk, TrackingIsOffAndNothingIsACluster) {
  ClusterSetHostCalls(&kHost);
  EXPECT_EQ(InitCluster(), 1u);
  EXPECT_EQ(IsClusterTarget("VS1"), 2u);
  EXPECT_EQ(CheckClusterTargetOnThisNode("VS1"), 0u);
  uint64_t cursor = 1;
  char name[CLUSTER_FDN_SIZE];
  EXPECT_EQ(ListClusterTarget(&cursor, name), VORN_ERR_NO_MORE_DATA);
  EXPECT_EQ(cursor, CLUSTER_CURSOR_END);
  ShutdownCluster();
  // Relies on the fixture's teardown having emptied the record if its tests ran earlier in the
  // process.
  EXPECT_TRUE(g_sent.empty());
  ClusterSetHostCalls(nullptr);
}

}  // namespace
