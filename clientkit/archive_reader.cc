// archive_reader.cc: a session read back out of an archive: the media and
// session headers, the transfer buffers, the records of each data set and
// the volume search of a multi-volume archive.
//
// Every size the archive states is checked against the buffer it lies in:
// a transfer buffer must have the session's size, its unused count must lie
// inside it and a record's data must end inside the bytes in use. The first
// record of a data set ends the data set before it; continuation records
// never end one.

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include "archive_internal.h"
#include "client_output.h"

namespace {

using namespace archive;

// Longest texts kept from a session block, without the closing zero that the arrays below add one
// byte for.
constexpr uint32_t kLabelReadMax = 79;
constexpr uint32_t kSourceReadMax = 255;

bool MultiVolume(const ClientContext *ctx) { return ctx->restoreOptions->multiVolume != 0; }

// A block left from an earlier session is reused, so null comes back only when malloc fails. The
// context keeps the pointer either way.
uint8_t *AllocateBlock(uint8_t **block) {
  if (*block == nullptr) *block = static_cast<uint8_t *>(malloc(CLIENT_HEADER_BLOCK_SIZE));
  return *block;
}

// Only a whole block counts. The error flag is not looked at, because a short count already covers
// both end of file and a read error.
bool ReadBlock(ClientContext *ctx, uint8_t *block) {
  bool failed;
  return ReadWhole(ctx->archiveFd, block, CLIENT_HEADER_BLOCK_SIZE, false, &failed) ==
         CLIENT_HEADER_BLOCK_SIZE;
}

// The target must hold max + 1 bytes. A 100-byte label with max 79 keeps its first 79 bytes and
// gets the zero at to[79]. A field that is neither short nor long kind gives an empty string.
void CopyText(char *to, const KRDFFieldInfo &f, uint32_t max) {
  uint32_t n = f.dataSize < max ? static_cast<uint32_t>(f.dataSize) : max;
  if (f.kind != KRDF_KIND_SHORT && f.kind != KRDF_KIND_LONG) n = 0;
  if (n != 0) memcpy(to, f.data, n);
  to[n] = '\0';
}

// What a session header block says.
struct SessionFields {
  uint32_t firstFid = 0;         // 0: the block is no session header
  char label[kLabelReadMax + 1] = {};
  char source[kSourceReadMax + 1] = {};
  uint32_t bufferSize = 0;
};

// Answers 0 in two cases: a whole header was read, or the block begins with some other field. The
// caller tells them apart by firstFid, which is set only after the closing field was found and
// stays 0 otherwise.
uint32_t ParseSessionBlock(const uint8_t *block, SessionFields *out) {
  const uint8_t *position = block;
  uint32_t remaining = CLIENT_HEADER_BLOCK_SIZE;
  KRDFFieldInfo f;
  uint32_t rc = GetNextArchiveField(&f, &position, &remaining);
  if (rc != 0) return rc;
  if (f.fid != ARCHIVE_FID_SESSION_HEADER && f.fid != ARCHIVE_FID_SESSION_CONTINUED) return 0;
  const uint32_t first = f.fid;
  for (;;) {
    rc = GetNextArchiveField(&f, &position, &remaining);
    if (rc != 0) return rc;
    // The header is bracketed by two fields of the same fid, so the second one closes it. A block
    // without it ends in the error of GetNextArchiveField.
    if (f.fid == first) break;
    if (f.fid == QZKR_FID_SOURCE_NAME) {
      CopyText(out->source, f, kSourceReadMax);
    } else if (f.fid == QZKR_FID_SESSION_LABEL) {
      CopyText(out->label, f, kLabelReadMax);
    } else if (f.fid == kFidBufferSize) {
      // The value goes into 32 bits, so more than 4 data bytes are refused before the conversion.
      if (f.kind != KRDF_KIND_SHORT || f.dataSize > 4 ||
          KRDFSetUINT32Data(&out->bufferSize, f.data, f.dataSize) != 0) {
        return CLIENT_ERR_BAD_ARCHIVE_HEADER;
      }
    }
  }
  out->firstFid = first;
  return 0;
}

// Serves ReadSessionBlock. It stops right behind the media header, so that the caller's next read
// gets the session block of the volume found.
uint32_t FindVolumeForReading(ClientContext *ctx) {
  RestoreOptions *options = ctx->restoreOptions;
  CloseArchive(ctx);
  for (;;) {
    PrintRow(kVolumePromptLevel, kMsgInsertVolume, static_cast<int>(options->volumeNumber),
             ctx->archiveName);
    if (AwaitVolume(ctx, options->volumeNumber) != 0) return 1;
    uint32_t rc = OpenArchiveFile(O_RDONLY, ctx);
    if (rc != 0) return rc;
    if (!ReadBlock(ctx, ctx->mediaHeaderBlock)) {
      PrintRow(CLIENT_LEVEL_ERROR, kMsgReadError);
      return 69;
    }
    uint16_t found;
    // A medium without a readable number ends the search. Only a readable number that differs from
    // the wanted one leads to another prompt.
    if (FindVolumeNumber(ctx->mediaHeaderBlock, CLIENT_HEADER_BLOCK_SIZE, &found, nullptr) != 0)
      return 1;
    if (found == options->volumeNumber) return 0;
    CloseArchive(ctx);
    PrintRow(kVolumePromptLevel, kMsgWrongVolume, static_cast<int>(options->volumeNumber),
             ctx->sessionLabel);
  }
}

// The next volume of the session being read: its number and its session
// label must be the ones expected, and its session block must continue a
// session.
uint32_t NextVolumeWhileReading(ClientContext *ctx) {
  RestoreOptions *options = ctx->restoreOptions;
  // Raised once, ahead of the loop: after a wrong volume the prompt must ask for the same number
  // again.
  ++options->volumeNumber;
  CloseArchive(ctx);
  for (;;) {
    PrintRow(kVolumePromptLevel, kMsgInsertVolume, static_cast<int>(options->volumeNumber),
             ctx->archiveName);
    if (AwaitVolume(ctx, options->volumeNumber) != 0) return 1;
    uint32_t rc = OpenArchiveFile(O_RDONLY, ctx);
    if (rc != 0) return rc;
    // Both blocks have to be consumed in this order. On success the descriptor then stands at the
    // volume's first transfer buffer, where ReadTransferBuffer goes on.
    if (!ReadBlock(ctx, ctx->mediaHeaderBlock) || !ReadBlock(ctx, ctx->sessionHeaderBlock)) {
      PrintRow(CLIENT_LEVEL_ERROR, kMsgReadError);
      return 69;
    }
    uint16_t found;
    // Declared inside the loop so that nothing of a rejected volume's label or fid carries over to
    // the next try.
    SessionFields session;
    if (FindVolumeNumber(ctx->mediaHeaderBlock, CLIENT_HEADER_BLOCK_SIZE, &found, nullptr) != 0 ||
        ParseSessionBlock(ctx->sessionHeaderBlock, &session) != 0) {
      return 1;
    }
    // Stored before the checks, so the label of a rejected volume is recorded as well. The copy
    // takes the full 80 bytes of the array.
    memcpy(options->insertedLabel, session.label, sizeof(session.label));
    // A volume that starts a session, or belongs to another one, is a
    // wrong volume like one of another number: the user is asked again.
    // The whole label must agree; one that merely begins the same way is
    // another session's.
    if (found == options->volumeNumber && session.firstFid == ARCHIVE_FID_SESSION_CONTINUED &&
        strcmp(session.label, ctx->sessionLabel) == 0) {
      return 0;
    }
    CloseArchive(ctx);
    PrintRow(kVolumePromptLevel, kMsgWrongVolume, static_cast<int>(options->volumeNumber),
             ctx->sessionLabel);
  }
}

// The label stored here is the one NextVolumeWhileReading compares later volumes with, and the
// buffer size stored here becomes tbState.size in ReadSessionHeader.
uint32_t SessionOpenForReading(ClientContext *ctx) {
  if (ReadSessionBlock(ctx) != 0) {
    PrintRow(CLIENT_LEVEL_ERROR, kMsgReadError);
    return 69;
  }
  SessionFields session;
  uint32_t rc = ParseSessionBlock(ctx->sessionHeaderBlock, &session);
  if (rc != 0) return rc;
  memcpy(ctx->sessionLabel, session.label, sizeof(session.label));
  memcpy(ctx->sourceName, session.source, sizeof(session.source));
  ctx->sessionGeometry.headerBlockSize = CLIENT_HEADER_BLOCK_SIZE;
  ctx->sessionGeometry.transferBufferSize = session.bufferSize;
  // Transfer buffers have one size; anything else would be read into a
  // buffer of another size.
  if (session.firstFid != 0 && session.bufferSize != CLIENT_TRANSFER_BUFFER_SIZE)
    return CLIENT_ERR_BAD_ARCHIVE_HEADER;
  return 0;
}

// The header of the transfer buffer just read; the buffer number stays -1
// when the buffer does not begin with one.
uint32_t ParseTBHeader(ClientContext *ctx) {
  // The state is changed only at the very end, after all checks. The caller must have set the
  // number to -1 beforehand, as NextTransferBuffer does, or a buffer without a header would pass
  // as the previous one.
  TransferBufferState *state = &ctx->tbState;
  const uint8_t *position = ctx->transferBuffer;
  uint32_t remaining = state->size;
  KRDFFieldInfo f;
  if (GetNextArchiveField(&f, &position, &remaining) != 0 || f.fid != ARCHIVE_FID_TRANSFER_BUFFER)
    return 0;
  // The start value of number reads back as -1, so a header that lacks the number field counts as
  // no buffer at all.
  uint32_t size = 0, unused = 0, number = 0xFFFFFFFFu;
  for (;;) {
    uint32_t rc = GetNextArchiveField(&f, &position, &remaining);
    if (rc != 0) return rc;
    if (f.fid == ARCHIVE_FID_TRANSFER_BUFFER) break;
    uint32_t *value = f.fid == kFidBufferSize     ? &size
                      : f.fid == kFidUnused       ? &unused
                      : f.fid == kFidBufferNumber ? &number
                                                  : nullptr;
    if (value != nullptr && (f.kind != KRDF_KIND_SHORT || f.dataSize > 4 ||
                             KRDFSetUINT32Data(value, f.data, f.dataSize) != 0)) {
      return CLIENT_ERR_BAD_ARCHIVE_HEADER;
    }
  }
  // The position is now behind the closing field, which is where the first record begins.
  const uint32_t offset = static_cast<uint32_t>(position - ctx->transferBuffer);
  // The subtractions here and in ReadTransferBuffer must not wrap. With size 1000 and offset 40,
  // an unused count of 960 is accepted and leaves used at 40, with no record bytes; 961 is
  // refused.
  if (size != state->size || unused > size - offset) return CLIENT_ERR_BAD_ARCHIVE_HEADER;
  state->used = size - unused;
  state->dataOffset = offset;
  state->number = static_cast<int32_t>(number);
  return 0;
}

uint32_t ReadTransferBuffer(ClientContext *ctx) {
  TransferBufferState *state = &ctx->tbState;
  // The size comes from the session header. A block that was no session header leaves it at 0 and
  // is stopped here.
  if (ctx->transferBuffer == nullptr || state->size != CLIENT_TRANSFER_BUFFER_SIZE) {
    PrintRow(CLIENT_LEVEL_DETAIL, kMsgBadTransferBuffer);
    return 1;
  }
  for (;;) {
    bool failed;
    // Stopping at the trailer matters because it is a single header block, shorter than a transfer
    // buffer. It answers 0 but leaves the buffer number at -1; lastBlockRead is what marks the
    // regular end of the session.
    uint32_t n = ReadWhole(ctx->archiveFd, ctx->transferBuffer, state->size, true, &failed);
    if (n == CLIENT_HEADER_BLOCK_SIZE &&
        StartsWithField(ctx->transferBuffer, n, ARCHIVE_FID_SESSION_TRAILER)) {
      ctx->lastBlockRead = CLIENT_HEADER_BLOCK_SIZE;
      return 0;
    }
    if (n == state->size) break;
    // Only a plain end of file leads to the next volume; a read error never does. The part already
    // read is dropped and the buffer filled again from its start, since the writer repeats the
    // whole buffer on the new volume.
    if (failed || !MultiVolume(ctx)) {
      PrintRow(CLIENT_LEVEL_DETAIL, kMsgBadTransferBuffer);
      return 1;
    }
    if (NextVolumeWhileReading(ctx) != 0) {
      PrintRow(CLIENT_LEVEL_ERROR, kMsgReadError);
      return 69;
    }
  }
  uint32_t rc = ParseTBHeader(ctx);
  if (rc != 0) {
    state->number = -1;
    ReportAPIError(rc, "FMTSIDFParseTBHeader", 0, ctx);
    return rc;
  }
  if (state->number == -1) return 0;
  ctx->transferPosition = ctx->transferBuffer + state->dataOffset;
  ctx->transferUsed = state->dataOffset;
  // When reading, transferFree counts the record bytes still to be taken, not free room as in the
  // writer.
  ctx->transferFree = state->used - state->dataOffset;
  return 0;
}

// Reading stops for good at the session's end or at the first failure.
uint32_t Fail(ClientContext *ctx, uint32_t rc) {
  ctx->tbState.readFailure = rc;
  return rc;
}

// Fetches and checks the next header and moves past it, so that transferPosition points at the
// record's data. A failure is kept in readFailure, and later calls return it without touching the
// archive again until ResetArchiveReader clears it.
uint32_t GetNextRecordHeader(ClientContext *ctx) {
  if (ctx->tbState.readFailure != 0) return ctx->tbState.readFailure;
  if (ctx->transferFree == 0 && !NextTransferBuffer(ctx)) {
    // The trailer is the expected end and prints nothing. Both cases store 1, which ListSession
    // replaces by its own read error code if it has to report damage.
    if (ctx->lastBlockRead != CLIENT_HEADER_BLOCK_SIZE) PrintRow(CLIENT_LEVEL_ERROR, kMsgReadError);
    return Fail(ctx, 1);
  }
  ClientRecordHeader *header = &ctx->recordHeader;
  uint32_t rc = QZKRGetRecordHeaderOnly(ctx->transferPosition, ctx->transferFree, header);
  if (rc == UTIL_ERR_BUFFER_UNDERFLOW) {
    // The header continues beyond the bytes in use: take it from the start
    // of the next buffer.
    if (!NextTransferBuffer(ctx)) {
      PrintRow(CLIENT_LEVEL_ERROR, kMsgReadError);
      return Fail(ctx, 1);
    }
    rc = QZKRGetRecordHeaderOnly(ctx->transferPosition, ctx->transferFree, header);
  }
  // Compared by subtraction because a sum with a huge dataSize could wrap. With 100 bytes left and
  // a 30-byte header, 70 data bytes pass and 71 are refused.
  if (rc == 0 && header->dataSize > ctx->transferFree - header->headerBytes)
    rc = CLIENT_ERR_BAD_ARCHIVE_HEADER;
  if (rc != 0) {
    ReportAPIError(rc, "QZKRGetRecordHeaderOnly", 0, ctx);
    return Fail(ctx, rc);
  }
  // This has to run before the position moves, as the data set information is parsed from the
  // start of the header.
  if (header->recordKind == QZKR_RECORD_FIRST) {
    rc = QZKRGetDataSetInfo(ctx->transferPosition, header->headerBytes, header);
    if (rc != 0) {
      ReportAPIError(rc, "QZKRGetDataSetInfo", 0, ctx);
      return Fail(ctx, rc);
    }
  }
  ctx->transferPosition += header->headerBytes;
  ctx->transferUsed += header->headerBytes;
  ctx->transferFree -= header->headerBytes;
  // The header is now pending: it stays in recordHeader until TakeRecordData hands out its data.
  ctx->needRecordHeader = 0;
  return 0;
}

// The end is seen only by reading the first record of the following data set. That header stays
// pending, and skipOnce lets the next call pass it as the start of its own data set. With records
// first, continued, first, the calls answer false, false, true, and then false for the second data
// set.
bool AtDataSetEnd(ClientContext *ctx) {
  if (ctx->skipOnce != 0) {
    ctx->skipOnce = 0;
    return false;
  }
  // A failed read also ends the data set. NextDataSet then meets the same failure through
  // readFailure and reports it.
  if (ctx->needRecordHeader != 0 && GetNextRecordHeader(ctx) != 0) return true;
  ctx->skipOnce = ctx->recordHeader.recordKind == QZKR_RECORD_FIRST ? 1 : 0;
  return ctx->skipOnce != 0;
}

// Hands out the whole data of one record without copying. The pointer lies in the transfer buffer
// and holds only until the next buffer is read.
const uint8_t *TakeRecordData(uint32_t *size, ClientContext *ctx) {
  if (ctx->needRecordHeader != 0 && GetNextRecordHeader(ctx) != 0) return nullptr;
  // GetNextRecordHeader has already checked this size against the bytes left, so the steps below
  // stay inside the buffer.
  const uint32_t n = ctx->recordHeader.dataSize;
  const uint8_t *data = ctx->transferPosition;
  ctx->transferPosition += n;
  ctx->transferUsed += n;
  ctx->transferFree -= n;
  ctx->needRecordHeader = 1;
  *size = n;
  return data;
}

}  // namespace

extern "C" {

void ResetArchiveReader(ClientContext *ctx) {
  if (ctx == nullptr) return;
  ctx->transferPosition = ctx->transferBuffer;
  ctx->transferUsed = 0;
  // With no bytes left, the first record header asked for fetches a buffer by itself, unless the
  // caller has already called NextTransferBuffer, as ListSession does.
  ctx->transferFree = 0;
  ctx->needRecordHeader = 1;
  // The first record of the first data set has no data set before it to end, so it must be let
  // through.
  ctx->skipOnce = 1;
  ctx->lastBlockRead = 0;
  ctx->tbState.readFailure = 0;
  QZKRReleaseRecordHeaderInfo(&ctx->recordHeader);
  ctx->recordHeader.sizeField = nullptr;
}

// The order is fixed: the media header comes before the session header on the archive, and the
// session header supplies the buffer size that the reads need. On failure the archive is not
// closed here; ListArchive closes it and releases the buffers whatever the result.
uint32_t StartRestoreSession(ClientContext *ctx) {
  if (ctx == nullptr || ctx->restoreOptions == nullptr) return 1;
  if (OpenArchiveFile(O_RDONLY, ctx) != 0) return 1;
  if (AllocateBlock(&ctx->sessionHeaderBlock) == nullptr ||
      AllocateBlock(&ctx->mediaHeaderBlock) == nullptr) {
    PrintRow(CLIENT_LEVEL_ERROR, kMsgNoMemory);
    return 27;
  }
  if (ReadArchiveBlock(ctx) != 0) {
    PrintRow(CLIENT_LEVEL_ERROR, kMsgReadError);
    return 69;
  }
  // Tested separately because FindVolumeNumber gives the same answer for a foreign file and for a
  // missing volume field.
  if (!StartsWithField(ctx->mediaHeaderBlock, CLIENT_HEADER_BLOCK_SIZE,
                       ARCHIVE_FID_MEDIA_HEADER)) {
    PrintRow(CLIENT_LEVEL_ERROR, kMsgNotAnArchive);
    return 1;
  }
  uint16_t volume;
  if (FindVolumeNumber(ctx->mediaHeaderBlock, CLIENT_HEADER_BLOCK_SIZE, &volume, nullptr) != 0)
    return 1;
  // The number found on the medium replaces the one in the options, and later prompts count on
  // from it: after volume 3, volume 4 is asked for.
  ctx->restoreOptions->volumeNumber = volume;
  uint32_t rc = ReadSessionHeader(ctx);
  if (rc != 0) return rc;
  if (ctx->transferBuffer == nullptr) {
    ctx->transferBuffer = static_cast<uint8_t *>(malloc(CLIENT_TRANSFER_BUFFER_SIZE));
    if (ctx->transferBuffer == nullptr) {
      PrintRow(CLIENT_LEVEL_ERROR, kMsgNoMemory);
      return 1;
    }
  }
  ResetArchiveReader(ctx);
  return 0;
}

uint32_t ReadSessionHeader(ClientContext *ctx) {
  uint32_t rc = SessionOpenForReading(ctx);
  if (rc != 0) {
    ReportAPIError(rc, "SessionOpenForReading", 0, ctx);
    return rc;
  }
  // Cleared only after the session was accepted; the size is set afterwards because the clearing
  // would wipe it.
  memset(&ctx->tbState, 0, sizeof(ctx->tbState));
  ctx->tbState.size = ctx->sessionGeometry.transferBufferSize;
  return 0;
}

uint32_t ReadArchiveBlock(ClientContext *ctx) {
  RestoreOptions *options = ctx->restoreOptions;
  for (;;) {
    if (ReadBlock(ctx, ctx->mediaHeaderBlock)) return 0;
    if (!MultiVolume(ctx)) {
      ReportAPIError(1, "read", 0, ctx);
      return 1;
    }
    // Raised on each failed try, unlike in NextVolumeWhileReading. The number is not compared
    // here; StartRestoreSession takes over whichever one the medium carries.
    ++options->volumeNumber;
    CloseArchive(ctx);
    PrintRow(kVolumePromptLevel, kMsgInsertVolume, static_cast<int>(options->volumeNumber),
             ctx->archiveName);
    if (AwaitVolume(ctx, options->volumeNumber) != 0) return 1;
    uint32_t rc = OpenArchiveFile(O_RDONLY, ctx);
    if (rc != 0) return rc;
  }
}

// After a volume change the loop reads again, this time the session block behind the media header
// that FindVolumeForReading has consumed.
uint32_t ReadSessionBlock(ClientContext *ctx) {
  for (;;) {
    if (ReadBlock(ctx, ctx->sessionHeaderBlock)) return 0;
    if (!MultiVolume(ctx)) {
      ReportAPIError(1, "read", 0, ctx);
      return 1;
    }
    ++ctx->restoreOptions->volumeNumber;
    if (FindVolumeForReading(ctx) != 0) {
      PrintRow(CLIENT_LEVEL_ERROR, kMsgReadError);
      return 69;
    }
  }
}

// Answers 1 only when a buffer with a numbered header is in place. The trailer, a buffer without a
// header and a failure all give 0; lastBlockRead equal to the header block size means the trailer
// was reached.
int32_t NextTransferBuffer(ClientContext *ctx) {
  if (ctx == nullptr) return 0;
  ctx->tbState.number = -1;
  return ReadTransferBuffer(ctx) == 0 && ctx->tbState.number != -1 ? 1 : 0;
}

// Needs the previous data set read to its end with GetNextDataChunk. Otherwise the next header may
// be a continuation record, which leaves the name list null.
int32_t NextDataSet(int32_t *isParent, void **nameList, ClientContext *ctx, int32_t *endFlag) {
  *isParent = 0;
  *nameList = nullptr;
  *endFlag = 0;
  if (ctx->needRecordHeader != 0 && GetNextRecordHeader(ctx) != 0) {
    // With no valid buffer the answer is 0, for the trailer as for a failed read. A bad record
    // inside a valid buffer answers 1 with the end flag set, so callers must test both.
    if (ctx->tbState.number == -1) return 0;
    *endFlag = 1;
    return 1;
  }
  const ClientRecordHeader *header = &ctx->recordHeader;
  if (header->recordKind == QZKR_RECORD_FIRST) {
    *nameList = header->nameList;
    if (header->scanInformation != nullptr) *isParent = header->scanInformation->parentFlag;
  }
  return 1;
}

// Call it until it returns null. A record without data gives a size of 0 but a pointer that is not
// null, so the size alone does not mark the end.
const uint8_t *GetNextDataChunk(uint32_t *size, ClientContext *ctx) {
  *size = 0;
  if (AtDataSetEnd(ctx)) return nullptr;
  return TakeRecordData(size, ctx);
}

}  // extern "C"
