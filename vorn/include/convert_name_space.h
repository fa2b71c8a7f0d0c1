/*
 * convert_name_space.h: name-space numbers, the maps between their three
 * families, and the volume and path separators of each name space.
 *
 * Families: byte 0 DOS, 1 MAC, 2 NFS, 3 FTAM, 4 LONG; UTF-8 = byte + 256;
 * wide = byte + 512. The maps know DOS, MAC, NFS and LONG only; FTAM and
 * every other number pass unchanged. Beware: the name-space mask bits (1
 * DOS, 2 LONG, 4 MAC, 8 NFS) are not the numbers.
 *
 * Separators come from the message catalogue (entries 18 ":", 19 "/" and
 * 23 "::"), looked up once on first use and kept for the process.
 * Buffers: a narrow volume separator needs 3 bytes (MAC's "::" and its
 * terminator), a narrow path separator 2; a wide volume separator needs 3
 * characters, a wide path separator 2. Either output may be NULL.
 *
 * Thread-safety: all functions may run on any thread; the first lookup is
 * done once, under the C++ run time's guard.
 */
#ifndef VORN_INCLUDE_CONVERT_NAME_SPACE_H_
#define VORN_INCLUDE_CONVERT_NAME_SPACE_H_

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t NameSpaceType;

#define NAME_SPACE_DOS 0
#define NAME_SPACE_MAC 1
#define NAME_SPACE_NFS 2
#define NAME_SPACE_FTAM 3
#define NAME_SPACE_LONG 4
#define NAME_SPACE_UTF8_BASE 256
#define NAME_SPACE_UNICODE_BASE 512

#define NAME_SPACE_MASK_DOS 0x1u
#define NAME_SPACE_MASK_LONG 0x2u
#define NAME_SPACE_MASK_MAC 0x4u
#define NAME_SPACE_MASK_NFS 0x8u

#define NAME_SPACE_VOLUME_SEPARATOR_SIZE 3 /* bytes, or wide characters */
#define NAME_SPACE_PATH_SEPARATOR_SIZE 2

/* 512, 513, 514, 516 to 0, 1, 2, 4. */
NameSpaceType NameSpaceUnicodeToByte(NameSpaceType nameSpace);
/* 0, 1, 2, 4 to 512, 513, 514, 516. */
NameSpaceType NameSpaceByteToUnicode(NameSpaceType nameSpace);
/* 512, 513, 514, 516 to 256, 257, 258, 260. */
NameSpaceType NameSpaceUnicodeToUTF8(NameSpaceType nameSpace);
/* 256, 257, 258, 260 to 512, 513, 514, 516. */
NameSpaceType NameSpaceUTF8ToUnicode(NameSpaceType nameSpace);
/* 256, 257, 258, 260 to 0, 1, 2, 4. */
NameSpaceType NameSpaceUTF8ToByte(NameSpaceType nameSpace);
/* 0, 1, 2, 4 to 256, 257, 258, 260. */
NameSpaceType NameSpaceByteToUTF8(NameSpaceType nameSpace);

/* Narrow separators of 0, 2, 4, 256, 258, 260 (path "/") and 1, 257 (path
 * ":"). The volume separator is empty (MAC: 3 bytes cleared). 0, or
 * VORN_ERR_INVALID_NAME_SPACE (0xFFFDFFE0) for any other name space. */
uint32_t GetNameSpaceSeparators(NameSpaceType nameSpace, char *volumeSeparator,
                                char *pathSeparator);
/* As GetNameSpaceSeparators; with withVolume non-zero the volume separator
 * is ":" ("::" for MAC). */
uint32_t GetNameSpaceSeparatorsEx(NameSpaceType nameSpace, char *volumeSeparator,
                                  char *pathSeparator, uint16_t withVolume);
/* Wide separators of 0, 2, 4, 512, 514, 516 (":" and "/") and 1, 513 ("::"
 * and ":"). 0, or VORN_ERR_INVALID_NAME_SPACE for any other name space (the
 * UTF-8 family among them). */
uint32_t GetUniNameSpaceSeparators(NameSpaceType nameSpace, wchar_t *volumeSeparator,
                                   wchar_t *pathSeparator);

/* 1 when the character at ch, read in the width of name space `kind` (as
 * libkrvut reads it), is "/"; else 0 (also for NULL). */
uint32_t IsPathSeparatorChar(NameSpaceType kind, const void *ch);

/* Writes the supported name spaces 0, 1, 2, 4 as four bytes into list and
 * 4 into *count. 0, or VORN_ERR_INVALID_PARAMETER for a NULL argument. */
uint32_t GetNameSpaceList(uint32_t *count, uint8_t *list);
/* The mask of the name spaces in a list of count bytes (1 DOS, 2 LONG,
 * 4 MAC, 8 NFS; other numbers add nothing). The full list gives 15. */
uint32_t GetNameSpaceMask(uint32_t count, const uint8_t *list);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_CONVERT_NAME_SPACE_H_ */
