// lookup_test.cc: the reentrant user and group look-ups and the reduced
// forms of a login name. Large group entries are tried in the sandbox.

#include <gtest/gtest.h>

#include <string>

#include "auth.h"
#include "auth_internal.h"
#include "sized_alloc.h"

namespace {

TEST(UserGroupLookup, AllocatesTheRecommendedBufferAndKeepsIt) {
  struct passwd user;
  char *buffer = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(GetPasswdByUid(0, &user, &buffer, &size), 0);
  EXPECT_STREQ(user.pw_name, "root");
  ASSERT_NE(buffer, nullptr);
  EXPECT_GT(size, 0u);
  char *kept = buffer;
  struct group group;
  // The same buffer serves the next look-up of another database.
  ASSERT_EQ(GetGroupByGid(0, &group, &buffer, &size), 0);
  EXPECT_STREQ(group.gr_name, "root");
  EXPECT_EQ(buffer, kept);
  MemFree(buffer);
}

TEST(UserGroupLookup, ATooSmallBufferGrowsOnceTo8192) {
  struct passwd user;
  uint32_t size = 8;
  char *buffer = static_cast<char *>(MemAlloc(size));
  ASSERT_EQ(GetPasswdByUid(0, &user, &buffer, &size), 0);
  EXPECT_EQ(size, AUTH_LOOKUP_BUFFER_FIRST_GROWTH);
  EXPECT_STREQ(user.pw_name, "root");
  MemFree(buffer);
}

TEST(UserGroupLookup, UnknownIdsAndMissingArgumentsAnswerMinusOne) {
  struct passwd user;
  struct group group;
  char *buffer = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(GetPasswdByUid(0x7FFFFF01u, &user, &buffer, &size), -1);
  EXPECT_EQ(GetGroupByGid(0x7FFFFF01u, &group, &buffer, &size), -1);
  EXPECT_EQ(GetPasswdByUid(0, nullptr, &buffer, &size), -1);
  EXPECT_EQ(GetPasswdByUid(0, &user, nullptr, &size), -1);
  EXPECT_EQ(GetPasswdByName("no-such-user-krv", &user, &buffer, &size), 1);
  EXPECT_EQ(GetPasswdByName("root", &user, &buffer, &size), 0);
  EXPECT_EQ(user.pw_uid, 0u);
  MemFree(buffer);
}

TEST(LoginName, DirectoryFormsReduceToTheUserName) {
  struct Case {
    const char *name;
    char separator;
    const char *expected;
  };
  const Case kCases[] = {
      {"alice", '.', "alice"},           // control: nothing to reduce
      {".cn=alice.o=org", '.', "alice"},
      {"cn=alice.o=org", '.', "alice"},
      {"cn=alice,o=org", ',', "alice"},
      {",cn=alice,o=org", ',', "alice"},
      {"..alice", '.', ""},              // only one leading separator goes
      {"a=b=c", '.', "b=c"},             // only up to the first "="
      {"", '.', ""},
      {".", '.', ""},
  };
  for (const Case &c : kCases)
    EXPECT_EQ(vorn_auth::ReduceDirectoryName(c.name, c.separator), c.expected) << c.name;
}

}  // namespace
