// sidf_field_writer.cc: PutFieldInBuffer, the one routine through which
// every SIDF section of the backup stream is written (sidf_writer.h).
// Runs on every read worker for every data set: no allocation, and the
// per-call state (the offset placeholder) lives on the stack.

#include <cstring>

#include "debug_log.h"
#include "sidf_vocabulary.h"
#include "sidf_writer.h"
#include "vorn_error.h"

namespace {

// The sync value of an opening field, in stream byte order.
const unsigned char kSyncBytes[2] = {0xA5, 0x5A};

constexpr size_t kClosingScratch = 9;

bool IsMarker(uint32_t fid) {
  return fid == SIDF_ENTRY_BEGIN || fid == SIDF_ENTRY_END || fid == SIDF_ENTRY_SKIP;
}

bool IsBitValue(uint8_t sizeCode) {
  // Both bits: the long form (0x80) and the integer code (0xA0) share the
  // high bit and are not bit values.
  return (sizeCode & KRDF_SIZE_BIT) == KRDF_SIZE_BIT;
}

// The width an OFFSET_TO_END entry reserves for its sizeCode, and the
// placeholder value that needs exactly that width.
uint8_t OffsetWidth(uint8_t sizeCode) {
  return sizeCode == 1 || sizeCode == 2 || sizeCode == 4 ? sizeCode : 8;
}
uint64_t OffsetPlaceholder(uint8_t width) {
  switch (width) {
    case 1: return 1;
    case 2: return 256;
    case 4: return 65536;
    default: return 4294967296ull;
  }
}

void StoreLE(unsigned char *target, uint64_t value, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) {
    target[i] = static_cast<unsigned char>(value);
    value >>= 8;
  }
}

uint32_t Failed(uint32_t line, const char *callee, uint32_t code, uint32_t result) {
  if (DEBUG_FAILURE_ON(DBG_BACKUP_PATH)) {
    DebugTraceFailure("PutFieldInBuffer", line, callee, code, nullptr);
  }
  return result;
}

void Advance(uint8_t **cursor, uint32_t *room, uint32_t *bytesWritten, uint32_t count) {
  *cursor += count;
  *room -= count;
  *bytesWritten += count;
}

}  // namespace

extern "C" {

uint32_t PutFieldInBuffer(uint8_t **cursor, uint32_t *room, SidfFieldEntry *table,
                          uint32_t *bytesWritten, uint32_t closeFlag, uint32_t closingFid,
                          uint64_t *offsetAddress, uint16_t *offsetWidth) {
  if (cursor == nullptr || *cursor == nullptr || room == nullptr || table == nullptr ||
      bytesWritten == nullptr) {
    return Failed(__LINE__, nullptr, VORN_ERR_INVALID_PARAMETER, VORN_ERR_READ_FILE);
  }

  SidfFieldEntry *entry = table;
  if (entry->field.fid == SIDF_ENTRY_BEGIN) {
    ++entry;
    if (!IsMarker(entry->field.fid)) {
      entry->size = 2;
      entry->sizeCode = 2;
      entry->field.data = kSyncBytes;
    }
  }

  unsigned char placeholder[8];
  SidfFieldEntry *offsetEntry = nullptr;
  for (; entry->field.fid != SIDF_ENTRY_END; ++entry) {
    if (entry->field.fid == SIDF_ENTRY_SKIP) continue;
    if (entry->field.fid == OFFSET_TO_END) {
      const uint8_t width = OffsetWidth(entry->sizeCode);
      StoreLE(placeholder, OffsetPlaceholder(width), sizeof(placeholder));
      entry->field.data = placeholder;
      entry->size = width;
      entry->sizeCode = width;
      entry->valueAddress = SIDF_ASK_POSITION;
      offsetEntry = entry;
    }
    const bool askPosition = entry->valueAddress != 0;
    if (askPosition && IsBitValue(entry->sizeCode)) entry->size = 1;

    const uint32_t code =
        KRDFPutNextField(*cursor, *room, &entry->field, entry->sizeCode, entry->size);
    const uint64_t overflow = entry->field.overflow;
    if (code == UTIL_ERR_FIELD_BUFFER_FULL || (code == UTIL_OK && overflow != 0)) {
      return VORN_ERR_UINT64_OVERFLOW;
    }
    if (code != UTIL_OK) return Failed(__LINE__, "KRDFPutNextField", code, VORN_ERR_READ_FILE);

    const uint32_t written = entry->field.bytesWritten;
    if (askPosition) {
      // Read the field back rather than count from its end: that holds for
      // every size code, the integer one whose width the encoder chose too.
      KRDFFieldInfo info;
      const uint32_t readCode = KRDFGetNextField(*cursor, written, &info);
      if (readCode != UTIL_OK) {
        return Failed(__LINE__, "KRDFGetNextField", readCode, VORN_ERR_READ_FILE);
      }
      entry->valueAddress = reinterpret_cast<uintptr_t>(info.data);
    }
    Advance(cursor, room, bytesWritten, written);
  }

  if (closeFlag == 0) {
    if (offsetEntry != nullptr && offsetAddress != nullptr && offsetWidth != nullptr) {
      *offsetAddress = offsetEntry->valueAddress;
      *offsetWidth = offsetEntry->sizeCode;
    }
    return 0;
  }

  uint64_t position = 0;
  uint32_t width = 0;
  if (offsetAddress != nullptr && offsetWidth != nullptr && *offsetAddress != 0 &&
      *offsetWidth != 0) {
    position = *offsetAddress;
    width = *offsetWidth;
  } else if (offsetEntry != nullptr) {
    position = offsetEntry->valueAddress;
    width = offsetEntry->sizeCode;
  }
  if (width != 0) {
    if (width != 1 && width != 2 && width != 4 && width != 8) {
      return Failed(__LINE__, nullptr, width, VORN_ERR_READ_FILE);
    }
    const uint64_t end = reinterpret_cast<uintptr_t>(*cursor);
    // A position at or past the cursor is not one this section wrote (a
    // stale one from before the buffer moved, say): writing through it could
    // land anywhere, and a wrong offset would misframe the restore.
    if (position > end || end - position < width) {
      VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 3,
                       "offsetField is greater than buffer pointer : offsetField : %p : "
                       "buffer : %p\n",
                       reinterpret_cast<void *>(static_cast<uintptr_t>(position)),
                       static_cast<void *>(*cursor));
      return Failed(__LINE__, nullptr, VORN_ERR_INVALID_PARAMETER, VORN_ERR_READ_FILE);
    }
    const uint64_t value = end - position - width;
    if (width < 8 && (value >> (8 * width)) != 0) {
      return Failed(__LINE__, nullptr, VORN_ERR_UINT64_OVERFLOW, VORN_ERR_READ_FILE);
    }
    StoreLE(reinterpret_cast<unsigned char *>(static_cast<uintptr_t>(position)), value, width);
  }

  unsigned char closing[kClosingScratch];
  KRDFField closingField{closingFid, 0, nullptr, 0, 0};
  const uint32_t code = KRDFPutNextField(closing, sizeof(closing), &closingField, 0, 0);
  if (code != UTIL_OK) return Failed(__LINE__, "KRDFPutNextField", code, VORN_ERR_READ_FILE);
  const uint32_t length = closingField.bytesWritten;
  if (*room < length) return VORN_ERR_UINT64_OVERFLOW;
  std::memcpy(*cursor, closing, length);
  Advance(cursor, room, bytesWritten, length);
  return 0;
}

}  // extern "C"
