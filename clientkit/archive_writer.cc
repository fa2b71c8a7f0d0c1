// archive_writer.cc: a backup session written into an archive: the
// headers, the records of each data set cut to the transfer buffers, the
// volume changes at a tape length or a full medium, and the trailer.
//
// Data is copied once, from the caller's source into the transfer buffer.
// A record header never straddles two buffers: one that does not fit
// starts the next buffer, and data that does not fit continues there in a
// continuation record.

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include "archive_internal.h"
#include "client_output.h"
#include "toolkit_settings.h"

namespace {

using namespace archive;

constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_TRUNC;

bool WritingArchive(const ClientContext *ctx) { return ctx->backupOptions->writeArchive != 0; }
bool Appending(const ClientContext *ctx) { return ctx->backupOptions->appendArchive != 0; }
bool MultiVolume(const ClientContext *ctx) { return ctx->backupOptions->multiVolume != 0; }

void CountWritten(const ClientContext *ctx, uint32_t kb) {
  if (ctx->tapeLengthKB != 0) toolkitSettings.volumeFillKB += kb;
}

// Whether `kb` more fit on the volume. A volume always takes its two header
// blocks and one transfer buffer, so that a tape length too short for them
// cannot ask for volume after volume; and a volume filled past its length
// has nothing left (the count must not wrap).
bool VolumeHasRoom(const ClientContext *ctx, uint32_t kb) {
  if (ctx->tapeLengthKB == 0) return true;
  const uint32_t fill = toolkitSettings.volumeFillKB;
  if (fill <= 2 * kBlockKB) return true;
  const uint32_t left = ctx->tapeLengthKB > fill ? ctx->tapeLengthKB - fill : 0;
  return left >= kb;
}

// Closes the full volume, asks for the next and puts its number into the
// media header block.
uint32_t OpenNextVolume(ClientContext *ctx) {
  CloseArchive(ctx);
  BackupOptions *options = ctx->backupOptions;
  PrintRow(kVolumePromptLevel, kMsgInsertVolume, static_cast<int>(options->volumeNumber),
           ctx->archiveName);
  if (AwaitVolume(ctx, options->volumeNumber) != 0) return 1;
  if (WritingArchive(ctx) && OpenArchiveFile(kCreateFlags, ctx) != 0) return 1;
  uint16_t old;
  uint8_t *data;
  if (FindVolumeNumber(ctx->mediaHeaderBlock, CLIENT_HEADER_BLOCK_SIZE, &old, &data) != 0)
    return 1;
  StoreLE(data, options->volumeNumber, 2);
  ++options->volumeNumber;
  toolkitSettings.volumeFillKB = 0;
  return 0;
}

// The media header starts a volume; a medium too short even for it is
// replaced and the block, numbered anew, written there.
uint32_t FlushMediaHeader(ClientContext *ctx) {
  for (;;) {
    if (WriteWhole(ctx->archiveFd, ctx->mediaHeaderBlock, CLIENT_HEADER_BLOCK_SIZE) ==
        CLIENT_HEADER_BLOCK_SIZE) {
      CountWritten(ctx, kBlockKB);
      return 0;
    }
    if (!MultiVolume(ctx)) {
      ReportAPIError(1, "write", 0, ctx);
      return 1;
    }
    uint32_t rc = OpenNextVolume(ctx);
    if (rc != 0) return rc;
  }
}

uint32_t NewVolumeBeforeHeaderBlock(ClientContext *ctx) {
  uint32_t rc = OpenNextVolume(ctx);
  return rc != 0 ? rc : FlushMediaHeader(ctx);
}

using VolumeChange = uint32_t (*)(ClientContext *);
uint32_t NewVolumeForWriting(ClientContext *ctx);

// A header block, after a volume change when the volume is (or turns out
// to be) full.
uint32_t WriteHeaderBlock(ClientContext *ctx, const uint8_t *block, VolumeChange change) {
  if (ctx->archiveFd == CLIENT_NO_ARCHIVE) return 1;
  if (!VolumeHasRoom(ctx, kBlockKB)) {
    toolkitSettings.volumeFillKB = 0;
    uint32_t rc = change(ctx);
    if (rc != 0) return rc;
  }
  for (;;) {
    if (WriteWhole(ctx->archiveFd, block, CLIENT_HEADER_BLOCK_SIZE) == CLIENT_HEADER_BLOCK_SIZE) {
      CountWritten(ctx, kBlockKB);
      return 0;
    }
    if (!MultiVolume(ctx)) {
      ReportAPIError(1, "write", 0, ctx);
      return 1;
    }
    toolkitSettings.volumeFillKB = 0;
    uint32_t rc = change(ctx);
    if (rc != 0) return rc;
  }
}

// A new volume in the middle of a session: media header, then the
// session's continuation block.
uint32_t NewVolumeForWriting(ClientContext *ctx) {
  uint32_t rc = NewVolumeBeforeHeaderBlock(ctx);
  if (rc != 0) return rc;
  rc = WriteHeaderBlock(ctx, ctx->sessionHeaderBlock, NewVolumeBeforeHeaderBlock);
  if (rc != 0) PrintRow(CLIENT_LEVEL_ERROR, kMsgWriteError);
  return rc;
}

// Completes the buffer's header from the template and writes it.
uint32_t SessionWriteData(ClientContext *ctx) {
  if (!WritingArchive(ctx)) return 0;
  // A volume change that was abandoned left no archive: nothing more is
  // written, and nobody is asked again.
  if (ctx->archiveFd == CLIENT_NO_ARCHIVE) return 1;
  uint8_t *buffer = ctx->transferBuffer;
  const TransferBufferTemplate *t = &ctx->tbHeader;
  const TransferBufferState *state = &ctx->tbState;
  memcpy(buffer, t->bytes, t->headerLength);
  StoreLE(buffer + t->sizeDataOffset, state->size, 4);
  StoreLE(buffer + t->unusedDataOffset, state->size - state->used, 4);
  StoreLE(buffer + t->numberDataOffset, static_cast<uint32_t>(state->number), 4);
  buffer[t->headerLength] = ARCHIVE_FID_TRANSFER_BUFFER;
  buffer[t->headerLength + 1] = 0;
  if (state->used < state->size) QZKRPadBlankSpace(buffer + state->used, state->size - state->used);

  if (!VolumeHasRoom(ctx, kBufferKB)) {
    toolkitSettings.volumeFillKB = 0;
    uint32_t rc = NewVolumeForWriting(ctx);
    if (rc != 0) return rc;
  }
  for (;;) {
    if (WriteWhole(ctx->archiveFd, buffer, state->size) == state->size) {
      CountWritten(ctx, kBufferKB);
      return 0;
    }
    if (!MultiVolume(ctx)) {
      PrintRow(CLIENT_LEVEL_DETAIL, kMsgFlushFailed);
      return 1;
    }
    toolkitSettings.volumeFillKB = 0;
    uint32_t rc = NewVolumeForWriting(ctx);
    if (rc != 0) return rc;
  }
}

void RestartTransferBuffer(ClientContext *ctx) {
  const uint32_t offset = ctx->sessionGeometry.dataOffset;
  ctx->transferPosition = ctx->transferBuffer + offset;
  ctx->transferUsed = offset;
  ctx->transferFree = ctx->tbState.size - offset;
}

uint32_t FlushTransferBuffer(ClientContext *ctx) {
  ctx->tbState.used = ctx->transferUsed;
  ctx->tbState.number = 0;
  uint32_t rc = SessionWriteData(ctx);
  // The record last begun is on the archive now (or lost with it); its
  // size must never be patched into the next buffer's bytes.
  ctx->recordHeader.sizeField = nullptr;
  RestartTransferBuffer(ctx);
  if (rc != 0) ReportAPIError(rc, "SessionWriteData", 0, ctx);
  return rc;
}

uint16_t FullNameFlag(const ClientContext *ctx) {
  if (ctx->recordHeader.scanInformation != nullptr &&
      ctx->recordHeader.scanInformation->parentFlag != 0) {
    return 1;
  }
  return ctx->scanControl.childTerminalNameOnly == 0 ? 1 : 0;
}

uint32_t NewRecordHeader(ClientContext *ctx, uint32_t mode) {
  ClientRecordHeader *header = &ctx->recordHeader;
  header->mode = mode;
  header->fullNameFlag = FullNameFlag(ctx);
  uint32_t rc = QZKRSetNewRecordHeader(&ctx->transferPosition, &ctx->transferFree,
                                       &ctx->transferUsed, 0, header);
  // A header that does not fit starts the next buffer; one that does not
  // fit an empty buffer never will.
  if (rc == UTIL_ERR_FIELD_BUFFER_FULL && ctx->transferUsed != ctx->sessionGeometry.dataOffset) {
    rc = FlushTransferBuffer(ctx);
    if (rc != 0) return rc;
    rc = QZKRSetNewRecordHeader(&ctx->transferPosition, &ctx->transferFree, &ctx->transferUsed,
                                0, header);
  }
  if (rc != 0) ReportAPIError(rc, "QZKRSetNewRecordHeader", 0, ctx);
  return rc;
}

uint32_t WriteSessionTrailer(ClientContext *ctx) {
  uint32_t rc = BuildTrailerBlock(ctx);
  if (rc != 0) return rc;
  return WriteHeaderBlock(ctx, ctx->trailerBlock, NewVolumeForWriting);
}

uint8_t *AllocateBlock(uint8_t **block) {
  if (*block == nullptr) *block = static_cast<uint8_t *>(malloc(CLIENT_HEADER_BLOCK_SIZE));
  return *block;
}

uint32_t WriteOpenSession(ClientContext *ctx) {
  uint32_t dos = 0;
  QZKRECMATime now;
  QZKRGetCurrentDateAndTime(&dos);
  if (QZKRDOSTimeToECMA(dos, &now) != 0) memset(&now, 0, sizeof(now));

  uint8_t info[QZKR_MEDIA_INFO_MAX > QZKR_SESSION_INFO_MAX ? QZKR_MEDIA_INFO_MAX
                                                           : QZKR_SESSION_INFO_MAX];
  uint32_t length = 0;
  QZKRMediaHeaderInfo media{now, now, 1};
  uint32_t rc = QZKRSetMediaHeaderInfo(&media, info, QZKR_MEDIA_INFO_MAX, &length);
  if (rc != 0) {
    ReportAPIError(rc, "QZKRSetMediaHeaderInfo", 0, ctx);
    return rc;
  }
  if (WritingArchive(ctx)) {
    // WriteMediaHeader: the block carries this volume's number; the
    // options keep the next one.
    BackupOptions *options = ctx->backupOptions;
    rc = BuildMediaHeaderBlock(ctx, info, length, options->volumeNumber);
    if (rc == 0 && !Appending(ctx)) rc = FlushMediaHeader(ctx);
    if (rc != 0) {
      PrintRow(CLIENT_LEVEL_ERROR, kMsgWriteError);
      ReportAPIError(rc, "WriteMediaHeader", 0, ctx);
      return rc;
    }
    ++options->volumeNumber;
  }

  QZKRSessionHeaderInfo session{now, dos, ctx->sessionLabel, ctx->agentName};
  rc = QZKRSetSessionHeaderInfo(&session, info, QZKR_SESSION_INFO_MAX, &length);
  if (rc != 0) {
    ReportAPIError(rc, "QZKRSetSessionHeaderInfo", 0, ctx);
    return rc;
  }
  ctx->sessionGeometry.headerBlockSize = CLIENT_HEADER_BLOCK_SIZE;
  ctx->sessionGeometry.transferBufferSize = CLIENT_TRANSFER_BUFFER_SIZE;

  // SessionOpenForWriting.
  rc = BuildTBHeader(ctx, info, length);
  if (rc == 0 && WritingArchive(ctx) && !Appending(ctx))
    rc = WriteHeaderBlock(ctx, ctx->sessionHeaderBlock, NewVolumeBeforeHeaderBlock);
  // Later volumes of the session repeat the block in its continuation form.
  if (rc == 0) rc = MakeContinuationBlock(ctx);
  if (rc != 0) {
    PrintRow(CLIENT_LEVEL_ERROR, kMsgWriteError);
    ReportAPIError(rc, "SessionOpenForWriting", 0, ctx);
    return rc;
  }
  ctx->tbState.size = CLIENT_TRANSFER_BUFFER_SIZE;
  ctx->tbState.dataOffset = ctx->sessionGeometry.dataOffset;
  ctx->tbState.number = 0;
  ctx->tbState.used = 0;
  return 0;
}

}  // namespace

extern "C" {

uint32_t StartBackupSession(ClientContext *ctx) {
  if (ctx == nullptr || ctx->backupOptions == nullptr) return 1;
  if (WritingArchive(ctx) && !Appending(ctx)) {
    if (OpenArchiveFile(kCreateFlags, ctx) != 0) return 1;
    toolkitSettings.volumeFillKB = 0;
  }
  QZKRReleaseRecordHeaderInfo(&ctx->recordHeader);
  ctx->recordHeader.sizeField = nullptr;
  if (AllocateBlock(&ctx->sessionHeaderBlock) == nullptr ||
      AllocateBlock(&ctx->mediaHeaderBlock) == nullptr) {
    PrintRow(CLIENT_LEVEL_ERROR, kMsgNoMemory);
    return 27;
  }
  uint32_t rc = WriteOpenSession(ctx);
  if (rc != 0) return rc;
  if (ctx->transferBuffer == nullptr) {
    ctx->transferBuffer = static_cast<uint8_t *>(malloc(CLIENT_TRANSFER_BUFFER_SIZE));
    if (ctx->transferBuffer == nullptr) {
      PrintRow(CLIENT_LEVEL_ERROR, kMsgNoMemory);
      return 27;
    }
  }
  RestartTransferBuffer(ctx);
  return 0;
}

uint32_t StartDataSetRecord(void *nameList, ClientContext *ctx) {
  if (ctx == nullptr || ctx->transferBuffer == nullptr) return 1;
  ClientRecordHeader *header = &ctx->recordHeader;
  header->nameList = nameList;
  header->scanInformation = ctx->scanInformation;
  header->trailingWord = 0;
  uint32_t rc = NewRecordHeader(ctx, QZKR_RECORD_FIRST);
  // The name list and scan information are the caller's; only their copy
  // in the buffer stays.
  header->nameList = nullptr;
  header->scanInformation = nullptr;
  return rc;
}

uint32_t CopyToTransferBuffer(ClientContext *ctx, uint32_t length) {
  if (ctx == nullptr || ctx->transferBuffer == nullptr) return 1;
  if (length != 0 && ctx->sourcePosition == nullptr) return 1;
  uint32_t remaining = length;
  for (;;) {
    const uint32_t n = remaining < ctx->transferFree ? remaining : ctx->transferFree;
    if (n != 0) {
      memcpy(ctx->transferPosition, ctx->sourcePosition, n);
      ctx->transferPosition += n;
      ctx->sourcePosition += n;
      ctx->transferUsed += n;
      ctx->transferFree -= n;
      ctx->recordHeader.dataSize += n;
      remaining -= n;
    }
    if (remaining == 0) return 0;
    QZKRUpdateRecordHeader(&ctx->recordHeader);
    uint32_t rc = FlushTransferBuffer(ctx);
    if (rc == 0) rc = NewRecordHeader(ctx, QZKR_RECORD_CONTINUED);
    if (rc != 0) return rc;
  }
}

uint32_t FinishDataSetRecord(ClientContext *ctx) {
  if (ctx == nullptr) return 1;
  return QZKRUpdateRecordHeader(&ctx->recordHeader);
}

uint32_t FinishBackupSession(ClientContext *ctx) {
  if (ctx == nullptr || ctx->backupOptions == nullptr) return 1;
  uint32_t rc = 0;
  if (WritingArchive(ctx) && ctx->transferBuffer != nullptr) {
    QZKRUpdateRecordHeader(&ctx->recordHeader);
    rc = FlushTransferBuffer(ctx);
    if (rc == 0 && AllocateBlock(&ctx->trailerBlock) == nullptr) {
      PrintRow(CLIENT_LEVEL_ERROR, kMsgNoMemory);
      rc = 27;
    } else if (rc == 0) {
      rc = WriteSessionTrailer(ctx);
    }
    if (rc != 0 && rc != 27) PrintRow(CLIENT_LEVEL_ERROR, kMsgWriteError);
  }
  if (WritingArchive(ctx)) CloseArchive(ctx);
  ReleaseArchiveBuffers(ctx);
  return rc;
}

}  // extern "C"
