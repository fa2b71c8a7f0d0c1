// config_writer.cc: writes the registry's current values as a
// configuration file that the reader takes back unchanged.
//
// Each written row gets a comment line with its help text, then its
// setting. Hidden, generated, informational and help rows are left out, so
// a rewritten file drops whatever hidden settings an earlier file held.

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "cmdline_internal.h"

namespace {

template <typename T>
T Load(const void *from) {
  T v;
  memcpy(&v, from, sizeof(v));
  return v;
}

bool IsLeftOut(const CmdLineSwitch &row) {
  uint32_t kind = optlib::KindOf(row);
  return row.flags == 0 || (row.flags2 & CL_NEGATED) != 0 || (row.flags & CL_HIDDEN) != 0 ||
         kind == CL_INFORMATIONAL || kind == CL_HELP;
}

bool IsCommentOnly(const CmdLineSwitch &row) {
  uint32_t kind = optlib::KindOf(row);
  return kind == CL_SWITCH || kind == CL_DESCRIPTION || kind == CL_USAGE || kind == CL_EXAMPLE;
}

void WriteComment(FILE *file, const CmdLineSwitch &row) {
  char *help = strdup(optlib::MessageText(row.helpMessage));
  if (help == nullptr) return;  // the comment is only a courtesy
  remove_newlines(help);
  fprintf(file, "#%s\n", help);
  free(help);
}

// Writes the value of a non-Boolean row by its type. Returns false for a
// type that has no written form.
bool WriteValue(FILE *file, const CmdLineSwitch &row, const char *name) {
  const bool hex = (row.flags & CL_HEX) != 0;
  const void *v = row.value;
  switch (optlib::TypeOf(row)) {
    case CL_CHAR:
      fprintf(file, "%s:%c\n", name, Load<char>(v));
      return true;
    case CL_UCHAR:
      fprintf(file, hex ? "%s:%x\n" : "%s:%u\n", name, static_cast<unsigned>(Load<uint8_t>(v)));
      return true;
    case CL_USHORT:
      fprintf(file, hex ? "%s:%x\n" : "%s:%u\n", name, static_cast<unsigned>(Load<uint16_t>(v)));
      return true;
    case CL_UINT:
      fprintf(file, hex ? "%s:%x\n" : "%s:%u\n", name, Load<uint32_t>(v));
      return true;
    case CL_SCHAR:
    case CL_SHORT:
    case CL_INT: {
      uint32_t t = optlib::TypeOf(row);
      int32_t x = t == CL_SCHAR ? Load<int8_t>(v) : t == CL_SHORT ? Load<int16_t>(v) : Load<int32_t>(v);
      if (hex)
        fprintf(file, "%s:%x\n", name, static_cast<uint32_t>(x));
      else
        fprintf(file, "%s:%d\n", name, x);
      return true;
    }
    case CL_ULONG:
    case CL_ULONGLONG:
      fprintf(file, hex ? "%s:%" PRIx64 "\n" : "%s:%" PRIu64 "\n", name, Load<uint64_t>(v));
      return true;
    case CL_LONG:
    case CL_LONGLONG:
      if (hex)
        fprintf(file, "%s:%" PRIx64 "\n", name, Load<uint64_t>(v));
      else
        fprintf(file, "%s:%" PRId64 "\n", name, Load<int64_t>(v));
      return true;
    case CL_STRING: {
      const char *buffer = static_cast<const char *>(v);
      size_t n = strnlen(buffer, static_cast<size_t>(row.minimum > 0 ? row.minimum : 0));
      char *text = static_cast<char *>(malloc(n + 1));
      if (text == nullptr) {
        fprintf(file, "%s:\n", name);
        return true;
      }
      memcpy(text, buffer, n);
      text[n] = '\0';
      remove_newlines(text);
      fprintf(file, "%s:%s\n", name, text);
      free(text);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

extern "C" {

void write_config_file(FILE *file) {
  if (file == nullptr) return;
  int n = optlib::RegistryCount();
  for (int i = 0; i < n; ++i) {
    const CmdLineSwitch &row = g_cmdline.registry[i];
    if (IsLeftOut(row)) continue;
    WriteComment(file, row);
    if (IsCommentOnly(row)) continue;
    if (optlib::KindOf(row) == CL_BOOLEAN) {
      bool on = row.value != nullptr && Load<uint16_t>(row.value) != 0;
      if (row.longName != nullptr)
        fprintf(file, "%s:%s\n", optlib::LongNameProper(row.longName), on ? "enable" : "disable");
      else
        fprintf(file, on ? "%s\n" : "#%s\n", get_name(&row, 0));
      continue;
    }
    if (row.value == nullptr) continue;
    // A value type without a written form leaves the setting out: a bare
    // "name:" would read back as a missing value and fail the next start.
    WriteValue(file, row, get_name(&row, 1));
  }
}

}  // extern "C"
