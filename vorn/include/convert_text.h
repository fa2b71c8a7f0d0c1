/*
 * convert_text.h: the agent's text conversions between wide strings (4-byte
 * characters), the server's code set and UTF-8.
 *
 * Each conversion either allocates its result or fills the caller's buffer:
 *
 *  1. *out NULL asks for a new buffer from the agent's sized allocator
 *     (MemAlloc); the caller frees it with MemFree. *out non-NULL names the
 *     caller's buffer, whose capacity in bytes the caller puts in the u32
 *     length argument; the buffer must hold the whole result with its
 *     terminator, else the call answers VORN_ERR_OUT_OF_MEMORY and writes
 *     nothing.
 *  2. On success the length receives what the conversion library reports
 *     (bytes for UTF-8 and code-set results, characters for wide ones; the
 *     code-set conversions report the room they were given, see
 *     charconv.h). With an allocated result the length argument may be
 *     NULL.
 *  3. Results: 0; VORN_ERR_INVALID_PATH (0xFFFDFFDC) when the text cannot be
 *     converted (also a NULL text, and an empty result of
 *     KRV_UnicodeToUTF8); VORN_ERR_OUT_OF_MEMORY (0xFFFDFFC9) when the result
 *     cannot be allocated or the caller's buffer is too small;
 *     VORN_ERR_INVALID_PARAMETER (0xFFFDFFDD) for a NULL address of the
 *     output pointer, or a caller's buffer without a length.
 *  4. On failure an allocated result is freed and *out set to NULL; the
 *     caller's own buffer is never freed and *out keeps naming it.
 *  5. The code-set conversions take a mapping context (a name space and
 *     table version, or NULL); it is passed on to the conversion library,
 *     which does not use it today. C++ callers may leave it out.
 *
 * Thread-safety: as the conversion library; no state of its own.
 */
#ifndef VORN_INCLUDE_CONVERT_TEXT_H_
#define VORN_INCLUDE_CONVERT_TEXT_H_

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#define CONVERT_TEXT_NO_CONTEXT = nullptr
#else
#define CONVERT_TEXT_NO_CONTEXT
#endif

/* Wide to the server's code set; characters the code set cannot hold become
 * "[%04X]" escapes. */
uint32_t KRV_UnicodeToLocal(const wchar_t *text, uint32_t *length, char **out,
                            const void *mapContext CONVERT_TEXT_NO_CONTEXT);
/* The server's code set to wide; escapes are read back. */
uint32_t KRV_LocalToUnicode(const char *text, uint32_t *length, wchar_t **out,
                            const void *mapContext CONVERT_TEXT_NO_CONTEXT);
/* As KRV_UnicodeToLocal, but a character the code set cannot hold fails. */
uint32_t KRV_UnicodeToLocalNoMap(const wchar_t *text, uint32_t *length, char **out,
                                 const void *mapContext CONVERT_TEXT_NO_CONTEXT);
/* As KRV_LocalToUnicode, escapes taken literally. */
uint32_t KRV_LocalToUnicodeNoMap(const char *text, uint32_t *length, wchar_t **out,
                                 const void *mapContext CONVERT_TEXT_NO_CONTEXT);
/* The server's code set to UTF-8. */
uint32_t KRV_LocalToUTF8(const char *text, uint32_t *length, char **out,
                         const void *mapContext CONVERT_TEXT_NO_CONTEXT);

/* Wide to UTF-8; an empty text is refused (VORN_ERR_INVALID_PATH). The
 * length is in/out as above (bytes). Writes an exit trace. */
uint32_t KRV_UnicodeToUTF8(const wchar_t *text, char **out, uint32_t *length);
/* UTF-8 to wide. The length is the caller's capacity in bytes on entry
 * when *out names a buffer, and receives the characters written. Writes an
 * exit trace. */
uint32_t KRV_UTF8ToUnicode(const char *text, wchar_t **out, uint32_t *length);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_CONVERT_TEXT_H_ */
