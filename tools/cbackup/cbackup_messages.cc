// cbackup_messages.cc: cbackup's message lookup and the printing of a row.

#include "cbackup_messages.h"

#include "client_messages.h"
#include "client_output.h"

extern "C" const char *GetProgramMessage(uint32_t number) {
  return GetClientMessageTranslated(number);
}

void PrintCbackupMessage(int32_t level, uint32_t number, const char *argument) {
  PrintMessage(level, GetProgramMessage(number), argument != nullptr ? argument : "");
}
