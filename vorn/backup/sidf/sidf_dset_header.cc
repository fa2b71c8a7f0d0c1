// sidf_dset_header.cc: the section that opens and the one that closes a
// data set in the backup stream: file, directory, server-specific item or
// volume. A file's header lists its data streams that are not ordinary
// (sparse, compressed) and, for an entry whose data is held remotely, every
// data stream with its size, so that a restore knows them before the data.

#include <cstdint>
#include <cstring>

#include "debug_log.h"
#include "sidf_plan.h"
#include "sidf_templates.h"
#include "sidf_vocabulary.h"
#include "sidf_writer.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

// Entries per data stream that the table reserves (at most 6 are used).
constexpr uint32_t kEntriesPerStream = 8;
// Begin marker, section FID, BACKUP_OPTIONS, end marker.
constexpr uint32_t kFixedEntries = 4;

// An unset open mode counts as zero, so the bits of the OPEN_MODE_UNSET marker itself are never
// tested as exclusion flags.
uint32_t OpenModeOf(const DataSetRecord *dataSet) {
  return dataSet->openMode == OPEN_MODE_UNSET ? 0 : dataSet->openMode;
}

// An entry without scanInfo counts as local.
bool RemoteData(const DataSetRecord *dataSet) {
  return dataSet->scanInfo != nullptr &&
         (dataSet->scanInfo->attributes & SIDF_ATTR_REMOTE_DATA) != 0;
}

// The limit is tested before the addition because a 32-bit capacity would wrap to a small value.
// Growth can move the data, so callers must take their write position again from buffer->data.
uint32_t Grow(ReadBuffer *buffer) {
  if (buffer->capacity > UINT32_MAX - SIDF_PLAN_GROWTH) return VORN_ERR_OUT_OF_MEMORY;
  return ReAllocVORNReadBuffer(buffer, buffer->capacity + SIDF_PLAN_GROWTH);
}

// The server-specific flag is tested first and so outranks isDirectory.
uint32_t SectionFid(const DataSetRecord *dataSet, uint32_t header) {
  if (dataSet->serverSpecific != 0)
    return header != 0 ? SERVER_SPECIFIC_HEADER : SERVER_SPECIFIC_TRAILER;
  if (dataSet->isDirectory != 0) return header != 0 ? DIRECTORY_HEADER : DIRECTORY_TRAILER;
  return header != 0 ? FILE_HEADER : FILE_TRAILER;
}

// The value of BACKUP_OPTIONS (0 when the field is left out); the same in
// the header and the trailer.
uint32_t BackupOptions(const DataSetRecord *dataSet, uint32_t scanType) {
  if (dataSet->serverSpecific != 0) return 0;
  const uint32_t openMode = OpenModeOf(dataSet);
  uint32_t options = 0;
  if ((openMode & SIDF_OPEN_EXCLUDE_EXTENDED_ATTRIBUTES) != 0 ||
      (scanType & SIDF_SCAN_EXCLUDE_EXTENDED_ATTRIBUTES) != 0)
    options |= SIDF_BACKUP_OPTION_NO_EXTENDED_ATTRIBUTES;
  // A directory can carry only the extended-attributes bit; the two options below concern file
  // data.
  if (dataSet->isDirectory == 0) {
    if ((openMode & SIDF_OPEN_EXCLUDE_DATA_STREAMS) != 0 ||
        (scanType & SIDF_SCAN_EXCLUDE_DATA_STREAMS) != 0)
      options |= SIDF_BACKUP_OPTION_NO_DATA_STREAMS;
    if (RemoteData(dataSet) && ((openMode & SIDF_OPEN_EXCLUDE_SECONDARY_STORAGE) != 0 ||
                                (scanType & SIDF_SCAN_EXCLUDE_SECONDARY_STORAGE) != 0))
      options |= SIDF_BACKUP_OPTION_NO_SECONDARY_STORAGE;
  }
  return options;
}

// The template is copied as finished bytes, without PutFieldInBuffer. The caller has already
// checked that used does not exceed capacity, so the room subtraction cannot wrap.
uint32_t VolumeSection(ReadBuffer *buffer, uint32_t header) {
  const uint8_t *bytes = nullptr;
  uint32_t length = 0;
  uint32_t result =
      SIDF_GetTemplate(header != 0 ? PREFORMAT_SIDF_HEADER : PREFORMAT_SIDF_TRAILER, &bytes,
                       &length);
  if (result != 0) return result;
  if (buffer->capacity - buffer->used < length) {
    result = Grow(buffer);
    if (result != 0) return result;
  }
  memcpy(buffer->data + buffer->used, bytes, length);
  buffer->used += length;
  return 0;
}

// The per-stream values the table points at.
struct StreamValues {
  uint32_t number;
  uint32_t type;
  uint64_t size;
};

}  // namespace

extern "C" uint32_t SIDF_InsertDSetHeaderOrTrailer(ReadBuffer *buffer, DataSetRecord *dataSet,
                                                   uint32_t header, ScanControl scanControl) {
  if (buffer == nullptr || buffer->data == nullptr || dataSet == nullptr ||
      buffer->used > buffer->capacity)
    return VORN_ERR_INTERNAL;
  if (dataSet->volumeWord != 0) {
    const uint32_t result = VolumeSection(buffer, header);
    VORN_DEBUG_EXIT(result);
    return result;
  }

  const uint32_t fid = SectionFid(dataSet, header);
  // Trailers, directories and server-specific items get zero streams, which leaves just the four
  // fixed entries.
  const bool listStreams = header != 0 && dataSet->serverSpecific == 0 &&
                           dataSet->isDirectory == 0 && dataSet->fileHandle.streams != nullptr;
  const uint32_t streams = listStreams ? dataSet->fileHandle.streamCount : 0;
  // Two streams give 2 * 8 + 4 = 20 entries: the fixed ones at 0 to 2, the streams at 3 to 10 and
  // 11 to 18, the end marker at 19.
  const size_t entries = static_cast<size_t>(streams) * kEntriesPerStream + kFixedEntries;
  auto *table = static_cast<SidfFieldEntry *>(MemAlloc(entries * sizeof(SidfFieldEntry)));
  auto *values = static_cast<StreamValues *>(
      MemAlloc((streams > 0 ? streams : 1) * sizeof(StreamValues)));
  if (table == nullptr || values == nullptr) {
    MemFree(table);
    MemFree(values);
    VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 1, "%s", "Out of Memory\n");
    return VORN_ERR_OUT_OF_MEMORY;
  }
  // The writer passes over skip entries, so a stream may leave part of its eight slots unused
  // without the table being compacted.
  for (size_t i = 0; i < entries; ++i) table[i] = SidfSkip();

  size_t at = 0;
  table[at++] = SidfBegin();
  table[at++] = SidfSection(fid);
  const uint32_t options = BackupOptions(dataSet, scanControl.scanType);
  if (options != 0) table[at] = SidfBit(BACKUP_OPTIONS, static_cast<uint8_t>(options));
  // The options slot is consumed even when it stays a skip, so the first stream starts at index 3
  // either way.
  ++at;

  const bool remote = RemoteData(dataSet);
  // Table entries hold addresses that are read only once the writer runs, so this value must
  // outlive the loop, as must those in the values array.
  static const uint32_t kCompressType = SIDF_COMPRESS_TYPE;
  for (uint32_t i = 0; i < streams; ++i) {
    const StreamEntry &stream = dataSet->fileHandle.streams[i];
    StreamValues &v = values[i];
    v.number = i;
    v.size = stream.size;
    // Compressed outranks sparse, and both outrank remote: a stream with both flags is listed as
    // compressed, and a plain stream of a remote entry as secondary storage.
    v.type = (stream.kind & SIDF_STREAM_FLAG_COMPRESSED) != 0 ? SIDF_STREAM_TYPE_COMPRESSED
             : (stream.kind & SIDF_STREAM_FLAG_SPARSE) != 0   ? SIDF_STREAM_TYPE_SPARSE
             : remote ? SIDF_STREAM_TYPE_SECONDARY_STORAGE
                      : SIDF_STREAM_TYPE_ORDINARY;
    SidfFieldEntry *slot = table + at + static_cast<size_t>(i) * kEntriesPerStream;
    if (v.type == SIDF_STREAM_TYPE_SPARSE || v.type == SIDF_STREAM_TYPE_COMPRESSED) {
      *slot++ = SidfUInt(DATA_STREAM_NUMBER, &v.number, 4);
      *slot++ = SidfUInt(DATA_STREAM_TYPE, &v.type, 4);
      if (v.type == SIDF_STREAM_TYPE_COMPRESSED)
        *slot++ = SidfUInt(DATA_STREAM_COMPRESS_TYPE, &kCompressType, 4);
    }
    // A remote compressed stream gets both groups, its number and type repeated: three entries
    // above and three here, six of its eight slots.
    if (remote) {
      *slot++ = SidfUInt(DATA_STREAM_NUMBER, &v.number, 4);
      if (v.type != SIDF_STREAM_TYPE_ORDINARY) *slot++ = SidfUInt(DATA_STREAM_TYPE, &v.type, 4);
      *slot++ = SidfUInt(DATA_STREAM_EXPANDED_SIZE, &v.size, 8);
    }
  }
  table[entries - 1] = SidfEnd();

  uint32_t result = 0;
  // Each attempt starts again at buffer->used, which advances only on success, so a partial
  // section is simply overwritten. Cursor and room are recomputed because growth changes both.
  for (uint32_t attempt = 1;; ++attempt) {
    uint8_t *cursor = buffer->data + buffer->used;
    uint32_t room = buffer->capacity - buffer->used;
    uint32_t written = 0;
    // The close flag makes the writer append the closing fid after the table. This section has no
    // OFFSET_TO_END entry, hence the null offset arguments.
    result = PutFieldInBuffer(&cursor, &room, table, &written, 1, fid, nullptr, nullptr);
    if (result == 0) {
      buffer->used += written;
      break;
    }
    // Only lack of room is worth another attempt; any other error, or overflow on the last
    // attempt, goes back to the caller.
    if (result != VORN_ERR_UINT64_OVERFLOW || attempt == SIDF_PLAN_ATTEMPTS) break;
    result = Grow(buffer);
    if (result != 0) break;
  }
  // Success and failure both leave the loop by break and so reach these frees.
  MemFree(table);
  MemFree(values);
  VORN_DEBUG_EXIT(result);
  return result;
}
