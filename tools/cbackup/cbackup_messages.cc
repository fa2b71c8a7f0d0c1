// cbackup_messages.cc: cbackup's message lookup and the printing of a row.

#include "cbackup_messages.h"

#include <string>

#include "client_messages.h"
#include "client_output.h"

namespace {

// The help line of -P also says where the password is better given: a
// switch value shows in the process list and the shell's history.
constexpr uint32_t kPasswordHelp = 13;
const char kPasswordAdvice[] =
    " (others may see it in the process list: prefer KRV_LOCAL_PASSWORD, KRV_REMOTE_PASSWORD "
    "with -R, or the prompt)";

}  // namespace

extern "C" const char *GetProgramMessage(uint32_t number) {
  if (number == kPasswordHelp) {
    static const std::string help = std::string(GetClientMessageTranslated(number)) + kPasswordAdvice;
    return help.c_str();
  }
  return GetClientMessageTranslated(number);
}

void PrintCbackupMessage(int32_t level, uint32_t number, const char *argument) {
  PrintMessage(level, GetProgramMessage(number), argument != nullptr ? argument : "");
}
