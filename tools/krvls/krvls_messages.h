// krvls_messages.h: krvls's own numbered texts, used untranslated, and how
// it prints them. The toolkit's texts come from the client message
// catalogue instead.

#ifndef TOOLS_KRVLS_KRVLS_MESSAGES_H_
#define TOOLS_KRVLS_KRVLS_MESSAGES_H_

#include <stdint.h>

#define KRVLS_MESSAGE_COUNT 66u
#define KRVLS_MESSAGE_BUFFER_SIZE 2048u

#define KRVLS_LEVEL_ERROR 1
#define KRVLS_LEVEL_ALWAYS 7

enum KrvlsMessage : uint32_t {
  KRVLS_MSG_HELP = 0,
  KRVLS_MSG_OUTPUT_HELP = 1,
  KRVLS_MSG_NO_USER = 2,
  KRVLS_MSG_EXAMPLE_WORD = 3,
  KRVLS_MSG_NO_MEMORY = 16,
  KRVLS_MSG_INIT_FAILED = 17,
  KRVLS_MSG_RECONNECT_FAILED = 18,
  KRVLS_MSG_OPEN_FAILED = 19,
  KRVLS_MSG_OUT_OF_RANGE = 20,
  KRVLS_MSG_VALUE_REQUIRED = 21,
  KRVLS_MSG_INVALID_OPTION = 22,
  KRVLS_MSG_NO_VALUE_ALLOWED = 23,
  KRVLS_MSG_STARTUP_AT_RUN_TIME = 24,
  KRVLS_MSG_RUN_TIME_AT_STARTUP = 25,
  KRVLS_MSG_CMDLINE_ERRORS = 26,
  KRVLS_MSG_INVALID_OPTIONS = 27,
  KRVLS_MSG_CONNECT_FAILED = 28,
  KRVLS_MSG_PASSWORD_PROMPT = 29,
  KRVLS_MSG_CONNECTION_DENIED = 30,
  KRVLS_MSG_DESCRIPTION = 31,
  KRVLS_MSG_USAGE = 32,
  KRVLS_MSG_OPEN_DATA_SET = 33,
  KRVLS_MSG_EXAMPLE = 34,
  KRVLS_MSG_INVALID_FILE = 35,
  KRVLS_MSG_NO_TARGET_LIST = 37,
  KRVLS_MSG_TRY_HELP = 38,
  KRVLS_MSG_TOO_DEEP = 39,
  KRVLS_MSG_CONFIGURE_FAILED = 40,
  KRVLS_MSG_NO_VOLUME = 45,
  KRVLS_MSG_NAME_FORMAT = 47,
  KRVLS_MSG_NO_OUTPUT = 48,
  KRVLS_MSG_NO_FILTER = 49,
  KRVLS_MSG_GENERATING = 50,
  KRVLS_MSG_SYSTEM_CALL = 52,
  KRVLS_MSG_UPDATING = 53,
  KRVLS_MSG_READ_FAILED = 57,
  KRVLS_MSG_BAD_REPLY = 58,
  KRVLS_MSG_REQUEST_FAILED = 59,
  KRVLS_MSG_BAD_PATH = 60,
  KRVLS_MSG_NOT_INITIALISED = 61,
  KRVLS_MSG_MISSING_OPTION = 62,
  KRVLS_MSG_INIT_AND_LIST = 63,
  KRVLS_MSG_GENERATING_DELETED = 64,
  KRVLS_MSG_IGNORING_DATE = 65,
};

// Entry n of the table; "" for a number outside it or without a text.
extern "C" const char *GetProgramMessage(uint32_t number);

// Formats into a 2,048-byte buffer: level 1 "\nkrvls: text\n" and level 7
// "krvls: text\n" on standard error; other levels print nothing.
void PrintProgramMessage(int32_t level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Message n at the level; its one argument (may be null) fills a "%s".
void PrintKrvlsMessage(int32_t level, uint32_t number, const char *argument = nullptr);

#endif  // TOOLS_KRVLS_KRVLS_MESSAGES_H_
