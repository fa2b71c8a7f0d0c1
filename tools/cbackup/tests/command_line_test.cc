// command_line_test.cc: cbackup's switches as the parse leaves them: what
// each switch stores, the parse errors with their messages and results,
// the help screen and version, the @-list files, the renames of -r and -m,
// the checkpoint, the path arguments and the hiding of passwords.

#include <string.h>

#include "command_line_fixture.h"
#include "cbackup_switches.h"

namespace cbackup_test {
namespace {

class SwitchTest : public CommandLineTest {
 protected:
  // Fresh state between the rows of one test.
  void Fresh() { ResetState(); }
};

// One command line carries the switches together, mixing short and long forms, attached values and
// separate ones. Conflicting actions such as -c and -x are accepted here because Parse stops after
// SetUpCommandLine; judging the combination is left to CheckSwitchCombination, which this test
// does not call.
TEST_F(SwitchTest, EverySwitchStoresItsValue) {
  std::string input = WriteFile("names", "/from/list\n");
  std::string archive = dir_ + "/run.sidf";
  Outcome o = Parse({"-c", "-a", "-x", "-t", "-f", archive, "-V", "weekly",
                     "--exclude-path=/ex", "--exclude-file=*.o", "--extract-dir=/ed",
                     "--extract-file=f1", "--exclude-file-data", "-r", "/old dir /new", "-k",
                     "-R", "host1", "-U", "alice", "-Psecret", "-S", "-v", "-d", "-T", input,
                     "-F", "-m", "/restore", "--target-type", "Linux File System", "-M", "-L",
                     "100", "--exclude-trustees", "--expand-compressed-data",
                     "--demigrate-files", "--restore-ifnewer", "--checkpoint", "/vol/dir/file",
                     "--modified-after=1-1-2020", "--modified-before=2-1-2020",
                     "--accessed-after=3-1-2020", "--accessed-before=4-1-2020",
                     "--created-after=5-1-2020", "--created-before=6-1-2020", "-l",
                     "--progress", "--progress-interval", "5", "--disable-caching",
                     "--exclude-dirquota", "--exclude-userquota", "--extract-object=/obj",
                     "--list-vorn-version", "--usecodeset=ISO-8859-1", "--disable-login",
                     "--delete-existing-trustees", "--delete-file-on-restore-error",
                     "--trustees-dirs-only", "--no-dir-traverse", "/path1", "/path two"});
  ASSERT_EQ(o.rc, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const CbackupSettings &s = cbackupSettings;
  const ToolkitSettings &t = toolkitSettings;
  EXPECT_EQ(s.options.optionsValid, 1);
  // The six actions are -c, -a, -x, -t, -l and --list-vorn-version. The sum below shows that each
  // also set its own flag, so a new action switch on this command line changes both numbers.
  EXPECT_EQ(s.actionCount, 6);
  EXPECT_EQ(s.create + s.append + s.extract + t.listMode + t.listMetadata + s.versionQuery, 6);
  EXPECT_STREQ(ctx_->archiveName, archive.c_str());
  EXPECT_STREQ(ctx_->sessionLabel, "weekly");
  EXPECT_EQ(s.labelGiven, 1);
  EXPECT_EQ(Items(s.excludePaths), Strings{"/ex"});
  EXPECT_EQ(Items(s.excludeFiles), Strings{"*.o"});
  EXPECT_EQ(Items(s.extractDirs), Strings{"/ed"});
  EXPECT_EQ(Items(s.extractFiles), Strings{"f1"});
  EXPECT_EQ(Items(s.extractObjects), Strings{"/obj"});
  // The toolkit settings get the addresses of the lists in cbackupSettings, not copies, so the
  // lists have to live as long as the toolkit uses them.
  EXPECT_EQ(t.extractFileList, &s.extractFiles);
  EXPECT_EQ(t.extractObjectList, &s.extractObjects);
  EXPECT_EQ(s.extractSelectionGiven + s.extractDirGiven + s.extractFileGiven +
                s.extractObjectGiven, 4);
  EXPECT_EQ(t.excludeFileData, 1);
  // -m after -r adds nothing: the -r pair says where the tree goes.
  EXPECT_EQ(Renames(), Strings{"/old dir -> /new"});
  EXPECT_EQ(s.restoreOptionGiven, 1);
  EXPECT_EQ(s.keepOldFiles, 1);
  EXPECT_STREQ(t.remoteHost, "host1");
  EXPECT_STREQ(ctx_->userName, "alice");
  EXPECT_STREQ(s.password, "secret");
  EXPECT_EQ(s.summary + s.verbose + s.debug, 3);
  EXPECT_STREQ(s.inputFile, input.c_str());
  EXPECT_EQ(s.inputFileSeen, 1);
  EXPECT_EQ(s.fullPaths, 1);
  EXPECT_STREQ(s.targetType, "Linux File System");
  EXPECT_EQ(s.multiVolume, 1);
  EXPECT_EQ(s.tapeLengthGiven, 1);
  EXPECT_EQ(ctx_->tapeLengthKB, 100u);
  EXPECT_EQ(t.excludeTrustees, 1);
  EXPECT_EQ(s.expandCompressedSwitch, 1);
  EXPECT_EQ(s.expandCompressedThisPath, 0);
  EXPECT_EQ(t.demigrate, 1);
  EXPECT_EQ(t.restoreIfNewer, 1);
  ASSERT_NE(ctx_->checkpointName, nullptr);
  EXPECT_STREQ(ctx_->checkpointName, "/vol/dir/file");
  // The date values begin with 1 to 6 in the order modified, accessed, created, each after before
  // before. The first character therefore tells which switch filled a slot, and a swapped index
  // shows up at once.
  for (int i = 0; i < CBACKUP_DATE_COUNT; ++i) {
    EXPECT_EQ(s.dateGiven[i], 1) << i;
    EXPECT_EQ(s.dateText[i][0], static_cast<char>('1' + i)) << i;
  }
  EXPECT_EQ(t.progress, 1);
  EXPECT_EQ(s.progressIntervalGiven, 1);
  EXPECT_EQ(ctx_->progressInterval, 5u);
  EXPECT_EQ(s.disableCaching, 1);
  EXPECT_EQ(t.excludeDirectoryQuotas, 1);
  EXPECT_EQ(t.excludeUserQuotas, 1);
  EXPECT_STREQ(s.codeSet, "ISO-8859-1");
  EXPECT_EQ(s.codeSetGiven, 1);
  EXPECT_EQ(t.disableLogins, 1);
  EXPECT_EQ(t.deleteExistingTrustees, 1);
  EXPECT_EQ(t.deleteFileOnRestoreError, 1);
  EXPECT_EQ(s.trusteesDirsOnly, 1);
  EXPECT_EQ(t.noDirectoryTraverse, 1);
  EXPECT_EQ(s.pathsGiven, 1);
  // "/from/list", the content of the -T file, is absent: the parse keeps the file's name and
  // leaves its lines out of the path list.
  EXPECT_EQ(Items(s.paths), (Strings{"/path1", "/path two"}));
  // The index counts from the program name at 0, so a word added before -Psecret moves it.
  EXPECT_EQ(Argument(21), "-Pxxxxxx");  // the process list no longer shows it
}

TEST_F(SwitchTest, DefaultsBeforeParsing) {
  // The 7s are planted so that 0 and 30 can only come from the parse. A parse that left these
  // fields alone would fail here.
  ctx_->tapeLengthKB = 7;
  ctx_->progressInterval = 7;
  Outcome o = Parse({"-c", "/a"});
  ASSERT_EQ(o.rc, 0) << o.err;
  EXPECT_EQ(ctx_->tapeLengthKB, 0u);
  EXPECT_EQ(ctx_->progressInterval, 30u);
  EXPECT_EQ(toolkitSettings.extractFileList, nullptr);  // no list, none handed over
  EXPECT_EQ(ctx_->checkpointName, nullptr);
  EXPECT_EQ(cbackupSettings.renameList, nullptr);
}

struct BooleanCase {
  const char *name;  // long name without "--"
  // The row holds a function that returns the flag's address, so one test body can read fields of
  // two different structs.
  uint16_t *(*flag)();
};

// The member pointer picks a field of the one global struct. The address stays good across Fresh,
// which refills that struct in place.
uint16_t *ToolkitFlag(uint16_t ToolkitSettings::*member) { return &(toolkitSettings.*member); }
uint16_t *OwnFlag(uint16_t CbackupSettings::*member) { return &(cbackupSettings.*member); }

class BooleanTest : public SwitchTest, public ::testing::WithParamInterface<BooleanCase> {};

TEST_P(BooleanTest, StoresOneAndItsNegatedFormZero) {
  const BooleanCase &c = GetParam();
  // "no" goes directly before the long name, even where that name begins with "no":
  // "no-dir-traverse" is switched off by "--nono-dir-traverse".
  std::string on = std::string("--") + c.name, off = std::string("--no") + c.name;
  ASSERT_EQ(Parse({on}).rc, 0);
  EXPECT_EQ(*c.flag(), 1);
  Fresh();
  // The switch is turned on first because a fresh flag is already 0; the negated form alone would
  // pass even if it stored nothing.
  ASSERT_EQ(Parse({on, off}).rc, 0);
  EXPECT_EQ(*c.flag(), 0);
}

// Each row reaches its flag through a member pointer.
#define TOOLKIT_FLAG(name, member) \
  BooleanCase { name, [] { return ToolkitFlag(&ToolkitSettings::member); } }
// The lambda captures nothing, which is what lets it convert to the plain function pointer in
// BooleanCase. The member has to be a uint16_t, or the member pointer does not match.
#define OWN_FLAG(name, member) \
  BooleanCase { name, [] { return OwnFlag(&CbackupSettings::member); } }

// A row belongs here only if its negated form stores 0. list-metadata is left out because
// "--nolist-metadata" still sets its flag, as the next test shows.
INSTANTIATE_TEST_SUITE_P(
    Rows, BooleanTest,
    ::testing::Values(TOOLKIT_FLAG("exclude-file-data", excludeFileData),
                      OWN_FLAG("full-paths", fullPaths),
                      TOOLKIT_FLAG("exclude-trustees", excludeTrustees),
                      OWN_FLAG("expand-compressed-data", expandCompressedSwitch),
                      TOOLKIT_FLAG("demigrate-files", demigrate),
                      TOOLKIT_FLAG("restore-ifnewer", restoreIfNewer),
                      TOOLKIT_FLAG("progress", progress),
                      OWN_FLAG("disable-caching", disableCaching),
                      TOOLKIT_FLAG("exclude-dirquota", excludeDirectoryQuotas),
                      TOOLKIT_FLAG("exclude-userquota", excludeUserQuotas),
                      OWN_FLAG("list-vorn-version", versionQuery),
                      TOOLKIT_FLAG("disable-login", disableLogins),
                      TOOLKIT_FLAG("delete-existing-trustees", deleteExistingTrustees),
                      TOOLKIT_FLAG("delete-file-on-restore-error", deleteFileOnRestoreError),
                      OWN_FLAG("trustees-dirs-only", trusteesDirsOnly),
                      TOOLKIT_FLAG("no-dir-traverse", noDirectoryTraverse)));

TEST_F(SwitchTest, ActionSwitchesCountInEitherForm) {
  // -l lists metadata in its "--no" form as well; the version query counts
  // as an action with its flag cleared.
  struct Case {
    Strings args;
    int32_t actions;
    uint16_t listMetadata;
    uint16_t versionQuery;
  };
  // The count goes up for each occurrence, not for each distinct action: "-c -c" gives 2, and the
  // bundle "-ctx" gives 3 for c, t and x. "--nolist-vorn-version" gives a count of 1 with no flag
  // set, so the count cannot be worked out from the flags.
  const Case cases[] = {
      {{"-l"}, 1, 1, 0},
      {{"--nolist-metadata"}, 1, 1, 0},
      {{"--list-vorn-version"}, 1, 0, 1},
      {{"--nolist-vorn-version"}, 1, 0, 0},
      {{"-c", "-c"}, 2, 0, 0},
      {{"-ctx"}, 3, 0, 0},
  };
  for (const Case &c : cases) {
    // The settings are global and the count adds up, so without this each row would start from the
    // total of the one before.
    Fresh();
    ASSERT_EQ(Parse(c.args).rc, 0) << c.args[0];
    EXPECT_EQ(cbackupSettings.actionCount, c.actions) << c.args[0];
    EXPECT_EQ(toolkitSettings.listMetadata, c.listMetadata) << c.args[0];
    EXPECT_EQ(cbackupSettings.versionQuery, c.versionQuery) << c.args[0];
  }
}

TEST_F(SwitchTest, ParseErrorsAreReportedWithTheirResult) {
  struct Case {
    Strings args;
    int32_t rc;
    std::string err;
  };
  // The file must exist and be readable: the rows for 103 name it twice, and an unreadable one
  // would give 101 and hide the repetition.
  std::string list = WriteFile("list", "/a\n");
  std::string empty = WriteFile("empty", "");
  std::string longName = "/" + std::string(600, 'n');
  // Errors of the option library return its own codes, here with the hint; errors of the handlers
  // return the message number, such as 52 or 103, without it. Texts that end in a line feed get a
  // second one from Error, so a blank line follows them. In the last row "-r bad" sets 104, -T
  // replaces it with 101, and the two accepted -c after it leave 101 in place.
  const Case cases[] = {
      // Control row: an accepted command line prints nothing.
      {{"-c", "-U", "root", "/a"}, 0, ""},
      {{"--bogus"}, CL_ERR_INVALID_OPTION,
       Error("The option 'bogus' is not a valid option\n") + kTryHelp},
      {{"-cQ"}, CL_ERR_INVALID_OPTION, Error("The option 'Q' is not a valid option\n") + kTryHelp},
      {{"-f"}, CL_ERR_VALUE_REQUIRED, Error("The option 'f' requires argument(s)\n") + kTryHelp},
      {{"--tape-length"}, CL_ERR_VALUE_REQUIRED,
       Error("The option 'tape-length' requires argument(s)\n") + kTryHelp},
      {{"--create=1"}, CL_ERR_NO_VALUE_ALLOWED,
       Error("The option 'create' takes no argument\n") + kTryHelp},
      // Paths come after the switches, and only for -c, -a and -l.
      {{"/a", "-c"}, 52, Error("Invalid options\n")},
      {{"-x", "/a"}, 52, Error("Invalid options\n")},
      {{"--exclude-path=@/nonexistent/list"}, 101, Error("Invalid file specified for -T option")},
      {{"--extract-dir=@/nonexistent/list"}, 101, Error("Invalid file specified for -T option")},
      {{"-T", "/nonexistent/list"}, 101, Error("Invalid file specified for -T option")},
      {{"-T", "/" + std::string(600, 't')}, 101, Error("Invalid file specified for -T option")},
      {{"-T", list, "-T", list}, 103, Error("Option multiply specified")},
      {{"--exclude-path=@" + list, "--exclude-path=@" + list}, 103,
       Error("Option multiply specified")},
      {{"--extract-dir=@" + list, "--extract-dir=@" + list}, 103,
       Error("Option multiply specified")},
      // --extract-file and --extract-object share one @-list.
      {{"--extract-file=@" + list, "--extract-object=@" + list}, 103,
       Error("Option multiply specified")},
      {{"-m", "/a", "-m", "/b"}, 103, Error("Option multiply specified")},
      {{"-r", "no-split"}, 104, Error("Error in specifying rename restore options\n")},
      {{"-r", "@/nonexistent/list"}, 166, Error("Invalid file specified for -r option")},
      {{"--checkpoint=@/nonexistent/list"}, 139, Error("Unable to process checkpoint file\n")},
      {{"--checkpoint=@" + empty}, 139, Error("Unable to process checkpoint file\n")},
      // An archive name is never cut into another name.
      {{"-c", "-f", longName, "/a"}, 95, Error("Invalid path " + longName)},
      // Every handler runs; the last failure wins.
      {{"-r", "bad", "-T", "/nonexistent/list", "-c", "-c"}, 101,
       Error("Invalid file specified for -T option")},
  };
  for (const Case &c : cases) {
    Fresh();
    Outcome o = Parse(c.args);
    std::string label = c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(o.rc, c.rc) << label;
    EXPECT_EQ(o.err, c.err) << label;
    // Errors go to standard error alone; a script reading standard output sees nothing from a
    // refused command line.
    EXPECT_EQ(o.out, "") << label;
  }
}

TEST_F(SwitchTest, ArchiveNameThatFitsIsKeptWhole) {
  // The slash and SIZE - 2 letters make SIZE - 1 characters, the longest name that leaves room for
  // the closing zero. Together with the 601-character name refused above with 95, this fixes both
  // sides of the limit.
  std::string name = "/" + std::string(CLIENT_ARCHIVE_NAME_SIZE - 2, 'n');
  Outcome o = Parse({"-f", name});
  ASSERT_EQ(o.rc, 0) << o.err;
  EXPECT_STREQ(ctx_->archiveName, name.c_str());
}

TEST_F(SwitchTest, ReportsTheOptionLibraryCodesTheParseCannotProduce) {
  // ReportCmdLineError prints nothing while unbound, and no parse runs in this test to bind it.
  // Without this call the rows that expect a text would fail.
  BindCbackupSharedSwitches();
  struct Case {
    int32_t code;
    std::string err;
  };
  // CL_ERR_MEMORY and CL_ERR_DUPLICATE have no case of their own in the report and share its
  // default text. None of these codes is followed by the hint.
  const Case cases[] = {
      {0, ""},
      {CL_ERR_RUNTIME_ONLY,
       Error("The option 'x' is a run time option and cannot be used at load time")},
      {CL_ERR_STARTUP_ONLY,
       Error("The option 'x' is a load time option and cannot be used at run time")},
      {CL_ERR_RANGE, Error("The value passed to the option 'x' is out of range\n")},
      {CL_ERR_MEMORY, Error("Errors in the command line options")},
      {CL_ERR_DUPLICATE, Error("Errors in the command line options")},
  };
  for (const Case &c : cases) {
    // Each row gets its own capture, so the text compared holds that row's message only.
    FdCapture err(stderr, 2);
    ReportCmdLineError(c.code, "x");
    EXPECT_EQ(err.Text(), c.err) << c.code;
  }
}

TEST_F(SwitchTest, HelpShowsTheScreenOnceWithStatusZero) {
  Outcome o = Parse({"-h", "--help"});
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(cbackupSettings.options.helpShown, 1);
  EXPECT_EQ(o.err, "");
  const std::string &help = o.out;
  size_t description = help.find("cbackup is a Corvane backup application");
  size_t usage = help.find("Usage:\ncbackup [options] [directory1 ...directoryN]");
  size_t example = help.find("Example:\ncbackup -cvf myarchive.sidf -U userid /home/mypath");
  size_t first = help.find("-c, --create");
  // These are ASSERTs because npos is the largest size_t: a missing text on the right of the
  // EXPECT_LT lines would otherwise pass as coming last.
  ASSERT_NE(description, std::string::npos) << help;
  ASSERT_NE(usage, std::string::npos) << help;
  ASSERT_NE(example, std::string::npos) << help;
  ASSERT_NE(first, std::string::npos) << help;
  EXPECT_LT(description, usage);
  EXPECT_LT(usage, example);
  EXPECT_LT(example, first);
  // The "(no)" marks rows that take a negated form; --version and --help are listed without it.
  // "--(no)no-dir-traverse" is the ordinary result for a name that begins with "no".
  for (const char *row : {"create a new archive", "-l, --(no)list-metadata", "--tape-length",
                          "--(no)no-dir-traverse", "--version", "print version of the utility",
                          "-h, --help", "print this help"})
    EXPECT_NE(help.find(row), std::string::npos) << row;
  // Hidden rows stay out; the screen appears once for both help switches.
  EXPECT_EQ(help.find("--debug"), std::string::npos);
  EXPECT_EQ(help.find("--description"), std::string::npos);
  EXPECT_EQ(help.find("--*"), std::string::npos);
  // Equal first and last positions mean one occurrence. Two npos values would be equal too, but
  // usage was already found above.
  EXPECT_EQ(help.find("Usage:"), help.rfind("Usage:"));
}

TEST_F(SwitchTest, VersionIsShownOnce) {
  // The second --version is accepted and adds no line. helpShown is set for the version as well,
  // so ParseAndCheck skips the combination check after it.
  Outcome o = Parse({"--version", "--version"});
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.out, "cbackup version 1. 2\n");
  EXPECT_EQ(cbackupSettings.options.helpShown, 1);
  Fresh();
  o = Parse({"--help", "--version"});
  EXPECT_EQ(o.rc, 0);
  // The first of the two switches wins: after the help screen the version line is left out. The
  // search is for "cbackup version" because the help itself holds "--version" and "print version
  // of the utility".
  EXPECT_EQ(o.out.find("cbackup version"), std::string::npos);
}

TEST_F(SwitchTest, ListFilesAreReadLineByLineWhole) {
  // Leading white space skipped, empty lines ignored, CR LF ends, a long
  // line and a last line without a line feed kept whole.
  std::string longPath = "/" + std::string(2000, 'p');
  // Of the six lines, the empty one and the one of three blanks yield nothing. " \t/a" becomes
  // "/a", and "/b c" loses its CR but keeps its inner blank, which leaves four items.
  std::string list = WriteFile("list", " \t/a\n\n   \n/b c\r\n" + longPath + "\n/last");
  // Three switches may read the same file, since the limit of one @-list holds for each switch and
  // not for the file. The direct value after the list is no second list and is added behind its
  // items.
  Outcome o = Parse({"--extract-dir=@" + list, "--extract-dir=/direct", "--extract-file=@" + list,
                     "--exclude-path=@" + list});
  ASSERT_EQ(o.rc, 0) << o.err;
  Strings expected{"/a", "/b c", longPath, "/last"};
  EXPECT_EQ(Items(cbackupSettings.extractDirs),
            (Strings{"/a", "/b c", longPath, "/last", "/direct"}));
  EXPECT_EQ(Items(cbackupSettings.extractFiles), expected);
  EXPECT_EQ(Items(cbackupSettings.excludePaths), expected);
  EXPECT_EQ(toolkitSettings.extractFileList, &cbackupSettings.extractFiles);
  // Although --extract-file and --extract-object share the one @-list they may use, the lines go
  // only to the switch that named it; the object list stays unset.
  EXPECT_EQ(toolkitSettings.extractObjectList, nullptr);
}

TEST_F(SwitchTest, ParseRenamePairSplitsBeforeTheNewPath) {
  struct Case {
    const char *text;
    const char *pair;  // null: refused
  };
  // The split falls on a blank whose next word is a path or a host, colon and path. In "/a  /b"
  // the first blank is followed by another blank, so the second one splits and the old name keeps
  // a trailing blank. "/a b" has a blank but no path after it and is refused.
  const Case cases[] = {
      {"/old /new", "/old -> /new"},
      {"/my old dir /new", "/my old dir -> /new"},  // blanks not before '/' stay
      {"/a host:/b", "/a -> host:/b"},              // host, colon, path
      {"/a  /b", "/a  -> /b"},                      // the blank right before '/'
      {"/a /b c\n", "/a -> /b c"},                  // one trailing newline dropped
      {"/a b", nullptr},
      {"/a ", nullptr},                             // a blank followed by nothing
      {"", nullptr},
  };
  BindCbackupSharedSwitches();
  for (const Case &c : cases) {
    // ParseRenamePair is called directly, so the settings are renewed here for each row. Otherwise
    // the pairs and the error number of one row would still be there in the next.
    ReleaseCbackupSettings();
    ResetCbackupSettings();
    int32_t rc = ParseRenamePair(c.text);
    // The flag is set for refused texts too: it records that a restore option was given, not that
    // a pair was stored.
    EXPECT_EQ(cbackupSettings.restoreOptionGiven, 1) << c.text;
    if (c.pair == nullptr) {
      EXPECT_NE(rc, 0) << c.text;
      EXPECT_EQ(cbackupSettings.options.errorMessage, 104u) << c.text;
      EXPECT_EQ(cbackupSettings.renameList, nullptr) << c.text;
    } else {
      EXPECT_EQ(rc, 0) << c.text;
      EXPECT_EQ(Renames(), Strings{c.pair}) << c.text;
    }
  }
}

TEST_F(SwitchTest, RenameFilePassesEveryLine) {
  // The lines cover LF, CR LF, a refused text in the middle and an end without a line feed.
  // Reading goes on after the refused line, so "/d /z" is still stored.
  std::string list = WriteFile("renames", "/a /x\n/b c /y\r\nbad line\n/d /z");
  Outcome o = Parse({"-r", "@" + list, "-r", "/e /w"});
  EXPECT_EQ(o.rc, 104);  // the bad line is reported, the others are kept
  // Pairs keep the order of the command line, with the file's lines in the place of its switch.
  // The accepted "/e /w" does not clear the 104 set earlier, and -r may be repeated where a second
  // -m gives 103.
  EXPECT_EQ(Renames(), (Strings{"/a -> /x", "/b c -> /y", "/d -> /z", "/e -> /w"}));
}

TEST_F(SwitchTest, MoveToBuildsOneRenameFromTheRoot) {
  // The working directory lies one level below dir_, so "../r" has a known parent to land in.
  std::string work = dir_ + "/work";
  ASSERT_EQ(system(("mkdir -p '" + work + "'").c_str()), 0);
  std::string deep = "/" + std::string(200, 'd');  // longer than the switch's text
  struct Case {
    Strings args;
    Strings renames;
  };
  // The old name is "/" and the new one ends in exactly one '/', so "/abs" and "/abs/" give the
  // same pair. The last two rows show that order matters: -m after -r adds nothing, while -m
  // before -r keeps both pairs.
  const Case cases[] = {
      {{"-m", "./restore"}, {"/ -> " + work + "/restore/"}},
      {{"-m", "../r"}, {"/ -> " + dir_ + "/r/"}},
      {{"-m", "."}, {"/ -> " + work + "/"}},
      // A name without "./" is still taken from the working directory.
      {{"-m", "restore"}, {"/ -> " + work + "/restore/"}},
      {{"-m", "/abs"}, {"/ -> /abs/"}},
      {{"-m", "/abs/"}, {"/ -> /abs/"}},
      {{"-m", deep}, {"/ -> " + deep + "/"}},
      {{"-r", "/a /b", "-m", "/m"}, {"/a -> /b"}},
      {{"-m", "/m", "-r", "/a /b"}, {"/ -> /m/", "/a -> /b"}},
  };
  for (const Case &c : cases) {
    Fresh();
    ASSERT_EQ(chdir(work.c_str()), 0);
    Outcome o = Parse(c.args);
    EXPECT_EQ(o.rc, 0) << c.args[1] << o.err;
    EXPECT_EQ(Renames(), c.renames) << c.args[1];
    EXPECT_EQ(cbackupSettings.restoreOptionGiven, 1);
  }
  // Without a working directory there is no directory to move to.
  Fresh();
  ASSERT_EQ(chdir(work.c_str()), 0);
  // The process still stands in the removed directory, where getcwd fails, so even the plain name
  // "restore" has no absolute form and is refused with 95. TearDown goes back to cwd_ before it
  // removes dir_, so later tests have a working directory again.
  ASSERT_EQ(rmdir(work.c_str()), 0);
  Outcome o = Parse({"-m", "restore"});
  EXPECT_EQ(o.rc, 95);
  EXPECT_EQ(o.err, Error("Invalid path restore"));
  EXPECT_EQ(cbackupSettings.renameList, nullptr);
}

TEST_F(SwitchTest, CheckpointNameFromValueOrFile) {
  struct Case {
    std::string content;  // of the @-list file; empty: the value itself
    const char *name;
  };
  // Only the first line of a file counts, without its CR LF, and blanks inside it stay.
  const Case cases[] = {
      {"", "/vol/dir/file"},
      {"/vol/a b\n", "/vol/a b"},
      {"/vol/no-newline", "/vol/no-newline"},  // its last character stays
      {"/vol/first\r\n/vol/second\n", "/vol/first"},
  };
  for (const Case &c : cases) {
    Fresh();
    std::string value = c.content.empty() ? c.name : "@" + WriteFile("cp", c.content);
    // "/earlier" comes first in each row to show that a later checkpoint replaces it; repeating
    // the switch is no error, unlike -T or -m.
    Outcome o = Parse({"--checkpoint", "/earlier", "--checkpoint", value});
    ASSERT_EQ(o.rc, 0) << o.err;
    ASSERT_NE(ctx_->checkpointName, nullptr);
    EXPECT_STREQ(ctx_->checkpointName, c.name);
  }
  Fresh();
  // An empty first line is refused even though "next" follows. The @-lists of the other switches
  // skip empty lines, so the two readers are not interchangeable.
  EXPECT_EQ(Parse({"--checkpoint=@" + WriteFile("cp", "\nnext\n")}).rc, 139);
}

TEST_F(SwitchTest, PathArgumentsAreCollectedInOrder) {
  Outcome o = Parse({"-c", "/a", "/b c", "-v", "rel"});
  ASSERT_EQ(o.rc, 0) << o.err;
  // The first path ends the switches: "-v" after "/b c" is stored as a name and leaves verbose at
  // 0.
  EXPECT_EQ(Items(cbackupSettings.paths), (Strings{"/a", "/b c", "-v", "rel"}));
  EXPECT_EQ(cbackupSettings.verbose, 0);  // a switch after a path is a path
  EXPECT_EQ(cbackupSettings.pathsGiven, 1);
  for (const char *action : {"-a", "-l"}) {
    Fresh();
    EXPECT_EQ(Parse({action, "/etc"}).rc, 0) << action;
    EXPECT_EQ(Items(cbackupSettings.paths), Strings{"/etc"}) << action;
  }
  Fresh();
  std::string input = WriteFile("names", "/x\n");
  ASSERT_EQ(Parse({"-c", "-T", input}).rc, 0);
  // -T alone counts as giving paths, while the list stays empty because the file's lines are not
  // put into it here. Code that needs paths must not take pathsGiven to mean that the list has
  // items.
  EXPECT_EQ(cbackupSettings.pathsGiven, 1);
  EXPECT_TRUE(Items(cbackupSettings.paths).empty());
}

TEST_F(SwitchTest, PasswordIsHiddenInEveryForm) {
  struct Case {
    Strings args;
    size_t index;  // of the argument that held the password
    const char *shown;
  };
  // With an attached value only the part after the switch is masked, so "-cvPsecret" keeps "-cvP".
  // With a separate value the whole next argument is. "--PASSWORD" is accepted as well, so long
  // names match in either case.
  const Case cases[] = {
      {{"-Psecret"}, 1, "-Pxxxxxx"},
      {{"-P", "secret"}, 2, "xxxxxx"},
      {{"--password=secret"}, 1, "--password=xxxxxx"},
      {{"--PASSWORD", "secret"}, 2, "xxxxxx"},
      {{"-cvPsecret", "/a"}, 1, "-cvPxxxxxx"},
      {{"-cvP", "secret", "/a"}, 2, "xxxxxx"},
  };
  for (const Case &c : cases) {
    Fresh();
    ASSERT_EQ(Parse(c.args).rc, 0) << c.args[0];
    // The stored password is intact while argv is masked, so it has to be copied out before the
    // argument is overwritten.
    EXPECT_STREQ(cbackupSettings.password, "secret") << c.args[0];
    EXPECT_EQ(Argument(c.index), c.shown) << c.args[0];
  }
  // The whole buffer is compared, not just the string, so bytes left behind a leading zero would
  // show. TearDown releases once more without a reset in between, so ReleaseCbackupSettings has to
  // bear two calls in a row.
  ReleaseCbackupSettings();
  const char zeros[CBACKUP_PASSWORD_SIZE] = {};
  EXPECT_EQ(memcmp(cbackupSettings.password, zeros, sizeof(zeros)), 0);
}

// These texts are shortened and the parse still returns 0 with no message, unlike an archive name
// or a -T name of similar length, which are refused with 95 and 101. The expected lengths are what
// remains of 600, 40 and 200 characters.
TEST_F(SwitchTest, TextsLongerThanTheirSwitchAreCut) {
  Outcome o = Parse({"-R", std::string(600, 'h'), "--usecodeset", std::string(40, 'c'),
                     "--target-type", std::string(200, 't')});
  ASSERT_EQ(o.rc, 0) << o.err;
  EXPECT_EQ(strlen(toolkitSettings.remoteHost), 511u);
  EXPECT_EQ(strlen(cbackupSettings.codeSet), 19u);
  EXPECT_EQ(strlen(cbackupSettings.targetType), 127u);
}

}  // namespace
}  // namespace cbackup_test
