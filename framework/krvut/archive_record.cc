// archive_record.cc: the information strings and record headers of an SIDF
// archive (byte forms in krvut_archive.h). Record headers are parsed from
// archive files, so every field is checked against the bytes held before
// its data is used.

#include <cstdlib>
#include <cstring>

#include "krvut_archive.h"
#include "krvut_names.h"
#include "sidf_fields.h"

namespace {

// Builds and reads the field sequences that describe media, sessions and records. The three
// builders append fields through one FieldWriter and check its result code once at the end, while
// both record readers go through ParseRecord, which borrows pointers into the archive bytes. A
// record header is written before its data size is known: QZKRSetNewRecordHeader keeps a pointer
// to the size bytes in the header structure, and QZKRUpdateRecordHeader later fills them in.
// QZKRGetDataSetInfo turns the borrowed fields into heap copies, which QZKRReleaseRecordHeaderInfo
// frees.
constexpr uint16_t kSync = 0x5AA5;
// Holds the two bytes of the offset field until the closing field's position is known;
// QZKRSetNewRecordHeader then overwrites them.
constexpr uint16_t kOffsetPlaceholder = 256;
constexpr uint32_t kFidOffsetToEnd = 1;

// Appends fields to a bounded buffer; the first failure sticks.
class FieldWriter {
 public:
  FieldWriter(void *out, uint32_t room) : out_(static_cast<uint8_t *>(out)), room_(room) {}

  // A field whose data are `size` bytes written with the literal size code
  // (or the long form from 128 bytes). Returns the data's position.
  uint8_t *Put(uint32_t fid, const void *data, uint32_t size) {
    return PutCoded(fid, data, size < 0x80 ? static_cast<uint8_t>(size) : KRDF_SIZE_STRING,
                    size);
  }
  // After a failure this returns nullptr without writing, and used_ stays at the end of the last
  // good field. Callers can therefore chain puts, but must check rc() before using a returned
  // pointer.
  uint8_t *PutCoded(uint32_t fid, const void *data, uint8_t sizeCode, uint32_t size) {
    if (rc_ != UTIL_OK) return nullptr;
    KRDFField field{};
    field.fid = fid;
    field.data = data;
    uint32_t rc = KRDFPutNextField(out_ + used_, room_ - used_, &field, sizeCode, size);
    // An overflow can be flagged in the field while the call itself returns UTIL_OK, so it is
    // turned into an error here.
    if (rc == UTIL_OK && field.overflow != 0) rc = UTIL_ERR_FIELD_BUFFER_FULL;
    if (rc != UTIL_OK) {
      rc_ = rc;
      return nullptr;
    }
    // The data are the last `size` bytes of the encoded field, so their start is found by counting
    // back from its end, whatever length the tag and size take.
    uint8_t *dataAt = out_ + used_ + field.bytesWritten - size;
    used_ += field.bytesWritten;
    return dataAt;
  }
  uint8_t *PutU8(uint32_t fid, uint8_t v) { return Put(fid, &v, 1); }
  uint8_t *PutU16(uint32_t fid, uint16_t v) {
    uint8_t le[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    return Put(fid, le, 2);
  }
  uint8_t *PutU32(uint32_t fid, uint32_t v) {
    uint8_t le[4];
    StoreU32(le, v);
    return Put(fid, le, 4);
  }
  // Text beyond `limit` is cut and no terminator is stored: "ABCDE" with a limit of 3 becomes the
  // three bytes ABC. A null text gives a field with no data.
  uint8_t *PutText(uint32_t fid, const char *text, size_t limit) {
    size_t n = text != nullptr ? strnlen(text, limit) : 0;
    return Put(fid, n != 0 ? text : "", static_cast<uint32_t>(n));
  }

  // Low byte first, whatever the host order and alignment of p: 0x1234 becomes 34 12 00 00.
  static void StoreU32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }

  uint32_t rc() const { return rc_; }
  uint32_t used() const { return used_; }
  uint8_t *at(uint32_t offset) const { return out_ + offset; }

 private:
  uint8_t *out_;
  uint32_t room_;
  uint32_t used_ = 0;
  uint32_t rc_ = UTIL_OK;
};

// What a record header holds, as parsed.
struct ParsedRecord {
  // This value marks a kind that has not been seen; ParseRecord accepts only two kinds, so a
  // parsed field cannot leave it in place.
  uint32_t kind = 0xFFFFFFFFu;
  uint32_t dataSize = 0;
  bool haveSize = false;
  uint16_t fullName = 0;
  // names and scanInfo point into the buffer given to ParseRecord and are valid only as long as it
  // is.
  const uint8_t *names = nullptr;
  uint64_t namesSize = 0;
  const uint8_t *scanInfo = nullptr;
  uint64_t scanInfoSize = 0;
  uint32_t headerBytes = 0;
};

// Walks the fields from the opening sync field to a field with the same identifier and no data. It
// does not jump by the stored offset, and a repeated field replaces the earlier one. On failure
// *out may be partly filled, so callers use it only after UTIL_OK.
uint32_t ParseRecord(const uint8_t *p, uint32_t available, ParsedRecord *out) {
  if (p == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  KRDFFieldInfo f;
  uint32_t at = 0;
  uint32_t rc = KRDFGetNextField(p, available, &f);
  if (rc != UTIL_OK) return rc;
  uint64_t sync = 0;
  // The size is tested before the value is read, so the fixed read of two bytes stays within the
  // field's data.
  if (f.fid != QZKR_FID_RECORD || f.kind != KRDF_KIND_SHORT || f.dataSize != 2 ||
      KRDFGetUIntData(&sync, f.data, 2) != UTIL_OK || sync != kSync) {
    return UTIL_ERR_MALFORMED;
  }
  at += static_cast<uint32_t>(f.consumed);
  for (;;) {
    // Each read is limited to the bytes that remain, so a header without its closing field ends in
    // an error from the field reader instead of running on.
    rc = KRDFGetNextField(p + at, available - at, &f);
    if (rc != UTIL_OK) return rc;
    at += static_cast<uint32_t>(f.consumed);
    if (f.fid == QZKR_FID_RECORD) {
      if (f.dataSize != 0) return UTIL_ERR_MALFORMED;
      break;
    }
    uint64_t v = 0;
    switch (f.fid) {
      case QZKR_FID_RECORD_KIND:
        if (f.kind != KRDF_KIND_SHORT || KRDFGetUIntData(&v, f.data, f.dataSize) != UTIL_OK)
          return UTIL_ERR_MALFORMED;
        // Compared at 64 bits, before narrowing, so a large value whose low half happens to match
        // a kind is refused.
        if (v != QZKR_RECORD_FIRST && v != QZKR_RECORD_CONTINUED) return UTIL_ERR_MALFORMED;
        out->kind = static_cast<uint32_t>(v);
        break;
      case QZKR_FID_RECORD_SIZE:
        // More than four bytes would not fit the 32-bit dataSize.
        if (f.kind != KRDF_KIND_SHORT || f.dataSize > 4 ||
            KRDFGetUIntData(&v, f.data, f.dataSize) != UTIL_OK)
          return UTIL_ERR_MALFORMED;
        out->dataSize = static_cast<uint32_t>(v);
        out->haveSize = true;
        break;
      case QZKR_FID_RECORD_FULL_NAME:
        if (f.kind != KRDF_KIND_SHORT || KRDFGetUIntData(&v, f.data, f.dataSize) != UTIL_OK)
          return UTIL_ERR_MALFORMED;
        out->fullName = v != 0 ? 1 : 0;
        break;
      case QZKR_FID_RECORD_NAMES:
        out->names = f.data;
        out->namesSize = f.dataSize;
        break;
      case QZKR_FID_RECORD_SCAN_INFO:
        out->scanInfo = f.data;
        out->scanInfoSize = f.dataSize;
        break;
      default:
        break;  // room for fields a later writer adds
    }
  }
  // Kind and size are mandatory; the name flag, names and scan information may be absent.
  if (out->kind == 0xFFFFFFFFu || !out->haveSize) return UTIL_ERR_MALFORMED;
  out->headerBytes = at;
  return UTIL_OK;
}

}  // namespace

extern "C" {

// *length is set only on success. After an error the buffer may already hold some of the fields.
uint32_t QZKRSetMediaHeaderInfo(const QZKRMediaHeaderInfo *info, void *out, uint32_t room,
                                uint32_t *length) {
  if (info == nullptr || out == nullptr || length == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  FieldWriter w(out, room);
  w.Put(QZKR_FID_MEDIA_CREATED, &info->creationTime, sizeof(QZKRECMATime));
  w.Put(QZKR_FID_MEDIA_WRITTEN, &info->writeTime, sizeof(QZKRECMATime));
  w.PutU32(QZKR_FID_MEDIA_SET_NUMBER, info->mediaSetNumber);
  if (w.rc() != UTIL_OK) return w.rc();
  *length = w.used();
  return UTIL_OK;
}

// Source name and label are cut to their stored limits by PutText, so an overlong name is
// shortened and not reported as an error.
uint32_t QZKRSetSessionHeaderInfo(const QZKRSessionHeaderInfo *info, void *out, uint32_t room,
                                  uint32_t *length) {
  if (info == nullptr || out == nullptr || length == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  FieldWriter w(out, room);
  w.PutText(QZKR_FID_SOURCE_NAME, info->sourceName, QZKR_SOURCE_NAME_STORED);
  w.Put(QZKR_FID_SESSION_TIME, &info->sessionTime, sizeof(QZKRECMATime));
  w.PutU32(QZKR_FID_SESSION_DOS_TIME, info->sessionDosTime);
  w.PutText(QZKR_FID_SESSION_LABEL, info->label, QZKR_SESSION_LABEL_STORED);
  if (w.rc() != UTIL_OK) return w.rc();
  *length = w.used();
  return UTIL_OK;
}

// Writes a complete header at *position. The position and both counters move only when every field
// fitted, so after a failure the caller can retry with another buffer, though bytes past *position
// may have changed.
uint32_t QZKRSetNewRecordHeader(uint8_t **position, uint32_t *freeBytes, uint32_t *usedBytes,
                                uint32_t flags, QZKRRecordHeader *header) {
  if (position == nullptr || *position == nullptr || freeBytes == nullptr ||
      usedBytes == nullptr || header == nullptr || flags != 0) {
    return UTIL_ERR_INVALID_PARAMETER;
  }
  if (header->mode != QZKR_RECORD_FIRST && header->mode != QZKR_RECORD_CONTINUED)
    return UTIL_ERR_INVALID_PARAMETER;
  uint32_t namesSize = 0;
  // Names are measured only for a first record; a continued record carries no name flag, name list
  // or scan information.
  if (header->mode == QZKR_RECORD_FIRST && header->nameList != nullptr) {
    namesSize = QZKRGetNameListSize(header->nameList);
    if (namesSize < QZKR_NAME_LIST_HEADER_SIZE) return UTIL_ERR_INVALID_PARAMETER;
  }
  FieldWriter w(*position, *freeBytes);
  w.PutU16(QZKR_FID_RECORD, kSync);
  uint8_t *offset = w.PutU16(kFidOffsetToEnd, kOffsetPlaceholder);
  w.PutU8(QZKR_FID_RECORD_KIND, static_cast<uint8_t>(header->mode));
  // Written as four bytes even for zero, so that any 32-bit size can later be stored in place.
  uint8_t *size = w.PutU32(QZKR_FID_RECORD_SIZE, 0);
  if (header->mode == QZKR_RECORD_FIRST) {
    w.PutU8(QZKR_FID_RECORD_FULL_NAME, header->fullNameFlag != 0 ? 1 : 0);
    if (header->nameList != nullptr) w.Put(QZKR_FID_RECORD_NAMES, header->nameList, namesSize);
    if (header->scanInformation != nullptr)
      w.Put(QZKR_FID_RECORD_SCAN_INFO, header->scanInformation, sizeof(ScanInformation));
  }
  const uint32_t closing = w.used();
  w.PutCoded(QZKR_FID_RECORD, nullptr, 0, 0);
  if (w.rc() != UTIL_OK) return w.rc();
  // The distance runs from the byte after the offset's own data to the start of the closing field.
  // With the offset data at byte 7 and the closing field at byte 40 it is 40 - 9 = 31, stored as
  // 1F 00.
  const uint32_t toEnd = closing - static_cast<uint32_t>(offset + 2 - w.at(0));
  offset[0] = static_cast<uint8_t>(toEnd);
  offset[1] = static_cast<uint8_t>(toEnd >> 8);
  // Points into the caller's buffer, which must stay in place until QZKRUpdateRecordHeader has
  // stored the final size.
  header->sizeField = size;
  header->dataSize = 0;
  *position += w.used();
  *freeBytes -= w.used();
  *usedBytes += w.used();
  return UTIL_OK;
}

// Call this after dataSize has been set to the final count and before the buffer is handed on.
// Without a sizeField there is nothing to patch, and the call still succeeds.
uint32_t QZKRUpdateRecordHeader(QZKRRecordHeader *header) {
  if (header == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  if (header->sizeField != nullptr) FieldWriter::StoreU32(header->sizeField, header->dataSize);
  return UTIL_OK;
}

// Fills in kind, data size and header length only; it allocates nothing and leaves the names and
// scan information in *header alone.
uint32_t QZKRGetRecordHeaderOnly(const uint8_t *position, uint32_t available,
                                 QZKRRecordHeader *header) {
  if (header == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  ParsedRecord r;
  uint32_t rc = ParseRecord(position, available, &r);
  if (rc != UTIL_OK) return rc;
  header->recordKind = r.kind;
  header->dataSize = r.dataSize;
  header->headerBytes = r.headerBytes;
  return UTIL_OK;
}

// Replaces the names and scan information in *header with copies of those in the record, or with
// null where the record has none. The header must start out with its retired pointers and ownsInfo
// zeroed or set by an earlier call, because they decide what is freed.
uint32_t QZKRGetDataSetInfo(const uint8_t *position, uint32_t available,
                            QZKRRecordHeader *header) {
  if (header == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  ParsedRecord r;
  uint32_t rc = ParseRecord(position, available, &r);
  if (rc != UTIL_OK) return rc;
  if (r.scanInfo != nullptr && r.scanInfoSize != sizeof(ScanInformation))
    return UTIL_ERR_MALFORMED;
  if (r.names != nullptr) {
    // The list must declare exactly the bytes it came in and check whole.
    if (r.namesSize < QZKR_NAME_LIST_HEADER_SIZE || r.namesSize > QZKR_NAME_LIST_MAX_SIZE)
      return UTIL_ERR_MALFORMED;
    // Copied out bytewise because the list can start at any address within the archive buffer.
    uint16_t declared;
    std::memcpy(&declared, r.names, 2);
    if (declared != r.namesSize) return UTIL_ERR_MALFORMED;
  }
  void *names = nullptr;
  ScanInformation *scan = nullptr;
  if (r.names != nullptr) {
    names = std::malloc(r.namesSize);
    if (names == nullptr) return UTIL_ERR_OUT_OF_MEMORY;
    std::memcpy(names, r.names, r.namesSize);
    QZKRNameInfo info;
    QZKRNameCursor *cursor = nullptr;
    // Reading the first name tests the copied list; UTIL_ERR_END_OF_LIST is accepted because a
    // list may be empty.
    rc = QZKRGetFirstName(names, &info, &cursor);
    QZKRCloseName(cursor);
    if (rc != UTIL_OK && rc != UTIL_ERR_END_OF_LIST) {
      std::free(names);
      return UTIL_ERR_MALFORMED;
    }
  }
  if (r.scanInfo != nullptr) {
    scan = static_cast<ScanInformation *>(std::malloc(sizeof(ScanInformation)));
    // *header has not been touched yet, so only the new name copy has to be undone and the caller
    // keeps its earlier information.
    if (scan == nullptr) {
      std::free(names);
      return UTIL_ERR_OUT_OF_MEMORY;
    }
    std::memcpy(scan, r.scanInfo, sizeof(ScanInformation));
  }
  // The information from the previous call is kept for one more call, so pointers a caller took
  // from it last until the next successful call. Pointers the header did not own are dropped
  // without being freed.
  std::free(header->retiredNameList);
  std::free(header->retiredScanInformation);
  header->retiredNameList = header->ownsInfo ? header->nameList : nullptr;
  header->retiredScanInformation = header->ownsInfo ? header->scanInformation : nullptr;
  header->nameList = names;
  header->scanInformation = scan;
  header->ownsInfo = 1;
  header->fullNameFlag = r.fullName;
  return UTIL_OK;
}

// Frees the current pair only if the header owns it, but clears the pointers in either case, so a
// repeated call finds nothing left to free.
void QZKRReleaseRecordHeaderInfo(QZKRRecordHeader *header) {
  if (header == nullptr) return;
  if (header->ownsInfo) {
    std::free(header->nameList);
    std::free(header->scanInformation);
  }
  std::free(header->retiredNameList);
  std::free(header->retiredScanInformation);
  header->nameList = nullptr;
  header->scanInformation = nullptr;
  header->retiredNameList = nullptr;
  header->retiredScanInformation = nullptr;
  header->ownsInfo = 0;
}

// A zero count succeeds even with a null position, so callers need not treat an exact fit
// separately.
uint32_t QZKRPadBlankSpace(void *position, uint32_t count) {
  if (count == 0) return UTIL_OK;
  if (position == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  std::memset(position, 0, count);
  return UTIL_OK;
}

}  // extern "C"
