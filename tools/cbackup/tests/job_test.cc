// job_test.cc: the parts of cbackup's job driver that need no agent: the
// warnings file's name and how it is opened, the names a backup starts
// from, and the check before an append writes over an archive's trailer.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive_fixture.h"
#include "cbackup_branches.h"
#include "cbackup_job.h"
#include "cbackup_settings.h"
#include "client_names.h"
#include "fake_restore_target.h"
#include "shared_switches.h"
#include "stderr_capture.h"
#include "toolkit_settings.h"

namespace {

// Each test fills the process-wide cbackupSettings and cbackupJob and a few context fields by
// hand, calls one driver function directly, and judges it by its return value, the files it leaves
// and the text it sends to standard error. Because those globals outlive a test, the fixture puts
// them back to a known state before each one. Archives are written whole by the base fixture, then
// cut short for the append check or replayed into an in-process target for the extract check. A
// new test that sets another global must also restore it, as the extract test does with
// toolkitDataSetErrors.
class JobTest : public ArchiveTest {
 protected:
  // The base fixture goes first, and the assertion on ctx_ ends the setup before the null pointer
  // would be used. A descriptor of -1 stands for no open warnings file, and nameRestart of 1 makes
  // the first GetNextBackupName call begin at the head of the paths.
  void SetUp() override {
    ArchiveTest::SetUp();
    ResetCbackupSettings();
    cbackupJob.warningsFd = -1;
    cbackupJob.warningsHeaderPending = 1;
    cbackupJob.nameCursor = nullptr;
    cbackupJob.nameRestart = 1;
    ctx_ = NewContext("");
    ASSERT_NE(ctx_, nullptr);
    ctx_->nameSpace = CLIENT_NS_NFS;
    ctx_->utf8NameSpaces = 1;
  }
  // The warnings file is closed while the context still exists, since the call takes it. Some
  // tests have closed the file already and others never opened one, so CloseWarningsFile has to
  // accept both.
  void TearDown() override {
    CloseWarningsFile(ctx_);
    ReleaseCbackupSettings();
    FreeClientContext(ctx_);
    ArchiveTest::TearDown();
  }

  // The names GetNextBackupName hands out until the sources end.
  std::vector<std::string> AllNames() {
    // Each true answer from GetNextBackupName means that one more name was put into startNames.
    // The list's size serves as the index, so positions count from 1 and the entry read is the
    // newest, even if earlier names are still in the list.
    std::vector<std::string> names;
    uint32_t error = 0;
    while (GetNextBackupName(ctx_, &cbackupSettings.paths, 0, nullptr, nullptr, &error)) {
      EXPECT_EQ(error, 0u);
      QZKRNameInfo info{};
      EXPECT_EQ(QZKRGetOneName(ctx_->backupOptions->startNames,
                               QZKRGetNameListSize(ctx_->backupOptions->startNames), &info),
                0u);
      std::string name(info.name, info.nameLength);
      // The mark belongs to the name just handed out, so it is read before the next call can
      // change it.
      if (cbackupSettings.expandCompressedThisPath) name += " (expand)";
      names.push_back(name);
    }
    return names;
  }

  ClientContext *ctx_ = nullptr;
};

// The base name ends at the first dot of the last path component: "run.1.sidf" gives "run", not
// "run.1". The create flag then picks "_backup.warn" or "_restore.warn". An empty archive name and
// /dev/null both fall back to "cbackup" without a directory, which puts the file in the working
// directory.
TEST_F(JobTest, WarningsFileNameFollowsTheArchive) {
  struct Case {
    const char *archive;
    bool create;
    const char *want;
  } const cases[] = {
      {"/backups/run.1.sidf", true, "/backups/run_backup.warn"},
      {"/backups/run.1.sidf", false, "/backups/run_restore.warn"},
      // A dot in a directory name does not move the file elsewhere.
      {"/srv/v1.2/nightly", true, "/srv/v1.2/nightly_backup.warn"},
      {"plain", true, "plain_backup.warn"},
      {"", true, "cbackup_backup.warn"},
      {"/dev/null", false, "cbackup_restore.warn"},
  };
  for (const Case &c : cases) {
    snprintf(ctx_->archiveName, sizeof(ctx_->archiveName), "%s", c.archive);
    cbackupSettings.create = c.create ? 1 : 0;
    char name[4096];
    WarningsFileName(ctx_, name, sizeof(name));
    EXPECT_STREQ(name, c.want) << c.archive;
  }
}

TEST_F(JobTest, WarningsFileIsPrivateAndNeverWrittenThroughALink) {
  cbackupSettings.create = 1;
  const std::string archive = Path("a.sidf");
  snprintf(ctx_->archiveName, sizeof(ctx_->archiveName), "%s", archive.c_str());
  const std::string warnings = Path("a_backup.warn");
  const std::string victim = Path("victim");
  WriteFile(victim, {'k', 'e', 'e', 'p'});

  {
    // The block ends this capture before the second one begins, so each sees only the messages of
    // its own calls.
    StderrCapture err;
    // A symbolic link at the name is refused, and its target stays whole.
    ASSERT_EQ(symlink(victim.c_str(), warnings.c_str()), 0);
    EXPECT_EQ(OpenWarningsFile(ctx_), 1);
    // So is a second name of another file.
    ASSERT_EQ(unlink(warnings.c_str()), 0);
    ASSERT_EQ(link(victim.c_str(), warnings.c_str()), 0);
    EXPECT_EQ(OpenWarningsFile(ctx_), 1);
    // Four bytes are the whole of "keep": neither refused open has truncated the file behind the
    // link.
    EXPECT_EQ(ReadFile(victim).size(), 4u);
    EXPECT_NE(err.Text().find("Failed to open file " + warnings), std::string::npos);
  }

  // A plain old file is truncated and kept private.
  StderrCapture err;
  ASSERT_EQ(unlink(warnings.c_str()), 0);
  WriteFile(warnings, {'o', 'l', 'd'});
  chmod(warnings.c_str(), 0644);
  EXPECT_EQ(OpenWarningsFile(ctx_), 0);
  CloseWarningsFile(ctx_);
  EXPECT_EQ(ReadFile(warnings).size(), 0u);
  unlink(warnings.c_str());
  // The file was removed just above, so this open creates it. With the mask cleared, nothing but
  // OpenWarningsFile itself can account for the 0600 found below.
  mode_t old = umask(0);
  EXPECT_EQ(OpenWarningsFile(ctx_), 0);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(warnings.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(err.Text().find("Please see " + warnings + " file for details"), std::string::npos);
}

// The archive name is left empty and create is not set, so the file is cbackup_restore.warn in the
// working directory. Unlike the named archive in the test before, the old content must survive the
// open.
TEST_F(JobTest, ARestoreFromStandardInputAppendsToItsWarnings) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // The warnings name is relative, so the test moves into the scratch directory to keep the file
  // there. The working directory belongs to the whole process, hence the way back at the end.
  ASSERT_EQ(chdir(Path("").c_str()), 0);
  WriteFile(Path("cbackup_restore.warn"), {'o', 'l', 'd', '\n'});
  ctx_->restoreOptions->extractMode = 1;
  StderrCapture err;
  EXPECT_EQ(OpenWarningsFile(ctx_), 0);
  // Writing straight to the descriptor shows where the open left it: "new" has to land after
  // "old", not over it.
  ASSERT_EQ(write(cbackupJob.warningsFd, "new\n", 4), 4);
  CloseWarningsFile(ctx_);
  EXPECT_EQ(ReadFile(Path("cbackup_restore.warn")), (Bytes{'o', 'l', 'd', '\n', 'n', 'e', 'w', '\n'}));
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(JobTest, NamesComeFromThePathsThenStopAtTheirEnd) {
  for (const char *p : {"/b/one", "/b/two"}) ASSERT_EQ(AppendSwitchValue(&cbackupSettings.paths, p), 0u);
  EXPECT_EQ(AllNames(), (std::vector<std::string>{"/b/one", "/b/two"}));
  // The cursor starts again at the head when asked to.
  cbackupJob.nameRestart = 1;
  EXPECT_EQ(AllNames().size(), 2u);
}

// One line for each rule: the carriage return is dropped, the empty line is skipped, leading
// blanks go while inner ones stay, the --uncompress prefix is taken off and marks that name only,
// "./rel" becomes absolute, and a last line without a newline still counts.
TEST_F(JobTest, NamesFromAnInputFileLineByLine) {
  const std::string list = Path("list");
  const std::string text =
      "/data/a\r\n"
      "\n"
      "   /data/with blank\n"
      "--uncompress\t/data/packed\n"
      "./rel\n"
      "/data/last-without-newline";
  WriteFile(list, Bytes(text.begin(), text.end()));
  snprintf(cbackupSettings.inputFile, sizeof(cbackupSettings.inputFile), "%s", list.c_str());
  // GetNextBackupName closes this handle at the end of the file and sets the field to null, so the
  // test must not close it itself.
  cbackupSettings.inputFileHandle = fopen(list.c_str(), "r");
  ASSERT_NE(cbackupSettings.inputFileHandle, nullptr);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  std::string here = cwd;
  EXPECT_EQ(AllNames(), (std::vector<std::string>{"/data/a", "/data/with blank",
                                                  "/data/packed (expand)", here + "/rel",
                                                  "/data/last-without-newline"}));
  EXPECT_EQ(cbackupSettings.inputFileHandle, nullptr) << "closed at its end";
}

// With the switch on for the whole run, the prefix is still taken off the line but
// expandCompressedThisPath stays 0, so the name comes back without " (expand)".
TEST_F(JobTest, ExpandSwitchLeavesThePerNameMarkUnset) {
  const std::string list = Path("list");
  const std::string text = "--uncompress\t/data/packed\n";
  WriteFile(list, Bytes(text.begin(), text.end()));
  snprintf(cbackupSettings.inputFile, sizeof(cbackupSettings.inputFile), "%s", list.c_str());
  cbackupSettings.inputFileHandle = fopen(list.c_str(), "r");
  cbackupSettings.expandCompressedSwitch = 1;
  EXPECT_EQ(AllNames(), (std::vector<std::string>{"/data/packed"}));
}

// The trailer is the last CLIENT_HEADER_BLOCK_SIZE bytes of the archive. PlaceOverTrailer answers
// 0 and leaves the offset at the trailer's start, so that the next write replaces it; for any
// other ending it answers 1 with a message.
TEST_F(JobTest, AppendGoesOverATrailerOnly) {
  const std::string archive = Path("t.sidf");
  ASSERT_EQ(WriteArchive(archive, {{"/x", RandomBytes(3000, 1), false}}), 0u);
  const Bytes whole = ReadFile(archive);

  struct Case {
    const char *what;
    size_t keep;  // bytes of the archive kept
    int32_t want;
  } const cases[] = {
      {"whole", whole.size(), 0},
      {"cut inside the trailer", whole.size() - 1, 1},
      {"trailer missing", whole.size() - CLIENT_HEADER_BLOCK_SIZE, 1},
      {"only the headers", 2 * CLIENT_HEADER_BLOCK_SIZE, 1},
  };
  for (const Case &c : cases) {
    // Every round writes the file anew from the full copy, because the round before may have left
    // it shorter.
    Bytes cut(whole.begin(), whole.begin() + static_cast<long>(c.keep));
    WriteFile(archive, cut);
    snprintf(ctx_->archiveName, sizeof(ctx_->archiveName), "%s", archive.c_str());
    ctx_->archiveFd = open(archive.c_str(), O_RDWR);
    ASSERT_GE(ctx_->archiveFd, 0);
    StderrCapture err;
    EXPECT_EQ(PlaceOverTrailer(ctx_), c.want) << c.what;
    if (c.want == 0)
      EXPECT_EQ(lseek(ctx_->archiveFd, 0, SEEK_CUR),
                static_cast<off_t>(c.keep - CLIENT_HEADER_BLOCK_SIZE));
    else
      EXPECT_NE(err.Text().find("does not end with a session trailer"), std::string::npos);
    close(ctx_->archiveFd);
    // The closed descriptor's number can be reused by the next open, so the context must not keep
    // it.
    ctx_->archiveFd = CLIENT_NO_ARCHIVE;
    EXPECT_EQ(ReadFile(archive), cut) << c.what << ": nothing written";
  }
}

// The extract branch against a target in process: -k asks the target to
// keep existing files, and a data set the target refuses fails the run
// although the others are restored.
TEST_F(JobTest, ExtractKeepsOrOverwritesAndFailsOnARefusedDataSet) {
  const std::string archive = Path("x.sidf");
  // Refusing "b" leaves "/r/" and "a" to be restored, which lets the last case tell a failed
  // status from a run that stopped early.
  ASSERT_EQ(WriteArchive(archive, {{"/r/", RandomBytes(10, 1), true},
                                   {"a", RandomBytes(10, 2), false},
                                   {"b", RandomBytes(10, 3), false}}),
            0u);
  struct Case {
    bool keep;
    uint32_t refuseB;
    uint32_t wantMode;
    int32_t wantStatus;
  } const cases[] = {
      {false, 0, CLIENT_RESTORE_MODE_OVERWRITE, 0},
      {true, 0, CLIENT_RESTORE_MODE_KEEP, 0},
      {false, 0xFFFDFFDCu, CLIENT_RESTORE_MODE_OVERWRITE, 1},
  };
  for (const Case &c : cases) {
    snprintf(ctx_->archiveName, sizeof(ctx_->archiveName), "%s", archive.c_str());
    cbackupSettings.keepOldFiles = c.keep ? 1 : 0;
    // This global is not among those SetUp resets, so it is cleared before each case and once more
    // after the last, which is the one with a refusal.
    toolkitDataSetErrors = 0;
    FakeRestoreTarget target;
    if (c.refuseB != 0) target.openCode["b"] = c.refuseB;
    BranchResult result;
    {
      StderrCapture err;
      result = RunExtractBranch(ctx_);
    }
    EXPECT_EQ(result.status, c.wantStatus) << c.keep << " " << c.refuseB;
    EXPECT_TRUE(result.copyLogs);
    // A refused open is recorded as well, so three are expected in each case.
    ASSERT_EQ(target.opens.size(), 3u);
    // Both mode bits are masked and compared together, so an open that carried both would fail as
    // surely as one that carried the wrong one.
    for (const RestoreOpen &o : target.opens)
      EXPECT_EQ(o.mode & (CLIENT_RESTORE_MODE_OVERWRITE | CLIENT_RESTORE_MODE_KEEP), c.wantMode)
          << o.name;
    EXPECT_TRUE(target.AllClosed());
  }
  toolkitDataSetErrors = 0;
}

// The low byte of the code becomes the exit status: 0xFFFEFF05 gives 5. In 0xFFFDFF00 that byte is
// 0, which a shell would read as success, so the answer is 1 instead.
TEST(StatusOfCode, AFailureNeverExitsZero) {
  EXPECT_EQ(StatusOfCode(0xFFFEFF05u), 5);
  EXPECT_EQ(StatusOfCode(0xFFFDFF00u), 1);
  EXPECT_EQ(StatusOfCode(1), 1);
}

}  // namespace
