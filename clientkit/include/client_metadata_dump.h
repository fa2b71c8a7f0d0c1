/* client_metadata_dump.h: the metadata listing of a backup that writes no
 * archive. The backup engine hands every block it reads from the agent to
 * MetadataDump, which walks the SIDF sections of the stream and prints, per
 * data set, its owner, last modifier, directory quota, inherited-rights mask,
 * trustees with their rights and user quotas on standard output:
 *
 *   - file: "/vol/dir/file"        (a relative name: '...' with ' doubled)
 *     owner: 'CN=admin,O=corp'
 *     mask: RWF
 *   - file: "/vol/dir/file"
 *     trustee: bob
 *     rights: RWCEF
 *
 * Blocks may cut the stream anywhere: a section that runs past a block is
 * held and completed by the next one (also across data sets), and the raw
 * bytes of each data stream (DATA_STREAM_SIZE of its header) are passed
 * over, never taken for sections. A section that cannot complete within
 * METADATA_DUMP_MAX_SECTION bytes counts as malformed.
 *
 * Thread-safety: none. The state is process-wide, as the toolkit runs on
 * its host's one thread.
 */
#ifndef CLIENTKIT_INCLUDE_CLIENT_METADATA_DUMP_H_
#define CLIENTKIT_INCLUDE_CLIENT_METADATA_DUMP_H_

#include <stddef.h>
#include <stdint.h>

#include "vorn_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of the dump (the agent's codes of the same meaning). */
#define METADATA_DUMP_INCOMPLETE 0xFFFBFFF0u    /* a field runs past the bytes */
#define METADATA_DUMP_MALFORMED VORN_ERR_BUFFER_UNDERFLOW     /* a section's end is wrong */
#define METADATA_DUMP_INVALID_DATA VORN_ERR_INVALID_DATA  /* a dumper given another section */
#define METADATA_DUMP_BAD_NAME VORN_ERR_INVALID_PATH      /* an identity that does not convert */
#define METADATA_DUMP_NO_MEMORY VORN_ERR_OUT_OF_MEMORY

/* Longest section the dump holds while it waits for the rest; a sparse
 * map of 1 TB at 4 KB blocks (32 MB) fits twice over. */
#define METADATA_DUMP_MAX_SECTION (64u * 1024u * 1024u)
/* Room for one identity name as UTF-8, terminator included. */
#define METADATA_DUMP_NAME_BUFFER 1024u

/* Dumps the sections of one block. 0, also when the block ends inside a
 * section (held for the next call) or on a malformed section (the rest of
 * the block is dropped); METADATA_DUMP_NO_MEMORY when the bytes cannot be
 * held or a name cannot be kept. A null block or length 0 does nothing. */
uint32_t MetadataDump(const void *data, uint32_t length);

/* Ends the run: frees the current data-set name and any section still
 * held, and forgets the stream position, so the next call starts afresh. */
void ReleaseDumpName(void);

/* Encodes the 16-bit units at `in` (little-endian, at most `units`, ended
 * early by a 0 unit) as UTF-8 into out: below 0x80 one byte, below 0x800
 * two, a surrogate pair four, others three. Output stops before it would pass size - 1 bytes; a
 * terminating 0 is always written (size > 0). The bytes written without
 * the terminator, or -1 when the input did not fit or in, out or size is
 * missing. */
int32_t Utf16ToUtf8(const void *in, size_t units, char *out, size_t size);

/* "- file: \"path\"" for a path beginning with '/', else "- file: '...'"
 * through PrintQuoted; a null path prints as empty. */
void PrintFileLine(const char *path);
/* The text with every ' doubled. */
void PrintQuoted(const char *text);
/* One identity line "  label: ..." for a name of `length` bytes of 16-bit
 * units: quoted when the label is not "trustee" or the name holds '=' or
 * '[' (a name with '=' has its '.' shown as ','). 0 when printed;
 * METADATA_DUMP_BAD_NAME when the name does not convert (nothing printed);
 * METADATA_DUMP_NO_MEMORY. */
uint32_t PrintIdentity(const void *value, size_t length, const char *label);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* CLIENTKIT_INCLUDE_CLIENT_METADATA_DUMP_H_ */
