// agent_host.cc: a test host that loads libvornfs.so as the daemon does and
// drives it through its entry points and, by slot number, through the
// operation table of the record it registered.
//
// The daemon loads agents with RTLD_NOW | RTLD_GLOBAL | RTLD_DEEPBIND. The
// sanitizer runtime refuses RTLD_DEEPBIND, so a sanitizer build of this host
// leaves that one flag out (KRV_HOST_NO_DEEPBIND).
//
// Usage (inside the test sandbox): vornfs_host <path of libvornfs.so>

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "agent_test_support.h"
#include "pelk_module.h"

namespace {

const char *g_libraryPath = nullptr;

using agent_test::kLoadFlags;

using InitFn = int32_t (*)(int32_t, int32_t, char **);
using ShutdownFn = int32_t (*)();
using HandleCall = uint32_t (*)(uint32_t, void *, void *, void *, void *, void *);

// Slots whose first argument is a connection handle.
const uint32_t kHandleSlots[] = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 13, 14, 15, 17, 18, 19,
                                 20, 21, 22, 23, 24, 25, 26, 27, 28, 31, 34, 35, 38, 51, 53, 54,
                                 55, 56};

TEST(AgentHost, LoadDispatchAndUnload) {
  REQUIRE_SANDBOX();
  ASSERT_NE(g_libraryPath, nullptr);
  agent_test::WriteConfig("");
  void *library = dlopen(g_libraryPath, kLoadFlags);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char *entry : {"VORNInit", "VORNUpdate", "VORNValidateArguments",
                            "VORNValidateArgumentsForUpdate", "VORNShutdown"})
    EXPECT_NE(dlvsym(library, entry, "VERS_1.0"), nullptr) << entry;
  // Nothing but the entry points leaves the library.
  EXPECT_EQ(dlsym(library, "AgentState"), nullptr);
  EXPECT_EQ(dlsym(library, "RegisterWithPELK"), nullptr);
  auto init = reinterpret_cast<InitFn>(dlsym(library, "VORNInit"));
  auto shutdown = reinterpret_cast<ShutdownFn>(dlsym(library, "VORNShutdown"));
  ASSERT_NE(init, nullptr);
  ASSERT_NE(shutdown, nullptr);

  char program[] = "pelkd";
  char *argv[] = {program, nullptr};
  ASSERT_EQ(init(0, 1, argv), 0);

  ModuleRecord *record = nullptr;
  ASSERT_EQ(PELKFindModule("Linux File System", &record, nullptr), 0u);
  ASSERT_NE(record->operations, nullptr);
  EXPECT_EQ(record->operationCount, 64u);
  const OperationTable &table = *record->operations;

  static uint64_t scratch[4][512];
  for (uint32_t slot : kHandleSlots) {
    auto call = reinterpret_cast<HandleCall>(table.slots[slot].entry);
    ASSERT_NE(call, nullptr) << slot;
    EXPECT_EQ(table.slots[slot].operationNumber, slot);
    // CatDataSetName and SeparateDataSetName check their name space before
    // the connection, so they get a valid one (LONG) here.
    void *second = (slot == 22 || slot == 24) ? reinterpret_cast<void *>(uintptr_t{4}) : scratch[0];
    for (uint32_t handle : {0u, 65u})
      EXPECT_EQ(call(handle, second, scratch[1], scratch[2], scratch[3], scratch[0]),
                0xFFFDFFE7u)
          << "slot " << slot << " handle " << handle;
  }

  auto convert = reinterpret_cast<uint32_t (*)(uint32_t, uint32_t, char *)>(table.slots[16].entry);
  char text[200] = "";
  EXPECT_EQ(convert(0, 0xFFFDFFAEu, text), 0u);
  EXPECT_STREQ(text, "(libvornfs.so 6.50.0 0) The cluster target does not contain any volumes.\n");
  EXPECT_EQ(convert(0, 0xFFFDFFAAu, text), 0xFFFDFFB0u);

  auto type = reinterpret_cast<uint32_t (*)(uint32_t, const char *, char *, char *)>(
      table.slots[29].entry);
  char host[256] = "";
  gethostname(host, sizeof(host) - 1);
  char kind[64] = "", version[8] = "";
  EXPECT_EQ(type(0, host, kind, version), 0u);
  EXPECT_STREQ(kind, "Linux");
  EXPECT_STREQ(version, "7.00");

  auto notYet = reinterpret_cast<uint32_t (*)()>(table.slots[32].entry);
  EXPECT_EQ(notYet(), 0xFFFDFFB9u);

  EXPECT_EQ(shutdown(), 0);
  EXPECT_NE(PELKFindModule("Linux File System", nullptr, nullptr), 0u);
  EXPECT_EQ(shutdown(), 0);
  dlclose(library);
  agent_test::RemoveConfig();
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) g_libraryPath = argv[1];
  return RUN_ALL_TESTS();
}
