// read_schedule.cc: which piece of which opened data set a read worker
// fills next, and how a stream is cut into pieces.
//
// Everything here runs under the job mutex (the caller holds it); a data
// set's flags and reader count change under its lock taken after it. The
// read cursor names the data set whose pieces are being handed out, the
// next read start the slot after which the walk looks for the next one.
// Workers may take pieces of at most read-ahead-throttle data sets beyond
// the read cursor while it has its share of readers. Only opened data sets
// are read; every walk stops after one turn of the ring, so counters that
// drifted can stall reading but never hang a worker under the mutex.
//
// A stream's cut (its offset in pieceOffset, sparse position and final-piece
// marker in its read state) moves only here, so pieces of one stream are cut
// in order whatever the number of workers.

#include <string.h>

#include "backup_job.h"
#include "debug_log.h"
#include "sidf_plan.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

constexpr uint32_t kSparse = SIDF_STREAM_FLAG_SPARSE;
constexpr uint32_t kCrcStart = 0xFFFFFFFFu;
constexpr uint32_t kNoBlock = 0xFFFFFFFFu;

uint32_t Next(uint32_t slot) { return slot + 1 < JOB_RING_SLOTS ? slot + 1 : 0; }

uint32_t BufferSizeOf(const JobRecord *job) {
  return job->readBufferSize != 0 ? job->readBufferSize : READ_DEFAULT_BUFFER_SIZE;
}

DataSetRecord *At(const JobRecord *job, uint32_t slot) {
  return slot < JOB_RING_SLOTS ? job->ring[slot] : nullptr;
}

uint32_t Flags(DataSetRecord *dataSet) {
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  uint32_t flags = dataSet->stateFlags;
  PlainMutex_Unlock(&dataSet->lock);
  return flags;
}

bool Opened(DataSetRecord *dataSet) {
  return (Flags(dataSet) & (DSET_F_OPENED | DSET_F_OPENING)) == DSET_F_OPENED;
}

// A failed open of a caching-off job is not in the open count: it is never
// read and never counted done, so the counts stay in step.
bool NotCountedOpen(const JobRecord *job, DataSetRecord *dataSet) {
  if (job->cachingOff == 0) return false;
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  const bool failed = (dataSet->stateFlags & DSET_F_OPENED) != 0 && dataSet->openError != 0;
  PlainMutex_Unlock(&dataSet->lock);
  return failed;
}

uint32_t ActiveReaders(DataSetRecord *dataSet) {
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  uint32_t readers = dataSet->activeReaders;
  PlainMutex_Unlock(&dataSet->lock);
  return readers;
}

uint32_t ReadErrorOf(DataSetRecord *dataSet) {
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  uint32_t error = dataSet->readError != 0 ? dataSet->readError : dataSet->openError;
  PlainMutex_Unlock(&dataSet->lock);
  return error;
}

uint32_t StreamTotal(const DataSetRecord *dataSet) {
  const FileOrDirHandle &handle = dataSet->fileHandle;
  return handle.streams != nullptr ? handle.streamCount + handle.eaCount : 0;
}

// Bits of the sparse map: block n in byte n / 8, bit 1 << (n % 8).
bool TestBit(const StreamEntry *stream, uint64_t block) {
  if (stream->sparseMap == nullptr || block >= stream->mapLength * 8) return false;
  return (stream->sparseMap[block / 8] & (1u << (block % 8))) != 0;
}

uint32_t FindFirstSet(const StreamEntry *stream, uint64_t from) {
  const uint64_t bits = stream->sparseMap != nullptr ? stream->mapLength * 8 : 0;
  for (uint64_t block = from; block < bits && block < kNoBlock; ++block) {
    if ((block % 8) == 0 && stream->sparseMap[block / 8] == 0) {
      block += 7;  // a whole empty byte
      continue;
    }
    if (TestBit(stream, block)) return static_cast<uint32_t>(block);
  }
  return kNoBlock;
}

bool IsSparse(const StreamEntry *stream) {
  return (stream->kind & kSparse) != 0 && stream->sparseMap != nullptr && stream->blockSize != 0;
}

// Several blocks per piece: runs of allocated blocks up to the buffer size.
void CutSmallBlocks(StreamEntry *stream, StreamReadState *state, uint64_t *offset,
                    uint32_t *length, uint32_t bufferSize) {
  const uint64_t blockSize = stream->blockSize;
  uint64_t wanted = bufferSize;
  uint64_t cut = 0;
  if (state->runLeft == 0) {
    uint32_t block = FindFirstSet(stream, state->currentBlock);
    if (block == kNoBlock) {
      *offset = stream->size + 1;
      *length = 0;
      return;
    }
    state->currentBlock = block;
    *offset = block * blockSize;
  } else {
    *offset = state->currentBlock * blockSize - state->runLeft;
    cut = state->runLeft;
    wanted = bufferSize > state->runLeft ? bufferSize - state->runLeft : 0;
    state->runLeft = 0;
    if (!TestBit(stream, state->currentBlock) || wanted == 0) {
      *length = static_cast<uint32_t>(cut);
      return;
    }
  }
  const uint64_t most = (wanted + blockSize - 1) / blockSize;
  uint64_t blocks = 0;
  while (blocks < most && TestBit(stream, state->currentBlock + blocks)) ++blocks;
  state->currentBlock += static_cast<uint32_t>(blocks);
  if (blocks < most) {
    cut += blocks * blockSize;
  } else {
    cut += wanted;
    state->runLeft = blocks * blockSize - wanted;
  }
  *length = static_cast<uint32_t>(cut);
}

// One block spans several pieces.
void CutLargeBlocks(StreamEntry *stream, StreamReadState *state, uint64_t *offset,
                    uint32_t *length, uint32_t bufferSize) {
  const uint64_t blockSize = stream->blockSize;
  if (state->runLeft == 0) {
    uint32_t block = FindFirstSet(stream, static_cast<uint64_t>(state->currentBlock) + 1);
    if (block == kNoBlock) {
      *offset = stream->size + 1;
      *length = 0;
      return;
    }
    state->currentBlock = block;
    *offset = block * blockSize;
    *length = bufferSize;
    state->runLeft = blockSize - bufferSize;
    return;
  }
  uint64_t cut = state->runLeft < bufferSize ? state->runLeft : bufferSize;
  *offset = (static_cast<uint64_t>(state->currentBlock) + 1) * blockSize - state->runLeft;
  state->runLeft -= cut;
  if (cut < bufferSize && TestBit(stream, static_cast<uint64_t>(state->currentBlock) + 1)) {
    ++state->currentBlock;
    const uint64_t extension = bufferSize - cut;
    cut = bufferSize;
    state->runLeft = blockSize - extension;
  }
  *length = static_cast<uint32_t>(cut);
}

void CutSparse(StreamEntry *stream, uint64_t *offset, uint64_t firstPiece, uint32_t *length,
               uint32_t bufferSize) {
  StreamReadState *state = SIDF_StreamReadState(stream);
  const bool small = stream->blockSize < bufferSize;
  if (firstPiece != 0) {
    state->runLeft = 0;
    state->finalPiece = 0;
    state->finalOffset = 0;
    state->currentBlock = 0;
    if (small) {
      CutSmallBlocks(stream, state, offset, length, bufferSize);
    } else {
      // The first allocated block, left whole for the cut of a remainder.
      uint32_t block = FindFirstSet(stream, 0);
      if (block == kNoBlock) {
        *offset = stream->size + 1;
        *length = 0;
        return;
      }
      state->currentBlock = block;
      state->runLeft = stream->blockSize;
      CutLargeBlocks(stream, state, offset, length, bufferSize);
    }
  } else if (small) {
    CutSmallBlocks(stream, state, offset, length, bufferSize);
  } else {
    CutLargeBlocks(stream, state, offset, length, bufferSize);
  }
  const bool finished = *offset == stream->size + 1;
  if (!finished && state->runLeft == 0 && state->finalPiece == 0) {
    const uint64_t from = small ? state->currentBlock : static_cast<uint64_t>(state->currentBlock) + 1;
    if (FindFirstSet(stream, from) == kNoBlock) {
      state->finalPiece = 1;
      state->finalOffset = *offset;
    }
  }
  if (!finished && *offset + *length > stream->size)
    *length = *offset < stream->size ? static_cast<uint32_t>(stream->size - *offset) : 0;
}

// Marks the data set as having every piece handed out (job mutex held).
void FinishDataSet(JobRecord *job, DataSetRecord *dataSet) {
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  const bool counted = dataSet->readDone == 0;
  dataSet->readDone = 1;
  // Without a reader left to write the end, nobody would mark it: the
  // engine is told instead of waiting for ever.
  if (dataSet->activeReaders == 0 && (dataSet->stateFlags & DSET_F_READ_COMPLETE) == 0) {
    if (dataSet->readError == 0)
      dataSet->readError = dataSet->openError != 0 ? dataSet->openError : VORN_ERR_INTERNAL;
    dataSet->stateFlags |= DSET_F_READ_COMPLETE;
    if ((dataSet->stateFlags & DSET_F_READER_WAITING) != 0)
      TrackedSemaphore_Post(dataSet->readSemaphore, __func__, __LINE__);
  }
  PlainMutex_Unlock(&dataSet->lock);
  if (counted) ++job->doneCount;
}

// After the data set at the read cursor was finished: the walk goes on
// after it (or from the cursor a roll-back left pending).
void AdvanceNextStart(JobRecord *job) {
  if (job->pendingCursor != JOB_CURSOR_NONE) {
    job->nextStart = job->pendingCursor;
    job->pendingCursor = JOB_CURSOR_NONE;
  } else {
    job->nextStart = job->readCursor;
  }
  job->readCursor = JOB_CURSOR_NONE;
}

// The first piece of a stream; a new stream's CRC starts afresh.
void CutFirst(JobRecord *job, DataSetRecord *dataSet, uint32_t index, uint64_t *offset,
              uint32_t *length) {
  StreamEntry *stream = &dataSet->fileHandle.streams[index];
  SIDF_StreamReadState(stream)->crc = kCrcStart;
  dataSet->streamIndex = index;
  JOB_NextStreamPiece(stream, offset, 1, length, BufferSizeOf(job));
  dataSet->pieceOffset = *offset;
}

struct Piece {
  DataSetRecord *dataSet;
  uint64_t offset;
  uint32_t streamIndex;
  uint32_t length;
  uint64_t firstPiece;
};

// Starts a data set: the first piece of stream 0 (false when it has no
// streams to read and was finished instead).
bool StartDataSet(JobRecord *job, DataSetRecord *dataSet, Piece *piece) {
  if (StreamTotal(dataSet) == 0) {
    FinishDataSet(job, dataSet);
    return false;
  }
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  dataSet->readStarted = 1;
  dataSet->stateFlags = (dataSet->stateFlags & ~DSET_F_EXTRA_STREAMS) | DSET_F_DATA_STREAMS;
  PlainMutex_Unlock(&dataSet->lock);
  if (dataSet->fileHandle.streamCount == 0) {
    // Only extended attributes: they are the data set's first streams.
    PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
    dataSet->stateFlags = (dataSet->stateFlags & ~DSET_F_DATA_STREAMS) | DSET_F_EXTRA_STREAMS;
    PlainMutex_Unlock(&dataSet->lock);
  }
  piece->dataSet = dataSet;
  piece->streamIndex = 0;
  piece->firstPiece = 1;
  CutFirst(job, dataSet, 0, &piece->offset, &piece->length);
  return true;
}

// The next piece of a started data set; false when it has none left (it is
// then finished).
bool NextPiece(JobRecord *job, DataSetRecord *dataSet, Piece *piece) {
  const uint32_t total = StreamTotal(dataSet);
  uint32_t index = dataSet->streamIndex;
  if (ReadErrorOf(dataSet) == 0 && index < total) {
    StreamEntry *stream = &dataSet->fileHandle.streams[index];
    uint64_t offset = dataSet->pieceOffset;
    uint32_t length = 0;
    JOB_NextStreamPiece(stream, &offset, 0, &length, BufferSizeOf(job));
    if (offset < stream->size) {
      dataSet->pieceOffset = offset;
      *piece = {dataSet, offset, index, length, 0};
      return true;
    }
    if (++index < total) {
      if (index >= dataSet->fileHandle.streamCount) {
        PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
        dataSet->stateFlags = (dataSet->stateFlags & ~DSET_F_DATA_STREAMS) | DSET_F_EXTRA_STREAMS;
        PlainMutex_Unlock(&dataSet->lock);
      }
      *piece = {dataSet, 0, index, 0, 1};
      CutFirst(job, dataSet, index, &piece->offset, &piece->length);
      return true;
    }
  }
  dataSet->streamIndex = total;
  FinishDataSet(job, dataSet);
  return false;
}

// The data set the walk reaches from the next read start: the first slot
// holding a data set whose read is not done. NULL when there is none in
// one turn, or when that data set is not opened yet (it is read once it
// is). *slot is where it was found.
DataSetRecord *StepToCandidate(JobRecord *job, uint32_t *slot, bool moveStart) {
  uint32_t at = job->nextStart != JOB_CURSOR_NONE ? job->nextStart % JOB_RING_SLOTS
                                                  : JOB_RING_SLOTS - 1;
  for (uint32_t step = 0; step < JOB_RING_SLOTS; ++step) {
    at = Next(at);
    DataSetRecord *dataSet = At(job, at);
    if (dataSet == nullptr || dataSet->readDone != 0 || NotCountedOpen(job, dataSet)) {
      if (moveStart) job->nextStart = at;
      continue;
    }
    if (!Opened(dataSet)) return nullptr;
    *slot = at;
    return dataSet;
  }
  return nullptr;
}

bool Starving(DataSetRecord *dataSet) {
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  const bool starving = (dataSet->stateFlags & DSET_F_ENGINE_OPEN) != 0 &&
                        (dataSet->stateFlags & DSET_F_READ_COMPLETE) == 0 &&
                        dataSet->queueHead == nullptr && dataSet->readDone == 0;
  PlainMutex_Unlock(&dataSet->lock);
  return starving;
}

// The look-ahead: while the candidate has its share of readers, later
// opened data sets (at most read-ahead-throttle of them) may be read.
DataSetRecord *ChooseAhead(JobRecord *job, DataSetRecord *current) {
  const uint32_t share = job->readThreadsPerDataSet;
  if (ActiveReaders(current) < share || job->pendingCursor != JOB_CURSOR_NONE) return current;
  const uint32_t unfinished = job->openCount > job->doneCount ? job->openCount - job->doneCount : 0;
  uint32_t at = job->readCursor % JOB_RING_SLOTS;
  DataSetRecord *candidate = current;
  for (uint32_t passed = 0, considered = 0;
       ActiveReaders(candidate) >= share && passed < unfinished &&
       considered < job->readAheadThrottle && passed < JOB_RING_SLOTS;) {
    at = Next(at);
    ++passed;
    DataSetRecord *dataSet = At(job, at);
    if (dataSet == nullptr || dataSet->readDone != 0 || NotCountedOpen(job, dataSet)) continue;
    if (!Opened(dataSet)) break;  // later data sets wait for their open too
    candidate = dataSet;
    ++considered;
  }
  return ActiveReaders(candidate) < share ? candidate : current;
}

// The piece, and the data set's reader count raised for it.
uint32_t Answer(const Piece &piece, DataSetRecord **dataSet, uint64_t *offset,
                uint32_t *streamIndex, uint32_t *stateFlags, uint32_t *pieceLength,
                uint64_t *firstPiece) {
  PlainMutex_Lock(&piece.dataSet->lock, __func__, __LINE__);
  ++piece.dataSet->activeReaders;
  *stateFlags = piece.dataSet->stateFlags;
  PlainMutex_Unlock(&piece.dataSet->lock);
  *dataSet = piece.dataSet;
  *offset = piece.offset;
  *streamIndex = piece.streamIndex;
  *pieceLength = piece.length;
  *firstPiece = piece.firstPiece;
  return 0;
}

}  // namespace

extern "C" {

void JOB_NextStreamPiece(StreamEntry *stream, uint64_t *offset, uint64_t firstPiece,
                         uint32_t *length, uint32_t bufferSize) {
  if (stream == nullptr || offset == nullptr || length == nullptr) return;
  if (bufferSize == 0) bufferSize = READ_DEFAULT_BUFFER_SIZE;
  if (IsSparse(stream)) {
    CutSparse(stream, offset, firstPiece, length, bufferSize);
    return;
  }
  if (firstPiece != 0)
    *offset = 0;
  else
    *offset += bufferSize;
  // Never past the size the stream header announces: a file that grew
  // while it was read would otherwise carry more bytes than declared.
  const uint64_t size = stream->size;
  *length = *offset >= size ? 0
            : size - *offset < bufferSize ? static_cast<uint32_t>(size - *offset)
                                          : bufferSize;
}

int32_t JOB_EngineStarving(JobRecord *job) {
  if (job == nullptr) return 0;
  // The first data set that still has pieces to hand out; the ones before
  // it have all their buffers (complete or being filled).
  uint32_t at = job->readCursor != JOB_CURSOR_NONE
                    ? (job->readCursor % JOB_RING_SLOTS + JOB_RING_SLOTS - 1) % JOB_RING_SLOTS
                : job->nextStart != JOB_CURSOR_NONE ? job->nextStart % JOB_RING_SLOTS
                                                    : JOB_RING_SLOTS - 1;
  for (uint32_t step = 0; step < JOB_RING_SLOTS; ++step) {
    at = Next(at);
    DataSetRecord *dataSet = At(job, at);
    if (dataSet == nullptr || dataSet->readDone != 0 || NotCountedOpen(job, dataSet) ||
        (Flags(dataSet) & DSET_F_READ_COMPLETE) != 0)
      continue;
    if (!Opened(dataSet)) return 0;
    return Starving(dataSet) ? 1 : 0;
  }
  return 0;
}

uint32_t JOB_GetNextPiece(JobRecord *job, uint32_t starvingOnly, DataSetRecord **dataSet,
                          uint64_t *offset, uint32_t *streamIndex, uint32_t *stateFlags,
                          uint32_t *pieceLength, uint64_t *firstPiece) {
  if (job == nullptr || dataSet == nullptr || offset == nullptr || streamIndex == nullptr ||
      stateFlags == nullptr || pieceLength == nullptr || firstPiece == nullptr)
    return VORN_ERR_INVALID_PARAMETER;
  *dataSet = nullptr;
  // Each round finishes one data set or answers; two turns of the ring
  // cover every slot twice.
  for (uint32_t round = 0; round < 2 * JOB_RING_SLOTS + 2; ++round) {
    if (job->openCount <= job->doneCount) {
      if (job->scanEnded != 0 && job->occupied <= job->openCount) return VORN_ERR_NO_MORE_DATA_SETS;
      job->readCursor = JOB_CURSOR_NONE;
      return VORN_STATUS_NOTHING_TO_READ;
    }
    DataSetRecord *current = At(job, job->readCursor);
    bool stepped = false;
    if (current != nullptr && current->readDone == 0 && !Opened(current)) {
      // Put back by a roll-back: it is read again once it is opened again.
      return VORN_STATUS_NOTHING_TO_READ;
    }
    if (current == nullptr || current->readDone != 0 || NotCountedOpen(job, current)) {
      uint32_t slot = 0;
      current = StepToCandidate(job, &slot, true);
      if (current == nullptr) {
        job->readCursor = JOB_CURSOR_NONE;
        return VORN_STATUS_NOTHING_TO_READ;
      }
      job->readCursor = slot;
      stepped = true;
    }
    Piece piece{};
    if (stepped) {
      if (ReadErrorOf(current) != 0) {
        FinishDataSet(job, current);
        PlainMutex_Lock(&current->lock, __func__, __LINE__);
        current->stateFlags |= DSET_F_READ_COMPLETE;
        PlainMutex_Unlock(&current->lock);
        AdvanceNextStart(job);
        continue;
      }
      if (current->readStarted == 0) {
        if (starvingOnly != 0 && !Starving(current)) return VORN_STATUS_NOTHING_TO_READ;
        if (StartDataSet(job, current, &piece))
          return Answer(piece, dataSet, offset, streamIndex, stateFlags, pieceLength, firstPiece);
        AdvanceNextStart(job);
        continue;
      }
    }
    DataSetRecord *chosen = starvingOnly != 0 ? current : ChooseAhead(job, current);
    // A data set marked complete has no piece left: it is finished below
    // and the walk goes on to the one the engine waits for.
    if (starvingOnly != 0 && (Flags(chosen) & DSET_F_READ_COMPLETE) == 0 && !Starving(chosen))
      return VORN_STATUS_NOTHING_TO_READ;
    if (chosen->readStarted == 0) {
      if (ReadErrorOf(chosen) != 0) {
        FinishDataSet(job, chosen);
        PlainMutex_Lock(&chosen->lock, __func__, __LINE__);
        chosen->stateFlags |= DSET_F_READ_COMPLETE;
        PlainMutex_Unlock(&chosen->lock);
        continue;
      }
      if (StartDataSet(job, chosen, &piece))
        return Answer(piece, dataSet, offset, streamIndex, stateFlags, pieceLength, firstPiece);
      continue;
    }
    if (NextPiece(job, chosen, &piece))
      return Answer(piece, dataSet, offset, streamIndex, stateFlags, pieceLength, firstPiece);
    if (chosen == current) AdvanceNextStart(job);
  }
  return VORN_STATUS_NOTHING_TO_READ;
}

uint32_t JOB_GetNextDSetAndOffset(JobRecord *job, DataSetRecord **dataSet, uint64_t *offset,
                                  uint32_t *streamIndex, uint32_t *stateFlags,
                                  uint32_t *pieceLength, uint64_t *firstPiece) {
  return JOB_GetNextPiece(job, 0, dataSet, offset, streamIndex, stateFlags, pieceLength,
                          firstPiece);
}

}  // extern "C"
