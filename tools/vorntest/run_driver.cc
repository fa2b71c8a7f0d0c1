// run_driver.cc: vorntest's passes. Each pass finds the agent, logs in,
// shows the scan types, resources and name spaces, and runs a scan of every
// resource to back up through the timed data-set loop; between passes the
// connection is released.

#include <curses.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "charconv.h"
#include "client_names.h"
#include "krv_wire_client.h"
#include "krvut_names.h"
#include "relative_path.h"
#include "vorntest_command_line.h"
#include "vorntest_login.h"
#include "vorntest_measure.h"
#include "vorntest_report.h"
#include "vorntest_run.h"
#include "vorntest_screen.h"
#include "vorntest_settings.h"

volatile sig_atomic_t vorntestInterrupted = 0;
RunState runState;

namespace {

constexpr uint32_t kFileSystemScanType = 0x2000;
constexpr int32_t kResourceNameSpace = -2;
constexpr int kScanTypeTexts = 32;
constexpr int kBackingUpWidth = 50;

enum class AgentKind { kNone, kTalvex, kLinux, kTalvexCluster, kLinuxCluster, kDirectory };

void OnTerminate(int) { vorntestInterrupted = 1; }

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnTerminate;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a prompt waiting for a key returns, so the run sees the
  // flag at once.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Waits `seconds`, in short steps so that an interrupt is seen at once.
void Pause(int seconds) {
  for (int i = 0; i < seconds * 10 && !vorntestInterrupted; ++i) usleep(100000);
}

void ResetScanControl(ScanControl *c) {
  *c = ScanControl{};
  c->bufferSize = SCAN_CONTROL_SIZE;
  c->controlSize = 61;
  c->createSkippedDataSetsFile = 1;
  c->scanChildNameSpace = -1;
  c->returnNameSpace = -1;
}

// The kind of agent a listed name is, under the switches of this run.
AgentKind KindOf(const char *name) {
  const VorntestSettings &s = vorntestSettings;
  bool plain = !s.cluster && !s.directoryService;
  if (plain && strstr(name, ".Talvex File System") != nullptr) return AgentKind::kTalvex;
  if (plain && strstr(name, ".Linux File System") != nullptr) return AgentKind::kLinux;
  if (s.cluster && strstr(name, ".Talvex Cluster File System") != nullptr)
    return AgentKind::kTalvexCluster;
  if (s.cluster && strstr(name, ".Linux Cluster File System") != nullptr)
    return AgentKind::kLinuxCluster;
  if (s.directoryService && strstr(name, ".Corvane Directory") != nullptr)
    return AgentKind::kDirectory;
  return AgentKind::kNone;
}

// Lists the agents of the server and takes the first that fits.
void ChooseAgent() {
  VorntestSettings &s = vorntestSettings;
  RunState &r = runState;
  r.agentName.clear();
  char pattern[VORNTEST_SERVER_SIZE + 2];
  snprintf(pattern, sizeof(pattern), "%s.*", s.serverName);
  QZKRList *agents = nullptr;
  if (QZKRListVORNs(pattern, &agents) != 0) {
    Report("Failed to list VORNs");
    ErrorLog("Failed to list VORNs\n");
    return;
  }
  Report("VORN LIST:");
  for (const QZKRListEntry *e = QZKRGetListHead(agents); e != nullptr; e = e->next)
    if (e->name != nullptr) Report("  %s", e->name);
  for (const QZKRListEntry *e = QZKRGetListHead(agents); e != nullptr; e = e->next) {
    AgentKind kind = e->name != nullptr ? KindOf(e->name) : AgentKind::kNone;
    if (kind == AgentKind::kNone) continue;
    r.agentName = e->name;
    r.linuxAgent = kind == AgentKind::kLinux;
    r.linuxCluster = kind == AgentKind::kLinuxCluster;
    r.directoryTarget = kind == AgentKind::kDirectory;
    r.nameSpace = kind == AgentKind::kLinux || kind == AgentKind::kLinuxCluster ? 2 : 0;
    if (kind != AgentKind::kDirectory) r.scanControl.scanType |= kFileSystemScanType;
    if ((kind == AgentKind::kTalvex) && !s.volumeGiven) strcpy(s.volume, "SYS:");
    if (kind == AgentKind::kLinux) strcpy(s.volume, "/");
    if (kind == AgentKind::kLinuxCluster && s.path[0] != '\0') {
      strcpy(s.volume, "/");
      s.allResources = false;
    }
    break;
  }
  if (QZKRFreeNameList(agents) != 0) Report("Failed to free VORN list");
}

// The resource names the pass backs up when the switches name all of them:
// volumes and mount points, without the administration volumes.
bool BacksUp(const char *name) {
  size_t length = strlen(name);
  bool volume = length > 0 && (name[length - 1] == ':' || name[0] == '/');
  return volume && strncmp(name, "DRAV_ADMIN", 10) != 0 && strncmp(name, "_ADMIN", 6) != 0;
}

void ShowTargetService(uint32_t connection) {
  RunState &r = runState;
  Report("SCAN TYPES:");
  for (int n = 0; n < kScanTypeTexts; ++n) {
    char text[256] = "";
    uint32_t required = 0;
    uint32_t excluded = 0;
    if (QZKRTSGetTargetScanTypeString(connection, static_cast<uint8_t>(n), text, &required,
                                      &excluded) == 0)
      Report("  %s", text);
  }
  Report("RESOURCES:");
  uint32_t sequence = 0;
  char resource[512];
  uint32_t code = 0;
  std::string first;
  while ((code = QZKRTSScanTargetServiceResource(connection, &sequence, resource)) == 0) {
    Report("  %s", resource);
    if (first.empty()) first = resource;
    ShowResourceInformation(connection, resource);
    if (vorntestSettings.allResources && BacksUp(resource) &&
        r.resources.size() < VORNTEST_MAX_RESOURCES)
      r.resources.push_back(resource);
  }
  const char *nameSpaceResource = !r.resources.empty() ? r.resources.front().c_str()
                                  : !first.empty()      ? first.c_str()
                                                        : vorntestSettings.volume;
  if (!ShowNameSpaces(connection, nameSpaceResource)) {
    Report("Failed to get name space type information: %x", code);
    ErrorLog("Failed to get name space type information: %x\n", code);
    r.resources.clear();  // nothing can be named, so nothing is backed up
  }
  Report("%s", r.nameSpaceLine.c_str());
}

// The path of a resource to back up, as the agent names it.
std::string PathToBackUp(uint32_t connection, const std::string &resource) {
  const VorntestSettings &s = vorntestSettings;
  const RunState &r = runState;
  std::string path;
  if (r.linuxAgent) {
    if (s.path[0] == '\0') {
      path = s.volume;
    } else if (IsRelativePath(s.path)) {
      char *absolute = ResolveRelativePath(s.path);
      path = absolute != nullptr ? absolute : s.path;
      free(absolute);
    } else {
      path = s.path;
    }
  } else if (r.linuxCluster && s.cluster && s.path[0] != '\0') {
    path = s.path;
  } else {
    path = resource + s.path;
  }
  if (!r.directoryTarget) {
    QZKRString *fixed = nullptr;
    if (QZKRTSFixDataSetName(connection, path.c_str(), static_cast<uint32_t>(r.nameSpace), 1, 0,
                             &fixed) == 0 &&
        fixed != nullptr)
      path = fixed->text;
    free(fixed);
  }
  return path;
}

// The resource list entry of the path; null after the message when it
// cannot be made.
void *NameListOf(const std::string &path) {
  const VorntestSettings &s = vorntestSettings;
  const RunState &r = runState;
  std::string name = path;
  int32_t nameSpace = r.nameSpace;
  if (r.utf8) {
    uint64_t size = 0;
    uint32_t code = KRloc2utf8(nullptr, &size, path.c_str(), nullptr, nullptr);
    std::string utf8(size, '\0');
    if (code == 0 && size > 0)
      code = KRloc2utf8(utf8.data(), &size, path.c_str(), nullptr, nullptr);
    if (code != 0) {
      printf("KRloc2utf8 error code:0x%x\n", code);
      fflush(stdout);
      return nullptr;
    }
    name.assign(utf8.c_str());
    nameSpace = static_cast<int32_t>(MapToUtf8NameSpace(static_cast<uint32_t>(nameSpace)));
  }
  if (s.path[0] == '\0') nameSpace = kResourceNameSpace;
  void *list = nullptr;
  if (QZKRPutOneName(&list, nameSpace, 0, 0, r.separator1 != nullptr ? r.separator1->text : nullptr,
                     r.separator2 != nullptr ? r.separator2->text : nullptr,
                     name.c_str()) != 0) {
    Report("Failed to put one name in resource name");
    ErrorLog("Failed to put a name in resource name structure\n");
    free(list);
    return nullptr;
  }
  return list;
}

// Scans one resource and measures its data sets. false when the run must
// stop (interrupted, or no read buffer).
bool BackUpResource(uint32_t connection, const std::string &resource) {
  const VorntestSettings &s = vorntestSettings;
  RunState &r = runState;
  std::string path = PathToBackUp(connection, resource);
  Report("Backing up: %s", path.c_str());
  char label[VORNTEST_PATH_SIZE + 16];
  snprintf(label, sizeof(label), "%-*s", kBackingUpWidth, "");
  ShowRunLabel(1, 0, label);
  snprintf(label, sizeof(label), "Backing Up :%s", path.c_str());
  ShowRunLabel(1, 0, label);
  void *names = NameListOf(path);
  if (names == nullptr) return true;
  if (!(s.aggregate && !r.firstResource)) ResetMeasurement();
  if (s.scanTypesGiven) r.scanControl.scanType = s.scanTypes;

  bool goOn = true;
  uint32_t sequence = 0;
  ScanInformation *info = nullptr;
  void *dataSetNames = nullptr;
  uint64_t start = ReadTimer();
  uint32_t code = QZKRTSScanDataSetBegin(connection, names, &r.scanControl, nullptr, &sequence,
                                         &info, &dataSetNames);
  if (code != 0) {
    Report("Failed to begin data set: %X", code);
    ErrorLog("Failed to begin data set: %X\n", code);
  } else {
    Report("Data Set Begun");
    bool scanEnded = false;
    code = RunDataSets(connection, &sequence, &info, &dataSetNames, start, resource.c_str(),
                       path.c_str(), &scanEnded);
    if (code == VORNTEST_STOPPED) {
      Report("Backup set ended ");
      ErrorLog("Backup set ended \n");
      goOn = false;
    }
    // A scan left before its end is ended here, so that the agent's job
    // never outlives it.
    if (!scanEnded) {
      uint32_t ended = QZKRTSScanDataSetEnd(connection, &sequence, &info, &dataSetNames);
      if (ended != 0) Report("Failed to end backup set: %X", ended);
    }
  }
  free(names);
  r.firstResource = false;
  return goOn;
}

// The target service to log in to: the last one the agent lists, shown as
// they come.
std::string ListTargetServices(uint32_t connection) {
  QZKRList *services = nullptr;
  std::string last;
  if (QZKRTSListTargetServices(connection, "*", &services) != 0) {
    Report("Failed to list target services");
  } else {
    Report("TARGET SERVICES: %lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(services)));
    for (const QZKRListEntry *e = QZKRGetListHead(services); e != nullptr; e = e->next) {
      if (e->name == nullptr) continue;
      Report("  %s", e->name);
      last = e->name;
    }
    if (QZKRFreeNameList(services) != 0) Report("Failed to free Target Services list");
  }
  if (last.empty()) last = TargetServiceOfAgent(runState.agentName.c_str());
  return last;
}

// One pass. false when no further pass may follow.
bool RunPass(int32_t passNumber) {
  VorntestSettings &s = vorntestSettings;
  RunState &r = runState;
  if (s.iterationsGiven) {
    char text[32];
    snprintf(text, sizeof(text), "%d/%d    ", passNumber, s.passes);
    ShowRunLabel(10, 20, text);
    ErrorLog("Iteration %d/%d\n", passNumber, s.passes);
  }
  Report("SDK Initialised");
  if (s.serverName[0] == '\0') {
    Report("Failed to get server name");
    ErrorLog("Failed to get server name\n");
    return false;
  }
  Report("SERVER NAME: %s", s.serverName);
  ResetScanControl(&r.scanControl);
  r.utf8 = false;
  ChooseAgent();
  r.resources.clear();
  if (!s.allResources) r.resources.push_back(r.directoryTarget ? "Full Directory Backup" : s.volume);
  if (r.agentName.empty()) {
    Report("No VORN found");
    r.loginFailed = true;
    r.lastFailure = "No VORN found";
    return true;
  }
  if (vorntestInterrupted && !r.connected) return false;
  r.connection = 0;
  uint32_t code = QZKRConnectToVORN(r.agentName.c_str(), &r.connection);
  if (code != 0) {
    Report("Failed to connect to VORN:%s", r.agentName.c_str());
    r.loginFailed = true;
    r.lastFailure = "Failed to connect to VORN:" + r.agentName;
    return true;
  }
  r.connected = true;
  Report("Connected to VORN: %s", r.agentName.c_str());
  r.targetName = ListTargetServices(r.connection);
  bool goOn = true;
  bool loggedIn = false;
  if (!r.targetName.empty()) {
    code = ConnectTargetService(&r.connection, r.targetName.c_str());
    if (code != 0) {
      Report("Error:Failed to connect Target Service:Username or Password invalid\n");
      ErrorLog("Error:Failed to connect Target Service:Username or Password invalid\n");
      r.loginFailed = true;
      r.lastFailure = "Error:Failed to connect Target Service:Username or Password invalid";
    } else {
      loggedIn = true;
      ShowTargetService(r.connection);
      Pause(s.presentation ? 1 : 11);
      for (const std::string &resource : r.resources) {
        if (resource.empty() || vorntestInterrupted) break;
        if (!BackUpResource(r.connection, resource)) {
          goOn = false;
          break;
        }
      }
    }
  }
  free(r.separator1);
  free(r.separator2);
  r.separator1 = r.separator2 = nullptr;
  if (loggedIn) {
    if (QZKRTSReleaseTargetService(&r.connection) != 0) {
      Report("Failed to disconnect Target Service");
      Report("Failed to disconnected from VORN");
    } else {
      Report("Disconnected from VORN");
    }
  } else if (r.connection != 0) {
    if (QZKRReleaseVORN(&r.connection) != 0)
      Report("Failed to disconnected from VORN");
    else
      Report("Disconnected from VORN");
  }
  r.connection = 0;
  r.resources.clear();
  return goOn && !vorntestInterrupted;
}

// Before the first pass: histograms, the fixed labels of the switches, the
// error log and the moving average. false when a pass cannot run.
bool PrepareMeasurement() {
  const VorntestSettings &s = vorntestSettings;
  AllocateHistograms();
  if (!s.presentation) ShowRunLabel(14, 0, "LOG:");
  if (s.showNames) ShowRunLabel(13, 0, "Name: ");
  if (s.iterationsGiven) ShowRunLabel(10, 0, "Iteration/Of:     ");
  if (!OpenErrorLog()) return false;
  if (s.averageOn && !StartMovingAverage()) {
    // StartMovingAverage said which of the two failed.
    return false;
  }
  ResetMeasurement();
  return true;
}

void WaitForKey() {
  if (!ScreenActive()) return;
  RollingLog("Press any key to exit");
  flushinp();
  cbreak();
  noecho();
  for (;;) {
    int key = getch();
    if (vorntestInterrupted) return;
    if (key == KEY_RESIZE) {
      // The terminal changed size: the figures again, on the new frame.
      ShowFinalFigures();
      continue;
    }
    if (key != ERR) return;
  }
}

}  // namespace

int RunTest(int argc, char **argv) {
  VorntestSettings &s = vorntestSettings;
  RunState &r = runState;
  InstallSignalHandlers();
  r = RunState{};
  r.firstResource = true;
  bool go = PrepareRun(argc, argv);
  if (vorntestInterrupted) {
    EndScreen();
    return 0;
  }
  if (!go) {
    EndScreen();
    return s.exitFlag && !s.strayWord && s.goOn ? 0 : VORNTEST_STATUS_REFUSED;
  }
  if (PrepareMeasurement()) {
    int32_t passes = s.passes > 0 ? s.passes : 1;
    for (int32_t pass = 1; pass <= passes && s.continueRun; ++pass) {
      r.passesDone = pass - 1;
      if (!RunPass(pass)) break;
    }
  }
  ReleaseMeasurement();
  CloseErrorLog();
  if (s.waitOnExit && !vorntestInterrupted) WaitForKey();
  bool shown = ScreenActive();
  EndScreen();
  // The screen goes with its log: the reason of a failed pass stays on the
  // terminal.
  if (r.loginFailed && shown) fprintf(stderr, "vorntest: %s\n", r.lastFailure.c_str());
  return r.loginFailed && !vorntestInterrupted ? VORNTEST_STATUS_NO_LOGIN : 0;
}
