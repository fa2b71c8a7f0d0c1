// switch_table.cc: the agent's switches, their handlers and the option
// error printer.
//
// Handlers run while the option library holds its lock, on the start-up
// path, in the dry run of the loader tool, or in a later run-time update;
// they store words, print their message and push changed connection
// parameters into live connections (nothing to do while no table exists).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "agent_globals.h"
#include "agent_internal.h"
#include "charconv.h"
#include "connection.h"
#include "debug_log.h"
#include "message_catalogue.h"

namespace {

constexpr uint32_t kHelpHidden = 121;
constexpr size_t kHelpTextSize = 1024;
constexpr const char *kHelpHint = "'vornfs --help'";

// The stop bit is added to the flags already set. A null params is accepted, so handlers can call
// this without a check.
void Stop(CmdLineHandlerParams *params) {
  if (params != nullptr) params->resultFlags |= CL_RESULT_STOP;
}

// Gives an empty text rather than NULL, so the result can be printed with "%s" directly.
const char *ValueText(const CmdLineHandlerParams *params) {
  return params != nullptr && params->valueText != nullptr ? params->valueText : "";
}

// A new 1,024-byte text for the help screen, or NULL.
char *NewHelpText(const char *format) {
  // The format must hold exactly one "%s", which receives the module name. The text comes from
  // malloc and is handed to the caller; longer results are cut at 1,023 characters.
  char *text = static_cast<char *>(std::malloc(kHelpTextSize));
  if (text != nullptr) snprintf(text, kHelpTextSize, format, VORN_MODULE_NAME);
  return text;
}

}  // namespace

extern "C" {

const CmdLineProgramInfo AgentProgramInfo = {
    VORN_MODULE_NAME, VORN_CONFIG_FILE_PATH, GetMessageText, 0, 0, 0,
    {109, 110, 88, 89, 91, 92, 111, 112, 87, 90, 118}};

// Sets the seven columns that differ between switches and fills the first and the last two fields
// with null and zero; it is undefined again after the table.
#define ROW(name, flags, handler, value, minimum, maximum, help) \
  {nullptr, name, flags, handler, value, minimum, maximum, help, 0, 0}

// The extra element is the all-null row that ends the table, so kSwitchCount must change along
// with the rows. For number switches the two columns before the help number are the lowest and
// highest value; for text switches the first of them is the buffer size.
CmdLineSwitch AgentSwitchTable[vorn_agent::kSwitchCount + 1] = {
    ROW("--*", 0x400000, HandleUnknownSwitch, nullptr, 0, 0, 0),
    ROW("--?", 0x7, HandleHelpSwitch, nullptr, 0, 0, kHelpHidden),
    ROW("--help", 0x7, HandleHelpSwitch, nullptr, 0, 0, kHelpHidden),
    ROW("--description", 0x400005, GetDescriptionText, nullptr, 0, 0, 0),
    ROW("--usage", 0x400006, GetUsageText, nullptr, 0, 0, 0),
    ROW("--example", 0x400008, GetExampleText, nullptr, 0, 0, 0),
    ROW("--skipIDs", 0x400003, nullptr, &SwitchSkipIDs, 0, 0, kHelpHidden),
    ROW("--KrvDebug", 0x420021, HandleKrvDebugSwitch, &SwitchKrvDebug, 0, 0, kHelpHidden),
    ROW("--KrvDebug2", 0x420021, HandleKrvDebug2Switch, &SwitchKrvDebug2, 0, 0, kHelpHidden),
    ROW("--DebugFileName", 0x4000C1, HandleDebugFileNameSwitch, DebugFileName,
        DEBUG_FILE_NAME_SIZE, 0, kHelpHidden),
    ROW("--skipMetaDataArchive", 0x400003, nullptr, &SwitchSkipMetaDataArchive, 0, 0, kHelpHidden),
    ROW("--doReadAheadDuringOpen", 0x400003, nullptr, &SwitchDoReadAheadDuringOpen, 0, 0,
        kHelpHidden),
    ROW("--ReadBufferSize", 0x10021, HandleReadAheadSwitch, &SwitchReadBufferSize, 16384, 262144,
        96),
    ROW("--ReadThreadsPerJob", 0x10021, HandleReadThreadsSwitch, &SwitchReadThreadsPerJob, 1, 32,
        95),
    ROW("--ReadThreadAllocation", 0x10021, HandleReadThreadsSwitch, &SwitchReadThreadAllocation,
        10, 100, 98),
    ROW("--ReadAheadThrottle", 0x10021, HandleReadAheadSwitch, &SwitchReadAheadThrottle, 1, 32, 99),
    ROW("--CacheMemoryThreshold", 0x1010021, HandleCacheMemoryThresholdSwitch,
        &SwitchCacheMemoryThreshold, 1, 25, 100),
    ROW("--Cluster", 0x1000003, nullptr, &SwitchCluster, 0, 0, 94),
    ROW("--ShowClusterVolumesOnNode", 0x400003, nullptr, &SwitchShowClusterVolumesOnNode, 0, 0,
        kHelpHidden),
    ROW("--DirQuotaState", 0x420021, nullptr, &SwitchDirQuotaState, 0, 0, kHelpHidden),
    ROW("--CachingMode", 0x3, HandleCachingModeSwitch, &SwitchCachingMode, 0, 0, 130),
    ROW("--logWriteBuffers", 0x400003, nullptr, &SwitchLogWriteBuffers, 0, 0, kHelpHidden),
    ROW("--EnableQP", 0x1000003, HandleEnableQPSwitch, &SwitchEnableQP, 0, 0, 127),
    ROW("--threadOptimization", 0x1400003, nullptr, &SwitchThreadOptimization, 0, 0, kHelpHidden),
    ROW("--threadPooling", 0x1400003, nullptr, &SwitchThreadPooling, 0, 0, kHelpHidden),
    ROW("--doNotDemigrate", 0x1000003, nullptr, &SwitchDoNotDemigrate, 0, 0, 336),
    ROW("--useVfsForDravBackup", 0x1400003, nullptr, &SwitchUseVfsForDravBackup, 0, 0,
        kHelpHidden),
    ROW("--enableROrestore", 0x1400003, nullptr, &SwitchEnableROrestore, 0, 0, kHelpHidden),
    ROW("--useTimedWait", 0x1400003, nullptr, &SwitchUseTimedWait, 0, 0, kHelpHidden),
    ROW("--vfsACL", 0x1400003, nullptr, &SwitchVfsACL, 0, 0, kHelpHidden),
    ROW("--vfsQLPACL", 0x1400003, nullptr, &SwitchVfsQLPACL, 0, 0, kHelpHidden),
    ROW("--vfsJEVACL", 0x1400003, nullptr, &SwitchVfsJEVACL, 0, 0, kHelpHidden),
    ROW("--vornMode", 0x10000C1, HandleVornModeSwitch, SwitchVornMode, VORN_MODE_SIZE, 0, 129),
    ROW("--useCodeset", 0x14000C1, HandleUseCodesetSwitch, SwitchUseCodeset, USE_CODESET_SIZE, 0,
        kHelpHidden),
    ROW("--setVFSResourceReadThreadCount", 0x1410021, nullptr,
        &SwitchSetVFSResourceReadThreadCount, 1, 32, kHelpHidden),
    ROW("--trusteeOptimization", 0x1400003, nullptr, &SwitchTrusteeOptimization, 0, 0,
        kHelpHidden),
    {nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
};
#undef ROW

// Prints the module name, one message chosen by the code, and a hint on how to get help. A null
// option text is replaced by an empty one before it reaches printf.
void PrintCmdLineError(int32_t code, const char *optionText) {
  const char *option = optionText != nullptr ? optionText : "";
  printf("%s:", VORN_MODULE_NAME);
  fflush(stdout);
  uint32_t message = 0;
  switch (code) {
    case -16: message = 84; break;
    case -15: message = 85; break;
    case -14: message = 113; break;
    case -13: message = 83; break;
    case -12: message = 86; break;
    case -11: message = 93; break;
    default: break;
  }
  if (message != 0) {
    printf(GetMessageText(message), option);
  } else {
    // Codes without a message of their own get this general text, written with fputs because it
    // takes no option text.
    fputs(GetMessageText(114), stdout);
  }
  fflush(stdout);
  printf(GetMessageText(117), kHelpHint);
  fflush(stdout);
}

char *HandleUnknownSwitch(CmdLineHandlerParams *params) {
  // The same code -13 is used for a refused mode, so both cases print message 83 with the
  // offending text.
  PrintCmdLineError(-13, ValueText(params));
  Stop(params);
  OptionErrorSeen = 1;
  return nullptr;
}

char *HandleHelpSwitch(CmdLineHandlerParams *params) {
  // "--?" and "--help" share this flag, so when both are given the screen appears once; the second
  // call neither prints nor sets the stop bit.
  if (HelpShown == 0) {
    CmdLineDisplayHelp();
    Stop(params);
    HelpShown = 1;
  }
  return nullptr;
}

// Serves both thread switches, because the figure depends on the two together. It reads their
// stored words, not params, so a value must be in place before this runs. The figure is computed
// first, so the push that follows cannot precede it.
char *HandleReadThreadsSwitch(CmdLineHandlerParams *) {
  ReadThreadsPerDataSet =
      vorn_agent::ComputeReadThreadsPerDataSet(SwitchReadThreadAllocation, SwitchReadThreadsPerJob);
  Connection_SetStartupParam(2);
  return nullptr;
}

// The buffer size and the throttle need no derived figure; they are pushed under the same
// parameter number, 2, as the thread settings.
char *HandleReadAheadSwitch(CmdLineHandlerParams *) {
  Connection_SetStartupParam(2);
  return nullptr;
}

char *HandleCachingModeSwitch(CmdLineHandlerParams *) {
  // The switch says whether caching is on and the stored word whether it is off, so 0 becomes 1
  // and any other value 0.
  CachingDisabled = SwitchCachingMode == 0 ? 1 : 0;
  Connection_SetStartupParam(1);
  return nullptr;
}

char *HandleEnableQPSwitch(CmdLineHandlerParams *) {
  Connection_SetStartupParam(4);
  return nullptr;
}

char *HandleVornModeSwitch(CmdLineHandlerParams *params) {
  // GetVornMode takes no argument and judges the stored mode, so SwitchVornMode must be filled
  // before this handler is called.
  if (GetVornMode() == VORN_MODE_UNKNOWN) {
    PrintCmdLineError(-13, ValueText(params));
    Stop(params);
    OptionErrorSeen = 1;
  }
  return nullptr;
}

char *HandleUseCodesetSwitch(CmdLineHandlerParams *params) {
  // A code set the library refuses stops the option run and sets OptionErrorSeen, but unlike a
  // refused mode it prints nothing here.
  if (KRInitUniLibrary(SwitchUseCodeset) != 0) {
    Stop(params);
    OptionErrorSeen = 1;
  }
  return nullptr;
}

char *HandleCacheMemoryThresholdSwitch(CmdLineHandlerParams *) {
  // PhysicalMemorySize must be known by now: while it is 0, the threshold comes out as 0 for any
  // percentage. Nothing is pushed into the connections.
  CacheMemoryThresholdBytes =
      vorn_agent::ComputeCacheThreshold(PhysicalMemorySize, SwitchCacheMemoryThreshold);
  return nullptr;
}

char *GetDescriptionText(CmdLineHandlerParams *) {
  char *text = static_cast<char *>(std::malloc(kHelpTextSize));
  // Printed through "%s", so a percent sign in the description stays plain text; the usage
  // message, in contrast, is itself a format.
  if (text != nullptr) snprintf(text, kHelpTextSize, "%s", GetMessageText(115));
  return text;
}

char *GetUsageText(CmdLineHandlerParams *) { return NewHelpText(GetMessageText(116)); }

char *GetExampleText(CmdLineHandlerParams *) {
  return NewHelpText("%s --readthreadsperjob=8 --nocluster");
}

}  // extern "C"

namespace vorn_agent {

// The share is cut to a whole number and raised to at least 1, so a data set is not left without a
// reading thread: 50 percent of 5 is 2.5 and gives 2, while 50 percent of 1 is 0.5 and gives 1.
uint32_t ComputeReadThreadsPerDataSet(uint32_t allocationPercent, uint32_t threadsPerJob) {
  double share = (allocationPercent / 100.0) * threadsPerJob;
  uint32_t threads = static_cast<uint32_t>(share);
  return threads == 0 ? 1 : threads;
}

// The result is capped at 0xFFFFFFFF although the type is wider: 10 percent of 8 GiB gives
// 858993459, and 25 percent of 64 GiB would be 16 GiB and gives the cap. The comparison is made on
// the double, before the conversion to an integer.
uint64_t ComputeCacheThreshold(uint64_t physicalBytes, uint32_t percent) {
  double bytes = static_cast<double>(physicalBytes) * (percent / 100.0);
  if (bytes < 4294967295.0) return static_cast<uint64_t>(bytes);
  return 0xFFFFFFFFull;
}

}  // namespace vorn_agent
