/*
 * sidf_templates.h: the pre-formatted SIDF sections that every data set
 * shares, encoded once at the agent's start-up.
 *
 * The section writers copy a template into the read buffer and overwrite
 * the values at the fixed offsets below instead of encoding each field
 * again. Two process-wide records hold them: the file templates
 * (characteristics, MAC, NFS) and the volume templates (header, trailer).
 * The characteristics and NFS templates are left open (no closing field,
 * OFFSET_TO_END still the placeholder): their writers append fields and
 * close the section with PutFieldInBuffer, giving the offset's position
 * (template start + the OFFSET data offset) and width. The MAC template is
 * closed, its offset already 49.
 *
 * Lifecycle: SIDF_InitPreFormatBuffers is the last step of the agent's
 * start-up, SIDF_FreePreFormatBuffers part of its shutdown. In between the
 * records do not change, so read workers read them without a lock.
 */
#ifndef VORN_INCLUDE_SIDF_TEMPLATES_H_
#define VORN_INCLUDE_SIDF_TEMPLATES_H_

#include <stddef.h>
#include <stdint.h>

/* Data-set kinds of the builders. */
#define SIDF_TYPE_FILE 1u
#define SIDF_TYPE_DIRECTORY 2u
#define SIDF_TYPE_VOLUME 3u
#define SIDF_TYPE_SERVER_SPECIFIC 6u

/* Template kinds. */
#define PREFORMAT_SIDF_HEADER 1u
#define PREFORMAT_SIDF_TRAILER 2u
#define PREFORMAT_SIDF_CHARACTERISTICS 4u
#define PREFORMAT_SIDF_MAC 5u
#define PREFORMAT_SIDF_NFS 6u

#define SIDF_TEMPLATE_BUFFER_SIZE 4096u
#define SIDF_PREFORMAT_MIN_ROOM 64u   /* SIDF_PreFormatBuffer refuses less */

/* Slots of SidfTemplates.slot, in this order. */
#define SIDF_SLOT_HEADER 0u
#define SIDF_SLOT_CHARACTERISTICS 1u
#define SIDF_SLOT_MAC 2u
#define SIDF_SLOT_NFS 3u
#define SIDF_SLOT_TRAILER 4u
#define SIDF_TEMPLATE_SLOTS 5u

/* Lengths of the templates. */
#define SIDF_CHARACTERISTICS_TEMPLATE_SIZE 149u
#define SIDF_MAC_TEMPLATE_SIZE 58u
#define SIDF_NFS_TEMPLATE_SIZE 98u
#define SIDF_VOLUME_HEADER_TEMPLATE_SIZE 10u
#define SIDF_VOLUME_TRAILER_TEMPLATE_SIZE 10u

/* Characteristics template: data offsets (for a bit value, the offset of
 * its size byte, which carries the value). */
#define SIDF_CHAR_OFFSET_TO_END 6u             /* 8 bytes */
#define SIDF_CHAR_ARCHIVE_DATE_TIME 15u        /* 16 bytes each */
#define SIDF_CHAR_CREATION_DATE_TIME 32u
#define SIDF_CHAR_ACCESS_DATE_TIME 49u
#define SIDF_CHAR_MODIFY_DATE_TIME 66u
#define SIDF_CHAR_NEEDS_ARCHIVE 83u
#define SIDF_CHAR_AUDIT_READ_AND_WRITE 86u
#define SIDF_CHAR_DIRECTORY 88u
#define SIDF_CHAR_EXECUTE_ONLY 91u
#define SIDF_CHAR_HIDDEN 93u
#define SIDF_CHAR_INHIBIT_REN_DEL_COPY 96u
#define SIDF_CHAR_INHERITED_RIGHTS_MASK 99u    /* 4 bytes */
#define SIDF_CHAR_PURGE 105u
#define SIDF_CHAR_READ_ONLY 107u
#define SIDF_CHAR_SHAREABLE 109u
#define SIDF_CHAR_SYSTEM 111u
#define SIDF_CHAR_TRANSACTIONAL 114u
#define SIDF_CHAR_LOW_MED_HIGH_SEARCH 117u
#define SIDF_CHAR_DONT_SUB_ALLOCATE_BIT 121u
#define SIDF_CHAR_REMOTE_DATA_ACCESS 125u
#define SIDF_CHAR_REMOTE_DATA_INHIBIT 129u
#define SIDF_CHAR_SUPPORT_MODULE_ROOT_BIT 132u
#define SIDF_CHAR_COMPRESS_FILE_IMMEDIATE 135u
#define SIDF_CHAR_DO_NOT_COMPRESS_FILE 138u
#define SIDF_CHAR_CANT_COMPRESS_DATA 142u
#define SIDF_CHAR_NEEDS_ARCHIVE_CHAR 144u
#define SIDF_CHAR_ATTRIBUTE_FLAG_200000 148u

/* MAC template (closed). */
#define SIDF_MAC_OFFSET_TO_END 6u              /* 1 byte, 49 */
#define SIDF_MAC_FINDER_INFO 8u                /* 32 bytes */
#define SIDF_MAC_PRO_DOS_INFO 43u              /* 6 bytes */
#define SIDF_MAC_DIR_RIGHTS_MASK 52u           /* 4 bytes */
#define SIDF_MAC_CLOSING 56u

/* NFS template (open). */
#define SIDF_NFS_OFFSET_TO_END 8u              /* 4 bytes */
#define SIDF_NFS_FILE_ACCESS_MODE 15u          /* 4 bytes unless said */
#define SIDF_NFS_GROUP_OWNER_ID 22u
#define SIDF_NFS_RDEVICE 29u
#define SIDF_NFS_NUMBER_OF_LINKS 36u
#define SIDF_NFS_LINKED_FLAG 43u               /* 1 byte */
#define SIDF_NFS_FIRST_CREATOR_FLAG 47u        /* 1 byte */
#define SIDF_NFS_ACS_FLAGS 51u                 /* 1 byte */
#define SIDF_NFS_USER_ID 55u
#define SIDF_NFS_MY_FLAGS 62u
#define SIDF_NFS_EXT_VALUE_1 70u
#define SIDF_NFS_EXT_VALUE_2 78u
#define SIDF_NFS_EXT_VALUE_3 86u
#define SIDF_NFS_EXT_VALUE_4 94u

/* The packed NFS record the NFS fields are read from (51 bytes,
 * little-endian, unaligned): offsets of its members. */
#define SIDF_NFS_RECORD_SIZE 51u
#define SIDF_NFS_RECORD_MODE 0u
#define SIDF_NFS_RECORD_GROUP_ID 4u
#define SIDF_NFS_RECORD_LINK_COUNT 8u
#define SIDF_NFS_RECORD_DEVICE 12u
#define SIDF_NFS_RECORD_LINKED_FLAG 16u
#define SIDF_NFS_RECORD_FIRST_CREATOR 17u
#define SIDF_NFS_RECORD_USER_ID 18u
#define SIDF_NFS_RECORD_ACCESS_FLAGS 22u
#define SIDF_NFS_RECORD_FLAGS 23u
#define SIDF_NFS_RECORD_EXT_VALUE_1 35u
#define SIDF_NFS_RECORD_EXT_VALUE_2 39u
#define SIDF_NFS_RECORD_EXT_VALUE_3 43u
#define SIDF_NFS_RECORD_EXT_VALUE_4 47u

#ifdef __cplusplus
extern "C" {
#endif

struct SidfTemplateSlot {
  uint32_t offset;   /* from the record's buffer */
  uint32_t length;   /* 0: no template in this slot */
};

struct SidfTemplates {
  uint8_t *buffer;   /* SIDF_TEMPLATE_BUFFER_SIZE bytes (MemAlloc), or NULL */
  uint32_t capacity;
  uint32_t used;
  struct SidfTemplateSlot slot[SIDF_TEMPLATE_SLOTS];
};
typedef struct SidfTemplates SidfTemplates;

extern SidfTemplates SidfFileTemplates;    /* characteristics, MAC, NFS */
extern SidfTemplates SidfVolumeTemplates;  /* header, trailer */

/* Builds both records. 0; VORN_ERR_OUT_OF_MEMORY; or the failing
 * template's code, with both records released again. Calling it while the
 * records exist rebuilds them. */
uint32_t SIDF_InitPreFormatBuffers(void);
/* Frees both buffers and clears the records; a second call does nothing. */
void SIDF_FreePreFormatBuffers(void);

/* The template of a kind (header and trailer: the volume ones) with its
 * length. 0, or VORN_ERR_INVALID_PARAMETER for an unknown kind, null
 * pointers, or templates not built. */
uint32_t SIDF_GetTemplate(uint32_t templateKind, const uint8_t **bytes, uint32_t *length);

/* Encodes one template at *cursor (room at least SIDF_PREFORMAT_MIN_ROOM),
 * moving cursor and room by its length. 0; VORN_ERR_INVALID_PARAMETER (no
 * cursor or length, room below 64, an unknown template kind, or a header or
 * trailer of an unknown data-set kind); or the writer's code
 * (VORN_ERR_UINT64_OVERFLOW when the template does not fit). */
uint32_t SIDF_PreFormatBuffer(uint8_t dataSetKind, uint8_t **cursor, uint32_t *room,
                              uint32_t templateKind, uint32_t *length);

/* The builders behind SIDF_PreFormatBuffer. header: 1 header, 0 trailer. */
uint32_t SIDF_InsertHeaderOrTrailer(uint8_t dataSetKind, uint8_t **cursor, uint32_t *room,
                                    uint32_t *length, uint32_t header);
uint32_t SIDF_InsertCharacteristics(uint8_t dataSetKind, uint8_t **cursor, uint32_t *room,
                                    uint32_t *length);
uint32_t SIDF_InsertMACCharacteristics(uint8_t dataSetKind, uint8_t **cursor, uint32_t *room,
                                       uint32_t *length);
uint32_t SIDF_InsertNFSCharacteristics(uint8_t dataSetKind, uint8_t **cursor, uint32_t *room,
                                       uint32_t *length);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(SidfTemplateSlot) == 8);
static_assert(offsetof(SidfTemplates, capacity) == 8);
static_assert(offsetof(SidfTemplates, used) == 12);
static_assert(offsetof(SidfTemplates, slot) == 16);
static_assert(sizeof(SidfTemplates) == 56);
#endif

#endif  /* VORN_INCLUDE_SIDF_TEMPLATES_H_ */
