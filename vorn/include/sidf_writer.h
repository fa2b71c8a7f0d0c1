/*
 * sidf_writer.h: the field entry and PutFieldInBuffer, which writes a table
 * of entries (one SIDF section, or a run of its fields) into the free part
 * of a read buffer.
 *
 * A table is an array of SidfFieldEntry ended by an end marker. A table that
 * opens a section starts with a begin marker, then the entry of the section
 * FID (the writer gives it the sync value itself) and, in most kinds, an
 * OFFSET_TO_END entry whose sizeCode (1, 2, 4 or 8) is the width to
 * reserve. Entries a writer does not need for a data set are skip markers,
 * so each writer keeps one fixed table. The section is closed either by the
 * same call (close flag) or by a later call with a table holding only the
 * end marker, given the offset's position and width that the opening call
 * handed back.
 *
 * Results: 0; VORN_ERR_UINT64_OVERFLOW (0xFFFDFFC8): the buffer is too
 * small, so the caller grows it, recomputes cursor and room and writes the
 * same table again (the bytes written count only when the call succeeded);
 * VORN_ERR_READ_FILE (0xFFFDFFC6): any other encoder failure.
 *
 * Thread-safety: works only on the caller's buffer and table; any number of
 * read workers may call it at once.
 */
#ifndef VORN_INCLUDE_SIDF_WRITER_H_
#define VORN_INCLUDE_SIDF_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include "sidf_fields.h"

/* Markers in place of a FID. */
#define SIDF_ENTRY_BEGIN 0x10000000u  /* the next entry opens a section */
#define SIDF_ENTRY_END 0x20000000u    /* ends the table */
#define SIDF_ENTRY_SKIP 0x30000000u   /* not written for this data set */

/* valueAddress on input: asks for the position of the field's data. */
#define SIDF_ASK_POSITION 1u

#ifdef __cplusplus
extern "C" {
#endif

struct SidfFieldEntry {
  /* What KRDFPutNextField reads and fills: fid (or a marker), longSize (the
   * length of a long-form field), data, and the out
   * members bytesWritten and overflow. The record is packed: copy its
   * 64-bit members by value (or with KRDFGetUINT64/KRDFSetUINT64). */
  KRDFField field;
  /* Data bytes to write; for a bit value asked for its position, 1. */
  uint32_t size;
  /* In: non-zero asks for the position of the field's data (use
   * SIDF_ASK_POSITION; a position left by an earlier call asks again, so a
   * retried table answers afresh). Out: the address of its first data byte
   * in the buffer; for a bit value, that of its size byte, which carries the
   * value. */
  uint64_t valueAddress;
  /* The size byte: a literal length below 128 (the fixed width for a
   * fixed-size FID), KRDF_SIZE_LONG (length in longSize), KRDF_SIZE_UINT
   * (an integer of `size` bytes at its smallest width), KRDF_SIZE_STRING
   * (short form below 128 bytes, else long), or KRDF_SIZE_BIT | value. */
  uint8_t sizeCode;
};
typedef struct SidfFieldEntry SidfFieldEntry;

/* Writes the table at *cursor with *room bytes free there; cursor, room and
 * *bytesWritten move by what was written (on 0xFFFDFFC8 that is the fields
 * that fitted, the incomplete one not counted).
 *
 * closeFlag non-zero: after the last entry, patches the section's
 * OFFSET_TO_END and writes the closing field (closingFid, no data). The
 * offset's position and width come from *offsetAddress / *offsetWidth when
 * both are given and non-zero, else from the table's own OFFSET_TO_END
 * entry; a section without either gets the closing field alone.
 * closeFlag 0: when the table has an OFFSET_TO_END entry and both pointers
 * are given, its position and width are handed back through them (left
 * alone otherwise), so the caller can append fields and close later. */
uint32_t PutFieldInBuffer(uint8_t **cursor, uint32_t *room, SidfFieldEntry *table,
                          uint32_t *bytesWritten, uint32_t closeFlag, uint32_t closingFid,
                          uint64_t *offsetAddress, uint16_t *offsetWidth);

#ifdef __cplusplus
}  /* extern "C" */

static_assert(offsetof(SidfFieldEntry, field) == 0);
static_assert(sizeof(KRDFField) == 32);
static_assert(offsetof(SidfFieldEntry, size) == 32);
static_assert(offsetof(SidfFieldEntry, valueAddress) == 40);
static_assert(offsetof(SidfFieldEntry, sizeCode) == 48);
static_assert(sizeof(SidfFieldEntry) == 56);

/* Entry builders for the writers' tables (all members not named are 0). */
constexpr SidfFieldEntry SidfMarker(uint32_t marker) {
  return SidfFieldEntry{{marker, 0, nullptr, 0, 0}, 0, 0, 0};
}
constexpr SidfFieldEntry SidfBegin() { return SidfMarker(SIDF_ENTRY_BEGIN); }
constexpr SidfFieldEntry SidfEnd() { return SidfMarker(SIDF_ENTRY_END); }
constexpr SidfFieldEntry SidfSkip() { return SidfMarker(SIDF_ENTRY_SKIP); }
/* The section FID after a begin marker (the writer sets its data). */
constexpr SidfFieldEntry SidfSection(uint32_t fid) {
  return SidfFieldEntry{{fid, 0, nullptr, 0, 0}, 0, 0, 0};
}
/* OFFSET_TO_END of `width` bytes (1, 2, 4 or 8). */
constexpr SidfFieldEntry SidfOffsetToEnd(uint8_t width) {
  return SidfFieldEntry{{0x01, 0, nullptr, 0, 0}, width, 0, width};
}
/* `size` bytes at data with a literal size byte (or none for a fixed-size
 * FID, whose width `size` must be). */
constexpr SidfFieldEntry SidfBytes(uint32_t fid, const void *data, uint8_t size) {
  return SidfFieldEntry{{fid, 0, data, 0, 0}, size, 0, size};
}
/* A little-endian integer of `size` bytes (4 for a u32, 8 for a u64) at
 * data, written at its smallest width. */
constexpr SidfFieldEntry SidfUInt(uint32_t fid, const void *data, uint8_t size) {
  return SidfFieldEntry{{fid, 0, data, 0, 0}, size, 0, KRDF_SIZE_UINT};
}
/* `size` bytes in the short form below 128 bytes, else the long form. */
constexpr SidfFieldEntry SidfString(uint32_t fid, const void *data, uint32_t size) {
  return SidfFieldEntry{{fid, 0, data, 0, 0}, size, 0, KRDF_SIZE_STRING};
}
/* `size` bytes always in the long form. */
constexpr SidfFieldEntry SidfLong(uint32_t fid, const void *data, uint32_t size) {
  return SidfFieldEntry{{fid, size, data, 0, 0}, size, 0, KRDF_SIZE_LONG};
}
/* A bit value (value 0 to 0x3F). */
constexpr SidfFieldEntry SidfBit(uint32_t fid, uint8_t value) {
  return SidfFieldEntry{{fid, 0, nullptr, 0, 0}, 1, 0,
                        static_cast<uint8_t>(KRDF_SIZE_BIT | (value & 0x3F))};
}
/* A field with no data (size byte 0). */
constexpr SidfFieldEntry SidfEmpty(uint32_t fid) {
  return SidfFieldEntry{{fid, 0, nullptr, 0, 0}, 0, 0, 0};
}
/* The same entry asking for the position of its data. */
constexpr SidfFieldEntry SidfAskPosition(SidfFieldEntry entry) {
  entry.valueAddress = SIDF_ASK_POSITION;
  return entry;
}
#endif

#endif  /* VORN_INCLUDE_SIDF_WRITER_H_ */
