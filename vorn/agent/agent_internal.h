// agent_internal.h: what the agent library's own units share: the switch
// table and its program record, the option processing of start-up and of
// the dry run, and the defaults set before each.

#ifndef VORN_AGENT_AGENT_INTERNAL_H_
#define VORN_AGENT_AGENT_INTERNAL_H_

#include <stdint.h>

#include <string>

#include "cmdline.h"
#include "tree_name.h"

extern "C" {
extern const CmdLineProgramInfo AgentProgramInfo;
extern CmdLineSwitch AgentSwitchTable[];
void PrintCmdLineError(int32_t code, const char *optionText);

char *HandleUnknownSwitch(CmdLineHandlerParams *params);
char *HandleHelpSwitch(CmdLineHandlerParams *params);
char *HandleReadThreadsSwitch(CmdLineHandlerParams *params);
char *HandleReadAheadSwitch(CmdLineHandlerParams *params);
char *HandleCachingModeSwitch(CmdLineHandlerParams *params);
char *HandleEnableQPSwitch(CmdLineHandlerParams *params);
char *HandleVornModeSwitch(CmdLineHandlerParams *params);
char *HandleUseCodesetSwitch(CmdLineHandlerParams *params);
char *HandleCacheMemoryThresholdSwitch(CmdLineHandlerParams *params);
char *GetDescriptionText(CmdLineHandlerParams *params);
char *GetUsageText(CmdLineHandlerParams *params);
char *GetExampleText(CmdLineHandlerParams *params);
}

namespace vorn_agent {

constexpr uint32_t kSwitchCount = 36;
// ReadThreadsPerDataSet from the two switches; at least 1, so a small
// allocation of few threads never leaves a data set without a reader.
uint32_t ComputeReadThreadsPerDataSet(uint32_t allocationPercent, uint32_t threadsPerJob);
// CacheMemoryThresholdBytes for a percentage of the physical memory.
uint64_t ComputeCacheThreshold(uint64_t physicalBytes, uint32_t percent);
// Defaults of VORNInit step 1; withDebugAndState adds the debug values,
// the conversion library's mode and AgentState (not set by the dry run).
void SetStartDefaults(bool withDebugAndState);
// Start the option library, register the table, process the configuration
// file and then, when that succeeded, the arguments. 0, or the option
// library's code (already printed with PrintCmdLineError).
int32_t ProcessAgentOptions(int32_t argc, char **argv, uint32_t flags);

// Installs the tables of calls through which the units below the agent
// reach the units above them (unit_wiring.cc), and the list of the units
// not written yet with its notes of absent features (pending_units.cc).
void InstallUnitCalls();
void InstallBuiltUnits();


}  // namespace vorn_agent

#endif  // VORN_AGENT_AGENT_INTERNAL_H_
