// sidf_read_plan.cc: which sections one read piece carries and how many
// bytes to reserve for them.
//
// A stream's header and its trailer are decided by one rule
// (SIDF_StreamHasSections), so a stream never gets a trailer without its
// header: the decoder frames the raw data between them by the header's
// DATA_STREAM_SIZE, and a lone trailer would misframe the rest.

#include <cstdint>
#include <cstring>

#include "sidf_plan.h"
#include "vorn_error.h"

namespace {

uint32_t OpenModeOf(const DataSetRecord *dataSet) {
  return dataSet->openMode == OPEN_MODE_UNSET ? 0 : dataSet->openMode;
}

bool DataStreamsExcluded(const DataSetRecord *dataSet, uint32_t scanType) {
  return (scanType & SIDF_SCAN_EXCLUDE_DATA_STREAMS) != 0 ||
         (OpenModeOf(dataSet) & SIDF_OPEN_EXCLUDE_DATA_STREAMS) != 0;
}

bool SecondaryStorageExcluded(const DataSetRecord *dataSet, uint32_t scanType) {
  return (scanType & SIDF_SCAN_EXCLUDE_SECONDARY_STORAGE) != 0 ||
         (OpenModeOf(dataSet) & SIDF_OPEN_EXCLUDE_SECONDARY_STORAGE) != 0;
}

// The entry's own no-data word, or a later name of a hard-linked file
// whose data streams were dropped (its link flag 0x1).
bool NoDataSent(const DataSetRecord *dataSet) {
  return (dataSet->noDataStreams & 0x1u) != 0 || (dataSet->link.flags & 0x1u) != 0;
}

uint32_t TotalStreams(const DataSetRecord *dataSet) {
  return dataSet->fileHandle.streamCount + dataSet->fileHandle.eaCount;
}

const StreamEntry *StreamAt(const DataSetRecord *dataSet, uint32_t index) {
  if (dataSet->fileHandle.streams == nullptr || index >= TotalStreams(dataSet)) return nullptr;
  return &dataSet->fileHandle.streams[index];
}

// The stream header a first piece carries (0 for none).
uint32_t StreamHeaderBit(const DataSetRecord *dataSet, uint32_t index, uint32_t stateFlags,
                         uint32_t scanType) {
  const StreamEntry *stream = StreamAt(dataSet, index);
  if (dataSet->isDirectory != 0 && index == 0) return 0;
  if (dataSet->serverSpecific != 0) return SIDF_PLAN_SSI_HEADER;
  const bool remote = dataSet->remoteData != 0;
  const bool open = stream != nullptr && SIDF_IsStreamOpen(stream) != 0;
  if ((stateFlags & DSET_F_DATA_STREAMS) != 0 && !DataStreamsExcluded(dataSet, scanType)) {
    if (NoDataSent(dataSet)) return 0;
    const uint32_t flags = stream != nullptr ? stream->kind : 0;
    if ((flags & SIDF_STREAM_FLAG_COMPRESSED) != 0) return SIDF_PLAN_COMPRESSED_HEADER;
    if ((flags & SIDF_STREAM_FLAG_SPARSE) != 0) return SIDF_PLAN_SPARSE_HEADER;
    const bool secondaryExcluded = SecondaryStorageExcluded(dataSet, scanType);
    if (index > 0 && remote) return secondaryExcluded && !open ? 0 : SIDF_PLAN_REMOTE_HEADER;
    return remote && secondaryExcluded ? 0 : SIDF_PLAN_DATA_HEADER;
  }
  if ((stateFlags & DSET_F_EXTRA_STREAMS) != 0) return remote && !open ? 0 : SIDF_PLAN_EA_HEADER;
  return 0;
}

uint32_t TrailerBitFor(uint32_t headerBit) {
  switch (headerBit) {
    case 0: return 0;
    case SIDF_PLAN_SSI_HEADER: return SIDF_PLAN_SSI_TRAILER;
    case SIDF_PLAN_EA_HEADER: return SIDF_PLAN_EA_TRAILER;
    default: return SIDF_PLAN_DATA_TRAILER;
  }
}

uint32_t AddSaturating(uint32_t a, uint64_t b) {
  const uint64_t sum = a + b;
  return sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
}

}  // namespace

extern "C" {

int32_t SIDF_IsStreamOpen(const StreamEntry *stream) {
  if (stream == nullptr) return 0;
  // DRAV keeps 0 for no key; VFS -1 for no descriptor. A zero-filled slot
  // was never opened.
  uint64_t key;
  int32_t fd;
  memcpy(&key, &stream->handle.drav.key, sizeof key);
  memcpy(&fd, &stream->handle.vfs.fd, sizeof fd);
  return key != 0 && fd != FS_VFS_NO_DESCRIPTOR ? 1 : 0;
}

int32_t SIDF_StreamHasSections(const DataSetRecord *dataSet, uint32_t streamIndex,
                               uint32_t stateFlags, uint32_t scanType) {
  if (dataSet == nullptr) return 0;
  return StreamHeaderBit(dataSet, streamIndex, stateFlags, scanType) != 0 ? 1 : 0;
}

uint32_t SIDF_GetSIDFFlagsAndSize(DataSetRecord *dataSet, uint64_t offset, uint64_t firstPiece,
                                  uint32_t streamIndex, uint32_t stateFlags,
                                  uint32_t pieceLength, uint32_t scanType, uint32_t *plan) {
  if (plan != nullptr) *plan = 0;
  if (dataSet == nullptr || plan == nullptr) return 0;
  uint32_t bits = 0;
  uint32_t reserve = 0;
  const uint32_t headerBit = StreamHeaderBit(dataSet, streamIndex, stateFlags, scanType);
  const StreamEntry *stream = StreamAt(dataSet, streamIndex);

  if (firstPiece != 0) {
    if (headerBit != 0) {
      bits |= headerBit;
      reserve = AddSaturating(reserve, SIDF_RESERVE_STREAM_HEADER);
      if (headerBit == SIDF_PLAN_SPARSE_HEADER && stream != nullptr)
        reserve = AddSaturating(reserve, stream->mapLength);
    }
    if (streamIndex == 0) {
      bits |= SIDF_PLAN_DSET_HEADER;
      if (dataSet->serverSpecific != 0) {
        reserve = AddSaturating(reserve, SIDF_RESERVE_SSI_DSET);
      } else {
        bits |= SIDF_PLAN_CHARACTERISTICS;
        reserve = AddSaturating(reserve, SIDF_RESERVE_FIRST_PIECE);
      }
    }
  }

  bool ends = true;  // a slot that is not there has nothing left to read
  if (stream != nullptr) {
    StreamReadState state;
    memcpy(&state, stream->restoreFields, sizeof state);
    ends = offset + pieceLength >= stream->size ||
           (state.finalPiece != 0 && state.finalOffset == offset);
  }
  if (ends) {
    const uint32_t trailerBit = TrailerBitFor(headerBit);
    if (trailerBit != 0) {
      bits |= trailerBit;
      reserve = AddSaturating(reserve, SIDF_RESERVE_STREAM_TRAILER);
    }
    if (streamIndex + 1ull >= TotalStreams(dataSet)) {
      bits |= SIDF_PLAN_DSET_TRAILER;
      reserve = AddSaturating(reserve, SIDF_RESERVE_DSET_TRAILER);
    }
  }
  *plan = bits;
  return reserve;
}

}  // extern "C"
