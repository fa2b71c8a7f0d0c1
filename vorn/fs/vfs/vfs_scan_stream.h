// vfs_scan_stream.h: the directory stream of a VFS scan, which examines
// entries a stretch ahead of the scan steps.
//
// A scan step hands out one entry, but what it must know of an entry comes
// from system calls of two identities: the status (fstatat) as the agent,
// the read test (faccessat with AT_EACCESS) as the scanning user. Taking
// the user's identity for each entry cost eight id switches and four group
// calls per entry. The stream therefore reads up to kLookAhead entries of
// the pass the step asks for, takes their status as the agent, and then
// tests all of them in one bracket of the user's identity; the steps hand
// them out in directory order. Nothing else runs under the user's identity,
// and the thread is the agent again before the step returns.
//
// The stream keeps the directory position after the last entry handed out,
// so a step of the other kind (files after directories, without a rewind)
// reads on from there exactly as a stream without look-ahead would.
//
// Thread-safety: one stream is used by one thread at a time (the job's
// scan worker), like the scan context that holds it.

#ifndef VORN_FS_VFS_VFS_SCAN_STREAM_H_
#define VORN_FS_VFS_VFS_SCAN_STREAM_H_

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>

namespace vfs {

// What a pass takes of a directory, and as whom the read test runs.
struct PassChoice {
  bool directories;        // the directory pass (else the file pass)
  uint32_t matchAttributes;// 0x10: names beginning with "." are passed over
  const char *pattern;     // a byte pattern the names must match, or null
  uint32_t userId, groupId;// the scanning user
};

// One entry of a pass, as a step hands it out.
struct ExaminedEntry {
  const char *name;        // valid until the next call on the stream
  struct stat status;      // the entry's own; a link's size is its target's
  bool readable;           // the user may read it (links: always true)
  int failure;             // errno of a status call that failed (the step
                           // fails with it), else 0
};

}  // namespace vfs

// Opaque to everything outside the VFS layer (fs_handle.h names it).
struct VfsScanStream;

namespace vfs {

// Wraps an open directory stream (taken over: closed by CloseScanStream);
// null when memory runs out (the directory stream is closed then).
VfsScanStream *OpenScanStream(DIR *dir);
// Closes the directory; 0, or -1 when closedir failed.
int CloseScanStream(VfsScanStream *stream);
// Back to the first entry; what was read ahead is dropped.
void RewindScanStream(VfsScanStream *stream);
// The descriptor of the directory.
int ScanStreamFd(const VfsScanStream *stream);
// Reads one entry and forgets it (a restore's look-up of one name takes a
// step per entry); false at the end of the directory.
bool ReadOneEntry(VfsScanStream *stream);

// The next entry the pass takes: 1 with *out filled, 0 at the end of the
// directory, -1 when memory ran out (the entry is read again next time).
int NextScanEntry(VfsScanStream *stream, const PassChoice &choice, ExaminedEntry *out);

// What one name of the directory is to a pass, from its status taken as
// the agent: kTake fills out->status (and *testRead when the pass takes
// it only if the user may read it), kFail out->failure. The pattern is
// applied only with usePattern.
enum class Verdict { kPass, kTake, kFail };
Verdict ExamineName(int dirFd, const char *name, const PassChoice &choice, bool usePattern,
                    ExaminedEntry *out, bool *testRead);

// The read test of one name in the directory under the user's identity (the
// agent's own ids need no switch). False when the identity cannot be taken.
bool ReadableByUser(int dirFd, const char *name, uint32_t userId, uint32_t groupId);

}  // namespace vfs

#endif  // VORN_FS_VFS_VFS_SCAN_STREAM_H_
