/*
 * utf16_name.h: wide names (4-byte characters) as the 2-byte UTF-16 names
 * that DRAV requests and the mail engine take.
 *
 * Thread-safety: no state of its own.
 */
#ifndef VORN_INCLUDE_UTF16_NAME_H_
#define VORN_INCLUDE_UTF16_NAME_H_

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The wide name in 2-byte units, ended by a 0 unit, in a new buffer from
 * the agent's allocator (*out; the caller frees it with MemFree). A
 * character above U+FFFF becomes a surrogate pair. 0;
 * VORN_ERR_OUT_OF_MEMORY (0xFFFDFFC9); the code of KRV_UnicodeToUTF8 (an
 * empty or unconvertible name, a character above U+10FFFF); with *out
 * NULL. */
uint32_t FS_Fix4to2ByteUnicode(const wchar_t *wide, uint16_t **out);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_UTF16_NAME_H_ */
