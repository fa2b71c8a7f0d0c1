// Discovery priorities in pelkState: defaults, completion and --priority.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "cmdline.h"
#include "pelk_daemon.h"

namespace {

struct PriorityCase {
  uint32_t before;
  const char *value;  // null: SetPriorities alone
  uint32_t after;
};

TEST(Priorities, DefaultIsSlpFirstHostsSecond) {
  pelkState = 0;
  SetDefaultPriorities();
  EXPECT_EQ(pelkState, 0x53u);
}

TEST(Priorities, CompletionAndPriorityListTable) {
  const PriorityCase cases[] = {
      {0x11, nullptr, 0x53},        // both on, none numbered: SLP 1, hosts 2
      {0x10, nullptr, 0x30},        // SLP off: hosts gets 1
      {0x53, nullptr, 0x53},        // both numbered: unchanged
      {0x13, nullptr, 0x53},        // SLP numbered 1: hosts gets 2
      {0x11, "hosts, slp", 0x35},   // order as listed, leading blank skipped
      {0x53, "hosts,slp", 0x35},    // earlier priorities do not mix in
      {0x11, "slp,bogus", 0x53},    // unknown part ignored, hosts completed
      {0x10, "slp,hosts", 0x30},    // SLP named but off: hosts is first
      {0x11, "HOSTS", 0x35},        // any case; SLP completed as 2
  };
  for (const PriorityCase &c : cases) {
    pelkState = c.before;
    if (c.value == nullptr) {
      SetPriorities();
    } else {
      std::snprintf(cmdLnPriorityStr, sizeof cmdLnPriorityStr, "%s", c.value);
      CmdLineHandlerParams params{};
      EXPECT_EQ(CmdLnPriority(&params), nullptr);
      EXPECT_EQ(params.resultFlags, 0u);
    }
    EXPECT_EQ(pelkState, c.after) << "before 0x" << std::hex << c.before << " value "
                                  << (c.value ? c.value : "(none)");
  }
}

TEST(Priorities, UnterminatedValueIsCutAtItsBuffer) {
  pelkState = 0x11;
  std::memset(cmdLnPriorityStr, 'a', sizeof cmdLnPriorityStr);
  CmdLineHandlerParams params{};
  CmdLnPriority(&params);
  EXPECT_EQ(cmdLnPriorityStr[sizeof cmdLnPriorityStr - 1], '\0');
  EXPECT_EQ(pelkState, 0x53u);
}

}  // namespace
