// krvconfig_messages.cc: the tool's numbered messages. The number of the
// message printed on an error is the tool's exit code.

#include <libintl.h>

#include <cstdio>

#include "krvconfig.h"

extern "C" {
const char *programMessageTable[kProgramMessageCount] = {
    "Display this help information",
    "Load the VORN",
    "Unload the VORN",
    "Refresh the VORN",
    "[Fail(0)/Ignore(1)/Continue(2)] to load/unload/refresh module in case of an error.",
    "The arguments to be passed to the module.(Should be in quoted string.)",
    "Usage",
    "Type",
    "TRUE",
    "FALSE",
    "Value",
    "Range",
    "switch",
    "Boolean",
    "StartupOnly",
    "RunTimeOnly",
    "Informational",
    "List the currently loaded VORNs",
    "The value passed to the option '%s' is out of range\n",
    "The option '%s' requires an argument.\n",
    "Invalid option '%s'\n",
    "The option '%s' takes no argument.\n",
    "Error processing the command line: %d",
    "Internal error. Unable to proceed.\n",
    "'krvconfig' is used to configure Corvane KRV framework.\n",
    "krvconfig [OPTIONS]... <module name> [Module OPTIONS]...\n",
    "Error: Missing options\n",
    "Error: krvconfig should be started by root\n",
    "Unable to dynamically open module library %s\n",
    "Unable to find initialize the specified VORN module\n",
    "VORN '%s' already loaded\n",
    "Unable to load VORN '%s'\n",
    "VORN registration with PELK failed. VORN '%s' not loaded\n",
    "VORN '%s' is not loaded. Only loaded VORNs can be unloaded\n",
    "Unable to unload VORN '%s'\n",
    "Try 'krvconfig --help' for more information\n",
    "Could not communicate with PELK\n",
    "VORN '%s' cannot be unloaded as it has active connections. Close all active connections and "
    "then unload\n",
    "The loaded VORNs are:\n",
    "\nNo VORNs are loaded\n\n",
};

const char *GetProgramMessage(uint32_t n) {
  if (n >= static_cast<uint32_t>(kProgramMessageCount)) return "";
  return dgettext("krvconfig", programMessageTable[n]);
}
}

void PrintMessage(FILE *stream, int n, const char *argument) {
  // Only the table's own texts are used as formats, each with at most one
  // %s; the argument is always passed as data.
  std::fprintf(stream, GetProgramMessage(static_cast<uint32_t>(n)), argument ? argument : "");
}
