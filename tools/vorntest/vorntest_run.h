// vorntest_run.h: the measurement run: for each pass the agent is found,
// logged in to, its scan types, resources and name spaces are shown, and
// every data set of each resource is opened, read and closed with each call
// timed. The data read is thrown away.
//
// Single-threaded. The signal handler only sets vorntestInterrupted; the
// main flow stops at the next read or data set, finishes what it holds and
// leaves the screen.

#ifndef TOOLS_VORNTEST_VORNTEST_RUN_H_
#define TOOLS_VORNTEST_VORNTEST_RUN_H_

#include <signal.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "krvut_strings.h"
#include "scan_records.h"

// The result of a data-set loop that was stopped (by Ctrl-C or SIGTERM, or
// because no read buffer could be had).
#define VORNTEST_STOPPED 27u
#define VORNTEST_MAX_RESOURCES 256u

// Exit status of a run: 0 when every pass logged in and measured (or the
// run was stopped by the user), 1 when the set-up was refused, 2 when a
// pass found no agent or could not log in.
#define VORNTEST_STATUS_REFUSED 1
#define VORNTEST_STATUS_NO_LOGIN 2

extern volatile sig_atomic_t vorntestInterrupted;

// The agent a pass works with and what its login found out.
struct RunState {
  uint32_t connection;
  std::string agentName;
  int32_t nameSpace;      // 0 for Talvex agents, 2 for Linux ones
  bool linuxAgent;        // a Linux file system (not a cluster)
  bool linuxCluster;
  bool directoryTarget;
  std::string targetName;
  uint16_t reverseOrder;
  QZKRString *separator1;
  QZKRString *separator2;
  bool utf8;
  bool firstResource;     // of the whole run
  bool connected;         // an agent connection was ever made
  int32_t passesDone;
  ScanControl scanControl;
  std::vector<std::string> resources;
  std::string nameSpaceLine;
  bool loginFailed;       // some pass found no agent or was refused
  std::string lastFailure;  // why, shown again once the screen has ended
};

extern RunState runState;

// The program: the set-up, then the passes. The exit status.
int RunTest(int argc, char **argv);

// The absolute form of a path relative to the working directory ("." is
// the directory; "./x" the directory and "/x"; each leading ".." drops one
// component, the root staying). A new string; null when the working
// directory cannot be read.
char *ResolveRelativePath(const char *path);

// Runs every data set of the scan begun with `sequence` (*info and *names
// hold the first data set's), then shows the final figures and writes the
// files: 0, VORNTEST_STOPPED or the failing close's code. startTime is the
// timer when the scan began. *scanEnded is true when the scan ran to its end
// (the agent then has ended it); otherwise the caller ends it.
uint32_t RunDataSets(uint32_t connection, uint32_t *sequence, ScanInformation **info,
                     void **names, uint64_t startTime, const char *resource,
                     const char *path, bool *scanEnded);

// Opens (mode 128), reads and closes one data set, timing each call.
uint32_t MeasureDataSet(uint32_t connection, uint32_t sequence, void *buffer,
                        uint32_t bufferSize, bool nameKnown, const char *name, bool directory);

// The resource's extensions (mount options and type, volume statistics,
// unsupported backup options), unless --pres.
void ShowResourceInformation(uint32_t connection, const char *resource);
// The name spaces of the resource into runState.nameSpaceLine, with their
// separators; sets the UTF-8 flag when the agent offers UTF-8 names. false
// when no name space's information could be fetched.
bool ShowNameSpaces(uint32_t connection, const char *resource);

// The figures and files at the end of a resource's data sets.
void FinishResource(const char *resource, const char *path, uint64_t elapsedSeconds);

#endif  // TOOLS_VORNTEST_VORNTEST_RUN_H_
