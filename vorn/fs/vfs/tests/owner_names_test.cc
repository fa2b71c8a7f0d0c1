// owner_names_test.cc: owner names from user identities through the
// user-name library, bound from its fixed path as the agent binds it (the
// identity stand-in, placed there by the sandbox; its table is written
// here).

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "agent_globals.h"
#include "vfs_fixture.h"
#include "vorn_error.h"

namespace {

std::string FromUtf16(const uint16_t *p, uint64_t bytes) {
  std::string out;
  for (uint64_t i = 0; i + 1 < bytes / 2; ++i) out += static_cast<char>(p[i]);
  return out;
}

}  // namespace

TEST_F(VfsTest, GetNameFromIDGivesTheDottedDirectoryName) {
  std::string table = BaseDir() + "/identity-" + std::to_string(getpid());
  std::string longName = "cn=" + std::string(508, 'x');  // 511 bytes, the most it gives
  std::ofstream(table) << "fdn 1001 cn=jdoe,ou=users,o=org\n"
                       << "fdn 1002 " << longName << "\n";
  setenv("KRV_IDENTITY_TABLE", table.c_str(), 1);
  ImportWEXApis();
  ASSERT_TRUE(WEXApi.bound) << "the user-name stand-in is not at its path (run in the sandbox)";

  uint16_t out[600];
  uint32_t uid = 1001;
  uint64_t size = sizeof out;
  ASSERT_EQ(FS_VFS_GetNameFromID(&uid, out, &size), 0u);
  EXPECT_EQ(size, 2u * (22 + 1));
  EXPECT_EQ(FromUtf16(out, size), "cn=jdoe.ou=users.o=org");
  // The caller's capacity is respected: too small is refused, nothing written.
  size = 2 * 22;
  out[0] = 0xABCD;
  EXPECT_EQ(FS_VFS_GetNameFromID(&uid, out, &size), VORN_ERR_INTERNAL);
  EXPECT_EQ(out[0], 0xABCDu);
  uid = 1002;
  size = sizeof out;
  ASSERT_EQ(FS_VFS_GetNameFromID(&uid, out, &size), 0u);
  EXPECT_EQ(size, 2u * 512);
  EXPECT_EQ(FromUtf16(out, size), longName);
  uid = 4242;  // no name: the library's status
  EXPECT_EQ(FS_VFS_GetNameFromID(&uid, out, &size), 2u);
  UnloadWEXApis();
  EXPECT_EQ(FS_VFS_GetNameFromID(&uid, out, &size), FS_ERR_NOT_SUPPORTED);
  unlink(table.c_str());
}
