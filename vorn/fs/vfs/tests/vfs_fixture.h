// vfs_fixture.h: a temporary directory on a real file system (the build
// tree's scratch directory, or KRV_VFS_TEST_DIR), the identity lock, the
// tables, the code set (ISO-8859-1, so the two encodings of a name differ),
// and libacl/libe2p bound as the agent binds them (dlopen), for the VFS
// tests. The tests run as root and as an ordinary account; cases that need
// root skip otherwise.

#ifndef VORN_FS_VFS_TESTS_VFS_FIXTURE_H_
#define VORN_FS_VFS_TESTS_VFS_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs_handle.h"
#include "vfs.h"
#include "zinfo.h"

class VfsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  void WriteFile(const std::string &name, const std::string &data);
  // A handle for `path` as the given user (default: the process's own),
  // with one initialised stream.
  static constexpr uint32_t kSelf = 0xFFFFFFFFu;
  FileOrDirHandle *MakeHandle(const std::string &path, uint32_t uid = kSelf,
                              uint32_t gid = kSelf);
  void FreeHandle(FileOrDirHandle *h);
  // The scan's description of an entry (mask 0x8FFFF) in a 1,588-byte record.
  ScanEntry *Describe(const std::string &path, FileOrDirHandle *h);
  std::string Run(const std::string &command);  // stdout of a shell command
  static std::string BaseDir();  // made (mode 1777) when missing

  static bool xattrs_;   // user.* attributes work here
  static bool acls_;     // libacl bound
  static bool ext2_;     // libe2p bound and flags settable here
  std::string dir_;
  std::vector<FileOrDirHandle *> handles_;
  std::vector<ScanEntry *> entries_;
};

#endif  // VORN_FS_VFS_TESTS_VFS_FIXTURE_H_
