// archive_listing.cc: the listing of an archive: its session label and the
// name line of every data set in it, on standard output.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "client_archive.h"
#include "client_backup.h"
#include "client_messages.h"
#include "client_output.h"
#include "client_restore.h"
#include "client_text_utils.h"
#include "toolkit_settings.h"

namespace {

constexpr uint32_t kMsgArchiveRead = 69;
constexpr uint32_t kMsgNoSessionName = 114;
constexpr uint32_t kMsgSessionName = 115;

// Says where reading stopped: the names listed before the last one are
// whole; the one listed last may be cut.
void ReportDamage(const ClientContext *ctx) {
  off_t at = lseek(ctx->archiveFd, 0, SEEK_CUR);
  if (at < 0) {
    PrintMessage(CLIENT_LEVEL_ERROR, "The archive is damaged: the data set listed last may be cut");
    return;
  }
  PrintMessage(CLIENT_LEVEL_ERROR,
               "The archive is damaged after byte %lld: the data set listed last may be cut",
               static_cast<long long>(at));
}

uint32_t ListSession(ClientContext *ctx) {
  if (ctx->sessionLabel[0] != '\0')
    printf(GetToolkitMessage(kMsgSessionName), ctx->sessionLabel);
  else
    fputs(GetToolkitMessage(kMsgNoSessionName), stdout);

  ResetArchiveReader(ctx);
  StartTimer();
  if (!NextTransferBuffer(ctx)) {
    PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(kMsgArchiveRead));
    ReportDamage(ctx);
    return kMsgArchiveRead;
  }
  char *parentName = nullptr;
  uint32_t result = 0;
  for (;;) {
    int32_t isParent = 0;
    void *names = nullptr;
    int32_t endFlag = 0;
    bool more = NextDataSet(&isParent, &names, ctx, &endFlag) != 0;
    if (!more && ctx->lastBlockRead == CLIENT_HEADER_BLOCK_SIZE) break;
    if (!more || endFlag) {
      // Reading ended before the trailer (the reader reported it).
      result = ctx->tbState.readFailure > 1 ? ctx->tbState.readFailure : kMsgArchiveRead;
      ReportDamage(ctx);
      break;
    }
    if (names != nullptr && (result = PrintDataSetName(isParent, &parentName, ctx, 0, names)) != 0)
      break;
    uint32_t size = 0;
    while (GetNextDataChunk(&size, ctx) != nullptr) {
    }
  }
  free(parentName);
  return result;
}

}  // namespace

extern "C" {

uint32_t ListArchive(ClientContext *ctx) {
  if (ctx == nullptr || ctx->restoreOptions == nullptr) return 1;
  ++toolkitEngineNesting;
  // Opening checks the media header, finds the volume number and reads the
  // session header; each failure prints its own message.
  uint32_t result = StartRestoreSession(ctx);
  if (result == 0) result = ListSession(ctx);
  PrintMessage(CLIENT_LEVEL_NORMAL, "\n");
  fputc('\n', stdout);
  fflush(stdout);
  CloseArchive(ctx);
  ReleaseArchiveBuffers(ctx);
  --toolkitEngineNesting;
  return result;
}

}  // extern "C"
