// vorntest_switch_handlers.cc: what vorntest's switches do beyond storing
// their value.

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <string>

#include "client_text_utils.h"
#include "vorntest_messages.h"
#include "vorntest_screen.h"
#include "vorntest_settings.h"
#include "vorntest_switches.h"

namespace {

// Checks and interprets switch values once they are stored. Each switch's text or number lands in
// vorntestSettings through the pointer in its table row, and the handler then reads it back from
// there, derives the run's fields and sets flags. Handlers return null even when they refuse a
// value, so a refusal shows only as a cleared goOn, which nothing here sets again. Handlers run
// one switch at a time, so a check that looks at another switch sees only what came earlier on the
// command line.
const char kVersion[] = "1.2";
const char kUsage[] = "vorntest  [OPTION] ...";

void Refuse(uint32_t message) {
  PrintVorntestMessage(message, nullptr);
  vorntestSettings.goOn = false;
}

// A decimal number made of digits only, that fits `limit`.
bool ReadNumber(const char *text, size_t length, uint64_t limit, uint64_t *value) {
  if (length == 0) return false;
  uint64_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    // The cast matters because isdigit is undefined for negative char values. Signs, blanks and
    // decimal points fail here, so "-1" and "+5" are refused.
    if (!isdigit(static_cast<unsigned char>(text[i]))) return false;
    n = n * 10 + static_cast<uint64_t>(text[i] - '0');
    // Testing after every digit stops n before it can wrap, given the 32-bit limits used here.
    // With limit 2147483647, "2147483648" reaches 214748364 after nine digits and fails on the
    // tenth. On failure *value stays untouched.
    if (n > limit) return false;
  }
  *value = n;
  return true;
}

bool ReadNumber(const char *text, uint64_t limit, uint64_t *value) {
  return ReadNumber(text, strlen(text), limit, value);
}

}  // namespace

char *HandleStrayWords(CmdLineHandlerParams *) {
  PrintVorntestMessage(VORNTEST_MSG_INVALID_OPTION, nullptr);
  vorntestSettings.strayWord = true;
  vorntestSettings.exitFlag = true;
  return nullptr;
}

char *HandleHelp(CmdLineHandlerParams *) {
  CmdLineDisplayHelp();
  cmdLineHelpOption = 1;
  vorntestSettings.exitFlag = true;
  return nullptr;
}

// The library asks the text handlers only while it prints the help screen.
char *GetVorntestDescription(CmdLineHandlerParams *) {
  vorntestSettings.exitFlag = true;
  // Returns a heap copy, as the usage and version handlers do, so the receiver never holds a
  // pointer to constant or catalogue text.
  return strdup(GetProgramMessage(VORNTEST_MSG_DESCRIPTION));
}

char *GetVorntestUsage(CmdLineHandlerParams *) {
  vorntestSettings.exitFlag = true;
  return strdup(kUsage);
}

char *GetVorntestVersion(CmdLineHandlerParams *) {
  vorntestSettings.exitFlag = true;
  return strdup(kVersion);
}

char *HandleServer(CmdLineHandlerParams *) {
  VorntestSettings &s = vorntestSettings;
  char full[VORNTEST_SERVER_SIZE];
  // The short name is written back into the buffer that holds the full one, so the source is
  // copied out first.
  memcpy(full, s.serverName, sizeof(full));
  GetShortHostName(s.serverName, sizeof(s.serverName), full);
  return nullptr;
}

char *HandleVolume(CmdLineHandlerParams *) {
  VorntestSettings &s = vorntestSettings;
  // Only an earlier ALL triggers this, and --cluster lifts it only if it was already processed.
  // The rest still runs, but goOn stays false.
  if (s.allVolumesSeen && !s.cluster) {
    if (!s.presentation) RollingLog("/v=option must only be included once\n");
    s.goOn = false;
  }
  s.volumeGiven = true;
  if (strcmp(s.volume, "ALL") == 0) {
    // ALL and VDX are keywords, matched in capitals only. The name is blanked so that the flag
    // alone carries the choice.
    s.volume[0] = '\0';
    s.allResources = true;
    s.allVolumesSeen = true;
  } else if (strcmp(s.volume, "VDX") == 0) {
    s.volume[0] = '\0';
    s.directoryService = true;
  } else {
    size_t length = strlen(s.volume);
    // The length test comes first, since an empty name would otherwise be read at index -1. "SYS:"
    // passes, "SYS" is refused.
    if (length == 0 || s.volume[length - 1] != ':') {
      printf("Volume name must end with a colon (:)\n");
      fflush(stdout);
      s.goOn = false;
    }
  }
  return nullptr;
}

char *HandleUser(CmdLineHandlerParams *) {
  vorntestSettings.userGiven = true;
  return nullptr;
}

// The value goes straight into the password record; the switch's own
// buffer is wiped, and the caller blanks the argument vector after the
// parse.
char *HandlePassword(CmdLineHandlerParams *) {
  VorntestSettings &s = vorntestSettings;
  SetVorntestPassword(s.passwordSwitch);
  explicit_bzero(s.passwordSwitch, sizeof(s.passwordSwitch));
  s.passwordGiven = true;
  return nullptr;
}

// Without a value the default file name stays.
char *HandleLog(CmdLineHandlerParams *) {
  vorntestSettings.logOn = true;
  return nullptr;
}

char *HandleIterations(CmdLineHandlerParams *) {
  VorntestSettings &s = vorntestSettings;
  uint64_t passes = 0;
  // The INT32_MAX limit keeps the cast below lossless. An empty value fails in ReadNumber, and 0
  // is refused separately because it is a valid number there.
  if (!ReadNumber(s.iterationsText, INT32_MAX, &passes) || passes == 0) {
    Refuse(VORNTEST_MSG_INVALID_OPTION);
    return nullptr;
  }
  s.passes = static_cast<int32_t>(passes);
  s.iterationsGiven = true;
  return nullptr;
}

char *HandleScanTypes(CmdLineHandlerParams *) {
  vorntestSettings.scanTypesGiven = true;
  return nullptr;
}

char *HandleCluster(CmdLineHandlerParams *) {
  // The stored value is tested because the switch can also be turned off. A zero leaves
  // allResources as it was, perhaps set by -v ALL.
  if (vorntestSettings.cluster) vorntestSettings.allResources = true;
  return nullptr;
}

// "Xn" grows the read buffer by the factor n each pass, "n" by n.
char *HandleGrowth(CmdLineHandlerParams *) {
  VorntestSettings &s = vorntestSettings;
  const char *text = s.growthText;
  // "X2" stores multiplier 2 and "4096" stores addend 4096. A lone "X" leaves no digits and is
  // refused, as is a small "x". Zero is accepted and means no growth.
  bool multiply = text[0] == 'X';
  uint64_t n = 0;
  if (!ReadNumber(multiply ? text + 1 : text, UINT32_MAX, &n)) {
    Refuse(VORNTEST_MSG_INVALID_OPTION);
    return nullptr;
  }
  if (multiply)
    s.growthMultiplier = static_cast<uint32_t>(n);
  else
    s.growthAddend = static_cast<uint32_t>(n);
  return nullptr;
}

// "tolerance,group length,file name": empty fields keep their default;
// a tolerance or group length of 0 (or not a number), or a group length
// above 1,024, is refused.
char *HandleAverage(CmdLineHandlerParams *params) {
  VorntestSettings &s = vorntestSettings;
  s.averageOn = true;
  // A bare --ave still turns averaging on, with the default tolerance, group length and file name.
  if (params->valueText == nullptr || s.averageText[0] == '\0') return nullptr;
  std::string value = s.averageText;
  size_t start = 0;
  // After the last field, start is size + 1, which ends the loop and keeps substr from throwing. A
  // trailing comma gives start equal to size, which yields an empty field.
  for (int field = 0; field <= 2 && start <= value.size(); ++field) {
    size_t comma = value.find(',', start);
    size_t end = comma == std::string::npos ? value.size() : comma;
    std::string text = value.substr(start, end - start);
    start = end + 1;
    if (text.empty()) continue;
    if (field == 2) {
      snprintf(s.averageFileName, sizeof(s.averageFileName), "%s", text.c_str());
      break;
    }
    uint64_t n = 0;
    if (!ReadNumber(text.c_str(), UINT32_MAX, &n) || n == 0 ||
        (field == 1 && n > VORNTEST_MAX_GROUP_LENGTH)) {
      // Fields before the refused one are already stored, so only goOn tells that the value was
      // bad.
      Refuse(VORNTEST_MSG_INVALID_OPTION);
      return nullptr;
    }
    if (field == 0) {
      double t = static_cast<double>(n) / 100.0;
      // "20,,x.ave" gives factors 0.8 and 1.2, keeps the group length and sets the file name. A
      // tolerance of 150 would make the lower factor -0.5, so it is held at 0.0, with 2.5 above.
      s.lowerFactor = t < 1.0 ? 1.0 - t : 0.0;
      s.upperFactor = 1.0 + t;
    } else {
      s.groupLength = static_cast<uint32_t>(n);
    }
  }
  return nullptr;
}

char *HandleResultFile(CmdLineHandlerParams *) {
  vorntestSettings.resultFileGiven = true;
  return nullptr;
}
