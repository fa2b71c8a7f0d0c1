// debug_switches.cc: the option-library handlers of the debug switches and
// the switch listing written into the log's "Other Info" line.
//
// Handlers run while the option library holds its lock, on the start-up path
// or in a run-time update; they only store words and move the log.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmdline.h"
#include "debug_log.h"
#include "debug_log_internal.h"

namespace {

const CmdLineSwitch *g_switchTable = nullptr;

uint32_t SwitchWord(const CmdLineHandlerParams *params) {
  if (params == nullptr || params->switchEntry == nullptr || params->switchEntry->value == nullptr) return 0;
  uint32_t value;
  std::memcpy(&value, params->switchEntry->value, sizeof(value));
  return value;
}

bool IsEndRow(const CmdLineSwitch &row) { return row.shortName == nullptr && row.longName == nullptr; }

template <typename T>
T Read(const void *value) {
  T out;
  std::memcpy(&out, value, sizeof(out));
  return out;
}

// Appends the value of one row; false for a type the listing does not know.
bool AppendValue(std::string *text, const CmdLineSwitch &row) {
  char piece[64];
  uint32_t kind = row.flags & CL_KIND_MASK;
  uint32_t type = row.flags & CL_TYPE_MASK;
  if (kind == CL_BOOLEAN) type = CL_UCHAR;
  switch (type) {
    case CL_INT: case CL_UINT: case CL_LONG: case CL_ULONG:
      snprintf(piece, sizeof(piece), "%x", Read<uint32_t>(row.value));
      break;
    case CL_ULONGLONG: case CL_LONGLONG: {
      uint64_t wide = Read<uint64_t>(row.value);
      snprintf(piece, sizeof(piece), "%x%x", static_cast<uint32_t>(wide >> 32), static_cast<uint32_t>(wide));
      break;
    }
    case CL_SHORT: case CL_USHORT:
      snprintf(piece, sizeof(piece), "%x", Read<uint16_t>(row.value));
      break;
    case CL_UCHAR: case CL_SCHAR:
      snprintf(piece, sizeof(piece), "%x", Read<uint8_t>(row.value));
      break;
    case CL_CHAR: {
      char c = Read<char>(row.value);
      if (c == '\0') snprintf(piece, sizeof(piece), "NULL");
      else snprintf(piece, sizeof(piece), "%c", c);
      break;
    }
    case CL_STRING: {
      // The buffer holds `minimum` bytes; never read past it.
      size_t size = row.minimum > 0 ? static_cast<size_t>(row.minimum) : 0;
      text->append(static_cast<const char *>(row.value), strnlen(static_cast<const char *>(row.value), size));
      return true;
    }
    default:
      return false;
  }
  text->append(piece);
  return true;
}

}  // namespace

extern "C" {

void DebugSetSwitchTable(const void *table) { g_switchTable = static_cast<const CmdLineSwitch *>(table); }

char *DumpSwitchValues(void) {
  std::string text;
  bool first = true;
  for (const CmdLineSwitch *row = g_switchTable; row != nullptr && !IsEndRow(*row); ++row) {
    if (row->value == nullptr) continue;
    std::string entry;
    entry += first ? ' ' : ',';
    entry += ' ';
    entry += row->longName != nullptr ? row->longName : (row->shortName != nullptr ? row->shortName : "");
    entry += '=';
    if (!AppendValue(&entry, *row)) {
      printf("%s: Unknown type (%x) encountered in command line switches\n", vorn_debug::kModuleName,
             row->flags & CL_TYPE_MASK);
      continue;
    }
    text += entry;
    first = false;
  }
  text += '\n';
  char *out = static_cast<char *>(std::malloc(text.size() + 1));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

void FreeSwitchValueText(char *text) { std::free(text); }

char *HandleKrvDebugSwitch(CmdLineHandlerParams *params) {
  SetDebugFlags(SwitchWord(params), DumpSwitchValues, FreeSwitchValueText);
  return nullptr;
}

char *HandleKrvDebug2Switch(CmdLineHandlerParams *params) {
  uint32_t word = SwitchWord(params);
  if (params != nullptr && params->isStartup == 0 && params->switchEntry != nullptr &&
      params->switchEntry->value != nullptr) {
    // The header bit of the allocator is not the run-time's to change.
    word = (word & ~DBG2_WIDE_HEADERS) | (GetDebugFlags2() & DBG2_WIDE_HEADERS);
    std::memcpy(params->switchEntry->value, &word, sizeof(word));
  }
  SetDebugFlags2(word, DumpSwitchValues, FreeSwitchValueText);
  return nullptr;
}

char *HandleDebugFileNameSwitch(CmdLineHandlerParams *params) {
  if (params == nullptr || params->switchEntry == nullptr || params->switchEntry->value == nullptr)
    return nullptr;
  const CmdLineSwitch &row = *params->switchEntry;
  size_t size = row.minimum > 0 ? static_cast<size_t>(row.minimum) : 0;
  std::string value(static_cast<const char *>(row.value), strnlen(static_cast<const char *>(row.value), size));
  // Before the log starts this fails harmlessly and only the base is kept.
  std::string oldBase = vorn_debug::CurrentBase();
  DebugLogChangeLocation(oldBase.c_str(), value.c_str(), DumpSwitchValues, FreeSwitchValueText);
  vorn_debug::SetCurrentBase(value.c_str());
  return nullptr;
}

char *HandleDebugHeaderSwitch(CmdLineHandlerParams *params) {
  if (params != nullptr && params->isStartup != 0)
    SetDebugFlags2(GetDebugFlags2() | DBG2_WIDE_HEADERS, DumpSwitchValues, FreeSwitchValueText);
  return nullptr;
}

}  // extern "C"
