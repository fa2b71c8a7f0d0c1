// logs_test_support.cc: see logs_test_support.h.

#include "logs_test_support.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "logs_internal.h"

// The agent library defines the --logWriteBuffers word; tests set it.
extern "C" uint16_t SwitchLogWriteBuffers;
// Gives each test its own scratch tree and the file helpers its checks use; the zero here leaves
// the switch off until a test changes it.
uint16_t SwitchLogWriteBuffers = 0;

void LogsTest::SetUp() {
  std::string pattern = std::string(KRV_LOGS_TEST_SCRATCH) + "/case.XXXXXX";
  // mkdtemp overwrites the six X's in place, so root_ may be set only after it has succeeded.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  TempDirectory_SetPathsForTesting(Primary().c_str(), Alternate().c_str());
}

void LogsTest::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string ReadWholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool Exists(const std::string &path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

unsigned Mode(const std::string &path) {
  struct stat st {};
  // Permission bits reach at most 07777, so 0xFFFF for a failed lstat cannot equal a real mode.
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFu;
}
