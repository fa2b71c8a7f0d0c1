// krvls_test.cc: krvls's state file (reading, the atomic update with its
// ".prev"), stored dates, and the form names take in its lists.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "krvls_flow.h"
#include "krvls_settings.h"
#include "krvut_time.h"

namespace {

// Checks the date parser, the state file's reader and writer and the quoting of names against
// fixed inputs. The state file tests share a fixture that resets krvlsSettings and points confFile
// into a new temporary directory, because ReadStateFile and UpdateConfFile take their path from
// there. They write raw text, call the function and then compare its answer, the settings and the
// files left behind.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class StateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are process-wide, so values of an earlier test would remain. The reset also
    // empties confFile and therefore comes before the path is set.
    ResetKrvlsSettings();
    // mkdtemp replaces the X characters in place, which needs a writable array.
    char dir[] = "/tmp/krvls_state_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/vol.conf";
    snprintf(krvlsSettings.confFile, sizeof(krvlsSettings.confFile), "%s", path_.c_str());
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next call reads it.
  void Write(const std::string &text) { std::ofstream(path_) << text; }
  std::string dir_, path_;
};

TEST(StoredDate, Forms) {
  struct Case {
    const char *text;
    bool valid;
  } cases[] = {
      {"01-02-2024 10:20:30", true}, {"1-2-2024", true},        {"01-02-2024 10:20", true},
      {"31-12-2107 23:59:59", true}, {"01-02-2024 10", false},  {"32-01-2024", false},
      {"01-13-2024", false},         {"01-01-1979", false},     {"01-01-2200", false},
      {"01-01-2024 25:00", false},   {"x-01-2024", false},      {"", false},
      {"01-02-2024 10:20:30:40", false},
  };
  for (const Case &c : cases) EXPECT_EQ(ParseStoredDate(c.text) >= 0, c.valid) << c.text;
  // Day and month differ here, so swapping them would show: the text starts with day 1, the
  // packing call takes month 2 first.
  EXPECT_EQ(ParseStoredDate("01-02-2024 10:20:30"), QZKRPackDateTime(2024, 2, 1, 10, 20, 30));
}

TEST_F(StateFile, ReadsDateAndEpoch) {
  Write("# krvls\nmodified-date: 01-02-2024 10:20:30\nepoch:  17  \n");
  ASSERT_EQ(ReadStateFile(), 0);
  EXPECT_TRUE(krvlsSettings.storedDateValid);
  EXPECT_EQ(krvlsSettings.storedDate, QZKRPackDateTime(2024, 2, 1, 10, 20, 30));
  EXPECT_STREQ(krvlsSettings.storedEpoch, "17");  // blanks around the value go
}

TEST_F(StateFile, DamagedFilesAreRefused) {
  for (const char *text : {"modified-date:01-02-2024\n\nepoch:3", "epoch 3\n", "color:red\n",
                           "epoch:0123456789012345678901234567890123456789012345678901234567890123"}) {
    // Each text breaks one rule: an empty line, a missing colon, an unknown key, an epoch too long
    // for its field.
    Write(text);
    EXPECT_EQ(ReadStateFile(), -1) << text;
  }
  // A date that does not parse leaves no valid date (the run then says so).
  Write("modified-date:31-02-2200\nepoch:4");
  // The year 2200 lies past 2107, so the date fails to parse while the file as a whole is still
  // accepted.
  EXPECT_EQ(ReadStateFile(), 0);
  EXPECT_FALSE(krvlsSettings.storedDateValid);
  unlink(path_.c_str());
  EXPECT_EQ(ReadStateFile(), -1);
}

TEST_F(StateFile, UpdateReplacesAtomicallyAndKeepsThePrevious) {
  Write("modified-date:01-02-2024 10:20:30\nepoch:5");
  krvlsSettings.runStart = 1700000000;
  ASSERT_EQ(UpdateConfFile("6"), 0);
  char date[64];
  // The text depends on the time zone of the machine, so the expected date is formatted here
  // instead of being written out.
  ASSERT_TRUE(FormatTime(1700000000, date, sizeof(date)));
  EXPECT_EQ(ReadFile(path_), std::string("modified-date:") + date + "\nepoch:6");
  EXPECT_EQ(ReadFile(path_ + ".prev"), "modified-date:01-02-2024 10:20:30\nepoch:5");
  EXPECT_NE(access((path_ + ".tmp").c_str(), F_OK), 0) << "no temporary file is left";
  ASSERT_EQ(ReadStateFile(), 0);
  EXPECT_STREQ(krvlsSettings.storedEpoch, "6");

  // When the new file cannot be written, the old one stays.
  ASSERT_EQ(mkdir((path_ + ".tmp").c_str(), 0700), 0);
  // A directory now has the temporary file's name, so opening it for writing fails before the
  // state file is touched.
  EXPECT_EQ(UpdateConfFile("7"), -1);
  EXPECT_NE(ReadFile(path_).find("epoch:6"), std::string::npos);
}

TEST(ListedNames, QuotedAndEscaped) {
  struct Case {
    std::string name;
    std::string listed;
  } cases[] = {
      {"/v/plain", "\"/v/plain\""},
      {"/v/a\"b", "\"/v/a\\\"b\""},
      {"/v/back\\slash", "\"/v/back\\\\slash\""},
      {std::string("/v/new\nline"), "\"/v/new\\012line\""},
      {"/v/tab\tx", "\"/v/tab\\011x\""},
  };
  // The tab shows the octal form: 9 splits into 0, 1 and 1, hence \011.
  for (const Case &c : cases) EXPECT_EQ(QuoteListedName(c.name.data(), c.name.size()), c.listed);
}

}  // namespace
