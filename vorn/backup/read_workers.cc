// read_workers.cc: the read workers of a backup job, which fill the buffers
// of opened data sets with their SIDF stream ahead of the engine, and their
// start.
//
// A worker takes a piece and queues its empty buffer under the job mutex
// (so each data set's queue keeps the stream's order), then writes the
// sections before the data, reads the data and writes the sections after
// it with no lock held, and marks the buffer complete under the data-set
// lock. The worker whose piece leaves a completed data set with no other
// reader releases its stream locks (or its mail database's lock): it keeps
// its place among the readers until then, so a close cannot take the data
// set away meanwhile.
//
// The bytes a job reads ahead of its engine are bounded (ReadAheadRoom): a
// worker takes a piece only while it fits below the job's bound, counting
// the pieces being filled at their planned size and complete buffers at
// their capacity until the engine's read frees them. Past the bound only
// the data set the engine waits for with nothing buffered gets a piece, so
// the engine is never held up by buffers of the data sets after its own.
//
// Waits are one-second rounds that re-test their condition, so a post that
// went to another worker, a paused read gate or a job being destroyed
// never leaves a worker asleep for ever.

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "agent_globals.h"
#include "backup_job.h"
#include "backup_unit_calls.h"
#include "debug_log.h"
#include "krvut_time.h"
#include "quillpost.h"
#include "sidf_plan.h"
#include "sized_alloc.h"
#include "thread_pool.h"
#include "tracked_lock.h"
#include "vorn_error.h"
#include "zinfo.h"

namespace {

constexpr uint32_t kScanNoDataStreams = 0x1000u;
constexpr uint32_t kScanNoRecall = 0x2000u;
constexpr uint32_t kOpenNoDataStreams = 0x100u;
constexpr uint32_t kOpenNoRecall = 0x20000u;
constexpr uint32_t kStreamNotRead = 0x20u;  // a stream flags word of exactly this
constexpr uint16_t kNoDataStreams = 0x1u;   // the entry word and the link record's flags
constexpr uint32_t kMailInfoSize = 1588;
constexpr uint32_t kPolicyRounds = 10;
constexpr uint32_t kEndsDataSet = SIDF_PLAN_DSET_TRAILER;

struct Piece {
  DataSetRecord *dataSet = nullptr;
  uint64_t offset = 0;
  uint32_t streamIndex = 0;
  uint32_t stateFlags = 0;
  uint32_t length = 0;
  uint64_t firstPiece = 0;
  uint32_t plan = 0;      // SIDF plan of the piece
  uint32_t reserve = 0;   // bytes its sections need
  uint32_t charge = 0;    // bytes counted in the job's read-ahead while it is filled
};

// The sections a piece may carry besides its data (a sparse map aside):
// the data-set header with the characteristics, a stream header and
// trailer, the data-set trailer.
constexpr uint64_t kPieceSections = SIDF_RESERVE_FIRST_PIECE + SIDF_RESERVE_STREAM_HEADER +
                                    SIDF_RESERVE_STREAM_TRAILER + SIDF_RESERVE_DSET_TRAILER;

// Adds delta (two's complement for less) to the job's read-ahead bytes and
// keeps their peak.
void ChargeReadAhead(JobRecord *job, uint64_t delta) {
  const uint64_t now = __atomic_add_fetch(&job->readAheadBytes, delta, __ATOMIC_RELAXED);
  uint64_t peak = __atomic_load_n(&job->readAheadPeak, __ATOMIC_RELAXED);
  while (now > peak && !__atomic_compare_exchange_n(&job->readAheadPeak, &peak, now, true,
                                                    __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

// Step e's bound on the bytes read ahead of the engine (job mutex held):
// whether one more piece of the largest size fits below the job's bound
// with room left for one piece of the data set the engine waits for, which
// alone may pass a full bound (so the bound never stalls the engine).
bool ReadAheadRoom(const JobRecord *job) {
  const uint64_t piece = (job->readBufferSize != 0 ? job->readBufferSize
                                                   : READ_DEFAULT_BUFFER_SIZE) +
                         kPieceSections;
  const uint64_t limit = CacheManager_ReadAheadLimit(job->readBufferSize);
  const uint64_t held = __atomic_load_n(&job->readAheadBytes, __ATOMIC_RELAXED);
  return held + 2 * piece <= limit;
}

uint32_t ScanTypeOf(const JobRecord *job) {
  return job->scanControl != nullptr ? job->scanControl->scanType : 0;
}

ScanControl ScanControlOf(const JobRecord *job) {
  ScanControl control{};
  if (job->scanControl != nullptr) control = *job->scanControl;
  return control;
}

bool CrcJob(const JobRecord *job) {
  return job->scanControl != nullptr && job->scanControl->generateCRC != 0;
}

// The piece's SIDF plan, under the job mutex: the stream's cut state that
// the plan reads moves only under it. 0.
uint32_t PlanPiece(const JobRecord *job, Piece *piece) {
  piece->reserve = SIDF_GetSIDFFlagsAndSize(piece->dataSet, piece->offset, piece->firstPiece,
                                            piece->streamIndex, piece->stateFlags, piece->length,
                                            ScanTypeOf(job), &piece->plan);
  return 0;
}

const FSTable *TableOf(const DataSetRecord *dataSet) {
  return reinterpret_cast<const FSTable *>(dataSet->fsTable);
}

// Steps a and b in one hold of the job mutex: false once the job is no
// longer valid; while reading is paused for a roll-back, wait at the gate.
bool PassGate(JobRecord *job) {
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  if (job->valid == 0) {
    PlainMutex_Unlock(&job->mutex);
    return false;
  }
  if (job->readGate == JOB_READ_GATE_RUN) {
    PlainMutex_Unlock(&job->mutex);
    return true;
  }
  ++job->gateWaiters;
  VORN_DEBUG_PRINT(DBG_WORKERS, 3, "readTheadWiatCount =%d\n", job->gateWaiters);
  for (;;) {
    const bool wait = job->readGate != JOB_READ_GATE_RUN && job->valid != 0;
    PlainMutex_Unlock(&job->mutex);
    if (!wait) break;
    TrackedSemaphore_TimedWait(job->openModeSemaphore, 1, __func__, __LINE__);
    PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  }
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  if (job->gateWaiters > 0) --job->gateWaiters;
  PlainMutex_Unlock(&job->mutex);
  return true;  // step e tests the job again
}

// Step c: the cache policy in one-second rounds. When memory is short the
// engine's own data set still gets a buffer once nothing is buffered for it
// (else later data sets that fill the cache would hold it up for ever).
// Answers 1 to go on, with *starvingOnly set when only that exemption let
// the worker through; waitFirst makes even the first test wait a round.
int32_t PassCachePolicy(JobRecord *job, uint32_t *starvingOnly, bool waitFirst) {
  *starvingOnly = 0;
  for (uint32_t round = 0; round < kPolicyRounds; ++round) {
    if (CacheManager_EnforcePolicyWaits(round == 0 && !waitFirst ? 0 : 1) != 0) return 1;
    PlainMutex_Lock(&job->mutex, __func__, __LINE__);
    const bool starving = JOB_EngineStarving(job) != 0;
    const bool stop = job->valid == 0 || job->readGate != JOB_READ_GATE_RUN;
    PlainMutex_Unlock(&job->mutex);
    if (starving) {
      *starvingOnly = 1;
      return 1;
    }
    if (stop) return 0;
  }
  return 0;
}

// Step h: nothing to read yet; sleep until an open or the queue posts.
// With the read-ahead bound reached, until the engine takes a buffer (or
// waits for one with nothing buffered).
void WaitForData(JobRecord *job, uint32_t JobRecord::*waiters) {
  int32_t wait = TrackedSemaphore_TimedWait(job->readSemaphore, 1, __func__, __LINE__);
  if (wait == 0) return;
  // Timed out: no longer counted, so a later post is not made for it.
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  if (job->*waiters > 0) --(job->*waiters);
  PlainMutex_Unlock(&job->mutex);
}

// Step f for a mail database: lock it before its first piece and take the
// size it has under the lock (job mutex held). 0, VORN_ERR_DATA_SET_IN_USE
// or VORN_ERR_INTERNAL.
uint32_t LockMailDatabase(JobRecord *job, Piece *piece) {
  DataSetRecord *dataSet = piece->dataSet;
  if (job->mailDatabaseJob == 0 || piece->offset != 0 || piece->streamIndex != 0 ||
      piece->firstPiece == 0 || (dataSet->fileHandle.flags & QP_FLAG_VERIFIED_OPEN) == 0)
    return 0;
  const FSTable *table = TableOf(dataSet);
  const uint32_t type = dataSet->openMode & OPEN_MODE_TYPE_MASK;
  const bool tolerated = type == 2 || ((type == 1 || type == 2) && table == &DRAVFSTable);
  uint32_t lock = LockQuillpostDatabase(dataSet);
  if (lock != 0 && !tolerated) return VORN_ERR_DATA_SET_IN_USE;
  uint8_t *info = static_cast<uint8_t *>(MemCalloc(1, kMailInfoSize));
  uint32_t got = info == nullptr || table == nullptr || table->GetInfo == nullptr
                     ? VORN_ERR_INTERNAL
                     : table->GetInfo(&dataSet->fileHandle, ZINFO_MASK_SCAN, kMailInfoSize, info);
  if (got != 0) {
    VORN_DEBUG_PRINT(DBG_WORKERS, 3, "Failed to get data set info. Error=%u\n", got);
    MemFree(info);
    return VORN_ERR_INTERNAL;
  }
  StreamEntry *primary = dataSet->fileHandle.streams;
  if (primary != nullptr) {
    primary->size = reinterpret_cast<const zInfo *>(info)->dataSize;
    JOB_NextStreamPiece(primary, &piece->offset, 1, &piece->length, job->readBufferSize);
  }
  MemFree(info);
  return 0;
}

// Step j's test: whether the piece carries file data of its stream.
bool ReadsData(const JobRecord *job, const DataSetRecord *dataSet, const Piece &piece) {
  const uint32_t index = piece.streamIndex;
  const StreamEntry &stream = dataSet->fileHandle.streams[index];
  const uint32_t scanType = ScanTypeOf(job);
  const uint32_t mode = dataSet->openMode;
  if (dataSet->isDirectory != 0 && index == 0) return false;
  if (index == 0 && ((scanType & kScanNoDataStreams) != 0 || (mode & kOpenNoDataStreams) != 0))
    return false;
  if (stream.kind == kStreamNotRead) return false;
  if ((dataSet->noDataStreams & kNoDataStreams) != 0 ||
      (dataSet->link.flags & kNoDataStreams) != 0)
    return false;
  const bool recall = (mode & kOpenNoRecall) == 0 && (scanType & kScanNoRecall) == 0;
  // Without recall, a file whose data is held remotely sends only what the
  // volume holds: a further stream or attribute that was opened (one held
  // remotely is left unopened) or has its value at hand. Its header is sent
  // with its size either way, so its bytes must follow.
  const bool local = index != 0 && (stream.valueBuffer != nullptr || SIDF_IsStreamOpen(&stream) != 0);
  if (dataSet->remoteData != 0 && !recall && !local) return false;
  // Bytes without a stream header would break the stream for a decoder.
  if (SIDF_StreamHasSections(dataSet, index, piece.stateFlags, scanType) == 0)
    return false;
  return true;
}

// Step j: the file data behind the headers. A stream that gives fewer
// bytes than the piece asked for changed under the read: an error, never a
// short stream.
uint32_t ReadData(JobRecord *job, DataSetRecord *dataSet, ReadBuffer *buffer, const Piece &piece) {
  if (piece.length == 0) return 0;
  if (buffer->capacity - buffer->used < piece.length) {
    uint32_t grown = ReAllocVORNReadBuffer(buffer, buffer->used + piece.length);
    if (grown != 0) return grown;
  }
  const FSTable *table = TableOf(dataSet);
  if (dataSet->fsVersion != FS_TABLE_VERSION || table == nullptr || table->Read == nullptr)
    return VORN_ERR_INTERNAL;
  StreamEntry *stream = &dataSet->fileHandle.streams[piece.streamIndex];
  ReadCursor cursor;
  memcpy(&cursor.handle, &stream->handle, sizeof(cursor.handle));
  cursor.position = piece.offset;
  uint32_t got = 0;
  uint8_t *destination = buffer->data + buffer->used;
  uint32_t result = table->Read(&dataSet->fileHandle, &cursor, piece.length, destination, &got,
                                dataSet->readWord, piece.streamIndex);
  if (got > piece.length) got = piece.length;
  if (result == 0 && got < piece.length) result = VORN_ERR_READ_FILE;
  if (result != 0) return result;
  buffer->used += got;
  if (CrcJob(job)) {
    StreamReadState *state = SIDF_StreamReadState(stream);
    state->crc = QZKRGenerateCRC(got, state->crc, destination);
  }
  return 0;
}

// Steps i and j: the piece's sections and data into its buffer. 0 or the
// first error.
uint32_t FillPiece(JobRecord *job, ReadBuffer *buffer, const Piece &piece) {
  DataSetRecord *dataSet = piece.dataSet;
  const uint32_t *plan = &piece.plan;
  uint32_t size = piece.reserve;
  const bool data = ReadsData(job, dataSet, piece);
  if (data) size += piece.length;
  uint32_t result = AllocVORNReadBuffer(buffer, size != 0 ? size : 1);
  if (result != 0) return result;
  const ScanControl control = ScanControlOf(job);
  result = SIDF_ProcessHeaders(job->connection, buffer, dataSet, *plan, piece.streamIndex,
                               job->singleFile, control);
  if (result != 0) {
    VORN_DEBUG_PRINT(DBG_WORKERS, 3,
                     "SIDF_ProcessHeaders : dSetID : %x : cCode : %x : readIndex : %d : "
                     "sidfFlags : %x\n",
                     dataSet->ringSlot, result, piece.streamIndex, *plan);
    return result;
  }
  if (data) result = ReadData(job, dataSet, buffer, piece);
  if (result != 0) return result;
  const StreamEntry *stream = &dataSet->fileHandle.streams[piece.streamIndex];
  const uint32_t crc =
      CrcJob(job) ? SIDF_StreamReadState(const_cast<StreamEntry *>(stream))->crc : 0;
  return SIDF_ProcessTrailers(job->connection, buffer, dataSet, *plan, crc, control);
}

// Step l: the data set is complete and this worker is its last reader.
void CompleteDataSet(JobRecord *job, DataSetRecord *dataSet, bool failed) {
  FileOrDirHandle &handle = dataSet->fileHandle;
  if (job->mailDatabaseJob != 0 && (handle.flags & QP_FLAG_LOCKED) != 0) {
    // A failed read is no complete transfer: no backup time is recorded.
    if (!failed) {
      handle.flags |= QP_FLAG_COMPLETE;
      handle.activityTime = static_cast<uint32_t>(time(nullptr));
    }
    UnlockQuillpostDatabase(dataSet);
    return;
  }
  uint32_t code = DSET_UnlockDataSetStreams(dataSet);
  if (code != 0) VORN_DEBUG_PRINT(DBG_WORKERS, 3, "DSET_UnlockDataSetStreams failed %x\n", code);
}

// Steps k to m. Returns true when the worker must end (out of memory).
bool FinishPiece(JobRecord *job, DataSetRecord *dataSet, ReadBuffer *buffer, uint32_t plan,
                 uint32_t charge, uint32_t error) {
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  if (error != 0 && dataSet->readError == 0) dataSet->readError = error;
  if (error != 0 || (plan & kEndsDataSet) != 0) dataSet->stateFlags |= DSET_F_READ_COMPLETE;
  if (buffer != nullptr) {
    // Counted at its capacity from now on, until the engine's read frees it
    // (both under this lock).
    buffer->pending = 0;
    ChargeReadAhead(job, static_cast<uint64_t>(buffer->capacity) - charge);
  }
  if ((dataSet->stateFlags & DSET_F_READER_WAITING) != 0)
    TrackedSemaphore_Post(dataSet->readSemaphore, __func__, __LINE__);
  PlainMutex_Unlock(&dataSet->lock);
  // The last reader out of a complete data set completes it, still counted
  // among its readers; the test and the decrement share one hold of the
  // lock, so two workers ending together cannot both pass it by.
  for (bool completed = false;;) {
    PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
    if (!completed && dataSet->activeReaders == 1 &&
        (dataSet->stateFlags & DSET_F_READ_COMPLETE) != 0) {
      const bool failed = dataSet->readError != 0;
      PlainMutex_Unlock(&dataSet->lock);
      CompleteDataSet(job, dataSet, failed);
      completed = true;
      continue;
    }
    if (dataSet->activeReaders > 0) --dataSet->activeReaders;
    PlainMutex_Unlock(&dataSet->lock);
    break;
  }
  return error == VORN_ERR_OUT_OF_MEMORY;
}

void RunReader(JobRecord *job) {
  // Set when the exemption found no piece after all: the next test waits a
  // round instead of spinning.
  bool exemptionMissed = false;
  // The descriptor of a round that found no piece serves the next round.
  struct Spare {
    ReadBuffer *buffer = nullptr;
    ~Spare() { FreeVORNReadBuffer(buffer); }
  } spare;
  for (;;) {
    if (!PassGate(job)) return;                                // a, b
    uint32_t starvingOnly = 0;
    const bool waitFirst = exemptionMissed;
    exemptionMissed = false;
    if (PassCachePolicy(job, &starvingOnly, waitFirst) == 0) continue;  // c
    if (spare.buffer == nullptr) spare.buffer = NewReadBuffer();  // d
    if (spare.buffer == nullptr) return;
    ReadBuffer *buffer = spare.buffer;
    Piece piece;
    uint32_t code = 0, error = 0;
    PlainMutex_Lock(&job->mutex, __func__, __LINE__);          // e
    if (job->readGate != JOB_READ_GATE_RUN || job->valid == 0) {
      PlainMutex_Unlock(&job->mutex);
      continue;
    }
    if (starvingOnly == 0 && !ReadAheadRoom(job)) {
      if (JOB_EngineStarving(job) == 0) {
        ++job->readAheadWaiters;
        PlainMutex_Unlock(&job->mutex);
        WaitForData(job, &JobRecord::readAheadWaiters);
        continue;
      }
      starvingOnly = 1;
    }
    code = JOB_GetNextPiece(job, starvingOnly, &piece.dataSet, &piece.offset, &piece.streamIndex,
                            &piece.stateFlags, &piece.length, &piece.firstPiece);
    if (code == 0) {                                           // f
      error = LockMailDatabase(job, &piece);
      if (error == 0) error = PlanPiece(job, &piece);
      // At most what FillPiece allocates; set right at its end.
      piece.charge = piece.reserve + piece.length != 0 ? piece.reserve + piece.length : 1;
      ChargeReadAhead(job, piece.charge);
      // Queued even when it failed: its error then reaches the engine at
      // this point of the stream.
      DSET_QueueReadBuffer(piece.dataSet, buffer);
      spare.buffer = nullptr;
    } else if (code == VORN_STATUS_NOTHING_TO_READ && starvingOnly == 0) {
      ++job->readersWaiting;                                   // g
    }
    PlainMutex_Unlock(&job->mutex);
    if (code != 0) {                                           // h
      if (code == VORN_ERR_NO_MORE_DATA_SETS) return;
      if (code == VORN_STATUS_NOTHING_TO_READ && starvingOnly == 0)
        WaitForData(job, &JobRecord::readersWaiting);
      exemptionMissed = starvingOnly != 0;
      if (code != VORN_STATUS_NOTHING_TO_READ) VORN_DEBUG_EXIT(code);
      continue;
    }
    if (error != 0) {
      if (error == VORN_ERR_INTERNAL)
        VORN_DEBUG_PRINT(DBG_WORKERS, 3, "%s", "Getting next dataset and its offset failed.\n");
    } else {
      error = FillPiece(job, buffer, piece);                   // i, j
    }
    if (FinishPiece(job, piece.dataSet, buffer, piece.plan, piece.charge, error))  // k to m
      return;
  }
}

}  // namespace

extern "C" {

uint32_t StartJobRead(JobRecord *job) {
  if (job == nullptr || job->mutex == nullptr) return VORN_ERR_INVALID_PARAMETER;
  // One reader for a CRC job, whatever the resource asked for: the stream's
  // CRC is advanced piece by piece in stream order.
  uint32_t workers = job->readThreadsPerJob != 0 ? job->readThreadsPerJob : 1;
  if (CrcJob(job)) workers = 1;
  for (uint32_t i = 0; i < workers; ++i) {
    PlainMutex_Lock(&job->mutex, __func__, __LINE__);
    ++job->activeReaders;
    PlainMutex_Unlock(&job->mutex);
    uint32_t code = vornScheduleWork(vornReadThread, job);
    if (code != 0) {
      PlainMutex_Lock(&job->mutex, __func__, __LINE__);
      --job->activeReaders;
      PlainMutex_Unlock(&job->mutex);
      VORN_DEBUG_PRINT(DBG_WORKERS, 3, "Error occurred while starting Read WTD %d\n", i);
      return code;
    }
  }
  return 0;
}

void *vornReadThread(void *work) {
  auto *record = static_cast<WorkStartRecord *>(work);
  JobRecord *job = record != nullptr ? record->job : nullptr;
  if (job == nullptr) {
    VORN_DEBUG_PRINT(DBG_WORKERS, 3, "%s", "Invalid job supplied to VORN read work to do\n");
    free(record);
    return nullptr;
  }
  struct Connection *connection = job->connection;
  JOB_EnterConnection(connection);
  RunReader(job);
  JOB_LeaveConnection(connection);
  // The job may be destroyed once its count of readers is 0: nothing after
  // this touches it.
  PlainMutex_Lock(&job->mutex, __func__, __LINE__);
  if (job->activeReaders > 0) --job->activeReaders;
  if (job->activeReaders == 0)
    VORN_DEBUG_PRINT(DBG_WORKERS, 3, "Read ahead of the engine: at most %llu bytes, bound %llu\n",
                     static_cast<unsigned long long>(job->readAheadPeak),
                     static_cast<unsigned long long>(
                         CacheManager_ReadAheadLimit(job->readBufferSize)));
  PlainMutex_Unlock(&job->mutex);
  free(record);
  return nullptr;
}

void *vornReadThreadProc(void *work) { return vornReadThread(work); }

}  // extern "C"
