/*
 * dual_names.h: data-set names between the Talvex form an emulation engine
 * uses ("VOL:dir/file", "VOL::a:b" in the MAC name space) and the agent's
 * mount-point paths ("/media/x/VOL/dir/file"), through the resource list:
 * a resource's `device` is the volume, its `name` the mount point.
 *
 * Directions: 1 Talvex form to Linux form; 0 Linux form to Talvex form;
 * 2 as 1, but a volume that no resource has becomes "/VOL" instead of
 * failing (the restore path's names of volumes that are gone).
 *
 * Conventions:
 *  1. Results are 0 or a VORNError code: 0xFFFDFFE0 a name space the call
 *     cannot handle; 0xFFFDFFDC no volume part, no resource for the name,
 *     or a name no substitution matches; 0xFFFDFFDD bad arguments;
 *     0xFFFDFFFD a buffer too small for the result (QZKRConvertName);
 *     0xFFFDFFC9 memory exhausted; others from the list and text calls.
 *  2. Out strings come from the agent's allocator (MemFree); lists from the
 *     system allocator (free). On failure nothing is left allocated and the
 *     out pointer is null.
 *  3. Name-space families: byte 0, 1, 2, 4; UTF-8 256, 257, 258, 260; wide
 *     512, 513, 514, 516. In the UTF-8 family the look-ups take a wide
 *     argument and answer UTF-8.
 *
 * Thread-safety: the two look-ups hold "VORN Resource List Lock" while they
 * search and copy; the rest works on the caller's data only.
 */
#ifndef VORN_INCLUDE_DUAL_NAMES_H_
#define VORN_INCLUDE_DUAL_NAMES_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DUAL_TO_VOLUME_FORM    0
#define DUAL_TO_PATH_FORM      1
#define DUAL_TO_PATH_FALLBACK  2

/* One substitution of QZKRConvertName: a leading part matching `from`
 * (whole components, case ignored) is replaced by `to`. */
struct QZKRSubstitution {
  const char *from;
  const char *to;
  struct QZKRSubstitution *next;
};

uint32_t DUAL_ConvertDataSetNameList(void *list, void **converted, int32_t direction);
/* One name in the caller's name space (wide names come back wide). */
uint32_t DUAL_ConvertName(int32_t nameSpace, const void *name, void **converted,
                          int32_t direction);

/* The mount point of the resource whose `device` is `volume`, and back. */
uint32_t GetMntPointFromVolume(int32_t nameSpace, const char *volume, char **out);
uint32_t GetVolumeFromMntPt(int32_t nameSpace, const char *mountPoint, char **out);

/* "/" and the name up to its first ":" ("OLD:dir" gives "/OLD"). */
uint32_t DUAL_ConvertVolumeToPath(int32_t nameSpace, const char *name, char **out);

/* Replaces the longest leading part of `name` that a substitution names.
 * With a null buffer and *size 0 it stores the size needed (bytes, the
 * terminator included); with a buffer of *size bytes it writes the result,
 * or answers 0xFFFDFFFD with the size needed in *size. Byte and UTF-8
 * families only. */
uint32_t QZKRConvertName(int32_t nameSpace, const char *name,
                         const struct QZKRSubstitution *substitutions, uint32_t *size,
                         char *buffer);

/* Component positions of a path: element 0 of each array holds its
 * capacity, the positions (begin of each component; end of each component)
 * follow. A new array has room for count + 4; an array the caller passes is
 * reused when its capacity is at least the count. Arrays are MemFree'd.
 * talvexForm non-zero: the volume separator counts. DOS names have their
 * "\" turned into "/" in place. */
uint32_t DUAL_ParsePath(int32_t nameSpace, char *path, uint16_t *count,
                        uint16_t **componentPositions, uint16_t **separatorPositions,
                        uint16_t talvexForm);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_DUAL_NAMES_H_ */
