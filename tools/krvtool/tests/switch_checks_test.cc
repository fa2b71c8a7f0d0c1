// switch_checks_test.cc: the checks after the parse: one action, the
// switches that need --finddiff, the date texts and the user names taken
// from the environment.

#include <stdlib.h>

#include "command_line_fixture.h"
#include "krvtool_messages.h"
#include "krvut_time.h"

namespace krvtool_test {
namespace {

// Runs ParseAndCheck on lists of switches and compares the outcome: rc for the parse, checked for
// the verdict of the checks, err for the exact text printed. Refusals that need only arguments are
// rows of a parameterized table, while tests that look into krvtoolSettings or vary the
// environment are written out. The settings are global, so a test that parses more than once
// rebuilds them before each parse. USER is set first wherever the user name is not the subject,
// since a missing one is itself a reason for refusal.
struct CheckCase {
  std::vector<std::string> args;
  bool accepted;
  std::string err;  // exact standard error
};

// Joins the fixture that offers ParseAndCheck with the parameter read by GetParam. Each row runs
// as a test of its own with a new fixture object, which is why the body needs no reset, unlike the
// loops further down.
class SwitchCheckTest : public CommandLineTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(SwitchCheckTest, AcceptsOrSaysWhy) {
  setenv("USER", "envuser", 1);
  const CheckCase &c = GetParam();
  Outcome o = ParseAndCheck(c.args);
  // A refusal by the checks still has rc 0 and shows only in checked, so a nonzero rc means the
  // row never got as far as the rule it is there to test.
  ASSERT_EQ(o.rc, 0) << o.err;
  EXPECT_EQ(o.checked, c.accepted);
  // The whole text is compared: an accepted row must print nothing, and a refused one must print
  // its message and no second one.
  EXPECT_EQ(o.err, c.err);
}

// The text is the same whichever actions clash: --listfiles with --list-cluster-volumes, or
// --listfiles given twice, also yields it.
const char kOneAction[] = "krvtool: Cannot specify --listfiles and --finddiff options together\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchCheckTest,
    ::testing::Values(
        CheckCase{{"--listfiles=/a"}, true, ""},
        CheckCase{{"--finddiff=/a /b", "--destuser=u", "--sync-time=1-1-2020"}, true, ""},
        CheckCase{{"--list-cluster-volumes"}, true, ""},
        CheckCase{{"--nolist-cluster-volumes"}, true, ""},  // the negated form counts too
        CheckCase{{"--list-extensions=/vol"}, true, ""},
        CheckCase{{},
                  false,
                  "krvtool: No actions specified. Need either --listfiles,  --list-extensions or "
                  "--finddiff or --list-cluster-volumes\n"},
        CheckCase{{"--listfiles=/a", "--finddiff=/a /b"}, false, kOneAction},
        CheckCase{{"--listfiles=/a", "--list-cluster-volumes"}, false, kOneAction},
        CheckCase{{"--list-extensions=/a", "--listfiles=/b"}, false, kOneAction},
        CheckCase{{"--listfiles=/a", "--listfiles=/b"}, false, kOneAction},
        CheckCase{{"--listfiles=/a", "--destuser=u"},
                  false,
                  "krvtool: Cannot specify destination options without finddiff option\n"},
        CheckCase{{"--listfiles=/a", "--destpassword=p"},
                  false,
                  "krvtool: Cannot specify destination options without finddiff option\n"},
        CheckCase{{"--listfiles=/a", "--destpassword="}, true, ""},  // an empty one is none
        CheckCase{{"--listfiles=/a", "--sync-time=1-1-2020"},
                  false,
                  "krvtool: Cannot specify --sync-time option without --finddiff option\n"}));

// Puts the same bad text behind each date switch in turn and expects the message to carry that
// switch's name. 31-12-1979 has the same layout as the accepted dates, so it is the value that is
// refused. For --modified-after the switch appears twice, and the row passes only if the second
// text is looked at.
TEST_F(CommandLineTest, EveryDateSwitchNamesItselfWhenItsTextIsBad) {
  const char *const names[] = {"--modified-after", "--modified-before", "--accessed-after",
                               "--accessed-before", "--created-after",  "--created-before",
                               "--sync-time"};
  setenv("USER", "envuser", 1);
  for (const char *name : names) {
    // One fixture object serves the whole loop, so each pass rebuilds the global settings itself.
    // The contexts are freed while their pointers are still at hand, and the new ones are stored
    // after the reset.
    ReleaseKrvtoolSettings();
    FreeClientContext(krvtoolSettings.sourceContext);
    FreeClientContext(krvtoolSettings.destinationContext);
    ResetKrvtoolSettings();
    krvtoolSettings.sourceContext = CreateClientContext();
    krvtoolSettings.destinationContext = CreateClientContext();
    // A valid date before it shows that the check goes in order.
    Outcome o = ParseAndCheck({"--finddiff=/a /b", "--modified-after=1-1-2000",
                               std::string(name) + "=31-12-1979"});
    EXPECT_FALSE(o.checked) << name;
    EXPECT_EQ(o.err, std::string("krvtool: Invalid Date And Time format for ") + name + "\n");
  }
}

TEST_F(CommandLineTest, ParsedDatesAndTheFilterFlag) {
  setenv("USER", "envuser", 1);
  Outcome o = ParseAndCheck({"--finddiff=/a /b", "--sync-time=31-12-2009 23:59:59"});
  ASSERT_TRUE(o.checked) << o.err;
  const KrvtoolSettings &s = krvtoolSettings;
  // The switch text gives the day first, while QZKRPackDateTime takes the year first.
  EXPECT_EQ(s.parsedDate[KRVTOOL_SYNC_TIME],
            static_cast<int32_t>(QZKRPackDateTime(2009, 12, 31, 23, 59, 59)));
  EXPECT_EQ(s.dateFilterGiven, 0);  // the sync time does not filter a listing
  // A date that was not given stays at -1, which is how it is told from a parsed one.
  EXPECT_EQ(s.parsedDate[KRVTOOL_CREATED_BEFORE], -1);
}

TEST_F(CommandLineTest, CreatedBeforeSetsTheFilterFlag) {
  setenv("USER", "envuser", 1);
  Outcome o = ParseAndCheck({"--listfiles=/a", "--created-before=1-1-2000"});
  ASSERT_TRUE(o.checked) << o.err;
  EXPECT_EQ(krvtoolSettings.dateFilterGiven, 1);
  EXPECT_NE(krvtoolSettings.parsedDate[KRVTOOL_CREATED_BEFORE], -1);
}

struct UserCase {
  const char *envUSER;   // null: unset
  const char *envuser;
  std::vector<std::string> args;
  bool accepted;
  const char *sourceUser;
  const char *destinationUser;
  // Expected to be 1 as soon as a needed name was not given by a switch, even if the environment
  // had none to offer; only the row with -U and a single context expects 0.
  uint16_t fromEnvironment;
  int noUserMessages;    // times messages 2 and 33 were printed
};

// USER is preferred to user, and --finddiff needs a name for each of its two contexts. With -U src
// and USER=u1 the source keeps src and only the destination takes u1.
TEST_F(CommandLineTest, UsersFromTheEnvironment) {
  const UserCase cases[] = {
      {nullptr, nullptr, {"--listfiles=/a", "-U", "root"}, true, "root", "", 0, 0},
      {"u1", "u2", {"--listfiles=/a"}, true, "u1", "", 1, 0},
      {"", "u2", {"--listfiles=/a"}, true, "u2", "", 1, 0},  // an empty USER is unset
      {nullptr, nullptr, {"--listfiles=/a"}, false, "", "", 1, 1},
      {"u1", nullptr, {"--finddiff=/a /b", "-U", "src"}, true, "src", "u1", 1, 0},
      {nullptr, nullptr, {"--finddiff=/a /b"}, false, "", "", 1, 2},  // both contexts
      {nullptr, nullptr, {"--finddiff=/a /b", "--destuser=d"}, false, "", "d", 1, 1},
  };
  for (const UserCase &c : cases) {
    ReleaseKrvtoolSettings();
    FreeClientContext(krvtoolSettings.sourceContext);
    FreeClientContext(krvtoolSettings.destinationContext);
    ResetKrvtoolSettings();
    krvtoolSettings.sourceContext = CreateClientContext();
    krvtoolSettings.destinationContext = CreateClientContext();
    // The variables belong to the process and outlast a row, so null has to remove them; otherwise
    // the u2 of the third row would supply a user for the fourth.
    if (c.envUSER) setenv("USER", c.envUSER, 1); else unsetenv("USER");
    if (c.envuser) setenv("user", c.envuser, 1); else unsetenv("user");
    Outcome o = ParseAndCheck(c.args);
    std::string label = c.args[0] + " USER=" + (c.envUSER ? c.envUSER : "<unset>");
    ASSERT_EQ(o.rc, 0) << label << o.err;
    EXPECT_EQ(o.checked, c.accepted) << label;
    EXPECT_STREQ(krvtoolSettings.sourceContext->userName, c.sourceUser) << label;
    EXPECT_STREQ(krvtoolSettings.destinationContext->userName, c.destinationUser) << label;
    EXPECT_EQ(krvtoolSettings.userFromEnvironment, c.fromEnvironment) << label;
    std::string pair =
        "krvtool: user name (option -U) not specified\n"
        "krvtool: Try 'krvtool --help' for more options\n";
    std::string expected;
    // Each context left without a user prints both lines, so --finddiff without any name expects
    // four lines.
    for (int i = 0; i < c.noUserMessages; ++i) expected += pair;
    EXPECT_EQ(o.err, expected) << label;
  }
}

}  // namespace
}  // namespace krvtool_test
