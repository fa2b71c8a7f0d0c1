/* krvut_codes.h: result codes of the framework utility library (libkrvut).
 *
 * Every libkrvut call that can fail answers a 32-bit code: 0 for success,
 * otherwise one of the 0xFFFB.... codes below. The agent and the clients
 * pass these codes on unchanged and branch on several of them (the end of a
 * name list, a field that runs past its buffer), so their values are fixed.
 */
#ifndef INCLUDE_KRVUT_CODES_H_
#define INCLUDE_KRVUT_CODES_H_

/* Entry points of libkrvut; the library exports nothing else. */
#ifndef KRVUT_API
#define KRVUT_API __attribute__((visibility("default")))
#endif
#ifdef __cplusplus
#define KRVUT_BEGIN_DECLS extern "C" {
#define KRVUT_END_DECLS }
#else
#define KRVUT_BEGIN_DECLS
#define KRVUT_END_DECLS
#endif

#define UTIL_OK 0x00000000u
/* A missing or out-of-range argument. */
#ifndef UTIL_ERR_INVALID_PARAMETER
#define UTIL_ERR_INVALID_PARAMETER 0xFFFBFFFDu
#endif
/* No further name in a name list; also a log record that is still
 * incomplete in the bytes given (QZKRGetOneName). */
#ifndef UTIL_ERR_END_OF_LIST
#define UTIL_ERR_END_OF_LIST 0xFFFBFFFCu
#endif
#ifndef UTIL_ERR_OUT_OF_MEMORY
#define UTIL_ERR_OUT_OF_MEMORY 0xFFFBFFFBu
#endif
/* The destination (buffer, room, 16-bit size word) is too small. */
#ifndef UTIL_ERR_FIELD_BUFFER_FULL
#define UTIL_ERR_FIELD_BUFFER_FULL 0xFFFBFFFAu
#endif
/* Bytes that claim a structure they do not have: a name list whose words
 * point outside its size, a size byte no coding uses, a date that does not
 * exist. */
#ifndef UTIL_ERR_MALFORMED
#define UTIL_ERR_MALFORMED 0xFFFBFFF1u
#endif
/* A field runs past the end of the bytes given; the restore path takes it
 * as a request for more data. */
#ifndef UTIL_ERR_BUFFER_UNDERFLOW
#define UTIL_ERR_BUFFER_UNDERFLOW 0xFFFBFFF0u
#endif

#endif /* INCLUDE_KRVUT_CODES_H_ */
