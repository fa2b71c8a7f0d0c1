// backup_internal.h: what the backup engine's files share: the state of an
// open scan and the start of a scan, from the start name or after a
// checkpoint, used by both the run and the pre-scan.

#ifndef CLIENTKIT_BACKUP_INTERNAL_H_
#define CLIENTKIT_BACKUP_INTERNAL_H_

#include <stdint.h>

#include "client_backup.h"
#include "client_context.h"

namespace backup {

// An open scan. The scan information and names belong to the transport and
// stay valid until the next call of the same scan.
struct ScanState {
  uint32_t sequence = 0;
  ScanInformation *scanInformation = nullptr;
  void *names = nullptr;
  bool open = false;
};

// How a scan was started.
enum class StartResult {
  kAtDataSet,       // open on a data set to back up
  kAfterDataSet,    // open on the checkpoint: go on with the next one
  kNotStarted,      // no checkpoint: the caller begins from the start name
  kFailed,          // a checkpoint problem; the run ends without success
};

// Starts a scan at ctx->checkpointName (set). The continue call is tried
// first; *continueAvailable is cleared when the target does not offer it,
// and the scan then steps to the checkpoint. A checkpoint equal to the
// start name answers kNotStarted. verbose prints what failed (the pre-scan
// prints only the messages of a checkpoint that needs full paths). On
// kFailed *failure holds the failing code (0xFFFFFFFF for a checkpoint
// outside the start name).
StartResult StartAtCheckpoint(ClientContext *ctx, const BackupTargetCalls *calls,
                              ScanState *scan, bool verbose, bool *continueAvailable,
                              uint32_t *failure);

// ScanToCheckpoint on a ScanState.
uint32_t ScanToCheckpointState(ClientContext *ctx, const BackupTargetCalls *calls,
                               ScanState *scan, bool verbose);

// Ends the scan when it is still open.
void EndScan(ClientContext *ctx, const BackupTargetCalls *calls, ScanState *scan);

// The start name of the run, preferably in the context's name space, or
// "" when the list has none. Points into the start name list.
const char *StartName(const ClientContext *ctx);

// Where a scan resumes after a reconnect: the names of the last data set
// completed (a parent's name, a child's name under it) and the name space
// and separators of the scan's names, from which the one-name list for the
// continue call is built.
class ResumePoint {
 public:
  ResumePoint() = default;
  ~ResumePoint();
  ResumePoint(const ResumePoint &) = delete;
  ResumePoint &operator=(const ResumePoint &) = delete;

  // The two name buffers; false when memory runs out.
  bool Allocate();
  // Notes the name space and separators of the first name of `names`, once.
  void Note(const void *names);
  // Remembers a completed data set: a parent's name replaces the parent
  // and empties the child; a child's name replaces the child, and with
  // full paths empties the parent. false when memory runs out.
  bool Remember(const void *names, bool isParent, bool fullPaths);
  bool Empty() const { return parent_[0] == '\0' && child_[0] == '\0'; }
  // A new one-name list of parent and child joined: 0 or the failing code.
  uint32_t BuildList(void **list) const;

 private:
  static bool Store(char **buffer, size_t *capacity, const char *text);

  char *parent_ = nullptr;
  size_t parentCapacity_ = 0;
  char *child_ = nullptr;
  size_t childCapacity_ = 0;
  bool noted_ = false;
  int32_t nameSpace_ = 0;
  uint16_t reverseOrder_ = 0;
  char *volumeSeparator_ = nullptr;
  char *pathSeparator_ = nullptr;
};

}  // namespace backup

#endif  // CLIENTKIT_BACKUP_INTERNAL_H_
