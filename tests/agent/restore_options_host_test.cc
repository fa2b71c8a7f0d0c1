// restore_options_host_test.cc: a connected engine sets its restore options
// and asks which data sets its restore would write, through the operation
// table of libvornfs.so loaded as the daemon loads it (slots 5 and 17).
//
// Usage: vornfs_restore_options_host <path of libvornfs.so>

#include <cstdlib>
#include <string>

#include "scan_host_support.h"

namespace {

using namespace scan_host;

constexpr uint32_t kSlotSetRestoreOptions = 5, kSlotIsDataSetExcluded = 17;
constexpr uint32_t kExcluded = 0xFFFDFFF7u, kInvalidEntry = 0xFFFDFFDAu;
using OptionsFn = uint32_t (*)(uint32_t, uint32_t, uint32_t, void *);
using ExcludedFn = uint32_t (*)(uint32_t, uint32_t, void *);

// A selection list of (type, NFS name) entries; the caller frees it.
void *Selection(std::initializer_list<std::pair<int32_t, const char *>> entries) {
  void *list = nullptr;
  QZKRNameCursor *cursor = nullptr;
  bool first = true;
  for (const auto &[type, name] : entries) {
    if (first) QZKRPutFirstName(&list, kNameSpaceNfs, type, 0, nullptr, "/", name, &cursor);
    else QZKRPutNextName(&list, cursor, kNameSpaceNfs, type, 0, nullptr, "/", name);
    first = false;
  }
  QZKRCloseName(cursor);
  return list;
}

class RestoreOptionsHost : public ScanHostTest {
 protected:
  uint32_t Options(void *list) {
    return Slot<OptionsFn>(kSlotSetRestoreOptions)(handle_, 0, 0, list);
  }
  uint32_t Excluded(uint32_t isParent, const std::string &name) {
    void *list = NfsList(name);
    uint32_t code = Slot<ExcludedFn>(kSlotIsDataSetExcluded)(handle_, isParent, list);
    free(list);
    return code;
  }
};

TEST_F(RestoreOptionsHost, TheEnginesSelectionDecidesWhatWouldBeRestored) {
  Watchdog watchdog(60);
  EXPECT_EQ(Excluded(1, "/var/tmp/a"), 0u);  // nothing selected yet
  void *list = Selection({{4, "/var/tmp/skip"}, {9, "*.txt"}, {2, "/srv"}});
  ASSERT_EQ(Options(list), 0u);
  free(list);
  EXPECT_EQ(Excluded(1, "/var/tmp/skip"), kExcluded);
  EXPECT_EQ(Excluded(1, "/var/tmp/skip/below"), kExcluded);
  EXPECT_EQ(Excluded(1, "/var/tmp/skipped"), 0u);
  EXPECT_EQ(Excluded(1, "/srv/www"), kExcluded);
  EXPECT_EQ(Excluded(1, "/srvdata"), 0u);
  EXPECT_EQ(Excluded(0, "/var/tmp/notes.txt"), 0u);
  EXPECT_EQ(Excluded(0, "/var/tmp/notes.doc"), kExcluded);

  // A refused list changes nothing; no list changes nothing.
  list = Selection({{4, "/var/tmp/other"}, {8, "/var/tmp/full/path"}});
  EXPECT_EQ(Options(list), kInvalidEntry);
  free(list);
  EXPECT_EQ(Options(nullptr), 0u);
  EXPECT_EQ(Excluded(1, "/var/tmp/other"), 0u);
  EXPECT_EQ(Excluded(1, "/var/tmp/skip"), kExcluded);
  EXPECT_EQ(Slot<ExcludedFn>(kSlotIsDataSetExcluded)(handle_ + 1, 1, nullptr), kInvalidConnection);
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) scan_host::g_libraryPath = argv[1];
  return RUN_ALL_TESTS();
}
