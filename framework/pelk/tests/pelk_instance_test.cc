// pelk_instance_test.cc: the daemon instance lock, the shared data, the
// directories of a path and the pid and socket files at their fixed paths
// (under the test root of this build).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "pelk.h"
#include "temp_dir.h"

namespace {

// Checks the daemon's instance lock, shared segment and fixed files from two sides: a forked child
// plays the daemon while the test process acts as a second one. Children report through _exit
// codes, which Wait turns into one number, so a nonzero value tells which step failed. The
// fixture's tests work on system-wide state, one segment key and fixed paths, and are skipped
// without root. The createDirPath table uses a scratch directory instead.
int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // Death by a signal maps to 128 plus its number: SIGKILL (9) gives 137, well clear of the small
  // codes the children exit with.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool WaitLoaded(bool want) {
  // 500 rounds of 10 ms bound the wait to about 5 seconds, so a child that never starts cannot
  // hang the test.
  for (int i = 0; i < 500; ++i, usleep(10000))
    if ((IsPelkLoaded() != 0) == want) return true;
  return false;
}

// ftok derives the key from the directory's inode and device and gives -1 while the path is
// absent, so the key is worked out anew at each call.
key_t SharedKey() { return ftok(PELK_VAR_ROOT "/krv", 'S'); }

class Instance : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the daemon's files and segments belong to root";
  }
};

TEST_F(Instance, OneDaemonAtATime) {
  ASSERT_EQ(IsPelkLoaded(), 0);
  // The child reports ready over up, then blocks on down, which keeps its lock held until the
  // parent has made its checks.
  int up[2], down[2];
  ASSERT_EQ(pipe(up), 0);
  ASSERT_EQ(pipe(down), 0);
  pid_t daemon = fork();
  if (daemon == 0) {
    if (CreateSharedData(1) != PELK_OK || !gpLnxShData) _exit(10);
    if (gpLnxShData->tag != PELK_SHARED_DATA_TAG || gpLnxShData->daemonPid != getpid()) _exit(11);
    gpLnxShData->startComplete = 1;
    if (IsPelkLoaded() == 0) _exit(12);  // we are the running daemon
    char c = 1;
    if (write(up[1], &c, 1) != 1 || read(down[0], &c, 1) != 1) _exit(13);
    if (DeleteSharedData(1) != PELK_OK || gpLnxShData) _exit(14);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(up[0], &c, 1), 1);
  EXPECT_NE(IsPelkLoaded(), 0);
  // A second daemon gets nothing of the first one's.
  EXPECT_EQ(CreateSharedData(1), PELK_ERR_INSTANCE);
  EXPECT_EQ(DeleteShmSegments(1), PELK_ERR_INSTANCE);
  EXPECT_EQ(create_queue(), PELK_ERR_INSTANCE);
  // The segment is there, with the start word at byte 332.
  int id = shmget(SharedKey(), 0, 0);
  ASSERT_GE(id, 0);
  void* p = shmat(id, nullptr, SHM_RDONLY);
  ASSERT_NE(p, reinterpret_cast<void*>(-1));
  uint64_t start;
  // 332 is not a multiple of 8, so the word is copied out rather than read through a uint64_t
  // pointer.
  std::memcpy(&start, static_cast<char*>(p) + 332, 8);
  EXPECT_EQ(start, 1u);
  shmdt(p);

  ASSERT_EQ(write(down[1], &c, 1), 1);
  EXPECT_EQ(Wait(daemon), 0);
  EXPECT_EQ(IsPelkLoaded(), 0);
  EXPECT_LT(shmget(SharedKey(), 0, 0), 0);  // removed by DeleteSharedData
  for (int fd : {up[0], up[1], down[0], down[1]}) close(fd);
  // The daemon has exited by now, so a held lock cannot be the reason for these refusals.
  EXPECT_EQ(CreateSharedData(2), PELK_ERR_INVALID_PARAMETER);
  EXPECT_EQ(DeleteSharedData(0), PELK_ERR_INVALID_PARAMETER);
}

TEST_F(Instance, AKilledDaemonLeavesNothingThatBlocksARestart) {
  pid_t daemon = fork();
  if (daemon == 0) {
    if (CreateSharedData(1) != PELK_OK) _exit(10);
    for (;;) pause();
  }
  ASSERT_TRUE(WaitLoaded(true));
  // Seeing the lock does not prove that the segment exists yet; a kill before that would leave
  // nothing for the leftover check.
  for (int i = 0; i < 500 && shmget(SharedKey(), 0, 0) < 0; ++i) usleep(10000);
  kill(daemon, SIGKILL);
  EXPECT_EQ(Wait(daemon), 128 + SIGKILL);
  EXPECT_EQ(IsPelkLoaded(), 0);  // the kernel dropped the lock
  EXPECT_GE(shmget(SharedKey(), 0, 0), 0);  // the segment is left over
  EXPECT_EQ(DeleteShmSegments(1), PELK_OK);
  EXPECT_LT(shmget(SharedKey(), 0, 0), 0);

  pid_t next = fork();
  if (next == 0) _exit(CreateSharedData(1) == PELK_OK && DeleteSharedData(1) == PELK_OK ? 0 : 1);
  EXPECT_EQ(Wait(next), 0);
}

TEST_F(Instance, PidAndSocketFilesAreRemovedOnlyWhenTheyAreWhatTheySeem) {
  ASSERT_EQ(createDirPath(PELKPidFilePath()), PELK_OK);
  ASSERT_EQ(createDirPath(PELKSocketPath()), PELK_OK);
  // Clears whatever an earlier run left, even a directory; remove_all accepts an absent path.
  std::filesystem::remove_all(PELKPidFilePath());
  std::filesystem::remove_all(PELKSocketPath());
  EXPECT_EQ(ErasePidFile(), PELK_OK);  // absent
  EXPECT_EQ(EraseUDSSocketFile(), PELK_OK);

  { std::ofstream(PELKPidFilePath()) << "123"; }
  EXPECT_EQ(ErasePidFile(), PELK_OK);
  EXPECT_FALSE(std::filesystem::exists(PELKPidFilePath()));

  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(std::strlen(PELKSocketPath()), sizeof addr.sun_path) << "test root path too long";
  std::strcpy(addr.sun_path, PELKSocketPath());
  // bind creates the socket file and close leaves it on disk, which gives EraseUDSSocketFile a
  // real one to remove.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(s);
  EXPECT_EQ(EraseUDSSocketFile(), PELK_OK);
  EXPECT_FALSE(std::filesystem::exists(PELKSocketPath()));

  // Something else planted at the fixed paths is left alone.
  { std::ofstream(PELKSocketPath()) << "not a socket"; }
  EXPECT_EQ(EraseUDSSocketFile(), PELK_ERR_IO);
  EXPECT_TRUE(std::filesystem::exists(PELKSocketPath()));
  std::filesystem::remove(PELKSocketPath());
  ASSERT_EQ(symlink("/etc/hostname", PELKPidFilePath()), 0);
  EXPECT_EQ(ErasePidFile(), PELK_ERR_IO);
  // is_symlink examines the link itself, where exists would follow it to the target.
  EXPECT_TRUE(std::filesystem::is_symlink(PELKPidFilePath()));
  std::filesystem::remove(PELKPidFilePath());
}

TEST(CreateDirPath, CreatesEveryDirectoryButTheLast) {
  TempDir dir;
  struct Case {
    std::string path;
    uint32_t want;
  } cases[] = {
      {dir / "a/b/c/pelkd.socket", PELK_OK},  // control row
      {dir / "a/b/c/again", PELK_OK},          // existing directories are fine
      {dir / "a//d/file", PELK_OK},
      {dir / "file/x/y", PELK_ERR_IO},         // a component is a file
      {"nodir", PELK_OK},
      {"", PELK_ERR_INVALID_PARAMETER},
  };
  { std::ofstream(dir / "file") << "x"; }
  // Rows run in order: the second relies on directories made by the first.
  for (const Case& c : cases) EXPECT_EQ(createDirPath(c.path.c_str()), c.want) << c.path;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a/b/c/pelkd.socket"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/d"));
  EXPECT_EQ(createDirPath(nullptr), PELK_ERR_INVALID_PARAMETER);
}

}  // namespace
