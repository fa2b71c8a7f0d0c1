// switch_checks_test.cc: the check of the switch combination after an
// accepted parse: each rule with its message and the hint, the user taken
// from the environment, and the rules that still apply then.

#include <stdlib.h>

#include "command_line_fixture.h"

namespace cbackup_test {
namespace {

struct CheckCase {
  Strings args;
  Strings env;       // NAME=value set for the check
  int32_t checked;   // what CheckSwitchCombination answers
  std::string err;   // "" for an accepted one
};

class SwitchCheckTest : public CommandLineTest {
 protected:
  void Run(const CheckCase &c, const std::string &label) {
    ResetState();
    unsetenv("USER");
    unsetenv("user");
    for (const std::string &e : c.env) {
      size_t equals = e.find('=');
      setenv(e.substr(0, equals).c_str(), e.substr(equals + 1).c_str(), 1);
    }
    Outcome o = ParseAndCheck(c.args);
    ASSERT_EQ(o.rc, 0) << label << o.err;
    EXPECT_EQ(o.checked, c.checked) << label;
    EXPECT_EQ(o.err, c.err) << label;
    EXPECT_EQ(o.out, "") << label;
  }
};

std::string Refused(const std::string &text) { return Error(text) + kTryHelp; }

TEST_F(SwitchCheckTest, EachRuleWithItsMessage) {
  std::string input = WriteFile("names", "/x\n");
  const Strings root{"-U", "root"};
  // -U first: whatever follows the first path is a path.
  auto with = [&](Strings args) {
    args.insert(args.begin(), root.begin(), root.end());
    return args;
  };
  const std::string invalid = Refused("Invalid options\n");
  const CheckCase cases[] = {
      // Control rows: each action on its own is accepted.
      {with({"-c", "-f", "a.sidf"}), {}, 1, ""},
      {with({"-a", "-f", "a.sidf"}), {}, 1, ""},
      {with({"-x"}), {}, 1, ""},  // the archive comes from standard input
      {with({"-l"}), {}, 1, ""},
      {with({"--list-vorn-version"}), {}, 1, ""},
      {{"-t", "-f", "a.sidf"}, {}, 1, ""},  // a listing needs no user
      {{"--nolist-vorn-version"}, {}, 1, ""},
      // 1, 2, 3: the action.
      {{}, {}, 0, Refused("Command line must contain one of the '-ctx' options \n")},
      {with({"-c", "-x"}), {}, 0,
       Refused("Command line must not contain more than one of the '-ctxl' options\n")},
      {with({"-t", "-l", "-f", "a"}), {}, 0,
       Refused("Command line must not contain more than one of the '-ctxl' options\n")},
      {{"-t"}, {}, 0, Refused("Option 'x' or 't' requires the archive name\n")},
      // 4: a user for the actions that log in.
      {{"-c", "/a"}, {}, 0,
       Refused("Option 'c' or 'x' requires a username to connect to Vornkeeper.\n")},
      {{"--nolist-metadata"}, {"USER="}, 0,
       Refused("Option 'c' or 'x' requires a username to connect to Vornkeeper.\n")},
      // 5, 6: multi-volume archives.
      {with({"-c", "-M", "/a"}), {}, 0,
       Refused("Option 'create' with 'multi-volume' requires label name\n")},
      {with({"-c", "-M", "-V", "", "/a"}), {}, 0,
       Refused("Option 'create' with 'multi-volume' requires label name\n")},
      {with({"-c", "-M", "-V", "week", "/a"}), {}, 1, ""},
      {with({"-c", "-V", "week", "-L", "71", "/a"}), {}, 0,
       Refused("Tape length should be more than 72 Kilo Bytes\n")},
      {with({"-c", "-V", "week", "-L", "72", "/a"}), {}, 1, ""},
      {with({"-c", "-L", "72", "/a"}), {}, 0,  // -L is multi-volume as well
       Refused("Option 'create' with 'multi-volume' requires label name\n")},
      // 7: switches that do not go together.
      {with({"-c", "-k", "/a"}), {}, 0, invalid},
      {with({"-c", "-r", "/a /b", "/a"}), {}, 0, invalid},
      {with({"-c", "--extract-dir=/d", "/a"}), {}, 0, invalid},
      {with({"-x", "-T", input}), {}, 0, invalid},
      {{"-t", "-f", "a", "-T", input}, {}, 0, invalid},
      {{"-t", "-f", "a", "-m", "/r"}, {}, 0, invalid},
      {with({"-x", "--extract-dir=/d", "--extract-file=f"}), {}, 0, invalid},
      {with({"-x", "--extract-dir=/d", "--extract-object=/o"}), {}, 0, invalid},
      {with({"-x", "--extract-object=/o", "--extract-file=f"}), {}, 0, invalid},
      {with({"-x", "-V", "week"}), {}, 0, invalid},
      {with({"-a", "-V", "week", "/a"}), {}, 0, invalid},
      {with({"-l", "-k"}), {}, 0, invalid},
      {with({"-x", "-k", "--progress"}), {}, 0, invalid},
      {with({"-x", "-m", "/r", "--progress", "--progress-interval=5"}), {}, 0, invalid},
      {with({"--list-vorn-version", "-T", input}), {}, 0, invalid},
      {with({"--list-vorn-version", "-k"}), {}, 0, invalid},
      {with({"--list-vorn-version", "--progress-interval=5"}), {}, 0, invalid},
      {with({"-x", "-k", "-m", "/r", "--extract-dir=/d"}), {}, 1, ""},
      // 8: a directory target needs full paths.
      {with({"-c", "--target-type", "Directory Services", "/a"}), {}, 0,
       Refused("Directory backup requires -F option\n")},
      {with({"-c", "-F", "--target-type", "Directory Services", "/a"}), {}, 1, ""},
      // 9: an interval without progress.
      {with({"-c", "--progress-interval=5", "/a"}), {}, 0,
       Refused("--progress-interval requires --progress switch")},
      {with({"-c", "--progress", "--noprogress", "--progress-interval=5", "/a"}), {}, 0,
       Refused("--progress-interval requires --progress switch")},
      {with({"-c", "--progress", "--progress-interval=5", "/a"}), {}, 1, ""},
  };
  for (const CheckCase &c : cases) {
    std::string label;
    for (const std::string &a : c.args) label += a + " ";
    Run(c, label);
  }
}

TEST_F(SwitchCheckTest, UserFromTheEnvironment) {
  struct Case {
    Strings env;
    const char *user;
  };
  const Case cases[] = {
      {{"USER=alice"}, "alice"},
      {{"user=bob"}, "bob"},
      {{"USER=", "user=carol"}, "carol"},  // an empty value counts as unset
      {{"USER=dave", "user=erin"}, "dave"},
  };
  for (const Case &c : cases) {
    Run({{"-c", "/a"}, c.env, 1, ""}, c.env[0]);
    EXPECT_STREQ(ctx_->userName, c.user);
    EXPECT_EQ(cbackupSettings.userFromEnvironment, 1);
  }
  Run({{"-c", "-U", "root", "/a"}, {"USER=alice"}, 1, ""}, "-U");
  EXPECT_STREQ(ctx_->userName, "root");
  EXPECT_EQ(cbackupSettings.userFromEnvironment, 0);
}

TEST_F(SwitchCheckTest, RulesAfterTheUserApplyAlsoToAUserFromTheEnvironment) {
  // A user found in the environment does not end the check: the switches
  // that contradict each other are refused as with -U.
  std::string input = WriteFile("names", "/x\n");
  const Strings env{"USER=alice"};
  const CheckCase cases[] = {
      {{"-c", "-M", "/a"}, env, 0,
       Refused("Option 'create' with 'multi-volume' requires label name\n")},
      {{"-c", "-V", "w", "-L", "10", "/a"}, env, 0,
       Refused("Tape length should be more than 72 Kilo Bytes\n")},
      {{"-x", "-T", input}, env, 0, Refused("Invalid options\n")},
      {{"-c", "-k", "/a"}, env, 0, Refused("Invalid options\n")},
      {{"-c", "--progress-interval=5", "/a"}, env, 0,
       Refused("--progress-interval requires --progress switch")},
  };
  for (const CheckCase &c : cases) Run(c, c.args[1]);
}

}  // namespace
}  // namespace cbackup_test
