// lookup_test.cc: the reentrant user and group look-ups and the reduced
// forms of a login name. Large group entries are tried in the sandbox.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "auth.h"
#include "auth_internal.h"
#include "owner_name_cache.h"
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

// The cache answers what the databases answer, found or not, on every
// asking, from many threads at once, and past its bound.
TEST(OwnerNameCache, AnswersAsTheDatabasesDo) {
  const uint32_t kUnknown = 3999999991u;
  const uint32_t ids[] = {0, static_cast<uint32_t>(getuid()), kUnknown};
  OwnerNameCache *cache = OwnerNameCache_Create();
  ASSERT_NE(cache, nullptr);
  auto check = [&](OwnerNameCache *c) {
    for (uint32_t id : ids) {
      for (bool user : {true, false}) {
        std::string direct, cached;
        int32_t want = user ? OwnerNameCache_User(nullptr, id, &direct)
                            : OwnerNameCache_Group(nullptr, id, &direct);
        int32_t got = user ? OwnerNameCache_User(c, id, &cached)
                           : OwnerNameCache_Group(c, id, &cached);
        EXPECT_EQ(got, want) << id << (user ? " user" : " group");
        EXPECT_EQ(cached, direct) << id;
      }
    }
  };
  std::string root;
  ASSERT_EQ(OwnerNameCache_User(nullptr, 0, &root), 0);
  EXPECT_EQ(root, "root");
  EXPECT_EQ(OwnerNameCache_User(nullptr, kUnknown, &root), 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) check(cache);
    });
  for (std::thread &t : threads) t.join();
  // Fill the cache with unknown ids; ids asked later still get their names.
  std::string name;
  for (uint32_t i = 0; i < OWNER_NAME_CACHE_ENTRIES + 10; ++i)
    EXPECT_EQ(OwnerNameCache_Group(cache, kUnknown - 1 - i, &name), 1);
  EXPECT_EQ(OwnerNameCache_Group(cache, 0, &name), 0);
  EXPECT_EQ(name, "root");
  check(cache);
  OwnerNameCache_Destroy(cache);
  OwnerNameCache_Destroy(nullptr);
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
