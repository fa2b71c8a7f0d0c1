// pelkd_main.cc: the daemon that hosts agent libraries. Checks it runs as
// root, reads its switches, detaches, starts the data requester's services
// in a fixed order (each step with its own fatal message), loads the
// agents named by --autoload and serves the agent loader tool.

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmdline.h"
#include "pelk.h"
#include "pelk_daemon.h"
#include "pelk_transport.h"
#include "pelkd.h"

namespace {

bool gTransportStarted = false;

// The end of every failed start-up after the log is open.
[[noreturn]] void Teardown() {
  PELKWipePassphrase();
  if (gTransportStarted) PELKTransportShutdown();
  if (pelk != nullptr) W32pelk_Delete(pelk);
  DeleteSharedData(1);
  DeinitPelkSslServer();
  DeInitKRVDebug();
  DeleteShmSegments(1);
  ErasePidFile();
  EraseUDSSocketFile();
  KRCloseLog();
  CmdLineDeInit();
  std::exit(255);
}

[[noreturn]] void Fatal(const char *message) {
  KRLogMessage(PELK_LOG_FATAL, "PELK", "%s", message);
  Teardown();
}

// Each session holds a descriptor (and the agent more for its files): the
// soft limit, often 1,024, goes up to the hard one the system allows.
void RaiseDescriptorLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  rlim_t was = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
    KRLogMessage(PELK_LOG_WARNING, "PELK", "Descriptor limit stays at %llu",
                 static_cast<unsigned long long>(was));
}

void ReadSwitches(int argc, char **argv) {
  InitializeCommandLine(1);
  CmdLineResult r = CmdLineProcessDataByFile(1);
  if (r.code != 0 && r.code != CL_ERR_CONFIG_FILE) {
    Ftrack_(__func__, __LINE__, "Unable to process config file. Probably corrupted.", 0x40);
    PELKProcessErrors(r.code, r.optionText);
  }
  if (argc > 1) {
    r = CmdLineProcessData(argc, argv, 1);
    if (r.code != 0) {
      PELKProcessErrors(r.code, r.optionText);
      CmdLineDeInit();
      std::exit(255);
    }
  }
  if (cmdLineHelpOption) {
    CmdLineDeInit();
    std::exit(0);
  }
  if (gKeyFileUnreadable) {
    std::fprintf(stderr, "\nPELKD-FATAL:a key or certificate file cannot be read\n");
    CmdLineDeInit();
    std::exit(255);
  }
}

// Parent: writes the child's pid and leaves. Child: detaches.
void Detach() {
  if (krvdebug2 & kForegroundBit) return;
  pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "PELK:FATAL. Unable to fork.");
    std::exit(255);
  }
  if (pid > 0) {
    // The parent reports its failures in the daemon log too.
    if (CreatePidFile() != 0) {
      KROpenLog(kPelkdLogFile);
      KRLogMessage(PELK_LOG_FATAL, "PELK",
                   "Could not create run file /var/opt/corvane/run/corvane-pelkd.pid. Exiting.");
      std::exit(255);
    }
    if (WritePidFile(static_cast<int32_t>(pid)) != 0) {
      KROpenLog(kPelkdLogFile);
      KRLogMessage(PELK_LOG_FATAL, "PELK",
                   "Could not write pid to run file /var/opt/corvane/run/corvane-pelkd.pid. Exiting.");
      std::exit(255);
    }
    std::exit(0);
  }
  close(0);
  close(1);
  close(2);
  for (int i = 0; i < 3; ++i) open("/dev/null", O_RDWR);
  if (setsid() < 0) std::exit(255);
}

void JoinDefaultResource() {
  if (pthread_mutex_lock(&pelk->mutex) != 0) {
    Ftrack_(__func__, __LINE__, "Unable to lock mutex.\n", 0x40);
    Fatal("Internal Error. Exiting.");
  }
  uint32_t rc = ProcessJoinEvent(0, defResource);
  if (rc != 0) {
    char trace[64];
    std::snprintf(trace, sizeof trace, "ProcessJoinEvent failed: cCode = %x", rc);
    Ftrack_(__func__, __LINE__, trace, 0x40);
    pthread_mutex_unlock(&pelk->mutex);
    Fatal("Internal Error. Exiting.");
  }
  if (pthread_mutex_unlock(&pelk->mutex) != 0)
    Ftrack_(__func__, __LINE__, "Unable to Unlock mutex..\n", 0x40);
}

void AutoLoad() {
  for (int32_t i = 0; i < iNoOfAutoLoads && i < PELK_MAX_AUTOLOADS; ++i) {
    char *text = cmdLnAutoLoadStrs[i];
    if (text == nullptr) continue;
    char name[PELK_MODULE_NAME_SIZE];
    nxtWord(text, name);
    KRLogMessage(PELK_LOG_INFO, "PELK", "Loading VORN %s", name);
    LoadModuleFromText(text);
    std::free(text);
    cmdLnAutoLoadStrs[i] = nullptr;
  }
  iNoOfAutoLoads = 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (getuid() != 0) {
    std::fprintf(stderr, "\nPELKD-FATAL:pelkd must be started by root\n");
    return 255;
  }
  ReadSwitches(argc, argv);
  if (IsPelkLoaded()) {
    std::fprintf(stderr, "\nPELKD-WARN:PELK instance already running...\nCheck %s\n", kPelkdPidFile);
    return 255;
  }
  Detach();
  setpgid(0, getpid());
  if (chdir("/") != 0) {
    // Nothing relies on the working directory; carry on.
  }
  umask(0);
  // Every thread started from here on inherits the block; the request loop
  // lifts it on this thread only while it waits.
  BlockDaemonSignals();

  KROpenLog(kPelkdLogFile);
  KRLogMessage(PELK_LOG_INFO, "PELK", "PELK coming up");
  RaiseDescriptorLimit();
  unlink(kPelkdSocketFile);
  DeleteShmSegments(1);
  if (CreateSharedData(1) != PELK_OK) {
    // Another daemon took the instance between our check and here: its
    // files are not ours to remove.
    KRLogMessage(PELK_LOG_FATAL, "PELK", "PELK instance already running. Exiting.");
    KRCloseLog();
    CmdLineDeInit();
    return 255;
  }
  if (createDirPath(kPelkdSocketFile) != PELK_OK)
    Fatal("Could not create directory /var/opt/corvane/krv. Exiting.");
  gTransportStarted = true;
  if (InitializePELK() != PELK_OK) Fatal("PELK could not be initialized. Exiting.");
  if (InstallSignalHandlers() != 0) Fatal("PELK signal handlers could not be initialized. Exiting.");
  uint32_t ssl = InitPelkSslServer();
  PELKWipePassphrase();
  if (ssl != PELK_OK) Fatal("Could not initialize SSL. Exiting.");
  if (pelk == nullptr || w32pelk_RegisterSvcTypes(pelk->responder, 1) != PELK_OK)
    Fatal("Could not register responder. Exiting.");
  if (InitializeDefaultResource() != PELK_OK) {
    Ftrack_(__func__, __LINE__, "Unable to initialize Default Resource.\n", 0x40);
    std::fprintf(stderr, "PELKD-FATAL:Could not start the listeners -- Quitting!\n");
    std::fprintf(stderr, "PELKD-FATAL:Listeners failed to start.");
    Fatal("Unable to initialize Default Resource. Exiting");
  }
  JoinDefaultResource();
  if (gpLnxShData != nullptr) gpLnxShData->startComplete = 1;
  AutoLoad();
  CmdLineDeInit();
  if (create_queue() != PELK_OK) {
    KRLogMessage(PELK_LOG_FATAL, "PELK", "Unable to create message queue for krvconfig events");
    LNX_SigTermHandler(-1);
  }
  RunRequestLoop();
}
