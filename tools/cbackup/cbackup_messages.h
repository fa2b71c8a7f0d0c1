// cbackup_messages.h: the numbers of the client message catalogue rows
// that cbackup's command line prints, its message lookup and how it prints
// a row.
//
// cbackup's texts are the catalogue's rows translated in the "cbackup"
// domain (client_messages.h); they are printed through the toolkit's
// PrintMessage, so level 1 goes to standard error with the program name.

#ifndef TOOLS_CBACKUP_CBACKUP_MESSAGES_H_
#define TOOLS_CBACKUP_CBACKUP_MESSAGES_H_

#include <stdint.h>

enum CbackupMessage : uint32_t {
  CBACKUP_MSG_HELP = 0,
  CBACKUP_MSG_NO_USER = 5,
  CBACKUP_MSG_EXAMPLE_WORD = 6,
  CBACKUP_MSG_VERSION_HELP = 16,
  CBACKUP_MSG_USAGE_WORD = 17,          // 17 to 26: the help-layout words
  CBACKUP_MSG_NO_MEMORY = 27,
  CBACKUP_MSG_INIT_FAILED = 28,
  CBACKUP_MSG_OUT_OF_RANGE = 44,
  CBACKUP_MSG_VALUE_REQUIRED = 45,
  CBACKUP_MSG_INVALID_OPTION = 46,
  CBACKUP_MSG_NO_VALUE_ALLOWED = 47,
  CBACKUP_MSG_STARTUP_AT_RUN_TIME = 48,
  CBACKUP_MSG_RUN_TIME_AT_STARTUP = 49,
  CBACKUP_MSG_CMDLINE_ERRORS = 50,
  CBACKUP_MSG_VERSION = 51,
  CBACKUP_MSG_INVALID_OPTIONS = 52,
  CBACKUP_MSG_NO_ACTION = 53,
  CBACKUP_MSG_TWO_ACTIONS = 54,
  CBACKUP_MSG_DESCRIPTION = 72,
  CBACKUP_MSG_USAGE = 73,
  CBACKUP_MSG_NEEDS_ARCHIVE = 75,
  CBACKUP_MSG_INVALID_PATH = 95,        // names the path (%s)
  CBACKUP_MSG_EXAMPLE = 96,
  CBACKUP_MSG_BAD_INPUT_FILE = 101,
  CBACKUP_MSG_MULTIPLY_SPECIFIED = 103,
  CBACKUP_MSG_BAD_RENAME = 104,
  CBACKUP_MSG_TRY_HELP = 119,
  CBACKUP_MSG_NEEDS_LABEL = 125,
  CBACKUP_MSG_TAPE_TOO_SHORT = 128,
  CBACKUP_MSG_NEEDS_FULL_PATHS = 131,
  CBACKUP_MSG_BAD_CHECKPOINT_FILE = 139,
  CBACKUP_MSG_INTERVAL_NEEDS_PROGRESS = 154,
  CBACKUP_MSG_BAD_RENAME_FILE = 166,
};

#define CBACKUP_LEVEL_ERROR 1
#define CBACKUP_LEVEL_ALWAYS 7

// Row n of the client message catalogue translated in the "cbackup"
// domain (the row itself without a translation); "" outside it. The
// option library's message callback.
extern "C" const char *GetProgramMessage(uint32_t number);

// Prints row n at the level. A row with a "%s" gets argument (null: "");
// the rows printed here take no other conversion.
void PrintCbackupMessage(int32_t level, uint32_t number, const char *argument = nullptr);

#endif  // TOOLS_CBACKUP_CBACKUP_MESSAGES_H_
