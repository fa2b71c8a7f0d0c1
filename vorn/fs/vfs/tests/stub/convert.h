/*
 * convert.h (test stand-in): the text conversions the VFS layer calls, with
 * the signatures their owner publishes. Used only until the real header
 * exists; the stand-in implementation treats the local code set as
 * ISO-8859-1 so that tests can tell the two encodings apart.
 */
#ifndef VORN_VFS_TESTS_STUB_CONVERT_H_
#define VORN_VFS_TESTS_STUB_CONVERT_H_

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t KRV_UnicodeToLocal(const wchar_t *in, uint32_t *size, char **out);
uint32_t KRV_LocalToUnicode(const char *in, uint32_t *size, wchar_t **out);
uint32_t KRV_LocalToUTF8(const char *in, uint32_t *size, char **out);
uint32_t KRV_UnicodeToUTF8(const wchar_t *in, char **out, uint32_t *length);
uint32_t KRV_UTF8ToUnicode(const char *in, wchar_t **out, uint32_t *length);
int32_t NameSpaceUnicodeToByte(int32_t nameSpace);
int32_t NameSpaceByteToUnicode(int32_t nameSpace);

#ifdef __cplusplus
}
#endif

#endif
