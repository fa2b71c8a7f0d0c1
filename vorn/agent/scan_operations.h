// scan_operations.h: the engine's side of a backup scan (start, step, end,
// skip the rest of a directory, resume after a failover, measure in
// advance) and what its two source files share.
//
// The operations own no records: each scan is a backup JobRecord in the
// connection's job list, whose two buffers (ScanInformation and the engine
// name list) are handed to the engine and stay valid until the next step of
// the same scan or the end of the job. All work on a job, its deletion
// included, happens while the operation still holds its use of the
// connection, so a concurrent release never frees the connection under it.

#ifndef VORN_AGENT_SCAN_OPERATIONS_H_
#define VORN_AGENT_SCAN_OPERATIONS_H_

#include <stdint.h>

#include "backup_job.h"

struct Connection;

extern "C" {
uint32_t ScanDataSetBegin(uint32_t connection, void *resourceList, void *scanControl,
                          void *selectionList, uint32_t *sequence, ScanInformation **scanInfo,
                          void **dataSetNames);
uint32_t ScanNextDataSet(uint32_t connection, uint32_t *sequence, ScanInformation **scanInfo,
                         void **dataSetNames);
uint32_t ScanDataSetEnd(uint32_t connection, uint32_t *sequence, ScanInformation **scanInfo,
                        void **dataSetNames);
uint32_t ReturnToParent(uint32_t connection, uint32_t *sequence);
uint32_t ScanDataSetContinue(uint32_t connection, void *resourceList, void *scanControl,
                             void *selectionList, void *cursorList, uint32_t *sequence,
                             ScanInformation **scanInfo, void **dataSetNames);
uint32_t PreScanSize(uint32_t connection, void *resourceList, void *selectionList,
                     uint64_t *totalSize);
}

namespace scanops {

// Which log a log job serves (index into JobRecord.logJobs), or -1.
int32_t LogJobKind(const JobRecord *job);

// The name lists an engine passes in, converted for a Talvex-emulation
// connection (direction 1) and freed when this goes out of scope; for any
// other connection the caller's lists are used as they are.
class IncomingLists {
 public:
  explicit IncomingLists(const Connection *connection);
  ~IncomingLists();
  IncomingLists(const IncomingLists &) = delete;
  IncomingLists &operator=(const IncomingLists &) = delete;
  // Converts one list in place of the pointer (null stays null): 0 or the
  // conversion's code.
  uint32_t Take(void **list);

 private:
  bool emulation_;
  void *owned_[3] = {nullptr, nullptr, nullptr};
  uint32_t count_ = 0;
};

// A backup job for the lists, inserted into the connection's job list; the
// scan control is read as the 64-byte record it is. NULL with *code set
// (VORN_ERR_OUT_OF_MEMORY when the creation gave none).
JobRecord *CreateScanJob(Connection *connection, void *resourceList, void *scanControl,
                         void *selectionList, uint32_t *code);
// The backup job of a sequence number, or NULL.
JobRecord *FindScanJob(Connection *connection, uint32_t sequence);
// Removes and destroys the job (its workers stopped first).
void DeleteScanJob(Connection *connection, JobRecord *job);

// After a successful step: for a Talvex-emulation connection, converts the
// job's name buffer for the engine (direction 0) in place; then hands out
// the two buffers where the caller asked for them. 0 or the conversion's
// code (the outputs are then left untouched).
uint32_t HandOut(Connection *connection, JobRecord *job, ScanInformation **scanInfo,
                 void **dataSetNames);
// After a failed or final step: clears the caller's pointers (the job's
// buffers go with the job).
void DropOutputs(JobRecord *job, ScanInformation **scanInfo, void **dataSetNames);

// ScanDataSetBegin's work on an entered connection: converts the incoming
// lists of a Talvex-emulation connection, creates the job, serves a log
// job, or takes the first data set on the caller's thread; a failure
// deletes the job. 0 or a code.
uint32_t BeginScanInFrame(Connection *connection, void *resourceList, void *scanControl,
                          void *selectionList, uint32_t *sequence, ScanInformation **scanInfo,
                          void **dataSetNames);

// The OUT trace lines of a step ("OUT: seq=..." and the scan information).
void TraceOut(const char *function, uint32_t sequence, const void *names,
              const ScanInformation *scanInfo);
// The 64-bit primary data stream size of a scan information.
uint64_t PrimarySize(const ScanInformation *scanInfo);

}  // namespace scanops

#endif  // VORN_AGENT_SCAN_OPERATIONS_H_
