// scan_worker_internal.h: the parts of the scan worker shared between its
// two sources (cycles and resource choice; listing and descent). Internal
// to the backup unit.

#ifndef VORN_BACKUP_SCAN_WORKER_INTERNAL_H_
#define VORN_BACKUP_SCAN_WORKER_INTERNAL_H_

#include <stdint.h>

#include "backup_job.h"

namespace scanworker {

// What a part of the walk asks the cycle loop to do next.
enum class Step {
  kOpen,  // a resource was chosen: open its root listing
  kList,  // list entries of the open listing
  kNext,  // start a new cycle
  kEnd,   // stop the worker (the job is invalid, or the worker must pause)
};

// Step 5: opens the listing of the chosen resource or entered subdirectory.
Step OpenListing(JobRecord *job, uint32_t *result);
// Step 5.5 to 5.10: lists, judges and queues entries, and descends.
Step ListEntries(JobRecord *job, uint32_t *result);
// Frees what the walk allocated in the current scan state's handle and
// scan entry (paths, streams); the listing itself is not touched.
void ReleaseStateHandle(JobRecord *job);
// Unwinds every directory frame of an ended scan, releasing each level.
void ReleaseWalk(JobRecord *job);

}  // namespace scanworker

#endif  // VORN_BACKUP_SCAN_WORKER_INTERNAL_H_
