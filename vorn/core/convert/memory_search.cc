// memory_search.cc: bitmaps, searches in byte and wide buffers, the ring
// step, the hexadecimal reader and small string operations.
//
// Bitmap searches run over sparse maps of whole files on the backup and
// restore paths, so they skip eight all-clear (or all-set) bytes at a time;
// they still read only the bytes that hold bits of [from, to).

#include "convert_memory.h"

#include <cctype>
#include <cstring>
#include <cwchar>

namespace {

uint64_t LoadLittleEndian64(const uint8_t *p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}

// The first bit in [from, to) whose value, XORed with `invert` (0x00 to
// look for set bits, 0xFF for clear ones), is 1.
int64_t FindFirst(const uint8_t *bitmap, int64_t from, int64_t to, uint8_t invert) {
  if (bitmap == nullptr || from < 0 || to <= from) return -1;
  const uint64_t lastBit = static_cast<uint64_t>(to) - 1;
  const uint64_t lastByte = lastBit >> 3;
  const uint64_t invert64 = invert != 0 ? ~0ull : 0ull;
  uint64_t byte = static_cast<uint64_t>(from) >> 3;
  uint8_t bits = static_cast<uint8_t>((bitmap[byte] ^ invert) & (0xFFu << (from & 7)));
  for (;;) {
    if (byte == lastByte) {
      bits &= static_cast<uint8_t>(0xFFu >> (7 - (lastBit & 7)));
      return bits != 0 ? static_cast<int64_t>(byte * 8 + __builtin_ctz(bits)) : -1;
    }
    if (bits != 0) return static_cast<int64_t>(byte * 8 + __builtin_ctz(bits));
    ++byte;
    // Whole words that lie before the last byte.
    while (byte + 8 <= lastByte) {
      const uint64_t word = LoadLittleEndian64(bitmap + byte) ^ invert64;
      if (word != 0) return static_cast<int64_t>(byte * 8 + __builtin_ctzll(word));
      byte += 8;
    }
    bits = static_cast<uint8_t>(bitmap[byte] ^ invert);
  }
}

}  // namespace

extern "C" {

uint32_t Bitmap_TestBit(const uint8_t *bitmap, int64_t bit) {
  if (bitmap == nullptr || bit < 0) return 0;
  return (bitmap[bit >> 3] >> (bit & 7)) & 1u;
}

int32_t Bitmap_SetBit(uint8_t *bitmap, int64_t bit) {
  if (bitmap == nullptr || bit < 0) return -1;
  bitmap[bit >> 3] = static_cast<uint8_t>(bitmap[bit >> 3] | (1u << (bit & 7)));
  return 0;
}

int64_t Bitmap_FindFirstClear(const uint8_t *bitmap, int64_t from, int64_t to) {
  return FindFirst(bitmap, from, to, 0xFF);
}

int64_t Bitmap_FindFirstSet(const uint8_t *bitmap, int64_t from, int64_t to) {
  return FindFirst(bitmap, from, to, 0x00);
}

int64_t MemFindByte(uint8_t value, const void *buffer, uint64_t length) {
  if (buffer == nullptr || length == 0) return -1;
  const void *hit = std::memchr(buffer, value, length);
  return hit == nullptr ? -1 : static_cast<const uint8_t *>(hit) - static_cast<const uint8_t *>(buffer);
}

int32_t MemIsEqual(const void *a, const void *b, uint64_t length) {
  if (length == 0) return -1;
  if (a == nullptr || b == nullptr) return 0;
  return std::memcmp(a, b, length) == 0 ? -1 : 0;
}

void *MemSearch(const void *buffer, const void *pattern, uint64_t bufferLength,
                uint64_t patternLength) {
  if (buffer == nullptr || pattern == nullptr || patternLength == 0 ||
      patternLength > bufferLength) {
    return nullptr;
  }
  return memmem(buffer, bufferLength, pattern, patternLength);
}

void *MemSearchText(const void *buffer, const char *pattern, uint64_t bufferLength) {
  if (pattern == nullptr) return nullptr;
  return MemSearch(buffer, pattern, bufferLength, std::strlen(pattern));
}

wchar_t *UniMemSearch(const wchar_t *buffer, const wchar_t *pattern, uint64_t bufferLength,
                      uint64_t patternLength) {
  if (buffer == nullptr || pattern == nullptr || patternLength == 0 ||
      patternLength > bufferLength) {
    return nullptr;
  }
  // Only positions where the whole pattern fits can start a match.
  const wchar_t *p = buffer;
  const wchar_t *const lastStart = buffer + (bufferLength - patternLength);
  while (p <= lastStart) {
    p = std::wmemchr(p, pattern[0], static_cast<size_t>(lastStart - p) + 1);
    if (p == nullptr) return nullptr;
    if (std::wmemcmp(p, pattern, patternLength) == 0) return const_cast<wchar_t *>(p);
    ++p;
  }
  return nullptr;
}

int64_t FindU16(uint16_t value, const void *array, uint64_t count) {
  const auto *bytes = static_cast<const uint8_t *>(array);
  for (uint64_t i = 0; bytes != nullptr && i < count; ++i) {
    uint16_t element;
    std::memcpy(&element, bytes + i * sizeof element, sizeof element);
    if (element == value) return static_cast<int64_t>(i);
  }
  return -1;
}

int64_t FindU32(uint32_t value, const void *array, uint64_t count) {
  const auto *bytes = static_cast<const uint8_t *>(array);
  for (uint64_t i = 0; bytes != nullptr && i < count; ++i) {
    uint32_t element;
    std::memcpy(&element, bytes + i * sizeof element, sizeof element);
    if (element == value) return static_cast<int64_t>(i);
  }
  return -1;
}

int64_t FindFreeSlot(const void *records, uint64_t recordSize, uint64_t count) {
  if (records == nullptr || recordSize < sizeof(void *)) return -1;
  const auto *bytes = static_cast<const uint8_t *>(records);
  for (uint64_t i = 0; i < count; ++i) {
    void *first;
    std::memcpy(&first, bytes + i * recordSize, sizeof first);
    if (first == nullptr) return static_cast<int64_t>(i);
  }
  return -1;
}

void FillU32(uint32_t value, void *array, uint64_t count) {
  auto *bytes = static_cast<uint8_t *>(array);
  for (uint64_t i = 0; bytes != nullptr && i < count; ++i) {
    std::memcpy(bytes + i * sizeof value, &value, sizeof value);
  }
}

uint32_t NextRingIndex(uint32_t index, uint32_t size) {
  const uint64_t next = static_cast<uint64_t>(index) + 1;
  return next < size ? static_cast<uint32_t>(next) : 0;
}

uint32_t HexTextToNumber(const char *text) {
  if (text == nullptr) return 0;
  uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = text[i];
    uint32_t digit;
    if (c == '\0') return value;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return 0;
    }
    value = value << 4 | digit;
  }
  return text[8] == '\0' ? value : 0;  // a ninth character
}

char *StrToUpper(char *text) {
  for (char *p = text; p != nullptr && *p != '\0'; ++p) {
    *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  return text;
}

char *StrToLower(char *text) {
  for (char *p = text; p != nullptr && *p != '\0'; ++p) {
    *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
  return text;
}

int32_t UniStrNCaseCompare(const wchar_t *a, const wchar_t *b, uint32_t count) {
  if (a == nullptr || b == nullptr) return -1;
  // Both texts are cut to the shortest of count and their two lengths, so
  // a text and its own longer continuation compare equal. The comparison
  // reads the texts in place; it needs no copies.
  size_t n = wcsnlen(a, count);
  n = wcsnlen(b, n);
  return wcsncasecmp(a, b, n);
}

}  // extern "C"
