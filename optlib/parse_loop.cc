// parse_loop.cc: the parsing loop shared by argument vectors and
// configuration files, and the processing calls for vectors and texts.
//
// The loop builds the short letter list and the long table from the
// registry, then takes switches one by one: start-up test, quote stripping,
// conversion and range test, Boolean store, handler call. Switches before
// an error stay in effect. Words after the last switch (or the rest of a
// configuration file) go to the first "--*" row's handler.

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cmdline_internal.h"

namespace {

// ParseLoop compares this with the whole upper half of a row's flags, so a row with a further bit
// set there does not match.
constexpr uint32_t kStartupOnlyHighBits = 0x01000000;

struct LoopTables {
  // Letters in getopt form, a colon after a letter that takes a value and two where the value is
  // optional: rows -a, -b (value) and -o (optional value) give "ab:o::".
  std::string shortLetters;
  std::vector<CmdLineLongOption> longTable;  // ends with a null name
  std::vector<CmdLineSwitch *> longRows;     // parallel to longTable
};

bool IsValueKind(uint32_t kind) { return kind == CL_VALUE || kind == CL_OPTIONAL_VALUE; }

bool IsHelpTextKind(uint32_t kind) {
  return kind == CL_DESCRIPTION || kind == CL_USAGE || kind == CL_EXAMPLE;
}

bool IsCatchAll(const CmdLineSwitch &row) {
  return row.longName != nullptr && strcmp(row.longName, "--*") == 0;
}

// Fills the tables in registry order. Names and row pointers point into the registry, so the
// tables hold only until it is replaced; CmdLineProcessData keeps the lock for that time. After a
// bad row the tables are half filled and must not be used.
int32_t BuildTables(LoopTables *tables) {
  int n = optlib::RegistryCount();
  for (int i = 0; i < n; ++i) {
    CmdLineSwitch &row = g_cmdline.registry[i];
    uint32_t kind = optlib::KindOf(row);
    // Registration does not refuse a value switch without a target, so it is caught here, before
    // the first switch is processed.
    if (IsValueKind(kind) && row.value == nullptr) return CL_ERR_BAD_SWITCH;
    if (kind == CL_BOOLEAN && row.longName != nullptr && row.value == nullptr)
      return CL_ERR_BAD_SWITCH;
    char letter = optlib::ShortLetter(row.shortName);
    // A ':' in the letter list would be read as the value mark of the letter before it.
    if (letter != '\0' && letter != ':') {
      tables->shortLetters += letter;
      if (kind == CL_VALUE) tables->shortLetters += ':';
      if (kind == CL_OPTIONAL_VALUE) tables->shortLetters += "::";
    }
    if (row.longName != nullptr && !IsCatchAll(row)) {
      // The numbers are those of getopt_long: 0 takes no value, 1 needs one, 2 may have one.
      int mode = kind == CL_VALUE ? 1 : kind == CL_OPTIONAL_VALUE ? 2 : 0;
      tables->longTable.push_back({optlib::LongNameProper(row.longName), mode, 0});
      tables->longRows.push_back(&row);
    }
  }
  tables->longTable.push_back({nullptr, 0, 0});
  return 0;
}

// The cast keeps letters above 127 positive, to match the parser's result. Rows without a short
// name yield 0 and cannot match, because the loop passes on positive letters only.
CmdLineSwitch *FindByLetter(int letter) {
  int n = optlib::RegistryCount();
  for (int i = 0; i < n; ++i)
    if (static_cast<unsigned char>(optlib::ShortLetter(g_cmdline.registry[i].shortName)) == letter)
      return &g_cmdline.registry[i];
  return nullptr;
}

CmdLineSwitch *FindCatchAll() {
  int n = optlib::RegistryCount();
  for (int i = 0; i < n; ++i)
    if (IsCatchAll(g_cmdline.registry[i])) return &g_cmdline.registry[i];
  return nullptr;
}

// Joins argv[from..] with one blank after each word, leaving out the word
// that would take the text past the limit and all after it.
char *JoinRest(int argc, char **argv, int from) {
  std::string text;
  for (int i = from; i < argc && argv[i] != nullptr; ++i) {
    size_t len = strlen(argv[i]) + 1;
    // Stopping, not skipping, keeps the text an unbroken run of words. The length counts the
    // blank, so a lone word of 4,095 letters just fits into 4,096.
    if (text.size() + len > CL_CATCHALL_TEXT_MAX) break;
    text += argv[i];
    text += ' ';
  }
  return strdup(text.c_str());
}

// Writes the configuration file from the registry; -7 when it cannot be
// opened for writing.
int32_t WriteConfig() {
  FILE *file = fopen(g_cmdline.configPath, "w");
  if (file == nullptr) return CL_ERR_CONFIG_FILE;
  write_config_file(file);
  fclose(file);
  return 0;
}

}  // namespace

namespace optlib {

// A null file selects the argument vector. Switch errors go to CmdLineError.code, which is cleared
// before each switch; errors of the loop itself go to loopCode, which survives that. If both are
// set, the first is returned.
int32_t ParseLoop(int argc, char **argv, FILE *file, uint32_t flags) {
  const bool fileMode = file != nullptr;
  const uint8_t startup = (flags & CL_PROCESS_STARTUP) != 0 ? 1 : 0;
  int32_t loopCode = 0;
  bool stopped = false;
  char *restText = nullptr;
  int resume = 0;

  LoopTables tables;
  loopCode = BuildTables(&tables);
  if (loopCode == 0) {
    CmdLineCursor cursor;
    getopt_init(&cursor);
    for (;;) {
      CmdLineError.code = 0;
      int longIndex = -1;
      char *valueText = nullptr;
      int got;
      if (fileMode) {
        got = parse_file(file, tables.shortLetters.c_str(), tables.longTable.data(), &longIndex,
                         &valueText, &restText);
      } else {
        got = getopt_long_process(argc, argv, tables.shortLetters.c_str(), tables.longTable.data(),
                                  &cursor, &longIndex, &valueText, &resume);
      }
      if (CmdLineError.code != 0) {
        // A value text read from a file belongs to the loop and is freed on each way out; one from
        // the vector is not freed here.
        if (fileMode) free(valueText);
        break;
      }
      CmdLineSwitch *row = nullptr;
      bool byLong = false;
      if (got == 0 && longIndex >= 0 &&
          static_cast<size_t>(longIndex) < tables.longRows.size()) {
        row = tables.longRows[longIndex];
        byLong = true;
      } else if (got > 0) {
        row = FindByLetter(got);
      }
      if (row == nullptr) {  // end marker
        if (fileMode) free(valueText);
        break;
      }
      const char *name = get_name(row, byLong ? 1 : 0);

      // The whole upper half must equal the constant: outside start-up --loadonly is refused,
      // while --loadrange, which also has CL_RANGE, passes.
      if (!fileMode && !startup && (row->flags & 0xFFFF0000u) == kStartupOnlyHighBits) {
        SetError(CL_ERR_STARTUP_ONLY, name);
        break;
      }
      StripQuotes(valueText);
      uint32_t kind = KindOf(*row);
      int32_t rc = 0;
      // An optional value that was left out gives a null text, and the target keeps its old
      // content.
      if (IsValueKind(kind) && valueText != nullptr) rc = StoreValue(row, valueText);
      if (rc != 0) {
        SetError(rc, name);
        if (fileMode) free(valueText);
        break;
      }
      if (kind == CL_BOOLEAN && row->value != nullptr) {
        // The generated "--no" row shares the target of its positive row, so this flag alone
        // decides between 0 and 1.
        uint16_t v = (row->flags2 & CL_NEGATED) != 0 ? 0 : 1;
        memcpy(row->value, &v, sizeof(v));
      }
      // Called after the store, so the handler can already read the new value from the target.
      if (row->handler != nullptr && !IsHelpTextKind(kind)) {
        CmdLineHandlerParams params{};
        params.isStartup = startup;
        params.valueText = valueText;
        if (!fileMode) {
          // With no words left the vector is argv itself, so a handler must go by the count of 0.
          params.remainingCount = resume < argc ? argc - resume : 0;
          params.remainingArgs = resume < argc ? argv + resume : argv;
        }
        params.switchEntry = row;
        char *text = row->handler(&params);
        if (kind == CL_INFORMATIONAL && text != nullptr && PrintInformational(text) != 0)
          loopCode = CL_ERR_MEMORY;
        // The loop takes over the text a handler returns, which must therefore come from malloc or
        // be null.
        free(text);
        if ((params.resultFlags & CL_RESULT_STOP) != 0) stopped = true;
      }
      if (fileMode) free(valueText);
      if (loopCode != 0 || stopped) break;
    }
    // Catch-all, only when the switches ended normally.
    bool ended = CmdLineError.code == 0 && loopCode == 0 && !stopped;
    if (ended && ((!fileMode && resume < argc) || (fileMode && restText != nullptr))) {
      CmdLineSwitch *catchAll = FindCatchAll();
      if (catchAll != nullptr && catchAll->handler == nullptr) {
        loopCode = CL_ERR_BAD_SWITCH;
      } else if (catchAll != nullptr) {
        // In file mode this is restText itself, freed once after the loop; the joined copy is
        // freed right after the call.
        char *joined = fileMode ? restText : JoinRest(argc, argv, resume);
        if (joined == nullptr) {
          loopCode = CL_ERR_MEMORY;
        } else {
          CmdLineHandlerParams params{};
          params.isStartup = startup;
          params.valueText = joined;
          if (!fileMode) {
            // Count and vector cover the full rest, even where the joined text was cut short.
            params.remainingCount = argc - resume;
            params.remainingArgs = argv + resume;
          }
          params.switchEntry = catchAll;
          free(catchAll->handler(&params));
          if (!fileMode) free(joined);
        }
      }
    }
  }
  free(restText);

  // Also reached after an error, so the values stored before it are written. A failed write
  // replaces the earlier code.
  if (!stopped && !fileMode && (flags & CL_PROCESS_WRITE_CONFIG) != 0 &&
      g_cmdline.configPath[0] != '\0') {
    if (WriteConfig() != 0) CmdLineError.code = CL_ERR_CONFIG_FILE;
  }
  return CmdLineError.code != 0 ? CmdLineError.code : loopCode;
}

}  // namespace optlib

extern "C" {

// The returned struct is a copy, but its optionText still points to the shared buffer, which a
// later error overwrites and CmdLineDeInit frees. The first test of initialised comes before the
// lock because CmdLineDeInit destroys the mutex.
struct CmdLineError CmdLineProcessData(int32_t argc, char **argv, uint32_t flags) {
  if (argc <= 0 || argv == nullptr) {
    CmdLineError.code = CL_ERR_NULL_ARGUMENT;
    return CmdLineError;
  }
  if (!g_cmdline.initialised) {
    CmdLineError.code = CL_ERR_NOT_INITIALISED;
    return CmdLineError;
  }
  int32_t rc;
  {
    optlib::LockGuard lock;
    if (!g_cmdline.initialised) {
      rc = CL_ERR_NOT_INITIALISED;
    } else {
      CmdLineError.code = 0;
      try {
        rc = optlib::ParseLoop(argc, argv, nullptr, flags);
      } catch (...) {  // no memory for the parser's tables
        rc = CL_ERR_MEMORY;
      }
    }
  }
  CmdLineError.code = rc;
  return CmdLineError;
}

// The first word stands for the program name, as in argv. A text with no words also gives
// CL_ERR_MEMORY, since split_args returns null for it.
struct CmdLineError CmdLineProcessDataByCmdLine(const char *commandLine, uint32_t flags) {
  if (commandLine == nullptr) {
    CmdLineError.code = CL_ERR_NULL_ARGUMENT;
    return CmdLineError;
  }
  int count = 0;
  char **words = split_args(commandLine, &count);
  if (words == nullptr) {
    CmdLineError.code = CL_ERR_MEMORY;
    return CmdLineError;
  }
  struct CmdLineError result = CmdLineProcessData(count, words, flags);
  // The words end here, so a handler must not keep pointers from remainingArgs. The option text
  // survives because SetError copies it.
  free_buffers(words, count);
  return result;
}

}  // extern "C"
