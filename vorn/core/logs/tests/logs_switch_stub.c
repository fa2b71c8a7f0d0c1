/* logs_switch_stub.c: the --logWriteBuffers word, which the agent library
 * defines, for programs that link the logs unit alone. */
#include "agent_globals.h"

uint16_t SwitchLogWriteBuffers = 0;
