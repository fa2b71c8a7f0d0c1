// temp_directory_test.cc: the start-up clean-up and the directory switch.
// The clean-up must take our leftovers and nothing else: not a link planted
// under our name (nor what it points to), not another user's file, not a
// file of another name, and not a log a live connection still holds.

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "logs_test_support.h"
#include "temp_file.h"

namespace {

// Checks what the clean-up deletes and what it leaves by planting files, links and directories
// under chosen names and then looking at what is left. The fixture's base makes a fresh root for
// each test and points both temporary directories into it, but creates neither, so a test makes
// the one it needs with mkdir or through CreateTempFile. The clean-up works on the directory in
// use, so SwitchTempDirectory decides which of the two it empties.
class TempDirectoryTest : public LogsTest {};

TEST_F(TempDirectoryTest, CleanRemovesOnlyOurLeftovers) {
  TempFile live{};
  ASSERT_EQ(CreateTempFile(&live, nullptr), 0u);  // number 000, held open
  const std::string dir = Primary();
  const std::string target = Root() + "/victim";
  WriteWholeFile(target, "precious");
  WriteWholeFile(dir + "/vorn$temp.001", "leftover");
  WriteWholeFile(dir + "/vorn$temp.FFF", "leftover");
  ASSERT_EQ(symlink(target.c_str(), (dir + "/vorn$temp.002").c_str()), 0);
  WriteWholeFile(dir + "/vorn$temp.003", "someone else's");
  // Only root can give the file away; for another user it stays an ordinary leftover of their own,
  // so its fate is not checked.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir + "/vorn$temp.003").c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(mkdir((dir + "/vorn$temp.004").c_str(), 0700), 0);
  WriteWholeFile(dir + "/vorn$temp.1000", "not our pattern");
  WriteWholeFile(dir + "/notes.txt", "foreign");

  CleanTempDirectory();

  EXPECT_TRUE(Exists(live.path));
  EXPECT_FALSE(Exists(dir + "/vorn$temp.001"));
  EXPECT_FALSE(Exists(dir + "/vorn$temp.FFF"));
  EXPECT_TRUE(Exists(dir + "/vorn$temp.002"));
  EXPECT_EQ(ReadWholeFile(target), "precious");
  if (root) {
    EXPECT_TRUE(Exists(dir + "/vorn$temp.003"));
  }
  EXPECT_TRUE(Exists(dir + "/vorn$temp.004"));
  EXPECT_TRUE(Exists(dir + "/vorn$temp.1000"));
  EXPECT_TRUE(Exists(dir + "/notes.txt"));

  // The path is copied first because closing clears the record.
  const std::string path = live.path;
  ASSERT_EQ(CloseAndDeleteTempFile(&live), 0u);
  EXPECT_FALSE(Exists(path));
}

TEST_F(TempDirectoryTest, CleanLeavesADirectoryThatIsNotOursAlone) {
  CleanTempDirectory();  // missing: nothing made
  EXPECT_FALSE(Exists(Primary()));

  const std::string real = Root() + "/shared";
  ASSERT_EQ(mkdir(real.c_str(), 0777), 0);
  WriteWholeFile(real + "/vorn$temp.000", "someone's");
  ASSERT_EQ(symlink(real.c_str(), Primary().c_str()), 0);
  CleanTempDirectory();
  EXPECT_TRUE(Exists(real + "/vorn$temp.000"));
}

TEST_F(TempDirectoryTest, StartUpSequenceEmptiesBothAndLeavesThePrimaryInUse) {
  EXPECT_EQ(std::string(GetTempDirectory()), Primary());
  SwitchTempDirectory();
  EXPECT_EQ(std::string(GetTempDirectory()), Alternate());
  TempFile alt{};
  ASSERT_EQ(CreateTempFile(&alt, nullptr), 0u);
  EXPECT_EQ(std::string(alt.path), Alternate() + "/vorn$temp.000");
  // The record carries its own path, so it can be closed after the other directory is back in use.
  SwitchTempDirectory();
  ASSERT_EQ(CloseAndDeleteTempFile(&alt), 0u);

  WriteWholeFile(Alternate() + "/vorn$temp.007", "crash leftover");
  ASSERT_EQ(mkdir(Primary().c_str(), 0700), 0);
  WriteWholeFile(Primary() + "/vorn$temp.010", "crash leftover");

  // One clean and one switch for each directory; the second switch returns to the primary.
  CleanTempDirectory();
  SwitchTempDirectory();
  CleanTempDirectory();
  SwitchTempDirectory();

  EXPECT_EQ(std::string(GetTempDirectory()), Primary());
  EXPECT_FALSE(Exists(Alternate() + "/vorn$temp.007"));
  EXPECT_FALSE(Exists(Primary() + "/vorn$temp.010"));
}

}  // namespace
