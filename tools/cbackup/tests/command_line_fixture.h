// command_line_fixture.h: runs cbackup's command line in this process with
// fresh state for each test, keeps the argument vector the parse saw, and
// records what went to standard output and standard error.

#ifndef TOOLS_CBACKUP_TESTS_COMMAND_LINE_FIXTURE_H_
#define TOOLS_CBACKUP_TESTS_COMMAND_LINE_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "cbackup_command_line.h"
#include "cbackup_settings.h"
#include "client_context.h"
#include "fd_capture.h"
#include "cmdline_reports.h"
#include "shared_switches.h"
#include "toolkit_settings.h"

namespace cbackup_test {

using Strings = std::vector<std::string>;

using krv_test::FdCapture;

// The items of a switch list, in order.
inline Strings Items(const QZKRList &list) {
  Strings items;
  for (const QZKRListEntry *e = QZKRGetListHead(&list); e != nullptr; e = e->next)
    items.push_back(e->name);
  return items;
}

// The renames of the command line as "old -> new".
inline Strings Renames() {
  Strings pairs;
  for (const RenamePair *p = cbackupSettings.renameList; p != nullptr; p = p->next) {
    EXPECT_EQ(p->nameSpace, 2u);
    pairs.push_back(std::string(p->oldNameLocal) + " -> " + p->newNameLocal);
  }
  return pairs;
}

struct Outcome {
  int32_t rc = 0;        // SetUpCommandLine
  int32_t checked = -1;  // CheckSwitchCombination, when it ran
  std::string out;
  std::string err;
};

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCbackupSettings();
    memset(&toolkitSettings, 0, sizeof(toolkitSettings));
    SetDebugLevel(1);
    SetModuleName("cbackup");
    ctx_ = CreateClientContext();
    ASSERT_NE(ctx_, nullptr);
    char dir[] = "/tmp/cbackup_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    char *cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    cwd_ = cwd;
    free(cwd);
    SaveEnv("USER");
    SaveEnv("user");
    unsetenv("USER");
    unsetenv("user");
  }

  void TearDown() override {
    ReleaseCbackupSettings();
    FreeClientContext(ctx_);
    ResetCbackupSettings();
    memset(&toolkitSettings, 0, sizeof(toolkitSettings));
    BindSharedSwitches(nullptr);
    BindCmdLineReports(nullptr);
    cmdLineHelpOption = 0;
    for (auto &[name, value] : savedEnv_) {
      if (value.has_value)
        setenv(name.c_str(), value.text.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    if (chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "could not return to " << cwd_;
    std::string rm = "rm -rf '" + dir_ + "'";
    if (system(rm.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir_;
  }

  // Fresh command-line state and context; the directory, the working
  // directory and the environment stay.
  void ResetState() {
    ReleaseCbackupSettings();
    FreeClientContext(ctx_);
    ResetCbackupSettings();
    memset(&toolkitSettings, 0, sizeof(toolkitSettings));
    cmdLineHelpOption = 0;
    ctx_ = CreateClientContext();
    ASSERT_NE(ctx_, nullptr);
  }

  // Parses cbackup followed by args.
  Outcome Parse(const Strings &args) {
    words_.assign(1, "cbackup");
    words_.insert(words_.end(), args.begin(), args.end());
    argv_.clear();
    for (std::string &w : words_) argv_.push_back(w.data());
    argv_.push_back(nullptr);
    Outcome o;
    FdCapture out(stdout, 1);
    FdCapture err(stderr, 2);
    o.rc = SetUpCommandLine(static_cast<int32_t>(words_.size()), argv_.data(), ctx_);
    o.out = out.Text();
    o.err = err.Text();
    return o;
  }

  // Parses and, when the parse was accepted without help, checks.
  Outcome ParseAndCheck(const Strings &args) {
    Outcome o = Parse(args);
    if (o.rc != 0 || cbackupSettings.options.helpShown) return o;
    FdCapture out(stdout, 1);
    FdCapture err(stderr, 2);
    o.checked = CheckSwitchCombination();
    o.out += out.Text();
    o.err += err.Text();
    return o;
  }

  std::string WriteFile(const std::string &name, const std::string &content) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // argv as the process list shows it after the parse.
  std::string Argument(size_t i) const { return argv_[i]; }

  ClientContext *ctx_ = nullptr;
  std::string dir_;
  std::string cwd_;

 private:
  struct Saved {
    bool has_value;
    std::string text;
  };
  void SaveEnv(const char *name) {
    const char *v = getenv(name);
    savedEnv_.push_back({name, {v != nullptr, v != nullptr ? v : ""}});
  }
  std::vector<std::pair<std::string, Saved>> savedEnv_;
  std::vector<std::string> words_;
  std::vector<char *> argv_;
};

// Messages as PrintMessage writes them at levels 1 and 7.
inline std::string Error(const std::string &text) { return "\ncbackup: " + text + "\n"; }
inline const std::string kTryHelp = "cbackup: Try 'cbackup --help' for more options\n";

}  // namespace cbackup_test

#endif  // TOOLS_CBACKUP_TESTS_COMMAND_LINE_FIXTURE_H_
