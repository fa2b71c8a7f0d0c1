/*
 * uni_string.h: UniString, a growable wide string on the system heap.
 *
 * The record is a u32 capacity followed by the wide characters (4 bytes
 * each) and a wide terminator. `capacity` counts the bytes available for
 * characters, not counting the terminator, so a record of capacity c takes
 * 4 + c + 4 bytes. An empty string is a null pointer.
 *
 * Conventions:
 *  1. A string is always reached through the caller's pointer variable; the
 *     operations take its address and store a new record there when they
 *     grow it (the old one is freed). Keep no other pointer into a record
 *     across a call that may grow it.
 *  2. Records come from the system allocator (malloc/free), not from the
 *     agent's sized allocator: free them only with UniString_Free.
 *  3. Lengths are in bytes of wide text (4 per character).
 *  4. Nothing throws; a failed allocation answers NULL and leaves the
 *     existing record as it was.
 *
 * Thread-safety: none; a string belongs to one thread at a time.
 */
#ifndef VORN_INCLUDE_UNI_STRING_H_
#define VORN_INCLUDE_UNI_STRING_H_

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UniString {
  uint32_t capacity;  /* bytes for characters, terminator not counted */
  wchar_t text[1];    /* capacity / 4 characters and the terminator */
} UniString;

#ifdef __cplusplus
static_assert(offsetof(UniString, text) == 4, "UniString characters follow the capacity");
static_assert(sizeof(wchar_t) == 4, "wide characters are 4 bytes");
#else
_Static_assert(offsetof(UniString, text) == 4, "UniString characters follow the capacity");
_Static_assert(sizeof(wchar_t) == 4, "wide characters are 4 bytes");
#endif

/* Step by which UniString_Reserve grows when asked for capacity 0. */
#define UNI_STRING_GROWTH 512u
/* Smallest capacity a record is made with (one character). */
#define UNI_STRING_MIN_CAPACITY 4u

/* Makes *string hold at least `capacity` bytes of characters: 0 asks for
 * the current capacity + 512, 1 to 4 become 4. A record that already has the
 * capacity comes back unchanged; otherwise a new record receives the old
 * characters (or starts empty), the old one is freed and *string is set to
 * the new one. Answers the record, or NULL for a null address or a failed
 * allocation (*string is then unchanged). */
UniString *UniString_Reserve(UniString **string, uint32_t capacity);

/* Replaces the characters with `length` bytes of text (negative: the text's
 * length + 1 character, so its terminator is copied too) and terminates at
 * character length / 4. Answers the characters, or NULL for a null address
 * or text or a failed allocation. */
wchar_t *UniString_Set(UniString **string, const wchar_t *text, int32_t length);

/* Appends `length` bytes of text (negative: the text's length) and
 * terminates. Answers the characters, or NULL for a null address or text or
 * a failed allocation (the string is then unchanged). */
wchar_t *UniString_Append(UniString **string, const wchar_t *text, int32_t length);

/* Sets the string to `first`, then appends each of the count - 1 further
 * texts that is not NULL. Answers the characters, or NULL when count is 0,
 * `first` is NULL or an allocation fails. */
wchar_t *UniString_Join(uint32_t count, UniString **string, const wchar_t *first, ...);

/* Frees the record and sets *string to NULL; a null address or string does
 * nothing. */
void UniString_Free(UniString **string);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_UNI_STRING_H_ */
