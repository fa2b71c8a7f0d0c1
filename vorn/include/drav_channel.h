/*
 * drav_channel.h: the DRAV request channel.
 *
 * Every request to the DRAV module is one 208-byte record handed to the
 * request device with one positioned read whose file offset is the request
 * code; the module acts on it and writes its results back into the record.
 * The descriptor is process-wide, opened read-only on demand by zRootKey and
 * never closed while the library is loaded.
 *
 * Results of every request function: 0 success (the out-parameters are
 * filled); the errno value when the read failed (-1); else the module's
 * DRAV status (DRAV_STATUS_*). The functions do not log; their callers write
 * the failure trace naming the request and map the status.
 *
 * Names: UTF-16 (2-byte units ended by a 0 unit) unless the name-space word
 * carries DRAV_NS_BYTE_NAME, in which case a NUL-terminated UTF-8 string; a
 * zWildRead pattern is UTF-8 only when its name-space word is exactly 6.
 *
 * Thread-safety: no lock; each request uses its own record on the caller's
 * stack, so requests of many threads run in parallel on the one descriptor.
 */
#ifndef VORN_INCLUDE_DRAV_CHANNEL_H_
#define VORN_INCLUDE_DRAV_CHANNEL_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DRAV_RECORD_SIZE 208u

/* Request codes (the read's file offset). */
#define DRAV_REQ_ADD_TRUSTEE       2u
#define DRAV_REQ_BEGIN_TASK        4u
#define DRAV_REQ_CREATE            8u
#define DRAV_REQ_DELETE            9u
#define DRAV_REQ_DELETE_TRUSTEE    10u
#define DRAV_REQ_END_TASK          13u
#define DRAV_REQ_GET_FILE_MAP      15u
#define DRAV_REQ_GET_INFO          16u
#define DRAV_REQ_GET_IRM           17u
#define DRAV_REQ_GET_TRUSTEE       18u
#define DRAV_REQ_LINK              20u
#define DRAV_REQ_LOCK_RANGE        21u
#define DRAV_REQ_MODIFY_INFO       22u
#define DRAV_REQ_OPEN              23u
#define DRAV_REQ_RENAME            26u
#define DRAV_REQ_SET_EOF           27u
#define DRAV_REQ_SET_IRM           28u
#define DRAV_REQ_UNLOCK_RANGE      30u
#define DRAV_REQ_WILD_READ         31u
#define DRAV_REQ_WILD_REWIND       32u
#define DRAV_REQ_WRITE             33u
#define DRAV_REQ_ROOT_KEY          1000u
#define DRAV_REQ_CLOSE             1001u
#define DRAV_REQ_READ              1002u

/* Statuses the agent interprets. */
#define DRAV_STATUS_NO_ROOM          20004u /* a buffer or name table does not fit */
#define DRAV_STATUS_OUT_OF_SPACE     20103u
#define DRAV_STATUS_NOT_FOUND        20404u
#define DRAV_STATUS_NO_MORE_ENTRIES  20407u
#define DRAV_STATUS_BAD_INDEX        20425u
#define DRAV_STATUS_NAME_SPACE       20429u /* repeat once with DRAV_NS_RETRY */
#define DRAV_STATUS_IN_USE_445       20445u
#define DRAV_STATUS_SAME_NAME        20506u
#define DRAV_STATUS_NAME_NOT_KEPT    20507u
#define DRAV_STATUS_NO_SUCH_ENTRY    20801u
#define DRAV_STATUS_IN_USE_905       20905u
#define DRAV_STATUS_IN_USE_906       20906u
#define DRAV_STATUS_IN_USE_907       20907u
#define DRAV_STATUS_IN_USE           20908u /* opened for writing elsewhere */
#define DRAV_STATUS_EOF_RETRY        21211u
#define DRAV_STATUS_QUOTA_303        21303u
#define DRAV_STATUS_QUOTA            21503u

/* Name-space words. */
#define DRAV_NS_DOS        0u
#define DRAV_NS_MAC        1u
#define DRAV_NS_NFS        2u
#define DRAV_NS_LONG       4u
#define DRAV_NS_STREAM     6u
#define DRAV_NS_EA         7u
#define DRAV_NS_BYTE_NAME  0x40000000u
#define DRAV_NS_RETRY      0x10000000u

/* Kinds of zWildRead and zCreate. */
#define DRAV_WILD_ENTRIES      0u
#define DRAV_WILD_STREAMS      1u
#define DRAV_WILD_EAS          2u
#define DRAV_OBJECT_ENTRY      1u
#define DRAV_OBJECT_EA         2u
#define DRAV_OBJECT_STREAM     3u

/* zSetEOF selectors. */
#define DRAV_EOF_PHYSICAL 8u
#define DRAV_EOF_LOGICAL  16u
#define DRAV_EOF_PLAIN    1u

#define DRAV_TRUSTEE_LAST 0xFFFFFFFFu  /* zGetTrustee: no further trustee */

/* The record: a common part and 128 bytes of parameters whose layout each
 * request code defines (DRAV_P_* offsets are from the record's start). */
struct __attribute__((packed)) DravRequest {
  uint32_t unused0;         /*   0 */
  uint8_t bufferCount;      /*   4 0, 1 or 2 */
  uint8_t unused5[11];      /*   5 */
  uint64_t key;             /*  16 in: the key; out: the new key */
  uint8_t unused24[16];     /*  24 */
  uint64_t buffer1;         /*  40 address */
  uint64_t length1;         /*  48 bytes */
  uint64_t buffer2;         /*  56 */
  uint64_t length2;         /*  64 */
  uint8_t unused72[8];      /*  72 */
  uint8_t parameters[128];  /*  80 */
};
typedef struct DravRequest DravRequest;

#define DRAV_P_TRANSACTION  80u  /* u64, always 0 */
#define DRAV_P_IDENTITY     80u  /* zRootKey: u32 identity */
#define DRAV_P_TASK         88u  /* u32 */
#define DRAV_P_WANT_KEY     92u  /* zCreate: u32 */
#define DRAV_P_FLAGS        96u  /* u64: create/rename/link/delete flags, masks, modes */
#define DRAV_P_NAME_SPACE   112u /* u32 */
#define DRAV_P_OFFSET       112u /* u64: zRead, zWrite, zSetEOF size, file map, locks */
#define DRAV_P_WILD_NS      116u /* zWildRead: u32 */
#define DRAV_P_RIGHTS       120u /* u32 */
#define DRAV_P_WILD_KIND    120u /* zWildRead: u32 */
#define DRAV_P_LENGTH       120u /* u64: lock length; file map: next offset out */
#define DRAV_P_NEW_NS       124u /* u32: rename, link; zWildRead: match attributes */
#define DRAV_P_OBJECT_KIND  124u /* zCreate: u32 */
#define DRAV_P_ATTRIBUTES   128u /* zCreate: u32; locks: u32 time-out */
#define DRAV_P_COUNT        132u /* u32: bytes to move; file map: extents out */
#define DRAV_P_DONE         136u /* u32: bytes moved */
#define DRAV_P_SID_FLAG     112u /* trustees: u32 */
#define DRAV_P_IDENTITY_ID  116u /* trustees: 16 or 68 bytes */
#define DRAV_P_TRUSTEE_RIGHTS 184u
#define DRAV_P_POSITION     192u /* zGetTrustee: u32 in and out */
#define DRAV_P_IRM          196u /* u32 */

/* The request functions (one per request code; arguments as the module
 * takes them, keys u64, numbers u32 unless said). */
uint32_t zRootKey(uint32_t identity, uint64_t *rootKey);
uint32_t zBeginTask(uint64_t rootKey, uint32_t flags, uint32_t *task);
uint32_t zEndTask(uint64_t rootKey, uint32_t task);
uint32_t zClose(uint64_t key);
uint32_t zOpen(uint64_t key, uint32_t task, uint32_t nameSpace, const void *name,
               uint32_t rights, uint64_t *newKey);
uint32_t zCreate(uint64_t parentKey, uint32_t task, uint64_t zero, uint32_t nameSpace,
                 const void *name, uint32_t objectKind, uint32_t attributes,
                 uint64_t createFlags, uint32_t rights, uint64_t *newKey);
uint32_t zDelete(uint64_t key, uint64_t transaction, uint32_t nameSpace, const void *name,
                 uint32_t zero, uint64_t flags);
uint32_t zRename(uint64_t key, uint64_t zero, uint32_t nameSpace, const void *oldName,
                 uint32_t allOnes, uint32_t newNameSpace, const void *newName, uint64_t flags);
uint32_t zLink(uint64_t key, uint64_t transaction, uint32_t nameSpace, const void *existingName,
               uint32_t zero, uint32_t newNameSpace, const void *newName, uint64_t flags);
uint32_t zGetInfo(uint64_t key, uint64_t mask, uint64_t size, uint32_t version, void *buffer);
uint32_t zModifyInfo(uint64_t key, uint64_t zero, uint64_t mask, uint64_t size,
                     uint32_t version, const void *record);
uint32_t zWildRead(uint64_t directoryKey, uint32_t nameSpace, uint32_t kind,
                   const void *pattern, uint32_t matchAttributes, uint64_t mask, uint64_t size,
                   uint64_t version, void *buffer);
uint32_t zWildRewind(uint64_t directoryKey);
uint32_t zRead(uint64_t key, uint64_t unused, uint64_t offset, uint32_t count, void *buffer,
               uint64_t *bytesRead);
uint32_t zWrite(uint64_t key, uint64_t zero, uint64_t offset, uint32_t count,
                const void *buffer, uint64_t *bytesWritten);
uint32_t zSetEOF(uint64_t key, uint64_t zero, uint64_t size, uint64_t what);
uint32_t zGetFileMap(uint64_t key, uint64_t unused, uint64_t offset, uint32_t zero,
                     uint64_t bufferSize, void *buffer, uint64_t *nextOffset,
                     uint64_t *extentCount);
uint32_t zLockByteRange(uint64_t key, uint64_t zero, uint64_t mode, uint64_t offset,
                        uint64_t length, uint32_t timeout);
uint32_t zUnlockByteRange(uint64_t key, uint64_t zero, uint64_t offset, uint64_t length);
uint32_t zAddTrustee(uint64_t key, uint64_t zero, const void *identity, uint32_t rights,
                     uint32_t isSid);
uint32_t zDeleteTrustee(uint64_t key, uint64_t zero, const void *identity, uint32_t isSid);
uint32_t zGetTrustee(uint64_t key, uint32_t position, void *identity, uint64_t *rights,
                     uint64_t *nextPosition, uint32_t *isSid);
uint32_t zGetInheritedRightsMask(uint64_t key, uint32_t *mask);
uint32_t zSetInheritedRightsMask(uint64_t key, uint64_t zero, uint32_t mask);

/* Bytes of a name as the record describes it: UTF-16 units with the 0 unit
 * × 2, or strlen + 1 for a byte name; 0 for a null name. */
uint64_t DravNameBytes(const void *name, int byteName);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(DravRequest) == DRAV_RECORD_SIZE);
static_assert(offsetof(DravRequest, bufferCount) == 4);
static_assert(offsetof(DravRequest, key) == 16);
static_assert(offsetof(DravRequest, buffer1) == 40);
static_assert(offsetof(DravRequest, length1) == 48);
static_assert(offsetof(DravRequest, buffer2) == 56);
static_assert(offsetof(DravRequest, length2) == 64);
static_assert(offsetof(DravRequest, parameters) == 80);
#endif

#endif  /* VORN_INCLUDE_DRAV_CHANNEL_H_ */
