// vorntest_messages.cc: vorntest's message table.

#include "vorntest_messages.h"

#include <libintl.h>
#include <stdio.h>

namespace {

// Holds the English texts, looks them up by number and prints them with one argument filled in. An
// entry's position is its number, which the message enum and the help-word list of the command
// line also use, so inserting or reordering entries shifts those meanings. The English text is
// also the gettext key: after a rewording, an old translation is no longer found and the English
// shows. An entry too many fails to compile, but one too few leaves a null pointer at the end.
const char *const kMessages[VORNTEST_MESSAGE_COUNT] = {
    "prints this help.",  // 0
    "prints the version.",  // 1
    "Server to backup. Default is server running VORNTEST.",  // 2
    "Specify the volume name to backup for Talvex targets. Default is \"SYS:\"",  // 3
    "Specify the path to backup. On Talvex targets this is a path without the volume name, use -v to specify the volume. On Linux this is the fully qualified path from the root file system.",  // 4
    "Buffer size to use for reads. Default is 65536 bytes.",  // 5
    "Specify the user name to use to connect to the target service. This is the fully distinguished name of the user for Talvex targets and a user name on the Linux server for Linux targets.",  // 6
    "Write the statistics to fspec. Default is vorntest.log created in the current working directory",  // 7
    "Password for the specified user.",  // 8
    "Number of iterations to perform.  Default is 1.  Use with log option",  // 9
    "Specifies the total backup data size. Use with --pres to get a progress bar.",  // 10
    "Show filenames during backup. ",  // 11
    "Specifies additional scan types to use when creating a job.",  // 12
    "Enable the \"presentation\" mode. Displays average performance in large digits instead of the rolling log.",  // 13
    "Write an error log to file specified, e.g. --err=/home/vorntest.err",  // 14
    "Cause the rolling display to report the results of all operations.",  // 15
    "Backup the cluster VORN.",  // 16
    "Use millisecond rather than 0.1ms resolution display.",  // 17
    "Use microsecond rather than 0.1ms resolution timer.",  // 18
    "Aggregate statistical data across multiple iterations.",  // 19
    "Specify a method to grow the read buffer size on each iteration.",  // 20
    "Cause VORNTEST to unload when the job completes.",  // 21
    "Enable moving average analysis. Logs the performance variation throughout the job. By default, vorntest.ave will be created in the current working directory using a tolerence of 10% and a group length of 64 files.",  // 22
    "Usage",  // 23
    "Type",  // 24
    "TRUE",  // 25
    "FALSE",  // 26
    "Value",  // 27
    "Range",  // 28
    "switch",  // 29
    "Boolean",  // 30
    "StartupOnly",  // 31
    "RunTimeOnly",  // 32
    "Informational",  // 33
    "The value passed to the option '%s' is out of range\n",  // 34
    "The option '%s' requires an argument.\n",  // 35
    "Invalid option .Try vorntest --help\n",  // 36
    "The option '%s' takes no argument.\n",  // 37
    "VORNTEST is a Corvane utility to perform statistical analysis of VORN APIs\n",  // 38
    "Specify the maximum number of histogram buckets\n",  // 39
    "Specify the minimum value for first histogram buckets\n",  // 40
    "Specify the maximum value for last histogram bucket\n",  // 41
    "Specify the file name to store the final result\n",  // 42
};

}  // namespace

extern "C" const char *GetProgramMessage(uint32_t number) {
  // The number is unsigned, so this one test also covers a negative value converted by a caller:
  // -1 arrives as 4294967295. The last valid number is 42.
  if (number >= VORNTEST_MESSAGE_COUNT) return "";
  // The domain is named here, so the lookup doesn't depend on the current textdomain. The result
  // belongs to gettext or the table and must not be changed or freed.
  return dgettext(VORNTEST_MESSAGE_DOMAIN, kMessages[number]);
}

// The text serves as the printf format, so a message printed here, and its translation, may hold
// at most one %s and no other conversion. Number 34 with "-b" gives "The value passed to the
// option '-b' is out of range".
void PrintVorntestMessage(uint32_t number, const char *argument) {
  // A null argument is replaced because %s needs a valid string; a text without %s, such as number
  // 36, ignores the argument.
  printf(GetProgramMessage(number), argument != nullptr ? argument : "");
  // Pushes the message out at once even when standard output is a pipe or file and therefore fully
  // buffered.
  fflush(stdout);
}
