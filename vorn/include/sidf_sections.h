/*
 * sidf_sections.h: writers of the backup stream's full-paths, trustee and
 * volume-restriction sections, the path positions they carry, and the
 * growing write that the trustee and volume-restriction writers share.
 *
 * Conventions:
 *  1. Results are 0 or a VORNError code. VORN_ERR_UINT64_OVERFLOW
 *     (0xFFFDFFC8) from SIDF_InsertFullPaths means the room ran out: the
 *     caller discards the partial section, grows the buffer and calls again.
 *  2. The trustee and volume-restriction writers grow the read buffer
 *     themselves (by 4,096 bytes as often as a table needs) and raise its
 *     used length by every table written whole. Whatever ends them after
 *     their head table was written, they still try to close the section, so
 *     the buffer holds only well-formed sections when room can be found.
 *  3. A name space 0 to 4 is written when the data set selects it: its
 *     name-space selection word or its used-name-space word is set
 *     (SIDF_IsNameSpaceSelected); the population fills the latter.
 *
 * Thread-safety: each writer runs on the read worker of a data set's first
 * piece and writes only that piece's buffer; the data set's fields it reads
 * do not change while the data set is read. Messages go into the data set's
 * read log text under its log lock.
 */
#ifndef VORN_INCLUDE_SIDF_SECTIONS_H_
#define VORN_INCLUDE_SIDF_SECTIONS_H_

#include <stdint.h>
#include <wchar.h>

#include "backup_job.h"
#include "sidf_writer.h"
#include "space_restriction.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Connection;

/* The buffer grows by this much whenever a table does not fit. */
#define SIDF_GROWTH_STEP 4096u

/* The u16 position arrays of SIDF_ParsePath: element 0 holds the capacity
 * in positions, elements 1 to n the positions. */
#define SIDF_POSITIONS_SPARE 4u

/* Non-zero when name space 0 to 4 is to be written for the data set. */
int32_t SIDF_IsNameSpaceSelected(const DataSetRecord *dataSet, uint32_t nameSpace);

/* Writes the FULL_PATHS section at *cursor (room *room), moving cursor,
 * room and *bytesWritten by what it wrote. singleFile non-zero makes every
 * path fully qualified. 0; VORN_ERR_UINT64_OVERFLOW (grow and call again);
 * VORN_ERR_INTERNAL (missing creator's name, a failed code-set conversion,
 * no data set); VORN_ERR_INVALID_PATH (an empty UTF-8 path);
 * VORN_ERR_INVALID_PARAMETER (no name in any selected name space); the
 * code of the UTF-8 or volume-form conversion, of SIDF_ParsePath or of
 * PutFieldInBuffer. */
uint32_t SIDF_InsertFullPaths(uint8_t **cursor, uint32_t *room, uint32_t *bytesWritten,
                              DataSetRecord *dataSet, ScanControl scanControl,
                              uint32_t singleFile);

/* The positions of the names and separators of path (a byte or UTF-8 name
 * space), as the framework's name list cuts it; name spaces 0 and 256 have
 * their backslashes replaced by "/" in path first. The arrays are allocated
 * (MemAlloc) or grown as needed and stay the caller's (MemFree); *count
 * receives the number of positions. 0; VORN_ERR_INVALID_NAME_SPACE;
 * VORN_ERR_OUT_OF_MEMORY (both arrays freed and cleared); the code of the
 * name-list calls. */
uint32_t SIDF_ParsePath(uint32_t nameSpace, char *path, uint16_t emulation, uint16_t *count,
                        uint16_t **namePositions, uint16_t **separatorPositions);

/* Writes "File path: %s\n" with the path in UTF-8 to the debug log. 0, or
 * VORN_ERR_INTERNAL when the path cannot be converted (logged too). */
uint32_t SIDF_logFilePath(const wchar_t *path);

/* Writes the TRUSTEE_HEADER section for the data set's trustees, when it
 * has any, and frees its trustee list. 0; VORN_ERR_INTERNAL (a list
 * shorter than its count); VORN_ERR_OUT_OF_MEMORY and the framework's
 * UTIL_ERR_BUFFER_UNDERFLOW / UTIL_ERR_OUT_OF_MEMORY from the trustee scan;
 * the code of a failed growth or of PutFieldInBuffer. Trustees whose names
 * cannot be had are left out and counted in message 101. generateCRC does
 * not change what is written. */
uint32_t SIDF_BackupTrustees(struct Connection *connection, ReadBuffer *buffer,
                             DataSetRecord *dataSet, uint8_t generateCRC);

/* Writes the VOLUME_RESTRICTIONS section when the data set is the root of
 * a resource whose volume has users with space restrictions. 0 (also when
 * it is no resource root, or the listing fails part-way);
 * VORN_ERR_RESOURCE_NOT_FOUND; VORN_ERR_OUT_OF_MEMORY; the code of the path
 * conversion, the resource-list lock, a failed growth or PutFieldInBuffer. */
uint32_t SIDF_BackupVolumeRestrictions(struct Connection *connection, ReadBuffer *buffer,
                                       DataSetRecord *dataSet, uint8_t generateCRC);
/* The users' space restrictions the section lists: the DRAV layer's
 * ScanUserSpaceRestrictions unless another listing is set (a test's); null
 * sets the DRAV layer's again. Set before the first job. */
typedef uint32_t (*UserSpaceListingFn)(uint32_t resourceId, void **cursor, uint32_t maximum,
                                       UserSpaceRestriction *page, uint32_t *count,
                                       char *resumeKey);
void SIDF_SetUserSpaceListing(UserSpaceListingFn listing);

/* Writes a table at the buffer's free space, growing the buffer by
 * SIDF_GROWTH_STEP and writing the same table again for as long as it does
 * not fit; raises the used length when it is written whole. The section's
 * OFFSET_TO_END position (*offsetAddress, 0 while none) is moved with the
 * buffer. 0; the code of the growth; a code of PutFieldInBuffer other than
 * VORN_ERR_UINT64_OVERFLOW. */
uint32_t SIDF_PutTableGrowing(ReadBuffer *buffer, SidfFieldEntry *table, uint32_t closeFlag,
                              uint32_t closingFid, uint64_t *offsetAddress,
                              uint16_t *offsetWidth);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_SIDF_SECTIONS_H_ */
