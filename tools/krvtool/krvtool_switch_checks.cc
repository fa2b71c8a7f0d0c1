// krvtool_switch_checks.cc: the checks of krvtool's switch combination,
// made after the parse and before any connection: one action, destination
// switches only with --finddiff, valid dates, and a user for each context
// that connects.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client_text_utils.h"
#include "krvtool_command_line.h"
#include "krvtool_messages.h"
#include "krvtool_settings.h"

namespace {

// Judges the state the switch handlers left in krvtoolSettings and completes it for the run.
// CheckKrvtoolSwitches stops at the first bad combination, then ParseDates fills the packed dates
// and CompleteUser the missing user names, so it has to run before the contexts connect. The names
// here are indexed by KrvtoolDate and must keep its order.
const char *const kDateSwitchNames[KRVTOOL_DATE_COUNT] = {
    "--modified-after", "--modified-before", "--accessed-after", "--accessed-before",
    "--created-after",  "--created-before",  "--sync-time",
};

// Returns false so that a check can report and leave in one statement.
bool Fail(const char *text) {
  PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, "%s", text);
  return false;
}

bool ParseDates() {
  KrvtoolSettings &s = krvtoolSettings;
  for (int i = 0; i < KRVTOOL_DATE_COUNT; ++i) {
    if (s.dateGiven[i] == 0) continue;
    uint32_t packed = ParseDateTime(s.dateText[i]);
    if (packed == CLIENT_INVALID_DATE) {
      PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, "Invalid Date And Time format for %s",
                          kDateSwitchNames[i]);
      return false;
    }
    // Stored signed so that -1 can mean not given; ApplyDateFilters casts it back.
    s.parsedDate[i] = static_cast<int32_t>(packed);
    // Indexes 0 to 5 are filters; --sync-time is 6 and leaves the flag alone.
    if (i < KRVTOOL_DATE_FILTER_COUNT) s.dateFilterGiven = 1;
  }
  return true;
}

// An empty variable counts as unset, so USER="" falls through to user.
const char *EnvironmentUser() {
  const char *user = getenv("USER");
  if (user != nullptr && user[0] != '\0') return user;
  user = getenv("user");
  if (user != nullptr && user[0] != '\0') return user;
  return nullptr;
}

// A context without a user takes the one of the environment; false when
// there is none either.
bool CompleteUser(ClientContext *ctx) {
  if (ctx == nullptr || ctx->userName[0] != '\0') return true;
  // Set before the lookup, so it stays 1 even when no name is found.
  krvtoolSettings.userFromEnvironment = 1;
  const char *user = EnvironmentUser();
  if (user != nullptr) snprintf(ctx->userName, sizeof(ctx->userName), "%s", user);
  if (ctx->userName[0] != '\0') return true;
  PrintKrvtoolMessageNumber(KRVTOOL_LEVEL_ERROR, KRVTOOL_MSG_NO_USER);
  PrintKrvtoolMessageNumber(KRVTOOL_LEVEL_ERROR, KRVTOOL_MSG_TRY_HELP);
  return false;
}

}  // namespace

bool CheckKrvtoolSwitches(void) {
  KrvtoolSettings &s = krvtoolSettings;
  if (s.actionCount <= 0)
    return Fail("No actions specified. Need either --listfiles,  --list-extensions or --finddiff "
                "or --list-cluster-volumes");
  // Repeating a switch counts too: --listfiles twice gives 2 and is refused. Several paths go
  // through an @-list.
  if (s.actionCount > 1) return Fail("Cannot specify --listfiles and --finddiff options together");
  if (!s.findDiff && (s.destinationUserGiven || s.destinationPassword[0] != '\0'))
    return Fail("Cannot specify destination options without finddiff option");
  if (!s.findDiff && s.dateGiven[KRVTOOL_SYNC_TIME])
    return Fail("Cannot specify --sync-time option without --finddiff option");
  if (!ParseDates()) return false;
  bool ok = CompleteUser(s.sourceContext);
  // Checked even if the source failed, so both contexts are tried.
  if (s.findDiff && !CompleteUser(s.destinationContext)) ok = false;
  return ok;
}
