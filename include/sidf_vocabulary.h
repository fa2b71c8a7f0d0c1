/*
 * sidf_vocabulary.h: the field identifiers (FIDs) of the agent's SIDF
 * stream, what each carries, and the section kinds.
 *
 * Shared by the backup encoder, the restore decoder and the metadata dump;
 * one list (SIDF_VOCABULARY below) gives the enumerators and the vocabulary
 * table, whose names the debug log prints, so they cannot drift apart. The
 * tables live in libkrvut beside the field coding.
 *
 * Stream layout (the coding of one field is that of sidf_fields.h):
 * - A section: the section FID with the 2-byte sync value (bytes A5 5A);
 *   in most kinds an OFFSET_TO_END field of the kind's width, whose value
 *   counts the bytes from the end of its data to the first byte of the
 *   closing field; the section's fields; the section FID again with size
 *   byte 0 (the closing field).
 * - One data set: its header section (file, directory, server-specific or
 *   volume); unless server-specific, FULL_PATHS, CHARACTERISTICS, then
 *   MAC_CHARACTERISTICS, NFS_CHARACTERISTICS, TRUSTEE_HEADER and
 *   VOLUME_RESTRICTIONS as they apply; for each stream a DATA_STREAM_HEADER,
 *   exactly DATA_STREAM_SIZE raw bytes (not fields) and a
 *   DATA_STREAM_TRAILER; the data set's trailer section.
 * - Integers are little-endian at their smallest width unless a width is
 *   given: u32 in 1, 2 or 4 bytes, u64 in 0, 1, 2, 4 or 8 (0 for 0).
 *   Strings take the short size byte below 128 bytes and the long form from
 *   128; EA keys always take the long form.
 *
 * The tables are constant; safe from any thread.
 */
#ifndef INCLUDE_SIDF_VOCABULARY_H_
#define INCLUDE_SIDF_VOCABULARY_H_

#include <stddef.h>
#include <stdint.h>

#include "krvut_codes.h"

/* What a field's data is (SidfVocabularyEntry.dataClass). */
#define SIDF_DATA_NONE 0u        /* no data (size byte 0) */
#define SIDF_DATA_SECTION 1u     /* opens and closes a section */
#define SIDF_DATA_BIT 2u         /* bit value in the size byte (0xC0 | v) */
#define SIDF_DATA_UINT 3u        /* integer at its smallest width, up to `width` bytes */
#define SIDF_DATA_FIXED 4u       /* exactly `width` bytes (0: width set per section) */
#define SIDF_DATA_BYTES 5u       /* bytes, no terminating zero */
#define SIDF_DATA_ZSTRING 6u     /* bytes with a terminating zero */
#define SIDF_DATA_U16_ARRAY 7u   /* array of little-endian u16 */

/* SidfVocabularyEntry.flags */
#define SIDF_VOCAB_READ_ONLY 0x1u     /* only the decoder meets it */
#define SIDF_VOCAB_NO_SIZE_BYTE 0x2u  /* fixed-size class of the coding */
#define SIDF_VOCAB_LONG_FORM 0x4u     /* always written in the long form */

/* X(name, fid, dataClass, width, flags), in the order of the stream's
 * description: framing, data-set kinds, streams, paths, characteristics,
 * MAC, NFS, trustees, volume restrictions. */
#define SIDF_VOCABULARY(X)                                                              \
  X(OFFSET_TO_END, 0x01, SIDF_DATA_FIXED, 0, 0)                                         \
  X(DIRECTORY_HEADER, 0x0C, SIDF_DATA_SECTION, 0, 0)                                    \
  X(DIRECTORY_TRAILER, 0x0D, SIDF_DATA_SECTION, 0, 0)                                   \
  X(FILE_HEADER, 0x0E, SIDF_DATA_SECTION, 0, 0)                                         \
  X(FILE_TRAILER, 0x0F, SIDF_DATA_SECTION, 0, 0)                                        \
  X(SERVER_SPECIFIC_TRAILER, 0x81EFCE, SIDF_DATA_SECTION, 0, 0)                         \
  X(SERVER_SPECIFIC_HEADER, 0x81EFCF, SIDF_DATA_SECTION, 0, 0)                          \
  X(VOLUME_TRAILER, 0x81EFFB, SIDF_DATA_SECTION, 0, 0)                                  \
  X(VOLUME_HEADER, 0x81EFFC, SIDF_DATA_SECTION, 0, 0)                                   \
  X(EXTENDED_ATTRIBUTES, 0x1A, SIDF_DATA_SECTION, 0, SIDF_VOCAB_READ_ONLY)              \
  X(HEADER_DEBUG_STRING, 0x81EFFF, SIDF_DATA_SECTION, 0, SIDF_VOCAB_READ_ONLY)          \
  X(BACKUP_OPTIONS, 0x29, SIDF_DATA_BIT, 0, 0)                                          \
  X(DATA_STREAM_HEADER, 0x1D, SIDF_DATA_SECTION, 0, 0)                                  \
  X(DATA_STREAM_TRAILER, 0x1E, SIDF_DATA_SECTION, 0, 0)                                 \
  X(DATA_STREAM_NUMBER, 0x2B, SIDF_DATA_UINT, 4, 0)                                     \
  X(DATA_STREAM_TYPE, 0x2C, SIDF_DATA_UINT, 4, 0)                                       \
  X(DATA_STREAM_COMPRESS_TYPE, 0x8005, SIDF_DATA_UINT, 4, 0)                            \
  X(DATA_STREAM_EXPANDED_SIZE, 0x8006, SIDF_DATA_UINT, 8, 0)                            \
  X(DATA_STREAM_MIGRATION_KEY, 0x8007, SIDF_DATA_BYTES, 0, SIDF_VOCAB_READ_ONLY)        \
  X(DATA_STREAM_SIZE, 0x20, SIDF_DATA_UINT, 8, 0)                                       \
  X(DATA_STREAM_NAME, 0x1F, SIDF_DATA_BYTES, 0, 0)                                      \
  X(DATA_STREAM_CRC, 0x22, SIDF_DATA_FIXED, 4, 0)                                       \
  X(DATA_STREAM_IS_INVALID, 0x21, SIDF_DATA_BYTES, 0, SIDF_VOCAB_READ_ONLY)             \
  X(EA_KEY, 0x1B, SIDF_DATA_ZSTRING, 0, SIDF_VOCAB_LONG_FORM)                           \
  X(EA_ACCESS, 0x8132, SIDF_DATA_UINT, 4, 0)                                            \
  X(EA_UTF8_KEY, 0x828022, SIDF_DATA_ZSTRING, 0, SIDF_VOCAB_LONG_FORM)                  \
  X(SPARSE_DATA_BLOCK_SIZE, 0x24, SIDF_DATA_UINT, 4, 0)                                 \
  X(SPARSE_DATA_STREAM_MAP, 0x25, SIDF_DATA_BYTES, 0, 0)                                \
  X(FULL_PATHS, 0x10, SIDF_DATA_SECTION, 0, 0)                                          \
  X(PATH_IS_FULLY_QUALIFIED, 0x50, SIDF_DATA_FIXED, 1, SIDF_VOCAB_NO_SIZE_BYTE)         \
  X(NAME_SPACE_TYPE, 0x11, SIDF_DATA_UINT, 4, 0)                                        \
  X(NAME_POSITIONS, 0x27, SIDF_DATA_U16_ARRAY, 0, 0)                                    \
  X(SEPARATOR_POSITIONS, 0x28, SIDF_DATA_U16_ARRAY, 0, 0)                               \
  X(PATH_NAME, 0x12, SIDF_DATA_ZSTRING, 0, 0)                                           \
  X(UTF8_NAME_SPACE_TYPE, 0x828008, SIDF_DATA_UINT, 4, 0)                               \
  X(UTF8_PATH_NAME, 0x828007, SIDF_DATA_ZSTRING, 0, 0)                                  \
  X(VFS_NAME_SPACE_TYPE, 0x828021, SIDF_DATA_UINT, 4, 0)                                \
  X(VFS_PATH_NAME, 0x828020, SIDF_DATA_ZSTRING, 0, 0)                                   \
  X(CHARACTERISTICS, 0x13, SIDF_DATA_SECTION, 0, 0)                                     \
  X(ARCHIVE_DATE_TIME, 0x54, SIDF_DATA_FIXED, 16, SIDF_VOCAB_NO_SIZE_BYTE)              \
  X(CREATION_DATE_TIME, 0x64, SIDF_DATA_FIXED, 16, SIDF_VOCAB_NO_SIZE_BYTE)             \
  X(ACCESS_DATE_TIME, 0x44, SIDF_DATA_FIXED, 16, SIDF_VOCAB_NO_SIZE_BYTE)               \
  X(MODIFY_DATE_TIME, 0x74, SIDF_DATA_FIXED, 16, SIDF_VOCAB_NO_SIZE_BYTE)               \
  X(ACCESS_DATE, 0x41, SIDF_DATA_FIXED, 2, SIDF_VOCAB_NO_SIZE_BYTE | SIDF_VOCAB_READ_ONLY) \
  X(ARCHIVE_DATE_AND_TIME, 0x52, SIDF_DATA_FIXED, 4,                                    \
    SIDF_VOCAB_NO_SIZE_BYTE | SIDF_VOCAB_READ_ONLY)                                     \
  X(CREATION_DATE_AND_TIME, 0x62, SIDF_DATA_FIXED, 4,                                   \
    SIDF_VOCAB_NO_SIZE_BYTE | SIDF_VOCAB_READ_ONLY)                                     \
  X(MODIFY_DATE_AND_TIME, 0x72, SIDF_DATA_FIXED, 4,                                     \
    SIDF_VOCAB_NO_SIZE_BYTE | SIDF_VOCAB_READ_ONLY)                                     \
  X(NEEDS_ARCHIVE, 0x16, SIDF_DATA_BIT, 0, 0)                                           \
  X(DIRECTORY, 0x14, SIDF_DATA_BIT, 0, 0)                                               \
  X(HIDDEN, 0x15, SIDF_DATA_BIT, 0, 0)                                                  \
  X(READ_ONLY, 0x17, SIDF_DATA_BIT, 0, 0)                                               \
  X(SHAREABLE, 0x18, SIDF_DATA_BIT, 0, 0)                                               \
  X(SYSTEM, 0x19, SIDF_DATA_BIT, 0, 0)                                                  \
  X(NEEDS_ARCHIVE_CHAR, 0x2D, SIDF_DATA_BIT, 0, 0)                                      \
  X(AUDIT_READ_AND_WRITE, 0x813C, SIDF_DATA_BIT, 0, 0)                                  \
  X(INHIBIT_REN_DEL_COPY, 0x813A, SIDF_DATA_BIT, 0, 0)                                  \
  X(LOW_MED_HIGH_SEARCH, 0x8139, SIDF_DATA_BIT, 0, 0)                                   \
  X(EXECUTE_ONLY, 0x813B, SIDF_DATA_BIT, 0, 0)                                          \
  X(PURGE, 0x8136, SIDF_DATA_BIT, 0, 0)                                                 \
  X(TRANSACTIONAL, 0x8135, SIDF_DATA_BIT, 0, 0)                                         \
  X(SUPPORT_MODULE_ROOT_BIT, 0x8121, SIDF_DATA_BIT, 0, 0)                               \
  X(COMPRESS_FILE_IMMEDIATE, 0x8116, SIDF_DATA_BIT, 0, 0)                               \
  X(DO_NOT_COMPRESS_FILE, 0x8115, SIDF_DATA_BIT, 0, 0)                                  \
  X(DONT_SUB_ALLOCATE_BIT, 0x81EFE5, SIDF_DATA_BIT, 0, 0)                               \
  X(CANT_COMPRESS_DATA, 0x81EFE6, SIDF_DATA_BIT, 0, 0)                                  \
  X(REMOTE_DATA_ACCESS, 0x81EFE7, SIDF_DATA_BIT, 0, 0)                                  \
  X(REMOTE_DATA_INHIBIT, 0x81EFE8, SIDF_DATA_BIT, 0, 0)                                 \
  X(ATTRIBUTE_FLAG_200000, 0x828006, SIDF_DATA_BIT, 0, 0)                               \
  X(INHERITED_RIGHTS_MASK, 0x8152, SIDF_DATA_FIXED, 4, SIDF_VOCAB_NO_SIZE_BYTE)         \
  X(AD_IDENTITY_FLAG, 0x828023, SIDF_DATA_FIXED, 2, 0)                                  \
  X(ARCHIVER_NAME, 0x8117, SIDF_DATA_BYTES, 0, 0)                                       \
  X(MODIFIER_NAME, 0x8120, SIDF_DATA_BYTES, 0, 0)                                       \
  X(OWNER_NAME, 0x8119, SIDF_DATA_BYTES, 0, 0)                                          \
  X(SIDF_META_DATA_MODIFIER_NAME, 0x82800D, SIDF_DATA_BYTES, 0, 0)                      \
  X(DIR_SPACE_RESTRICTIONS, 0x8133, SIDF_DATA_FIXED, 8, 0)                              \
  X(CHAR_LINK_COUNT, 0x828018, SIDF_DATA_BYTES, 0, SIDF_VOCAB_READ_ONLY)                \
  X(CHAR_LINK_PATH, 0x828019, SIDF_DATA_BYTES, 0, SIDF_VOCAB_READ_ONLY)                 \
  X(MAC_CHARACTERISTICS, 0x26, SIDF_DATA_SECTION, 0, 0)                                 \
  X(MAC_FINDER_INFO, 0x45, SIDF_DATA_FIXED, 32, SIDF_VOCAB_NO_SIZE_BYTE)                \
  X(MAC_PRO_DOS_INFO, 0x812D, SIDF_DATA_FIXED, 6, 0)                                    \
  X(MAC_DIR_RIGHTS_MASK, 0x812C, SIDF_DATA_FIXED, 4, 0)                                 \
  X(NFS_CHARACTERISTICS, 0x80800A, SIDF_DATA_SECTION, 0, 0)                             \
  X(NFS_FILE_ACCESS_MODE, 0x80F203, SIDF_DATA_FIXED, 4, SIDF_VOCAB_NO_SIZE_BYTE)        \
  X(NFS_GROUP_OWNER_ID, 0x80F204, SIDF_DATA_FIXED, 4, SIDF_VOCAB_NO_SIZE_BYTE)          \
  X(NFS_RDEVICE, 0x80F20E, SIDF_DATA_FIXED, 4, SIDF_VOCAB_NO_SIZE_BYTE)                 \
  X(NFS_NUMBER_OF_LINKS, 0x80F20D, SIDF_DATA_FIXED, 4, SIDF_VOCAB_NO_SIZE_BYTE)         \
  X(NFS_USER_ID, 0x80F209, SIDF_DATA_FIXED, 4, SIDF_VOCAB_NO_SIZE_BYTE)                 \
  X(NFS_MY_FLAGS, 0x80F20A, SIDF_DATA_FIXED, 4, SIDF_VOCAB_NO_SIZE_BYTE)                \
  X(NFS_LINKED_FLAG, 0x80F000, SIDF_DATA_FIXED, 1, SIDF_VOCAB_NO_SIZE_BYTE)             \
  X(NFS_FIRST_CREATOR_FLAG, 0x81F0FC, SIDF_DATA_FIXED, 1, SIDF_VOCAB_NO_SIZE_BYTE)      \
  X(NFS_ACS_FLAGS, 0x80F002, SIDF_DATA_FIXED, 1, SIDF_VOCAB_NO_SIZE_BYTE)               \
  X(NFS_EXT_VALUE_1, 0x828002, SIDF_DATA_FIXED, 4, 0)                                   \
  X(NFS_EXT_VALUE_2, 0x828003, SIDF_DATA_FIXED, 4, 0)                                   \
  X(NFS_EXT_VALUE_3, 0x828004, SIDF_DATA_FIXED, 4, 0)                                   \
  X(NFS_EXT_VALUE_4, 0x828005, SIDF_DATA_FIXED, 4, 0)                                   \
  X(NFS_OWNER_NAME, 0x82800B, SIDF_DATA_ZSTRING, 0, 0)                                  \
  X(NFS_GROUP_NAME, 0x82800C, SIDF_DATA_ZSTRING, 0, 0)                                  \
  X(NFS_ACCESS_ACL_BEGIN, 0x828010, SIDF_DATA_FIXED, 1, 0)                              \
  X(NFS_ACCESS_ACL_END, 0x828011, SIDF_DATA_NONE, 0, 0)                                 \
  X(NFS_DEFAULT_ACL_BEGIN, 0x828012, SIDF_DATA_FIXED, 1, 0)                             \
  X(NFS_DEFAULT_ACL_END, 0x828013, SIDF_DATA_NONE, 0, 0)                                \
  X(ACL_ENTRY_TAG, 0x82800F, SIDF_DATA_FIXED, 4, 0)                                     \
  X(ACL_ENTRY_PERMISSIONS, 0x828017, SIDF_DATA_FIXED, 4, 0)                             \
  X(NFS_EXT2_FLAGS, 0x82800E, SIDF_DATA_FIXED, 4, 0)                                    \
  X(NFS_LINK_ID, 0x828009, SIDF_DATA_FIXED, 4, 0)                                       \
  X(NFS_LINK_KIND, 0x82800A, SIDF_DATA_FIXED, 4, 0)                                     \
  X(NFS_HARD_LINK_PATHS, 0x80F001, SIDF_DATA_FIXED, 1, 0)                               \
  X(NFS_HL_PATHNAME, 0x80800B, SIDF_DATA_ZSTRING, 0, 0)                                 \
  X(NFS_HL_USER_ID, 0x80800C, SIDF_DATA_FIXED, 4, 0)                                    \
  X(NFS_HL_GROUP_OWNER_ID, 0x80F207, SIDF_DATA_FIXED, 4, SIDF_VOCAB_NO_SIZE_BYTE)       \
  X(NFS_HL_FILE_ACCESS_MODE, 0x80F208, SIDF_DATA_FIXED, 4, SIDF_VOCAB_NO_SIZE_BYTE)     \
  X(NFS_HL_TERMINATOR, 0x80800D, SIDF_DATA_NONE, 0, 0)                                  \
  X(NFS_RDEVICE_OLD, 0x80F205, SIDF_DATA_BYTES, 0, SIDF_VOCAB_READ_ONLY)                \
  X(NFS_NUMBER_OF_LINKS_OLD, 0x80F206, SIDF_DATA_BYTES, 0, SIDF_VOCAB_READ_ONLY)        \
  X(TRUSTEE_HEADER, 0x8131, SIDF_DATA_SECTION, 0, 0)                                    \
  X(TRUSTEE_NAME, 0x8118, SIDF_DATA_BYTES, 0, 0)                                        \
  X(TRUSTEE, 0x812F, SIDF_DATA_FIXED, 2, 0)                                             \
  X(VOLUME_RESTRICTIONS, 0x81EFF7, SIDF_DATA_SECTION, 0, 0)                             \
  X(VOLUME_NAME, 0x81EFF6, SIDF_DATA_ZSTRING, 0, 0)                                     \
  X(VOLUME_RSTRCTNS_NAME, 0x81EFE9, SIDF_DATA_BYTES, 0, 0)                              \
  X(VOLUME_RSTRCTNS_LIMIT, 0x81EFF4, SIDF_DATA_UINT, 8, 0)

#ifdef __cplusplus
/* The FIDs by their names. Unscoped, so they serve as the u32 identifiers
 * of field entries directly. */
enum SidfFid : uint32_t {
#define SIDF_VOCABULARY_ENUMERATOR(name, fid, dataClass, width, flags) name = (fid),
  SIDF_VOCABULARY(SIDF_VOCABULARY_ENUMERATOR)
#undef SIDF_VOCABULARY_ENUMERATOR
};
#endif

/* Values carried in the fields. */
#define SIDF_SYNC_VALUE 0x5AA5u                  /* data of an opening field */
#define SIDF_BACKUP_OPTION_NO_DATA_STREAMS 0x1u  /* BACKUP_OPTIONS bits */
#define SIDF_BACKUP_OPTION_NO_EXTENDED_ATTRIBUTES 0x2u
#define SIDF_BACKUP_OPTION_NO_SECONDARY_STORAGE 0x4u
#define SIDF_STREAM_TYPE_ORDINARY 0u             /* DATA_STREAM_TYPE */
#define SIDF_STREAM_TYPE_SPARSE 1u
#define SIDF_STREAM_TYPE_COMPRESSED 2u
#define SIDF_STREAM_TYPE_SECONDARY_STORAGE 3u
#define SIDF_COMPRESS_TYPE 1u                    /* DATA_STREAM_COMPRESS_TYPE */
#define SIDF_EA_STREAM_NUMBER 10u                /* DATA_STREAM_NUMBER of every EA */
#define SIDF_VFS_NAME_SPACE 770u                 /* VFS_NAME_SPACE_TYPE */

#ifdef __cplusplus
extern "C" {
#endif

/* The kind of a section, by its opening FID (the restore path keeps it as
 * the stage of the section it has framed). A data-stream trailer and any
 * FID that opens no known section are kind NONE. */
enum SidfSectionKind {
  SIDF_SECTION_NONE = 0,
  SIDF_SECTION_HEADER = 1,
  SIDF_SECTION_FULL_PATHS = 2,
  SIDF_SECTION_CHARACTERISTICS = 3,
  SIDF_SECTION_MAC = 4,
  SIDF_SECTION_NFS = 5,
  SIDF_SECTION_DATA_STREAM = 6,
  SIDF_SECTION_EXTENDED_ATTRIBUTES = 7,
  SIDF_SECTION_TRUSTEES = 8,
  SIDF_SECTION_VOLUME_RESTRICTIONS = 9,
  SIDF_SECTION_TRAILER = 10
};

struct SidfVocabularyEntry {
  uint32_t fid;
  uint8_t dataClass;   /* SIDF_DATA_* */
  uint8_t width;       /* bytes of a FIXED field; largest width of a UINT */
  uint8_t flags;       /* SIDF_VOCAB_* */
  uint8_t reserved;
  const char *name;    /* as the debug log prints it */
};

struct SidfSectionInfo {
  uint32_t fid;          /* opening and closing FID */
  uint8_t kind;          /* enum SidfSectionKind */
  uint8_t offsetWidth;   /* bytes of its OFFSET_TO_END; 0 when it has none */
  uint8_t written;       /* 1 when the agent's encoder writes it */
  uint8_t reserved;
};

/* Every FID of the stream, in the order of SIDF_VOCABULARY. */
KRVUT_API extern const struct SidfVocabularyEntry SidfVocabulary[];
KRVUT_API extern const uint32_t SidfVocabularyCount;
/* Every section FID: the data-set headers and trailers, the characteristics
 * group, the stream headers and trailers, and the two the decoder skips. */
KRVUT_API extern const struct SidfSectionInfo SidfSections[];
KRVUT_API extern const uint32_t SidfSectionCount;

/* The vocabulary entry of a FID, or NULL. */
KRVUT_API const struct SidfVocabularyEntry *SidfFindField(uint32_t fid);
/* The section of an opening FID, or NULL when the FID opens none. */
KRVUT_API const struct SidfSectionInfo *SidfFindSection(uint32_t fid);
/* The kind of the section a FID opens (SIDF_SECTION_NONE for others). */
KRVUT_API uint32_t SidfSectionKindOf(uint32_t fid);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(SidfVocabularyEntry) == 16);
static_assert(offsetof(SidfVocabularyEntry, name) == 8);
static_assert(sizeof(SidfSectionInfo) == 8);
#endif

#endif  /* INCLUDE_SIDF_VOCABULARY_H_ */
