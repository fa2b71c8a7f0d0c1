// resource_build_test.cc: the resource list and exclude list built from
// the mount table: names, identifiers, masks, kinds, the pseudo resource,
// the limits, and the iterator across a rebuild.

#include <cstring>
#include <cwchar>

#include "resource_test_support.h"
#include "vorn_error.h"

using namespace resource_test;

namespace {

// Drives the unit end to end: a test composes mount table text, start() writes it and builds the
// lists, and the result is read back through the lookups and the list itself. Entries are read
// directly only between LockResourceList and UnlockResourceList, since the notifier thread may
// rebuild them. Identifiers follow the order of accepted mounts, so the expected numbers can be
// counted off the table lines. The fixture's TearDown shuts the unit down unless a test did so
// itself and cleared started_.
class ResourceBuild : public ResourceFixture {};

TEST_F(ResourceBuild, OrdinaryAndPseudoMounts) {
  start(mount_line("/dev/sda1", "/", "ext4", "rw,relatime") +
        mount_line("proc", "/proc", "proc") +
        mount_line("tmpfs", "/run", "tmpfsXYZ") +            // begins with "tmpfs"
        mount_line("/dev/sdb1", "/data", "xfs") +
        mount_line("admin", "/_admin", "dravadmin") +
        mount_line("admin2", "/_admin2", "dravadmin") +
        mount_line("POOL1", "/pools/P1", "dravpool") +
        mount_line("VOL1", "/media/vol1", "dravvol") +        // no /dev/dravapi here
        mount_line("/dev/sdc1", "/data", "ext4", "ro") +       // replaces the first /data
        mount_line("/dev/sdd1", "/home", "btrfs"));

  // Only four lines take an identifier: / gets 1, the first /data 2, the second /data 3 and /home
  // 4. Excluded mounts take none, and 2 is not handed out again once its entry is replaced.
  EXPECT_EQ(resource_names(), (std::vector<std::string>{"/", "/data", "/home"}));
  ASSERT_EQ(LockResourceList(), 0u);
  const ResourceEntry *root = ResourceList.entries[0];
  EXPECT_EQ(root->id, 1u);
  EXPECT_EQ(root->nameSpaceMask, 8u);
  EXPECT_EQ(root->kind, RESOURCE_KIND_VFS);
  EXPECT_EQ(root->isMounted, 1u);
  // The stored device name ends in a separator that the mount table line does not have.
  EXPECT_STREQ(root->device, "/dev/sda1:");
  EXPECT_STREQ(root->mountType, "ext4");
  EXPECT_STREQ(root->mountOptions, "rw,relatime");
  EXPECT_STREQ(root->uniName, L"/");
  EXPECT_STREQ(root->uniDevice, L"/dev/sda1:");
  // The array reads the opposite way to the mask: mask 8 is bit 3, and slot 3 is the one that
  // holds 0.
  for (int ns = 0; ns < 6; ++ns) EXPECT_EQ(root->nameSpaceSupported[ns], ns == 3 ? 0u : 1u);
  // The later /data line replaced the earlier one, at the end, with a new id.
  EXPECT_EQ(ResourceList.entries[1]->id, 3u);
  EXPECT_EQ(ResourceList.entries[2]->id, 4u);
  EXPECT_STREQ(ResourceList.entries[1]->device, "/dev/sdc1:");
  EXPECT_EQ(ResourceList.entries[3], nullptr);
  EXPECT_EQ(FindResourceIndexById(2), -1);
  // Lookups by name ignore case, in the narrow and the wide form alike.
  EXPECT_EQ(GetResourceByName("/DATA"), ResourceList.entries[1]);
  EXPECT_EQ(FindResourceIndexByUniName(L"/HOME"), 2);
  ASSERT_EQ(UnlockResourceList(), 0u);

  // /dev heads the list although no line of the table mounts it; the others follow in table order.
  EXPECT_EQ(exclude_paths(), (std::vector<std::wstring>{L"/dev", L"/proc", L"/run", L"/_admin",
                                                         L"/_admin2", L"/pools/P1",
                                                         L"/media/vol1"}));
  ASSERT_NE(DravAdminMountPoint, nullptr);
  // With two dravadmin mounts the first one is kept, though both are excluded.
  EXPECT_STREQ(DravAdminMountPoint, "/_admin");
  // From here on the lock is released, because these lookups are called without it. An unknown
  // name answers -1, an unknown identifier an empty mask or an empty name.
  EXPECT_EQ(GetResourceIdByName("/home"), 4);
  EXPECT_EQ(GetResourceIdByName("/nowhere"), -1);
  EXPECT_EQ(GetResourceNameSpacesByName("/"), 8u);
  EXPECT_EQ(GetResourceNameSpacesById(99), 0u);
  char name[512];
  GetResourceNameById(3, name);
  EXPECT_STREQ(name, "/data");
  wchar_t uniName[128];
  GetResourceUniNameById(99, uniName);
  EXPECT_EQ(uniName[0], L'\0');
}

// A wide name is bounded at 127 characters; a longer mount point is not
// offered and the identifiers of the following mounts do not skip.
TEST_F(ResourceBuild, LongNamesAndTheLimit) {
  // The slash counts too: 1 + 126 = 127 characters just fits, 1 + 127 = 128 does not.
  std::string ok = "/" + std::string(126, 'a');
  std::string tooLong = "/" + std::string(127, 'b');
  std::string mtab = mount_line("s1", ok, "ext4") + mount_line("s2", tooLong, "ext4") +
                     mount_line("s3", "/after", "ext4");
  for (int i = 0; i < 300; ++i) mtab += mount_line("m", "/m" + std::to_string(i), "ext4");
  start(mtab);

  ASSERT_EQ(LockResourceList(), 0u);
  EXPECT_EQ(ResourceList.count, RESOURCE_LIST_MAX);
  EXPECT_STREQ(ResourceList.entries[0]->name, ok.c_str());
  EXPECT_STREQ(ResourceList.entries[1]->name, "/after");
  EXPECT_EQ(ResourceList.entries[1]->id, 2u);
  // The long name and /after take 1 and 2, so /m0 gets 3 and /m253 gets 256 in the last slot;
  // /m254 to /m299 find no room.
  EXPECT_EQ(ResourceList.entries[255]->id, 256u);
  // A 257th resource is refused; the build itself still succeeds.
  ResourceMountEntry extra = {"x", "/extra", "ext4", "rw"};
  EXPECT_EQ(AddResource(999, "/extra", &extra, 8, 1), VORN_ERR_INTERNAL);
  // Emptying has to reset the count as well, or the second build would find the list still full.
  EXPECT_EQ(EmptyResourceList(1), 0u);
  EXPECT_EQ(BuildInitialResourceList(1), 0u);
  EXPECT_EQ(ResourceList.count, RESOURCE_LIST_MAX);
  ASSERT_EQ(UnlockResourceList(), 0u);
}

int32_t gQueries = 0;
std::string gQueriedVolume;
// Stands in for all three volume queries, so gQueries counts them together and gQueriedVolume
// keeps the last name asked for.
int32_t on(const char *volume) {
  ++gQueries;
  gQueriedVolume = volume;
  return 1;
}
// Reports a character device for whatever path it is given, so the device case needs no real node.
int stat_as_char_device(const char *, struct stat *status) {
  std::memset(status, 0, sizeof(*status));
  status->st_mode = S_IFCHR | 0600;
  return 0;
}

TEST_F(ResourceBuild, DravVolumes) {
  const std::string mtab = mount_line("VOL1", "/media/vol1", "dravvol") +
                           mount_line("/dev/sda1", "/", "ext4");
  // A count of 1 means that only / was listed. The volume joins it if the device is present or VFS
  // backup is chosen, and that choice also decides its kind.
  const struct {
    const char *name;
    bool device;
    uint32_t useVfs;
    int32_t count;
    uint32_t kind;
    uint64_t flags;
  } kCases[] = {
      {"no device", false, 0, 1, 0, 0},
      {"device", true, 0, 2, RESOURCE_KIND_DRAV, 1},
      {"no device, VFS backup", false, 1, 2, RESOURCE_KIND_VFS, 1},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    gQueries = 0;
    ResourceDravQueries queries = {sizeof(queries), 1, on, on, on, nullptr,
                                   c.device ? stat_as_char_device : nullptr};
    ResourceListSetDravQueries(&queries);
    start(mtab, "Linux", c.useVfs);
    ASSERT_EQ(LockResourceList(), 0u);
    EXPECT_EQ(ResourceList.count, c.count);
    if (c.count == 2) {
      const ResourceEntry *vol = ResourceList.entries[0];
      EXPECT_STREQ(vol->name, "/media/vol1");
      EXPECT_EQ(vol->nameSpaceMask, 15u);
      EXPECT_EQ(vol->kind, c.kind);
      EXPECT_EQ(vol->compressionEnabled, c.flags);
      EXPECT_EQ(vol->migrationEnabled, c.flags);
      EXPECT_EQ(vol->cowEnabled, c.flags);
      EXPECT_EQ(gQueriedVolume, "VOL1:");
      EXPECT_EQ(ResourceList.entries[1]->compressionEnabled, 0u);
    }
    ASSERT_EQ(UnlockResourceList(), 0u);
    // A listed volume is asked once per query, 3 in all; / adds none, and an unlisted volume is
    // not queried.
    EXPECT_EQ(gQueries, c.count == 2 ? 3 : 0);
    VORNResourceShutdown();
    // Keeps TearDown from shutting down a second time; the next case starts afresh.
    started_ = false;
  }
}

TEST_F(ResourceBuild, PseudoResourceInTalvexAndDualMode) {
  for (const char *mode : {"Talvex", "dual"}) {
    SCOPED_TRACE(mode);
    start(mount_line("/dev/sda1", "/", "ext4"), mode);
    ASSERT_EQ(LockResourceList(), 0u);
    ASSERT_EQ(ResourceList.count, 2);
    const ResourceEntry *pseudo = ResourceList.entries[0];
    EXPECT_STREQ(pseudo->name, "Talvex server");
    EXPECT_EQ(pseudo->id, RESOURCE_PSEUDO_ID);
    EXPECT_EQ(pseudo->kind, RESOURCE_KIND_DRAV);
    EXPECT_EQ(pseudo->isMounted, 0u);
    EXPECT_EQ(pseudo->nameSpaceMask, 15u);
    EXPECT_STREQ(pseudo->device, "Talvex server");  // no separator
    EXPECT_STREQ(pseudo->mountType, "vornfsMntType");
    EXPECT_EQ(GetResourceByName("TALVEX SERVER"), pseudo);
    // The pseudo resource takes slot 0 but no number from the sequence, so the first real mount
    // still gets 1.
    EXPECT_EQ(ResourceList.entries[1]->id, 1u);
    ASSERT_EQ(UnlockResourceList(), 0u);
    VORNResourceShutdown();
    started_ = false;
  }
  // A restart in Linux mode shows that the pseudo resource does not outlive a change of mode.
  start(mount_line("/dev/sda1", "/", "ext4"), "Linux");
  EXPECT_EQ(resource_names(), std::vector<std::string>{"/"});
}

TEST_F(ResourceBuild, IteratorAcrossRebuild) {
  start(mount_line("a", "/a", "ext4") + mount_line("b", "/b", "ext4") +
        mount_line("c", "/c", "ext4"));
  int32_t index = 0, id = 0;
  std::vector<int32_t> ids;
  while (GetNextResourceId(&index, &id) == 0) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(GetNextResourceId(nullptr, &id), VORN_ERR_INVALID_PARAMETER);

  index = 0;
  ASSERT_EQ(GetNextResourceId(&index, &id), 0u);  // at /a, id 1
  // Rebuilt so that slot 0 carries another id (/b mounted twice: id 2).
  write_file(kMtab, mount_line("b", "/b", "ext4") + mount_line("b2", "/b", "ext4") +
                        mount_line("c", "/c", "ext4"));
  // Rebuilding by hand avoids waiting for the notifier. Should it rebuild too, the same file
  // yields the same identifiers.
  ASSERT_EQ(LockResourceList(), 0u);
  ASSERT_EQ(EmptyResourceList(1), 0u);
  ASSERT_EQ(BuildInitialResourceList(1), 0u);
  ASSERT_EQ(UnlockResourceList(), 0u);
  // The cursor has passed slot 0 with id 1, but that slot now holds id 2, so the iterator reports
  // the mismatch instead of skipping or repeating entries.
  EXPECT_EQ(GetNextResourceId(&index, &id), VORN_ERR_RESOURCE_NOT_FOUND);
  // A rebuild that keeps the entry before the cursor goes on.
  index = 0;
  ASSERT_EQ(GetNextResourceId(&index, &id), 0u);
  ASSERT_EQ(LockResourceList(), 0u);
  ASSERT_EQ(EmptyResourceList(1), 0u);
  ASSERT_EQ(BuildInitialResourceList(1), 0u);
  ASSERT_EQ(UnlockResourceList(), 0u);
  EXPECT_EQ(GetNextResourceId(&index, &id), 0u);
  EXPECT_EQ(id, 3);
}

TEST_F(ResourceBuild, RemoveResource) {
  start(mount_line("a", "/a", "ext4") + mount_line("b", "/b", "ext4"));
  EXPECT_EQ(RemoveResource(nullptr), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(RemoveResource("/zz"), VORN_ERR_RESOURCE_NOT_FOUND);
  EXPECT_EQ(RemoveResource("/A"), 0u);
  EXPECT_EQ(resource_names(), std::vector<std::string>{"/b"});
  ResourceMountEntry entry = {"s", "/x", "ext4", "rw"};
  // The entry itself is complete, so each refusal comes from one argument: the null name here, the
  // zero mask below.
  EXPECT_EQ(AddResource(5, nullptr, &entry, 8, 0), VORN_ERR_INVALID_PARAMETER);
  EXPECT_EQ(AddResource(5, "/x", &entry, 0, 0), VORN_ERR_INVALID_PARAMETER);
}

// Uses plain TEST, without the fixture, so nothing starts the unit. The lookup's -1 then means
// that the lock failed, which its caller cannot tell from an unknown name.
TEST(ResourceLocks, WithoutInitTheLocksFail) {
  EXPECT_EQ(LockResourceList(), VORN_ERR_INTERNAL);
  EXPECT_EQ(UnlockQLPList(), VORN_ERR_INTERNAL);
  EXPECT_EQ(GetResourceIdByName("/"), -1);
  // Shutdown without a start is harmless.
  EXPECT_EQ(VORNResourceShutdown(), 0u);
}

}  // namespace
