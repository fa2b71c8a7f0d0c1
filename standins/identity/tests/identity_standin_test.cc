// identity_standin_test.cc: each identity stand-in opened with dlopen the
// way the agent binds it (lazy for the translator and the mapping library,
// immediate for the user-name library), every entry point called through
// the table mapping, and vdxstat read through the agent's pipeline.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The agent declares its own pointer types from its call sites.
using FromGuidFn = int32_t (*)(const uint8_t *, uint32_t *, void *, void *, void *, char **);
using FromSidFn = int32_t (*)(const uint8_t *, void *, void *, void *, char **);
using FromNameFn = int32_t (*)(const char *, uint32_t *, uint8_t *, uint8_t *, void *, void *);
using VoidFn = int32_t (*)();
using UidToGuidFn = int32_t (*)(uint32_t, uint8_t *);
using GuidToDnFn = int32_t (*)(const uint8_t *, char *, uint32_t);
using DnToGuidFn = int32_t (*)(const char *, uint8_t *);
using FdnFromUidFn = int32_t (*)(uint32_t, char *);
using FdnFromNameFn = int32_t (*)(const char *, char *);

// The same bytes, in the same order, as the admin.org line that SetUp writes. The libraries
// compare all 16 with memcmp, so the first text digits, 11, must be byte 0, with no swapping of
// the leading fields.
const uint8_t kAdminGuid[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00};

// S-1-5-21-1-2-3-1001 in the binary layout.
std::vector<uint8_t> JdoeSid() {
  // The translator compares all 68 bytes, so the tail has to match as well. Here 8 + 5 * 4 = 28
  // bytes carry the SID and the other 40 stay zero.
  std::vector<uint8_t> s(68, 0);
  s[0] = 1;
  s[1] = 5;
  // The authority is six bytes, big-endian, at offsets 2 to 7, so the value 5 lands in the last of
  // them.
  s[7] = 5;
  uint32_t sub[5] = {21, 1, 2, 3, 1001};
  std::memcpy(&s[8], sub, sizeof sub);
  return s;
}

// Gives each test its own directory, table and trace file, reached through the environment
// variables. Tests open a library with Open, bind it with Sym, and may replace the table at any
// time.
class IdentityStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/identity-test-XXXXXX";
    // mkdtemp overwrites the X's in place, so the template has to be a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    table_ = dir_ + "/table";
    trace_ = dir_ + "/trace";
    // Both variables are set before a test opens a library, so its first table read already finds
    // this test's files.
    setenv("KRV_IDENTITY_TABLE", table_.c_str(), 1);
    setenv("KRV_IDENTITY_TRACE", trace_.c_str(), 1);
    // Covers a GUID with and without hyphens, and an entry with no uid. Having no busy line, it
    // leaves the count at 0, so name lookups are answered at once.
    WriteTable(
        "tree TREE\n"
        "guid 11223344-5566-7788-99aabbccddeeff00 admin.org uid=1000\n"
        "guid 0102030405060708090a0b0c0d0e0f10 guest.org\n"
        "sid S-1-5-21-1-2-3-1001 DOM\\jdoe\n"
        "fdn 1000 cn=jdoe,ou=users,o=org\n"
        "fdn 0 cn=root,o=org\n");
  }
  void TearDown() override {
    for (void *h : handles_) dlclose(h);
    unsetenv("KRV_IDENTITY_TABLE");
    unsetenv("KRV_IDENTITY_TRACE");
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Writes a sibling file and renames it over the table, so a library reading at that moment sees
  // the old text or the new, not half of one.
  void WriteTable(const std::string &text) {
    std::string tmp = table_ + ".new";
    // The unnamed stream is destroyed at the semicolon, which flushes and closes the file before
    // the rename.
    std::ofstream(tmp) << text;
    rename(tmp.c_str(), table_.c_str());
  }
  // Records the handle for TearDown to close. A failure is reported here but still returns null,
  // so callers assert on the result before using it.
  void *Open(const char *path, int mode) {
    void *h = dlopen(path, mode);
    EXPECT_NE(h, nullptr) << dlerror();
    if (h) handles_.push_back(h);
    return h;
  }
  template <typename Fn>
  Fn Sym(void *h, const char *name) {
    // Clears any earlier error; otherwise the check after dlsym could report a stale one.
    dlerror();
    void *p = dlsym(h, name);
    EXPECT_EQ(dlerror(), nullptr) << name;
    return reinterpret_cast<Fn>(p);
  }
  std::string Trace() const {
    std::ifstream f(trace_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  std::string dir_, table_, trace_;
  std::vector<void *> handles_;
};

TEST_F(IdentityStandinTest, TranslatorMapsGuidsAndSids) {
  void *h = Open(KUV_PATH, RTLD_LAZY);
  ASSERT_NE(h, nullptr);
  auto fromGuid = Sym<FromGuidFn>(h, "kuvlib_get_userinfo_from_guid");
  auto fromSid = Sym<FromSidFn>(h, "kuvlib_get_userinfo_from_sid");
  auto fromName = Sym<FromNameFn>(h, "kuvlib_get_userinfo_from_name");
  ASSERT_TRUE(fromGuid && fromSid && fromName);

  uint32_t type = 1;
  char *name = nullptr;
  ASSERT_EQ(fromGuid(kAdminGuid, &type, nullptr, nullptr, nullptr, &name), 0);
  EXPECT_STREQ(name, ".admin.org.TREE.");
  std::free(name);  // the caller frees with the system allocator
  uint8_t unknown[16] = {9};
  // Reset so that the null check after the failed call shows that a miss leaves *name unwritten.
  name = nullptr;
  EXPECT_EQ(fromGuid(unknown, &type, nullptr, nullptr, nullptr, &name), -9001);
  EXPECT_EQ(name, nullptr);

  std::vector<uint8_t> sid = JdoeSid();
  ASSERT_EQ(fromSid(sid.data(), nullptr, nullptr, nullptr, &name), 0);
  EXPECT_STREQ(name, "DOM\\jdoe");
  std::free(name);

  // For type 1, ".admin.org.T=TREE." loses its outer dots, then the last component "T=TREE",
  // leaving "admin.org". "T=OTHER" is not the tree, so it stays in the name and nothing matches.
  // Type 3 is refused before the table is consulted.
  struct Case {
    const char *name;
    uint32_t type;
    int32_t rc;
  } cases[] = {
      {".admin.org.T=TREE.", 1, 0},  // the form the agent builds
      {".Admin.Org.tree.", 1, 0},
      {"admin.org", 1, 0},
      {".admin.org.T=OTHER.", 1, -9001},
      {".nobody.org.T=TREE.", 1, -9001},
      {"dom\\JDOE", 2, 0},
      {"DOM\\other", 2, -9001},
      {"admin.org", 3, -1},
  };
  for (const Case &c : cases) {
    uint8_t guid[16] = {};
    uint8_t outSid[68] = {};
    uint32_t t = c.type;
    EXPECT_EQ(fromName(c.name, &t, guid, outSid, nullptr, nullptr), c.rc) << c.name;
    if (c.rc != 0) continue;
    if (c.type == 1) {
      EXPECT_EQ(std::memcmp(guid, kAdminGuid, 16), 0) << c.name;
    } else {
      EXPECT_EQ(std::memcmp(outSid, sid.data(), 68), 0) << c.name;
    }
  }
  EXPECT_NE(Trace().find("kuvlib_get_userinfo_from_name name=.admin.org.T=TREE. type=1 rc=0"),
            std::string::npos);
}

TEST_F(IdentityStandinTest, TranslatorBusyCountIsSharedByThreads) {
  void *h = Open(KUV_PATH, RTLD_LAZY);
  ASSERT_NE(h, nullptr);
  auto fromName = Sym<FromNameFn>(h, "kuvlib_get_userinfo_from_name");
  // 8 threads times 5 calls make 40; the first 10 to take the lock are told busy, leaving 30
  // successes. The totals are exact because the count is checked and raised under the table lock.
  WriteTable("tree TREE\nguid 11223344556677889900aabbccddeeff admin.org\nbusy 10\n");
  std::atomic<int> busy{0}, ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        uint8_t guid[16];
        uint32_t type = 1;
        // The SID buffer may be null because type 1 fills only the GUID.
        int32_t rc = fromName(".admin.org.T=TREE.", &type, guid, nullptr, nullptr, nullptr);
        (rc == -9002 ? busy : ok)++;
      }
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(busy.load(), 10);
  EXPECT_EQ(ok.load(), 30);

  // The busy test comes before the lookup, so even a table with no identities answers -9002 rather
  // than -9001.
  WriteTable("busy always\n");
  uint8_t guid[16];
  uint32_t type = 1;
  for (int i = 0; i < 52; ++i)
    ASSERT_EQ(fromName("x", &type, guid, nullptr, nullptr, nullptr), -9002);
}

TEST_F(IdentityStandinTest, TableChangesAndFaultsAreSeen) {
  void *h = Open(KUV_PATH, RTLD_LAZY);
  ASSERT_NE(h, nullptr);
  auto fromGuid = Sym<FromGuidFn>(h, "kuvlib_get_userinfo_from_guid");
  uint32_t type = 1;
  char *name = nullptr;
  WriteTable("guid 112233445566778899aabbccddeeff00 other.org\n");  // no tree line
  ASSERT_EQ(fromGuid(kAdminGuid, &type, nullptr, nullptr, nullptr, &name), 0);
  EXPECT_STREQ(name, ".other.org.");
  std::free(name);
  // One bad line fails the whole read: the entries of the previous table are not used, and the
  // reason goes to the trace.
  WriteTable("guid 1122 short\n");
  EXPECT_EQ(fromGuid(kAdminGuid, &type, nullptr, nullptr, nullptr, &name), -9005);
  EXPECT_NE(Trace().find("line 1: a GUID is 32 hex digits"), std::string::npos);
  unlink(table_.c_str());
  EXPECT_EQ(fromGuid(kAdminGuid, &type, nullptr, nullptr, nullptr, &name), -9005);
  // Arguments are checked before the table, so the result is -1 although the table file is gone.
  EXPECT_EQ(fromGuid(nullptr, &type, nullptr, nullptr, nullptr, &name), -1);
}

TEST_F(IdentityStandinTest, MappingLibraryBindsAllFiveSymbols) {
  void *h = Open(QLPID_PATH, RTLD_LAZY);
  ASSERT_NE(h, nullptr);
  auto guidToDn = Sym<GuidToDnFn>(h, "QLPMapGUIDToDN");
  auto dnToGuid = Sym<DnToGuidFn>(h, "QLPMapDNToGUID");
  auto uidToGuid = Sym<UidToGuidFn>(h, "QLPMapUIDToGUID");
  auto open = Sym<VoidFn>(h, "OpenQLPServLib");
  auto close = Sym<VoidFn>(h, "CloseQLPServLib");
  ASSERT_TRUE(guidToDn && dnToGuid && uidToGuid && open && close);

  EXPECT_EQ(open(), 0);
  uint8_t guid[16] = {};
  EXPECT_EQ(uidToGuid(1000, guid), 0);
  EXPECT_EQ(std::memcmp(guid, kAdminGuid, 16), 0);
  EXPECT_EQ(uidToGuid(4242, guid), 2);
  char dn[64];
  EXPECT_EQ(guidToDn(kAdminGuid, dn, sizeof dn), 0);
  EXPECT_STREQ(dn, ".admin.org.TREE.");
  // The name is 1 + 9 + 1 + 4 + 1 = 16 characters, so 17 is the smallest size accepted.
  EXPECT_EQ(guidToDn(kAdminGuid, dn, 16), 7);  // 16 bytes and a terminator do not fit
  // Wipes the GUID left by the uid lookup, so the comparison below can pass only on bytes written
  // by dnToGuid.
  std::memset(guid, 0, sizeof guid);
  EXPECT_EQ(dnToGuid(".admin.org.TREE.", guid), 0);
  EXPECT_EQ(std::memcmp(guid, kAdminGuid, 16), 0);
  EXPECT_EQ(close(), 0);
  std::string trace = Trace();
  EXPECT_NE(trace.find("OpenQLPServLib rc=0"), std::string::npos);
  EXPECT_NE(trace.find("QLPMapUIDToGUID uid=1000 rc=0 guid=112233445566778899aabbccddeeff00"),
            std::string::npos);
  EXPECT_NE(trace.find("CloseQLPServLib rc=0"), std::string::npos);

  // dlsym on this handle searches the variant and its dependencies, so the full library, still
  // open, does not supply the absent symbol. Finding the open call first shows that the variant
  // does export its other entry points.
  void *variant = Open(QLPID_NOCLOSE_PATH, RTLD_LAZY);
  ASSERT_NE(variant, nullptr);
  EXPECT_NE(dlsym(variant, "OpenQLPServLib"), nullptr);
  EXPECT_EQ(dlsym(variant, "CloseQLPServLib"), nullptr);
}

TEST_F(IdentityStandinTest, UserNameLibraryFillsAtMost512Bytes) {
  void *h = Open(WEX_PATH, RTLD_NOW);
  ASSERT_NE(h, nullptr);
  auto byName = Sym<FdnFromNameFn>(h, "wexGetUserFDN");
  auto byUid = Sym<FdnFromUidFn>(h, "wexGetUserFDNfromUID");
  auto cacheOnly = Sym<FdnFromUidFn>(h, "wexGetUserFDNfromUIDCacheOnly");
  ASSERT_TRUE(byName && byUid && cacheOnly);

  char fdn[512];
  EXPECT_EQ(cacheOnly(1000, fdn), 0);
  EXPECT_STREQ(fdn, "cn=jdoe,ou=users,o=org");
  EXPECT_EQ(byUid(1000, fdn), 0);
  EXPECT_EQ(cacheOnly(4242, fdn), 2);
  // The name goes through the system's account database to uid 0, then to the "fdn 0" line.
  EXPECT_EQ(byName("root", fdn), 0);
  EXPECT_STREQ(fdn, "cn=root,o=org");
  // Stops at the account lookup, so the 2 comes back without the table being read.
  EXPECT_EQ(byName("no-such-account-here", fdn), 2);

  // The longest name the table takes fills the buffer to its last byte.
  std::string longest = "cn=" + std::string(508, 'x');
  // 3 + 508 = 511 characters, plus the terminator, make exactly 512.
  WriteTable("fdn 7 " + longest + "\n");
  // The filler past the first 512 bytes exposes an overrun: index 512 must still hold it after the
  // call.
  std::vector<char> guarded(600, '\x55');
  EXPECT_EQ(cacheOnly(7, guarded.data()), 0);
  EXPECT_EQ(std::string(guarded.data()), longest);
  EXPECT_EQ(guarded[512], '\x55');
  // One character more makes 512, and the table as a whole is refused, hence 5 and not 2.
  WriteTable("fdn 7 " + longest + "y\n");
  EXPECT_EQ(cacheOnly(7, guarded.data()), 5);  // refused by the table

  void *variant = Open(WEX_NOCACHEONLY_PATH, RTLD_NOW);
  ASSERT_NE(variant, nullptr);
  EXPECT_NE(dlsym(variant, "wexGetUserFDN"), nullptr);
  EXPECT_EQ(dlsym(variant, "wexGetUserFDNfromUIDCacheOnly"), nullptr);
}

TEST_F(IdentityStandinTest, LibrariesExportOnlyTheirEntryPoints) {
  for (const char *path : {KUV_PATH, QLPID_PATH, WEX_PATH}) {
    // The lookups below use mangled names, which encode the parameter types. If ParseTable's
    // signature changes, its string must change too, or the null check would pass without testing
    // anything.
    void *h = Open(path, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(h, nullptr);
    // Neither the shared helper nor library template code leaks out.
    EXPECT_EQ(dlsym(h, "_ZN8identity10ParseTableERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPNS_5TableEPS5_"), nullptr) << path;
    EXPECT_EQ(dlsym(h, "_ZNSt5mutex4lockEv"), nullptr) << path;
  }
}

TEST_F(IdentityStandinTest, VdxstatPrintsTheTreeNameForTheAgentsPipeline) {
  auto tree = [] {
    // Keeps the text between the first and second colon of the Tree line, then drops spaces,
    // commas and newlines. The doubled backslash lets tr receive \n itself.
    std::string cmd = std::string(VDXSTAT_PATH) + " | grep Tree | cut -d: -f2 | tr -d ' ,\\n'";
    // The child inherits the environment, so vdxstat reads this test's table.
    FILE *p = popen(cmd.c_str(), "r");
    char buf[64] = {};
    size_t n = p ? fread(buf, 1, 32, p) : 0;
    if (p) pclose(p);
    return std::string(buf, n);
  };
  EXPECT_EQ(tree(), "TREE");
  // A table without a tree line and a missing table both have to come out of the pipeline as an
  // empty name.
  WriteTable("guid 112233445566778899aabbccddeeff00 a\n");
  EXPECT_EQ(tree(), "");
  unlink(table_.c_str());
  EXPECT_EQ(tree(), "");
}

}  // namespace
