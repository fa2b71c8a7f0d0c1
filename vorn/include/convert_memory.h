/*
 * convert_memory.h: bitmaps, searches in byte and wide buffers, a ring-index
 * step, a hexadecimal-text reader and small string operations.
 *
 * Bitmaps are arrays of bytes: bit i is the value 1 << (i mod 8) of byte
 * i / 8, so the lowest bit of byte 0 is bit 0. A search over [from, to)
 * reads only the bytes that hold those bits.
 *
 * Conventions: indices and counts are 64-bit (sparse maps of large files
 * pass 2^32 bits); "not found" is -1. A NULL buffer or an empty range finds
 * nothing. Nothing allocates.
 *
 * Thread-safety: no state; callers guard the buffers they share.
 */
#ifndef VORN_INCLUDE_CONVERT_MEMORY_H_
#define VORN_INCLUDE_CONVERT_MEMORY_H_

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Bitmaps ---- */

/* 1 when the bit is set, else 0 (also for a NULL bitmap or a negative bit). */
uint32_t Bitmap_TestBit(const uint8_t *bitmap, int64_t bit);
/* Sets the bit: 0, or -1 for a NULL bitmap or a negative bit. */
int32_t Bitmap_SetBit(uint8_t *bitmap, int64_t bit);
/* The first clear (set) bit in [from, to), or -1. */
int64_t Bitmap_FindFirstClear(const uint8_t *bitmap, int64_t from, int64_t to);
int64_t Bitmap_FindFirstSet(const uint8_t *bitmap, int64_t from, int64_t to);

/* ---- Searches ---- */

/* Index of the first byte equal to value among length bytes, or -1. */
int64_t MemFindByte(uint8_t value, const void *buffer, uint64_t length);
/* -1 when the length bytes are equal, 0 when not (length 0: equal). */
int32_t MemIsEqual(const void *a, const void *b, uint64_t length);
/* The first occurrence of the pattern lying wholly inside the buffer, or
 * NULL (an empty pattern finds nothing). */
void *MemSearch(const void *buffer, const void *pattern, uint64_t bufferLength,
                uint64_t patternLength);
/* MemSearch with a terminated pattern text. */
void *MemSearchText(const void *buffer, const char *pattern, uint64_t bufferLength);
/* MemSearch over wide characters; lengths in characters. */
wchar_t *UniMemSearch(const wchar_t *buffer, const wchar_t *pattern, uint64_t bufferLength,
                      uint64_t patternLength);
/* Index of the first element equal to value among count, or -1. Elements
 * are read unaligned. */
int64_t FindU16(uint16_t value, const void *array, uint64_t count);
int64_t FindU32(uint32_t value, const void *array, uint64_t count);
/* Index of the first of count records of recordSize bytes whose first field
 * (a pointer) is NULL, or -1 (also when a record is smaller than a
 * pointer). */
int64_t FindFreeSlot(const void *records, uint64_t recordSize, uint64_t count);
/* Fills count 32-bit words with value. */
void FillU32(uint32_t value, void *array, uint64_t count);

/* ---- Small operations ---- */

/* index + 1, or 0 when index + 1 is not below size. */
uint32_t NextRingIndex(uint32_t index, uint32_t size);
/* The value of 1 to 8 hexadecimal digits (either case); 0 for NULL, an
 * empty text, any other character or more than 8 digits. */
uint32_t HexTextToNumber(const char *text);
/* Change the text in place byte by byte (toupper, tolower); answer it. */
char *StrToUpper(char *text);
char *StrToLower(char *text);
/* Case-insensitive comparison (wcscasecmp order) of the first
 * min(count, length) characters of each text: <0, 0, >0; -1 for a NULL
 * text. */
int32_t UniStrNCaseCompare(const wchar_t *a, const wchar_t *b, uint32_t count);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_CONVERT_MEMORY_H_ */
