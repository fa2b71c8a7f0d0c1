// krvtool_messages.h: krvtool's own numbered texts and how it prints them.
// The texts are used untranslated; the toolkit's texts come from the
// client message catalogue instead.

#ifndef TOOLS_KRVTOOL_KRVTOOL_MESSAGES_H_
#define TOOLS_KRVTOOL_KRVTOOL_MESSAGES_H_

#include <stdint.h>

#define KRVTOOL_MESSAGE_COUNT 70u
// Bytes a formatted message may take, terminator included.
#define KRVTOOL_MESSAGE_BUFFER_SIZE 2048u

#define KRVTOOL_LEVEL_ERROR 1
#define KRVTOOL_LEVEL_NORMAL 3
#define KRVTOOL_LEVEL_STDOUT 7

// Message numbers the code refers to.
enum KrvtoolMessage : uint32_t {
  KRVTOOL_MSG_HELP = 0,
  KRVTOOL_MSG_OUTPUT_FILE_HELP = 1,
  KRVTOOL_MSG_NO_USER = 2,
  KRVTOOL_MSG_EXAMPLE_WORD = 3,
  KRVTOOL_MSG_USER_HELP = 4,
  KRVTOOL_MSG_PASSWORD_HELP = 5,
  KRVTOOL_MSG_USAGE_WORD = 6,          // 6 to 15: the help-layout words
  KRVTOOL_MSG_NO_MEMORY = 16,
  KRVTOOL_MSG_INIT_FAILED = 17,
  KRVTOOL_MSG_OUT_OF_RANGE = 18,
  KRVTOOL_MSG_VALUE_REQUIRED = 19,
  KRVTOOL_MSG_INVALID_OPTION = 20,
  KRVTOOL_MSG_NO_VALUE_ALLOWED = 21,
  KRVTOOL_MSG_CMDLINE_ERRORS = 22,
  KRVTOOL_MSG_INVALID_OPTIONS = 23,
  KRVTOOL_MSG_DESCRIPTION = 27,
  KRVTOOL_MSG_USAGE = 28,
  KRVTOOL_MSG_EXAMPLE = 30,
  KRVTOOL_MSG_INVALID_FILE = 31,
  KRVTOOL_MSG_TRY_HELP = 33,
  KRVTOOL_MSG_LIST_TWICE = 51,
  KRVTOOL_MSG_INVALID_ARGUMENT = 52,
  KRVTOOL_MSG_NO_NAME = 59,
};

// Entry n of the table untranslated; "" for a number outside it. The
// option library's message callback.
extern "C" const char *GetProgramMessage(uint32_t number);

// Formats into a 2,048-byte buffer (longer texts are cut). Level 1:
// "krvtool: text\n" on standard error; level 7 the same on standard
// output; levels 2 to 6 the text and a line feed on standard error; any
// other level prints nothing.
void PrintKrvtoolMessage(int32_t level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Message n of the table at the given level, with no arguments.
void PrintKrvtoolMessageNumber(int32_t level, uint32_t number);

#endif  // TOOLS_KRVTOOL_KRVTOOL_MESSAGES_H_
