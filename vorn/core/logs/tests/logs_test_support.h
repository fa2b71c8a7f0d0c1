// logs_test_support.h: a private pair of temporary directories per test, in
// the build tree, and small file helpers.

#ifndef VORN_CORE_LOGS_TESTS_LOGS_TEST_SUPPORT_H_
#define VORN_CORE_LOGS_TESTS_LOGS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <string>

#include "temp_file.h"

// Each test gets <scratch>/case.XXXXXX with the directories "primary" and
// "alternate" (not created) put in use; the whole tree goes at the end.
class LogsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Primary() const { return root_ + "/primary"; }
  std::string Alternate() const { return root_ + "/alternate"; }
  std::string Root() const { return root_; }

 private:
  std::string root_;
};

std::string ReadWholeFile(const std::string &path);
void WriteWholeFile(const std::string &path, const std::string &bytes);
bool Exists(const std::string &path);  // without following a link
unsigned Mode(const std::string &path);  // permission bits, without following

#endif  // VORN_CORE_LOGS_TESTS_LOGS_TEST_SUPPORT_H_
