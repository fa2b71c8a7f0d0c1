// sidf_field.cc: writing and reading one SIDF field (coding in
// sidf_fields.h). The reader is fed engine streams and archive files, so it
// checks every length against the bytes it holds before it reports them.
// Both are on the hot path of every backup and restore: no allocation, no
// per-call set-up.

#include <cstring>

#include "sidf_fields.h"

namespace {

// Lengths take 8 bytes in a long field, but both directions refuse more than this. The reader's
// sum of header and data therefore cannot wrap.
constexpr uint64_t kMaxLongLength = 0xFFFFFFFFull;

// Lowest byte first: 34 12 gives 0x1234. n may be at most 8; with 0 the pointer is not touched.
uint64_t ReadLE(const unsigned char *p, uint64_t n) {
  uint64_t v = 0;
  for (uint64_t i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

void WriteLE(unsigned char *p, uint64_t v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    p[i] = static_cast<unsigned char>(v);
    v >>= 8;
  }
}

// Only widths 1, 2, 4 and 8 occur, so 0x10000 takes 4 bytes. A zero from a wide source takes no
// data bytes at all.
uint32_t SmallestWidth(uint64_t v, bool wide) {
  if (wide && v == 0) return 0;
  if (v <= 0xFF) return 1;
  if (v <= 0xFFFF) return 2;
  if (v <= 0xFFFFFFFFull) return 4;
  return 8;
}

// The reader calls this one rather than the exported KRDFFixedFieldSize,
// which a shared library reaches through its symbol table on every field.
inline uint32_t FixedSize(uint32_t fid) {
  // Fields listed here carry no size byte; 0 means that one follows the identifier. Writer and
  // reader both depend on this table, so a changed entry changes how that field is written and
  // read.
  switch (fid) {
    case 0x44: case 0x54: case 0x64: case 0x74:
      return 16;
    case 0x45:
      return 32;
    case 0x50:
      return 1;
    case 0x41:
      return 2;
    case 0x52: case 0x62: case 0x72:
    case 0x8152:
    case 0x80F203: case 0x80F204: case 0x80F207: case 0x80F208:
    case 0x80F209: case 0x80F20A: case 0x80F20D: case 0x80F20E:
      return 4;
    case 0x80F000: case 0x80F002: case 0x81F0FC:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

extern "C" {

uint32_t KRDFFixedFieldSize(uint32_t fid) { return FixedSize(fid); }

// The leading byte tells the length: below 0x80 it stands alone, otherwise a second byte below
// 0x80 ends the identifier and a higher one calls for a third. 0x8152 has 2 bytes, 0x80F203 has 3.
// Values the reader could not split this way give 0.
uint32_t KRDFFidLength(uint32_t fid) {
  if (fid < 0x80) return 1;
  if (fid < 0x100) return 0;
  if (fid < 0x10000) return ((fid >> 8) >= 0x80 && (fid & 0xFF) < 0x80) ? 2 : 0;
  if (fid < 0x1000000) {
    return ((fid >> 16) >= 0x80 && ((fid >> 8) & 0xFF) >= 0x80) ? 3 : 0;
  }
  return 0;
}

uint32_t KRDFPutNextField(void *cursor, uint32_t room, KRDFField *entry, uint8_t sizeCode,
                          uint32_t size) {
  if (!entry) return UTIL_ERR_INVALID_PARAMETER;
  entry->bytesWritten = 0;
  entry->overflow = 0;
  if (!cursor) return UTIL_ERR_INVALID_PARAMETER;
  const uint32_t fid = entry->fid;
  const uint32_t fidLen = KRDFFidLength(fid);
  if (fidLen == 0) return UTIL_ERR_INVALID_PARAMETER;
  const uint32_t fixed = FixedSize(fid);

  // The header is built aside, so a rejected field leaves the caller's buffer untouched.
  unsigned char head[KRDF_MAX_FIELD_HEADER];
  uint32_t headLen = 0;
  // The identifier goes out highest byte first, unlike the numbers, because the reader needs the
  // leading byte to find its length.
  for (uint32_t i = fidLen; i-- > 0;) head[headLen++] = static_cast<unsigned char>(fid >> (8 * i));

  const unsigned char *data = static_cast<const unsigned char *>(entry->data);
  unsigned char scratch[8];
  uint64_t dataLen = 0;

  if (sizeCode == KRDF_SIZE_UINT) {
    if (size == 0 || size > 8 || !data) return UTIL_ERR_INVALID_PARAMETER;
    const uint64_t v = ReadLE(data, size);
    uint32_t width;
    if (fixed) {
      // The value must fit the fixed width. The test for 8 avoids shifting by 64 bits or more,
      // which is undefined.
      if (fixed < 8 && (v >> (8 * fixed)) != 0) return UTIL_ERR_INVALID_PARAMETER;
      width = fixed;
      if (width > 8) return UTIL_ERR_INVALID_PARAMETER;
    } else {
      // The size byte gives the width chosen: 0x1234 held in 4 bytes is written as 02 34 12. A
      // zero from a source of more than 4 bytes becomes a lone size byte of 0.
      width = SmallestWidth(v, size > 4);
      head[headLen++] = static_cast<unsigned char>(width);
    }
    WriteLE(scratch, v, width);
    data = scratch;
    dataLen = width;
  } else if (sizeCode >= KRDF_SIZE_BIT) {
    // A bit value lives in the size byte, which a fixed field does not have.
    if (fixed) return UTIL_ERR_INVALID_PARAMETER;
    head[headLen++] = sizeCode;
  } else if (fixed) {
    if (size != fixed || sizeCode == KRDF_SIZE_LONG || sizeCode == KRDF_SIZE_STRING) {
      return UTIL_ERR_INVALID_PARAMETER;
    }
    dataLen = fixed;
  } else if (sizeCode == KRDF_SIZE_LONG ||
             (sizeCode == KRDF_SIZE_STRING && size >= 0x80)) {
    // KRDF_SIZE_LONG takes its length from longSize and ignores size; a string of 0x80 bytes or
    // more takes the same form with its size.
    dataLen = sizeCode == KRDF_SIZE_LONG ? entry->longSize : size;
    if (dataLen > kMaxLongLength) return UTIL_ERR_INVALID_PARAMETER;
    head[headLen++] = 0x80;
    WriteLE(head + headLen, dataLen, 8);
    headLen += 8;
  } else if (sizeCode == KRDF_SIZE_STRING || sizeCode < 0x80) {
    // A code below 0x80 is itself the length, so it has to agree with size.
    if (sizeCode != KRDF_SIZE_STRING && size != sizeCode) return UTIL_ERR_INVALID_PARAMETER;
    dataLen = size;
    head[headLen++] = static_cast<unsigned char>(size);
  } else {
    return UTIL_ERR_INVALID_PARAMETER;
  }
  if (dataLen > 0 && !data) return UTIL_ERR_INVALID_PARAMETER;
  // The header is written whole or not at all; only data may be cut short.
  if (room < headLen) return UTIL_ERR_FIELD_BUFFER_FULL;

  unsigned char *out = static_cast<unsigned char *>(cursor);
  std::memcpy(out, head, headLen);
  const uint64_t fits = room - headLen;
  // With room 10, a header of 2 and 20 data bytes, 8 are written, bytesWritten is 10 and overflow
  // 12. The result is still UTIL_OK, so the caller must look at overflow.
  const uint64_t put = dataLen < fits ? dataLen : fits;
  if (put) std::memcpy(out + headLen, data, put);
  entry->bytesWritten = static_cast<uint32_t>(headLen + put);
  entry->overflow = dataLen - put;
  return UTIL_OK;
}

// UTIL_ERR_BUFFER_UNDERFLOW means the bytes end too early and more could complete the field;
// UTIL_ERR_MALFORMED means more bytes cannot help. On success info->data points into the buffer.
uint32_t KRDFGetNextField(const void *buffer, uint32_t available, KRDFFieldInfo *info) {
  if (!info) return UTIL_ERR_INVALID_PARAMETER;
  std::memset(info, 0, sizeof(*info));
  if (available < 1) return UTIL_ERR_BUFFER_UNDERFLOW;
  if (!buffer) return UTIL_ERR_INVALID_PARAMETER;
  const unsigned char *p = static_cast<const unsigned char *>(buffer);
  uint32_t fidLen = 1;
  if (p[0] >= 0x80) {
    if (available < 2) return UTIL_ERR_BUFFER_UNDERFLOW;
    fidLen = p[1] < 0x80 ? 2 : 3;
    if (available < fidLen) return UTIL_ERR_BUFFER_UNDERFLOW;
  }
  uint32_t fid = 0;
  for (uint32_t i = 0; i < fidLen; ++i) fid = (fid << 8) | p[i];
  info->fid = fid;

  uint64_t header = fidLen;
  uint64_t dataSize;
  const uint32_t fixed = FixedSize(fid);
  if (fixed) {
    info->kind = KRDF_KIND_FIXED;
    dataSize = fixed;
  } else {
    if (available < fidLen + 1) return UTIL_ERR_BUFFER_UNDERFLOW;
    const uint8_t s = p[fidLen];
    info->sizeByte = s;
    header = fidLen + 1;
    if (s < 0x80) {
      info->kind = KRDF_KIND_SHORT;
      dataSize = s;
    } else if (s >= KRDF_SIZE_BIT) {
      // A bit value carries its value in the size byte, reported as one
      // data byte so that the next field begins right after it.
      info->kind = KRDF_KIND_BIT;
      info->headerBytes = static_cast<uint16_t>(fidLen + 1);
      info->dataSize = 1;
      info->data = p + fidLen;
      // The size byte counts both as header and as data here, so the next field is found with
      // consumed, not with headerBytes plus dataSize.
      info->consumed = fidLen + 1;
      return UTIL_OK;
    } else if (s == 0x80) {
      if (available < fidLen + 9) return UTIL_ERR_BUFFER_UNDERFLOW;
      dataSize = ReadLE(p + fidLen + 1, 8);
      if (dataSize > kMaxLongLength) return UTIL_ERR_MALFORMED;
      info->kind = KRDF_KIND_LONG;
      header = fidLen + 9;
    } else {
      return UTIL_ERR_MALFORMED;
    }
  }
  // The data must be present in full: a header of 2 announcing 20 bytes needs 22 available.
  if (header + dataSize > available) return UTIL_ERR_BUFFER_UNDERFLOW;
  info->headerBytes = static_cast<uint16_t>(header);
  info->dataSize = dataSize;
  info->data = p + header;
  info->consumed = header + dataSize;
  return UTIL_OK;
}

// Copies in the machine's byte order at any alignment, whereas KRDFGetUIntData reads lowest byte
// first.
uint64_t KRDFGetUINT64(const void *source) {
  uint64_t v = 0;
  if (source) std::memcpy(&v, source, 8);
  return v;
}

void KRDFSetUINT64(void *target, uint64_t value) {
  if (target) std::memcpy(target, &value, 8);
}

uint32_t KRDFGetUIntData(uint64_t *value, const void *data, uint64_t size) {
  // Size 0 is valid even without data and gives 0, matching the empty form the writer uses for a
  // wide zero.
  if (!value || size > 8 || (size > 0 && !data)) return UTIL_ERR_INVALID_PARAMETER;
  *value = ReadLE(static_cast<const unsigned char *>(data), size);
  return UTIL_OK;
}

uint32_t KRDFSetUINT32Data(uint32_t *target, const void *data, uint64_t size) {
  if (!target) return UTIL_ERR_INVALID_PARAMETER;
  uint64_t v = 0;
  uint32_t rc = KRDFGetUIntData(&v, data, size);
  if (rc != UTIL_OK) return rc;
  // The value decides, not its width: 8 bytes holding 5 are accepted. On an error the target keeps
  // its old value.
  if (v > 0xFFFFFFFFull) return UTIL_ERR_FIELD_BUFFER_FULL;
  *target = static_cast<uint32_t>(v);
  return UTIL_OK;
}

}  // extern "C"
