/* krvut_archive.h: the records of an SIDF archive file that libkrvut
 * builds and parses for the client toolkit: the media and session header
 * information, the record header that starts every piece of data-set data
 * in a transfer buffer, and blank padding.
 *
 * Every byte form here is a string of SIDF fields (sidf_fields.h).
 *
 * 1. Media header information: 0x808021 creation time (16-byte ECMA
 *    record), 0x808022 the same time again, 0x808023 u32 media-set number.
 * 2. Session header information: 2 source name (at most 256 bytes),
 *    3 session time (ECMA), 4 session time (DOS, u32), 0x808005 session
 *    label (at most 80 bytes). Texts are stored without terminator.
 * 3. Record header, a section of its own:
 *      0x808040 u16 0x5AA5   sync
 *      1        u16          bytes from the end of this value to the
 *                            closing field
 *      0x808041 u8           kind: QZKR_RECORD_FIRST or QZKR_RECORD_CONTINUED
 *      0x808042 u32          data bytes that follow the header
 *    and for the first record of a data set only:
 *      0x808043 u8           full-name flag
 *      0x808044 bytes        the data set's name list (its declared size)
 *      0x808045 bytes        its ScanInformation (158 bytes)
 *    then 0x808040 without data. The data follows the closing field. A
 *    writer never lets a header or its data run past its transfer buffer;
 *    data that does not fit continues in a CONTINUED record of the next
 *    buffer. So the first record of a data set is also the end of the data
 *    set before it, and a continuation never ends one.
 *
 * Blank space is zero bytes.
 *
 * Thread-safety: no shared state.
 */
#ifndef INCLUDE_KRVUT_ARCHIVE_H_
#define INCLUDE_KRVUT_ARCHIVE_H_

#include <stddef.h>
#include <stdint.h>

#include "krvut_codes.h"
#include "krvut_time.h"
#include "scan_records.h"

#define QZKR_RECORD_FIRST 0u      /* starts a data set; carries its information */
#define QZKR_RECORD_CONTINUED 1u  /* more data of the data set, in a later buffer */

#define QZKR_MEDIA_INFO_MAX 512u
#define QZKR_SESSION_INFO_MAX 512u
#define QZKR_SESSION_LABEL_STORED 80u
#define QZKR_SOURCE_NAME_STORED 256u

/* Field identifiers of the information strings and the record header. */
#define QZKR_FID_SOURCE_NAME 0x02u
#define QZKR_FID_SESSION_TIME 0x03u
#define QZKR_FID_SESSION_DOS_TIME 0x04u
#define QZKR_FID_SESSION_LABEL 0x808005u
#define QZKR_FID_MEDIA_CREATED 0x808021u
#define QZKR_FID_MEDIA_WRITTEN 0x808022u
#define QZKR_FID_MEDIA_SET_NUMBER 0x808023u
#define QZKR_FID_RECORD 0x808040u
#define QZKR_FID_RECORD_KIND 0x808041u
#define QZKR_FID_RECORD_SIZE 0x808042u
#define QZKR_FID_RECORD_FULL_NAME 0x808043u
#define QZKR_FID_RECORD_NAMES 0x808044u
#define QZKR_FID_RECORD_SCAN_INFO 0x808045u

KRVUT_BEGIN_DECLS

typedef struct QZKRMediaHeaderInfo {
  QZKRECMATime creationTime;
  QZKRECMATime writeTime;       /* the creation time again */
  uint32_t mediaSetNumber;      /* 1 */
} QZKRMediaHeaderInfo;

typedef struct QZKRSessionHeaderInfo {
  QZKRECMATime sessionTime;
  uint32_t sessionDosTime;
  const char *label;            /* terminated; the first 80 bytes are stored */
  const char *sourceName;       /* terminated; the first 256 bytes are stored */
} QZKRSessionHeaderInfo;

/* State of one archive record, for writing and for reading.
 *
 * Writing: the caller sets mode, nameList, scanInformation (both its own,
 * read only during QZKRSetNewRecordHeader) and fullNameFlag; the call
 * notes where the size lies, the caller adds to dataSize and
 * QZKRUpdateRecordHeader stores it.
 * Reading: QZKRGetRecordHeaderOnly fills recordKind, dataSize and
 * headerBytes; QZKRGetDataSetInfo puts copies of the name list and scan
 * information in nameList and scanInformation (ownsInfo 1). The copies of
 * the record before are kept as the retired pair until the next
 * QZKRGetDataSetInfo, so what a caller took from one data set stays valid
 * while the header of the next is read. QZKRReleaseRecordHeaderInfo frees
 * every copy. */
typedef struct QZKRRecordHeader {
  uint32_t mode;                /* QZKR_RECORD_* to write */
  uint32_t dataSize;            /* data bytes of the record */
  void *nameList;               /* see above; null: none */
  struct ScanInformation *scanInformation;
  uint32_t recordKind;          /* QZKR_RECORD_* read back */
  uint16_t fullNameFlag;        /* 1: the name list holds a full path */
  uint16_t ownsInfo;            /* 1: nameList and scanInformation are copies */
  uint32_t trailingWord;        /* cleared for every new data set */
  uint32_t headerBytes;         /* reading: bytes of the header; data follows */
  uint8_t *sizeField;           /* writing: data of the size field; null: none */
  void *retiredNameList;        /* reading: copies of the record before */
  struct ScanInformation *retiredScanInformation;
} QZKRRecordHeader;

/* The media header information into out (room bytes); *length its bytes.
 * UTIL_ERR_FIELD_BUFFER_FULL when it does not fit (nothing counted),
 * UTIL_ERR_INVALID_PARAMETER for null pointers. */
KRVUT_API uint32_t QZKRSetMediaHeaderInfo(const QZKRMediaHeaderInfo *info,
                                          void *out, uint32_t room,
                                          uint32_t *length);
/* The session header information, as above; null texts are empty. */
KRVUT_API uint32_t QZKRSetSessionHeaderInfo(const QZKRSessionHeaderInfo *info,
                                            void *out, uint32_t room,
                                            uint32_t *length);

/* Writes a record header of header->mode at *position, where *freeBytes
 * bytes are free, and moves position, freeBytes and usedBytes past it;
 * dataSize becomes 0 and sizeField points at the size to patch. flags must
 * be 0. UTIL_ERR_FIELD_BUFFER_FULL when the header does not fit (nothing is
 * written); UTIL_ERR_INVALID_PARAMETER for null pointers, an unknown mode,
 * or a name list whose size word is below 6. */
KRVUT_API uint32_t QZKRSetNewRecordHeader(uint8_t **position, uint32_t *freeBytes,
                                          uint32_t *usedBytes, uint32_t flags,
                                          QZKRRecordHeader *header);
/* Stores header->dataSize into the header last written (nothing when there
 * is none). */
KRVUT_API uint32_t QZKRUpdateRecordHeader(QZKRRecordHeader *header);

/* Reads the record header at position (available bytes held): recordKind,
 * dataSize and headerBytes. UTIL_ERR_BUFFER_UNDERFLOW when the header runs
 * past the bytes held; UTIL_ERR_MALFORMED when the bytes are not a record
 * header (no sync, no kind or size, an unknown kind). The data size is not
 * checked against the bytes held: that is the caller's. */
KRVUT_API uint32_t QZKRGetRecordHeaderOnly(const uint8_t *position, uint32_t available,
                                           QZKRRecordHeader *header);
/* Takes the full-name flag and copies of the name list and scan
 * information from the record header at position (as above). A header
 * without them gives null copies. UTIL_ERR_MALFORMED for a name list that
 * does not check or scan information that is not 158 bytes;
 * UTIL_ERR_OUT_OF_MEMORY. On failure the current copies are unchanged. */
KRVUT_API uint32_t QZKRGetDataSetInfo(const uint8_t *position, uint32_t available,
                                      QZKRRecordHeader *header);
/* Frees the copies QZKRGetDataSetInfo made and clears the pointers; a
 * header that owns none keeps its caller's pointers cleared too. */
KRVUT_API void QZKRReleaseRecordHeaderInfo(QZKRRecordHeader *header);

/* Fills count bytes at position with blank space. */
KRVUT_API uint32_t QZKRPadBlankSpace(void *position, uint32_t count);

KRVUT_END_DECLS

#endif /* INCLUDE_KRVUT_ARCHIVE_H_ */
