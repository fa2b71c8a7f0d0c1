// restore_framing.cc: one data set's restore stream, buffer by buffer: the
// sections are framed, checked for their order and handed to their
// decoders; a stream's bytes go straight from the engine's buffer to the
// target.
//
// The engine may cut the stream anywhere. A section cut by a buffer's end
// is kept (RestoreState::carry, a copy owned by the data set, never a
// pointer into a buffer) and completed from the next buffers; the stream
// bytes that follow it in the same buffer are then written from the copy.
// So the decode is the same whatever the buffer boundaries.
//
// Order: the data-set header first; then each description section at most
// once and in the order the stream defines (full paths, characteristics,
// MAC, NFS, trustees, volume restrictions); then the streams, each a header,
// its bytes and its trailer; then the data-set trailer. Nothing after the
// trailer is decoded.

#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>

#include "connection.h"
#include "convert_name_space.h"
#include "convert_text.h"
#include "debug_log.h"
#include "dual_names.h"
#include "error_log.h"
#include "krvut_names.h"
#include "krvut_codes.h"
#include "pending_units.h"
#include "restore_internal.h"
#include "restore_options.h"
#include "restore_rights_internal.h"
#include "sized_alloc.h"
#include "sidf_vocabulary.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace restore {
namespace {

// Rank of a section in the stream's order; 0 for one that may not come
// after the header.
enum Rank : uint32_t {
  kFullPaths = 1, kCharacteristics, kMac, kNfs, kTrustees, kVolumeRestrictions,
  kExtendedAttributes, kStream, kTrailer
};

uint32_t RankOf(uint32_t fid, uint32_t headerFid) {
  switch (fid) {
    case FULL_PATHS: return kFullPaths;
    case CHARACTERISTICS: return kCharacteristics;
    case MAC_CHARACTERISTICS: return kMac;
    case NFS_CHARACTERISTICS: return kNfs;
    case TRUSTEE_HEADER: return kTrustees;
    case VOLUME_RESTRICTIONS: return kVolumeRestrictions;
    case EXTENDED_ATTRIBUTES: return kExtendedAttributes;
    case DATA_STREAM_HEADER: return kStream;
    default: break;
  }
  const bool trailer = (headerFid == FILE_HEADER && fid == FILE_TRAILER) ||
                       (headerFid == DIRECTORY_HEADER && fid == DIRECTORY_TRAILER) ||
                       (headerFid == VOLUME_HEADER && fid == VOLUME_TRAILER) ||
                       (headerFid == SERVER_SPECIFIC_HEADER && fid == SERVER_SPECIFIC_TRAILER);
  return trailer ? static_cast<uint32_t>(kTrailer) : 0u;
}

bool IsDataSetHeader(uint32_t fid) {
  return fid == FILE_HEADER || fid == DIRECTORY_HEADER || fid == VOLUME_HEADER ||
         fid == SERVER_SPECIFIC_HEADER;
}

// The decoders of the rights sections (their own unit); a null entry would
// skip the section, said once.
struct RightsDecoders {
  uint32_t (*trustees)(DataSetRecord *dataSet);
  uint32_t (*volumeRestrictions)(DataSetRecord *dataSet);
};
constexpr RightsDecoders kRightsDecoders = {SIDF_DecodeTrustees, SIDF_DecodeVolumeRestrictions};

// Rights that cannot be restored are logged and the data set goes on;
// running out of memory ends it. The section was framed whole, so a
// decoder asking for more bytes read a malformed one.
uint32_t SoftenRightsResult(DataSetRecord *dataSet, const RestoreState *state, uint32_t fid,
                            uint32_t code) {
  const bool trustees = fid == TRUSTEE_HEADER;
  if (code == 0) return 0;
  if (code == VORN_ERR_OUT_OF_MEMORY || (trustees && code == UTIL_ERR_OUT_OF_MEMORY)) return code;
  if (code == UTIL_ERR_BUFFER_UNDERFLOW) return VORN_ERR_INVALID_DATA;
  const std::string name = EntryName(dataSet, state);
  LogToConnection(dataSet, static_cast<uint32_t>(name.size()),
             trustees ? kMessageTrustees : kMessageVolumeRestrictions, name.c_str(), code);
  return 0;
}

uint32_t DecodeRights(DataSetRecord *dataSet, const RestoreState *state, const uint8_t *section,
                      uint32_t length, uint32_t fid) {
  auto decoder = fid == TRUSTEE_HEADER ? kRightsDecoders.trustees
                                       : kRightsDecoders.volumeRestrictions;
  if (decoder == nullptr) {
    static bool said[2];
    bool &once = said[fid == TRUSTEE_HEADER ? 0 : 1];
    if (!once) {
      once = true;
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "section %x not restored: no decoder linked\n", fid);
    }
    return 0;
  }
  dataSet->sectionStart = const_cast<uint8_t *>(section);
  dataSet->sectionEnd = const_cast<uint8_t *>(section) + length;
  dataSet->sectionFid = fid;
  const uint32_t code = decoder(dataSet);
  dataSet->sectionStart = dataSet->sectionEnd = nullptr;
  return SoftenRightsResult(dataSet, state, fid, code);
}

void SetFlags(DataSetRecord *dataSet, uint32_t flags) {
  PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
  dataSet->stateFlags |= flags;
  PlainMutex_Unlock(&dataSet->lock);
}

// The stream's paths in the data set's lists, wide for the UTF-8 ones.
uint32_t KeepPaths(DataSetRecord *dataSet, const RestoreEntry &entry) {
  for (const auto &[nameSpace, path] : entry.bytePaths)
    if (QZKRAppendToList(&dataSet->bytePathList, path.c_str(), nameSpace) != 0)
      return VORN_ERR_OUT_OF_MEMORY;
  for (const auto &[nameSpace, path] : entry.utf8Paths) {
    wchar_t *wide = nullptr;
    uint32_t length = 0;
    if (path.empty() || KRV_UTF8ToUnicode(path.c_str(), &wide, &length) != 0) {
      MemFree(wide);
      continue;  // a path that is not UTF-8 names nothing to select by
    }
    const uint32_t code = QZKRAppendToList(&dataSet->widePathList, wide,
                                           NameSpaceUTF8ToUnicode(nameSpace));
    MemFree(wide);
    if (code != 0) return VORN_ERR_OUT_OF_MEMORY;
  }
  return 0;
}

// An emulation engine's backups name their entries in the Talvex form
// ("VOL:dir/file"); the selection lists and the target speak the Linux
// form. The Linux path stored beside them needs no conversion.
uint32_t ToLinuxForm(const DataSetRecord *dataSet, RestoreEntry *entry) {
  if (dataSet->talvexEmulation == 0) return 0;
  const DualNameCalls *dual = PendingDualNames();
  if (dual == nullptr) return 0;  // names stay as they are (the open said so)
  const DataSetRecord *named = dataSet->restoreParent != nullptr ? dataSet->restoreParent : dataSet;
  const int32_t direction =
      (named->nameFlags & RESTORE_NAME_CHECKED) != 0 ? DUAL_TO_PATH_FALLBACK : DUAL_TO_PATH_FORM;
  for (auto *paths : {&entry->bytePaths, &entry->utf8Paths}) {
    for (auto &[nameSpace, path] : *paths) {
      if (path.empty()) continue;
      if (direction == DUAL_TO_PATH_FORM && path[0] == '/') return VORN_ERR_INVALID_PATH;
      void *converted = nullptr;
      const uint32_t code = dual->DUAL_ConvertName(nameSpace, path.c_str(), &converted, direction);
      if (code != 0) {
        MemFree(converted);
        VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "%s", "Backup volume name not found in the target\n");
        return code;
      }
      if (converted != nullptr) path = static_cast<const char *>(converted);
      MemFree(converted);
    }
  }
  if (!entry->streamPathVfs && !entry->streamPath.empty()) {
    for (const auto &[nameSpace, path] : entry->bytePaths) {
      if (nameSpace != 2) continue;
      entry->streamPath = path;
      break;
    }
  }
  return 0;
}

int32_t SelectionKind(const RestoreEntry &entry) {
  if (entry.serverSpecific) return RESTORE_SEL_KIND_SERVER_SPECIFIC;
  if (entry.headerFid == VOLUME_HEADER) return RESTORE_SEL_KIND_VOLUME;
  return entry.isDirectory ? RESTORE_SEL_KIND_DIRECTORY : RESTORE_SEL_KIND_FILE;
}

uint32_t EnsureTarget(DataSetRecord *dataSet, RestoreState *state) {
  if (state->target.materialized || state->entry.serverSpecific) return 0;
  uint32_t code = ResolveTarget(dataSet, state);
  if (code == 0) code = MaterializeTarget(dataSet, state);
  return code;
}

// A whole stream trailer at the cursor.
uint32_t EndOfStream(DataSetRecord *dataSet, RestoreState *state, const uint8_t *bytes,
                     uint32_t length) {
  uint32_t code = EndStream(dataSet, state);
  if (code != 0) return code;
  bool haveCrc = false;
  uint32_t crc = 0;
  code = DecodeStreamTrailer(bytes, length, &haveCrc, &crc);
  if (code != 0) return code;
  // Only the data streams' running CRC covers every byte of its stream
  // (attributes and streams passed over have none); a mismatch is told
  // and the restore goes on.
  JobRecord *job = dataSet->job;
  const StreamKind kind = state->stream.kind;
  if (haveCrc && job != nullptr && job->restoreCheckCRC != 0 && crc != state->stream.crc &&
      (kind == StreamKind::kPrimary || kind == StreamKind::kSparse)) {
    const std::string name = EntryName(dataSet, state);
    LogToConnection(dataSet, static_cast<uint32_t>(name.size()), kMessageBadCrc, name.c_str());
  }
  if (haveCrc) dataSet->trailerCRC = crc;
  state->stream = RestoreStream{};
  return 0;
}

// One step at the cursor: stream bytes, or one whole section. *used the
// bytes taken; UTIL_ERR_BUFFER_UNDERFLOW (nothing taken) when a section is
// not complete in the bytes held.
uint32_t Step(DataSetRecord *dataSet, RestoreState *state, const uint8_t *bytes, uint32_t length,
              uint32_t *used) {
  *used = 0;
  if (state->trailerSeen) {
    if (!state->afterTrailerLogged) {
      state->afterTrailerLogged = true;
      VORN_DEBUG_PRINT(DBG_RESTORE_WRITE, 1, "%u bytes after the trailer ignored\n", length);
    }
    *used = length;
    return 0;
  }
  RestoreStream &stream = state->stream;
  if (stream.active && stream.done < stream.size) {
    const uint64_t left = stream.size - stream.done;
    const uint32_t n = left < length ? static_cast<uint32_t>(left) : length;
    uint32_t code = WriteStreamBytes(dataSet, state, bytes, n);
    stream.done += n;
    *used = n;
    return code;
  }
  uint32_t fid = 0, sectionLength = 0;
  uint32_t code = FrameSection(bytes, length, &fid, &sectionLength);
  if (code == UTIL_ERR_BUFFER_UNDERFLOW) return code;
  if (stream.active) {
    if (code != 0 || fid != DATA_STREAM_TRAILER) return VORN_ERR_TRAILER_NOT_FOUND;
    code = EndOfStream(dataSet, state, bytes, sectionLength);
    *used = sectionLength;
    return code;
  }
  if (code != 0) return code;
  *used = sectionLength;
  if (!state->headerSeen) {
    if (fid == HEADER_DEBUG_STRING) return 0;
    if (!IsDataSetHeader(fid)) return VORN_ERR_INVALID_DATA;
    code = DecodeHeader(&state->entry, bytes, sectionLength);
    if (code != 0) return code;
    state->headerSeen = true;
    PlainMutex_Lock(&dataSet->lock, __func__, __LINE__);
    dataSet->stateFlags |= DSET_F_HEADER_SEEN;
    dataSet->isDirectory = state->entry.isDirectory ? 1 : 0;
    PlainMutex_Unlock(&dataSet->lock);
    return 0;
  }
  const uint32_t rank = RankOf(fid, state->entry.headerFid);
  if (rank == 0) return VORN_ERR_INVALID_DATA;
  // Each description section once and in order; streams repeat.
  if (rank < state->lastRank || (rank == state->lastRank && rank != kStream))
    return VORN_ERR_INVALID_DATA;
  state->lastRank = rank;
  switch (rank) {
    case kFullPaths:
      code = DecodeFullPaths(&state->entry, bytes, sectionLength);
      if (code == 0) code = ToLinuxForm(dataSet, &state->entry);
      if (code == 0) code = KeepPaths(dataSet, state->entry);
      if (code != 0) return code;
      SetFlags(dataSet, DSET_F_PATHS_SEEN);
      return ExcludedByRestoreSelectionList(dataSet, SelectionKind(state->entry));
    case kCharacteristics:
      code = DecodeCharacteristics(&state->entry, bytes, sectionLength);
      // Both read the same framing: the DRAV pass adds no check of its own.
      if (code == 0 && MayGoToDrav(dataSet))
        code = DecodeDravCharacteristics(&state->entry, bytes, sectionLength, dataSet->restoreMode);
      return code;
    case kMac:
      return DecodeDravMac(dataSet, &state->entry, bytes, sectionLength);
    case kExtendedAttributes:
      return 0;  // nothing on a Linux target
    case kNfs: {
      RestoreJobState *job = JobStateOf(dataSet->job);
      if (job == nullptr) return VORN_ERR_OUT_OF_MEMORY;
      return DecodeNfsCharacteristics(&state->entry, bytes, sectionLength, &job->names,
                                      (dataSet->restoreMode & kRestoreModeIgnoreLinks) != 0);
    }
    case kTrustees:
    case kVolumeRestrictions:
      // On a DRAV volume the rights go onto the entry itself: made first.
      if (!state->entry.serverSpecific && ResolveTarget(dataSet, state) == 0 &&
          state->target.drav) {
        code = EnsureTarget(dataSet, state);
        if (code != 0) return code;
      }
      return DecodeRights(dataSet, state, bytes, sectionLength, fid);
    case kStream:
      if (!state->entry.serverSpecific && ResolveTarget(dataSet, state) == 0 &&
          state->target.drav) {
        // A DRAV entry is made by what its stream holds: compressed data
        // goes into a file made to take the volume's stored form.
        code = DecodeStreamHeader(&stream, bytes, sectionLength);
        if (code == 0) code = CheckDravStream(dataSet, state);
        if (code == 0) code = EnsureTarget(dataSet, state);
        if (code == 0) code = CheckDravStreamForm(dataSet, state);
        return code;
      }
      code = EnsureTarget(dataSet, state);
      if (code == 0) code = DecodeStreamHeader(&stream, bytes, sectionLength);
      if (code != 0 || state->entry.serverSpecific) return code;
      return BeginStream(dataSet, state);
    case kTrailer:
      code = EnsureTarget(dataSet, state);
      if (code == 0) code = FinishEntry(dataSet, state);
      if (code != 0) return code;
      state->trailerSeen = true;
      SetFlags(dataSet, DSET_F_TRAILER_SEEN);
      return 0;
    default:
      return VORN_ERR_INVALID_DATA;
  }
}

}  // namespace

std::string EntryName(const DataSetRecord *dataSet, const RestoreState *state) {
  if (state != nullptr && !state->target.path.empty()) return state->target.path;
  if (state != nullptr && !state->entry.streamPath.empty()) return state->entry.streamPath;
  return restore_rights::DisplayName(dataSet);
}


bool OnlyFileData(DataSetRecord *dataSet, uint32_t length) {
  const auto *state = static_cast<const RestoreState *>(dataSet->restoreState);
  if (state == nullptr || !state->carry.empty() || state->trailerSeen) return false;
  const RestoreStream &s = state->stream;
  const RestoreTarget &t = state->target;
  return s.active && (s.kind == StreamKind::kPrimary || s.kind == StreamKind::kSparse) &&
         s.done <= s.size && length <= s.size - s.done && t.materialized && !t.drav &&
         t.type == S_IFREG && t.fd >= 0;
}

uint32_t FeedStream(DataSetRecord *dataSet, const uint8_t *bytes, uint32_t length) {
  RestoreState *state = StateOf(dataSet);
  if (state == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  std::vector<uint8_t> &carry = state->carry;
  while (length != 0 || !carry.empty()) {
    const bool fromCarry = !carry.empty();
    const uint8_t *at = fromCarry ? carry.data() : bytes;
    const uint32_t held = fromCarry ? static_cast<uint32_t>(carry.size()) : length;
    uint32_t used = 0;
    uint32_t code = Step(dataSet, state, at, held, &used);
    if (code == UTIL_ERR_BUFFER_UNDERFLOW) {
      if (length == 0) return 0;  // the next buffer continues the section
      // Join more of the buffer behind the kept bytes: as much again as is
      // kept (at least 4 KiB), so a long section costs few re-walks.
      size_t take = carry.size() < 4096 ? 4096 : carry.size();
      if (!fromCarry || take > length) take = length;
      if (carry.size() + take > kMaxSectionBytes + 16) return VORN_ERR_INVALID_DATA;
      carry.insert(carry.end(), bytes, bytes + take);
      bytes += take;
      length -= static_cast<uint32_t>(take);
      continue;
    }
    if (code != 0) return code;
    if (used == 0) return VORN_ERR_INVALID_DATA;  // never a step without progress
    if (fromCarry) {
      carry.erase(carry.begin(), carry.begin() + used);
    } else {
      bytes += used;
      length -= used;
    }
  }
  return 0;
}

}  // namespace restore
