// resource_operations_test.cc: the resource operations on a resource list
// built from a test mount table. It rewrites /etc/mtab, so it runs only in
// the test sandbox. The cluster tracking is scripted by the table below,
// installed in the cluster unit's entry.

#include <gtest/gtest.h>
#include <sys/statfs.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox_mtab.h"
#include "agent_globals.h"
#include "agent_operations.h"
#include "charconv.h"
#include "connection.h"
#include "pending_units.h"
#include "resource_list.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

// ---- scripted cluster tracking: target "CLUSTER1" with the volume "DATA"
// (the mapper device vg-data), and the pool volume "POOLVOL" ----
uint32_t LookupClusterVolume(const char *volumeName) {
  // Only "POOLVOL" is known by name. The mapper device behind /var is not, which is why /var stays
  // in the node's listing when cluster tracking is switched on.
  return strcasecmp(volumeName, "POOLVOL") == 0 ? 0 : 3;
}
uint32_t ListVolumesInClusterTarget(const char *target, char *volume, uint64_t *cursor) {
  if (strcasecmp(target, "CLUSTER1") != 0) return 2;
  const char *volumes[] = {"POOLVOL", "DATA"};
  // The cursor goes from 0 to 1 to 0xFFFFFFFF. A call after the last volume succeeds with an empty
  // name, so the caller has to take the empty name as the end and not wait for an error.
  if (*cursor >= 2) {
    volume[0] = '\0';
    return 0;
  }
  strcpy(volume, volumes[*cursor]);
  *cursor = *cursor + 1 == 2 ? 0xFFFFFFFFu : *cursor + 1;
  return 0;
}
uint32_t ListClusterTarget(uint64_t *cursor, char *name) {
  // The cursor has to start at 1 and then moves to 7 and 0xFFFFFFFF. The gaps mean a caller gets
  // through the list only by passing back the value it received, not by counting.
  if (*cursor == 1) {
    strcpy(name, "CLUSTER1");
    *cursor = 7;
    return 0;
  }
  if (*cursor == 7) {
    strcpy(name, "OTHER2");
    *cursor = 0xFFFFFFFFu;
    return 0;
  }
  return VORN_ERR_NO_MORE_DATA;
}

// The rest of the cluster unit: no target is one of this node's or leaves.
const ClusterCalls kCluster = {
    [] { return 0u; },
    [] {},
    [](const char *) { return 2u; },
    [](const char *) { return 0u; },
    [](const char *, char **, uint32_t *, char **) { return 2u; },
    [](const char *) { return 0u; },
    [](uint32_t, void *) { return 0u; },
    LookupClusterVolume,
    ListClusterTarget,
    ListVolumesInClusterTarget,
};
// Only the cluster unit is scripted; the other entries stay null.
const PendingUnits kUnits = {&kCluster, nullptr, nullptr, nullptr};

// The third device is the bare pool name, which the scripted lookup recognises. The second ends in
// "-data", which matches the cluster volume "DATA" without regard to case.
const char *kMtab =
    "/dev/sda1 / ext4 rw 0 0\n"
    "/dev/mapper/vg-data /var ext4 rw,noatime 0 0\n"
    "POOLVOL /media/pool ext4 rw 0 0\n";

class ResourceOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    snprintf(LocalServerName, sizeof(LocalServerName), "%s", "nodeone");
    // Tests turn these globals on and do not reset them, so each test has to start by clearing
    // them.
    SwitchCluster = 0;
    SwitchShowClusterVolumesOnNode = 0;
    PendingUnitsInstall(&kUnits);
    // The mount table has to be in place before VORNResourceInit, which builds the resource list
    // from it.
    ASSERT_TRUE(krv_sandbox::WriteMtab(kMtab));
    ResourceListConfigure("Dual", 0);
    ASSERT_EQ(VORNResourceInit(), 0u);
    // A DRAV volume of its own kind (the build leaves DRAV lines out while
    // no request device exists).
    ResourceMountEntry drav = {"VOL1", "/media/drav/VOL1", "dravvol", "rw,ns=long"};
    ASSERT_EQ(AddResource(40, "/media/drav/VOL1", &drav, 15, 0), 0u);
    ASSERT_EQ(ConnectionTable_Init(), 0u);
    plain_ = AddConnection(0, "nodeone", 0);
    emulated_ = AddConnection(1, "nodeone", 0);
    cluster_ = AddConnection(0, "CLUSTER1", 1);
  }
  void TearDown() override {
    ShutDownVORNConnectionServices();
    VORNResourceShutdown();
    MemFree(DravAdminMountPoint);
    // The pointer is global and outlives the fixture, so it is cleared after the free; otherwise
    // the next teardown would free the same memory again.
    DravAdminMountPoint = nullptr;
  }

  uint32_t AddConnection(int16_t emulation, const char *target, uint64_t clusterTarget) {
    auto *connection = static_cast<Connection *>(MemCalloc(1, sizeof(Connection)));
    connection->tag = CONNECTION_TAG;
    connection->userId = 0xFFFFFFFFu;
    connection->emulation = emulation;
    connection->isClusterTarget = clusterTarget;
    // The name gets its own allocation with room for the terminator, so the record does not depend
    // on the caller's string.
    connection->targetName = static_cast<char *>(MemAlloc(strlen(target) + 1));
    strcpy(connection->targetName, target);
    connection->paramsLock = TrackedMutex_Create("VORN Connection Startup Params Lock");
    connection->jobListLock = TrackedMutex_Create("VORN Job List Access Lock");
    uint32_t handle = 0;
    EXPECT_EQ(ConnectionTable_Insert(connection, &handle), 0u);
    connections_.push_back(connection);
    return handle;
  }

  // Every name one loop from sequence 0 hands out; the loop must end with
  // `end`.
  std::vector<std::string> List(uint32_t handle, uint32_t end = VORN_ERR_RESOURCE_NOT_FOUND) {
    std::vector<std::string> names;
    uint32_t sequence = 0;
    // A cursor that never reached its end would loop forever; 300 rounds are far more than the few
    // resources here need, and running out of them is a failure.
    for (int guard = 0; guard < 300; ++guard) {
      char name[512];
      uint32_t code = ScanTargetServiceResource(handle, &sequence, name);
      if (code != 0) {
        // An unexpected code is reported, but the names gathered so far are still returned, so the
        // caller's comparison shows how far the listing came.
        EXPECT_EQ(code, end);
        return names;
      }
      names.push_back(name);
    }
    ADD_FAILURE() << "the listing never ended";
    return names;
  }
  uint32_t UseCounts() const {
    uint32_t total = 0;
    for (const Connection *c : connections_) total += c->useCount;
    return total;
  }

  uint32_t plain_ = 0, emulated_ = 0, cluster_ = 0;
  std::vector<Connection *> connections_;
};

using Names = std::vector<std::string>;

TEST_F(ResourceOperations, ListingFiltersAndEnds) {
  EXPECT_EQ(List(plain_), (Names{"/", "/var", "/media/pool", "/media/drav/VOL1"}));
  // With emulation the ordinary mounts disappear: a pseudo resource comes first and only the DRAV
  // volume follows.
  EXPECT_EQ(List(emulated_), (Names{"Talvex server", "/media/drav/VOL1"}));
  // Node connection with cluster tracking on: the pool's volume is hidden
  // unless the switch shows it.
  SwitchCluster = 1;
  EXPECT_EQ(List(plain_), (Names{"/", "/var", "/media/drav/VOL1"}));
  SwitchShowClusterVolumesOnNode = 1;
  EXPECT_EQ(List(plain_), (Names{"/", "/var", "/media/pool", "/media/drav/VOL1"}));
  // The cluster target's connection sees its volumes only (the mapper
  // device by its "-DATA" tail).
  EXPECT_EQ(List(cluster_), (Names{"/var", "/media/pool"}));
  // A target unknown on this node cannot be listed.
  uint32_t stranger = AddConnection(0, "ELSEWHERE", 1);
  // The scripted cluster unit answers 2 for any target other than CLUSTER1, and the listing turns
  // that into an internal error instead of an empty list.
  EXPECT_EQ(List(stranger, VORN_ERR_INTERNAL), Names{});
  uint32_t sequence = 0;
  EXPECT_EQ(ScanTargetServiceResource(plain_, &sequence, nullptr), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ScanTargetServiceResource(65, &sequence, reinterpret_cast<char *>(&sequence)),
            VORN_ERR_INVALID_CONNECTION);
  EXPECT_EQ(UseCounts(), 0u);
}

TEST_F(ResourceOperations, PseudoResourceIsFullPoolOnAClusterTarget) {
  SwitchCluster = 1;
  // Emulation and a cluster target together change the pseudo resource's name from "Talvex server"
  // to "Full Pool".
  uint32_t emulatedCluster = AddConnection(1, "CLUSTER1", 1);
  uint32_t sequence = 0;
  char name[512];
  ASSERT_EQ(ScanTargetServiceResource(emulatedCluster, &sequence, name), 0u);
  EXPECT_STREQ(name, "Full Pool");
}

TEST_F(ResourceOperations, ListingNoticesARebuild) {
  uint32_t sequence = 0;
  char name[512];
  ASSERT_EQ(ScanTargetServiceResource(plain_, &sequence, name), 0u);
  ASSERT_EQ(ScanTargetServiceResource(plain_, &sequence, name), 0u);
  EXPECT_STREQ(name, "/var");
  // The list is rebuilt without the first mount: the cursor no longer
  // matches and the listing ends.
  ASSERT_TRUE(
      krv_sandbox::WriteMtab("/dev/mapper/vg-data /var ext4 rw 0 0\n/dev/sdb1 /srv ext4 rw 0 0\n"));
  ASSERT_EQ(BuildInitialResourceList(0), 0u);
  // The code is the same as at a normal end, so a caller cannot tell a rebuilt list from a
  // finished one and may have seen only part of it.
  EXPECT_EQ(ScanTargetServiceResource(plain_, &sequence, name), VORN_ERR_RESOURCE_NOT_FOUND);
}

TEST_F(ResourceOperations, NameSpacesOfAResource) {
  struct Case {
    uint32_t handle;
    const char *resource;
    std::vector<std::string> names;
    std::vector<uint32_t> numbers;
    uint32_t end;
  };
  // The names come in alphabetical order, so the numbers run 0, 4, 1, 2. The DRAV volume offers
  // all four only on the emulated connection; a plain one gets NFS alone. The pool's name is
  // matched without regard to case.
  const Case cases[] = {
      {plain_, "/", {"NFS"}, {2}, VORN_ERR_NO_MORE_ENTRIES},
      {plain_, "/media/drav/VOL1", {"NFS"}, {2}, VORN_ERR_NO_MORE_ENTRIES},
      {emulated_, "/media/drav/VOL1", {"DOS", "LONG", "MACINTOSH", "NFS"}, {0, 4, 1, 2},
       VORN_ERR_NO_MORE_ENTRIES},
      {plain_, "full pool", {"DOS", "LONG", "MACINTOSH", "NFS"}, {0, 4, 1, 2},
       VORN_ERR_NO_MORE_ENTRIES},
      {plain_, "/nowhere", {}, {}, VORN_ERR_RESOURCE_NOT_FOUND},
  };
  for (const Case &c : cases) {
    uint32_t sequence = 0, number = 99;
    std::vector<std::string> names;
    std::vector<uint32_t> numbers;
    char name[256];
    uint32_t code;
    while ((code = ScanSupportedNameSpaces(c.handle, &sequence, c.resource, &number, name)) == 0) {
      names.push_back(name);
      numbers.push_back(number);
      // Four names are the most a resource has here, so a fifth means the cursor does not advance,
      // and the assertion ends the loop.
      ASSERT_LT(names.size(), 5u);
    }
    EXPECT_EQ(code, c.end) << c.resource;
    EXPECT_EQ(names, c.names) << c.resource;
    EXPECT_EQ(numbers, c.numbers) << c.resource;
  }
  // A cursor is 0 or one bit.
  char name[256];
  uint32_t number;
  // These values have more than one bit set: 3 is bits 0 and 1, and 0x18 is bits 3 and 4. The top
  // bit alone, tried next, is a well-formed cursor that merely lies past the last name space.
  for (uint32_t bad : {3u, 0x18u, 0xFFFFFFFFu}) {
    uint32_t sequence = bad;
    EXPECT_EQ(ScanSupportedNameSpaces(plain_, &sequence, "full pool", &number, name),
              VORN_ERR_INVALID_PARAMETER)
        << bad;
  }
  uint32_t sequence = 0x80000000u;
  EXPECT_EQ(ScanSupportedNameSpaces(plain_, &sequence, "full pool", &number, name),
            VORN_ERR_NO_MORE_ENTRIES);
  EXPECT_EQ(ScanSupportedNameSpaces(plain_, &sequence, "/", nullptr, name),
            VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(UseCounts(), 0u);
}

TEST_F(ResourceOperations, TargetNames) {
  char name[512];
  auto all = [&](const char *pattern, uint32_t handle) {
    std::vector<std::string> names;
    uint32_t sequence = 0, code;
    // The old text shows that the final call empties the name itself when it reports the end.
    strcpy(name, "old");
    while ((code = ScanTargetServiceName(handle, &sequence, pattern, name)) == 0) {
      names.push_back(name);
      // Leaving the loop here keeps code at 0, so the check below fails instead of the test
      // running on without end.
      if (names.size() > 5) break;
    }
    EXPECT_EQ(code, VORN_ERR_NO_MORE_DATA);
    EXPECT_STREQ(name, "");
    return names;
  };
  // The node's own name comes first, followed by the scripted targets. They are listed even though
  // SwitchCluster is 0 in this test.
  EXPECT_EQ(all("*", plain_), (Names{"nodeone", "CLUSTER1", "OTHER2"}));
  EXPECT_EQ(all("clu*", plain_), (Names{"CLUSTER1"}));
  EXPECT_EQ(all("", plain_), Names{});
  uint32_t sequence = 0;
  EXPECT_EQ(ScanTargetServiceName(65, &sequence, "*", name), VORN_ERR_INVALID_CONNECTION);
  // The pattern would match any name, so only its length can be the reason for the refusal.
  std::string longPattern(300, '*');
  EXPECT_EQ(ScanTargetServiceName(plain_, &sequence, longPattern.c_str(), name),
            VORN_ERR_INVALID_PARAMETER);
}

TEST_F(ResourceOperations, SizeFigures) {
  uint16_t blockSize = 0, extra16 = 9;
  // The extra figures start at 9, so the zeros expected below must have been written by the call.
  uint32_t total = 0, free = 0, extra[5] = {9, 9, 9, 9, 9};
  ASSERT_EQ(GetTargetResourceInfo(plain_, "/", &blockSize, &total, &free, &extra16, &extra[0],
                                  &extra[1], &extra[2], &extra[3], &extra[4]),
            0u);
  struct statfs figures {};
  ASSERT_EQ(statfs("/", &figures), 0);
  // The agent's figures are 16 and 32 bits wide, so the system's values are cut to the same width
  // before comparing. Free space can change between the two calls and is not compared.
  EXPECT_EQ(blockSize, static_cast<uint16_t>(figures.f_bsize));
  EXPECT_EQ(total, static_cast<uint32_t>(figures.f_blocks));
  EXPECT_EQ(extra16, 0u);
  for (uint32_t word : extra) EXPECT_EQ(word, 0u);
  EXPECT_EQ(GetTargetResourceInfo(plain_, "/nowhere", &blockSize, &total, &free, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr),
            VORN_ERR_RESOURCE_NOT_FOUND);
  EXPECT_EQ(GetTargetResourceInfo(plain_, nullptr, &blockSize, &total, &free, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr),
            VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(GetTargetResourceInfo(plain_, "/", nullptr, &total, &free, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr),
            VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(UseCounts(), 0u);
}

// The expected extension records, built independently of the agent.
std::vector<uint8_t> Records(bool drav, const std::string &device, const std::string &type,
                             const std::string &options) {
  // Numbers go out as four bytes, lowest first, and nothing is padded. For "/" that is 8 words or
  // 32 bytes, then 13, 7 and 5 bytes for the three texts, 57 in all.
  std::vector<uint8_t> out;
  auto word = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto text = [&](const std::string &s) {
    // The length counts the terminator and takes two bytes with the upper one fixed at 0, so this
    // helper only suits texts of up to 254 characters. "ext4" becomes 5, 0, its four letters and a
    // 0.
    out.push_back(static_cast<uint8_t>(s.size() + 1));
    out.push_back(0);
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  };
  word(4), word(1), word(8), word(drav ? 0 : 42), word(4);
  // A DRAV volume carries four extra words between the first group and the texts, so its texts
  // start 16 bytes later.
  if (drav) word(5), word(1), word(4), word(0);
  word(3), word(1), word(24);
  text(device), text(type), text(options);
  return out;
}

TEST_F(ResourceOperations, ExtensionRecords) {
  struct Case {
    uint32_t handle;
    const char *resource;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {plain_, "/", Records(false, "/dev/sda1:", "ext4", "rw")},
      // A node's mapper device is an ordinary logical volume.
      {plain_, "/var", Records(false, "/dev/mapper/vg-data:", "ext4", "rw,noatime")},
      {cluster_, "/var", Records(false, "DATA:", "ext4", "rw,noatime")},
      {plain_, "/media/drav/VOL1", Records(true, "VOL1:", "dravvol", "rw,ns=long")},
  };
  for (const Case &c : cases) {
    uint32_t length = 0;
    // A length of 0 with no buffer asks for the size needed, which the later calls then use.
    ASSERT_EQ(GetTargetResourceInfoEx(c.handle, c.resource, &length, nullptr), 0u) << c.resource;
    ASSERT_EQ(length, c.expected.size()) << c.resource;
    // One byte less is refused and leaves the length.
    std::vector<uint8_t> buffer(length + 8, 0xEE);
    uint32_t shortLength = length - 1;
    EXPECT_EQ(GetTargetResourceInfoEx(c.handle, c.resource, &shortLength, buffer.data()),
              VORN_ERR_BUFFER_UNDERFLOW);
    EXPECT_EQ(shortLength, length - 1);
    uint32_t exact = length;
    ASSERT_EQ(GetTargetResourceInfoEx(c.handle, c.resource, &exact, buffer.data()), 0u);
    EXPECT_EQ(exact, length);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + length), c.expected)
        << c.resource;
    // The buffer has 8 spare bytes filled with 0xEE, and the first of them must keep its value.
    EXPECT_EQ(buffer[length], 0xEE) << "wrote past the records";
  }
  uint32_t length = 100;
  // A null buffer is accepted only together with a length of 0. Here 100 would be enough for the
  // 57 bytes, so the missing buffer is the cause of the refusal.
  EXPECT_EQ(GetTargetResourceInfoEx(plain_, "/", &length, nullptr), VORN_ERR_BUFFER_UNDERFLOW);
  EXPECT_EQ(GetTargetResourceInfoEx(plain_, "/nowhere", &length, nullptr),
            VORN_ERR_RESOURCE_NOT_FOUND);
  // The pseudo resource is recognised, in any case of letters, but has no mount to describe, so
  // the code differs from the one for an unknown name.
  EXPECT_EQ(GetTargetResourceInfoEx(plain_, "FULL POOL", &length, nullptr),
            VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(GetTargetResourceInfoEx(plain_, "/", nullptr, nullptr), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(GetTargetResourceInfoEx(plain_, nullptr, &length, nullptr), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(UseCounts(), 0u);
}

}  // namespace

int main(int argc, char **argv) {
  const char *flag = getenv("KRV_SANDBOX");
  // The check comes before any test runs, because the fixture overwrites the mount table in its
  // setup. Only the exact value "1" lets the program continue.
  if (flag == nullptr || strcmp(flag, "1") != 0) {
    fprintf(stderr, "resource operation tests must run inside tests/sandbox/krv-sandbox "
                    "(they rewrite /etc/mtab)\n");
    return 1;
  }
  // The converter is started once for the whole run and stopped after the last test.
  if (KRInitUniLibrary("UTF-8") != 0) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  KRShutDownUniLibrary(nullptr);
  return rc;
}
