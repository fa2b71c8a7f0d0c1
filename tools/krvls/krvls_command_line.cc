// krvls_command_line.cc: krvls's switches, the DRAV volume that --path lies
// on, and the checks of the switches taken together.

#include <errno.h>
#include <libintl.h>
#include <locale.h>
#include <mntent.h>
#include <stdio.h>
#include <string.h>

#include "cmdline.h"
#include "cmdline_reports.h"
#include "krvls_flow.h"
#include "krvls_messages.h"
#include "krvls_settings.h"
#include "shared_switches.h"

namespace {

// Turns the command line into krvlsSettings in two steps. SetUpKrvlsCommandLine binds the
// messages, registers the switch tables and parses; the library stores values through the pointers
// in the rows, and handlers add what a plain store can't, such as the volume lookup that --path
// starts through FindDravVolume. CheckKrvlsSwitches then judges the stored settings together, so
// it has to run after the parse. Mind the opposite answers: the first returns 0 for success, the
// second returns 1.
constexpr uint32_t kString = CL_VALUE | CL_STRING;
constexpr uint32_t kRunTime = CL_RUNTIME_ONLY;
constexpr int32_t kHelpWords[11] = {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, KRVLS_MSG_EXAMPLE_WORD};
// Both spellings are listed because argv holds whichever one was typed; the null ends the list.
const char *const kSecretSwitches[] = {"-P", "--password", nullptr};
const char kMountTable[] = "/etc/mtab";
const char kDravType[] = "dravvol";

// Copies the user from the settings into the context, cutting it to the room there.
// SetUpKrvlsCommandLine must therefore store the context before it parses.
char *SetKrvlsUser(CmdLineHandlerParams *) {
  KrvlsSettings &s = krvlsSettings;
  if (s.context != nullptr)
    snprintf(s.context->userName, sizeof(s.context->userName), "%s", s.user);
  return nullptr;
}

// Records that the switch was seen at all, which an empty buffer could not tell.
// CheckKrvlsSwitches looks only at this flag for the output, but for the configuration file it
// wants a non-empty text too.
char *MarkOutputGiven(CmdLineHandlerParams *) {
  krvlsSettings.outputGiven = 1;
  return nullptr;
}

char *MarkConfFileGiven(CmdLineHandlerParams *) {
  krvlsSettings.confFileGiven = 1;
  return nullptr;
}

// The lookup runs during the parse, so a path on no DRAV volume fails the switch itself and
// SetUpKrvlsCommandLine reports it.
char *TakePath(CmdLineHandlerParams *) {
  if (!FindDravVolume(krvlsSettings.path)) FailSwitch(KRVLS_MSG_BAD_PATH);
  return nullptr;
}

// The size goes into the minimum field: string rows pass the byte size of their buffer there,
// boolean rows pass 0. Fields not named here stay zero.
CmdLineSwitch Row(const char *shortName, const char *longName, uint32_t flags,
                  CmdLineHandler handler, void *value, int32_t size, uint32_t help) {
  CmdLineSwitch row{};
  row.shortName = shortName;
  row.longName = longName;
  row.flags = flags;
  row.handler = handler;
  row.value = value;
  row.minimum = size;
  row.helpMessage = help;
  return row;
}

// Static storage, since the table is handed to the library by pointer and has to outlive
// BuildRows. It holds ten switches and an empty row that ends the table.
CmdLineSwitch g_rows[11];

const CmdLineSwitch kFixedRows[] = {
    {nullptr, "--*", CL_SWITCH | CL_HIDDEN, arg_processor, nullptr, 0, 0, 0, 0, 0},
    {"-h", "--help", CL_HELP, ShowHelpOnce, nullptr, 0, 0, KRVLS_MSG_HELP, 0, 0},
    {nullptr, "--description", CL_DESCRIPTION | CL_HIDDEN, GetDescriptionMessage, nullptr, 0, 0,
     KRVLS_MSG_DESCRIPTION, 0, 0},
    {nullptr, "--usage", CL_USAGE | CL_HIDDEN, GetUsageMessage, nullptr, 0, 0, KRVLS_MSG_USAGE, 0,
     0},
    {nullptr, "--example", CL_EXAMPLE | CL_HIDDEN, GetExampleMessage, nullptr, 0, 0,
     KRVLS_MSG_EXAMPLE, 0, 0},
    {nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
};

// These rows point into krvlsSettings, so a parsed value lands there directly. When a switch is
// added, the size of rows, the size of g_rows and the index of the closing row must all grow
// together.
const CmdLineSwitch *BuildRows() {
  KrvlsSettings &s = krvlsSettings;
  const CmdLineSwitch rows[10] = {
      Row("-a", "--list-archived", CL_BOOLEAN | kRunTime, nullptr, &s.listArchived, 0, 43),
      Row("-m", "--list-meta-archived", CL_BOOLEAN | kRunTime, nullptr, &s.listMetaArchived, 0,
          46),
      Row("-o", "--output", kString | kRunTime, MarkOutputGiven, s.outputName, KRVLS_TEXT_SIZE, 1),
      Row("-U", "--user", kString | kRunTime, SetKrvlsUser, s.user, KRVLS_TEXT_SIZE, 4),
      Row("-P", "--password", kString | kRunTime, nullptr, s.password, KRVLS_TEXT_SIZE, 5),
      Row(nullptr, "--dirs", CL_BOOLEAN, nullptr, &s.listDirectories, 0, 41),
      Row(nullptr, "--conf-file", kString, MarkConfFileGiven, s.confFile, KRVLS_TEXT_SIZE, 51),
      Row(nullptr, "--init", CL_BOOLEAN, nullptr, &s.initialise, 0, 54),
      Row(nullptr, "--list-epochs", CL_BOOLEAN, nullptr, &s.listEpochs, 0, 55),
      Row(nullptr, "--path", kString, TakePath, s.path, KRVLS_PATH_SIZE, 56),
  };
  memcpy(g_rows, rows, sizeof(rows));
  g_rows[10] = CmdLineSwitch{};
  return g_rows;
}

void BindReports() {
  KrvlsSettings &s = krvlsSettings;
  SharedSwitchBinding binding{};
  binding.state = &s.options;
  binding.msgBadFile = KRVLS_MSG_INVALID_FILE;
  binding.msgNoMemory = KRVLS_MSG_NO_MEMORY;
  BindSharedSwitches(&binding);
  CmdLineReportBinding reports{};
  reports.lookup = GetProgramMessage;
  reports.print = PrintProgramMessage;
  reports.msgRunTimeAtStartUp = KRVLS_MSG_RUN_TIME_AT_STARTUP;
  reports.msgStartUpAtRunTime = KRVLS_MSG_STARTUP_AT_RUN_TIME;
  reports.msgNoValueAllowed = KRVLS_MSG_NO_VALUE_ALLOWED;
  reports.msgInvalidOption = KRVLS_MSG_INVALID_OPTION;
  reports.msgValueRequired = KRVLS_MSG_VALUE_REQUIRED;
  reports.msgOutOfRange = KRVLS_MSG_OUT_OF_RANGE;
  reports.msgOtherError = KRVLS_MSG_CMDLINE_ERRORS;
  reports.msgTryHelp = KRVLS_MSG_TRY_HELP;
  reports.msgDescription = KRVLS_MSG_DESCRIPTION;
  reports.msgUsage = KRVLS_MSG_USAGE;
  reports.msgExample = KRVLS_MSG_EXAMPLE;
  reports.msgNoMemory = KRVLS_MSG_NO_MEMORY;
  BindCmdLineReports(&reports);
}

// setlocale fails when the environment names a locale that is not installed, and that ends the
// start-up. A missing message catalogue does not: gettext then returns the untranslated text.
// Messages are asked for in UTF-8 whatever the locale's own character set.
bool SetUpLocale() {
  if (setlocale(LC_ALL, "") == nullptr) return false;
  if (bindtextdomain("krvls", "/usr/share/locale") == nullptr) return false;
  if (bind_textdomain_codeset("krvls", "UTF-8") == nullptr) return false;
  return textdomain("krvls") != nullptr;
}

// The volume name goes into a management file's path: a plain name only.
bool PlainVolumeName(const char *name) {
  // "VOL1" passes; an empty name, "..", or a device such as "/dev/sda1" does not, so the name
  // can't lead out of the directory it is put into.
  return name[0] != '\0' && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 &&
         strcmp(name, "..") != 0;
}

}  // namespace

// Picks the mount with the longest directory that contains the path and stores its directory, its
// volume name and the rest of the path in the settings. The found flag is cleared first, so a
// failed lookup does not keep the success of an earlier one.
bool FindDravVolume(const char *path) {
  KrvlsSettings &s = krvlsSettings;
  s.volumeFound = false;
  FILE *table = setmntent(kMountTable, "r");
  if (table == nullptr) {
    PrintProgramMessage(KRVLS_LEVEL_ERROR, GetProgramMessage(KRVLS_MSG_SYSTEM_CALL), "setmntent",
                        errno);
    return false;
  }
  size_t best = 0;
  while (const mntent *m = getmntent(table)) {
    // Only the beginning of the type is compared, so a type that continues after "dravvol" matches
    // as well.
    if (strncmp(m->mnt_type, kDravType, sizeof(kDravType) - 1) != 0) continue;
    size_t length = strlen(m->mnt_dir);
    while (length > 1 && m->mnt_dir[length - 1] == '/') --length;
    // The mount directory must end at a separator of the path: "/VOL1"
    // never holds "/VOL10/x".
    if (strncmp(path, m->mnt_dir, length) != 0 || (path[length] != '\0' && path[length] != '/'))
      continue;
    // With mounts at "/mnt" and "/mnt/VOL1", the path "/mnt/VOL1/a" takes the second (9 characters
    // against 4) in whatever order the table lists them. On equal length the earlier entry stays.
    if (length <= best || !PlainVolumeName(m->mnt_fsname)) continue;
    // An entry that does not fit is passed over whole, because a shortened name could mean another
    // volume.
    if (length >= sizeof(s.mountPoint) || strlen(m->mnt_fsname) >= sizeof(s.volumeName)) continue;
    best = length;
    // The strings are copied because getmntent reuses its storage on the next call.
    memcpy(s.mountPoint, m->mnt_dir, length);
    s.mountPoint[length] = '\0';
    snprintf(s.volumeName, sizeof(s.volumeName), "%s", m->mnt_fsname);
    // For a mount at "/mnt/VOL1" and the path "/mnt/VOL1//a/b/", the separators at both ends go
    // and "a/b" is stored. The mount directory itself gives an empty text.
    const char *rest = path + length;
    while (*rest == '/') ++rest;
    snprintf(s.pathBelowMount, sizeof(s.pathBelowMount), "%s", rest);
    size_t restLength = strlen(s.pathBelowMount);
    while (restLength > 0 && s.pathBelowMount[restLength - 1] == '/')
      s.pathBelowMount[--restLength] = '\0';
    s.volumeFound = true;
  }
  endmntent(table);
  return s.volumeFound;
}

// Returns 0 when the run may go on or help was shown, otherwise a message number or the library's
// code, with the error already printed.
int32_t SetUpKrvlsCommandLine(int32_t argc, char **argv, ClientContext *ctx) {
  KrvlsSettings &s = krvlsSettings;
  s.context = ctx;
  BindReports();
  if (!SetUpLocale()) {
    PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_INIT_FAILED);
    return KRVLS_MSG_INIT_FAILED;
  }
  CmdLineProgramInfo info{};
  info.programName = "modfile";
  info.getMessageText = GetProgramMessage;
  for (int i = 0; i < 11; ++i) info.helpWords[i] = kHelpWords[i];
  int32_t rc = CmdLineInit(&info);
  if (rc == 0) rc = CmdLineRegisterSwitches(BuildRows());
  if (rc == 0) rc = CmdLineRegisterSwitches(kFixedRows);
  if (rc != 0) {
    PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_INIT_FAILED);
    CmdLineDeInit();
    return rc;
  }
  CmdLineResult result = CmdLineProcessData(argc, argv, CL_PROCESS_STARTUP);
  // Hiding has to wait until the parser has read the values from argv, but it comes before the
  // result is looked at, so a password is covered after a failed parse too.
  HideSwitchValues(argc, argv, kSecretSwitches);
  int32_t answer = 0;
  if (result.code != 0) {
    ReportCmdLineError(result.code, result.optionText);
    answer = result.code;
  } else if (!s.options.helpShown && !(s.options.optionsValid == 1 && s.options.errorMessage == 0)) {
    // The parser was content but the switches were not accepted. A specific message number is
    // printed and returned as it is; without one, the general message and the hint take its place,
    // so the answer is never 0 here.
    answer = static_cast<int32_t>(s.options.errorMessage);
    if (answer != 0) {
      PrintKrvlsMessage(KRVLS_LEVEL_ERROR, static_cast<uint32_t>(answer));
    } else {
      PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_INVALID_OPTIONS);
      PrintKrvlsMessage(KRVLS_LEVEL_ALWAYS, KRVLS_MSG_TRY_HELP);
      answer = KRVLS_MSG_INVALID_OPTIONS;
    }
  }
  CmdLineDeInit();
  return answer;
}

// Stops at the first rule that is broken, so one run reports one problem.
int32_t CheckKrvlsSwitches(void) {
  const KrvlsSettings &s = krvlsSettings;
  if (!s.volumeFound) {
    PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_MISSING_OPTION, "--path");
    return 0;
  }
  if (!s.confFileGiven || s.confFile[0] == '\0') {
    PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_MISSING_OPTION, "--conf-file");
    return 0;
  }
  if (s.initialise && s.listEpochs) {
    PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_INIT_AND_LIST);
    return 0;
  }
  if (s.user[0] == '\0') {
    PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_NO_USER);
    PrintKrvlsMessage(KRVLS_LEVEL_ALWAYS, KRVLS_MSG_TRY_HELP);
    return 0;
  }
  if (s.volumeName[0] == '\0') {
    PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_NO_VOLUME);
    PrintKrvlsMessage(KRVLS_LEVEL_ALWAYS, KRVLS_MSG_TRY_HELP);
    return 0;
  }
  // Only a listing needs an output name; --init and --list-epochs do without.
  if (!s.initialise && !s.listEpochs && !s.outputGiven) {
    PrintKrvlsMessage(KRVLS_LEVEL_ERROR, KRVLS_MSG_NO_OUTPUT);
    PrintKrvlsMessage(KRVLS_LEVEL_ALWAYS, KRVLS_MSG_TRY_HELP);
    return 0;
  }
  return 1;
}
