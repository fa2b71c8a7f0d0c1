// krvtool_switch_table.cc: the rows krvtool registers with the option
// library, and the binding of the shared handlers to krvtool's state.
//
// The built rows are registered before the fixed ones, so they come first
// in the help screen; every Boolean row also gets its "--no" form from the
// library. Rows marked run-time carry the library's marker, which changes
// nothing at start-up.

#include <stdlib.h>
#include <string.h>

#include "krvtool_messages.h"
#include "krvtool_settings.h"
#include "krvtool_switches.h"
#include "shared_switches.h"

namespace {

// Describes krvtool's switches to the option library as table rows and supplies the texts for its
// help switches. Each value row carries the address where the parsed value is stored, mostly a
// member of krvtoolSettings, so parsing fills the state directly and a handler only adds what
// storing cannot do. BuildKrvtoolSwitches fills its table at run time because -R writes into a
// context that exists only then, while the fixed rows are constant. BindKrvtoolSharedSwitches
// points the handlers shared with other code at the same state.
constexpr uint32_t kString = CL_VALUE | CL_STRING;
constexpr uint32_t kRunTimeString = kString | CL_RUNTIME_ONLY;

// Static because BuildKrvtoolSwitches returns a pointer to it. The extra element is the empty row
// that ends the table.
CmdLineSwitch g_builtRows[KRVTOOL_BUILT_ROW_COUNT + 1];

// A row whose value is text. The buffer and its size must belong together, since the library
// writes up to size less one byte there; a null handler means that storing the text is all the
// switch does.
CmdLineSwitch StringRow(const char *shortName, const char *longName, uint32_t flags,
                        CmdLineHandler handler, char *value, int32_t size, uint32_t help) {
  CmdLineSwitch row{};
  row.shortName = shortName;
  row.longName = longName;
  row.flags = flags;
  row.handler = handler;
  row.value = value;
  // For text rows this field carries the buffer size.
  row.minimum = size;
  row.helpMessage = help;
  return row;
}

// A row for an on/off switch. The library stores a 16-bit Boolean through value, so the target
// must be a uint16_t; a wider member would be set only in part.
CmdLineSwitch BooleanRow(const char *shortName, const char *longName, CmdLineHandler handler,
                         uint16_t *value, uint32_t help) {
  CmdLineSwitch row{};
  row.shortName = shortName;
  row.longName = longName;
  row.flags = CL_BOOLEAN;
  row.handler = handler;
  row.value = value;
  row.helpMessage = help;
  return row;
}

// Returns a heap copy, as GetKrvtoolDescription does, so the caller gets the same kind of memory
// from all three text handlers. When memory runs out it records the failure and returns null.
char *CopyOfMessage(uint32_t number) {
  char *text = strdup(GetProgramMessage(number));
  if (text == nullptr) FailSwitch(KRVTOOL_MSG_NO_MEMORY);
  return text;
}

// These rows store no value, so their value pointers are null and the handlers do the work. Only
// --help lacks the hidden flag. The last, empty row ends the table.
const CmdLineSwitch kFixedRows[KRVTOOL_FIXED_ROW_COUNT + 1] = {
    {nullptr, "--*", CL_SWITCH | CL_HIDDEN, arg_processor, nullptr, 0, 0, 0, 0, 0},
    {"-h", "--help", CL_HELP, ShowHelpOnce, nullptr, 0, 0, KRVTOOL_MSG_HELP, 0, 0},
    {nullptr, "--description", CL_DESCRIPTION | CL_HIDDEN, GetKrvtoolDescription, nullptr, 0, 0,
     KRVTOOL_MSG_DESCRIPTION, 0, 0},
    {nullptr, "--usage", CL_USAGE | CL_HIDDEN, GetKrvtoolUsage, nullptr, 0, 0, KRVTOOL_MSG_USAGE,
     0, 0},
    {nullptr, "--example", CL_EXAMPLE | CL_HIDDEN, GetKrvtoolExample, nullptr, 0, 0,
     KRVTOOL_MSG_EXAMPLE, 0, 0},
    {nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
};

}  // namespace

// Each call rebuilds the same static table, so a pointer from an earlier call sees the new rows.
// The source context must outlive the parse, because the -R row points into it.
const CmdLineSwitch *BuildKrvtoolSwitches(ClientContext *source) {
  KrvtoolSettings &s = krvtoolSettings;
  // Without a context the -R row has no buffer to write to.
  char *agentName = source != nullptr ? source->agentName : nullptr;
  // --listfiles, --finddiff and --list-extensions share actionValue, which works because only one
  // action passes the checks. Each date row needs its own dateText entry: MarkDateGiven recognises
  // the switch by that address. The row count must match the list: a surplus row does not compile,
  // but a missing one leaves an empty row at the end without any warning.
  const CmdLineSwitch rows[KRVTOOL_BUILT_ROW_COUNT] = {
      StringRow(nullptr, "--listfiles", kString, AddListPaths, s.actionValue,
                KRVTOOL_ACTION_VALUE_SIZE, 43),
      StringRow(nullptr, "--finddiff", kString, AddDiffPairs, s.actionValue,
                KRVTOOL_ACTION_VALUE_SIZE, 44),
      StringRow("-U", "--srcuser", kRunTimeString, SetSourceUser, s.sourceUser, KRVTOOL_USER_SIZE,
                4),
      StringRow("-P", "--srcpassword", kRunTimeString, nullptr, s.sourcePassword,
                KRVTOOL_PASSWORD_SIZE, 5),
      StringRow("-R", "--remote-target", kString, nullptr, agentName, KRVTOOL_REMOTE_HOST_SIZE, 42),
      StringRow(nullptr, "--destuser", kRunTimeString, SetDestinationUser, s.destinationUser,
                KRVTOOL_USER_SIZE, 4),
      StringRow(nullptr, "--destpassword", kRunTimeString, nullptr, s.destinationPassword,
                KRVTOOL_PASSWORD_SIZE, 5),
      BooleanRow(nullptr, "--recurse", nullptr, &s.recurse, 60),
      BooleanRow(nullptr, "--print-dirs-only", nullptr, &s.printDirsOnly, 41),
      StringRow(nullptr, "--usecodeset", kString, SetCodeSet, s.codeSet, KRVTOOL_CODE_SET_SIZE, 45),
      StringRow(nullptr, "--modified-after", kString, MarkDateGiven,
                s.dateText[KRVTOOL_MODIFIED_AFTER], KRVTOOL_DATE_TEXT_SIZE, 53),
      StringRow(nullptr, "--modified-before", kString, MarkDateGiven,
                s.dateText[KRVTOOL_MODIFIED_BEFORE], KRVTOOL_DATE_TEXT_SIZE, 61),
      StringRow(nullptr, "--accessed-after", kString, MarkDateGiven,
                s.dateText[KRVTOOL_ACCESSED_AFTER], KRVTOOL_DATE_TEXT_SIZE, 62),
      StringRow(nullptr, "--accessed-before", kString, MarkDateGiven,
                s.dateText[KRVTOOL_ACCESSED_BEFORE], KRVTOOL_DATE_TEXT_SIZE, 63),
      StringRow(nullptr, "--created-after", kString, MarkDateGiven,
                s.dateText[KRVTOOL_CREATED_AFTER], KRVTOOL_DATE_TEXT_SIZE, 64),
      StringRow(nullptr, "--created-before", kString, MarkDateGiven,
                s.dateText[KRVTOOL_CREATED_BEFORE], KRVTOOL_DATE_TEXT_SIZE, 65),
      StringRow(nullptr, "--sync-time", kString, MarkDateGiven, s.dateText[KRVTOOL_SYNC_TIME],
                KRVTOOL_DATE_TEXT_SIZE, 66),
      StringRow(nullptr, "--exclude-path", kString, AddExcludePath, s.scratch,
                KRVTOOL_SCRATCH_SIZE, 49),
      StringRow(nullptr, "--exclude-file", kString, AddExcludeFile, s.scratch,
                KRVTOOL_SCRATCH_SIZE, 50),
      StringRow("-o", "--output-file", kString, OpenOutputFile, s.outputFileName,
                KRVTOOL_FILE_NAME_SIZE, 1),
      BooleanRow(nullptr, "--list-cluster-volumes", CountAction, &s.listClusterVolumes, 54),
      BooleanRow("-F", "--print-full-paths", nullptr, &s.printFullPaths, 55),
      BooleanRow(nullptr, "--print-deleted-paths", nullptr, &s.printDeletedPaths, 56),
      BooleanRow(nullptr, "--continue-after-failover", nullptr, &s.continueAfterFailover, 57),
      StringRow(nullptr, "--metaoutput-file", kString, OpenMetaOutputFile, s.metaOutputFileName,
                KRVTOOL_FILE_NAME_SIZE, 1),
      StringRow(nullptr, "--list-extensions", kString, AddListExtensions, s.actionValue,
                KRVTOOL_ACTION_VALUE_SIZE, 68),
      BooleanRow(nullptr, "--trustees-dirs-only", nullptr, &s.trusteesDirsOnly, 69),
  };
  // Copies exactly KRVTOOL_BUILT_ROW_COUNT rows; the terminator goes into the one element left
  // over.
  memcpy(g_builtRows, rows, sizeof(rows));
  g_builtRows[KRVTOOL_BUILT_ROW_COUNT] = CmdLineSwitch{};
  return g_builtRows;
}

const CmdLineSwitch *KrvtoolFixedSwitches(void) { return kFixedRows; }

// Hands the shared handlers the addresses of krvtool's members, so what they record is what the
// later steps read: RunConnected tests codeSetGiven and CheckKrvtoolSwitches tests actionCount.
void BindKrvtoolSharedSwitches(void) {
  KrvtoolSettings &s = krvtoolSettings;
  // Zeroed first, so a member not set below is null or zero rather than indeterminate.
  SharedSwitchBinding binding{};
  binding.state = &s.options;
  binding.msgListTwice = KRVTOOL_MSG_LIST_TWICE;
  binding.msgBadFile = KRVTOOL_MSG_INVALID_FILE;
  binding.msgNoMemory = KRVTOOL_MSG_NO_MEMORY;
  binding.excludePaths = &s.excludePaths;
  binding.excludePathListSeen = &s.excludePathListSeen;
  binding.excludeFiles = &s.excludeFiles;
  binding.codeSetGiven = &s.codeSetGiven;
  binding.actionCount = &s.actionCount;
  BindSharedSwitches(&binding);
}

// The description, and how names appear in the lists: another tool reads
// them line by line, so its author needs the escaped form.
char *GetKrvtoolDescription(CmdLineHandlerParams *) {
  static const char kNameForm[] =
      ". Names in the lists krvtool writes (the listing, the Copy:, Modified:, "
      "Meta Modified: and Delete: lines and their files) take one line each: a backslash is "
      "written as two backslashes and each control character (bytes 1 to 31 and 127) as a "
      "backslash and three octal digits, so a line feed reads \\012. Directories end with "
      "'/'.";
  const char *description = GetProgramMessage(KRVTOOL_MSG_DESCRIPTION);
  size_t length = strlen(description);
  // sizeof counts the closing NUL of kNameForm, so the sum is the exact size: a description of 10
  // characters needs 10 + sizeof(kNameForm) bytes.
  char *text = static_cast<char *>(malloc(length + sizeof(kNameForm)));
  if (text == nullptr) {
    FailSwitch(KRVTOOL_MSG_NO_MEMORY);
    return nullptr;
  }
  memcpy(text, description, length);
  // This copy brings the terminator along; the one above leaves it out.
  memcpy(text + length, kNameForm, sizeof(kNameForm));
  return text;
}
char *GetKrvtoolUsage(CmdLineHandlerParams *) { return CopyOfMessage(KRVTOOL_MSG_USAGE); }
char *GetKrvtoolExample(CmdLineHandlerParams *) { return CopyOfMessage(KRVTOOL_MSG_EXAMPLE); }
