/* krvut_extension.h: the reader of extension records, the typed pieces an
 * agent appends to a resource's extended information
 * (QZKRTSGetTargetResourceInfoEx) and to a data set's scan information
 * (after the high word of the primary size).
 *
 * Record form, little-endian, records back to back:
 *   u32 tag, u32 count, u32 data length, then the data.
 * The mount record (tag 3) holds three texts, each a u16 length (the text's
 * bytes plus its terminator) followed by the text and its NUL: device, mount
 * type, mount options. Its length word does not cover the texts (agents
 * write a fixed 24), so the reader measures the record by its texts.
 *
 * A handle walks one buffer; it points into that buffer and does not copy
 * it, so the buffer must outlive the handle. Every record is checked
 * against the bytes given before any of it is read. Thread-safety: a
 * handle belongs to one thread at a time; distinct handles are independent.
 */
#ifndef INCLUDE_KRVUT_EXTENSION_H_
#define INCLUDE_KRVUT_EXTENSION_H_

#include <stddef.h>
#include <stdint.h>

#include "krvut_codes.h"

KRVUT_BEGIN_DECLS

/* Tags of resource and scan-information records. */
#define QZKR_EXTN_SCAN_UNIX_MODE 1u      /* scan information: mode, links, owner, group, ctime */
#define QZKR_RESOURCE_INFO_EXTN_TALVEX_TAG 2u      /* volume statistics */
#define QZKR_RESOURCE_INFO_EXTN_UNIX_TAG 3u        /* device, mount type, mount options */
#define QZKR_RESOURCE_INFO_EXTN_UNSUPPORTED_TAG 4u /* unsupported backup options */
#define QZKR_RESOURCE_INFO_EXTN_META_MODIFIED_TIME 5u /* metadata-change time, DOS */

#define QZKR_EXTN_HEADER_BYTES 12u
#define QZKR_EXTN_MAX_TEXTS 3u

/* One record as the reader hands it out. `data` and the texts point into
 * the caller's buffer and stay valid as long as it does. */
typedef struct QZKRExtension {
  uint32_t tag;
  uint32_t count;         /* the record's count word, as written */
  uint32_t length;        /* data bytes (for tag 3: the bytes its texts span) */
  const uint8_t *data;    /* the record's data, unaligned */
  uint32_t textCount;     /* tag 3: 3; otherwise 0 */
  const char *text[QZKR_EXTN_MAX_TEXTS]; /* tag 3: NUL-terminated texts */
} QZKRExtension;

typedef struct QZKRExtensionCursor *QZKRExtensionHandle;

/* The first record of `tag` in buffer[0..size-1]. On success *extension
 * holds it and *handle a cursor after it (release with QZKRCloseExtension).
 * UTIL_ERR_END_OF_LIST when no record has the tag; UTIL_ERR_BUFFER_UNDERFLOW
 * when a record before it runs past the buffer or a text lacks its NUL;
 * UTIL_ERR_INVALID_PARAMETER for a missing argument; UTIL_ERR_OUT_OF_MEMORY.
 * On failure *handle is null and nothing needs closing. */
KRVUT_API uint32_t QZKRGetExtension(const void *buffer, uint32_t size, uint32_t tag,
                                    QZKRExtension *extension, QZKRExtensionHandle *handle);

/* The first record of the buffer, whatever its tag; codes as above
 * (UTIL_ERR_END_OF_LIST for a buffer with no record). */
KRVUT_API uint32_t QZKRGetFirstExtension(const void *buffer, uint32_t size,
                                         QZKRExtension *extension, QZKRExtensionHandle *handle);

/* The record after the last one handed out. UTIL_ERR_END_OF_LIST at the end
 * (fewer bytes left than a record head), UTIL_ERR_BUFFER_UNDERFLOW for a
 * record that runs past the buffer; the handle then stays at the end and
 * must still be closed. */
KRVUT_API uint32_t QZKRGetNextExtension(QZKRExtensionHandle handle, QZKRExtension *extension);

/* Releases a handle; a null handle is accepted. */
KRVUT_API uint32_t QZKRCloseExtension(QZKRExtensionHandle handle);

/* 32-bit word `index` of a record's data; UTIL_ERR_BUFFER_UNDERFLOW when the
 * data is shorter. */
KRVUT_API uint32_t QZKRGetExtensionWord(const QZKRExtension *extension, uint32_t index,
                                        uint32_t *value);

KRVUT_END_DECLS

#endif /* INCLUDE_KRVUT_EXTENSION_H_ */
