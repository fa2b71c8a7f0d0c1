// config_file_test.cc: the configuration-file reader (syntax, CRLF, long
// and binary lines, the catch-all rest), its errors, and the writer's
// round trip.

#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>

#include "test_support.h"

namespace optlib_test {
namespace {

// Feeds small configuration files through the option library and compares the variables, handler
// log and error text that result, then has the library write such a file and reads it back. The
// reading tests share the global v: kTable holds the addresses of its members, so the library
// stores straight into it, while RecordingHandler logs handler calls in g_log. Process keeps the
// order these tests rely on: write the file, restart the library, register the table, reset v and
// the log, then read. The writer test makes its round trip in the same way with w and
// kWriterTable.
struct Vars {
  uint16_t q;
  int32_t vv;
  char debugFile[1023];
  uint16_t flag;
  uint32_t level;
  int32_t opt;
  int32_t hidden;
} v;

// Names appear in a file without their dashes, so "v:5" reaches the -v row. The field after the
// variable's address is the buffer size in the string row, but in the --level row it and the next
// one are the range, 1 to 32. The --* row takes names that no other row matches.
const CmdLineSwitch kTable[] = {
    {"-q", nullptr, CL_BOOLEAN, nullptr, &v.q, 0, 0, 0, 0, 0},
    {"-v", nullptr, CL_VALUE | CL_INT, nullptr, &v.vv, 0, 0, 0, 0, 0},
    {"-w", nullptr, CL_SWITCH, RecordingHandler, nullptr, 0, 0, 0, 0, 0},
    {nullptr, "--DebugFileName", CL_VALUE | CL_STRING, nullptr, v.debugFile, sizeof(v.debugFile),
     0, 0, 0, 0},
    {nullptr, "--flag", CL_BOOLEAN, nullptr, &v.flag, 0, 0, 0, 0, 0},
    {nullptr, "--level", CL_VALUE | CL_UINT | CL_RANGE, nullptr, &v.level, 1, 32, 0, 0, 0},
    {nullptr, "--opt", CL_OPTIONAL_VALUE | CL_INT, nullptr, &v.opt, 0, 0, 0, 0, 0},
    {nullptr, "--hidden", CL_VALUE | CL_INT | CL_HIDDEN | CL_STARTUP_ONLY, nullptr, &v.hidden, 0, 0,
     0, 0, 0},
    {nullptr, "--*", CL_SWITCH | CL_HIDDEN, RecordingHandler, nullptr, 0, 0, 0, 0, 0},
    {nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
};

// The two non-zero starting values are markers. A flag of 7 is neither the 0 nor the 1 that a
// Boolean row stores, so a test can tell "untouched" from "disabled"; opt at -1 shows that a bare
// "opt" line leaves no other number behind.
void ResetVars() {
  memset(&v, 0, sizeof(v));
  v.flag = 7;
  v.opt = -1;
}

class ConfigFileTest : public OptLibTest {
 protected:
  // Writes content, starts the library on it and processes it.
  CmdLineResult Process(const std::string &content, uint32_t flags = 0) {
    std::string path = dir_.Write("test.conf", content);
    // The restart empties the registry. Without it the second call within one test would register
    // kTable twice and be refused for duplicate names.
    Start(path);
    EXPECT_EQ(CmdLineRegisterSwitches(kTable), 0);
    ResetVars();
    g_log.Clear();
    return CmdLineProcessDataByFile(flags);
  }
  std::string CatchAllText() const {
    for (size_t i = 0; i < g_log.names.size(); ++i)
      if (g_log.names[i] == "--*") return g_log.values[i];
    return "<not called>";
  }
  // Lives as long as one test, so repeated Process calls overwrite the same test.conf inside it.
  ScratchDir dir_;
};

// One file and its outcome. The optionText is compared just for a non-zero code, and check may be
// null when the code alone decides.
struct FileCase {
  const char *what;
  std::string content;
  int32_t code;
  const char *optionText;
  std::function<bool()> check;
};

TEST_F(ConfigFileTest, Lines) {
  // The first colon or equals sign on a line separates name from value: "DebugFileName=/a:b" gives
  // "/a:b", and "DebugFileName:x=y" gives "x=y". Short rows are looser than long ones: "q:disable"
  // still stores 1, whereas "flag:disable" stores 0 and "flag:yes" is an error.
  const std::vector<FileCase> cases = {
      {"empty file", "", 0, nullptr, [] { return g_log.names.empty(); }},
      {"comments only", "# a\n\n  \t\n   # b\n", 0, nullptr, [] { return g_log.names.empty(); }},
      {"colon", "DebugFileName:/a/b\n", 0, nullptr, [] { return strcmp(v.debugFile, "/a/b") == 0; }},
      {"equals", "DebugFileName=/a/b\n", 0, nullptr, [] { return strcmp(v.debugFile, "/a/b") == 0; }},
      // Used to split at the colon inside the value.
      {"equals before colon", "DebugFileName=/a:b\n", 0, nullptr,
       [] { return strcmp(v.debugFile, "/a:b") == 0; }},
      {"colon before equals", "DebugFileName:x=y\n", 0, nullptr,
       [] { return strcmp(v.debugFile, "x=y") == 0; }},
      {"blanks round separator", "  DebugFileName \t:  spaced value \t\n", 0, nullptr,
       [] { return strcmp(v.debugFile, "spaced value") == 0; }},
      {"CRLF value, other case", "debugfilename:v\r\n", 0, nullptr,
       [] { return strcmp(v.debugFile, "v") == 0; }},
      // Used to read the name as "flag\r\n" and hand it to the catch-all.
      {"CRLF bare name", "flag\r\n", 0, nullptr, [] { return v.flag == 1; }},
      {"LF bare name", "flag\n", 0, nullptr, [] { return v.flag == 1; }},
      {"form feed ends the value", "DebugFileName:ab\fcd\n", 0, nullptr,
       [] { return strcmp(v.debugFile, "ab") == 0; }},
      {"disable", "flag:DiSaBlE\n", 0, nullptr, [] { return v.flag == 0; }},
      {"enable", "flag = Enable\n", 0, nullptr, [] { return v.flag == 1; }},
      {"other word on a Boolean", "flag:yes\n", CL_ERR_NO_VALUE_ALLOWED, "flag", nullptr},
      {"value missing", "level:\n", CL_ERR_VALUE_REQUIRED, "level", nullptr},
      {"out of range", "level:40\n", CL_ERR_RANGE, "level", nullptr},
      {"short value missing", "v:\n", CL_ERR_VALUE_REQUIRED, "v", nullptr},
      {"short value, no final LF", "v:5", 0, nullptr, [] { return v.vv == 5; }},
      {"short plain ignores value", "w:ignored\n", 0, nullptr,
       [] { return g_log.names.size() == 1 && g_log.values[0] == "<none>"; }},
      {"short Boolean on whatever follows", "q:disable\n", 0, nullptr, [] { return v.q == 1; }},
      {"optional without value", "opt\n", 0, nullptr, [] { return v.opt == -1; }},
      {"optional with value", "opt:3\n", 0, nullptr, [] { return v.opt == 3; }},
      {"start-up-only and hidden rows accepted", "hidden:4\n", 0, nullptr,
       [] { return v.hidden == 4; }},
      {"empty name skipped", ":value\n=x\nflag\n", 0, nullptr, [] { return v.flag == 1; }},
      {"quotes stripped", "DebugFileName:'a b'\n", 0, nullptr,
       [] { return strcmp(v.debugFile, "a b") == 0; }},
      {"error stops, earlier lines kept", "flag\nlevel:99\nv:3\n", CL_ERR_RANGE, "level",
       [] { return v.flag == 1 && v.vv == 0; }},
  };
  for (const FileCase &c : cases) {
    SCOPED_TRACE(c.what);
    CmdLineResult r = Process(c.content);
    EXPECT_EQ(r.code, c.code);
    // Successful cases carry a null optionText, which must not be compared with a std::string.
    if (c.code != 0) {
      EXPECT_EQ(OptionText(), c.optionText);
    }
    // Calling an empty std::function would throw, so cases without a check are skipped here.
    if (c.check) {
      EXPECT_TRUE(c.check());
    }
  }
}

TEST_F(ConfigFileTest, UnknownNameHandsTheRestToCatchAll) {
  const std::vector<FileCase> cases = {
      {"rest verbatim", "flag\nunknown : 1\nlevel:3\n# c\n\n  padded  \n", 0, nullptr,
       [] { return v.flag == 1 && v.level == 0; }},
      {"disable word on unknown", "mystery:disable\n", 0, nullptr, nullptr},
      {"enable word on unknown", "mystery:ENABLE\n", 0, nullptr, nullptr},
      {"CRLF rest keeps its CR", "zz\r\nflag\r\n", 0, nullptr, [] { return v.flag == 7; }},
  };
  // Matched to the cases by index. The unknown line is rebuilt as name, colon and value without
  // the blanks, and the rest follows with each line feed turned into a space. That is why four
  // blanks stand before "padded": one for the end of "# c", one for the empty line and two of its
  // own. A disable word becomes the prefix "no" instead.
  const char *expected[] = {
      "unknown:1 level:3 # c    padded   ",
      "nomystery ",
      "mystery ",
      "zz flag\r ",
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_EQ(Process(cases[i].content).code, 0);
    EXPECT_EQ(CatchAllText(), expected[i]);
    // The rest of the file arrives as one value text, not as remaining arguments.
    EXPECT_EQ(g_log.remainingCounts.back(), 0);
    if (cases[i].check) {
      EXPECT_TRUE(cases[i].check());
    }
  }
}

TEST_F(ConfigFileTest, LongAndBinaryLinesNeverOverrun) {
  // A 3,000-character line is read as 2,047 characters and the rest.
  std::string value(3000 - 14, 'p');
  // The prefix "DebugFileName:" has 14 characters, which makes the line exactly 3,000 long. The
  // first piece fills debugFile up to its 1,022 usable characters without an error. The other 953
  // characters count as a new line with an unknown name, so they go to the catch-all and take the
  // "flag" line with them.
  ASSERT_EQ(Process("DebugFileName:" + value + "\nflag\n").code, 0);
  EXPECT_EQ(strlen(v.debugFile), sizeof(v.debugFile) - 1);
  EXPECT_EQ(CatchAllText(), std::string(3000 - 2047, 'p') + " flag ");

  // NUL and high bytes: the text up to the NUL is the line.
  static const char kBinary[] = "flag\0garbage\nlevel:3\n\x01\x02\xff:\x80\n";
  // The explicit length keeps the embedded NUL, where building from the pointer alone would stop
  // after "flag". The literal's own terminator is left out.
  std::string binary(kBinary, sizeof(kBinary) - 1);
  ASSERT_EQ(Process(binary).code, 0);
  EXPECT_EQ(v.flag, 1);
  EXPECT_EQ(v.level, 3u);
  EXPECT_EQ(CatchAllText(), "\x01\x02\xff:\x80 ");

  std::string noise;
  // The noise is the same on every run. As 7919 is odd, each stretch of 256 characters holds every
  // byte value once, line feeds and NULs included. The largest product, 19999 * 7919, still fits
  // an int.
  for (int i = 0; i < 20000; ++i) noise += static_cast<char>((i * 7919) & 0xFF);
  CmdLineResult r = Process(noise);
  // What the noise means is left open; the call just has to return with zero or a negative code.
  EXPECT_TRUE(r.code == 0 || r.code < 0);
}

TEST_F(ConfigFileTest, FileErrors) {
  Start(dir_.File("missing.conf"));
  EXPECT_EQ(CmdLineProcessDataByFile(0).code, CL_ERR_CONFIG_FILE);
  Start("");
  EXPECT_EQ(CmdLineProcessDataByFile(0).code, CL_ERR_CONFIG_FILE);
  // File("") yields the scratch directory's path with a trailing slash.
  Start(dir_.File(""));  // a directory
  EXPECT_EQ(CmdLineProcessDataByFile(0).code, CL_ERR_CONFIG_FILE);
  Start("/dev/zero");  // would never end
  EXPECT_EQ(CmdLineProcessDataByFile(0).code, CL_ERR_CONFIG_FILE);
  CmdLineDeInit();
  EXPECT_EQ(CmdLineProcessDataByFile(0).code, CL_ERR_NOT_INITIALISED);
  // CmdLineConfigure sets the path; CmdLineInit replaces it.
  std::string path = dir_.Write("set.conf", "flag\n");
  // Starting with an empty path means that the successful read below can come only from the path
  // given to CmdLineConfigure. The table is registered after the start because a start empties the
  // registry.
  Start("");
  ASSERT_EQ(CmdLineRegisterSwitches(kTable), 0);
  ASSERT_EQ(CmdLineConfigure(1, path.c_str()), 0);
  ResetVars();
  EXPECT_EQ(CmdLineProcessDataByFile(0).code, 0);
  EXPECT_EQ(v.flag, 1);
}

TEST_F(ConfigFileTest, UnreadableFileGives7) {
  // The test is one of read permission for the real user, so it runs as an
  // ordinary user; under root a child drops to "nobody" first.
  std::string path = dir_.Write("secret.conf", "flag\n");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  // mkdtemp creates the directory for its owner alone. Opening it to others lets the child reach
  // the file, so that the refusal comes from the file's own mode.
  ASSERT_EQ(chmod(dir_.File("").c_str(), 0755), 0);
  // Dropping root cannot be undone, so it happens in a child and the test process keeps its
  // rights.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group has to change first, since after setuid the process may no longer change it. Exit
    // status 2 tells a failed drop from a wrong result code, which gives 1.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    Start(path);
    // _exit skips destructors and exit handlers; a normal return would let the child delete the
    // scratch directory and carry on with the test run.
    _exit(CmdLineProcessDataByFile(0).code == CL_ERR_CONFIG_FILE ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit status has a meaning only after a normal exit, so a child killed by a signal fails
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- writer ----

struct AllTypes {
  uint16_t on, off, shortOn, shortOff;
  char c;
  uint8_t uc;
  int8_t sc;
  uint16_t us;
  int16_t ss;
  uint32_t ui;
  int32_t si;
  uint64_t ul, ull;
  int64_t sl, sll;
  char text[16];
  // Also the target of the --notype row, which has no value type.
  int32_t hidden;
  uint32_t hui;
  int32_t hsi;
  int8_t hsc;
  uint64_t hull;
  int64_t hsll;
} w;

// The writer follows the order of these rows, so moving one changes the expected text in the test
// below.
const CmdLineSwitch kWriterTable[] = {
    {nullptr, "--help", CL_HELP, nullptr, nullptr, 0, 0, 1, 0, 0},
    {nullptr, "--on", CL_BOOLEAN, nullptr, &w.on, 0, 0, 4, 0, 0},
    {nullptr, "--off", CL_BOOLEAN, nullptr, &w.off, 0, 0, 0, 0, 0},
    {"-s", nullptr, CL_BOOLEAN, nullptr, &w.shortOn, 0, 0, 0, 0, 0},
    {"-t", nullptr, CL_BOOLEAN, nullptr, &w.shortOff, 0, 0, 0, 0, 0},
    {nullptr, "--plain", CL_SWITCH | CL_RUNTIME_ONLY, nullptr, nullptr, 0, 0, 5, 0, 0},
    {nullptr, "--c", CL_VALUE | CL_CHAR, nullptr, &w.c, 0, 0, 0, 0, 0},
    {nullptr, "--uc", CL_VALUE | CL_UCHAR, nullptr, &w.uc, 0, 0, 0, 0, 0},
    {nullptr, "--sc", CL_VALUE | CL_SCHAR, nullptr, &w.sc, 0, 0, 0, 0, 0},
    {nullptr, "--us", CL_VALUE | CL_USHORT, nullptr, &w.us, 0, 0, 0, 0, 0},
    {nullptr, "--ss", CL_VALUE | CL_SHORT, nullptr, &w.ss, 0, 0, 0, 0, 0},
    {nullptr, "--ui", CL_VALUE | CL_UINT, nullptr, &w.ui, 0, 0, 0, 0, 0},
    {nullptr, "--si", CL_VALUE | CL_INT, nullptr, &w.si, 0, 0, 0, 0, 0},
    {nullptr, "--ul", CL_VALUE | CL_ULONG, nullptr, &w.ul, 0, 0, 0, 0, 0},
    {nullptr, "--ull", CL_VALUE | CL_ULONGLONG, nullptr, &w.ull, 0, 0, 0, 0, 0},
    {nullptr, "--sl", CL_VALUE | CL_LONG, nullptr, &w.sl, 0, 0, 0, 0, 0},
    {nullptr, "--sll", CL_VALUE | CL_LONGLONG, nullptr, &w.sll, 0, 0, 0, 0, 0},
    {nullptr, "--text", CL_VALUE | CL_STRING, nullptr, w.text, sizeof(w.text), 0, 0, 0, 0},
    {nullptr, "--hidden", CL_VALUE | CL_INT | CL_HIDDEN, nullptr, &w.hidden, 0, 0, 0, 0, 0},
    {nullptr, "--hui", CL_VALUE | CL_UINT | CL_HEX, nullptr, &w.hui, 0, 0, 0, 0, 0},
    {nullptr, "--hsi", CL_VALUE | CL_INT | CL_HEX, nullptr, &w.hsi, 0, 0, 0, 0, 0},
    {nullptr, "--hsc", CL_VALUE | CL_SCHAR | CL_HEX, nullptr, &w.hsc, 0, 0, 0, 0, 0},
    {nullptr, "--hull", CL_VALUE | CL_ULONGLONG | CL_HEX, nullptr, &w.hull, 0, 0, 0, 0, 0},
    {nullptr, "--hsll", CL_VALUE | CL_LONGLONG | CL_HEX, nullptr, &w.hsll, 0, 0, 0, 0, 0},
    {nullptr, "--notype", CL_VALUE, nullptr, &w.hidden, 0, 0, 0, 0, 0},
    {nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
};

// Most numbers lie beyond the signed range of their width or near a limit, so a conversion through
// too narrow or wrongly signed a type shows up: 200 does not fit a signed char, nor 4000000000 an
// int.
void SetSample(AllTypes *t) {
  *t = AllTypes{};
  t->on = 1;
  t->shortOn = 1;
  t->c = 'Z';
  t->uc = 200;
  t->sc = -100;
  t->us = 65000;
  t->ss = -30000;
  t->ui = 4000000000u;
  t->si = -2000000000;
  t->ul = UINT64_MAX;
  t->ull = 18000000000000000000ull;
  t->sl = INT64_MIN + 1;
  t->sll = -5;
  // A line feed inside a value would split it over two lines of the file; the writer is expected
  // to put a space in its place.
  strcpy(t->text, "two\nlines");
  t->hidden = 99;
  t->hui = 0xDEADBEEF;
  t->hsi = -31;
  t->hsc = -5;
  t->hull = 0xFEDCBA9876543210ull;
  t->hsll = -2;
}

TEST_F(ConfigFileTest, WrittenFileReadsBackEveryValue) {
  std::string path = dir_.File("round.conf");
  Start(path);
  ASSERT_EQ(CmdLineRegisterSwitches(kWriterTable), 0);
  SetSample(&w);
  char prog[] = "prog";
  char *argv[] = {prog, nullptr};
  // With no arguments besides the program name, the values set by SetSample are what gets written.
  ASSERT_EQ(CmdLineProcessData(1, argv, CL_PROCESS_STARTUP | CL_PROCESS_WRITE_CONFIG).code, 0);
  // Each row that is not hidden gives a "#" line with its help text, bare where the number has
  // none, and then its value. A short Boolean that is off is written as the comment "#t", because
  // any "t" line would switch it on when read. Negative hexadecimal values appear in two's
  // complement, with hsc widened to 32 bits: -5 becomes fffffffb. The last "#" belongs to
  // --notype, which has no value line.
  const std::string expected =
      "#Turn it on.\non:enable\n"
      "#\noff:disable\n"
      "#\ns\n"
      "#\n#t\n"
      "#Tab\there and new line.\n"
      "#\nc:Z\n#\nuc:200\n#\nsc:-100\n#\nus:65000\n#\nss:-30000\n"
      "#\nui:4000000000\n#\nsi:-2000000000\n"
      "#\nul:18446744073709551615\n#\null:18000000000000000000\n"
      "#\nsl:-9223372036854775807\n#\nsll:-5\n"
      "#\ntext:two lines\n"
      "#\nhui:deadbeef\n#\nhsi:ffffffe1\n#\nhsc:fffffffb\n"
      "#\nhull:fedcba9876543210\n#\nhsll:fffffffffffffffe\n"
      "#\n";
  EXPECT_EQ(ReadFile(path), expected);

  // Read back into cleared variables: every written value returns.
  AllTypes want = w;
  w = AllTypes{};
  // Neither the sample's 99 nor a cleared 0, so any store to hidden would be noticed.
  w.hidden = 1;
  ASSERT_EQ(CmdLineProcessDataByFile(CL_PROCESS_STARTUP).code, 0);
  EXPECT_EQ(w.on, 1);
  EXPECT_EQ(w.off, 0);
  EXPECT_EQ(w.shortOn, 1);
  EXPECT_EQ(w.shortOff, 0);
  EXPECT_EQ(w.c, want.c);
  EXPECT_EQ(w.uc, want.uc);
  EXPECT_EQ(w.sc, want.sc);
  EXPECT_EQ(w.us, want.us);
  EXPECT_EQ(w.ss, want.ss);
  EXPECT_EQ(w.ui, want.ui);
  EXPECT_EQ(w.si, want.si);
  EXPECT_EQ(w.ul, want.ul);  // used to saturate at INT64_MAX
  EXPECT_EQ(w.ull, want.ull);
  EXPECT_EQ(w.sl, want.sl);
  EXPECT_EQ(w.sll, want.sll);
  EXPECT_STREQ(w.text, "two lines");
  EXPECT_EQ(w.hidden, 1);  // hidden rows are not written
  EXPECT_EQ(w.hui, want.hui);
  EXPECT_EQ(w.hsi, want.hsi);
  // The eight digits fffffffb have to come back as -5 in a single byte.
  EXPECT_EQ(w.hsc, want.hsc);
  EXPECT_EQ(w.hull, want.hull);
  EXPECT_EQ(w.hsll, want.hsll);
}

}  // namespace
}  // namespace optlib_test
