// krvconfig.h: what the units of the agent loader tool share: its message
// table, program state and the exchanges with the daemon.

#ifndef DAEMON_KRVCONFIG_H_
#define DAEMON_KRVCONFIG_H_

#include <stdint.h>

#include "pelk.h"

inline constexpr int kProgramMessageCount = 40;

extern "C" {
extern const char *programMessageTable[kProgramMessageCount];
// The translated text of message n (the empty text for an unknown n).
const char *GetProgramMessage(uint32_t n);
void ReportCmdLineError(int32_t code, const char *option);
void PrintUsageHint(void);
}

// The tool's state, filled by the switch handlers.
struct KrvconfigState {
  char moduleName[PELK_MODULE_NAME_SIZE];   // value of -l, -u or -r
  char requestText[PELK_MESSAGE_TEXT_SIZE]; // name, then blank-separated options
  int32_t moduleArgc;                       // options + 1
  char **moduleArgv;                        // name, options, null
  bool load, unload, refresh, list, error;
};
extern KrvconfigState gKrv;

// Prints message n with one text argument (or none) on the stream.
void PrintMessage(FILE *stream, int n, const char *argument);

int32_t GetModuleLibraryPath(char *path);
int32_t ValidateModuleArguments(const char *path, const char *entry);
int32_t SendLoadRequest(const char *path);
int32_t SendUnloadRequest();
int32_t SendListRequest();
int32_t SendRefreshRequest();

#endif  // DAEMON_KRVCONFIG_H_
