// krvconfig_main.cc: the agent loader tool. Asks the running daemon to
// load, unload or refresh an agent, or to list the loaded agents, and turns
// the reply into a message and an exit code.

#include <libintl.h>
#include <locale.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmdline.h"
#include "krvconfig.h"
#include "pelk.h"

// Turns the command line into requests to the daemon in two stages. While the option library
// parses, the handlers only record what was asked in gKrv: flags, the module name, the argument
// vector and the request text. Once parsing has ended without an error or a help request, main
// resolves the library path and sends what the flags call for. The handlers read moduleName as
// already filled, so the library must store a switch's value there before it calls the handler.
KrvconfigState gKrv;

namespace {

constexpr size_t kHelpTextSize = 1024;

void Stop(CmdLineHandlerParams *params) { params->resultFlags |= CL_RESULT_STOP; }

// Returns a heap buffer that this code does not free, or null when memory runs out. Texts longer
// than 1023 bytes are cut.
char *HelpText(int n) {
  char *out = static_cast<char *>(std::calloc(kHelpTextSize, 1));
  if (out != nullptr) std::snprintf(out, kHelpTextSize, "%s", GetProgramMessage(n));
  return out;
}

// An option as it goes into the request text: quoted when it holds a
// blank, a quote or nothing, so the daemon splits the text into the very
// words validated here.
std::string QuoteArgument(const char *arg) {
  bool plain = arg[0] != '\0' && std::strpbrk(arg, " \t\r\n\"") == nullptr;
  if (plain) return arg;
  std::string out = "\"";
  for (const char *p = arg; *p; ++p) {
    // Inside the quotes, a quote or backslash gets a backslash in front: a "b goes out as "a \"b".
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  out += '"';
  return out;
}

// Resetting both fields makes a second call harmless, which matters because TakeModuleArguments
// and Finish both call this.
void FreeModuleArgs() {
  if (gKrv.moduleArgv != nullptr) {
    for (int32_t i = 0; i < gKrv.moduleArgc; ++i) std::free(gKrv.moduleArgv[i]);
    std::free(gKrv.moduleArgv);
  }
  gKrv.moduleArgv = nullptr;
  gKrv.moduleArgc = 0;
}

// Fills the argument vector and the request text from the module name and
// the remaining arguments. False (message already printed) when the
// options do not fit the request.
bool TakeModuleArguments(CmdLineHandlerParams *params, const char *switchName) {
  gKrv.moduleName[sizeof gKrv.moduleName - 1] = '\0';
  FreeModuleArgs();
  int32_t remaining = params->remainingArgs != nullptr ? params->remainingCount : 0;
  // Two slots more than the options: one for the module name, one for the closing null that calloc
  // leaves. Three options give five slots and a moduleArgc of 4.
  gKrv.moduleArgv = static_cast<char **>(std::calloc(static_cast<size_t>(remaining) + 2, sizeof(char *)));
  if (gKrv.moduleArgv == nullptr) {
    PrintMessage(stderr, 23, nullptr);
    gKrv.error = true;
    return false;
  }
  gKrv.moduleArgv[gKrv.moduleArgc++] = strdup(gKrv.moduleName);
  std::snprintf(gKrv.requestText, sizeof gKrv.requestText, "%s", gKrv.moduleName);
  size_t used = std::strlen(gKrv.requestText);
  for (int32_t i = 0; i < remaining; ++i) {
    // A null argument becomes an empty one, sent as "" so that later options keep their positions.
    const char *arg = params->remainingArgs[i] ? params->remainingArgs[i] : "";
    std::string quoted = QuoteArgument(arg);
    // The 2 stands for the blank before the option and the null after it. An exact fit is refused
    // too: with 10 characters used and 5 to add, 17 bytes are needed and the buffer must hold at
    // least 18.
    if (used + quoted.size() + 2 >= sizeof gKrv.requestText) {
      ReportCmdLineError(CL_ERR_RANGE, switchName);
      gKrv.error = true;
      return false;
    }
    gKrv.requestText[used++] = ' ';
    std::memcpy(gKrv.requestText + used, quoted.data(), quoted.size());
    used += quoted.size();
    gKrv.requestText[used] = '\0';
    // The vector takes the unquoted word, since local validation passes it straight to the agent's
    // library.
    gKrv.moduleArgv[gKrv.moduleArgc++] = strdup(arg);
  }
  return true;
}

// Serves the "--*" row. It only marks the error; main exits with 20 after parsing.
char *arg_processor(CmdLineHandlerParams *params) {
  PrintMessage(stderr, 20, params->valueText);
  PrintUsageHint();
  gKrv.error = true;
  return nullptr;
}

char *HandleHelp(CmdLineHandlerParams *params) {
  CmdLineDisplayHelp();
  cmdLineHelpOption = 1;
  Stop(params);
  return nullptr;
}

char *description(CmdLineHandlerParams *) { return HelpText(24); }
char *usage(CmdLineHandlerParams *) { return HelpText(25); }

// The result can be ignored because a failure also sets gKrv.error, which main tests before it
// looks at load. Parsing stops here since the remaining words belong to the agent.
char *HandleLoad(CmdLineHandlerParams *params) {
  TakeModuleArguments(params, "--load");
  Stop(params);
  gKrv.load = true;
  return nullptr;
}

// Unlike a load, a refresh without any module options is an error.
char *HandleRefresh(CmdLineHandlerParams *params) {
  if (params->remainingArgs != nullptr && params->remainingCount > 0) {
    TakeModuleArguments(params, "--refresh");
  } else {
    ReportCmdLineError(CL_ERR_INVALID_OPTION, "--refresh");
    gKrv.error = true;
  }
  Stop(params);
  gKrv.refresh = true;
  return nullptr;
}

// Unload takes nothing after the name; the first extra word is reported as invalid.
char *HandleUnload(CmdLineHandlerParams *params) {
  gKrv.moduleName[sizeof gKrv.moduleName - 1] = '\0';
  if (params->remainingArgs != nullptr && params->remainingCount > 0) {
    ReportCmdLineError(CL_ERR_INVALID_OPTION, params->remainingArgs[0]);
    gKrv.error = true;
    Stop(params);
  }
  gKrv.unload = true;
  return nullptr;
}

// Parsing goes on, so a list can be combined with a following load, unload or refresh.
char *HandleList(CmdLineHandlerParams *) {
  gKrv.list = true;
  return nullptr;
}

constexpr uint32_t kName = CL_VALUE | CL_STRING;
constexpr int32_t kNameSize = PELK_MODULE_NAME_SIZE;
constexpr CmdLineSwitch kEnd = {nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0};

const CmdLineSwitch kHelpRows[] = {
    {nullptr, "--*", CL_SWITCH | CL_HIDDEN, arg_processor, nullptr, 0, 0, 0, 0, 0},
    {"-?", "--help", CL_HELP, HandleHelp, nullptr, 0, 0, 0, 0, 0},
    {nullptr, "--description", CL_DESCRIPTION | CL_HIDDEN, description, nullptr, 0, 0, 0, 0, 0},
    {nullptr, "--usage", CL_USAGE | CL_HIDDEN, usage, nullptr, 0, 0, 0, 0, 0},
    kEnd,
};

// The three name switches share one buffer, gKrv.moduleName. The numbers 1, 2, 3 and 17 match the
// entries in programMessageTable that describe these options.
const CmdLineSwitch kActionRows[] = {
    {"-l", "--load", kName, HandleLoad, gKrv.moduleName, kNameSize, 0, 1, 0, 0},
    {"-u", "--unload", kName, HandleUnload, gKrv.moduleName, kNameSize, 0, 2, 0, 0},
    {"-r", "--refresh", kName, HandleRefresh, gKrv.moduleName, kNameSize, 0, 3, 0, 0},
    {"-t", "--list", CL_SWITCH, HandleList, nullptr, 0, 0, 17, 0, 0},
    kEnd,
};

// Sets up the message domain and the option library; an exit code, or 0.
int InitializeSwitches() {
  // This comes before other output because GetProgramMessage looks up its texts in this domain.
  if (setlocale(LC_ALL, "") == nullptr || textdomain("krvconfig") == nullptr ||
      bindtextdomain("krvconfig", "/usr/share/locale") == nullptr ||
      bind_textdomain_codeset("krvconfig", "UTF-8") == nullptr) {
    PrintMessage(stdout, 23, nullptr);
    return 23;
  }
  static const CmdLineProgramInfo kProgram = {
      "krvconfig", nullptr, GetProgramMessage, 0, 0, 0,
      {6, 7, 8, 9, 10, 11, 12, 13, 14, 16, -1}};
  // Each step runs only if the one before returned 0, so rc keeps the first failure.
  int32_t rc = CmdLineInit(&kProgram);
  if (rc == 0) rc = CmdLineRegisterSwitches(kHelpRows);
  if (rc == 0) rc = CmdLineRegisterSwitches(kActionRows);
  if (rc != 0) {
    PrintMessage(stderr, 23, nullptr);
    // The option library's codes are negative; an exit code keeps 8 bits.
    return rc;
  }
  return 0;
}

// Every exit from main after a successful setup goes through here; a failed setup returns
// directly.
int Finish(int code) {
  FreeModuleArgs();
  CmdLineDeInit();
  return code;
}

}  // namespace

extern "C" void PrintUsageHint(void) {
  std::fprintf(stderr, "krvconfig [OPTIONS]... <module name> [Module OPTIONS]...\n");
  PrintMessage(stderr, 35, nullptr);
}

extern "C" void ReportCmdLineError(int32_t code, const char *option) {
  switch (code) {
    case CL_ERR_NO_VALUE_ALLOWED: PrintMessage(stderr, 21, option); break;
    case CL_ERR_INVALID_OPTION: PrintMessage(stderr, 20, option); break;
    case CL_ERR_VALUE_REQUIRED: PrintMessage(stderr, 19, option); break;
    case CL_ERR_RANGE: PrintMessage(stderr, 18, option); break;
    default:
      // Message 22 holds a %d, so it cannot go through PrintMessage, which passes only a string.
      std::fprintf(stderr, GetProgramMessage(22), code);
      std::fputc('\n', stderr);
      break;
  }
  PrintUsageHint();
}

int main(int argc, char **argv) {
  int rc = InitializeSwitches();
  if (rc != 0) return rc;
  if (argc < 2) {
    PrintMessage(stderr, 26, nullptr);
    PrintUsageHint();
    return Finish(26);
  }
  CmdLineResult r = CmdLineProcessData(argc, argv, 1);
  if (r.code != 0) {
    ReportCmdLineError(r.code, r.optionText);
    return Finish(20);
  }
  if (gKrv.error) return Finish(20);
  // Help is answered before the group check and without a running daemon, but an error recorded
  // earlier wins.
  if (cmdLineHelpOption) return Finish(0);
  if (getgid() != 0) {
    PrintMessage(stderr, 27, nullptr);
    return Finish(27);
  }
  char path[PELK_LIBRARY_PATH_SIZE];
  // The result is not needed: a refused module name leaves the path empty, and only a load uses
  // it, ending with message 28.
  GetModuleLibraryPath(path);
  if (IsPelkLoaded() == 0) {
    PrintMessage(stderr, 36, nullptr);
    return Finish(36);
  }
  int32_t code = 0;
  // The list is sent first, so it shows the agents as they were before a load, unload or refresh
  // given with it.
  if (gKrv.list) code = SendListRequest();
  if (gKrv.load)
    code = SendLoadRequest(path);
  else if (gKrv.unload)
    code = SendUnloadRequest();
  else if (gKrv.refresh)
    code = SendRefreshRequest();
  return Finish(code);
}
