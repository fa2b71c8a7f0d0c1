/*
 * sidf_characteristics.h: the characteristics group of a data set's first
 * read piece, and the packed MAC and NFS records its sections are filled
 * from.
 *
 * The group follows the data-set header: FULL_PATHS, CHARACTERISTICS, then
 * MAC_CHARACTERISTICS when the data set selects name space 1,
 * NFS_CHARACTERISTICS when it selects name space 2, TRUSTEE_HEADER and,
 * for a directory, VOLUME_RESTRICTIONS, unless the open mode or the scan
 * type switches them off (the bits below). A volume data set gets the empty
 * characteristics form in place of the basic section.
 *
 * Conventions:
 *  1. Results are 0 or a VORNError code. VORN_ERR_UINT64_OVERFLOW
 *     (0xFFFDFFC8) from a section writer means the buffer's free space is
 *     too small: SIDF_BackupCharacteristics grows the buffer and writes the
 *     section again. The group's own result is that of its first failing
 *     section; the sections written whole before it stay in the buffer.
 *  2. The basic, volume and MAC writers raise the buffer's used length only
 *     when the whole section was written. The NFS writer raises it by its
 *     template at once and by the rest at the end; on any failure its caller
 *     sets it back.
 *  3. Identity names, ACLs and ext2 flags that cannot be read are left out
 *     (or written empty where the section always carries the field); they
 *     never fail a section. A MAC or NFS record that cannot be packed costs
 *     the section and a message in the data set's read log text.
 *
 * Thread-safety: the writers run on the read worker of a data set's first
 * piece and write only that piece's buffer; the templates are read without
 * a lock; messages go into the read log text under the data set's log lock.
 */
#ifndef VORN_INCLUDE_SIDF_CHARACTERISTICS_H_
#define VORN_INCLUDE_SIDF_CHARACTERISTICS_H_

#include <stdint.h>

#include "backup_job.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Connection;

/* Open-mode bits that switch sections off. */
#define SIDF_OPEN_EXCLUDE_DIR_TRUSTEES 0x400u
#define SIDF_OPEN_EXCLUDE_FILE_TRUSTEES 0x800u
#define SIDF_OPEN_EXCLUDE_VOLUME_RESTRICTIONS 0x1000u
#define SIDF_OPEN_EXCLUDE_DIR_SPACE_RESTRICTIONS 0x2000u
/* Scan-type bits of the job's scan control that do the same. */
#define SIDF_SCAN_EXCLUDE_FILE_TRUSTEES 0x40u
#define SIDF_SCAN_EXCLUDE_DIR_TRUSTEES 0x80u
#define SIDF_SCAN_EXCLUDE_VOLUME_RESTRICTIONS 0x200u
#define SIDF_SCAN_EXCLUDE_DIR_SPACE_RESTRICTIONS 0x400u

/* Attempts of the basic and MAC sections (the first and two after a
 * growth). */
#define SIDF_SECTION_ATTEMPTS 3u

/* The packed MAC record: finder information, ProDOS information, directory
 * rights mask (little-endian). */
#define SIDF_MAC_RECORD_SIZE 42u
#define SIDF_MAC_RECORD_FINDER_INFO 0u
#define SIDF_MAC_RECORD_PRO_DOS_INFO 32u
#define SIDF_MAC_RECORD_DIR_RIGHTS_MASK 38u
/* Fields of the packed NFS record (51 bytes, sidf_templates.h) that the
 * section does not carry: the entry's second user and group ids. */
#define SIDF_NFS_RECORD_UID2 27u
#define SIDF_NFS_RECORD_GID2 31u

/* Writes the characteristics group at the buffer's free space. singleFile
 * non-zero makes every full path fully qualified. 0, or the first failing
 * section's code: VORN_ERR_INTERNAL without buffer, data set or connection;
 * the code of a failed growth; VORN_ERR_UINT64_OVERFLOW when a basic or MAC
 * section still does not fit after its third attempt; a code of a section
 * writer. Later sections are then not written. */
uint32_t SIDF_BackupCharacteristics(struct Connection *connection, ReadBuffer *buffer,
                                    DataSetRecord *dataSet, uint32_t singleFile,
                                    ScanControl scanControl);

/* The CHARACTERISTICS section of a file or directory from its template:
 * times, attributes, inherited rights mask, the archiver, modifier, owner
 * and metadata-modifier names (unless --skipIDs), a directory's space
 * restriction. 0; VORN_ERR_UINT64_OVERFLOW; a code of PutFieldInBuffer
 * (the used length then unchanged). */
uint32_t SIDF_BackupBasicCharacteristics(struct Connection *connection, ReadBuffer *buffer,
                                         DataSetRecord *dataSet, ScanControl scanControl);

/* The empty characteristics of a volume data set: the field 0x13 with no
 * data, twice. 0; VORN_ERR_UINT64_OVERFLOW; the encoder's code. */
uint32_t SIDF_BackupVolumeCharacteristics(ReadBuffer *buffer, DataSetRecord *dataSet);

/* The MAC_CHARACTERISTICS section. 0 (also when the entry has no MAC
 * information: message 46 then goes into the read log text and no section
 * is written); VORN_ERR_UINT64_OVERFLOW. */
uint32_t SIDF_BackupMACCharacteristics(struct Connection *connection, ReadBuffer *buffer,
                                       DataSetRecord *dataSet);

/* The NFS_CHARACTERISTICS section: the Unix metadata, owner and group
 * names, POSIX ACLs, ext2 flags and the data set's link information. 0
 * (also without Unix metadata: message 46, no section);
 * VORN_ERR_UINT64_OVERFLOW; VORN_ERR_INVALID_PATH (ACLs or ext2 flags to be
 * read and no primary stream path); VORN_ERR_OUT_OF_MEMORY; a code of the
 * UTF-8 conversion or of PutFieldInBuffer. */
uint32_t SIDF_BackupNFSCharacteristics(struct Connection *connection, ReadBuffer *buffer,
                                       DataSetRecord *dataSet);

/* The MAC and NFS records of an entry information record. 0, or
 * VORN_ERR_INTERNAL when info is missing or lacks the MAC (mask 0x2000) or
 * Unix (mask 0x4000) information; the record is then unchanged. */
uint32_t FS_SIDF_ConvertMACInfo(const void *info, uint8_t record[SIDF_MAC_RECORD_SIZE]);
uint32_t FS_SIDF_ConvertNFSInfo(const void *info, uint8_t record[51]);

/* Appends catalogue message 46 (the name space's information of the data
 * set cannot be had) to the data set's read log text under its log lock.
 * labelMessage is the catalogue number of the name space's label. */
void SIDF_LogNameSpaceInfoError(DataSetRecord *dataSet, uint32_t code, uint32_t labelMessage);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_SIDF_CHARACTERISTICS_H_ */
