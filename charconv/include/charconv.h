/* charconv.h: conversions between the three forms a name takes.
 *
 *   "uni"  wide strings of 4-byte characters (inside the agent and clients)
 *   "utf"  UTF-8 (SIDF streams, engines)
 *   "loc"  the server's multibyte code set (names on Linux file systems)
 *
 * A wide character the code set cannot hold is written as the visible
 * escape "[%04X]" and read back when a name holds "[" + four hex digits +
 * "]" for a value the code set cannot hold.  The server's code set comes
 * from the --useCodeset value or from the system locale configuration.
 *
 * Conventions:
 *  1. Every function is plain C; nothing throws.
 *  2. Conversions answer 0, UTIL_ERR_INVALID_PARAMETER (missing argument,
 *     a character that cannot be converted, a conversion that cannot be
 *     opened) or UTIL_ERR_FIELD_BUFFER_FULL (destination too small).  A
 *     destination that is too small is never confused with bad input, so
 *     a caller may grow its buffer and retry on the second code only.
 *  3. A null destination makes a conversion a size query: the length
 *     argument receives the size needed and nothing is written.  Otherwise
 *     the length holds the destination's capacity on entry (bytes for
 *     UTF-8 and code-set destinations, characters for wide ones).
 *  4. Initialisation and discovery answer 0 or -1 and print nothing.
 *
 * Thread-safety: conversions may run on any number of threads at once.
 * KRInitUniLibrary, KRShutDownUniLibrary and GetServerMBCSCodeSet wait
 * until no conversion is inside the library and keep conversions out while
 * they change the code set or the process locale.  The process environment
 * ("LC_ALL") is written at most once per process, by the first discovery,
 * so a code-set switch at run time never races with getenv elsewhere.
 * The exported globals are for reading by code that does not convert at
 * the same time as a re-initialisation.
 */
#ifndef CHARCONV_INCLUDE_CHARCONV_H_
#define CHARCONV_INCLUDE_CHARCONV_H_

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef UTIL_ERR_INVALID_PARAMETER
#define UTIL_ERR_INVALID_PARAMETER 0xFFFBFFFDu
#endif
#ifndef UTIL_ERR_FIELD_BUFFER_FULL
#define UTIL_ERR_FIELD_BUFFER_FULL 0xFFFBFFFAu
#endif

/* Longest code-set name kept, without its terminator. */
#define KR_CODESET_NAME_MAX 127
/* Longest locale value taken from the configuration file; the buffer that
 * GetLocaleFromConfigFile and GetValueFromLocaleString fill must hold this
 * plus the terminator. */
#define KR_LOCALE_VALUE_MAX 255

/* One row of the UTF-8 coding table: a first byte b starts a sequence of
 * this row's length when (b & cmask) == cval. */
struct KRUtf8TabRow {
  int32_t cmask;    /* first-byte mask */
  int32_t cval;     /* first-byte value */
  int32_t shift;    /* shift of the first byte's bits */
  int32_t reserved; /* 0 */
  int64_t lmask;    /* value mask */
  int64_t lval;     /* smallest value of this length */
};
#ifdef __cplusplus
static_assert(sizeof(struct KRUtf8TabRow) == 32, "KRUtf8TabRow layout");
static_assert(offsetof(struct KRUtf8TabRow, lmask) == 16, "KRUtf8TabRow layout");
static_assert(offsetof(struct KRUtf8TabRow, lval) == 24, "KRUtf8TabRow layout");
#else
_Static_assert(sizeof(struct KRUtf8TabRow) == 32, "KRUtf8TabRow layout");
_Static_assert(offsetof(struct KRUtf8TabRow, lmask) == 16, "KRUtf8TabRow layout");
#endif

/* ---- Globals ---------------------------------------------------------- */

/* 0 until a successful initialisation; shutdown sets it back to 0. */
extern uint64_t KRInitICONV;
/* The server code set's name as iconv_open takes it; empty means the
 * current locale's code set. */
extern char kr_current_codeset[128];
/* Set by the host before use: try the C library's locale conversions
 * first, and let discovery leave LC_CTYPE switched.  They are used only
 * while the locale's code set is the configured one. */
extern uint32_t KRUseMbFunctions;
/* LC_CTYPE before discovery switched it; restored at shutdown. */
extern char *resetCharSetToThis;
/* The locale name found in the configuration file. */
extern char *resetLocaleToThis;
/* The UTF-8 coding table: six rows, then an all-zero row. */
extern const struct KRUtf8TabRow tab[7];

/* ---- Conversions ------------------------------------------------------ */

/* Wide to UTF-8.  Size query: bytes without the terminator.  Conversion:
 * the capacity must exceed that size by one; *len receives the bytes
 * written without the terminator. */
uint32_t KRuni2utf8(char *dst, const wchar_t *src, uint64_t *len);
/* UTF-8 to wide; sizes in characters, otherwise as KRuni2utf8. */
uint32_t KRutf82uni(wchar_t *dst, const char *src, uint64_t *len);

/* Wide to code set, unmappable characters escaped.  Size query: bytes
 * including the terminator, counting each escape at its real length (6 to
 * 10 bytes).  *len is left unchanged by a conversion.  The last two
 * arguments are not used. */
uint32_t KRuni2loc(char *dst, uint64_t *len, const wchar_t *src, void *unused1, void *unused2);
/* As KRuni2loc, but an unmappable character fails the conversion. */
uint32_t KRuni2locNoMap(char *dst, uint64_t *len, const wchar_t *src, void *unused1, void *unused2);
/* Code set to wide, escapes read back.  Size query: characters including
 * the terminator (an upper bound when the source holds escapes).  After a
 * conversion by the C library's locale functions *len holds the characters
 * written without the terminator; otherwise it is unchanged. */
uint32_t KRloc2uni(wchar_t *dst, uint64_t *len, const char *src, void *unused1, void *unused2);
/* As KRloc2uni, escapes taken literally. */
uint32_t KRloc2uniNoMap(wchar_t *dst, uint64_t *len, const char *src, void *unused1, void *unused2);
/* Code set to UTF-8.  Size query: bytes including the terminator; *len is
 * left unchanged by a conversion. */
uint32_t KRloc2utf8(char *dst, uint64_t *len, const char *src, void *unused1, void *unused2);
/* UTF-8 to code set, as KRloc2utf8. */
uint32_t KRutf82loc(char *dst, uint64_t *len, const char *src, void *unused1, void *unused2);

/* ---- Workers ---------------------------------------------------------- */

/* One UTF-8 character at src into *dst; answers the bytes used, or -1 for
 * an invalid or overlong sequence or a value above U+10FFFF. */
int32_t kr_utf2uni(wchar_t *dst, const char *src);
/* One wide character as UTF-8 into dst, which must hold 4 bytes; answers
 * the bytes written, or -1 for a value above U+10FFFF or a negative one. */
int32_t kr_uni2utf(char *dst, wchar_t wc);

/* Size workers answer 0 or a code and store the size (same units as the
 * size queries above).  Converting workers take the capacity in *len and
 * answer 0 or a code; on success *len holds the count the public function
 * reports (for the loc workers: as described for that function). */
uint32_t kr_utfs2unisize(const char *src, uint64_t *size);
uint32_t kr_utfs2unis(wchar_t *dst, uint64_t *len, const char *src);
uint32_t kr_unis2utfsize(const wchar_t *src, uint64_t *size);
uint32_t kr_unis2utfs(char *dst, uint64_t *len, const wchar_t *src);
uint32_t kr_locs2utfsize(const char *src, uint64_t *size);
uint32_t kr_locs2utfs(char *dst, uint64_t *len, const char *src);
uint32_t kr_utfs2locsize(const char *src, uint64_t *size);
uint32_t kr_utfs2locs(char *dst, uint64_t *len, const char *src);
/* map: 1 for the escaping variants, 0 for the NoMap ones. */
uint32_t kr_locs2unisize(const char *src, uint64_t *size, uint32_t map);
uint32_t kr_locs2unis(wchar_t *dst, uint64_t *len, const char *src, uint32_t map);
uint32_t kr_unis2locsize(const wchar_t *src, uint64_t *size, uint32_t map);
uint32_t kr_unis2locs(char *dst, uint64_t *len, const wchar_t *src, uint32_t map);

/* ---- Initialisation and discovery ------------------------------------- */

/* (Re)initialises with the named code set, or by discovery when the name
 * is null or empty (already initialised and no name: nothing to do).  A
 * name longer than KR_CODESET_NAME_MAX, one iconv cannot convert to and
 * from UTF-8, or a failed discovery answers -1 and keeps the code set in
 * use before the call. */
int32_t KRInitUniLibrary(const char *codeset);
/* Marks the library uninitialised and puts LC_CTYPE back as it was before
 * discovery.  The argument is not used.  Always 0. */
int32_t KRShutDownUniLibrary(void *unused);
/* Finds the server's code set from the locale configuration into out
 * (128 bytes).  0 or -1. */
int32_t GetServerMBCSCodeSet(char *out);
/* Reads the locale name from the system locale configuration into out
 * (KR_LOCALE_VALUE_MAX + 1 bytes).  0 or -1 (no file, no usable line). */
int32_t GetLocaleFromConfigFile(char *out);
/* The value of a "name=value" line, blanks and double quotes trimmed, into
 * out (KR_LOCALE_VALUE_MAX + 1 bytes).  -1 for an empty value or one longer
 * than KR_LOCALE_VALUE_MAX. */
int32_t GetValueFromLocaleString(const char *line, char *out);

/* ---- Character stepping and string helpers ----------------------------- */

/* Bytes of the code-set character at s, considering at most maxlen bytes:
 * 0 for an empty string, 1 when unsure, -1 when the code set cannot be
 * opened. */
int32_t kr_mblen(const char *s, uint64_t maxlen);
/* Bytes of the character at s, at least 1. */
int32_t QZCharType(const char *s);
/* The position after the character at s. */
char *QZNextChar(const char *s);
/* The start of the character before pos, found by walking from start
 * (which must be the start of the string or of a character); never before
 * start.  pos at or before start gives start. */
char *QZPrevChar(const char *start, const char *pos);
/* Compares the first n characters of a and b, case ignored; -1 for a null
 * argument. */
int32_t KRuninicmp(const wchar_t *a, const wchar_t *b, uint64_t n);
/* A copy made with malloc, or null. */
wchar_t *KRunidup(const wchar_t *s);
/* In place; each answers its argument. */
wchar_t *KRuniupr(wchar_t *s);
wchar_t *KRunirev(wchar_t *s);
char *strupr(char *s);
char *strlwr(char *s);
char *strrev(void *unused, char *s);
/* 1 when s begins with "[" + four hex digits + "]", else 0. */
int32_t isSpecialSequence(const char *s);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* CHARCONV_INCLUDE_CHARCONV_H_ */
