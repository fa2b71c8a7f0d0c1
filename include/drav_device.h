/*
 * drav_device.h: the calls through which the agent and krvls reach the DRAV
 * module's request device ("/dev/dravapi") and its management files under
 * "/_admin/Manage_DRAV".
 *
 * The calls are bound once, on first use: to the C library by default; when
 * the environment variable KRV_DRAV_STANDIN names a library that is owned by
 * root and not writable by group or others, to the table that library's
 * KRVDravDeviceCalls answers (the library must answer a table of this size
 * and version, else the C library stays bound and the log says why once).
 * Only the DRAV paths go through these calls; every other file access uses
 * the C library directly.
 *
 * Thread-safety: the table is bound under a once-flag and never changes
 * afterwards; the calls themselves are as thread-safe as the system calls.
 */
#ifndef KRV_INCLUDE_DRAV_DEVICE_H_
#define KRV_INCLUDE_DRAV_DEVICE_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DRAV_DEVICE_PATH        "/dev/dravapi"
#define DRAV_USER_COMMAND_PATH  "/_admin/Manage_DRAV/user.cmd"
#define DRAV_FILE_EVENTS_FORMAT "/_admin/Manage_DRAV/Volume/%s/FileEvents.xml"
#define DRAV_STANDIN_VARIABLE   "KRV_DRAV_STANDIN"
#define DRAV_DEVICE_CALLS_VERSION 1u
#define DRAV_DEVICE_CALLS_SYMBOL "KRVDravDeviceCalls"

struct DravDeviceCalls {
  uint32_t size;     /* sizeof(struct DravDeviceCalls) */
  uint32_t version;  /* DRAV_DEVICE_CALLS_VERSION */
  int (*open)(const char *path, int flags, mode_t mode);
  ssize_t (*pread64)(int fd, void *buffer, size_t count, off_t offset);
  ssize_t (*read)(int fd, void *buffer, size_t count);
  ssize_t (*write)(int fd, const void *buffer, size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*close)(int fd);
  int (*stat)(const char *path, struct stat *status);
};
typedef struct DravDeviceCalls DravDeviceCalls;

/* The bound table (never null). */
const DravDeviceCalls *DravDevice(void);

/* What a stand-in library exports under DRAV_DEVICE_CALLS_SYMBOL. */
typedef const DravDeviceCalls *(*DravDeviceCallsFn)(void);

/* 1 when `path` may be loaded as the stand-in: a regular file owned by root
 * and not writable by group or others; else 0. */
int32_t DravStandinPathTrusted(const char *path);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* KRV_INCLUDE_DRAV_DEVICE_H_ */
