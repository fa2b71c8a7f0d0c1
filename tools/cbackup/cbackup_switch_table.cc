// cbackup_switch_table.cc: the rows cbackup registers with the option
// library, and the binding of the shared handlers to cbackup's state.
//
// The built rows are registered before the fixed ones, so they come first
// in the help screen; every Boolean row also gets its "--no" form from the
// library, which stores 0 and calls the same handler. Plain switch rows
// carry the flag their handler sets as their value.

#include <string.h>

#include "cbackup_messages.h"
#include "cbackup_settings.h"
#include "cbackup_switches.h"
#include "client_output.h"
#include "cmdline_reports.h"
#include "shared_switches.h"
#include "toolkit_settings.h"

namespace {

// Describes each switch as a row whose value points straight into cbackupSettings, toolkitSettings
// or the client context, so the parse fills those places without a copying step afterwards. The
// row makers differ in the type flags they set and in what they put into value and minimum;
// BuildCbackupSwitches assembles the context-dependent table with them, while the constant table
// needs no context. BindCbackupSharedSwitches hands the shared handlers and the reports the
// addresses and message numbers they work with, so it has to come before a parse that reaches
// them. The flags and counters filled this way are what CheckSwitchCombination judges once the
// parse is over.
constexpr uint32_t kString = CL_VALUE | CL_STRING;
// Rows of this kind point at a uint32_t and pass 0 as their minimum, so the floor of 72 KB for -L
// with -c is not set here; CheckSwitchCombination applies it after the parse.
constexpr uint32_t kUnsigned = CL_VALUE | CL_UINT;

// Static storage, because the caller keeps using the returned pointer after BuildCbackupSwitches
// ends. The extra element is the end row, and a second call overwrites the rows in place, also for
// whoever still holds the first pointer.
CmdLineSwitch g_builtRows[CBACKUP_BUILT_ROW_COUNT + 1];

CmdLineSwitch Row(const char *shortName, const char *longName, uint32_t flags,
                  CmdLineHandler handler, void *value, int32_t size, uint32_t help) {
  CmdLineSwitch row{};
  row.shortName = shortName;
  row.longName = longName;
  row.flags = flags;
  row.handler = handler;
  row.value = value;
  // For a text row this is the size of the buffer behind value, the closing zero byte included:
  // --usecodeset passes 20, so at most 19 characters are stored. The other rows pass 0.
  row.minimum = size;
  row.helpMessage = help;
  return row;
}

// The size must be that of the array value points to, since it bounds what the library writes
// there. A longer text is cut in that copy only; a handler that needs it whole reads valueText, as
// CheckArchiveName does to refuse an overlong -f. Where the stored copy is enough, as for -R and
// -U, the handler is null.
CmdLineSwitch StringRow(const char *shortName, const char *longName, CmdLineHandler handler,
                        char *value, int32_t size, uint32_t help) {
  return Row(shortName, longName, kString, handler, value, size, help);
}

// The library stores the Boolean itself, so a null handler is enough unless the switch has a
// further effect, such as counting as an action.
CmdLineSwitch BooleanRow(const char *shortName, const char *longName, CmdLineHandler handler,
                         uint16_t *value, uint32_t help) {
  return Row(shortName, longName, CL_BOOLEAN, handler, value, 0, help);
}

// Here the handler does the storing, so it may not be null: SetSwitchFlag and SetActionFlag find
// the flag through the row's value and write 16 bits there. The extra flags serve -d, which is
// kept off the help screen.
CmdLineSwitch FlagRow(const char *shortName, const char *longName, CmdLineHandler handler,
                      uint16_t *flag, uint32_t help, uint32_t extraFlags = 0) {
  return Row(shortName, longName, CL_SWITCH | extraFlags, handler, flag, 0, help);
}

// No row here stores a value, so the table can be constant. CollectPathArguments, behind the "--*"
// row, accepts paths only if -c, -a or -l has already set its flag when it runs; with -x alone it
// records CBACKUP_MSG_INVALID_OPTIONS. The row of nulls ends the table.
const CmdLineSwitch kFixedRows[CBACKUP_FIXED_ROW_COUNT + 1] = {
    {nullptr, "--*", CL_SWITCH | CL_HIDDEN, CollectPathArguments, nullptr, 0, 0, 0, 0, 0},
    {"-h", "--help", CL_HELP, ShowHelpOnce, nullptr, 0, 0, CBACKUP_MSG_HELP, 0, 0},
    {nullptr, "--version", CL_INFORMATIONAL, GetVersionMessage, nullptr, 0, 0,
     CBACKUP_MSG_VERSION_HELP, 0, 0},
    {nullptr, "--description", CL_DESCRIPTION | CL_HIDDEN, GetDescriptionMessage, nullptr, 0, 0,
     CBACKUP_MSG_DESCRIPTION, 0, 0},
    {nullptr, "--usage", CL_USAGE | CL_HIDDEN, GetUsageMessage, nullptr, 0, 0, CBACKUP_MSG_USAGE,
     0, 0},
    {nullptr, "--example", CL_EXAMPLE | CL_HIDDEN, GetExampleMessage, nullptr, 0, 0,
     CBACKUP_MSG_EXAMPLE, 0, 0},
    {nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
};

}  // namespace

// The context given here should be the one in cbackupSettings.context: the rows write the archive
// name, label, user and tape length into ctx, while CheckSwitchCombination reads them from the
// settings.
const CmdLineSwitch *BuildCbackupSwitches(ClientContext *ctx) {
  CbackupSettings &s = cbackupSettings;
  ToolkitSettings &t = toolkitSettings;
  // Without a context these five targets stay null instead of being computed from a null pointer.
  // CheckArchiveName therefore tests the row's value before it clears the text.
  char *archiveName = ctx != nullptr ? ctx->archiveName : nullptr;
  char *sessionLabel = ctx != nullptr ? ctx->sessionLabel : nullptr;
  char *userName = ctx != nullptr ? ctx->userName : nullptr;
  uint32_t *tapeLength = ctx != nullptr ? &ctx->tapeLengthKB : nullptr;
  uint32_t *progressInterval = ctx != nullptr ? &ctx->progressInterval : nullptr;
  // The initializers must number exactly CBACKUP_BUILT_ROW_COUNT: one too many does not compile,
  // one too few leaves a zeroed row that looks like the end row. The five list switches can share
  // s.scratch because their handlers take the value from the parameters, not from the buffer. Each
  // date row must point at its own s.dateText element, since MarkDateGiven compares that address
  // to choose the dateGiven entry; --accessed-after, for example, matches index 2.
  const CmdLineSwitch rows[CBACKUP_BUILT_ROW_COUNT] = {
      FlagRow("-c", "--create", SetActionFlag, &s.create, 1),
      FlagRow("-a", "--append", SetActionFlag, &s.append, 109),
      FlagRow("-x", "--extract", SetActionFlag, &s.extract, 2),
      FlagRow("-t", "--list", SetActionFlag, &t.listMode, 3),
      StringRow("-f", "--file", CheckArchiveName, archiveName, CLIENT_ARCHIVE_NAME_SIZE, 4),
      StringRow("-V", "--label", MarkLabelGiven, sessionLabel, CLIENT_SESSION_LABEL_SIZE, 113),
      StringRow(nullptr, "--exclude-path", AddExcludePath, s.scratch, CBACKUP_SCRATCH_SIZE, 7),
      StringRow(nullptr, "--exclude-file", AddExcludeFile, s.scratch, CBACKUP_SCRATCH_SIZE, 8),
      StringRow(nullptr, "--extract-dir", AddExtractDir, s.scratch, CBACKUP_SCRATCH_SIZE, 110),
      StringRow(nullptr, "--extract-file", AddExtractFile, s.scratch, CBACKUP_SCRATCH_SIZE, 111),
      BooleanRow(nullptr, "--exclude-file-data", nullptr, &t.excludeFileData, 120),
      StringRow("-r", "--restore-to", ReadRenameOptions, s.restoreTo, CBACKUP_RESTORE_TO_SIZE, 9),
      FlagRow("-k", "--keep-old-files", SetKeepOldFiles, &s.keepOldFiles, 10),
      StringRow("-R", "--remote-target", nullptr, t.remoteHost, TOOLKIT_REMOTE_HOST_SIZE, 11),
      StringRow("-U", "--user", nullptr, userName, CBACKUP_USER_SIZE, 12),
      StringRow("-P", "--password", HidePasswordValue, s.password, CBACKUP_PASSWORD_SIZE, 13),
      FlagRow("-S", "--summary", SetSwitchFlag, &s.summary, 14),
      FlagRow("-v", "--verbose", SetSwitchFlag, &s.verbose, 15),
      FlagRow("-d", "--debug", SetSwitchFlag, &s.debug, 15, CL_HIDDEN),
      StringRow("-T", "--input-file", CheckInputFile, s.inputFile, CBACKUP_INPUT_FILE_SIZE, 97),
      BooleanRow("-F", "--full-paths", nullptr, &s.fullPaths, 99),
      StringRow("-m", "--move-to", SetMoveToDirectory, s.moveTo, CBACKUP_MOVE_TO_SIZE, 100),
      StringRow(nullptr, "--target-type", nullptr, s.targetType, CBACKUP_TARGET_TYPE_SIZE, 108),
      FlagRow("-M", "--multi-volume", SetSwitchFlag, &s.multiVolume, 124),
      Row("-L", "--tape-length", kUnsigned, SetTapeLength, tapeLength, 0, 127),
      BooleanRow(nullptr, "--exclude-trustees", nullptr, &t.excludeTrustees, 134),
      BooleanRow(nullptr, "--expand-compressed-data", nullptr, &s.expandCompressedSwitch, 140),
      BooleanRow(nullptr, "--demigrate-files", nullptr, &t.demigrate, 142),
      BooleanRow(nullptr, "--restore-ifnewer", nullptr, &t.restoreIfNewer, 143),
      StringRow(nullptr, "--checkpoint", ReadCheckpointName, s.checkpoint,
                CBACKUP_CHECKPOINT_SIZE, 141),
      StringRow(nullptr, "--modified-after", MarkDateGiven, s.dateText[CBACKUP_MODIFIED_AFTER],
                CBACKUP_DATE_TEXT_SIZE, 147),
      StringRow(nullptr, "--modified-before", MarkDateGiven, s.dateText[CBACKUP_MODIFIED_BEFORE],
                CBACKUP_DATE_TEXT_SIZE, 148),
      StringRow(nullptr, "--accessed-after", MarkDateGiven, s.dateText[CBACKUP_ACCESSED_AFTER],
                CBACKUP_DATE_TEXT_SIZE, 149),
      StringRow(nullptr, "--accessed-before", MarkDateGiven, s.dateText[CBACKUP_ACCESSED_BEFORE],
                CBACKUP_DATE_TEXT_SIZE, 150),
      StringRow(nullptr, "--created-after", MarkDateGiven, s.dateText[CBACKUP_CREATED_AFTER],
                CBACKUP_DATE_TEXT_SIZE, 160),
      StringRow(nullptr, "--created-before", MarkDateGiven, s.dateText[CBACKUP_CREATED_BEFORE],
                CBACKUP_DATE_TEXT_SIZE, 161),
      BooleanRow("-l", "--list-metadata", SetListMetadataAction, &t.listMetadata, 151),
      BooleanRow(nullptr, "--progress", nullptr, &t.progress, 152),
      Row(nullptr, "--progress-interval", kUnsigned, MarkProgressIntervalGiven, progressInterval, 0,
          153),
      BooleanRow(nullptr, "--disable-caching", nullptr, &s.disableCaching, 169),
      BooleanRow(nullptr, "--exclude-dirquota", nullptr, &t.excludeDirectoryQuotas, 157),
      BooleanRow(nullptr, "--exclude-userquota", nullptr, &t.excludeUserQuotas, 158),
      StringRow(nullptr, "--extract-object", AddExtractObject, s.scratch, CBACKUP_SCRATCH_SIZE,
                159),
      BooleanRow(nullptr, "--list-vorn-version", CountAction, &s.versionQuery, 162),
      StringRow(nullptr, "--usecodeset", SetCodeSet, s.codeSet, CBACKUP_CODE_SET_SIZE, 163),
      BooleanRow(nullptr, "--disable-login", nullptr, &t.disableLogins, 167),
      BooleanRow(nullptr, "--delete-existing-trustees", nullptr, &t.deleteExistingTrustees, 168),
      BooleanRow(nullptr, "--delete-file-on-restore-error", nullptr, &t.deleteFileOnRestoreError,
                 170),
      BooleanRow(nullptr, "--trustees-dirs-only", nullptr, &s.trusteesDirsOnly, 171),
      BooleanRow(nullptr, "--no-dir-traverse", nullptr, &t.noDirectoryTraverse, 172),
  };
  // Copies the 50 rows and leaves the last element, index 50, for the end row set next.
  memcpy(g_builtRows, rows, sizeof(rows));
  g_builtRows[CBACKUP_BUILT_ROW_COUNT] = CmdLineSwitch{};
  return g_builtRows;
}

// Can be called at any time, and the pointer holds for the whole run.
const CmdLineSwitch *CbackupFixedSwitches(void) { return kFixedRows; }

void BindCbackupSharedSwitches(void) {
  CbackupSettings &s = cbackupSettings;
  SharedSwitchBinding binding{};
  // Failures of the shared handlers land in the same state as those of cbackup's own, so the last
  // one wins across both groups.
  binding.state = &s.options;
  binding.msgListTwice = CBACKUP_MSG_MULTIPLY_SPECIFIED;
  binding.msgBadFile = CBACKUP_MSG_BAD_INPUT_FILE;
  binding.msgNoMemory = CBACKUP_MSG_NO_MEMORY;
  binding.excludePaths = &s.excludePaths;
  binding.excludePathListSeen = &s.excludePathListSeen;
  binding.excludeFiles = &s.excludeFiles;
  binding.codeSetGiven = &s.codeSetGiven;
  // The same counter that SetActionFlag and SetListMetadataAction raise, so --list-vorn-version
  // together with -c makes two actions and CheckSwitchCombination refuses the pair.
  binding.actionCount = &s.actionCount;
  BindSharedSwitches(&binding);

  // The report code gets cbackup's message numbers and the two functions that look up and print
  // them, so it needs no numbers of its own.
  CmdLineReportBinding reports{};
  reports.lookup = GetProgramMessage;
  reports.print = PrintMessage;
  reports.msgRunTimeAtStartUp = CBACKUP_MSG_RUN_TIME_AT_STARTUP;
  reports.msgStartUpAtRunTime = CBACKUP_MSG_STARTUP_AT_RUN_TIME;
  reports.msgNoValueAllowed = CBACKUP_MSG_NO_VALUE_ALLOWED;
  reports.msgInvalidOption = CBACKUP_MSG_INVALID_OPTION;
  reports.msgValueRequired = CBACKUP_MSG_VALUE_REQUIRED;
  reports.msgOutOfRange = CBACKUP_MSG_OUT_OF_RANGE;
  reports.msgOtherError = CBACKUP_MSG_CMDLINE_ERRORS;
  reports.msgTryHelp = CBACKUP_MSG_TRY_HELP;
  reports.msgDescription = CBACKUP_MSG_DESCRIPTION;
  reports.msgUsage = CBACKUP_MSG_USAGE;
  reports.msgExample = CBACKUP_MSG_EXAMPLE;
  reports.msgNoMemory = CBACKUP_MSG_NO_MEMORY;
  BindCmdLineReports(&reports);
}
