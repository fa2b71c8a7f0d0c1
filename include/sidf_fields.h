/* sidf_fields.h: one SIDF field in the coding of ECMA-208, written by
 * KRDFPutNextField and read by KRDFGetNextField.
 *
 * A field is: the field identifier (FID), then a size byte unless the FID
 * belongs to a fixed-size class, then the data.
 *
 * 1. FID: 1 byte for FIDs below 0x100, 2 below 0x10000, else 3, most
 *    significant byte first. Its bytes delimit it: a first byte below 0x80
 *    is a 1-byte FID; else a second byte below 0x80 ends a 2-byte FID; else
 *    the FID has 3 bytes. The writer refuses FIDs that would not read back
 *    (0x80 to 0xFF, 0x8080 to 0xFFFF, second byte of a 3-byte FID below
 *    0x80, anything from 0x1000000).
 * 2. Size byte s:
 *      0x00-0x7F  s data bytes follow (0: no data);
 *      0x80       long form: an 8-byte little-endian length follows, then
 *                 that many data bytes; lengths from 2^32 are refused on
 *                 both sides, so no field can claim more than a 32-bit
 *                 buffer holds;
 *      0xC0-0xFF  bit value: no data; the value is s & 0x3F (0xC0 false,
 *                 0xC1 true). The reader reports data size 1 with the data
 *                 pointer at the size byte, so the next field starts right
 *                 after it;
 *      0x81-0xBF  not a size byte: UTIL_ERR_MALFORMED.
 * 3. Fixed-size classes carry no size byte; the length follows from the
 *    FID: 0x44, 0x54, 0x64, 0x74 (16 bytes), 0x45 (32), 0x50 (1), 0x41 (2),
 *    0x52, 0x62, 0x72 (4), 0x8152 (4), 0x80F203, 0x80F204, 0x80F207,
 *    0x80F208, 0x80F209, 0x80F20A, 0x80F20D, 0x80F20E (4), 0x80F000,
 *    0x80F002, 0x81F0FC (1). Exactly these; every other FID has a size
 *    byte (KRDFFixedFieldSize answers the length, or 0).
 * 4. Integers are little-endian. Written with KRDF_SIZE_UINT they take the
 *    smallest width that holds them: values given in 1 to 4 bytes (u32) use
 *    1, 2 or 4 bytes (at least 1), values given in 5 to 8 bytes (u64) use 0,
 *    1, 2, 4 or 8 bytes (0 for the value 0). Readers take any width up to 8
 *    (KRDFGetUIntData, KRDFSetUINT32Data).
 *
 * Thread-safety: no shared state.
 */
#ifndef INCLUDE_SIDF_FIELDS_H_
#define INCLUDE_SIDF_FIELDS_H_

#include <stddef.h>
#include <stdint.h>

#include "krvut_codes.h"

/* sizeCode values of KRDFPutNextField besides a literal length 0-127. */
#define KRDF_SIZE_LONG 0x80u    /* long form, length in entry->longSize */
#define KRDF_SIZE_UINT 0xA0u    /* integer of `size` bytes, smallest width */
#define KRDF_SIZE_STRING 0xA1u  /* `size` bytes: short form below 128, else long */
#define KRDF_SIZE_BIT 0xC0u     /* or-ed with a value 0-0x3F: bit value */

/* Kinds of a field read back. */
#define KRDF_KIND_SHORT 0u
#define KRDF_KIND_LONG 1u
#define KRDF_KIND_BIT 2u
#define KRDF_KIND_FIXED 3u

#define KRDF_MAX_FIELD_HEADER 12u  /* 3 FID bytes, size byte, 8 length bytes */

KRVUT_BEGIN_DECLS

/* The field description the writer reads and fills; the first 32 bytes of
 * the agent's field entries, so packed to this exact layout. */
typedef struct __attribute__((packed)) KRDFField {
  uint32_t fid;
  uint64_t longSize;       /* data length for KRDF_SIZE_LONG */
  const void *data;        /* first data byte (little-endian values) */
  uint32_t bytesWritten;   /* out: bytes written for this field */
  uint64_t overflow;       /* out: data bytes that did not fit */
} KRDFField;

/* One field as the reader found it. */
typedef struct KRDFFieldInfo {
  uint32_t fid;
  uint8_t kind;            /* KRDF_KIND_* */
  uint8_t sizeByte;        /* as read; 0 for a fixed-size field */
  uint16_t headerBytes;    /* FID, size byte and long length */
  uint64_t dataSize;       /* 1 for a bit value */
  const uint8_t *data;     /* first data byte; the size byte of a bit value;
                              the position after the field when dataSize is 0 */
  uint64_t consumed;       /* bytes from the field's start to the next field,
                              never 0 */
} KRDFFieldInfo;

/* Writes one field at cursor, with `room` bytes free there.
 *
 * sizeCode: 0-127 a literal length, which `size` must equal (fixed-size
 * FIDs: `size` must be the class's length, sizeCode is not written);
 * KRDF_SIZE_LONG the long form with entry->longSize data bytes (also for
 * short data); KRDF_SIZE_UINT an integer of `size` (1 to 8) bytes written at
 * its smallest width; KRDF_SIZE_STRING `size` bytes in the short or long form
 * by their length; KRDF_SIZE_BIT | v a bit value (size is ignored).
 *
 * Success: 0 with entry->bytesWritten the bytes written and entry->overflow
 * the data bytes that did not fit after the FID and size were written (the
 * field is then incomplete and the caller must grow its buffer).
 * UTIL_ERR_FIELD_BUFFER_FULL when not even the FID and size fit (nothing
 * written); UTIL_ERR_INVALID_PARAMETER for a null entry or cursor, a FID
 * that does not read back, a size that disagrees with sizeCode or the FID's
 * class, or data missing where bytes are due. */
KRVUT_API uint32_t KRDFPutNextField(void *cursor, uint32_t room,
                                    KRDFField *entry, uint8_t sizeCode,
                                    uint32_t size);

/* Reads the field at buffer, of which `available` bytes are held.
 * 0 with info filled; UTIL_ERR_BUFFER_UNDERFLOW when the field (its FID, its
 * size, its long length or its data) runs past the bytes held;
 * UTIL_ERR_MALFORMED for a size byte no coding uses or a long length from
 * 2^32; UTIL_ERR_INVALID_PARAMETER for null pointers. Never reads outside
 * [buffer, buffer + available). */
KRVUT_API uint32_t KRDFGetNextField(const void *buffer, uint32_t available,
                                    KRDFFieldInfo *info);

/* Length of the FID's fixed-size class, or 0 when it has a size byte. */
KRVUT_API uint32_t KRDFFixedFieldSize(uint32_t fid);
/* Bytes a FID takes (1 to 3), or 0 for a FID that does not read back. */
KRVUT_API uint32_t KRDFFidLength(uint32_t fid);

/* The 8 bytes at source as a machine-order u64 (no alignment needed). */
KRVUT_API uint64_t KRDFGetUINT64(const void *source);
/* Stores value into the 8 bytes at target (no alignment needed). */
KRVUT_API void KRDFSetUINT64(void *target, uint64_t value);
/* A little-endian integer of `size` (0 to 8) data bytes into *value.
 * UTIL_ERR_INVALID_PARAMETER for more than 8 bytes or null pointers. */
KRVUT_API uint32_t KRDFGetUIntData(uint64_t *value, const void *data,
                                   uint64_t size);
/* The same into a u32: UTIL_ERR_FIELD_BUFFER_FULL when the value does not
 * fit in 32 bits (*target unchanged). */
KRVUT_API uint32_t KRDFSetUINT32Data(uint32_t *target, const void *data,
                                     uint64_t size);

KRVUT_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(KRDFField) == 32, "field description is 32 bytes");
static_assert(offsetof(KRDFField, longSize) == 4, "longSize at 4");
static_assert(offsetof(KRDFField, data) == 12, "data at 12");
static_assert(offsetof(KRDFField, bytesWritten) == 20, "bytesWritten at 20");
static_assert(offsetof(KRDFField, overflow) == 24, "overflow at 24");
#else
_Static_assert(sizeof(KRDFField) == 32, "field description is 32 bytes");
_Static_assert(offsetof(KRDFField, data) == 12, "data at 12");
#endif

#endif /* INCLUDE_SIDF_FIELDS_H_ */
