/*
 * drav_names.h: the name and path conversions the DRAV operations share.
 *
 * DRAV carries names as UTF-16 (2-byte units, surrogate pairs for
 * characters beyond 16 bits); the agent works with wide strings. Engine
 * paths name a resource (a mount point) that turns into a DRAV volume
 * ("VOL:") and a path relative to it.
 *
 * Conventions: new strings come from the agent's allocator (MemFree);
 * results are 0 or a VORNError code; a name that cannot be carried whole
 * fails (VORN_ERR_INVALID_PATH) rather than being cut.
 *
 * Thread-safety: no state of its own; the uniDevice look-ups hold the
 * resource-list lock for the copy; FS_FixPathToDRAV changes the handle it is
 * given (a handle is used by one thread at a time).
 */
#ifndef VORN_INCLUDE_DRAV_NAMES_H_
#define VORN_INCLUDE_DRAV_NAMES_H_

#include <stdint.h>
#include <wchar.h>

#include "fs_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* UTF-16 to a new wide string (pairs combined); a lone surrogate fails. */
uint32_t FS_Fix2to4ByteUnicodeName(const uint16_t *name, wchar_t **out);

/* Replaces the UTF-16 names of a DRAV record by wide names in place,
 * moving the record to a larger buffer when they need more room (*info and
 * *size updated, the old buffer freed). 0; 0xFFFDFFE6 for version 6 or
 * above; 0xFFFDFFC9; 20004 / 20425 from the name table; a name or table
 * offset outside the record: 20004. */
uint32_t FS_InfoConvertToUniNames(void **info, uint32_t *size);
/* A new name table of `count` entries at the next free offset. 0 or 20004. */
uint32_t FS_InfoInitFileName(void *info, uint32_t count);

/* The DRAV name of an engine path relative to its resource's volume key
 * (the volume name "VOL:" when the path is the resource). 0xFFFDFFDD for
 * missing arguments; 0xFFFDFFDC when no resource holds the path. */
uint32_t FS_GetPathToDRAV(const wchar_t *path, const wchar_t *resourceName, uint32_t nameSpace,
                          uint16_t **out);
/* The same for a handle, opening its volume key on demand (DRAV name space
 * 0, rights 0x11) and making it the base key. 0xFFFDFFCC when that open
 * fails. */
uint32_t FS_FixPathToDRAV(FileOrDirHandle *handle, uint16_t **out);
/* The volume that holds an engine path (opened when volumeKey is given) and
 * the path relative to it (when relativeName is given; a path that is the
 * resource itself gives no relative name and fails with 0xFFFDFFDC when one
 * is wanted). */
uint32_t FS_GetVolKeyAndRelName(uint64_t baseKey, uint32_t task, uint32_t nameSpace,
                                const wchar_t *path, uint64_t *volumeKey,
                                uint16_t **relativeName);
/* Just past the volume part of a byte path, or null. */
const char *removeVolName(const char *path, uint64_t length, uint32_t nameSpace);

/* The resource's uniDevice (a new copy), read under the list lock;
 * 0xFFFDFFDC when the resource is not in the list. */
uint32_t DravResourceDevice(const wchar_t *resourceName, wchar_t **device);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_DRAV_NAMES_H_ */
