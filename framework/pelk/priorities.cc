// priorities.cc: the order in which the daemon's discovery methods (service
// advertisement, hosts file) are tried, kept in bit fields of pelkState.

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "cmdline.h"
#include "pelk.h"
#include "pelk_daemon.h"

namespace {

// Reads and rewrites two small priority numbers packed into pelkState, where a lower non-zero
// number comes earlier and 0 means not numbered yet. CmdLnPriority parses the comma-separated text
// in cmdLnPriorityStr and numbers the enabled methods in list order. It then calls SetPriorities,
// which gives the enabled methods left at 0 the next numbers. The enable bits must therefore be
// set before either of them runs.
uint32_t SlpPriority() { return (pelkState >> PELK_STATE_SLP_PRIO_SHIFT) & PELK_STATE_PRIO_MASK; }
uint32_t HostsPriority() {
  return (pelkState >> PELK_STATE_HOSTS_PRIO_SHIFT) & PELK_STATE_PRIO_MASK;
}
// The old field is cleared before the new value is ORed in, and p is masked so an oversized value
// cannot spill into neighbouring bits.
void SetSlpPriority(uint32_t p) {
  pelkState = (pelkState & ~(PELK_STATE_PRIO_MASK << PELK_STATE_SLP_PRIO_SHIFT)) |
              ((p & PELK_STATE_PRIO_MASK) << PELK_STATE_SLP_PRIO_SHIFT);
}
void SetHostsPriority(uint32_t p) {
  pelkState = (pelkState & ~(PELK_STATE_PRIO_MASK << PELK_STATE_HOSTS_PRIO_SHIFT)) |
              ((p & PELK_STATE_PRIO_MASK) << PELK_STATE_HOSTS_PRIO_SHIFT);
}

// A null word selects the number, so the format must hold one %s or one %d to match.
void Trace(const char *function, int line, const char *format, const char *word, int number) {
  char text[256];
  if (word != nullptr)
    std::snprintf(text, sizeof text, format, word);
  else
    std::snprintf(text, sizeof text, format, number);
  Ftrack_(function, line, text, 0x40);
}

}  // namespace

// Replaces the whole of pelkState, enable bits included, not just the two priority fields.
extern "C" void SetDefaultPriorities(void) { pelkState = PELK_STATE_DEFAULT; }

extern "C" void SetPriorities(void) {
  bool slpOn = (pelkState & PELK_STATE_SLP_ON) != 0;
  bool hostsOn = (pelkState & PELK_STATE_HOSTS_ON) != 0;
  uint32_t next = 1;
  if (slpOn && SlpPriority() != 0) ++next;
  if (hostsOn && HostsPriority() != 0) ++next;
  // Both methods are enabled and numbered already, so nothing is left to assign.
  if (next == 3) return;
  if (slpOn && SlpPriority() == 0) SetSlpPriority(next++);
  if (hostsOn && HostsPriority() == 0) SetHostsPriority(next++);
}

extern "C" void PrintPriorities(void) {
  Trace(__func__, __LINE__, "SLP Priority = %d\n", nullptr, static_cast<int>(SlpPriority()));
  Trace(__func__, __LINE__, "Hosts Priority = %d\n", nullptr, static_cast<int>(HostsPriority()));
}

extern "C" char *CmdLnPriority(CmdLineHandlerParams * /*params*/) {
  cmdLnPriorityStr[sizeof cmdLnPriorityStr - 1] = '\0';
  // Both fields start clear: numbering ORed over earlier priorities (the
  // default 0x53 among them) would give both methods the same one.
  SetSlpPriority(0);
  SetHostsPriority(0);
  char copy[sizeof cmdLnPriorityStr];
  // strtok_r writes terminators into the text it splits, so it works on a copy and
  // cmdLnPriorityStr stays whole.
  std::memcpy(copy, cmdLnPriorityStr, sizeof copy);
  uint32_t p = 1;
  char *save = nullptr;
  for (char *part = strtok_r(copy, ",", &save); part != nullptr;
       part = strtok_r(nullptr, ",", &save)) {
    while (*part == ' ' || *part == '\t') ++part;
    size_t len = std::strlen(part);
    while (len > 0 && (part[len - 1] == ' ' || part[len - 1] == '\t')) part[--len] = '\0';
    if (strcasecmp(part, "slp") == 0) {
      // A disabled method uses up no number: "slp,hosts" with SLP off gives hosts priority 1.
      if (pelkState & PELK_STATE_SLP_ON) {
        SetSlpPriority(p);
        Trace(__func__, __LINE__, "SLP priority set to %d", nullptr, static_cast<int>(p));
        ++p;
      } else {
        Ftrack_(__func__, __LINE__, "SLP is not enabled, but mentioned in priority list", 0x40);
      }
    } else if (strcasecmp(part, "hosts") == 0) {
      if (pelkState & PELK_STATE_HOSTS_ON) {
        SetHostsPriority(p);
        Trace(__func__, __LINE__, "Hosts priority set to %d", nullptr, static_cast<int>(p));
        ++p;
      } else {
        Ftrack_(__func__, __LINE__, "HOSTS is not enabled, but mentioned in priority list", 0x40);
      }
    } else {
      Trace(__func__, __LINE__, "Cannot parse priority string component %s", part, 0);
    }
  }
  // Numbers an enabled method the list left out: "hosts" alone gives hosts 1, then SLP 2.
  SetPriorities();
  return nullptr;
}
