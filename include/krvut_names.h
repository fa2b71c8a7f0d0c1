/* krvut_names.h: data-set name lists and ordered name lists.
 *
 * A data-set name list carries one or more names of one data set (one per
 * name space), or the entries of an engine's selection list. The agent, the
 * daemon's transport, the clients and the stand-ins all read and write this
 * one layout; nothing else may build a list by hand.
 *
 * Layout (all words in machine byte order, no alignment assumed):
 *
 *   offset 0  u16 size      bytes of the list, this word included. A buffer
 *                           may declare a larger size than its entries use
 *                           (engines send their whole 1,031-byte buffer):
 *                           the bytes after the last entry are then zero,
 *                           and an entry-size word of 0 ends the list.
 *   offset 2  u16 leadSize  bytes from offset 2 to the end of the first
 *                           entry (entrySize of the first entry + 4), 0 when
 *                           the list is empty. A skipped-data-set log record
 *                           is the first leadSize + 2 bytes of a list.
 *   offset 4  u8  version   QZKR_NAME_LIST_VERSION
 *   offset 5  u8  tagBase   QZKR_NAME_LIST_TAG_BASE: the first entry's tag
 *                           word lies at tagBase + 10 (offset 22)
 *   offset 6  entries, one after another, each starting at an even offset:
 *
 *   entry+0   u16 entrySize            bytes of the entry, even, >= 32
 *   entry+2   u16 reserved             0
 *   entry+4   i32 nameSpace            -2 for a resource name
 *   entry+8   i32 selectionType        0 for a plain name
 *   entry+12  u16 reverseOrder
 *   entry+14  u16 nameLength           bytes of the name, terminator excluded
 *   entry+16  u32 tag                  0; the skipped-data-set log stores its
 *                                      reason code here
 *   entry+20  u16 count                elements of the name
 *   entry+22  u16 nameOffset           from the entry's start
 *   entry+24  u16 volumeSeparatorOffset
 *   entry+26  u16 pathSeparatorOffset
 *   entry+28  u8  volumeSeparatorLength bytes, terminator excluded
 *   entry+29  u8  pathSeparatorLength
 *   entry+30  u16 positionsOffset      count u16 element positions, then
 *                                      count u16 separator positions
 *   entry+32  the separators and the name, each followed by a terminator of
 *             the name space's character width (4 bytes for the wide family,
 *             else 1) and, for the wide family, starting at a multiple of 4
 *             from the list's start; then the two position arrays.
 *
 * Elements and positions. A name is cut into elements at its path
 * separator; a volume separator counts only once, before the first path
 * separator, and never in a name that begins with the path separator
 * ("VOL:dir/file" has the elements VOL, dir, file; "/home/a" has home, a).
 * Empty elements ("//", a trailing separator) do not count. Positions are in
 * characters of the name space's width: element i begins at namePosition[i]
 * and ends at separatorPosition[i], the separator that follows it or the
 * name's length for a last element without one.
 *
 * Validation. Every reader checks the whole list before it hands out a
 * name: a size below 6, an entry or a string that reaches past the size, a
 * missing terminator, a position outside the name, or leadSize not matching
 * the first entry answer UTIL_ERR_MALFORMED. Callers guarantee only that the
 * buffer holds the size its first word declares (the transport checks that
 * against the frame); QZKRGetOneName also takes the bytes actually held.
 *
 * Ownership. Lists are allocated with the system allocator by
 * QZKRPutFirstName and QZKRPutOneName, may move when QZKRPutNextName grows
 * them, and are released with free() (or QZKRFreeString). Names handed out
 * in a QZKRNameInfo point into the list and live as long as it does.
 *
 * Thread-safety: no shared state; a list or cursor must not be used by two
 * threads at once while one of them writes it.
 */
#ifndef INCLUDE_KRVUT_NAMES_H_
#define INCLUDE_KRVUT_NAMES_H_

#include <stddef.h>
#include <stdint.h>

#include "krvut_codes.h"

#define QZKR_NAME_LIST_VERSION 1
#define QZKR_NAME_LIST_TAG_BASE 12
#define QZKR_NAME_LIST_HEADER_SIZE 6
#define QZKR_NAME_ENTRY_FIXED_SIZE 32
#define QZKR_NAME_LIST_MAX_SIZE 65535u
/* Name space of a resource (volume or mount point) name. */
#define QZKR_NAME_SPACE_RESOURCE (-2)

KRVUT_BEGIN_DECLS

/* One name as the readers give it. Every pointer points into the list. */
typedef struct QZKRNameInfo {
  int32_t nameSpace;
  int32_t selectionType;
  uint16_t reverseOrder;
  uint16_t nameLength;            /* bytes, terminator excluded */
  uint16_t count;                 /* elements */
  uint8_t volumeSeparatorLength;  /* bytes */
  uint8_t pathSeparatorLength;
  uint32_t tag;
  uint32_t reserved;
  const char *name;               /* terminated in the name space's width */
  const char *volumeSeparator;    /* terminated */
  const char *pathSeparator;      /* terminated */
  /* count u16 values each; may be unaligned: read with memcpy or
   * QZKRGetNamePositions. */
  const void *namePositions;
  const void *separatorPositions;
} QZKRNameInfo;

/* Cursor of a list walk (reading) or of a list being built (writing). */
typedef struct QZKRNameCursor QZKRNameCursor;

/* Writing. The separators and the name are terminated strings in the name
 * space's width; a null separator is an empty one; the name must not be
 * null. QZKRPutFirstName stores a new list in *list (whatever *list held is
 * not touched) and a new cursor in *cursor (null to build a one-name list);
 * QZKRPutNextName appends through that cursor, replacing *list when it grows
 * it. A list that would pass 65,535 bytes answers UTIL_ERR_FIELD_BUFFER_FULL
 * and stays as it was; on any failure of QZKRPutFirstName *list and *cursor
 * are null. */
KRVUT_API uint32_t QZKRPutFirstName(void **list, int32_t nameSpace,
                                    int32_t selectionType, uint16_t reverseOrder,
                                    const void *volumeSeparator,
                                    const void *pathSeparator, const void *name,
                                    QZKRNameCursor **cursor);
KRVUT_API uint32_t QZKRPutNextName(void **list, QZKRNameCursor *cursor,
                                   int32_t nameSpace, int32_t selectionType,
                                   uint16_t reverseOrder,
                                   const void *volumeSeparator,
                                   const void *pathSeparator, const void *name);
/* A list of exactly one name; no cursor to close. */
KRVUT_API uint32_t QZKRPutOneName(void **list, int32_t nameSpace,
                                  int32_t selectionType, uint16_t reverseOrder,
                                  const void *volumeSeparator,
                                  const void *pathSeparator, const void *name);

/* Reading. QZKRGetFirstName checks the whole list, gives its first name and
 * a new cursor (null on failure); QZKRGetNextName gives the following names
 * and UTIL_ERR_END_OF_LIST after the last. An empty list answers
 * UTIL_ERR_END_OF_LIST at once. The cursor does not own the list: the list
 * must outlive it and stay unchanged. */
KRVUT_API uint32_t QZKRGetFirstName(const void *list, QZKRNameInfo *info,
                                    QZKRNameCursor **cursor);
KRVUT_API uint32_t QZKRGetNextName(QZKRNameCursor *cursor, QZKRNameInfo *info);
/* Ends a walk or a build; frees the cursor (null is accepted). */
KRVUT_API void QZKRCloseName(QZKRNameCursor *cursor);

/* The first name of the list or log record at `list`, of which the caller
 * holds `available` bytes. UTIL_ERR_END_OF_LIST when fewer bytes are held
 * than the size word declares (the record is incomplete) or the list is
 * empty; UTIL_ERR_MALFORMED for a bad list. */
KRVUT_API uint32_t QZKRGetOneName(const void *list, uint32_t available,
                                  QZKRNameInfo *info);
/* The first name of the given name space: 0 with info->name null when the
 * list has none; UTIL_ERR_MALFORMED for a bad list. */
KRVUT_API uint32_t QZKRGetDataSetName(const void *list, int32_t nameSpace,
                                      QZKRNameInfo *info);
/* Bytes the list declares (its first word), 0 for a null list. */
KRVUT_API uint32_t QZKRGetNameListSize(const void *list);
/* Copies at most `capacity` element and separator positions of a name into
 * the caller's arrays (either may be null); answers the count. */
KRVUT_API uint32_t QZKRGetNamePositions(const QZKRNameInfo *info,
                                        uint16_t *namePositions,
                                        uint16_t *separatorPositions,
                                        uint32_t capacity);

/* Ordered lists: entries of a name and a 32-bit name space, kept in the
 * order they were appended. The header is the caller's (32 bytes, often a
 * member of a larger record); entries are allocated by the library. */
typedef struct QZKRListEntry {
  struct QZKRListEntry *next;  /* null after the last */
  const char *name;            /* terminated in the name space's width */
  int32_t nameSpace;
  uint32_t nameBytes;          /* terminator excluded */
} QZKRListEntry;

typedef struct QZKRList {
  QZKRListEntry *head;
  QZKRListEntry *tail;
  uint32_t count;
  uint32_t magic;              /* set by QZKRInitList */
  uint64_t reserved;
} QZKRList;

/* Sets up an empty list in the caller's header. */
KRVUT_API uint32_t QZKRInitList(QZKRList *list);
/* Appends a copy of the name (terminated, in the width of nameSpace). */
KRVUT_API uint32_t QZKRAppendToList(QZKRList *list, const void *name,
                                    int32_t nameSpace);
/* The first entry, or null for an empty or uninitialised list. */
KRVUT_API QZKRListEntry *QZKRGetListHead(const QZKRList *list);
/* Frees every entry and leaves the list empty (initialised). */
KRVUT_API uint32_t QZKRDestroyList(QZKRList *list);

KRVUT_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(QZKRList) == 32, "list header is 32 bytes");
static_assert(sizeof(QZKRListEntry) == 24, "list entry layout");
#else
_Static_assert(sizeof(QZKRList) == 32, "list header is 32 bytes");
#endif

#endif /* INCLUDE_KRVUT_NAMES_H_ */
