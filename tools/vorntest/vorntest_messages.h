// vorntest_messages.h: vorntest's numbered texts, looked up through
// gettext in the message domain "vorntest", so that a text without a
// translation shows itself.

#ifndef TOOLS_VORNTEST_VORNTEST_MESSAGES_H_
#define TOOLS_VORNTEST_VORNTEST_MESSAGES_H_

#include <stdint.h>

#define VORNTEST_MESSAGE_COUNT 43u
#define VORNTEST_MESSAGE_DOMAIN "vorntest"

// Message numbers the code refers to; 0 to 22 and 39 to 42 are the help
// texts of the switches, 23 to 33 the words of the help layout.
enum VorntestMessage : uint32_t {
  VORNTEST_MSG_HELP = 0,
  VORNTEST_MSG_USAGE_WORD = 23,
  VORNTEST_MSG_STARTUP_ONLY_WORD = 31,
  VORNTEST_MSG_INFORMATIONAL_WORD = 33,
  VORNTEST_MSG_OUT_OF_RANGE = 34,
  VORNTEST_MSG_VALUE_REQUIRED = 35,
  VORNTEST_MSG_INVALID_OPTION = 36,
  VORNTEST_MSG_NO_VALUE_ALLOWED = 37,
  VORNTEST_MSG_DESCRIPTION = 38,
};

// Entry n translated in VORNTEST_MESSAGE_DOMAIN; "" for a number outside
// the table. The option library's message callback.
extern "C" const char *GetProgramMessage(uint32_t number);

// Message n on standard output, formatted with the one text argument.
void PrintVorntestMessage(uint32_t number, const char *argument);

#endif  // TOOLS_VORNTEST_VORNTEST_MESSAGES_H_
