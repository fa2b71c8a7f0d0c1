// setup_fixture.h: runs vorntest's set-up in this process with fresh
// settings for each test, keeps the argument vector the parse saw, and
// records what went to standard output.

#ifndef TOOLS_VORNTEST_TESTS_SETUP_FIXTURE_H_
#define TOOLS_VORNTEST_TESTS_SETUP_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "fd_capture.h"
#include "cmdline.h"
#include "vorntest_command_line.h"
#include "vorntest_screen.h"
#include "vorntest_settings.h"

namespace vorntest_test {

using krv_test::FdCapture;

class SetUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *v = getenv("YUB_KRV_PASSWORD");
    if (v != nullptr) savedPassword_ = v;
    unsetenv("YUB_KRV_PASSWORD");
    ResetVorntestSettings();
  }
  void TearDown() override {
    EndScreen();
    ResetVorntestSettings();
    cmdLineHelpOption = 0;
    if (savedPassword_) setenv("YUB_KRV_PASSWORD", savedPassword_->c_str(), 1);
  }

  // Reads the switches of "vorntest" followed by args; standard output.
  std::string Parse(const std::vector<std::string> &args) {
    words_.assign(1, "vorntest");
    words_.insert(words_.end(), args.begin(), args.end());
    argv_.clear();
    for (std::string &w : words_) argv_.push_back(w.data());
    argv_.push_back(nullptr);
    FdCapture out(stdout, 1);
    bool bound = SetUpCommandLine(static_cast<int32_t>(words_.size()), argv_.data());
    EXPECT_TRUE(bound);
    return out.Text();
  }

  std::vector<std::string> words_;  // the argument vector after the parse

 private:
  std::vector<char *> argv_;
  std::optional<std::string> savedPassword_;
};

}  // namespace vorntest_test

#endif  // TOOLS_VORNTEST_TESTS_SETUP_FIXTURE_H_
