// debug_log_test_support.h: a started debug log in a private directory.

#ifndef VORN_CORE_TESTS_DEBUG_LOG_TEST_SUPPORT_H_
#define VORN_CORE_TESTS_DEBUG_LOG_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "debug_log.h"
#include "debug_log_internal.h"

// Gives a test its own temporary directory, points the log's directory root and file name into it,
// and undoes both afterwards. A test calls Start after SetUp, writes through the log and reads the
// file back with LinesWith or Read. The debug words, file name and root are process-wide, so
// TearDown resets them for the next test.
class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorn_debug_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(mkdir((dir_ + "/var").c_str(), 0755), 0);  // the fixed directories start below /var
    vorn_debug::SetDirectoryRoot(dir_.c_str());
    base_ = dir_ + "/dbg";
    snprintf(DebugFileName, sizeof(DebugFileName), "%s", base_.c_str());
  }
  void TearDown() override {
    // Ending the log comes first: it lets the next test start it again and finishes with the file
    // before its directory is removed.
    DebugLogEnd(nullptr);
    SetDebugFlags(0, nullptr, nullptr);
    SetDebugFlags2(0, nullptr, nullptr);
    DebugFileName[0] = '\0';
    vorn_debug::SetDirectoryRoot("");
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  // Starts the log with both words set as given.
  void Start(uint32_t word1, uint32_t word2) {
    SetDebugFlags(word1, nullptr, nullptr);
    SetDebugFlags2(word2, nullptr, nullptr);
    // A failed assertion here returns from Start only; the calling test runs on.
    ASSERT_EQ(DebugLogInit(GetDebugLogConfig, nullptr, nullptr), 0);
  }

  std::string PathFor(const std::string &base) const {
    // Base "/tmp/d/dbg" in process 1234 gives "/tmp/d/dbg_1234.log".
    return base + "_" + std::to_string(getpid()) + ".log";
  }
  std::string LogPath() const { return PathFor(base_); }

  static std::string Read(const std::string &path) {
    // A missing file reads as an empty string, so a search for absent text also succeeds when no
    // log exists.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The log's lines that contain needle.
  std::vector<std::string> LinesWith(const std::string &needle) const {
    std::vector<std::string> found;
    for (const auto &line : Lines(Read(LogPath())))
      if (line.find(needle) != std::string::npos) found.push_back(line);
    return found;
  }

  std::string dir_;
  std::string base_;
};

#endif  // VORN_CORE_TESTS_DEBUG_LOG_TEST_SUPPORT_H_
