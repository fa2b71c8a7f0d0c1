// scan_host_skipped_test.cc: a directory the connected user cannot read is
// written to the connection's skipped-data-set log, when the engine asked
// for that log in its scan control, and the walk goes on with what follows
// it. The log is read from the agent's temporary directories, record by
// record, as the agent writes it: each record a one-name list whose size
// word covers the record, the reason code in the name's tag word.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scan_host_support.h"

namespace {

using namespace scan_host;

constexpr const char *kSkipRoot = "/var/tmp/scanskip";

struct Skipped {
  std::string name;
  uint32_t reason;
};

// Every record of every temporary file of the agent that reads as a
// skipped-data-set record (the error log's text does not).
std::vector<Skipped> SkippedRecords() {
  std::vector<Skipped> records;
  for (const char *directory : {"/tmp/vornfs", "/var/tmp/vornfs"}) {
    DIR *dir = opendir(directory);
    if (dir == nullptr) continue;
    while (dirent *entry = readdir(dir)) {
      if (strncmp(entry->d_name, "vorn$temp.", 10) != 0) continue;
      std::ifstream file(std::string(directory) + "/" + entry->d_name, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
      size_t at = 0;
      while (at + 2 <= bytes.size()) {
        uint16_t length = 0;
        memcpy(&length, bytes.data() + at, 2);
        if (length < QZKR_NAME_LIST_HEADER_SIZE || at + length > bytes.size()) break;
        QZKRNameInfo info{};
        if (QZKRGetOneName(bytes.data() + at, length, &info) != 0 || info.name == nullptr) break;
        records.push_back({Stripped(std::string(info.name, info.nameLength)), info.tag});
        at += length;
      }
    }
    closedir(dir);
  }
  return records;
}

// root: first.txt, locked/ (root's, 0700: secret, inner/), open/{inside},
// later/{deeper/file}.
void MakeSkipTree() {
  const std::string root = kSkipRoot;
  MakeDirectory(root);
  WriteFile(root + "/first.txt", 5);
  MakeDirectory(root + "/locked");
  WriteFile(root + "/locked/secret", 5);
  MakeDirectory(root + "/locked/inner");
  MakeDirectory(root + "/open");
  WriteFile(root + "/open/inside", 5);
  MakeDirectory(root + "/later");
  MakeDirectory(root + "/later/deeper");
  WriteFile(root + "/later/deeper/file", 5);
  chown((root + "/locked").c_str(), 0, 0);
  chmod((root + "/locked").c_str(), 0700);
}

class ScanSkipped : public ScanHostTest {};

TEST_F(ScanSkipped, UnreadableDirectoryIsLoggedAndTheWalkGoesOn) {
  MakeSkipTree();
  Watchdog bound(60);
  const std::string root = kSkipRoot, locked = root + "/locked";
  for (bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "log asked for" : "log not asked for");
    uint32_t end = 0;
    std::vector<Entry> order = ScanAll(root + "/", &end, Control(asked));
    EXPECT_EQ(end, kNoMoreDataSets) << std::hex << end;
    std::string listed = Listing(order);
    std::vector<std::string> names = NamesOf(order);
    auto listedName = [&](const std::string &name) {
      return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (const char *name : {"", "/first.txt", "/open", "/open/inside", "/later", "/later/deeper",
                             "/later/deeper/file"})
      EXPECT_TRUE(listedName(root + name)) << root + name << " missing from\n" << listed;
    for (const std::string &name : names)
      EXPECT_FALSE(Inside(name, locked)) << name << " read as the test account\n" << listed;

    size_t logged = 0;
    for (const Skipped &record : SkippedRecords()) {
      if (record.name != locked) continue;
      ++logged;
      EXPECT_NE(record.reason, 0u) << "a skipped directory without its reason";
    }
    // Both scans share the connection's log: the record of the first scan
    // (none) and of the second (one).
    EXPECT_EQ(logged, asked ? 1u : 0u) << "records naming " << locked;
  }
}

}  // namespace
