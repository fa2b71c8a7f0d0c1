// The daemon's switches: what each value leaves in its variable, and which
// values stop switch processing.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cmdline.h"
#include "pelk_daemon.h"
#include "pelkd.h"

namespace {

// Runs pelkd's real switch tables through the option library and checks the global variables
// afterwards. Parse resets those globals, registers the tables and processes a word list; each
// test then inspects the variables and calls CmdLineDeInit, so that the next Parse can register
// afresh. A trailing --uds serves as a probe: useUDS starts at 0 and stays there if an earlier
// switch stopped processing.
void ResetSwitchVariables() {
  std::strcpy(cmdLnDataEncryption, "optional");
  std::strcpy(cmdLnTlsVersion, "tlsv1_3");
  std::strcpy(cmdLnPublicKeyType, "pem");
  std::strcpy(cmdLnPrivateKeyType, "pem");
  cmdLnPrivateKey[0] = cmdLnPublicKey[0] = cmdLnTrustedCertificate[0] = '\0';
  std::strcpy(cmdLnIPAddr, "");
  ipAddr[0] = '\0';
  useUDS = slpEnabled = hostsEnabled = 0;
  pelkState = 0x53;
  slpAdvertTimeInMins = 65535;
  // The list owns strdup copies, so they are freed before the count returns to 0; afterwards
  // nothing would lead to them.
  for (int i = 0; i < iNoOfAutoLoads; ++i) {
    free(cmdLnAutoLoadStrs[i]);
    cmdLnAutoLoadStrs[i] = nullptr;
  }
  iNoOfAutoLoads = 0;
  gKeyFileUnreadable = false;
  cmdLineHelpOption = 0;
}

// Parses the words as pelkd's command line; the option library's code.
int32_t Parse(std::vector<std::string> words) {
  ResetSwitchVariables();
  EXPECT_EQ(InitializeCommandLine(1), 0);
  std::vector<char *> argv;
  // The program name must be inserted before the pointers are collected, because insertion can
  // move the strings. The null added after them is not counted in the size passed on.
  words.insert(words.begin(), "pelkd");
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  CmdLineResult r = CmdLineProcessData(static_cast<int32_t>(words.size()), argv.data(), 1);
  return r.code;
}

struct TextCase {
  std::vector<std::string> words;
  const char *variable;  // which buffer to look at
  std::string want;
  // False means the switch before --uds set the stop flag.
  bool laterSwitchSeen;  // the trailing --uds took effect
};

// An unknown name gives an empty string, so a misspelt one fails the comparison instead of
// crashing.
const char *Buffer(const char *name) {
  if (std::strcmp(name, "tls") == 0) return cmdLnTlsVersion;
  if (std::strcmp(name, "enc") == 0) return cmdLnDataEncryption;
  if (std::strcmp(name, "pubtype") == 0) return cmdLnPublicKeyType;
  if (std::strcmp(name, "ip") == 0) return cmdLnIPAddr;
  return "";
}

TEST(PelkdSwitches, ValuesAreNormalisedOrStopProcessing) {
  testing::internal::CaptureStdout();
  const TextCase cases[] = {
      {{"--tlsversion", "TLSV1_2", "--uds"}, "tls", "tlsv1_2", true},
      {{"--tlsversion", "tlsv1_3x", "--uds"}, "tls", "tlsv1_3", true},
      // An unknown version stops, and the strict version stays in force.
      {{"--tlsversion", "tlsv1_1", "--uds"}, "tls", "tlsv1_3", false},
      {{"--dataencryption", "Optional", "--uds"}, "enc", "optional", true},
      {{"--dataencryption", "MANDATORY", "--uds"}, "enc", "mandatory", true},
      {{"--dataencryption", "weak", "--uds"}, "enc", "mandatory", false},
      {{"--publickeytype", "DER", "--uds"}, "pubtype", "der", true},
      {{"--publickeytype", "p12", "--uds"}, "pubtype", "p12", false},
      {{"--ip", "DEFAULT", "--uds"}, "ip", "DEFAULT", true},
      {{"--ip", "not-an-address", "--uds"}, "ip", "default", true},
  };
  for (const TextCase &c : cases) {
    // The code is 0 even for rejected values: stopping is not reported as an error, which is why
    // useUDS is checked as well.
    EXPECT_EQ(Parse(c.words), 0) << c.words[0] << " " << c.words[1];
    EXPECT_EQ(std::string(Buffer(c.variable)), c.want) << c.words[0] << " " << c.words[1];
    EXPECT_EQ(useUDS != 0, c.laterSwitchSeen) << c.words[0] << " " << c.words[1];
    // Holds for every row: most never touch ipAddr, "DEFAULT" clears it, and "not-an-address" is
    // stored and then removed by the fallback.
    EXPECT_EQ(ipAddr[0], '\0');
    CmdLineDeInit();
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Invalid value is specified for option --dataencryption\n"), std::string::npos);
  EXPECT_NE(out.find("Invalid IP address specified:not-an-address\nBinding to default address\n"),
            std::string::npos);
}

TEST(PelkdSwitches, UnreadableKeyFileIsRememberedAndEmptied) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(Parse({"--privatekey", "/nonexistent/key.pem", "--uds"}), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(gKeyFileUnreadable);
  EXPECT_EQ(cmdLnPrivateKey[0], '\0');
  EXPECT_EQ(useUDS, 0);
  // Only the start of the output is compared, as the rest is the system's error text.
  EXPECT_EQ(out.rfind("Unable to access private key file for reading. ", 0), 0u);
  CmdLineDeInit();
}

// --noslp and --nouds come from a table registered before others; their
// generated rows used to store 1.
TEST(PelkdSwitches, NoSlpClearsOnlyTheFlag) {
  EXPECT_EQ(Parse({"--noslp"}), 0);
  EXPECT_EQ(pelkState, 0x52u);  // bit 0 cleared, SLP priority field kept
  CmdLineDeInit();
}

TEST(PelkdSwitches, HostsSwitchKeepsPriorities) {
  EXPECT_EQ(Parse({"--nohosts", "--slprefreshtime", "1"}), 0);
  // Starting from 0x53, only the 0x10 bit is cleared. The refresh time replaces the 65535 set by
  // the reset.
  EXPECT_EQ(pelkState, 0x43u);
  EXPECT_EQ(slpAdvertTimeInMins, 1u);
  CmdLineDeInit();
}

TEST(PelkdSwitches, AutoloadKeepsTwelveInOrder) {
  std::vector<std::string> words;
  // Thirteen entries against room for twelve: agent12 is refused, and the exact comparison of
  // stderr proves that the message appears once.
  for (int i = 0; i < 13; ++i) {
    words.push_back("--autoload");
    words.push_back("agent" + std::to_string(i) + " --x=1");
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(Parse(words), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Max VORN count reached.\n");
  ASSERT_EQ(iNoOfAutoLoads, 12);
  EXPECT_STREQ(cmdLnAutoLoadStrs[0], "agent0 --x=1");
  EXPECT_STREQ(cmdLnAutoLoadStrs[11], "agent11 --x=1");
  CmdLineDeInit();
  // Frees the twelve copies made by this test.
  ResetSwitchVariables();
}

TEST(PelkdSwitches, StrayWordActsAsHelp) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(Parse({"stray"}), 0);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cmdLineHelpOption, 1);
  // The closing quote is left out of the expected text, so the check does not depend on what
  // follows the word. This message goes to stderr, the usage text to stdout.
  EXPECT_EQ(err.rfind("invalid option 'stray", 0), 0u);
  EXPECT_NE(out.find("Try 'pelkd --help' for more information\n"), std::string::npos);
  CmdLineDeInit();
}

}  // namespace
