/*
 * temp_file.h: the agent's temporary files, which hold each connection's
 * error log and skipped-data-set log until the engine reads them back.
 *
 * Conventions:
 *  1. Every function is plain C, answers a 32-bit VORNError code (0 on
 *     success) and never throws.
 *  2. A TempFile is open while its tag is TEMP_FILE_TAG. Every operation
 *     checks the tag first: a null, zeroed or closed record is refused with
 *     VORN_ERR_INVALID_PARAMETER and nothing is touched, so a record can
 *     never be closed twice.
 *  3. One position, `offset`, serves reads and writes; `total` counts the
 *     bytes the record holds for its reader. Reads never pass `total`.
 *     Setting both to 0 empties the log (the old bytes are overwritten).
 *  4. Files are reached with pread/pwrite, so the descriptor's own position
 *     does not matter and a reader and a writer never move each other's.
 *
 * Where the files live: numbered files ("vorn$temp." and three upper-case
 * hexadecimal digits, 000 to FFF) are made in the temporary directory in use,
 * one of two private directories owned by the agent's user with mode 0700:
 * "/tmp/vornfs", in use at load, and "/var/tmp/vornfs" (on another file
 * system on most servers, so a full /tmp does not stop the logs).
 * A directory that is missing is created; one that is a symbolic link,
 * belongs to another user or is not a directory is never used. Files are
 * created with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600, so a name planted in
 * the directory is passed over, never opened.
 *
 * Thread-safety: the directory in use may be switched from any thread.
 * Creation and CleanTempDirectory are serialised with each other, and
 * CleanTempDirectory never removes a file that a live TempFile of this
 * process holds. A single TempFile record must not be used by two threads at
 * once; the connection's log lock serialises its users.
 */
#ifndef VORN_INCLUDE_TEMP_FILE_H_
#define VORN_INCLUDE_TEMP_FILE_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TEMP_FILE_TAG 0x545F5847u /* "GX_T" in memory order */
#define TEMP_FILE_NAME_COUNT 4096u /* numbers 0x000 to 0xFFF */

/* TempFile.origin */
#define TEMP_FILE_FOUND   0u /* a named file that existed: never removed */
#define TEMP_FILE_CREATED 1u /* made by this record: removed at close */

struct TempFile {
  uint32_t tag;     /* TEMP_FILE_TAG while open, else 0 */
  uint32_t offset;  /* position of the next read or write */
  uint32_t total;   /* bytes written (or copied) through this record */
  int32_t fd;       /* the open file; -1 when closed */
  char *path;       /* the file's path, a sized-allocator copy owned here */
  int16_t number;   /* 0 to 4095 for a numbered file, -1 for a named one */
  uint8_t directory; /* 0 primary, 1 alternate (numbered files) */
  uint8_t origin;   /* TEMP_FILE_FOUND or TEMP_FILE_CREATED */
  uint32_t reserved;
};
typedef struct TempFile TempFile;

/*
 * Fills *file with a new open file: 0, or
 *  - VORN_ERR_CREATE_FILE: the temporary directory cannot be used or made,
 *    no number is free, or the named file cannot be opened;
 *  - VORN_ERR_ACCESS_DENIED: the system is out of memory for the open;
 *  - VORN_ERR_INVALID_PARAMETER: file is NULL or already open (it is then
 *    left as it is).
 * On the other failures *file is left closed (tag 0, fd -1).
 *
 * path NULL: the lowest free number in the directory in use.
 * path given: that file; one that exists is opened for appending (it must be
 * a regular file and is not followed when it is a symbolic link) and is
 * never removed by CloseAndDeleteTempFile; a missing one is created (0600).
 * The path is trusted: the caller confines it to where it may write.
 * A caller that gets VORN_ERR_CREATE_FILE may switch the directory, clean it
 * and try once more.
 */
uint32_t CreateTempFile(TempFile *file, const char *path);

/*
 * Writes length bytes at `offset` (at the end of a file opened for
 * appending). 0 with offset and total advanced and the count stored in
 * *written (when not NULL); VORN_ERR_WRITE_FILE when fewer bytes were written
 * (offset advanced by what was, *written holds it) or the log would pass
 * 4 GiB; VORN_ERR_INVALID_PARAMETER for a closed record or NULL bytes.
 */
uint32_t WriteTempFile(TempFile *file, const void *bytes, uint32_t length, uint32_t *written);

/*
 * Reads up to *wanted bytes at `offset` into *destination, never past
 * `total` (at or past it the read gives 0 bytes and answers 0).
 * accumulate 0: *count := bytes read.
 * accumulate non-zero: *destination advances, *wanted shrinks and *count
 * grows by the bytes read, so a caller can fill a buffer in several calls.
 * 0; VORN_ERR_READ_FILE when the file gave fewer bytes than `total` promised
 * (what was read is delivered and counted as above); VORN_ERR_INVALID_PARAMETER
 * for a closed record, a missing argument or a position the file refuses.
 */
uint32_t ReadTempFile(TempFile *file, uint32_t accumulate, void **destination, uint32_t *wanted,
                      uint32_t *count);

/*
 * Closes the file, removes it when this record created it, frees the path and
 * clears the record (tag 0, fd -1). A record that is not open only writes a
 * debug line. Always 0.
 */
uint32_t CloseAndDeleteTempFile(TempFile *file);

/*
 * Copies the first `total` bytes of source into destination at its offset,
 * in pieces of 16,384 bytes; the destination's offset and total grow by what
 * was copied. 0; VORN_ERR_OUT_OF_MEMORY; VORN_ERR_INVALID_PARAMETER for a
 * closed or identical record or a position the file refuses;
 * VORN_ERR_READ_FILE or VORN_ERR_WRITE_FILE when a piece cannot be moved
 * whole (what was written stays counted).
 */
uint32_t WriteErrorBuffer(TempFile *destination, TempFile *source);

/*
 * Removes from the directory in use every leftover numbered file: only
 * regular files of the agent's user under the numbered names, examined
 * without following links, and never one a live record of this process
 * holds. A missing or unusable directory is left alone.
 */
void CleanTempDirectory(void);

/* Toggles the directory in use between the primary and the alternate. At
 * start-up clean, switch, clean, switch empties both and leaves the primary
 * in use. */
void SwitchTempDirectory(void);

/* The directory in use (a constant text). */
const char *GetTempDirectory(void);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(TempFile) == 32);
static_assert(offsetof(TempFile, offset) == 4);
static_assert(offsetof(TempFile, total) == 8);
static_assert(offsetof(TempFile, fd) == 12);
static_assert(offsetof(TempFile, path) == 16);
static_assert(offsetof(TempFile, number) == 24);
static_assert(offsetof(TempFile, origin) == 27);
#endif

#endif  /* VORN_INCLUDE_TEMP_FILE_H_ */
