/* krvut_strings.h: name-space families, strings by character width, paths
 * and wildcard matching.
 *
 * Name-space numbers: the byte family 0 DOS, 1 MAC, 2 NFS, 3 FTAM, 4 LONG
 * (0 to 255), the UTF-8 family 256 to 511, the wide family 512 to 767;
 * -2 names a resource. Strings of the wide family are 32-bit characters
 * (4 bytes each, terminated by a 32-bit zero); every other number, -2
 * included, means byte strings. Every generic call takes the name-space
 * number first and works in its width. Wide strings are read and written
 * byte-wise, so they need no alignment.
 *
 * Separators: MAC names (1, 257, 513) use ':' as path separator; every other
 * name space '/'. DOS names (0, 256, 512) also accept '\' where a separator
 * is looked for.
 *
 * Case: comparisons that ignore case fold ASCII letters only.
 *
 * Strings handed out (QZKRCopyString, QZKRCatStrings, ...) come from the
 * system allocator; release them with QZKRFreeString.
 *
 * Thread-safety: no shared state.
 */
#ifndef INCLUDE_KRVUT_STRINGS_H_
#define INCLUDE_KRVUT_STRINGS_H_

#include <stddef.h>
#include <stdint.h>

#include "krvut_codes.h"

KRVUT_BEGIN_DECLS

/* Name-space families: non-zero when the number belongs to the family. */
KRVUT_API int32_t QZKRIsNameSpaceAscii(int32_t nameSpace);
KRVUT_API int32_t QZKRIsNameSpaceUtf8(int32_t nameSpace);
KRVUT_API int32_t QZKRIsNameSpaceUnicode(int32_t nameSpace);
/* DOS, MAC, NFS and LONG of any family to the DRAV name-space number
 * (0, 1, 2, 4); every other number unchanged. */
KRVUT_API int32_t MapToDRAVNameSpace(int32_t nameSpace);
/* DOS, MAC, NFS and LONG of any family to the byte family; others
 * unchanged. */
KRVUT_API int32_t MapToAsciiNameSpace(int32_t nameSpace);

/* Characters by width. */
KRVUT_API uint32_t KRsizeOfChar(int32_t nameSpace);
/* The character at p. */
KRVUT_API uint32_t GenericChar(int32_t nameSpace, const void *p);
/* Writes character c at p. */
KRVUT_API void KRsetChar(int32_t nameSpace, void *p, uint32_t c);
/* Non-zero when the character at p is c. */
KRVUT_API int32_t KRcheckChar(int32_t nameSpace, const void *p, uint32_t c);
/* Writes the ASCII text in the name space's width into out (terminator
 * included); answers out, or null when outBytes is too small. */
KRVUT_API void *GenericString(int32_t nameSpace, const char *ascii, void *out,
                              uint32_t outBytes);
/* Length in characters. */
KRVUT_API uint32_t KRstrlen(int32_t nameSpace, const void *s);
/* Copy and append like strcpy and strcat: the caller sizes dst. */
KRVUT_API void *KRstrcpy(int32_t nameSpace, void *dst, const void *src);
KRVUT_API void *KRstrcat(int32_t nameSpace, void *dst, const void *src);
/* First and last occurrence of c, or null. */
KRVUT_API void *KRstrchr(int32_t nameSpace, const void *s, uint32_t c);
KRVUT_API void *KRstrrchr(int32_t nameSpace, const void *s, uint32_t c);
/* First occurrence of needle, or null; an empty needle gives hay. */
KRVUT_API void *KRstrstr(int32_t nameSpace, const void *hay, const void *needle);
/* <0, 0, >0 like strcmp (by character value). */
KRVUT_API int32_t KRstrcmp(int32_t nameSpace, const void *a, const void *b);
/* Like strncasecmp over at most n characters. */
KRVUT_API int32_t KRstrnicmp(int32_t nameSpace, const void *a, const void *b,
                             uint32_t n);
/* Upper-cases ASCII letters in place; answers s. */
KRVUT_API void *KRstrupr(int32_t nameSpace, void *s);
/* The terminator of s. */
KRVUT_API void *KRendChar(int32_t nameSpace, const void *s);
/* The last character of s, or null for an empty string. */
KRVUT_API void *KRlastChar(int32_t nameSpace, const void *s);
/* Number of characters of s equal to c. */
KRVUT_API uint32_t GenericCountPositions(int32_t nameSpace, const void *s,
                                         uint32_t c);
/* Non-zero when the narrow texts are equal ignoring case. */
KRVUT_API int32_t StrIEqu(const char *a, const char *b);
/* Non-zero when the first n characters (fewer when a string ends first;
 * then both must end there) are equal ignoring case. */
KRVUT_API int32_t StrNIEqu(int32_t nameSpace, const void *a, const void *b,
                           uint32_t n);

/* Counted strings: a heap record of a u16 size word (bytes of the record,
 * the word included) followed by the text and its terminator; the text
 * begins at record + 2. */
typedef struct QZKRString {
  uint16_t size;
  char text[2];
} QZKRString;

/* Copies the narrow text into *record, keeping the record when its size word
 * is at least length + 3, else replacing it (the old one is freed). maxBytes
 * -1 means no limit; otherwise a longer text answers
 * UTIL_ERR_FIELD_BUFFER_FULL. Texts of 65,533 bytes or more answer
 * UTIL_ERR_FIELD_BUFFER_FULL. *record is unchanged on failure. */
KRVUT_API uint32_t QZKRCopyString(QZKRString **record, const char *text,
                                  int32_t maxBytes);
/* *result = first followed by second (narrow), newly allocated. */
KRVUT_API uint32_t QZKRCatStrings(char **result, const char *first,
                                  const char *second);
/* *result = first followed by second in the name space's width. */
KRVUT_API uint32_t QZKRCatGenericStrings(int32_t nameSpace, void **result,
                                         const void *first, const void *second);
/* Appends text to the terminated string *string (in the name space's
 * width), growing it; *string may be null. */
KRVUT_API uint32_t QZKRCatGenericString(int32_t nameSpace, void **string,
                                        const void *text);
/* Releases any string or list this library allocated; null is accepted. */
KRVUT_API void QZKRFreeString(void *string);

/* Paths. All work in place on terminated strings of the name space's width.
 *
 * QZKRStripEndSeparator: removes one trailing path separator; answers 1
 * when it removed one, else 0. A name that is only the separator keeps it.
 * QZKRGenericStripEndSeparator: the same, also for '\' and ':' (the
 * separators of any family); answers the character removed, or 0. */
KRVUT_API uint32_t QZKRStripEndSeparator(int32_t nameSpace, void *path);
KRVUT_API uint32_t QZKRGenericStripEndSeparator(int32_t nameSpace, void *path);
/* Cuts the last element off path: its first character is replaced by the
 * terminator, so path keeps its directory part with the separator that ends
 * it ("/a/b/c" becomes "/a/b/", "VOL:dir" becomes "VOL:"), and the element,
 * with a trailing separator if it had one, is copied into child (childBytes
 * bytes). A path without a separator before its last character ("file",
 * "VOL:") becomes empty and is all child. A path with no element after its
 * last separator ("/", "VOL:/") is left as it is with an empty child.
 * UTIL_ERR_FIELD_BUFFER_FULL when the child does not fit (path unchanged). */
KRVUT_API uint32_t QZKRStripPathChild(int32_t nameSpace, void *path,
                                      void *child, uint32_t childBytes);
/* The last element of path (a pointer into it, a trailing separator
 * included), or null when path has no separator or no element. */
KRVUT_API void *QZKRGetPathChild(int32_t nameSpace, const void *path);
/* Non-zero when path is a plain name: it holds neither a path separator nor
 * a volume separator ':'; 0 for a full path. */
KRVUT_API int32_t QZKRPathIsNotFullyQualified(int32_t nameSpace,
                                              const void *path);
/* Non-zero when s holds a wildcard ('*' or '?'). */
KRVUT_API int32_t QZKRGenericIsWild(int32_t nameSpace, const void *s);
/* Elements of path when cut as a name list cuts it (krvut_names.h), with
 * the given separators (narrow texts, null for none). */
KRVUT_API uint32_t CountPositions(int32_t nameSpace, const void *path,
                                  const char *volumeSeparator,
                                  const char *pathSeparator);

/* Wildcard matching of a name against a pattern.
 *
 * '*' matches any run of characters and '?' one character, neither crossing
 * a path separator; case is ignored except in the NFS family (2, 258, 514),
 * whose names are case-sensitive. Both are compared element by element
 * (separators as in CountPositions, trailing separators ignored).
 *
 * Answers: QZKR_MATCH (0) the whole name matches; with mode 1 also
 * QZKR_MATCH_ON_THE_WAY (1) the name matches the leading elements of the
 * pattern (a directory on the way to what it names) and QZKR_MATCH_INSIDE
 * (2) the pattern matches the leading elements of the name (the name lies
 * inside what it names); QZKR_MATCH_NONE (3) otherwise, and for null
 * arguments. Mode 0 answers only 0 or 3. */
#define QZKR_MATCH 0u
#define QZKR_MATCH_ON_THE_WAY 1u
#define QZKR_MATCH_INSIDE 2u
#define QZKR_MATCH_NONE 3u
KRVUT_API uint32_t QZKRMatchName(int32_t nameSpace, const void *pattern,
                                 const void *name, uint32_t mode);

KRVUT_END_DECLS

#endif /* INCLUDE_KRVUT_STRINGS_H_ */
