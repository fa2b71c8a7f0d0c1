// resource_watch_test.cc: the QLP volume list and the change notifications
// of the mount table and the QLP configuration, and what shutdown leaves
// behind (no watch, the previous SIGIO disposition).

#include <csignal>
#include <cstring>

#include "../../../fs/tests/fake_qlp_server.h"
#include "resource_test_support.h"

using namespace resource_test;

namespace {

std::string gVolumes;
void answer_volumes(int fd, const qlp_test::Request &) {
  qlp_test::send_reply(fd, 0, qlp_test::volume_list_reply(gVolumes));
}

std::vector<std::string> qlp_names() {
  std::vector<std::string> names;
  if (LockQLPList() != 0) return names;
  for (uint32_t i = 0; i < QLPVolumeList.count; ++i)
    names.push_back(std::string(QLPVolumeList.entries[i]->name) + "=" +
                    QLPVolumeList.entries[i]->path);
  UnlockQLPList();
  return names;
}

class ResourceWatch : public ResourceFixture {};

TEST_F(ResourceWatch, QlpVolumeListFromServer) {
  write_file(kQlpConfig, "volume VOL1 /media/vol1\n");
  gVolumes = qlp_test::volume("VOL1", "/media/vol1") +
             qlp_test::volume("LONG", "/" + std::string(600, 'p')) +  // no room in the entry
             qlp_test::volume("VOL2", "/media/vol2");
  {
    qlp_test::FakeServer server(answer_volumes);
    ASSERT_TRUE(server.ok());
    start(mount_line("/dev/sda1", "/", "ext4"));
    EXPECT_EQ(qlp_names(), (std::vector<std::string>{"VOL1=/media/vol1", "VOL2=/media/vol2"}));

    // The configuration changes: the list is asked for again.
    gVolumes = qlp_test::volume("VOL3", "/media/vol3");
    write_file(kQlpConfig, "volume VOL3 /media/vol3\n");
    EXPECT_TRUE(wait_for([] { return qlp_names() == std::vector<std::string>{"VOL3=/media/vol3"}; }));
    EXPECT_EQ(ResourceListChanged, 0u);  // the QLP watch sets no flag
  }
  // With the server gone a rebuild leaves the list empty, and nothing hangs.
  write_file(kQlpConfig, "# nothing\n");
  EXPECT_TRUE(wait_for([] { return qlp_names().empty(); }));
}

TEST_F(ResourceWatch, MountTableChangeRebuilds) {
  start(mount_line("/dev/sda1", "/", "ext4"));
  EXPECT_EQ(resource_names(), std::vector<std::string>{"/"});

  write_file(kMtab, mount_line("/dev/sda1", "/", "ext4") + mount_line("/dev/sdb1", "/new", "xfs"));
  ASSERT_TRUE(wait_for([] { return ResourceListChanged == 1; }));
  EXPECT_EQ(resource_names(), (std::vector<std::string>{"/", "/new"}));

  // Another change in the same directory that leaves the mount table's time
  // alone rebuilds nothing.
  ResourceListChanged = 0;
  write_file("/etc/unrelated.conf", "x\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ResourceListChanged, 0u);

  // The watch was re-armed: a second change is seen too.
  write_file(kMtab, mount_line("/dev/sdc1", "/only", "ext4"));
  ASSERT_TRUE(wait_for([] { return ResourceListChanged == 1; }));
  EXPECT_EQ(resource_names(), std::vector<std::string>{"/only"});
}

// Under a storm of notifications while readers hold the list, nothing
// deadlocks and every reader sees a whole list.
TEST_F(ResourceWatch, StormWhileReading) {
  const std::string two = mount_line("a", "/a", "ext4") + mount_line("b", "/b", "ext4");
  start(two);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      auto names = resource_names();
      if (names.size() != 2) ++torn;
    }
  });
  for (int i = 0; i < 30; ++i) write_file(kMtab, two);
  ASSERT_TRUE(wait_for([] { return ResourceListChanged == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

int gPreviousHandlerCalls = 0;
void previous_handler(int) { ++gPreviousHandlerCalls; }

// After shutdown no watch is left and SIGIO goes where it went before;
// a late signal used to land in the unloaded agent's handler.
TEST_F(ResourceWatch, ShutdownRestoresSigio) {
  struct sigaction mine {};
  mine.sa_handler = previous_handler;
  sigemptyset(&mine.sa_mask);
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGIO, &mine, &saved), 0);

  start(mount_line("/dev/sda1", "/", "ext4"));
  struct sigaction during {};
  sigaction(SIGIO, nullptr, &during);
  EXPECT_NE(during.sa_handler, previous_handler);
  // A SIGIO that is not a watch's goes on to the previous handler.
  raise(SIGIO);
  EXPECT_EQ(gPreviousHandlerCalls, 1);
  // A watch's own signal is told apart by its descriptor and rebuilds.
  write_file(kMtab, mount_line("/dev/sda1", "/", "ext4") + mount_line("n", "/n", "ext4"));
  ASSERT_TRUE(wait_for([] { return ResourceListChanged == 1; }));
  EXPECT_EQ(gPreviousHandlerCalls, 1);

  VORNResourceShutdown();
  started_ = false;
  struct sigaction after {};
  sigaction(SIGIO, nullptr, &after);
  EXPECT_EQ(after.sa_handler, previous_handler);
  write_file(kMtab, mount_line("/dev/sdb1", "/x", "ext4"));  // no watch any more
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(gPreviousHandlerCalls, 1);
  raise(SIGIO);
  EXPECT_EQ(gPreviousHandlerCalls, 2);
  sigaction(SIGIO, &saved, nullptr);
}

TEST_F(ResourceWatch, MissingFilesLeaveWatchesUnarmed) {
  unlink(kQlpConfig);
  start(mount_line("/dev/sda1", "/", "ext4"));
  EXPECT_EQ(WatchQLPConfig(), 0xFFFDFFB1u);
  EXPECT_EQ(resource_names(), std::vector<std::string>{"/"});
}

}  // namespace
