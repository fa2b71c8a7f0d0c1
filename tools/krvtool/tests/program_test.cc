// program_test.cc: the krvtool program run as a process with real
// arguments and a controlled environment: exit status, standard output
// and standard error.

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

using krv_test::ProgramRun;

// The variables the program reads, which the test's own environment must
// not hand down.
const std::vector<std::string> kDropped = {"USER=", "user=", "LC_", "LANG=", "USER_PASSWORD_"};

// krvtool in the test's environment without the variables it reads, plus
// the given ones.
ProgramRun RunKrvtool(const std::vector<std::string> &args,
                      const std::vector<std::string> &extraEnv) {
  // The variables are dropped first and the given ones added, so a USER or locale set where the
  // tests run cannot change a result.
  return krv_test::RunProgram(KRVTOOL_PATH, args, krv_test::ChildEnvironment(kDropped, extraEnv));
}

// No USER is set here, so the user name has to come from -U; with kUtf8WithUser it comes from the
// environment instead.
const std::vector<std::string> kUtf8 = {"LC_ALL=C.UTF-8"};
const std::vector<std::string> kUtf8WithUser = {"LC_ALL=C.UTF-8", "USER=tester"};

struct ProgramCase {
  std::vector<std::string> args;
  std::vector<std::string> env;
  int status;
  std::string err;  // exact standard error
};

const char kTryHelp[] = "krvtool: Try 'krvtool --help' for more options\n";
// Without a daemon on this machine its agent cannot be found: message 32
// with the host name, and no address retries.
std::string NoAgentHere() {
  // At most 300 bytes are written into 301 zeroed ones, so the name is terminated even if
  // gethostname cuts it.
  char host[301] = {};
  gethostname(host, 300);
  return std::string("krvtool: Unable to retrieve the Target Service Name list from ") + host +
         ". Ensure PELK is running and VORN is loaded.\nIf a Cluster resource, ensure vornfs is "
         "loaded with cluster enabled.\n";
}

// A process status keeps only the low eight bits, so a result of -1 arrives as 255 and -13 as 256
// - 13 = 243. The rows with bad switches give no user name and still report the switch, which
// shows that the parse ends the run before the user is checked. Status 32 means that the command
// line was accepted and the run got as far as looking for the agent.
TEST(KrvtoolProgram, ExitStatusAndMessages) {
  const std::string kNoAgent = NoAgentHere();
  const ProgramCase cases[] = {
      {{"--listfiles=/srv/data", "-U", "root"}, kUtf8, 32, kNoAgent},
      {{"--finddiff=/src dir /dst", "--print-deleted-paths"}, kUtf8WithUser, 32, kNoAgent},
      {{},
       kUtf8WithUser,
       255,
       "krvtool: No actions specified. Need either --listfiles,  --list-extensions or --finddiff "
       "or --list-cluster-volumes\n"},
      {{"--listfiles=/a", "--finddiff=/a /b"},
       kUtf8WithUser,
       255,
       "krvtool: Cannot specify --listfiles and --finddiff options together\n"},
      {{"--listfiles=/a"},
       kUtf8,
       255,
       std::string("krvtool: user name (option -U) not specified\n") + kTryHelp},
      {{"--listfiles=/a", "--accessed-before=32-1-2020"},
       kUtf8WithUser,
       255,
       "krvtool: Invalid Date And Time format for --accessed-before\n"},
      {{"--nosuch"},
       kUtf8,
       256 - 13,
       std::string("krvtool: The option 'nosuch' is not a valid option\n") + kTryHelp},
      {{"--listfiles="}, kUtf8, 19, "krvtool: The option '--listfiles' requires argument(s)\n"},
      {{"--finddiff=one two"}, kUtf8, 52, "krvtool: invalid argument\n"},
      {{"--listfiles=/a"}, {"LC_ALL=xx_XX.NOSUCH"}, 17, "krvtool: failed to initialize\n"},
  };
  for (const ProgramCase &c : cases) {
    // The first argument names the row in a failure message; the row without arguments needs a
    // text of its own, since args[0] does not exist there.
    std::string label = c.args.empty() ? "<no arguments>" : c.args[0];
    ProgramRun run = RunKrvtool(c.args, c.env);
    EXPECT_EQ(run.status, c.status) << label << "\n" << run.err;
    EXPECT_EQ(run.err, c.err) << label;
    EXPECT_EQ(run.out, "") << label;
  }
}

TEST(KrvtoolProgram, HelpGoesToStandardOutputWithStatusZero) {
  ProgramRun run = RunKrvtool({"--help"}, kUtf8);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // rfind with start 0 can match only at the beginning, so this checks that nothing is printed
  // before the description.
  EXPECT_EQ(run.out.rfind("krvtool is a Corvane utility", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("-o, --output-file"), std::string::npos);
}

TEST(KrvtoolProgram, OutputFileIsCreatedWhileTheSwitchesAreRead) {
  char dir[] = "/tmp/krvtool_out_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string out = std::string(dir) + "/list.txt";
  std::string list = std::string(dir) + "/paths";
  // The temporary stream closes at the end of the statement, so the program finds the complete
  // list. Its last line has no line feed.
  std::ofstream(list) << "/a\n/b";
  ProgramRun run = RunKrvtool({"--listfiles=@" + list, "-o", out, "-U", "root"}, kUtf8);
  // The run ends with 32 before anything is listed, yet the output file must exist.
  EXPECT_EQ(run.status, 32) << run.err;
  struct stat st;
  EXPECT_EQ(stat(out.c_str(), &st), 0);
  // rmdir removes only an empty directory, so both files have to go first.
  unlink(out.c_str());
  unlink(list.c_str());
  rmdir(dir);
}

}  // namespace
