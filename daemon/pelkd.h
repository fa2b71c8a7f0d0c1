// pelkd.h: what the units of the daemon pelkd share: its switches, signal
// flags, start-up helpers and the agent loading and request handling.

#ifndef DAEMON_PELKD_H_
#define DAEMON_PELKD_H_

#include <signal.h>
#include <stdint.h>

#include "pelk.h"

// Fixed paths of the daemon.
inline constexpr char kPelkdConfigFile[] = "/etc/opt/corvane/krv/pelkd.conf";
inline constexpr char kPelkdPidFile[] = "/var/opt/corvane/run/corvane-pelkd.pid";
inline constexpr char kPelkdLogFile[] = "/var/opt/corvane/krv/pelkd.log";
inline constexpr char kPelkdSocketFile[] = "/var/opt/corvane/krv/pelkd.socket";

// Bit of krvdebug2 that keeps the daemon in the foreground.
inline constexpr uint32_t kForegroundBit = 0x2000;

extern "C" {
// ---- switches (pelkd_switches.cc) ----
int32_t InitializeCommandLine(int32_t isDaemonArg);
void PELKProcessErrors(int32_t code, const char *option);
void printPELKUsage(void);
// ---- start-up helpers (pelkd_startup.cc) ----
uint32_t InitializeDefaultResource(void);
int32_t CreatePidFile(void);
int32_t WritePidFile(int32_t pid);
// ---- requests (pelkd_requests.cc) ----
uint32_t GetActiveConnectionCount(const char *name);
// ---- signals (pelkd_signals.cc) ----
void SigHandler(int signo);
}

// Set by a key or certificate switch whose file cannot be read; the daemon
// then refuses to start rather than run without the file.
extern bool gKeyFileUnreadable;

// Signals the daemon handles. The main thread keeps them blocked except
// while it waits for a request, so every thread started from it (the
// transport's, the agents') inherits the block and the signals always
// reach the main thread between requests.
void BuildDaemonSignalSet(sigset_t *set);
void BlockDaemonSignals();
void UnblockDaemonSignals();
// Installs the handlers and arms the re-advertisement alarm. 0 or -1.
int InstallSignalHandlers();
// Does the work the handlers only flag: re-advertisement, log lines.
void ServiceSignalFlags();

// Loads one agent from "<module name> <options>" (auto-load and LOAD).
// Fills the reply's result and text when reply is not null.
struct LoadOutcome {
  int32_t result;
  const char *text;  // reply text, "" for none
};
LoadOutcome LoadModuleFromText(const char *text);

// The request loop; never returns.
[[noreturn]] void RunRequestLoop();
// Handles one request into reply (exposed for the loop only).
void HandleRequest(const ConfigEventMessage &request, ConfigEventMessage *reply);

#endif  // DAEMON_PELKD_H_
