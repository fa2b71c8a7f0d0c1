// registry_test.cc: start and end of the library and the table rules of
// registration; a refused table must leave the registry as it was.

#include "test_support.h"

namespace optlib_test {
namespace {

// Checks return codes at the start and end of the library, and tries tables that registration or
// processing must accept or refuse. The fixture starts the library before each test, and tests
// that need an empty registry again call Start themselves. Most tables are built with Row and
// closed by kEnd. Where a return code is not enough, a test runs arguments through the parser and
// looks at the Boolean variables to see which rows are in force.
uint16_t g_flag;
uint16_t g_other;
char g_text[8];

constexpr CmdLineSwitch kEnd = {nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0};

// The minimum doubles as the buffer size for string rows, which is how the cases below pass sizes
// of 0, -5 and 1. Handler and help number stay empty.
CmdLineSwitch Row(const char *shortName, const char *longName, uint32_t flags, void *value,
                  int32_t minimum = 0) {
  return {shortName, longName, flags, nullptr, value, minimum, 0, 0, 0, 0};
}

class RegistryTest : public OptLibTest {};

TEST_F(RegistryTest, InitChecksPath) {
  std::string longPath(1024, 'p');
  CmdLineProgramInfo info{};
  info.programName = "x";
  info.configFilePath = longPath.c_str();
  EXPECT_EQ(CmdLineInit(&info), CL_ERR_PATH_TOO_LONG);
  // SetUp had already started the library, so this shows that a refused CmdLineInit leaves it
  // stopped, not running with the earlier settings.
  EXPECT_EQ(CmdLineRegisterSwitches(nullptr), CL_ERR_NOT_INITIALISED);
  // The longest accepted path has 1,023 characters. The pointer in info is not set again, so the
  // test relies on resize shortening the text in place.
  longPath.resize(1023);
  EXPECT_EQ(CmdLineInit(&info), 0);
  EXPECT_EQ(CmdLineConfigure(1, nullptr), CL_ERR_NULL_ARGUMENT);
  std::string tooLong(1024, 'c');
  EXPECT_EQ(CmdLineConfigure(1, tooLong.c_str()), CL_ERR_PATH_TOO_LONG);
  // An unknown setting number is accepted without effect on the result, even with the null that
  // setting 1 refuses.
  EXPECT_EQ(CmdLineConfigure(7, nullptr), 0);
  // The end of the library hands back the address of the global error record, with its option text
  // cleared.
  EXPECT_EQ(CmdLineDeInit(), &CmdLineError);
  EXPECT_EQ(CmdLineError.optionText, nullptr);
}

struct RegisterCase {
  const char *what;
  std::vector<CmdLineSwitch> first;   // registered before, must succeed
  std::vector<CmdLineSwitch> second;  // the table under test
  int32_t code;
};

TEST_F(RegistryTest, TableRules) {
  // Short names are compared with case and long names without. A Boolean row also claims its
  // negated name: "--flag" occupies "--noflag", so a later "--noFlag" is a duplicate.
  const std::vector<RegisterCase> cases = {
      {"control: distinct rows", {Row("-a", "--alpha", CL_SWITCH, nullptr)},
       {Row("-b", "--beta", CL_SWITCH, nullptr)}, 0},
      {"short names differ in case", {Row("-a", nullptr, CL_SWITCH, nullptr)},
       {Row("-A", nullptr, CL_SWITCH, nullptr)}, 0},
      {"same short name", {Row("-a", nullptr, CL_SWITCH, nullptr)},
       {Row("-a", "--other", CL_SWITCH, nullptr)}, CL_ERR_DUPLICATE},
      {"long names differ in case", {Row(nullptr, "--Alpha", CL_SWITCH, nullptr)},
       {Row(nullptr, "--ALPHA", CL_SWITCH, nullptr)}, CL_ERR_DUPLICATE},
      {"generated negated name", {Row(nullptr, "--flag", CL_BOOLEAN, &g_flag)},
       {Row(nullptr, "--noFlag", CL_SWITCH, nullptr)}, CL_ERR_DUPLICATE},
      {"duplicate inside one table", {},
       {Row(nullptr, "--x", CL_SWITCH, nullptr), Row(nullptr, "--x", CL_SWITCH, nullptr)},
       CL_ERR_DUPLICATE},
      {"Boolean without value", {}, {Row(nullptr, "--b", CL_BOOLEAN, nullptr)}, CL_ERR_BAD_SWITCH},
      // Used to write a zero before the caller's buffer.
      {"string buffer of 0 bytes", {}, {Row(nullptr, "--s", CL_VALUE | CL_STRING, g_text, 0)},
       CL_ERR_BAD_SWITCH},
      {"string buffer of -5 bytes", {}, {Row(nullptr, "--s", CL_VALUE | CL_STRING, g_text, -5)},
       CL_ERR_BAD_SWITCH},
      {"string buffer of 1 byte", {}, {Row(nullptr, "--s", CL_VALUE | CL_STRING, g_text, 1)}, 0},
  };
  for (const RegisterCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs an empty registry, or names such as -a would clash with those of the case
    // before.
    Start("");
    std::vector<CmdLineSwitch> first = c.first;
    // The cases list just the real rows, so the end row is added to a copy. An empty first list
    // becomes a table with nothing but the end row, which must be accepted.
    first.push_back(kEnd);
    ASSERT_EQ(CmdLineRegisterSwitches(first.data()), 0);
    std::vector<CmdLineSwitch> second = c.second;
    second.push_back(kEnd);
    EXPECT_EQ(CmdLineRegisterSwitches(second.data()), c.code);
  }
}

TEST_F(RegistryTest, RefusedTableLeavesRegistryUnchanged) {
  const CmdLineSwitch first[] = {Row(nullptr, "--flag", CL_BOOLEAN, &g_flag), kEnd};
  // The valid row stands ahead of the offending one, so a registration that added rows one by one
  // would leave --other behind.
  const CmdLineSwitch refused[] = {Row(nullptr, "--other", CL_BOOLEAN, &g_other),
                                   Row(nullptr, "--FLAG", CL_SWITCH, nullptr), kEnd};
  ASSERT_EQ(CmdLineRegisterSwitches(first), 0);
  ASSERT_EQ(CmdLineRegisterSwitches(refused), CL_ERR_DUPLICATE);
  // --other was never added; --flag and --noflag still work.
  EXPECT_EQ(Run({"--other"}).code, CL_ERR_INVALID_OPTION);
  // Neither 0 nor 1, so the 0 checked below must have been stored by --noflag.
  g_flag = 5;
  EXPECT_EQ(Run({"--noflag"}).code, 0);
  EXPECT_EQ(g_flag, 0);
  EXPECT_EQ(Run({"--flag"}).code, 0);
  EXPECT_EQ(g_flag, 1);
}

TEST_F(RegistryTest, RowsNeedingValuesAreRefusedAtProcessing) {
  const CmdLineSwitch noValue[] = {Row(nullptr, "--v", CL_VALUE | CL_INT, nullptr), kEnd};
  ASSERT_EQ(CmdLineRegisterSwitches(noValue), 0);
  // Registration accepts the row, and the missing variable is reported on processing, even though
  // the argument names a different option.
  EXPECT_EQ(Run({"--other"}).code, CL_ERR_BAD_SWITCH);

  Start("");
  const CmdLineSwitch catchAll[] = {Row(nullptr, "--*", CL_SWITCH, nullptr), kEnd};
  ASSERT_EQ(CmdLineRegisterSwitches(catchAll), 0);
  // A catch-all without handler or variable does no harm until an argument needs it: no arguments
  // give 0, one word gives the error.
  EXPECT_EQ(Run({}).code, 0);
  EXPECT_EQ(Run({"word"}).code, CL_ERR_BAD_SWITCH);
}

TEST_F(RegistryTest, InitAgainStartsWithEmptyRegistry) {
  const CmdLineSwitch first[] = {Row(nullptr, "--flag", CL_BOOLEAN, &g_flag), kEnd};
  ASSERT_EQ(CmdLineRegisterSwitches(first), 0);
  Start("");
  EXPECT_EQ(Run({"--flag"}).code, CL_ERR_INVALID_OPTION);
  // Registering the same table again would be a duplicate if anything had survived the restart.
  EXPECT_EQ(CmdLineRegisterSwitches(first), 0);
}

// This used to store 1 for "--noearly": registering a second table copied
// the first table's generated "--no" row without its negation mark.
TEST_F(RegistryTest, NegatedRowSurvivesLaterTables) {
  // Both start at 1, so the zeros at the end prove that each negated name stored its value.
  static uint16_t early = 1, late = 1;
  static const CmdLineSwitch first[] = {
      {nullptr, "--early", CL_BOOLEAN, nullptr, &early, 0, 0, 0, 0, 0},
      {nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
  };
  static const CmdLineSwitch second[] = {
      {nullptr, "--late", CL_BOOLEAN, nullptr, &late, 0, 0, 0, 0, 0},
      {nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
  };
  ASSERT_EQ(CmdLineRegisterSwitches(first), 0);
  ASSERT_EQ(CmdLineRegisterSwitches(second), 0);
  // One run uses a negated name from each table, so the first table's generated row is tested
  // after the second was added.
  EXPECT_EQ(Run({"--noearly", "--nolate"}).code, 0);
  EXPECT_EQ(early, 0);
  EXPECT_EQ(late, 0);
}

TEST(RegistryHelpers, NamesAndStrupr) {
  CmdLineSwitch both = Row("-x", "--extra", CL_SWITCH, nullptr);
  CmdLineSwitch shortOnly = Row("-y", nullptr, CL_SWITCH, nullptr);
  // The second argument asks for the long name. The dashes are left off, and a row without a long
  // name falls back to its short one.
  EXPECT_STREQ(get_name(&both, 1), "extra");
  EXPECT_STREQ(get_name(&both, 0), "x");
  EXPECT_STREQ(get_name(&shortOnly, 1), "y");
  EXPECT_TRUE(is_long_opt(&both));
  EXPECT_FALSE(is_long_opt(&shortOnly));
  // An array and not a literal, so the function gets text it may write to.
  char text[] = "MiXed-1";
  EXPECT_STREQ(CmdLineStrupr(text), "MIXED-1");
}

}  // namespace
}  // namespace optlib_test
