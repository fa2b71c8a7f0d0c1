// generic_string.cc: name-space families and strings in the width of a
// name space (bytes, or 32-bit characters for the wide family), counted
// strings and joined strings.
//
// Wide strings are read and written through memcpy, so a caller's buffer
// needs no particular alignment.

#include <cstdlib>
#include <cstring>

#include "krvut_internal.h"
#include "krvut_strings.h"

using krvut::CharAt;
using krvut::FoldAscii;
using krvut::Length;
using krvut::PutChar;
using krvut::Width;

extern "C" {

// Classifies name-space numbers by range and offers the usual string operations for strings of
// either character width. Nearly all functions take the name space first, get the character width
// from Width and then step through the string by that width, so one loop serves both byte and wide
// strings. Lengths and limits count characters unless a parameter says bytes. The joining
// functions return heap strings that the caller releases with QZKRFreeString.
int32_t QZKRIsNameSpaceAscii(int32_t ns) { return ns >= 0 && ns < krvut::kUtf8Base; }
int32_t QZKRIsNameSpaceUtf8(int32_t ns) {
  return ns >= krvut::kUtf8Base && ns < krvut::kWideBase;
}
int32_t QZKRIsNameSpaceUnicode(int32_t ns) { return krvut::IsWide(ns); }

// Reduces a name space to its family member when that is 0, 1, 2 or 4; any other number comes back
// unchanged.
static int32_t MapMember(int32_t ns) {
  int32_t m = krvut::FamilyMember(ns);
  if (m == 0 || m == 1 || m == 2 || m == 4) return m;
  return ns;
}
int32_t MapToDRAVNameSpace(int32_t ns) { return MapMember(ns); }
int32_t MapToAsciiNameSpace(int32_t ns) { return MapMember(ns); }

uint32_t KRsizeOfChar(int32_t ns) { return Width(ns); }

uint32_t GenericChar(int32_t ns, const void *p) {
  return p ? CharAt(p, 0, Width(ns)) : 0;
}

void KRsetChar(int32_t ns, void *p, uint32_t c) {
  if (p) PutChar(p, 0, Width(ns), c);
}

int32_t KRcheckChar(int32_t ns, const void *p, uint32_t c) {
  return p && CharAt(p, 0, Width(ns)) == c;
}

void *GenericString(int32_t ns, const char *ascii, void *out, uint32_t outBytes) {
  if (!ascii || !out) return nullptr;
  const uint32_t w = Width(ns);
  const size_t n = std::strlen(ascii);
  // The terminator counts too: "abc" in a 4-byte width needs (3 + 1) * 4 = 16 bytes.
  if ((n + 1) * w > outBytes) return nullptr;
  for (size_t i = 0; i <= n; ++i) {
    // The cast stops sign extension; where char is signed, byte 0xE9 would otherwise become
    // 0xFFFFFFE9 in a wide string.
    PutChar(out, i, w, static_cast<unsigned char>(ascii[i]));
  }
  return out;
}

uint32_t KRstrlen(int32_t ns, const void *s) {
  return s ? static_cast<uint32_t>(Length(s, Width(ns))) : 0;
}

// No size is passed, so dst must have room for the text and its terminator. The two may overlap.
void *KRstrcpy(int32_t ns, void *dst, const void *src) {
  if (!dst || !src) return dst;
  const uint32_t w = Width(ns);
  std::memmove(dst, src, (Length(src, w) + 1) * w);
  return dst;
}

void *KRstrcat(int32_t ns, void *dst, const void *src) {
  if (!dst || !src) return dst;
  const uint32_t w = Width(ns);
  char *end = static_cast<char *>(dst) + Length(dst, w) * w;
  // Both lengths are taken before any byte moves, so appending "ab" to itself gives "abab".
  std::memmove(end, src, (Length(src, w) + 1) * w);
  return dst;
}

void *KRstrchr(int32_t ns, const void *s, uint32_t c) {
  if (!s) return nullptr;
  const uint32_t w = Width(ns);
  for (size_t i = 0;; ++i) {
    uint32_t ch = CharAt(s, i, w);
    // Tested before the end of the string, so searching for 0 returns the terminator's position.
    if (ch == c) return const_cast<char *>(static_cast<const char *>(s) + i * w);
    if (ch == 0) return nullptr;
  }
}

void *KRstrrchr(int32_t ns, const void *s, uint32_t c) {
  if (!s) return nullptr;
  const uint32_t w = Width(ns);
  const char *found = nullptr;
  for (size_t i = 0;; ++i) {
    uint32_t ch = CharAt(s, i, w);
    if (ch == c) found = static_cast<const char *>(s) + i * w;
    if (ch == 0) return const_cast<char *>(found);
  }
}

void *KRstrstr(int32_t ns, const void *hay, const void *needle) {
  if (!hay || !needle) return nullptr;
  const uint32_t w = Width(ns);
  const size_t h = Length(hay, w);
  const size_t n = Length(needle, w);
  if (n == 0) return const_cast<void *>(hay);
  // Writing the bound as i + n <= h also covers a needle longer than the text, where h - n would
  // wrap around. Stepping by whole characters keeps a wide match from starting inside a character.
  for (size_t i = 0; i + n <= h; ++i) {
    if (std::memcmp(static_cast<const char *>(hay) + i * w, needle, n * w) == 0) {
      return const_cast<char *>(static_cast<const char *>(hay) + i * w);
    }
  }
  return nullptr;
}

int32_t KRstrcmp(int32_t ns, const void *a, const void *b) {
  // Null sorts before any string, and two nulls are equal.
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  const uint32_t w = Width(ns);
  for (size_t i = 0;; ++i) {
    uint32_t x = CharAt(a, i, w), y = CharAt(b, i, w);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

// n counts characters, not bytes; strings that agree over the first n characters compare equal
// even if they differ later.
int32_t KRstrnicmp(int32_t ns, const void *a, const void *b, uint32_t n) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  const uint32_t w = Width(ns);
  for (size_t i = 0; i < n; ++i) {
    uint32_t x = FoldAscii(CharAt(a, i, w)), y = FoldAscii(CharAt(b, i, w));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

void *KRstrupr(int32_t ns, void *s) {
  if (!s) return s;
  const uint32_t w = Width(ns);
  for (size_t i = 0;; ++i) {
    uint32_t c = CharAt(s, i, w);
    if (c == 0) break;
    // Only a to z change, each to one character of the same width, so the length stays the same
    // and the work can be done in place.
    if (c >= 'a' && c <= 'z') PutChar(s, i, w, c - 'a' + 'A');
  }
  return s;
}

void *KRendChar(int32_t ns, const void *s) {
  if (!s) return nullptr;
  const uint32_t w = Width(ns);
  return const_cast<char *>(static_cast<const char *>(s) + Length(s, w) * w);
}

// An empty string has no last character and gives nullptr, unlike KRendChar, which returns its
// terminator.
void *KRlastChar(int32_t ns, const void *s) {
  if (!s) return nullptr;
  const uint32_t w = Width(ns);
  const size_t n = Length(s, w);
  if (n == 0) return nullptr;
  return const_cast<char *>(static_cast<const char *>(s) + (n - 1) * w);
}

uint32_t GenericCountPositions(int32_t ns, const void *s, uint32_t c) {
  if (!s || c == 0) return 0;
  const uint32_t w = Width(ns);
  uint32_t count = 0;
  for (size_t i = 0;; ++i) {
    uint32_t ch = CharAt(s, i, w);
    if (ch == 0) return count;
    if (ch == c) ++count;
  }
}

int32_t StrIEqu(const char *a, const char *b) {
  if (!a || !b) return 0;
  // The huge limit leaves the terminator to end the comparison. Because of the test above, two
  // nulls do not count as equal here, although KRstrnicmp would say so.
  return KRstrnicmp(0, a, b, UINT32_MAX) == 0;
}

int32_t StrNIEqu(int32_t ns, const void *a, const void *b, uint32_t n) {
  if (!a || !b) return 0;
  return KRstrnicmp(ns, a, b, n) == 0;
}

// Stores text in a counted record, reusing *record when it is large enough. *record must be null
// or come from malloc, since growing frees it. A negative maxBytes means no limit of the caller's
// own.
uint32_t QZKRCopyString(QZKRString **record, const char *text, int32_t maxBytes) {
  if (!record || !text) return UTIL_ERR_INVALID_PARAMETER;
  const size_t len = std::strlen(text);
  if (maxBytes >= 0 && len > static_cast<size_t>(maxBytes)) {
    return UTIL_ERR_FIELD_BUFFER_FULL;
  }
  // The record's size is a 16-bit word, which limits the text to 65532 bytes.
  if (len + 3 > 0xFFFF) return UTIL_ERR_FIELD_BUFFER_FULL;
  QZKRString *r = *record;
  // size holds the record's capacity, not the text length: "abc" needs 2 + 3 + 1 = 6 bytes, and a
  // later shorter text leaves size as it was.
  if (!r || r->size < len + 3) {
    // Room for the text, its terminator and the size word.
    const size_t bytes = len + 3;
    auto *fresh = static_cast<QZKRString *>(std::malloc(bytes < sizeof(QZKRString) ? sizeof(QZKRString) : bytes));
    if (!fresh) return UTIL_ERR_OUT_OF_MEMORY;
    fresh->size = static_cast<uint16_t>(bytes);
    // The old record is freed only once the new one exists, so running out of memory leaves the
    // caller's record intact.
    std::free(r);
    r = fresh;
    *record = r;
  }
  std::memcpy(reinterpret_cast<char *>(r) + 2, text, len + 1);
  return UTIL_OK;
}

// A null part counts as empty, so two nulls give an empty string. Whatever *result pointed to
// before is overwritten, not freed.
uint32_t QZKRCatGenericStrings(int32_t ns, void **result, const void *first,
                               const void *second) {
  if (!result) return UTIL_ERR_INVALID_PARAMETER;
  const uint32_t w = Width(ns);
  const size_t a = first ? Length(first, w) : 0;
  const size_t b = second ? Length(second, w) : 0;
  char *out = static_cast<char *>(std::malloc((a + b + 1) * w));
  if (!out) return UTIL_ERR_OUT_OF_MEMORY;
  // Skipping empty parts also keeps a null pointer away from memcpy.
  if (a) std::memcpy(out, first, a * w);
  if (b) std::memcpy(out + a * w, second, b * w);
  PutChar(out, a + b, w, 0);
  *result = out;
  return UTIL_OK;
}

uint32_t QZKRCatStrings(char **result, const char *first, const char *second) {
  if (!result) return UTIL_ERR_INVALID_PARAMETER;
  void *out = nullptr;
  uint32_t rc = QZKRCatGenericStrings(0, &out, first, second);
  if (rc == UTIL_OK) *result = static_cast<char *>(out);
  return rc;
}

// Appends to a heap string in place of the old one; *string may be null at first.
uint32_t QZKRCatGenericString(int32_t ns, void **string, const void *text) {
  if (!string) return UTIL_ERR_INVALID_PARAMETER;
  void *joined = nullptr;
  uint32_t rc = QZKRCatGenericStrings(ns, &joined, *string, text);
  if (rc != UTIL_OK) return rc;
  // Freed only after the join, so text may point into the old string, and a failure leaves *string
  // unchanged.
  std::free(*string);
  *string = joined;
  return UTIL_OK;
}

void QZKRFreeString(void *string) { std::free(string); }

}  // extern "C"
