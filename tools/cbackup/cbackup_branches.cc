// cbackup_branches.cc: the actions of a connected run.
//
// A backup session once started is always finished, whatever happens to a
// name, so the archive gets its last buffer and its trailer; the status
// then says that the run failed. Appending writes over the old trailer only
// after checking that the archive ends with one: a cut archive would lose
// its last data instead.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cbackup_branches.h"
#include "cbackup_job.h"
#include "cbackup_messages.h"
#include "cbackup_settings.h"
#include "client_archive.h"
#include "client_backup.h"
#include "client_messages.h"
#include "client_names.h"
#include "client_output.h"
#include "client_restore.h"
#include "krv_wire_client.h"
#include "server_login.h"
#include "toolkit_settings.h"

namespace {

// Each branch turns the parsed settings into options on the client context, runs one session
// through the toolkit and answers an exit status with a copy-logs flag. A backup can first place
// the open archive over its old trailer, then starts the session, fetches the name separators,
// optionally counts the names and locks out logins, and only then walks the names. The count and
// the backup use the same name walk, so its position, held in cbackupJob and the input file
// handle, is rewound between them. Once StartBackupSession has succeeded, each later return of the
// backup passes through FinishBackupSession.
constexpr uint32_t kMsgNotAnArchive = 112;
constexpr uint32_t kMsgPrecounting = 156;
constexpr uint32_t kMsgCheckpointFailed = 138;
constexpr uint32_t kMsgUnknownOperation = 62;
constexpr uint32_t kMsgReceivedError = 146;
constexpr uint32_t kMsgBadInputFile = 101;
constexpr uint32_t kConfigureCaching = 0x10003u;
constexpr uint32_t kOptionNotKnown = 0xFFFEFFFBu;
// Or-ed into the scan type for one name at a time by BackUpNames.
constexpr uint32_t kScanExpandCompressed = 0x4000u;

const char kAppendNeedsArchive[] = "Appending requires the archive's name (-f)";
const char kNoTrailer[] =
    "The archive %s does not end with a session trailer; nothing was appended";

// Switches the agent's caching; failures are reported, never fatal.
void SetCaching(ClientContext *ctx, uint64_t on) {
  uint32_t code = QZKRTSConfigureTargetService(ctx->connection, kConfigureCaching, &on);
  // An agent answering kOptionNotKnown is passed over silently. Nothing is returned, so callers go
  // on whatever the outcome.
  if (code != 0 && code != kOptionNotKnown)
    ReportAPIError(code, "QZKRTSConfigureTargetService", 0, ctx);
}

// Puts the list of names back at its first line by closing and opening the file again; without an
// input file it succeeds and touches nothing. RunBackupBranch needs this before the first pass,
// CountForProgress after its own.
bool ReopenInputFile() {
  CbackupSettings &s = cbackupSettings;
  if (s.inputFile[0] == '\0') return true;
  if (s.inputFileHandle != nullptr) fclose(s.inputFileHandle);
  // The old handle is overwritten even when the open fails, so a later call finds null and does
  // not close the same stream twice.
  s.inputFileHandle = fopen(s.inputFile, "re");
  if (s.inputFileHandle != nullptr) return true;
  PrintCbackupMessage(CBACKUP_LEVEL_ERROR, kMsgBadInputFile);
  return false;
}

// Owns the two strings the agent call fills in and frees them on every return from
// RunBackupBranch. Pass it by reference: a copy would free the same strings again.
struct Separators {
  uint16_t nameSpaceType = 0;
  QZKRString *volume = nullptr;
  QZKRString *path = nullptr;
  ~Separators() {
    QZKRFreeString(volume);
    QZKRFreeString(path);
  }
};

// The --progress pre-count: totals for the progress lines, then the alarm.
// Names from standard input cannot be read twice, so they are not counted.
bool CountForProgress(ClientContext *ctx, const Separators &separators) {
  CbackupSettings &s = cbackupSettings;
  const bool fromStandardInput = QZKRGetListHead(&s.paths) == nullptr && s.inputFile[0] == '\0';
  if (!fromStandardInput) {
    // Kept so that whatever the count leaves in checkpointName does not reach the real backup; it
    // is put back after each counted name and once more after the loop.
    char *checkpoint = ctx->checkpointName;
    if (!s.disableCaching) SetCaching(ctx, 0);
    PrintCbackupMessage(CBACKUP_LEVEL_ERROR, kMsgPrecounting);
    uint32_t error = 0;
    while (GetNextBackupName(ctx, &s.paths, separators.nameSpaceType, separators.volume,
                             separators.path, &error)) {
      if (error != 0) return false;
      CountBackupTotals(ctx);
      ctx->checkpointName = checkpoint;
    }
    // The size is whole kilobytes, rounded down: 1,536 bytes print as 1KB. With either total at
    // zero the line is left out.
    if (toolkitSettings.filesTotal != 0 && toolkitSettings.bytesTotal != 0)
      PrintMessage(CLIENT_LEVEL_ERROR, "Total dataSets = %u, size = %lluKB",
                   static_cast<unsigned>(toolkitSettings.filesTotal),
                   static_cast<unsigned long long>(toolkitSettings.bytesTotal / 1024));
    if (!s.disableCaching) SetCaching(ctx, 1);
    if (!ReopenInputFile()) return false;
    // The count has used up the names, so the walk is set to begin again; otherwise BackUpNames
    // would have none left to fetch.
    cbackupJob.nameCursor = nullptr;
    cbackupJob.nameRestart = 1;
    ctx->checkpointName = checkpoint;
  }
  // Zero must not reach alarm() below, where it would cancel the timer instead of starting it.
  if (ctx->progressInterval == 0) ctx->progressInterval = CLIENT_PROGRESS_INTERVAL_DEFAULT;
  toolkitSettings.progressInterval = ctx->progressInterval;
  struct sigaction action {};
  action.sa_handler = toolkitSettings.listMetadata ? FileCountAlarmHandler : ProgressAlarmHandler;
  // Lets system calls that support restarting resume after the alarm, rather than fail with EINTR
  // in the middle of the backup.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  alarm(ctx->progressInterval);
  return true;
}

void StopProgressAlarm() {
  if (!toolkitSettings.progress) return;
  alarm(0);
  // Ignored rather than reset to the default, because the default action of SIGALRM ends the
  // process if one still arrives.
  signal(SIGALRM, SIG_IGN);
}

// Opens the archive for appending and checks its media header: 0 or the
// run's status.
int32_t OpenForAppend(ClientContext *ctx) {
  // Standard output cannot be read back: its end is not there to check.
  if (ctx->archiveName[0] == '\0') {
    PrintMessage(CLIENT_LEVEL_ERROR, "%s", kAppendNeedsArchive);
    return CBACKUP_EXIT_FAILURE;
  }
  uint32_t code = OpenArchiveFile(O_RDWR, ctx);
  if (code != 0) return StatusOfCode(code);
  // A block the context already holds is reused; a new one stays with the context and is not freed
  // here.
  if (ctx->mediaHeaderBlock == nullptr) {
    ctx->mediaHeaderBlock = static_cast<uint8_t *>(malloc(CLIENT_HEADER_BLOCK_SIZE));
    if (ctx->mediaHeaderBlock == nullptr) {
      PrintCbackupMessage(CBACKUP_LEVEL_ERROR, CBACKUP_MSG_NO_MEMORY);
      return CBACKUP_EXIT_FAILURE;
    }
  }
  code = ReadArchiveBlock(ctx);
  if (code != 0) return StatusOfCode(code);
  KRDFFieldInfo field{};
  const uint8_t *position = ctx->mediaHeaderBlock;
  uint32_t remaining = CLIENT_HEADER_BLOCK_SIZE;
  if (GetNextArchiveField(&field, &position, &remaining) != 0 ||
      field.fid != ARCHIVE_FID_MEDIA_HEADER) {
    PrintCbackupMessage(CBACKUP_LEVEL_ERROR, kMsgNotAnArchive);
    return CBACKUP_EXIT_FAILURE;
  }
  // Has to come last: it leaves the file offset at the start of the old trailer, where the next
  // write lands.
  return PlaceOverTrailer(ctx) == 0 ? 0 : CBACKUP_EXIT_FAILURE;
}

// Backs up every name; false when a name failed, a run did not complete
// or a data set could not be backed up (later names still run).
bool BackUpNames(ClientContext *ctx, const Separators &separators) {
  CbackupSettings &s = cbackupSettings;
  const uint32_t scanType = ctx->scanControl.scanType;
  bool allCompleted = true;
  uint32_t error = 0;
  // The interrupt flag is tested first, so no further name is fetched once it is set; the name in
  // progress is left to PerformBackup.
  while (!toolkitInterrupted && GetNextBackupName(ctx, &s.paths, separators.nameSpaceType,
                                                  separators.volume, separators.path, &error)) {
    if (error != 0) return false;
    // Built from the saved value each time, so the bit does not carry over: with a saved type of
    // 1, a flagged name scans with 0x4001 and the next plain one with 1 again.
    ctx->scanControl.scanType =
        s.expandCompressedThisPath ? scanType | kScanExpandCompressed : scanType;
    const uint32_t dataSetsBefore = ctx->dataSetCount;
    int32_t completed = 0;
    PerformBackup(ctx, &completed);
    ctx->scanControl.scanType = scanType;
    // A name that gave no data set at all could not be scanned (reported).
    if (completed == 0 || ctx->dataSetCount == dataSetsBefore) allCompleted = false;
  }
  return allCompleted && !toolkitInterrupted && toolkitDataSetErrors == 0;
}

}  // namespace

// A process exit status keeps only 8 bits, so a code of 0x200 passed on unchanged would look like
// success; here it becomes CBACKUP_EXIT_FAILURE, while 0x10003 gives 3. Zero gives a failure too,
// so call it only with a failing code.
int32_t StatusOfCode(uint32_t code) {
  int32_t status = static_cast<int32_t>(code & 0xFFu);
  return status != 0 ? status : CBACKUP_EXIT_FAILURE;
}

int32_t PlaceOverTrailer(ClientContext *ctx) {
  const off_t end = lseek(ctx->archiveFd, 0, SEEK_END);
  uint8_t block[CLIENT_HEADER_BLOCK_SIZE];
  // Fewer than three header blocks is refused without reading, which also covers a failed lseek,
  // as its -1 is below the limit. A short read counts as no trailer.
  bool trailer = end >= static_cast<off_t>(3 * CLIENT_HEADER_BLOCK_SIZE) &&
                 pread(ctx->archiveFd, block, sizeof(block),
                       end - static_cast<off_t>(CLIENT_HEADER_BLOCK_SIZE)) ==
                     static_cast<ssize_t>(sizeof(block));
  if (trailer) {
    KRDFFieldInfo field{};
    const uint8_t *position = block;
    uint32_t remaining = sizeof(block);
    trailer = GetNextArchiveField(&field, &position, &remaining) == 0 &&
              field.fid == ARCHIVE_FID_SESSION_TRAILER;
  }
  if (!trailer ||
      lseek(ctx->archiveFd, -static_cast<off_t>(CLIENT_HEADER_BLOCK_SIZE), SEEK_END) < 0) {
    PrintMessage(CLIENT_LEVEL_ERROR, kNoTrailer, ctx->archiveName);
    return 1;
  }
  return 0;
}

BranchResult RunBackupBranch(ClientContext *ctx) {
  CbackupSettings &s = cbackupSettings;
  BackupOptions *options = ctx->backupOptions;
  if (s.multiVolume) options->multiVolume = 1;
  if (s.tapeLengthGiven) options->tapeLengthGiven = 1;
  if (s.append) {
    // Runs before the session starts, so a refused archive is left as it was and there is no
    // session to finish.
    int32_t status = OpenForAppend(ctx);
    if (status != 0) return {status, false};
  }
  if (toolkitSettings.listMetadata) options->writeArchive = 0;
  if (StartBackupSession(ctx) != 0) return {CBACKUP_EXIT_FAILURE, false};

  Separators separators;
  uint32_t code = QZKRTSGetNameSpaceTypeInfo(ctx->connection, ctx->nameSpace,
                                             &separators.nameSpaceType, &separators.volume,
                                             &separators.path);
  if (code != 0) {
    ReportAPIError(1, "QZKRTSGetNameSpaceTypeInfo", 0, ctx);
    FinishBackupSession(ctx);
    return {CBACKUP_EXIT_FAILURE, true};
  }
  options->startNamesNameSpace = ctx->nameSpace;
  // The input file is opened first because the count reads names from it. The alarm starts only at
  // the end of a successful count, so a failure here has none to stop.
  if (!ReopenInputFile() || (toolkitSettings.progress && !CountForProgress(ctx, separators))) {
    FinishBackupSession(ctx);
    return {CBACKUP_EXIT_FAILURE, false};
  }

  // Follows the count, so logins stay open while names are only being counted. Listing metadata
  // leaves them alone.
  if (!toolkitSettings.listMetadata && toolkitSettings.disableLogins) {
    int32_t rc = DisableServerLogins(ctx, cbackupJob.host);
    if (rc != 0) {
      PrintMessage(CLIENT_LEVEL_ERROR, "Unable to disable logins on server %s\n", cbackupJob.host);
      FinishBackupSession(ctx);
      StopProgressAlarm();
      return {StatusOfCode(static_cast<uint32_t>(rc)), false};
    }
    toolkitSettings.loginsDisabledNow = 1;
  }

  const bool completed = BackUpNames(ctx, separators);
  StopProgressAlarm();
  // Called on its own line rather than inside the condition below, where a failed backup would
  // short-circuit past it.
  const bool finished = FinishBackupSession(ctx) == 0;
  if (completed && finished) return {CBACKUP_EXIT_SUCCESS, true};
  if (ctx->checkpointName != nullptr)
    PrintCbackupMessage(CBACKUP_LEVEL_ERROR, kMsgCheckpointFailed, ctx->checkpointName);
  return {CBACKUP_EXIT_FAILURE, true};
}

BranchResult RunExtractBranch(ClientContext *ctx) {
  CbackupSettings &s = cbackupSettings;
  RestoreOptions *options = ctx->restoreOptions;
  options->extractMode = 1;
  if (s.multiVolume) options->multiVolume = 1;
  options->overwrite = options->effectiveOverwrite = s.keepOldFiles ? 0 : 1;
  // A rename that cannot be set up must not turn into a restore over the
  // original files.
  for (const RenamePair *pair = s.renameList; pair != nullptr; pair = pair->next) {
    // Pairs are added before StartRestoreSession, so a failure returns before anything is
    // restored.
    if (AddRenamePair(ctx, pair->oldNameLocal, pair->newNameLocal, pair->nameSpace) != 0)
      return {CBACKUP_EXIT_FAILURE, false};
  }
  if (QZKRGetListHead(&s.extractFiles) != nullptr) ctx->backupOptions->extractFileListGiven = 1;
  if (QZKRGetListHead(&s.extractObjects) != nullptr)
    ctx->backupOptions->extractObjectListGiven = 1;
  if (StartRestoreSession(ctx) != 0) return {CBACKUP_EXIT_FAILURE, false};
  int32_t ok = 0;
  uint32_t code = PerformRestore(ctx, &ok);
  // A zero code is not enough: the restore must also set ok, with no interrupt and no data set
  // errors recorded.
  const bool failed = code != 0 || ok == 0 || toolkitInterrupted || toolkitDataSetErrors != 0;
  return {failed ? CBACKUP_EXIT_FAILURE : CBACKUP_EXIT_SUCCESS, true};
}

BranchResult RunVersionBranch(ClientContext *ctx) {
  // Reached without the version switch, this branch reports an unknown operation and does not call
  // the agent.
  if (!cbackupSettings.versionQuery) {
    PrintCbackupMessage(CBACKUP_LEVEL_ERROR, kMsgUnknownOperation);
    return {CBACKUP_EXIT_FAILURE, false};
  }
  uint32_t major = 0;
  uint32_t minor = 0;
  if (QZKRTSGetTargetServiceAPIVersion(ctx->connection, &major, &minor) != 0) {
    PrintMessage(CLIENT_LEVEL_ERROR, GetProgramMessage(kMsgReceivedError), 1u, "",
                 "QZKRTSGetTargetServiceAPIVersion");
    return {CBACKUP_EXIT_FAILURE, false};
  }
  printf("VORN Major version = %d\nVORN Minor version = %d\n", static_cast<int>(major),
         static_cast<int>(minor));
  return {CBACKUP_EXIT_SUCCESS, false};
}
