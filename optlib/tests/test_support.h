// test_support.h: a fixture that starts the option library for one test,
// runs argument vectors the parser may change in place, and records what
// handlers saw.

#ifndef OPTLIB_TESTS_TEST_SUPPORT_H_
#define OPTLIB_TESTS_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmdline.h"

namespace optlib_test {

// Message texts for help numbers; unknown numbers give "".
inline const char *TestMessage(uint32_t number) {
  switch (number) {
    case 1: return "Show this help.";
    case 2: return "Level of detail.";
    case 3: return "Name of the thing to use, which is a rather long text that wraps.";
    case 4: return "Turn it on.";
    case 5: return "Tab\there and\nnew line.";
    case 50: return "Syntax";
    case 51: return "Sample";
    default: return "";
  }
}

// What the last handler calls saw.
struct HandlerLog {
  std::vector<std::string> names;    // long name (or short) of each switchEntry
  std::vector<std::string> values;   // valueText, "<none>" for null
  std::vector<int> remainingCounts;
  std::vector<std::string> firstRemaining;
  std::vector<int> startup;
  uint32_t stopOn = 0;               // set CL_RESULT_STOP when this many calls seen
  void Clear() { *this = HandlerLog(); }
};
inline HandlerLog g_log;

inline char *RecordingHandler(CmdLineHandlerParams *p) {
  const CmdLineSwitch *e = p->switchEntry;
  g_log.names.push_back(e->longName != nullptr ? e->longName : e->shortName);
  g_log.values.push_back(p->valueText != nullptr ? p->valueText : "<none>");
  g_log.remainingCounts.push_back(p->remainingCount);
  g_log.firstRemaining.push_back(p->remainingCount > 0 && p->remainingArgs != nullptr
                                     ? p->remainingArgs[0]
                                     : "<none>");
  g_log.startup.push_back(p->isStartup);
  if (g_log.stopOn != 0 && g_log.names.size() == g_log.stopOn) p->resultFlags |= CL_RESULT_STOP;
  return nullptr;
}

inline char *TextHandler(const char *text) { return strdup(text); }

class OptLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.Clear();
    Start("");
  }
  void TearDown() override { CmdLineDeInit(); }

  void Start(const std::string &configPath, int usageWord = -1, int exampleWord = -1) {
    CmdLineDeInit();
    path_ = configPath;
    CmdLineProgramInfo info{};
    info.programName = "tester";
    info.configFilePath = path_.c_str();
    info.getMessageText = &TestMessage;
    for (int32_t &w : info.helpWords) w = -1;
    info.helpWords[0] = usageWord;
    info.helpWords[10] = exampleWord;
    ASSERT_EQ(CmdLineInit(&info), 0);
  }

  // Runs "prog args..." through CmdLineProcessData.
  CmdLineResult Run(const std::vector<std::string> &args, uint32_t flags = CL_PROCESS_STARTUP) {
    storage_.clear();
    storage_.push_back("prog");
    for (const std::string &a : args) storage_.push_back(a);
    argv_.clear();
    for (std::string &s : storage_) argv_.push_back(s.data());
    argv_.push_back(nullptr);
    return CmdLineProcessData(static_cast<int32_t>(storage_.size()), argv_.data(), flags);
  }

  std::string OptionText() const {
    return CmdLineError.optionText != nullptr ? CmdLineError.optionText : "<null>";
  }

  std::string path_;
  std::vector<std::string> storage_;
  std::vector<char *> argv_;
};

// A private scratch directory removed with its files at the end.
class ScratchDir {
 public:
  ScratchDir() {
    char templ[] = "/tmp/optlib-test-XXXXXX";
    char *d = mkdtemp(templ);
    if (d != nullptr) dir_ = d;
  }
  ~ScratchDir() {
    if (!dir_.empty()) {
      std::string cmd = "rm -rf '" + dir_ + "'";
      if (system(cmd.c_str()) != 0) {
      }
    }
  }
  std::string File(const std::string &name) const { return dir_ + "/" + name; }
  std::string Write(const std::string &name, const std::string &content) const {
    std::string p = File(name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::string dir_;
};

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace optlib_test

#endif  // OPTLIB_TESTS_TEST_SUPPORT_H_
