// Trustee identities to names and back through the identity translator
// stand-in (its table names the tree and the users).

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "agent_globals.h"
#include "drav_fs.h"
#include "sized_alloc.h"

namespace {

// Checks the conversion between 16-byte trustee ids and UTF-16 names, with a small text table
// standing in for the directory. The fixture writes the table, loads the translator into the
// global KUVLibraryHandle and sets the global tree name, which the conversions under test depend
// on. Each test then calls the FS_Convert functions and compares names, sizes and status codes.
// Rewriting the table or closing the library in mid-test changes what the next conversion meets.
const uint8_t kAdmin[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                            0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};

std::u16string Text(const void *buffer) { return std::u16string(static_cast<const char16_t *>(buffer)); }

class Identities : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from overwriting each other's
    // table.
    table_ = std::string(DRAV_SCRATCH_DIR) + "/identities" + std::to_string(getpid());
    Write("");
    // Set before the library is loaded, so the path is in place however early the library reads
    // it.
    setenv("KRV_IDENTITY_TABLE", table_.c_str(), 1);
    KUVLibraryHandle = dlopen(KUV_STANDIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(KUVLibraryHandle, nullptr) << dlerror();
    const std::u16string tree = u"TREE";
    ServerTreeName = static_cast<uint16_t *>(MemAlloc(2 * (tree.size() + 1)));
    memcpy(ServerTreeName, tree.c_str(), 2 * (tree.size() + 1));
    // The length counts bytes and includes the terminator: "TREE" gives 2 * (4 + 1) = 10.
    ServerTreeNameLength = static_cast<uint32_t>(2 * (tree.size() + 1));
  }
  void TearDown() override {
    MemFree(ServerTreeName);
    ServerTreeName = nullptr;
    // The handle is null when loading failed or when a test has closed the library itself; the
    // check avoids a second dlclose.
    if (KUVLibraryHandle != nullptr) dlclose(KUVLibraryHandle);
    KUVLibraryHandle = nullptr;
    unlink(table_.c_str());
  }
  void Write(const std::string &extra) {
    // The stream truncates the old table, and the temporary closes at the end of the statement, so
    // the text is on disk before the next call.
    std::ofstream(table_) << "tree TREE\nguid 0102030405060708090a0b0c0d0e0f10 admin.org\n" << extra;
  }
  std::string table_;
};

TEST_F(Identities, GuidsBecomeNamesWithoutTheirTree) {
  char16_t buffer[64] = {};
  uint64_t size = sizeof(buffer);
  ASSERT_EQ(FS_ConvertIDToName(kAdmin, buffer, &size), 0u);
  EXPECT_EQ(Text(buffer), u"admin.org");
  // The size comes back in bytes with the terminator: (9 + 1) * 2 = 20.
  EXPECT_EQ(size, 20u);
  uint8_t zero[16] = {};
  size = sizeof(buffer);
  EXPECT_EQ(FS_ConvertIDToName(zero, buffer, &size), 0xFFFFFDA7u) << "-601";
  uint8_t publicId[16] = {2};
  // "[Public]" needs 18 bytes with its terminator, yet a capacity of 18 is refused and 19
  // accepted: the capacity must exceed the need. The size reports 18 both times, and the refused
  // call leaves the buffer empty.
  struct Case { uint64_t capacity; uint32_t result; } cases[] = {{18, 0xFFFFFFFFu}, {19, 0}};
  for (const Case &c : cases) {
    memset(buffer, 0, sizeof(buffer));
    size = c.capacity;
    EXPECT_EQ(FS_ConvertIDToName(publicId, buffer, &size), c.result) << c.capacity;
    EXPECT_EQ(size, 18u);
    EXPECT_EQ(Text(buffer), c.result == 0 ? u"[Public]" : u"") << c.capacity;
  }
  uint8_t everyone[68] = {1, 1, 0, 0, 0, 0, 0, 1};
  size = sizeof(buffer);
  ASSERT_EQ(FS_ConvertADIDToName(everyone, buffer, &size), 0u);
  EXPECT_EQ(Text(buffer), u"[Everyone]");
}

TEST_F(Identities, NamesBecomeGuidsInTheTreeAndBusyAnswersAreWaitedOut) {
  Write("busy 3\n");
  uint8_t guid[16] = {};
  const std::u16string name = u"admin.org";
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(FS_ConvertNameToID(name.c_str(), static_cast<uint32_t>(2 * (name.size() + 1)), guid), 0u);
  // Three busy answers must cost at least 300 ms in total, and the caller still sees success.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(memcmp(guid, kAdmin, 16), 0);
  const std::u16string special = u"[Supervisor]";
  ASSERT_EQ(FS_ConvertNameToID(special.c_str(), static_cast<uint32_t>(2 * (special.size() + 1)), guid), 0u);
  EXPECT_EQ(guid[0], 3);
  // A length that does not hold the name and its terminator is refused.
  EXPECT_EQ(FS_ConvertNameToID(name.c_str(), 5, guid), 0xFFFFFFFFu);
  EXPECT_EQ(FS_ConvertNameToID(name.c_str(), 4, guid), 0xFFFFFFFFu);
  EXPECT_EQ(FS_ConvertNameToID(name.c_str(), 0, guid), 0xFFFFFFFFu);
}

TEST_F(Identities, WithoutTheTranslatorConversionsAreNotSupported) {
  dlclose(KUVLibraryHandle);
  KUVLibraryHandle = nullptr;
  char16_t buffer[32];
  uint64_t size = sizeof(buffer);
  EXPECT_EQ(FS_ConvertIDToName(kAdmin, buffer, &size), FS_ERR_NOT_SUPPORTED);
  uint8_t guid[16];
  // Four bytes hold "x" and its terminator, so the length is valid and the refusal comes from the
  // absent translator.
  EXPECT_EQ(FS_ConvertNameToID(u"x", 4, guid), FS_ERR_NOT_SUPPORTED);
}

}  // namespace
