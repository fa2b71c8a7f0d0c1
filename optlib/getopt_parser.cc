// getopt_parser.cc: fetches the next switch of an argument vector.
//
// Short switches may be clustered ("-ab"); a required value follows its
// letter in the same argument or is the whole next argument, whatever it
// begins with. Long switches match their name ignoring case, with the value
// after "=" or in the next argument. The first argument that does not begin
// with "-" ends the switches. Values are pointers into argv, never copies,
// so a value of any length reaches the caller whole.

#include <cctype>
#include <cstring>

#include "cmdline_internal.h"

namespace {

constexpr int kModeBetween = 0;
constexpr int kModeLong = 1;
constexpr int kModeShort = 2;

// Position of the letter in the short letter list, or null. Only letter
// positions are searched, so the ':' markers never match.
const char *FindLetter(const char *letters, char letter) {
  if (letters == nullptr || letter == '\0') return nullptr;
  for (const char *p = letters; *p != '\0';) {
    if (*p == letter) return p;
    ++p;
    while (*p == ':') ++p;
  }
  return nullptr;
}

}  // namespace

extern "C" {

void getopt_init(struct CmdLineCursor *cursor) {
  if (cursor == nullptr) return;
  cursor->argIndex = 0;
  cursor->charIndex = 0;
  cursor->mode = kModeBetween;
}

int is_args_over(const struct CmdLineCursor *cursor, int argc, char **argv) {
  if (cursor->argIndex >= argc) return 1;
  if (cursor->argIndex == argc - 1 && argv[cursor->argIndex] != nullptr &&
      argv[cursor->argIndex][cursor->charIndex] == '\0')
    return 1;
  return 0;
}

void set_next_arg(struct CmdLineCursor *cursor) {
  cursor->argIndex++;
  cursor->charIndex = 0;
  cursor->mode = kModeBetween;
}

int is_option_found(const char *arg, const char *name) {
  if (arg == nullptr || name == nullptr) return 0;
  size_t i = 0;
  for (; name[i] != '\0'; ++i) {
    if (toupper(static_cast<unsigned char>(arg[i])) !=
        toupper(static_cast<unsigned char>(name[i])))
      return 0;  // also stops at the end of arg
  }
  return arg[i] == '\0' || arg[i] == '=';
}

int getopt_long_process(int argc, char **argv, const char *shortLetters,
                        const struct CmdLineLongOption *longTable,
                        struct CmdLineCursor *cursor, int *longIndex,
                        char **valueText, int *resumeIndex) {
  *valueText = nullptr;
  if (argc <= 1) {
    *resumeIndex = argc < 1 ? 0 : 1;
    return -1;
  }
  for (;;) {
    if (is_args_over(cursor, argc, argv)) {
      *resumeIndex = argc;
      return -1;
    }
    if (cursor->argIndex == 0) {
      cursor->argIndex = 1;
      cursor->charIndex = 0;
      cursor->mode = kModeBetween;
    }
    const char *arg = argv[cursor->argIndex];
    if (arg == nullptr) {  // a vector shorter than its count ends here
      *resumeIndex = argc;
      cursor->argIndex = argc;
      return -1;
    }
    if (cursor->mode != kModeBetween && arg[cursor->charIndex] == '\0') {
      set_next_arg(cursor);
      if (cursor->argIndex >= argc) {
        *resumeIndex = argc;
        return -1;
      }
      continue;
    }
    if (cursor->mode == kModeBetween) {
      if (arg[0] != '-') {
        *resumeIndex = cursor->argIndex;
        cursor->argIndex = argc;
        return -1;
      }
      if (arg[1] == '-') {
        cursor->mode = kModeLong;
        cursor->charIndex = 2;
      } else {
        cursor->mode = kModeShort;
        cursor->charIndex = 1;
        continue;  // "-" alone is a used-up cluster
      }
    }

    if (cursor->mode == kModeShort) {
      char letter = arg[cursor->charIndex];
      const char *at = FindLetter(shortLetters, letter);
      if (at == nullptr) {
        optlib::SetErrorLetter(CL_ERR_INVALID_OPTION, letter);
        return -1;
      }
      if (at[1] != ':') {
        cursor->charIndex++;
        *resumeIndex = cursor->argIndex;
        return static_cast<unsigned char>(letter);
      }
      if (at[2] != ':') {  // required value
        char *rest = argv[cursor->argIndex] + cursor->charIndex + 1;
        if (*rest != '\0') {
          *valueText = rest;
        } else if (cursor->argIndex + 1 < argc && argv[cursor->argIndex + 1] != nullptr) {
          set_next_arg(cursor);
          *valueText = argv[cursor->argIndex];
        } else {
          optlib::SetErrorLetter(CL_ERR_VALUE_REQUIRED, letter);
          return -1;
        }
      } else {  // optional value: the letter, one separator, then the value
        char *rest = argv[cursor->argIndex] + cursor->charIndex;
        if (rest[1] != '\0' && rest[2] != '\0') *valueText = rest + 2;
      }
      set_next_arg(cursor);
      *resumeIndex = cursor->argIndex;
      return static_cast<unsigned char>(letter);
    }

    // Long mode: match against the original argument so that nothing of
    // a long value is lost; only the error text is cut to 256 characters.
    char *name = argv[cursor->argIndex] + 2;
    int found = -1;
    for (int i = 0; longTable != nullptr && longTable[i].name != nullptr; ++i) {
      if (is_option_found(name, longTable[i].name)) {
        found = i;
        break;
      }
    }
    if (found < 0) {
      optlib::SetError(CL_ERR_INVALID_OPTION, name);
      return -1;
    }
    const CmdLineLongOption &entry = longTable[found];
    char *equals = name + strlen(entry.name);
    bool hasEquals = *equals == '=';
    if (entry.valueMode == 0 && hasEquals) {
      optlib::SetError(CL_ERR_NO_VALUE_ALLOWED, entry.name);
      return -1;
    }
    if (entry.valueMode == 1) {
      if (hasEquals) {
        *valueText = equals + 1;
      } else if (cursor->argIndex + 1 < argc && argv[cursor->argIndex + 1] != nullptr) {
        set_next_arg(cursor);
        *valueText = argv[cursor->argIndex];
      } else {
        optlib::SetError(CL_ERR_VALUE_REQUIRED, entry.name);
        return -1;
      }
    } else if (entry.valueMode == 2 && hasEquals) {
      *valueText = equals + 1;
    }
    set_next_arg(cursor);
    *longIndex = found;
    *resumeIndex = cursor->argIndex;
    return entry.returnValue;
  }
}

}  // extern "C"
