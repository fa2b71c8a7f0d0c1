// sidf_templates.cc: the pre-formatted sections (sidf_templates.h), built
// once at start-up with the same writer as every other section, so the
// copied bytes are exactly what PutFieldInBuffer would write.

#include "sidf_templates.h"

#include <cstring>

#include "debug_log.h"
#include "sidf_vocabulary.h"
#include "sidf_writer.h"
#include "sized_alloc.h"
#include "vorn_error.h"

extern "C" {
// Formats sections ahead of time into two global records, one for files (characteristics, MAC,
// NFS) and one for volumes (header, trailer), and hands them out by kind.
// SIDF_InitPreFormatBuffers empties both records and has BuildRecord run each step through
// SIDF_PreFormatBuffer, which picks the inserter; the offset and length of the result go into that
// kind's slot. The inserters write zero values throughout, so a template holds layout rather than
// data. SIDF_GetTemplate returns pointers into a record's buffer, so initialising again or freeing
// must not happen while one is in use.
SidfTemplates SidfFileTemplates = {};
// Both records start with a null buffer, which makes SIDF_GetTemplate fail until initialisation
// has succeeded.
SidfTemplates SidfVolumeTemplates = {};
}

namespace {

// Source of the zero values in the characteristics and MAC tables. Its 32 bytes match the longest
// of them, MAC_FINDER_INFO; a longer field would read past the end.
const uint8_t kZeros[32] = {};

// The NFS template's table: the fields in stream order, each with the
// offset of its value in the packed NFS record.
constexpr uint32_t kNfsFields = 13;
// 13 fields plus begin, section, offset and end make 17 entries.
constexpr uint32_t kNfsTableEntries = kNfsFields + 4;
// The data pointers are null because this shared table is only a pattern;
// SIDF_InsertNFSCharacteristics copies it and fills them in.
const SidfFieldEntry NfsFieldTable[kNfsTableEntries] = {
    SidfBegin(),
    SidfSection(NFS_CHARACTERISTICS),
    SidfOffsetToEnd(4),
    SidfBytes(NFS_FILE_ACCESS_MODE, nullptr, 4),
    SidfBytes(NFS_GROUP_OWNER_ID, nullptr, 4),
    SidfBytes(NFS_RDEVICE, nullptr, 4),
    SidfBytes(NFS_NUMBER_OF_LINKS, nullptr, 4),
    SidfBytes(NFS_LINKED_FLAG, nullptr, 1),
    SidfBytes(NFS_FIRST_CREATOR_FLAG, nullptr, 1),
    SidfBytes(NFS_ACS_FLAGS, nullptr, 1),
    SidfBytes(NFS_USER_ID, nullptr, 4),
    SidfBytes(NFS_MY_FLAGS, nullptr, 4),
    SidfBytes(NFS_EXT_VALUE_1, nullptr, 4),
    SidfBytes(NFS_EXT_VALUE_2, nullptr, 4),
    SidfBytes(NFS_EXT_VALUE_3, nullptr, 4),
    SidfBytes(NFS_EXT_VALUE_4, nullptr, 4),
    SidfEnd(),
};
// Runs parallel to NfsFieldTable: offset i belongs to table entry i + 3, so a field that is added
// or moved must change in both, and in kNfsFields if the count changes.
const uint32_t kNfsRecordOffsets[kNfsFields] = {
    SIDF_NFS_RECORD_MODE,          SIDF_NFS_RECORD_GROUP_ID,    SIDF_NFS_RECORD_DEVICE,
    SIDF_NFS_RECORD_LINK_COUNT,    SIDF_NFS_RECORD_LINKED_FLAG, SIDF_NFS_RECORD_FIRST_CREATOR,
    SIDF_NFS_RECORD_ACCESS_FLAGS,  SIDF_NFS_RECORD_USER_ID,     SIDF_NFS_RECORD_FLAGS,
    SIDF_NFS_RECORD_EXT_VALUE_1,   SIDF_NFS_RECORD_EXT_VALUE_2, SIDF_NFS_RECORD_EXT_VALUE_3,
    SIDF_NFS_RECORD_EXT_VALUE_4,
};

bool BadTarget(uint8_t **cursor, uint32_t *room, uint32_t *length) {
  return cursor == nullptr || *cursor == nullptr || room == nullptr || length == nullptr;
}

// A closingFid of 0 means the section is not closed by this call: the header, trailer and MAC
// templates pass their id, while the characteristics and NFS templates pass 0. On failure the
// length is set to 0, so a caller cannot pick up a partial count.
uint32_t WriteTemplate(uint8_t **cursor, uint32_t *room, SidfFieldEntry *table, uint32_t *length,
                       uint32_t closingFid) {
  uint32_t written = 0;
  const uint32_t code = PutFieldInBuffer(cursor, room, table, &written, closingFid != 0,
                                         closingFid, nullptr, nullptr);
  *length = code == 0 ? written : 0;
  return code;
}

// SIDF_TEMPLATE_SLOTS stands for an unknown kind and must not be used as an index. BuildRecord can
// index without a test because SIDF_PreFormatBuffer has already refused kinds outside the same
// five; a new kind has to be added to both switches.
uint32_t SlotOfKind(uint32_t templateKind) {
  switch (templateKind) {
    case PREFORMAT_SIDF_HEADER: return SIDF_SLOT_HEADER;
    case PREFORMAT_SIDF_TRAILER: return SIDF_SLOT_TRAILER;
    case PREFORMAT_SIDF_CHARACTERISTICS: return SIDF_SLOT_CHARACTERISTICS;
    case PREFORMAT_SIDF_MAC: return SIDF_SLOT_MAC;
    case PREFORMAT_SIDF_NFS: return SIDF_SLOT_NFS;
    default: return SIDF_TEMPLATE_SLOTS;
  }
}

// Resetting the whole record also clears the slots, so no old offset or length outlives the
// buffer, and a second release does not see the freed pointer.
void ReleaseRecord(SidfTemplates *record) {
  MemFree(record->buffer);
  *record = SidfTemplates{};
}

struct TemplateStep {
  uint32_t templateKind;
  const char *failureText;  // the debug line after "errored <code>"
};

// Expects a released record, since the buffer pointer is overwritten. On failure it leaves the
// record partly built, and SIDF_InitPreFormatBuffers does the clean-up.
uint32_t BuildRecord(SidfTemplates *record, uint8_t dataSetKind, const TemplateStep *steps,
                     uint32_t stepCount) {
  record->buffer = static_cast<uint8_t *>(MemCalloc(1, SIDF_TEMPLATE_BUFFER_SIZE));
  if (record->buffer == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  record->capacity = SIDF_TEMPLATE_BUFFER_SIZE;
  record->used = 0;
  for (uint32_t i = 0; i < stepCount; ++i) {
    uint8_t *cursor = record->buffer + record->used;
    // SIDF_PreFormatBuffer demands SIDF_PREFORMAT_MIN_ROOM at every step, so the buffer must have
    // that much left before the last section too, however short that section is.
    uint32_t room = record->capacity - record->used;
    uint32_t length = 0;
    const uint32_t code =
        SIDF_PreFormatBuffer(dataSetKind, &cursor, &room, steps[i].templateKind, &length);
    if (code != 0) {
      VORN_DEBUG_PRINT(DBG_STARTUP, 3, "errored %x%s\n", code, steps[i].failureText);
      return code;
    }
    // The slot is stored before used moves on, so it holds the section's start: sections of 200
    // and 60 bytes get offsets 0 and 200, and used ends at 260.
    record->slot[SlotOfKind(steps[i].templateKind)] = SidfTemplateSlot{record->used, length};
    record->used += length;
  }
  return 0;
}

// The order here fixes only where the sections lie in the buffer; lookups go by slot.
const TemplateStep kFileSteps[] = {
    {PREFORMAT_SIDF_CHARACTERISTICS, " for TYPE_FILE preformatting PREFORMAT_SIDF_CHARACTERISTICS."},
    {PREFORMAT_SIDF_MAC, " for TYPE_FILE preformatting PREFORMAT_SIDF_MAC."},
    {PREFORMAT_SIDF_NFS, " for TYPE_FILE preformatting PREFORMAT_SIDF_NFS"},
};
// SIDF_GetTemplate looks for the header and trailer kinds in the volume record, so moving a step
// to the other array means changing that choice as well.
const TemplateStep kVolumeSteps[] = {
    {PREFORMAT_SIDF_HEADER, " for TYPE_VOLUME preformatting PREFORMAT_SIDF_HEADER."},
    {PREFORMAT_SIDF_TRAILER, ""},
};

}  // namespace

extern "C" {

// The data set kind and the header flag (any nonzero value means header) select the section id. An
// unknown kind is refused before the buffer is touched.
uint32_t SIDF_InsertHeaderOrTrailer(uint8_t dataSetKind, uint8_t **cursor, uint32_t *room,
                                    uint32_t *length, uint32_t header) {
  if (BadTarget(cursor, room, length)) return VORN_ERR_INVALID_PARAMETER;
  uint32_t fid;
  switch (dataSetKind) {
    case SIDF_TYPE_FILE: fid = header ? FILE_HEADER : FILE_TRAILER; break;
    case SIDF_TYPE_DIRECTORY: fid = header ? DIRECTORY_HEADER : DIRECTORY_TRAILER; break;
    case SIDF_TYPE_VOLUME: fid = header ? VOLUME_HEADER : VOLUME_TRAILER; break;
    case SIDF_TYPE_SERVER_SPECIFIC:
      fid = header ? SERVER_SPECIFIC_HEADER : SERVER_SPECIFIC_TRAILER;
      break;
    default: return VORN_ERR_INVALID_PARAMETER;
  }
  // Clears all the remaining room, not just the section's bytes, so nothing of value may lie
  // between the cursor and the end of the room. Sections BuildRecord placed earlier lie before the
  // cursor and are kept.
  std::memset(*cursor, 0, *room);
  SidfFieldEntry table[22];
  table[0] = SidfBegin();
  table[1] = SidfSection(fid);
  // Entries 2 to 20 are skips, 19 in all, so the section has no fields; the end must stay at index
  // 21, the last of the 22.
  for (uint32_t i = 2; i < 21; ++i) table[i] = SidfSkip();
  table[21] = SidfEnd();
  return WriteTemplate(cursor, room, table, length, fid);
}

// The data set kind is ignored. Dates, rights mask and attribute bits are all written as zero,
// each date reading the first 16 bytes of kZeros.
uint32_t SIDF_InsertCharacteristics(uint8_t, uint8_t **cursor, uint32_t *room, uint32_t *length) {
  if (BadTarget(cursor, room, length)) return VORN_ERR_INVALID_PARAMETER;
  SidfFieldEntry table[] = {
      SidfBegin(),
      SidfSection(CHARACTERISTICS),
      SidfOffsetToEnd(8),
      SidfBytes(ARCHIVE_DATE_TIME, kZeros, 16),
      SidfBytes(CREATION_DATE_TIME, kZeros, 16),
      SidfBytes(ACCESS_DATE_TIME, kZeros, 16),
      SidfBytes(MODIFY_DATE_TIME, kZeros, 16),
      SidfBit(NEEDS_ARCHIVE, 0),
      SidfBit(AUDIT_READ_AND_WRITE, 0),
      SidfBit(DIRECTORY, 0),
      SidfBit(EXECUTE_ONLY, 0),
      SidfBit(HIDDEN, 0),
      SidfBit(INHIBIT_REN_DEL_COPY, 0),
      SidfBytes(INHERITED_RIGHTS_MASK, kZeros, 4),
      SidfBit(PURGE, 0),
      SidfBit(READ_ONLY, 0),
      SidfBit(SHAREABLE, 0),
      SidfBit(SYSTEM, 0),
      SidfBit(TRANSACTIONAL, 0),
      SidfBit(LOW_MED_HIGH_SEARCH, 0),
      SidfBit(DONT_SUB_ALLOCATE_BIT, 0),
      SidfBit(REMOTE_DATA_ACCESS, 0),
      SidfBit(REMOTE_DATA_INHIBIT, 0),
      SidfBit(SUPPORT_MODULE_ROOT_BIT, 0),
      SidfBit(COMPRESS_FILE_IMMEDIATE, 0),
      SidfBit(DO_NOT_COMPRESS_FILE, 0),
      SidfBit(CANT_COMPRESS_DATA, 0),
      SidfBit(NEEDS_ARCHIVE_CHAR, 0),
      SidfBit(ATTRIBUTE_FLAG_200000, 0),
      SidfEnd(),
  };
  // The 0 leaves the section without its close, unlike the MAC template.
  return WriteTemplate(cursor, room, table, length, 0);
}

uint32_t SIDF_InsertMACCharacteristics(uint8_t, uint8_t **cursor, uint32_t *room,
                                       uint32_t *length) {
  if (BadTarget(cursor, room, length)) return VORN_ERR_INVALID_PARAMETER;
  // The offset field is one byte wide, so the distance it records must stay within 255; the three
  // values take 32 + 6 + 4 = 42 bytes before their field overhead.
  SidfFieldEntry table[] = {
      SidfBegin(),
      SidfSection(MAC_CHARACTERISTICS),
      SidfOffsetToEnd(1),
      SidfBytes(MAC_FINDER_INFO, kZeros, 32),
      SidfBytes(MAC_PRO_DOS_INFO, kZeros, 6),
      SidfBytes(MAC_DIR_RIGHTS_MASK, kZeros, 4),
      SidfEnd(),
  };
  return WriteTemplate(cursor, room, table, length, MAC_CHARACTERISTICS);
}

uint32_t SIDF_InsertNFSCharacteristics(uint8_t, uint8_t **cursor, uint32_t *room,
                                       uint32_t *length) {
  if (BadTarget(cursor, room, length)) return VORN_ERR_INVALID_PARAMETER;
  // The zero record is on the stack and the table points into it, which holds because
  // WriteTemplate finishes before this function returns.
  const uint8_t record[SIDF_NFS_RECORD_SIZE] = {};
  SidfFieldEntry table[kNfsTableEntries];
  std::memcpy(table, NfsFieldTable, sizeof(table));
  // The + 3 steps over begin, section and offset: field 0 fills entry 3, field 12 fills entry 15,
  // and entry 16 remains the end.
  for (uint32_t i = 0; i < kNfsFields; ++i) table[3 + i].field.data = record + kNfsRecordOffsets[i];
  return WriteTemplate(cursor, room, table, length, 0);
}

// Single entry point for the five kinds. The minimum room is checked here and not in the
// inserters, so calling one of those directly goes without that check.
uint32_t SIDF_PreFormatBuffer(uint8_t dataSetKind, uint8_t **cursor, uint32_t *room,
                              uint32_t templateKind, uint32_t *length) {
  if (BadTarget(cursor, room, length) || *room < SIDF_PREFORMAT_MIN_ROOM) {
    return VORN_ERR_INVALID_PARAMETER;
  }
  switch (templateKind) {
    case PREFORMAT_SIDF_HEADER:
      return SIDF_InsertHeaderOrTrailer(dataSetKind, cursor, room, length, 1);
    case PREFORMAT_SIDF_TRAILER:
      return SIDF_InsertHeaderOrTrailer(dataSetKind, cursor, room, length, 0);
    case PREFORMAT_SIDF_CHARACTERISTICS:
      return SIDF_InsertCharacteristics(dataSetKind, cursor, room, length);
    case PREFORMAT_SIDF_MAC:
      return SIDF_InsertMACCharacteristics(dataSetKind, cursor, room, length);
    case PREFORMAT_SIDF_NFS:
      return SIDF_InsertNFSCharacteristics(dataSetKind, cursor, room, length);
    default:
      return VORN_ERR_INVALID_PARAMETER;
  }
}

// Frees first, so that a repeated call does not leak the earlier buffers. The result is all or
// nothing: if the volume record fails, the finished file record is released too.
uint32_t SIDF_InitPreFormatBuffers(void) {
  SIDF_FreePreFormatBuffers();
  uint32_t code = BuildRecord(&SidfFileTemplates, SIDF_TYPE_FILE, kFileSteps,
                              sizeof(kFileSteps) / sizeof(kFileSteps[0]));
  if (code == 0) {
    code = BuildRecord(&SidfVolumeTemplates, SIDF_TYPE_VOLUME, kVolumeSteps,
                       sizeof(kVolumeSteps) / sizeof(kVolumeSteps[0]));
  }
  if (code != 0) SIDF_FreePreFormatBuffers();
  return code;
}

void SIDF_FreePreFormatBuffers(void) {
  ReleaseRecord(&SidfFileTemplates);
  ReleaseRecord(&SidfVolumeTemplates);
}

// The caller gets a pointer into the record's buffer and must not free it. Both outputs are left
// unset on failure.
uint32_t SIDF_GetTemplate(uint32_t templateKind, const uint8_t **bytes, uint32_t *length) {
  const uint32_t slot = SlotOfKind(templateKind);
  if (bytes == nullptr || length == nullptr || slot == SIDF_TEMPLATE_SLOTS) {
    return VORN_ERR_INVALID_PARAMETER;
  }
  const SidfTemplates &record =
      (templateKind == PREFORMAT_SIDF_HEADER || templateKind == PREFORMAT_SIDF_TRAILER)
          ? SidfVolumeTemplates
          : SidfFileTemplates;
  // A length of 0 marks a slot that was never filled, so a caller is not given an empty template
  // as if it were valid.
  if (record.buffer == nullptr || record.slot[slot].length == 0) return VORN_ERR_INVALID_PARAMETER;
  *bytes = record.buffer + record.slot[slot].offset;
  *length = record.slot[slot].length;
  return 0;
}

}  // extern "C"
