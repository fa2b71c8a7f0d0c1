// lifecycle_test.cc: start-up, its failures and shutdown, with the agent
// linked in (so its life-cycle word can be read), inside the test sandbox.
// Each test runs a whole VORNInit and, where it succeeds, VORNShutdown; the
// agent must come back to a clean state after each, as after an unload.

#include <unistd.h>

#include <string>
#include <vector>

#include "agent_globals.h"
#include "agent_test_support.h"
#include "message_catalogue.h"
#include "module_registration.h"
#include "pelk_module.h"
#include "vornfs_entry.h"

namespace {

using agent_test::CountOf;

struct Args {
  explicit Args(std::vector<std::string> words) : words_(std::move(words)) {
    words_.insert(words_.begin(), "pelkd");
    for (std::string &word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
  }
  int32_t count() const { return static_cast<int32_t>(words_.size()); }
  char **vector() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char *> pointers_;
};

struct Outcome {
  int32_t result;
  std::string output;
};

Outcome Init(std::vector<std::string> words) {
  Args args(std::move(words));
  testing::internal::CaptureStdout();
  int32_t result = VORNInit(0, args.count(), args.vector());
  return {result, testing::internal::GetCapturedStdout()};
}

Outcome Validate(std::vector<std::string> words) {
  Args args(std::move(words));
  testing::internal::CaptureStdout();
  int32_t result = VORNValidateArguments(0, args.count(), args.vector());
  return {result, testing::internal::GetCapturedStdout()};
}

bool Registered(const char *name) { return PELKFindModule(name, nullptr, nullptr) == 0; }

std::string Filled(uint32_t message, const char *value) {
  char text[512];
  snprintf(text, sizeof(text), GetMessageText(message), value);
  return text;
}

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    agent_test::WriteConfig("");
  }
  void TearDown() override {
    if (AgentState == AGENT_STATE_RUNNING) VORNShutdown();
    agent_test::RemoveConfig();
  }
};

TEST_F(Lifecycle, LoadRunsAndShutdownWithdraws) {
  agent_test::WriteConfig("ReadThreadAllocation=50\n");
  Outcome run = Init({"--ReadThreadsPerJob=5"});
  ASSERT_EQ(run.result, 0) << run.output;
  EXPECT_EQ(AgentState, AGENT_STATE_RUNNING);
  EXPECT_EQ(ReadThreadsPerDataSet, 2u);  // 2.5 truncated
  EXPECT_TRUE(Registered(LOCAL_LINUX_NAME));
  EXPECT_FALSE(Registered(LOCAL_TALVEX_NAME));
  EXPECT_NE(LocalServerName[0], '\0');
  // A host name of 48 characters or more is kept in its first 48 (the
  // sandbox run with a long host name; it used to fail the start).
  char host[256] = "";
  gethostname(host, sizeof(host) - 1);
  EXPECT_EQ(std::string(LocalServerName), std::string(host).substr(0, 48));
  EXPECT_EQ(VORNShutdown(), 0);
  EXPECT_FALSE(Registered(LOCAL_LINUX_NAME));
  EXPECT_EQ(VORNShutdown(), 0);  // a second shutdown finds nothing to do
}

TEST_F(Lifecycle, MissingConfigurationFileFailsTheStart) {
  agent_test::RemoveConfig();
  Outcome run = Init({});
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(AgentState, AGENT_STATE_SHUT_DOWN);
  EXPECT_EQ(run.output, std::string("vornfs:") + GetMessageText(114) +
                            Filled(117, "'vornfs --help'"));
  EXPECT_FALSE(Registered(LOCAL_LINUX_NAME));
  // A start after the failed one is harmless and works once the file exists.
  agent_test::WriteConfig("");
  run = Init({});
  EXPECT_EQ(run.result, 0) << run.output;
  EXPECT_EQ(AgentState, AGENT_STATE_RUNNING);
}

TEST_F(Lifecycle, HelpIsShownOnce) {
  Outcome run = Init({"--help", "--?"});
  EXPECT_EQ(run.result, -2);
  EXPECT_EQ(AgentState, AGENT_STATE_SHUT_DOWN);
  EXPECT_EQ(CountOf(run.output, "--ReadBufferSize"), 1u) << run.output;
  EXPECT_EQ(Validate({"--help"}).result, -2);
  EXPECT_EQ(HelpShown, 0u);
}

TEST_F(Lifecycle, RefusedValuesAndSwitches) {
  const struct {
    const char *argument;
    uint32_t message;
    const char *option;
  } cases[] = {
      {"--ReadBufferSize=8192", 93, "ReadBufferSize"},
      {"--vornMode=Solaris", 83, "Solaris"},
      {"--noSuchSwitch", 83, nullptr},
  };
  for (const auto &c : cases) {
    Outcome run = Init({c.argument});
    EXPECT_EQ(run.result, -1) << c.argument;
    EXPECT_EQ(AgentState, AGENT_STATE_SHUT_DOWN) << c.argument;
    EXPECT_EQ(run.output.rfind("vornfs:", 0), 0u) << run.output;
    if (c.option != nullptr) {
      EXPECT_NE(run.output.find(Filled(c.message, c.option)), std::string::npos) << run.output;
    }
    EXPECT_NE(run.output.find(Filled(117, "'vornfs --help'")), std::string::npos);
  }
  // The dry run prints the handler's message but does not fail on it.
  Outcome dry = Validate({"--vornMode=Solaris"});
  EXPECT_EQ(dry.result, 0);
  EXPECT_NE(dry.output.find(Filled(83, "Solaris")), std::string::npos) << dry.output;
  EXPECT_EQ(Validate({"--ReadBufferSize=8192"}).result, -1);
}

TEST_F(Lifecycle, ModesRegisterInOrder) {
  Outcome run = Init({"--vornMode=dual"});
  ASSERT_EQ(run.result, 0) << run.output;
  EXPECT_TRUE(Registered(LOCAL_LINUX_NAME));
  EXPECT_TRUE(Registered(LOCAL_TALVEX_NAME));
  VORNShutdown();
  run = Init({"--vornMode=Talvex"});
  ASSERT_EQ(run.result, 0) << run.output;
  EXPECT_FALSE(Registered(LOCAL_LINUX_NAME));
  EXPECT_TRUE(Registered(LOCAL_TALVEX_NAME));
}

TEST_F(Lifecycle, RefusedExportFailsTheStart) {
  static OperationTable empty{};
  ModuleRecord squatter{};
  squatter.operations = &empty;
  squatter.operationCount = 1;
  // The first record taken: nothing is registered.
  snprintf(squatter.displayName, sizeof(squatter.displayName), "%s", LOCAL_LINUX_NAME);
  ASSERT_EQ(QZKRExportModuleToPELK(&squatter), 0u);
  EXPECT_EQ(Init({"--vornMode=Dual"}).result, -3);
  EXPECT_EQ(AgentState, AGENT_STATE_SHUT_DOWN);
  EXPECT_FALSE(Registered(LOCAL_TALVEX_NAME));
  ASSERT_EQ(QZKRRetractModuleFromPELK(&squatter), 0u);
  // The second record taken: the first is withdrawn again by the shutdown.
  snprintf(squatter.displayName, sizeof(squatter.displayName), "%s", LOCAL_TALVEX_NAME);
  ASSERT_EQ(QZKRExportModuleToPELK(&squatter), 0u);
  EXPECT_EQ(Init({"--vornMode=Dual"}).result, -3);
  EXPECT_FALSE(Registered(LOCAL_LINUX_NAME));
  ASSERT_EQ(QZKRRetractModuleFromPELK(&squatter), 0u);
}

// Any other refusal of the data requester (here: a full registry) is -4.
TEST_F(Lifecycle, OtherRegistrationFailureIsMinusFour) {
  static OperationTable empty{};
  std::vector<ModuleRecord> fillers(PELK_MODULE_SLOTS);
  std::vector<ModuleRecord *> exported;
  for (size_t i = 0; i < fillers.size(); ++i) {
    fillers[i].operations = &empty;
    fillers[i].operationCount = 1;
    snprintf(fillers[i].displayName, sizeof(fillers[i].displayName), "filler %zu", i);
    if (QZKRExportModuleToPELK(&fillers[i]) == 0) exported.push_back(&fillers[i]);
  }
  EXPECT_EQ(Init({}).result, -4);
  EXPECT_EQ(AgentState, AGENT_STATE_SHUT_DOWN);
  for (ModuleRecord *record : exported) QZKRRetractModuleFromPELK(record);
  EXPECT_EQ(Init({}).result, 0);
}

}  // namespace
