/*
 * space_restriction.h: the user space restrictions (quotas) of a DRAV
 * volume, as the file-system layer lists and sets them.
 *
 * Conventions:
 *  1. A listing is a run of ScanUserSpaceRestrictions calls that share a
 *     cursor (NULL at the start; the layer allocates it on the first call)
 *     and a resume-key text of USER_SPACE_RESUME_KEY_SIZE bytes, which the
 *     caller starts as USER_SPACE_RESUME_KEY_START and the layer carries
 *     from page to page (the id of the last user listed).
 *  2. A call answers 0 with up to `maximum` records, or non-zero at the end
 *     of the list (USER_SPACE_END_OF_LIST) or on a failure; after a
 *     non-zero answer the layer has released the cursor and set it to NULL.
 *     A caller that stops early keeps calling until that answer, so the
 *     cursor is not left behind.
 *  3. Limits are in 4 KB units: 0 fully restricted, 0xFFFFFFFF no quota.
 *
 * Thread-safety: listings of different callers are independent.
 */
#ifndef VORN_INCLUDE_SPACE_RESTRICTION_H_
#define VORN_INCLUDE_SPACE_RESTRICTION_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define USER_SPACE_PAGE_RECORDS 30u
#define USER_SPACE_NAME_SIZE 518u   /* 2-byte units with a terminating 0 unit */
#define USER_SPACE_RESUME_KEY_SIZE 256u
#define USER_SPACE_RESUME_KEY_START "00000000-0000-0000-00-00-000000000000"
#define USER_SPACE_END_OF_LIST 19u
#define USER_SPACE_NO_QUOTA 0xFFFFFFFFull

struct __attribute__((packed)) UserSpaceRestriction {
  uint16_t nameSize;                   /*   0 bytes of name, at most 518 */
  uint8_t name[USER_SPACE_NAME_SIZE];  /*   2 2-byte units, little-endian */
  uint64_t limit;                      /* 520 4 KB units */
  uint32_t adWord;                     /* 528 1: the user is an AD identity */
};
typedef struct UserSpaceRestriction UserSpaceRestriction;

/* One page of the listing of the resource's volume (see conventions). */
uint32_t ScanUserSpaceRestrictions(uint32_t resourceId, void **cursor, uint32_t maximum,
                                   UserSpaceRestriction *page, uint32_t *count,
                                   char *resumeKey);
/* Sets one user's quota on the resource's volume (name: 2-byte string). */
uint32_t AddUserSpaceRestriction(uint32_t resourceId, const uint16_t *userName, uint64_t limit,
                                 uint32_t adFlag);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(UserSpaceRestriction) == 532);
static_assert(offsetof(UserSpaceRestriction, name) == 2);
static_assert(offsetof(UserSpaceRestriction, limit) == 520);
static_assert(offsetof(UserSpaceRestriction, adWord) == 528);
#endif

#endif  /* VORN_INCLUDE_SPACE_RESTRICTION_H_ */
