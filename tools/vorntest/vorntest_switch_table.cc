// vorntest_switch_table.cc: the rows vorntest registers with the option
// library. The unsigned rows carry the limits 0 and 12,345,678 but no range
// flag, so the library stores any value; every Boolean row also gets its
// "--no" form from the library (--nowaitonexit turns the final pause off).

#include "vorntest_messages.h"
#include "vorntest_settings.h"
#include "vorntest_switches.h"

namespace {

// Builds the two switch tables that tie each option name to its handler, its help message number
// and its target field in vorntestSettings. Small helpers turn the differing needs of string,
// unsigned and Boolean switches into one row layout. Each public function fills a file-scope array
// from a local list, closes it with a zeroed end row and returns it. The rows hold addresses, not
// values, so parsing writes straight into the settings record.
constexpr uint32_t kString = CL_VALUE | CL_STRING;
// Used by --log and --ave, which make sense without a value: their handlers turn the feature on
// and the default file names stay.
constexpr uint32_t kOptionalString = CL_OPTIONAL_VALUE | CL_STRING;
constexpr uint32_t kUnsigned = CL_VALUE | CL_UINT;
constexpr int32_t kUnsignedLimit = 12345678;

CmdLineSwitch Row(const char *shortName, const char *longName, uint32_t flags,
                  CmdLineHandler handler, void *value, int32_t minimum, int32_t maximum,
                  uint32_t help) {
  // Zeroes the whole row first, so a field not assigned below is zero instead of indeterminate.
  CmdLineSwitch row{};
  row.shortName = shortName;
  row.longName = longName;
  row.flags = flags;
  row.handler = handler;
  row.value = value;
  row.minimum = minimum;
  row.maximum = maximum;
  row.helpMessage = help;
  return row;
}

// For strings the minimum slot carries the buffer size, terminator included, and the maximum is 0.
// The size must match the array behind value, since a char pointer no longer tells it.
CmdLineSwitch StringRow(const char *shortName, const char *longName, uint32_t flags,
                        CmdLineHandler handler, char *value, int32_t size, uint32_t help) {
  return Row(shortName, longName, flags, handler, value, size, 0, help);
}

// Row takes a void pointer, so this typed parameter is the last check that the target is a 32-bit
// field.
CmdLineSwitch UnsignedRow(const char *shortName, const char *longName, CmdLineHandler handler,
                          uint32_t *value, uint32_t help) {
  return Row(shortName, longName, kUnsigned, handler, value, 0, kUnsignedLimit, help);
}

// The uint16_t pointer keeps out the record's bool run flags, which are narrower than the word
// stored for a Boolean switch.
CmdLineSwitch BooleanRow(const char *longName, CmdLineHandler handler, uint16_t *value,
                         uint32_t help) {
  return Row(nullptr, longName, CL_BOOLEAN, handler, value, 0, 0, help);
}

constexpr int kTextRowCount = 5;
constexpr int kRunRowCount = 25;

// Static storage, because callers get a pointer to these arrays while the local lists vanish on
// return. The extra element is the end row.
CmdLineSwitch g_textRows[kTextRowCount + 1];
CmdLineSwitch g_runRows[kRunRowCount + 1];

}  // namespace

const CmdLineSwitch *VorntestTextSwitches(void) {
  const CmdLineSwitch rows[] = {
      Row(nullptr, "--*", CL_SWITCH | CL_HIDDEN, HandleStrayWords, nullptr, 0, 0, 0),
      Row("-?", "--help", CL_HELP, HandleHelp, nullptr, 0, 0, VORNTEST_MSG_HELP),
      Row(nullptr, "--description", CL_DESCRIPTION | CL_HIDDEN, GetVorntestDescription, nullptr,
          0, 0, 0),
      Row(nullptr, "--usage", CL_USAGE | CL_HIDDEN, GetVorntestUsage, nullptr, 0, 0, 0),
      Row(nullptr, "--version", CL_INFORMATIONAL, GetVorntestVersion, nullptr, 0, 0, 1),
  };
  // Stops the build when a row is added or removed without changing the count. Otherwise the copy
  // would drop rows or read past the list.
  static_assert(sizeof(rows) / sizeof(rows[0]) == kTextRowCount);
  for (int i = 0; i < kTextRowCount; ++i) g_textRows[i] = rows[i];
  // Written on every call, after the copied rows. A reader that walks the table by its end row
  // would run past the array without it.
  g_textRows[kTextRowCount] = CmdLineSwitch{};
  return g_textRows;
}

const CmdLineSwitch *VorntestRunSwitches(void) {
  // The record is one global that ResetVorntestSettings overwrites in place, so these addresses
  // stay valid across a reset. Fields whose switch is not given keep the default set there, such
  // as readSize at 65536.
  VorntestSettings &s = vorntestSettings;
  const CmdLineSwitch rows[] = {
      StringRow("-s", "--server", kString, HandleServer, s.serverName, VORNTEST_SERVER_SIZE, 2),
      StringRow("-v", "--volume", kString, HandleVolume, s.volume, VORNTEST_VOLUME_SIZE, 3),
      StringRow(nullptr, "--path", kString, nullptr, s.path, VORNTEST_PATH_SIZE, 4),
      UnsignedRow("-b", nullptr, nullptr, &s.readSize, 5),
      StringRow("-u", nullptr, kString, HandleUser, s.userName, VORNTEST_USER_SIZE, 6),
      StringRow("-p", nullptr, kString, HandlePassword, s.passwordSwitch,
                VORNTEST_PASSWORD_SWITCH_SIZE, 8),
      StringRow(nullptr, "--log", kOptionalString, HandleLog, s.logFileName,
                VORNTEST_FILE_NAME_SIZE, 7),
      StringRow("-i", nullptr, kString, HandleIterations, s.iterationsText,
                VORNTEST_ITERATIONS_SIZE, 9),
      UnsignedRow(nullptr, "--size", nullptr, &s.totalSize, 10),
      BooleanRow("--shownames", nullptr, &s.showNames, 11),
      UnsignedRow("-c", nullptr, HandleScanTypes, &s.scanTypes, 12),
      BooleanRow("--pres", nullptr, &s.presentation, 13),
      StringRow(nullptr, "--err", kString, nullptr, s.errorLogName, VORNTEST_FILE_NAME_SIZE, 14),
      BooleanRow("--fulllog", nullptr, &s.fullLog, 15),
      BooleanRow("--cluster", HandleCluster, &s.cluster, 16),
      BooleanRow("--ms", nullptr, &s.milliseconds, 17),
      BooleanRow("--microsec", nullptr, &s.microseconds, 18),
      BooleanRow("--agg", nullptr, &s.aggregate, 19),
      StringRow("-g", nullptr, kString, HandleGrowth, s.growthText, VORNTEST_GROWTH_SIZE, 20),
      BooleanRow("--waitonexit", nullptr, &s.waitOnExit, 21),
      StringRow(nullptr, "--ave", kOptionalString, HandleAverage, s.averageText,
                VORNTEST_AVERAGE_SIZE, 22),
      UnsignedRow(nullptr, "--bucketCount", nullptr, &s.bucketCount, 39),
      UnsignedRow(nullptr, "--maxBucketValue", nullptr, &s.maxBucketValue, 41),
      UnsignedRow(nullptr, "--minBucketValue", nullptr, &s.minBucketValue, 40),
      StringRow("-f", "--outfile", kString, HandleResultFile, s.resultFileName,
                VORNTEST_RESULT_FILE_SIZE, 42),
  };
  static_assert(sizeof(rows) / sizeof(rows[0]) == kRunRowCount);
  for (int i = 0; i < kRunRowCount; ++i) g_runRows[i] = rows[i];
  g_runRows[kRunRowCount] = CmdLineSwitch{};
  // A repeated call rewrites the same array with the same rows, so a pointer from an earlier call
  // still refers to this table.
  return g_runRows;
}
