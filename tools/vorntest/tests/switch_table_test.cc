// switch_table_test.cc: vorntest's switches as the set-up leaves them:
// what each switch stores, the values it refuses with their messages, the
// texts that end the set-up, and the histogram check.

#include <string.h>

#include <functional>

#include "setup_fixture.h"
#include "vorntest_messages.h"

namespace vorntest_test {
namespace {

using Args = std::vector<std::string>;
// A read-only view of the global settings: being a reference, it shows what the latest reset or
// parse left there. Tests that prepare values themselves write to vorntestSettings instead.
const VorntestSettings &S = vorntestSettings;

// Parse gets no words, so the argument vector holds just the program name and the values below are
// there without a switch asking for them. The later tests count on them, for example on 32 buckets
// up to 128.
TEST_F(SetUpTest, DefaultsWithoutSwitches) {
  EXPECT_EQ(Parse({}), "");
  EXPECT_TRUE(S.goOn);
  EXPECT_FALSE(S.exitFlag);
  EXPECT_EQ(S.readSize, 65536u);
  char host[64] = "";
  gethostname(host, sizeof(host));
  // gethostname need not terminate a name it had to cut, so the last byte is set by hand before
  // the string comparison.
  host[63] = '\0';
  EXPECT_STREQ(S.serverName, host);
  EXPECT_STREQ(S.logFileName, ".//vorntest.log");
  EXPECT_FALSE(S.logOn);
  EXPECT_EQ(S.passes, 1);
  EXPECT_EQ(S.waitOnExit, 1);
  EXPECT_EQ(S.bucketCount, 32u);
  EXPECT_EQ(S.maxBucketValue, 128u);
  EXPECT_EQ(S.minBucketValue, 0u);
  EXPECT_FALSE(S.averageOn);
  EXPECT_DOUBLE_EQ(S.lowerFactor, 0.9);
  EXPECT_DOUBLE_EQ(S.upperFactor, 1.1);
  EXPECT_EQ(S.groupLength, 64u);
  EXPECT_STREQ(S.averageFileName, ".//vorntest.ave");
  EXPECT_FALSE(S.userGiven || S.passwordGiven || S.volumeGiven || S.allResources ||
               S.directoryService || S.scanTypesGiven || S.resultFileGiven || S.iterationsGiven);
}

// One parse takes all these switches together, so it also shows that they do not disturb each
// other's values.
TEST_F(SetUpTest, EverySwitchStoresItsValue) {
  EXPECT_EQ(Parse({"-s", "localhost.example.org", "-v", "DATA:", "--path=/srv/data", "-b", "4096",
                   "-u", "bob", "--log=/tmp/s.csv", "-i", "3", "--size=1000", "--shownames",
                   "-c", "5", "--pres", "--err=/tmp/v.err", "--fulllog", "--cluster", "--ms",
                   "--microsec", "--agg", "-g", "100", "--nowaitonexit", "--ave",
                   "--bucketCount=4", "--maxBucketValue=100", "--minBucketValue=20", "-f",
                   "/tmp/res.txt"}),
            "");
  EXPECT_TRUE(S.goOn);
  EXPECT_FALSE(S.exitFlag);
  // The server name is cut at its first dot.
  EXPECT_STREQ(S.serverName, "localhost");
  EXPECT_STREQ(S.volume, "DATA:");
  EXPECT_TRUE(S.volumeGiven);
  EXPECT_STREQ(S.path, "/srv/data");
  EXPECT_EQ(S.readSize, 4096u);
  EXPECT_STREQ(S.userName, "bob");
  EXPECT_TRUE(S.userGiven);
  EXPECT_TRUE(S.logOn);
  EXPECT_STREQ(S.logFileName, "/tmp/s.csv");
  EXPECT_EQ(S.passes, 3);
  EXPECT_TRUE(S.iterationsGiven);
  EXPECT_EQ(S.totalSize, 1000u);
  EXPECT_EQ(S.showNames, 1);
  EXPECT_EQ(S.scanTypes, 5u);
  EXPECT_TRUE(S.scanTypesGiven);
  EXPECT_EQ(S.presentation, 1);
  EXPECT_STREQ(S.errorLogName, "/tmp/v.err");
  EXPECT_EQ(S.fullLog, 1);
  EXPECT_EQ(S.cluster, 1);
  // The volume given is DATA:, not ALL, and the flag is off by default, so another switch of this
  // list turns it on.
  EXPECT_TRUE(S.allResources);
  EXPECT_EQ(S.milliseconds, 1);
  EXPECT_EQ(S.microseconds, 1);
  EXPECT_EQ(S.aggregate, 1);
  // A plain number after -g is the addend and leaves the multiplier at 0; with a leading X, as in
  // SwitchValues, it is the other way round.
  EXPECT_EQ(S.growthAddend, 100u);
  EXPECT_EQ(S.growthMultiplier, 0u);
  EXPECT_EQ(S.waitOnExit, 0);
  EXPECT_TRUE(S.averageOn);
  // --ave came without a value here: it turns averaging on and the group length keeps its default.
  EXPECT_EQ(S.groupLength, 64u);
  // These three fit together: 100 - 20 = 80, which 4 buckets divide evenly into steps of 20, as
  // CheckBucketSwitches demands when the log is on.
  EXPECT_EQ(S.bucketCount, 4u);
  EXPECT_EQ(S.maxBucketValue, 100u);
  EXPECT_EQ(S.minBucketValue, 20u);
  EXPECT_STREQ(S.resultFileName, "/tmp/res.txt");
  EXPECT_TRUE(S.resultFileGiven);
}

// Values a switch takes apart, refuses or turns into flags. The first
// rows are the controls: the same switches with values they accept.
TEST_F(SetUpTest, SwitchValues) {
  // One row: the words to parse, whether the run may go on, the exact standard output, and an
  // optional look at the settings, nullptr where the message and goOn say enough.
  struct Case {
    Args args;
    bool goOn;
    std::string out;
    std::function<void()> check;
  };
  const Case kCases[] = {
      {{"-s", "localhost.example.org"}, true, "", [] { EXPECT_STREQ(S.serverName, "localhost"); }},
      {{"-v", "SYS:", "-v", "DATA:"}, true, "", [] { EXPECT_STREQ(S.volume, "DATA:"); }},
      {{"-v", "ALL"}, true, "", [] {
         // ALL is a keyword, not a volume name, so the name stays empty and a flag is set instead.
         // It counts in capitals only: "all" is taken for a name and refused for its missing
         // colon.
         EXPECT_STREQ(S.volume, "");
         EXPECT_TRUE(S.allResources);
       }},
      {{"-v", "VDX"}, true, "", [] {
         EXPECT_STREQ(S.volume, "");
         EXPECT_TRUE(S.directoryService);
         EXPECT_FALSE(S.allResources);
       }},
      {{"-v", "ALL", "-v", "SYS:"}, false, "/v=option must only be included once\n", nullptr},
      {{"--cluster", "-v", "ALL", "-v", "SYS:"}, true, "", nullptr},
      {{"-v", "SYS"}, false, "Volume name must end with a colon (:)\n", nullptr},
      {{"-v", "all"}, false, "Volume name must end with a colon (:)\n", nullptr},
      {{"-i", "20"}, true, "", [] { EXPECT_EQ(S.passes, 20); }},
      {{"-i", "0"}, false, "Invalid option .Try vorntest --help\n", nullptr},
      {{"-i", "x3"}, false, "Invalid option .Try vorntest --help\n", nullptr},
      {{"-i", "3x"}, false, "Invalid option .Try vorntest --help\n", nullptr},
      {{"-i", "99999999999"}, false, "Invalid option .Try vorntest --help\n", nullptr},
      {{"-g", "X2"}, true, "", [] {
         EXPECT_EQ(S.growthMultiplier, 2u);
         EXPECT_EQ(S.growthAddend, 0u);
       }},
      {{"-g", "+2"}, false, "Invalid option .Try vorntest --help\n", nullptr},
      {{"-g", "X"}, false, "Invalid option .Try vorntest --help\n", nullptr},
      {{"-g", "x2"}, false, "Invalid option .Try vorntest --help\n", nullptr},
      {{"--ave=20,128,/tmp/a.ave"}, true, "", [] {
         // The first field is a percentage either side of 1: 20 gives 1 - 0.20 = 0.8 and 1 + 0.20
         // = 1.2.
         EXPECT_DOUBLE_EQ(S.lowerFactor, 0.8);
         EXPECT_DOUBLE_EQ(S.upperFactor, 1.2);
         EXPECT_EQ(S.groupLength, 128u);
         EXPECT_STREQ(S.averageFileName, "/tmp/a.ave");
       }},
      {{"--ave=,32"}, true, "", [] {
         // An empty field keeps its default, here 10 percent and so 0.9, and so does a file name
         // that is left out.
         EXPECT_DOUBLE_EQ(S.lowerFactor, 0.9);
         EXPECT_EQ(S.groupLength, 32u);
         EXPECT_STREQ(S.averageFileName, ".//vorntest.ave");
       }},
      {{"--ave=150,1024,,ignored"}, true, "", [] {
         // 1 - 1.50 would be below zero, so the lower factor stops at 0.0, while the upper one
         // becomes 1 + 1.50 = 2.5. The group length of 1024 is still accepted; 2000 is refused
         // further down.
         EXPECT_DOUBLE_EQ(S.lowerFactor, 0.0);
         EXPECT_DOUBLE_EQ(S.upperFactor, 2.5);
         EXPECT_EQ(S.groupLength, 1024u);
       }},
      {{"--ave=0,64"}, false, "Invalid option .Try vorntest --help\n", nullptr},
      {{"--ave=10,2000"}, false, "Invalid option .Try vorntest --help\n", nullptr},
      {{"--ave=10,0"}, false, "Invalid option .Try vorntest --help\n", nullptr},
      {{"--log"}, true, "", [] {
         EXPECT_TRUE(S.logOn);
         EXPECT_STREQ(S.logFileName, ".//vorntest.log");
       }},
      {{"--outfile=r.txt"}, true, "", [] { EXPECT_TRUE(S.resultFileGiven); }},
      // Option-library errors, with the switch they name.
      {{"--bogus"}, false, "Invalid option .Try vorntest --help\n", nullptr},
      {{"-b"}, false, "The option 'b' requires an argument.\n", nullptr},
      {{"--pres=1"}, false, "The option 'pres' takes no argument.\n", nullptr},
      // A value longer than its buffer is cut, never written past it.
      {{"-v", std::string(100, 'V') + ":"}, false, "Volume name must end with a colon (:)\n",
       [] { EXPECT_EQ(strlen(S.volume), 31u); }},
  };
  for (const Case &c : kCases) {
    std::string joined;
    for (const std::string &a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    // SetUp runs once for the whole test, not for each row. Without this reset, a refused row
    // would leave goOn false and stored values would leak into the rows after it.
    ResetVorntestSettings();
    EXPECT_EQ(Parse(c.args), c.out);
    EXPECT_EQ(S.goOn, c.goOn);
    // A refused value clears goOn but leaves exitFlag alone; exitFlag belongs to help, version and
    // stray words, which TextsEndTheSetUp covers.
    EXPECT_FALSE(S.exitFlag);
    // A row with nullptr holds an empty std::function, and calling that would throw.
    if (c.check) c.check();
  }
}

TEST_F(SetUpTest, TextsEndTheSetUp) {
  std::string help = Parse({"--help"});
  EXPECT_TRUE(S.exitFlag);
  // Asking for help is no mistake: the set-up ends through exitFlag while goOn stays true.
  EXPECT_TRUE(S.goOn);
  EXPECT_NE(help.find("VORNTEST is a Corvane utility to perform statistical analysis"),
            std::string::npos) << help;
  EXPECT_NE(help.find("vorntest  [OPTION] ..."), std::string::npos);
  EXPECT_NE(help.find("prints this help."), std::string::npos);
  EXPECT_NE(help.find("--(no)waitonexit"), std::string::npos);
  EXPECT_EQ(help.find("--description"), std::string::npos);  // hidden rows

  // Clears the exitFlag that --help set; otherwise the check after --version would pass whatever
  // that switch did.
  ResetVorntestSettings();
  EXPECT_EQ(Parse({"--version"}), "1.2\n");
  EXPECT_TRUE(S.exitFlag);
  EXPECT_TRUE(S.goOn);

  // A word that is no switch ends the set-up as a mistake.
  ResetVorntestSettings();
  EXPECT_EQ(Parse({"-b", "512", "stray", "-u", "x"}), "Invalid option .Try vorntest --help\n");
  EXPECT_TRUE(S.exitFlag);
  EXPECT_TRUE(S.strayWord);
  // The parse stops at the stray word: -b before it has been stored, -u after it is never reached.
  EXPECT_EQ(S.readSize, 512u);
  EXPECT_FALSE(S.userGiven);
}

// Calling ReportCmdLineError directly reaches codes such as CL_ERR_MEMORY without having to bring
// about the failure. Codes without a message of their own share the general text, which does not
// name the option.
TEST_F(SetUpTest, OptionLibraryCodesAndTheirMessages) {
  const struct {
    int32_t code;
    const char *out;
  } kCases[] = {
      {CL_ERR_RANGE, "The value passed to the option 'b' is out of range\n"},
      {CL_ERR_VALUE_REQUIRED, "The option 'b' requires an argument.\n"},
      {CL_ERR_INVALID_OPTION, "Invalid option .Try vorntest --help\n"},
      {CL_ERR_NO_VALUE_ALLOWED, "The option 'b' takes no argument.\n"},
      {CL_ERR_MEMORY, "Invalid option .Try vorntest --help\n"},
  };
  for (const auto &c : kCases) {
    // The call is expected to clear goOn, so it must be true beforehand; left false by the row
    // before, it would prove nothing.
    vorntestSettings.goOn = true;
    FdCapture out(stdout, 1);
    ReportCmdLineError(c.code, "b");
    EXPECT_EQ(out.Text(), c.out) << c.code;
    EXPECT_FALSE(S.goOn);
  }
}

// The -p value lands in the password record and nowhere else: the
// switch's buffer is wiped and the argument vector blanked.
TEST_F(SetUpTest, PasswordSwitch) {
  Parse({"-u", "bob", "-p", "s3cret", "--path=/p"});
  EXPECT_TRUE(S.passwordGiven);
  EXPECT_EQ(S.password.length, 6u);
  EXPECT_STREQ(S.password.text, "s3cret");
  // The argument pointers lead into words_, so blanking done in place shows up here. Index 4 is
  // the word after -p, and its six characters become six x's, keeping the length.
  EXPECT_EQ(words_[4], "xxxxxx");
  EXPECT_EQ(words_[5], "--path=/p");
  // Looks at each byte, since a string comparison would stop at the first zero and miss password
  // text left behind it.
  for (char c : S.passwordSwitch) ASSERT_EQ(c, '\0');

  ResetVorntestSettings();
  Parse({"-pjoined"});
  EXPECT_STREQ(S.password.text, "joined");
  // In the joined form only the value is blanked; the switch itself stays readable.
  EXPECT_EQ(words_[1], "-pxxxxxx");

  // The record holds 126 characters; a longer password is cut there.
  ResetVorntestSettings();
  Parse({"-p", std::string(300, 'k')});
  EXPECT_EQ(S.password.length, 126u);
  EXPECT_EQ(strlen(S.password.text), 126u);

  ForgetVorntestPassword();
  EXPECT_EQ(S.password.length, 0u);
  for (char c : S.password.text) ASSERT_EQ(c, '\0');
}

TEST_F(SetUpTest, BucketSwitchesWithTheLog) {
  // With 32 buckets, 128 leaves no remainder but 100 leaves 4 and is refused, though only while
  // the log is on. The last two rows need the order of the limits checked as well: 20 - 20 is 0
  // and 20 - 100 wraps in 32 bits to 4294967216, both multiples of 4.
  const struct {
    bool log;
    uint32_t count, max, min;
    const char *out;
  } kCases[] = {
      {true, 32, 128, 0, ""},
      {true, 4, 100, 0, ""},
      {false, 32, 100, 0, ""},
      {true, 32, 100, 0,
       " The difference between maxBucketValue and minBucketValue should be a multiple of "
       "bucketCount\n"},
      {true, 0, 128, 0,
       " The bucketCount should be at least 1 and maxBucketValue greater than minBucketValue\n"},
      {true, 4, 20, 20,
       " The bucketCount should be at least 1 and maxBucketValue greater than minBucketValue\n"},
      {true, 4, 20, 100,
       " The bucketCount should be at least 1 and maxBucketValue greater than minBucketValue\n"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(testing::Message() << c.log << " " << c.count << " " << c.max << " " << c.min);
    ResetVorntestSettings();
    // The fields are set directly, so only CheckBucketSwitches is under test and not the parsing
    // of the switches.
    vorntestSettings.logOn = c.log;
    vorntestSettings.bucketCount = c.count;
    vorntestSettings.maxBucketValue = c.max;
    vorntestSettings.minBucketValue = c.min;
    FdCapture out(stdout, 1);
    CheckBucketSwitches();
    EXPECT_EQ(out.Text(), c.out);
    // An empty expected message marks an accepted row, the only kind where goOn may stay true.
    EXPECT_EQ(S.goOn, c.out[0] == '\0');
  }
  // Refused, the run goes no further: no screen, no prompt.
  ResetVorntestSettings();
  // --log is needed for the refusal, as the bucket check passes over these values without it: 100
  // over the default 32 buckets leaves 4.
  std::vector<std::string> words = {"vorntest", "--log", "--maxBucketValue=100", "-u", "x"};
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  // The terminating null is not part of the count passed below, which comes from words. The
  // pointers stay valid because words is not changed after they are taken.
  argv.push_back(nullptr);
  FdCapture out(stdout, 1);
  EXPECT_FALSE(PrepareRun(static_cast<int32_t>(words.size()), argv.data()));
  EXPECT_NE(out.Text().find("should be a multiple of bucketCount"), std::string::npos);
  EXPECT_FALSE(ScreenActive());
}

}  // namespace
}  // namespace vorntest_test
