// archive_headers.cc: the writer's header blocks (media header, session
// header, its continuation form, trailer) and the transfer-buffer header
// template. The template is built once per session; each buffer copies it
// and patches three values, so no buffer pays for field coding.

#include <stdlib.h>
#include <string.h>

#include "archive_internal.h"

namespace archive {
namespace {

constexpr uint32_t kFidTransferMarker = 0x60;
constexpr uint32_t kFidTransferLength = 8;
constexpr uint32_t kFidSidfName = 0x8052;
constexpr uint32_t kFidSidfVersion = 0x8062;
constexpr uint32_t kFidBlockSize = 0x80800E;
constexpr uint32_t kFidMediaInfo = 0x808020;
constexpr uint8_t kMediaInfoSizeCode = 195;
constexpr uint32_t kTemplateGrowth = 512;

// Session fields the transfer-buffer header and the trailer repeat.
bool IsCopiedSessionField(uint32_t fid) {
  return fid == 2 || fid == 3 || fid == 4 || fid == 0x8009 || fid == 0x8072 ||
         (fid >= 0x808005 && fid <= 0x808008) || fid == 0x80F403;
}
// Fields whose meaning the archive's own headers claim.
bool IsForbiddenSessionField(uint32_t fid) {
  return fid == kFidOffsetToEnd || fid == kFidBufferSize || fid == 0x808002 ||
         fid == ARCHIVE_FID_SESSION_HEADER;
}

// One section written into a fixed block: sync, offset to end, contents,
// closing field; the offset is patched when the section closes.
class SectionWriter {
 public:
  SectionWriter(uint8_t *block, uint32_t size, uint32_t fid)
      : position_(block), remaining_(size), fid_(fid) {
    PutU16(fid, kSync);
  }
  // Comes right after the sync, or after the volume number of a media
  // header.
  void PutOffsetToEnd() { Put(kFidOffsetToEnd, &kOffsetPlaceholderLE, 2, 2, &offsetData_); }

  void Put(uint32_t fid, const void *data, uint8_t sizeCode, uint32_t length,
           uint8_t **dataAt = nullptr) {
    if (ok_ && PutField(fid, data, sizeCode, length, dataAt, &position_, &remaining_,
                        &added_) != UTIL_OK) {
      ok_ = false;
    }
  }
  void PutU16(uint32_t fid, uint16_t v) {
    uint8_t le[2];
    StoreLE(le, v, 2);
    Put(fid, le, 2, 2);
  }
  void PutU32(uint32_t fid, uint32_t v) {
    uint8_t le[4];
    StoreLE(le, v, 4);
    Put(fid, le, 4, 4);
  }
  void Raw(const uint8_t *bytes, uint32_t length) {
    if (!ok_) return;
    if (length > remaining_) {
      ok_ = false;
      return;
    }
    if (length != 0) memcpy(position_, bytes, length);
    position_ += length;
    remaining_ -= length;
    added_ += length;
  }
  // Closes the section and pads the block; false when anything did not fit.
  bool Close() {
    uint8_t *closing = position_;
    Put(fid_, nullptr, 0, 0);
    if (!ok_ || offsetData_ == nullptr) return false;
    StoreLE(offsetData_, static_cast<uint32_t>(closing - (offsetData_ + 2)), 2);
    QZKRPadBlankSpace(position_, remaining_);
    return true;
  }
  uint32_t added() const { return added_; }

 private:
  static constexpr uint8_t kOffsetPlaceholderLE[2] = {kOffsetPlaceholder & 0xFF,
                                                      kOffsetPlaceholder >> 8};
  uint8_t *position_;
  uint32_t remaining_;
  uint32_t added_ = 0;
  uint32_t fid_;
  uint8_t *offsetData_ = nullptr;
  bool ok_ = true;
};

// Makes room for `more` bytes in the template.
bool GrowTemplate(TransferBufferTemplate *t, uint32_t more) {
  if (t->capacity - t->length >= more) return true;
  uint32_t capacity = t->length + more + kTemplateGrowth;
  auto *bytes = static_cast<uint8_t *>(realloc(t->bytes, capacity));
  if (bytes == nullptr) return false;
  t->bytes = bytes;
  t->capacity = capacity;
  return true;
}

// A field into the template, which grows once when it does not fit.
// *dataOffset (when asked) receives the offset of the field's data.
bool PutTBHeaderField(TransferBufferTemplate *t, uint32_t fid, uint32_t value, uint8_t width,
                      uint32_t *dataOffset) {
  uint8_t le[4];
  StoreLE(le, value, width);
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint8_t *position = t->bytes + t->length;
    uint32_t remaining = t->capacity - t->length;
    uint32_t added = 0;
    uint8_t *dataAt = nullptr;
    if (PutField(fid, le, width, width, &dataAt, &position, &remaining, &added) == UTIL_OK) {
      if (dataOffset != nullptr) *dataOffset = static_cast<uint32_t>(dataAt - t->bytes);
      t->length += added;
      return true;
    }
    if (!GrowTemplate(t, width + kTemplateGrowth)) return false;
  }
  return false;
}

// A raw field into the template.
bool MoveDataToTBHeader(TransferBufferTemplate *t, const uint8_t *bytes, uint32_t length) {
  if (!GrowTemplate(t, length)) return false;
  memcpy(t->bytes + t->length, bytes, length);
  t->length += length;
  return true;
}

}  // namespace

uint32_t BuildMediaHeaderBlock(ClientContext *ctx, const uint8_t *info, uint32_t infoLength,
                               uint16_t volume) {
  static const uint8_t kVersion[4] = {1, 0, 1, 0};
  SectionWriter s(ctx->mediaHeaderBlock, CLIENT_HEADER_BLOCK_SIZE, ARCHIVE_FID_MEDIA_HEADER);
  s.PutU16(ARCHIVE_FID_VOLUME_NUMBER, volume);
  s.PutOffsetToEnd();
  s.Put(kFidSidfName, "SIDF", 4, 4);
  s.Put(kFidSidfVersion, kVersion, 4, 4);
  s.PutU32(kFidBlockSize, CLIENT_HEADER_BLOCK_SIZE);
  s.Put(kFidMediaInfo, nullptr, kMediaInfoSizeCode, 0);
  s.Raw(info, infoLength);
  return s.Close() ? 0 : CLIENT_ERR_HEADER_INFO_TOO_LARGE;
}

uint32_t BuildTBHeader(ClientContext *ctx, const uint8_t *info, uint32_t infoLength) {
  TransferBufferTemplate *t = &ctx->tbHeader;
  free(t->bytes);
  memset(t, 0, sizeof(*t));
  if (!GrowTemplate(t, kTemplateGrowth)) return UTIL_ERR_OUT_OF_MEMORY;
  uint32_t offsetData = 0;
  bool ok = PutTBHeaderField(t, ARCHIVE_FID_TRANSFER_BUFFER, kSync, 2, nullptr) &&
            PutTBHeaderField(t, kFidOffsetToEnd, kOffsetPlaceholder, 2, &offsetData) &&
            PutTBHeaderField(t, kFidTransferMarker, 1, 1, nullptr) &&
            PutTBHeaderField(t, kFidBufferSize, CLIENT_TRANSFER_BUFFER_SIZE, 4,
                             &t->sizeDataOffset) &&
            PutTBHeaderField(t, kFidUnused, 0, 4, &t->unusedDataOffset) &&
            PutTBHeaderField(t, kFidBufferNumber, 0, 4, &t->numberDataOffset) &&
            PutTBHeaderField(t, kFidTransferLength, CLIENT_TRANSFER_BUFFER_SIZE, 4, nullptr);
  if (!ok) return UTIL_ERR_OUT_OF_MEMORY;

  t->copiedFieldsOffset = t->length;
  const uint8_t *position = info;
  uint32_t remaining = infoLength;
  while (remaining > 0) {
    const uint8_t *field = position;
    KRDFFieldInfo f;
    if (GetNextArchiveField(&f, &position, &remaining) != UTIL_OK)
      return CLIENT_ERR_BAD_ARCHIVE_HEADER;
    if (IsForbiddenSessionField(f.fid)) return CLIENT_ERR_BAD_ARCHIVE_HEADER;
    if (IsCopiedSessionField(f.fid) &&
        !MoveDataToTBHeader(t, field, static_cast<uint32_t>(f.consumed))) {
      return UTIL_ERR_OUT_OF_MEMORY;
    }
  }
  t->copiedFieldsLength = t->length - t->copiedFieldsOffset;
  t->headerLength = t->length;
  // The closing field (2 bytes) follows the header in every buffer, and the
  // whole header must fit where a header block would.
  if (t->headerLength + 2 > CLIENT_HEADER_BLOCK_SIZE) return CLIENT_ERR_BAD_ARCHIVE_HEADER;
  StoreLE(t->bytes + offsetData, t->headerLength - (offsetData + 2), 2);
  ctx->sessionGeometry.dataOffset = t->headerLength + 2;

  SectionWriter s(ctx->sessionHeaderBlock, CLIENT_HEADER_BLOCK_SIZE, ARCHIVE_FID_SESSION_HEADER);
  s.PutOffsetToEnd();
  s.PutU32(kFidBufferSize, CLIENT_TRANSFER_BUFFER_SIZE);
  s.Raw(info, infoLength);
  return s.Close() ? 0 : CLIENT_ERR_HEADER_INFO_TOO_LARGE;
}

uint32_t MakeContinuationBlock(ClientContext *ctx) {
  uint8_t *block = ctx->sessionHeaderBlock;
  const uint8_t *position = block;
  uint32_t remaining = CLIENT_HEADER_BLOCK_SIZE;
  KRDFFieldInfo f;
  if (GetNextArchiveField(&f, &position, &remaining) != UTIL_OK ||
      f.fid != ARCHIVE_FID_SESSION_HEADER) {
    return CLIENT_ERR_BAD_ARCHIVE_HEADER;
  }
  do {
    if (GetNextArchiveField(&f, &position, &remaining) != UTIL_OK)
      return CLIENT_ERR_BAD_ARCHIVE_HEADER;
  } while (f.fid != ARCHIVE_FID_SESSION_HEADER);
  // Both identifiers take three bytes, so the block keeps its layout.
  block[0] = (ARCHIVE_FID_SESSION_CONTINUED >> 16) & 0xFF;
  block[1] = (ARCHIVE_FID_SESSION_CONTINUED >> 8) & 0xFF;
  block[2] = ARCHIVE_FID_SESSION_CONTINUED & 0xFF;
  uint8_t *at = block + (position - block);
  uint32_t added = 0;
  if (PutField(ARCHIVE_FID_SESSION_CONTINUED, nullptr, 0, 0, nullptr, &at, &remaining,
               &added) != UTIL_OK) {
    return CLIENT_ERR_HEADER_INFO_TOO_LARGE;
  }
  return 0;
}

uint32_t BuildTrailerBlock(ClientContext *ctx) {
  const TransferBufferTemplate *t = &ctx->tbHeader;
  SectionWriter s(ctx->trailerBlock, CLIENT_HEADER_BLOCK_SIZE, ARCHIVE_FID_SESSION_TRAILER);
  s.PutOffsetToEnd();
  s.Raw(t->bytes + t->copiedFieldsOffset, t->copiedFieldsLength);
  return s.Close() ? 0 : CLIENT_ERR_HEADER_INFO_TOO_LARGE;
}

}  // namespace archive
