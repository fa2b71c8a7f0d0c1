// krvls_messages.cc: krvls's message table and printer.

#include "krvls_messages.h"

#include <stdarg.h>
#include <stdio.h>

namespace {

// Numbers 36, 42 and 44 have no text of their own.
const char *const kMessages[KRVLS_MESSAGE_COUNT] = {
    "print this help",
    "name of the file where the file list will be written",
    "user name (option /U) not specified",
    "Example",
    "user name to connect to the Vornkeeper",
    "password to connect to the Vornkeeper",
    "Usage", "Type", "TRUE", "FALSE", "Value", "Range", "switch", "Boolean", "StartupOnly",
    "Informational",
    "error allocating memory",
    "failed to initialize",
    "Reconnecting failed.",
    "Failed to open file %s",
    "The value passed to the option '%s' is out of range",
    "The option '%s' requires argument(s)",
    "The option '%s' is not a valid option",
    "The option '%s' takes no argument",
    "The option '%s' is a load time option and cannot be used at run time",
    "The option '%s' is a run time option and cannot be used at load time",
    "Errors in the command line options",
    "Invalid options",
    "Failed to connect to Vornkeeper %1$s with error %2$x",
    "Password: ",
    "Connection denied",
    "krvls is a Corvane utility to list the changed files",
    "krvls [-i|-l] [-U|--user] [-P|--password] [/o|--output] [-a] [-m] [--list-dirs] "
    "[--namespace] -p|--path <path>",
    "Failed to open dataset %s for backup",
    "krvls --init --conf-file=/home/krvls_vol1.conf --path=/media/drav/VOL1 -U root",
    "Invalid file specified",
    "",
    "Unable to retrieve the Target Service Name list from %s",
    "Try 'krvls --help' for more options",
    "Failed to complete the backup as this path may have more than 255 separators",
    "failed to configure vornfs for %s",
    "print directory names also",
    "",
    "list files whose archive bit is set",
    "",
    "volume not specified",
    "list files whose meta-data archive bit is set",
    "Unable to get the name in the required namespace format",
    "Missing File path to store the generated flielist",
    "Needs to specify atleast one filter option to generate the list of files",
    "Generating the modified file list...",
    "File to be used to store modified time and epoch which are used for file listing",
    "System call failure. %s failed with errno %d",
    "Updating config file...",
    "initialize the config file",
    "list current active epochs",
    "Path to the output file to store the generated file list",
    "Unable to read file %s",
    "Unable to parse EFL file",
    "%s failed with error code = %d",
    "The path specified is not a valid path",
    "Configuration file specified has not been initialized. Try the init option first",
    "Missing mandatory option %s",
    "Cannot specify both list-epochs and init at the same time",
    "Generating deleted files list ...",
    "Ignoring the Modified time from configuration file %s",
};

}  // namespace

// The number is the position in kMessages, so an entry added or dropped in the middle shifts every
// later text away from its KRVLS_MSG_ constant. The index is unsigned, so one comparison covers
// the whole range: 65 gives the last text, 66 gives "". The result points at static storage and
// must not be freed.
const char *GetProgramMessage(uint32_t number) {
  return number < KRVLS_MESSAGE_COUNT ? kMessages[number] : "";
}

// Callers often pass a table text as the format, which the compiler cannot check against the
// arguments. Those must match the text's conversions in type and order: message 59 needs a string,
// then an int.
void PrintProgramMessage(int32_t level, const char *format, ...) {
  if (level != KRVLS_LEVEL_ERROR && level != KRVLS_LEVEL_ALWAYS) return;
  char text[KRVLS_MESSAGE_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 2,047 characters plus the terminating null.
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // The finished text goes in as an argument, so a percent sign in a path prints as it is. The
  // leading line feed of an error also ends a row of progress dots left by WriteDeletions.
  fprintf(stderr, level == KRVLS_LEVEL_ERROR ? "\n%s: %s\n" : "%s: %s\n", "krvls", text);
}

// One string is passed for every number. A text without a conversion ignores it, and null becomes
// "" because "%s" must not receive a null pointer. Messages 28, 52 and 59 take two values and have
// to go through PrintProgramMessage directly.
void PrintKrvlsMessage(int32_t level, uint32_t number, const char *argument) {
  PrintProgramMessage(level, GetProgramMessage(number), argument != nullptr ? argument : "");
}
