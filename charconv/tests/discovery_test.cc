// discovery_test.cc: finding the server's code set from the locale
// configuration.  The library under test reads TEST_LOCALE_CONF instead of
// the system's file; these tests write it.

#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "charconv.h"

namespace {

void WriteConf(const std::string &text) {
  FILE *f = std::fopen(TEST_LOCALE_CONF, "w");
  ASSERT_NE(f, nullptr);
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

void RemoveConf() { std::remove(TEST_LOCALE_CONF); }

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
    unsetenv("LC_ALL");
  }
  void TearDown() override { RemoveConf(); }
};

TEST_F(Discovery, LocaleFromConfigFile) {
  struct {
    std::string text;
    int32_t rc;
    const char *locale;
  } cases[] = {
      {"LANG=en_US.UTF-8\n", 0, "en_US.UTF-8"},
      {"LANG=\"en_US.UTF-8\"\n", 0, "en_US.UTF-8"},
      {"RC_LC_ALL=de_DE\nLANG=fr_FR\n", 0, "de_DE"},
      {"LANG=fr_FR\nRC_LC_ALL=de_DE\nLANG=en_US\n", 0, "de_DE"},
      {"LANG=fr_FR\nRC_LC_ALL=\"\"\nLANG=de_DE\n", 0, "fr_FR"},  // empty preferred: the other
      {"LANG=fr_FR\nLC_CTYPE=de_DE\n", 0, "de_DE"},
      {"lang=fr_FR\r\n", 0, "fr_FR"},
      {"LANG=C\n", 0, "C"},  // used to fail as "too short"
      {"LANG=C", 0, "C"},
      {"LANG=" + std::string(255, 'x') + "\n", 0, nullptr},
      {"LANG=" + std::string(300, 'x') + "\n", -1, ""},
      // The tail of an over-long line is not a line of its own.
      {std::string(1100, '#') + "LANG=de_DE\n", -1, ""},
      {"LANG=\n", -1, ""},
      {"LANG=\"\"\n", -1, ""},
      {"# no locale\nLANGUAGE_X\n", -1, ""},
      {"", -1, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    WriteConf(c.text);
    char out[KR_LOCALE_VALUE_MAX + 1] = "";
    EXPECT_EQ(GetLocaleFromConfigFile(out), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(std::string(out), c.locale != nullptr ? std::string(c.locale) : std::string(255, 'x'));
    }
  }
  RemoveConf();
  char out[KR_LOCALE_VALUE_MAX + 1];
  EXPECT_EQ(GetLocaleFromConfigFile(out), -1);
}

TEST_F(Discovery, ValueFromLocaleString) {
  struct {
    std::string line;
    int32_t rc;
    const char *value;
  } cases[] = {
      {"LANG=C\n", 0, "C"},
      {"LANG=  \"de_DE\"  \n", 0, "de_DE"},
      {"LANG=a=b\n", 0, "a=b"},
      {"LANG=\t\n", -1, ""},
      {"LANG", -1, ""},
      {"X=" + std::string(256, 'v'), -1, ""},
  };
  for (const auto &c : cases) {
    char out[KR_LOCALE_VALUE_MAX + 1] = "";
    EXPECT_EQ(GetValueFromLocaleString(c.line.c_str(), out), c.rc) << c.line.substr(0, 20);
    if (c.rc == 0) {
      EXPECT_STREQ(out, c.value);
    }
  }
}

TEST_F(Discovery, Utf8LocaleNamesItsLanguagesCodeset) {
  WriteConf("LANG=en_US.UTF-8\n");
  KRUseMbFunctions = 0;
  char codeset[128] = "";
  ASSERT_EQ(GetServerMBCSCodeSet(codeset), 0);
  EXPECT_STREQ(codeset, "ISO-8859-1");
  EXPECT_STREQ(resetLocaleToThis, "en_US.UTF-8");
  EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C");  // put back without the mb functions
  EXPECT_EQ(std::getenv("LC_ALL"), nullptr);

  WriteConf("LANG=C\n");
  ASSERT_EQ(GetServerMBCSCodeSet(codeset), 0);
  EXPECT_STREQ(codeset, "ANSI_X3.4-1968");
}

TEST_F(Discovery, FailsWithoutUsableLocale) {
  char codeset[128] = "";
  RemoveConf();
  EXPECT_EQ(GetServerMBCSCodeSet(codeset), -1);
  WriteConf("LANG=xx_NOWHERE\n");
  EXPECT_EQ(GetServerMBCSCodeSet(codeset), -1);
  EXPECT_EQ(KRInitUniLibrary(nullptr), -1);
  EXPECT_EQ(KRInitICONV, 0u);
}

// With the mb functions the locale stays switched and LC_ALL is set, but
// only by the first discovery of the process: later ones may run while
// other threads read the environment.
TEST_F(Discovery, InitByDiscoveryAndShutdown) {
  WriteConf("LANG=de_DE.UTF-8\n");
  KRUseMbFunctions = 1;
  ASSERT_EQ(KRInitUniLibrary(nullptr), 0);
  EXPECT_STREQ(kr_current_codeset, "ISO-8859-1");
  EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "de_DE");
  ASSERT_NE(std::getenv("LC_ALL"), nullptr);
  EXPECT_STREQ(std::getenv("LC_ALL"), "de_DE");

  EXPECT_EQ(KRShutDownUniLibrary(nullptr), 0);
  EXPECT_EQ(KRInitICONV, 0u);
  EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
  EXPECT_EQ(resetCharSetToThis, nullptr);
  EXPECT_EQ(resetLocaleToThis, nullptr);

  WriteConf("LANG=fr_FR\n");
  ASSERT_EQ(KRInitUniLibrary(nullptr), 0);
  EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "fr_FR");
  EXPECT_STREQ(std::getenv("LC_ALL"), "de_DE");  // not written again
}

TEST_F(Discovery, FailedDiscoveryKeepsTheCodesetInUse) {
  ASSERT_EQ(KRInitUniLibrary("UTF-8"), 0);
  KRShutDownUniLibrary(nullptr);
  RemoveConf();
  EXPECT_EQ(KRInitUniLibrary(nullptr), -1);
  EXPECT_STREQ(kr_current_codeset, "UTF-8");
}

TEST_F(Discovery, FirstConversionInitialises) {
  WriteConf("LANG=fr_FR.iso88591\n");
  KRUseMbFunctions = 1;
  char loc[16];
  uint64_t len = sizeof loc;
  ASSERT_EQ(KRuni2loc(loc, &len, L"\u00e9\u4e2d", nullptr, nullptr), 0u);
  EXPECT_EQ(KRInitICONV, 1u);
  EXPECT_STREQ(kr_current_codeset, "ISO-8859-1");
  EXPECT_STREQ(loc, "\xE9[4E2D]");
}

// Without a locale configuration the first conversion still marks the
// library initialised (discovery is not retried for every name) and the
// empty code-set name stands for the locale's own set.
TEST_F(Discovery, FirstConversionWithoutConfiguration) {
  RemoveConf();
  KRUseMbFunctions = 0;
  char loc[16];
  uint64_t len = sizeof loc;
  ASSERT_EQ(KRuni2loc(loc, &len, L"a\u00e9", nullptr, nullptr), 0u);
  EXPECT_EQ(KRInitICONV, 1u);
  EXPECT_STREQ(kr_current_codeset, "");
  EXPECT_STREQ(loc, "a[00E9]");  // the C locale holds ASCII only
}

}  // namespace
