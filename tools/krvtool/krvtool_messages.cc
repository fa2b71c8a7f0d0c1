// krvtool_messages.cc: krvtool's message table and its printer.

#include "krvtool_messages.h"

#include <stdarg.h>
#include <stdio.h>

namespace {

// Finds krvtool's texts by number and prints them at a level that picks the stream and the
// "krvtool: " prefix. A text's position is its number, so unused numbers keep an empty string and
// new texts must not shift the others. PrintKrvtoolMessageNumber prints an entry as plain text,
// while other callers pass an entry as the format itself, so its conversions must agree in number,
// order and type with the arguments those callers give.
const char *const kMessages[KRVTOOL_MESSAGE_COUNT] = {
    "print this help",  // 0
    "name of the file where the file list will be written",  // 1
    "user name (option -U) not specified",  // 2
    "Example",  // 3
    "user name to connect to the Vornkeeper",  // 4
    "password to connect to the Vornkeeper",  // 5
    "Usage",  // 6
    "Type",  // 7
    "TRUE",  // 8
    "FALSE",  // 9
    "Value",  // 10
    "Range",  // 11
    "switch",  // 12
    "Boolean",  // 13
    "StartupOnly",  // 14
    "Informational",  // 15
    "error allocating memory",  // 16
    "failed to initialize",  // 17
    "The value passed to the option '%s' is out of range",  // 18
    "The option '%s' requires argument(s)",  // 19
    "The option '%s' is not a valid option",  // 20
    "The option '%s' takes no argument",  // 21
    "Errors in the command line options",  // 22
    "Invalid options",  // 23
    "Failed to connect to Vornkeeper %1s with error 0x%x. Ensure PELK is running and VORN is loaded.\nIf a Cluster resource, ensure vornfs is loaded with cluster enabled.",  // 24
    "Enter Password for %s: ",  // 25
    "Connection denied. Ensure username and password is correct.",  // 26
    "krvtool is a Corvane utility to list the files and directories under a given path",  // 27
    "krvtool --listfiles|--finddiff|--list-cluster-volumes [options]",  // 28
    "Failed to open %s",  // 29
    "krvtool --listfiles=\"/media/drav/VOL1\" -U root",  // 30
    "Invalid file specified",  // 31
    "Unable to retrieve the Target Service Name list from %s. Ensure PELK is running and VORN is loaded.\nIf a Cluster resource, ensure vornfs is loaded with cluster enabled.",  // 32
    "Try 'krvtool --help' for more options",  // 33
    "",  // 34: not used by krvtool
    "",  // 35: not used by krvtool
    "",  // 36: not used by krvtool
    "Generating dataset list...",  // 37
    "Path to the output file to store the generated dataset list",  // 38
    "",  // 39: not used by krvtool
    "",  // 40: not used by krvtool
    "Print Directories only. By default this is true",  // 41
    "List path form the specified host",  // 42
    "Get the list of files from given path",  // 43
    "List files which are to be copied from source and deleted on destination for source and destination to be in sync",  // 44
    "server's codepage for Talvex 5.1 source server",  // 45
    "server's codepage is missing, use 'usecodeset' option to specify the source code page",  // 46
    "Warning: command not invoked from a UTF8 shell",  // 47
    "destination not UTF8 enabled. Cannot execute. Exiting...",  // 48
    "exclude directory with the specified path. Use this option  multiple times to exclude more than one path",  // 49
    "exclude all files matching the name or pattern. File name can contain a pattern with wild cards '*' and '?'. Use this option multiple times to exclude more than one pattern",  // 50
    "option specified multiple times",  // 51
    "invalid argument",  // 52
    "list files which are modified after this date",  // 53
    "list cluster volumes",  // 54
    "print full paths. By default this is true",  // 55
    "print files deleted on the source",  // 56
    "if connected to cluster resource then continue after failover",  // 57
    "Connecting as user %s to %s",  // 58
    "Unable to get the name in the required namespace format",  // 59
    "recurse through the paths. By default this is true",  // 60
    "list files which are modified before this date",  // 61
    "list files which are accessed after this date",  // 62
    "list files which are accessed before this date",  // 63
    "list files which are created after this date",  // 64
    "list files which are created before this date",  // 65
    "with --finddiff also list files that were modified after this date",  // 66
    "",  // 67: not used by krvtool
    "list extensions supported",  // 68
    "sync trustee's on Directories only",  // 69
};

}  // namespace

// The number is unsigned, so one comparison covers the range: 69 is the last entry and 70 gives
// "". The array's size is fixed by KRVTOOL_MESSAGE_COUNT, so raising the count without adding a
// text would leave a null pointer at the end, and this function would return it.
extern "C" const char *GetProgramMessage(uint32_t number) {
  return number < KRVTOOL_MESSAGE_COUNT ? kMessages[number] : "";
}

void PrintKrvtoolMessage(int32_t level, const char *format, ...) {
  // Unknown levels are turned away before the arguments are touched: 0 and 8 print nothing, while
  // 7 passes although it lies outside 1 to 6.
  if (format == nullptr || level < 1 || (level > 6 && level != KRVTOOL_LEVEL_STDOUT)) return;
  char text[KRVTOOL_MESSAGE_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  // At most 2,047 bytes and the terminator are stored. The return value is the length the whole
  // text would have had, so a long text is not an error here; only a negative value is.
  int written = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // After a formatting error the buffer's content can't be relied on, so it is emptied. The line
  // is still printed, with nothing after the prefix, if the level has one.
  if (written < 0) text[0] = '\0';
  // The finished text goes out through "%s", so a percent sign that came in with an argument, such
  // as a path, is not read as a conversion. The line feed is added here for each level.
  if (level == KRVTOOL_LEVEL_ERROR)
    fprintf(stderr, "%s: %s\n", "krvtool", text);
  else if (level == KRVTOOL_LEVEL_STDOUT)
    fprintf(stdout, "%s: %s\n", "krvtool", text);
  else
    fprintf(stderr, "%s\n", text);
}

// The "%s" is needed because some entries hold conversions of their own. Entry 18 printed this way
// shows its '%s' literally; used as the format, it would read an argument that was never passed.
void PrintKrvtoolMessageNumber(int32_t level, uint32_t number) {
  PrintKrvtoolMessage(level, "%s", GetProgramMessage(number));
}
