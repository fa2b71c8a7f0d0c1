// command_line_fixture.h: runs krvtool's command line in this process with
// fresh state for each test, keeps the argument vector the parse saw, and
// records what went to standard output and standard error.

#ifndef TOOLS_KRVTOOL_TESTS_COMMAND_LINE_FIXTURE_H_
#define TOOLS_KRVTOOL_TESTS_COMMAND_LINE_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "client_context.h"
#include "fd_capture.h"
#include "krvtool_command_line.h"
#include "krvtool_settings.h"
#include "shared_switches.h"

namespace krvtool_test {

using krv_test::FdCapture;

// The items of a switch list, in order.
inline std::vector<std::string> Items(const QZKRList &list) {
  // Copies each name into a string, so tests compare contents rather than the list's pointers. An
  // empty list gives an empty vector.
  std::vector<std::string> items;
  for (const QZKRListEntry *e = QZKRGetListHead(&list); e != nullptr; e = e->next)
    items.push_back(e->name);
  return items;
}

// In checked, false can mean that the check refused the switches or that it did not run, so a test
// that expects a refusal should also look at rc and err.
struct Outcome {
  int32_t rc = 0;       // SetUpKrvtoolCommandLine
  bool checked = false; // CheckKrvtoolSwitches, when it ran
  std::string out;
  std::string err;
};

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetKrvtoolSettings();
    krvtoolSettings.sourceContext = CreateClientContext();
    krvtoolSettings.destinationContext = CreateClientContext();
    ASSERT_NE(krvtoolSettings.sourceContext, nullptr);
    ASSERT_NE(krvtoolSettings.destinationContext, nullptr);
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // string literal.
    char dir[] = "/tmp/krvtool_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    SaveEnv("USER");
    SaveEnv("user");
  }

  void TearDown() override {
    // The contexts are reachable only through krvtoolSettings here, so they are freed before
    // ResetKrvtoolSettings clears the structure.
    ReleaseKrvtoolSettings();
    FreeClientContext(krvtoolSettings.sourceContext);
    FreeClientContext(krvtoolSettings.destinationContext);
    ResetKrvtoolSettings();
    BindSharedSwitches(nullptr);
    cmdLineHelpOption = 0;
    // A variable that was unset is removed again instead of being set to an empty text, which
    // getenv would report as present.
    for (auto &[name, value] : savedEnv_) {
      if (value.has_value)
        setenv(name.c_str(), value.text.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::string rm = "rm -rf '" + dir_ + "'";
    if (system(rm.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir_;
  }

  // Parses krvtool followed by args.
  Outcome Parse(const std::vector<std::string> &args) {
    // argv_ points into the strings of words_, so words_ is filled completely before the pointers
    // are taken; growing it afterwards could move the strings. Because the parse works on these
    // same bytes, changes it makes to an argument show in words_.
    words_.assign(1, "krvtool");
    words_.insert(words_.end(), args.begin(), args.end());
    argv_.clear();
    for (std::string &w : words_) argv_.push_back(w.data());
    // The closing null follows the convention for main's argv and is not part of the count passed
    // on.
    argv_.push_back(nullptr);
    Outcome o;
    FdCapture out(stdout, 1);
    FdCapture err(stderr, 2);
    o.rc = SetUpKrvtoolCommandLine(static_cast<int32_t>(words_.size()), argv_.data(),
                                   krvtoolSettings.sourceContext);
    o.out = out.Text();
    o.err = err.Text();
    return o;
  }

  // Parses and, when the parse was accepted, checks.
  Outcome ParseAndCheck(const std::vector<std::string> &args) {
    Outcome o = Parse(args);
    // Help also leaves rc at 0, so helpShown is tested separately to keep the check from running
    // after the help screen.
    if (o.rc != 0 || krvtoolSettings.options.helpShown) return o;
    FdCapture out(stdout, 1);
    FdCapture err(stderr, 2);
    o.checked = CheckKrvtoolSwitches();
    // Appended, so the texts hold the parse's output followed by that of the check.
    o.out += out.Text();
    o.err += err.Text();
    return o;
  }

  std::string WriteFile(const std::string &name, const std::string &content) {
    std::string path = dir_ + "/" + name;
    // Binary mode keeps CR LF as written, and the temporary stream is closed at the end of the
    // statement, so the content is complete before a parse opens the path.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string dir_;
  std::vector<std::string> words_;  // the argument vector after the parse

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
  std::vector<char *> argv_;
};

}  // namespace krvtool_test

#endif  // TOOLS_KRVTOOL_TESTS_COMMAND_LINE_FIXTURE_H_
