// sidf_read_sections.cc: the sections before and after one read piece's
// data, as its plan asks, each written whole into the piece's buffer (the
// buffer grows by 4,096 bytes between at most three attempts of a stream
// section).

#include <cstdint>
#include <cstring>
#include <string>

#include "debug_log.h"
#include "sidf_characteristics.h"
#include "sidf_plan.h"
#include "sidf_vocabulary.h"
#include "vorn_error.h"

namespace {

// Writes the sections that surround one piece's data into its ReadBuffer, choosing them by the
// bits of the plan. SIDF_ProcessHeaders goes from the data-set header to the characteristics to
// one stream header from StreamHeader; SIDF_ProcessTrailers writes one stream trailer, then the
// data-set trailer. Stream sections pass through WithGrowth, which points the inserter at data +
// used and calls Grow between attempts. The data-set and characteristics sections are handed the
// buffer itself. A step runs only while the result is still 0, so the first error ends the
// sequence and is returned.
uint32_t Grow(ReadBuffer *buffer) {
  // Tested by subtraction because capacity + SIDF_PLAN_GROWTH could wrap past UINT32_MAX and ask
  // for a smaller buffer.
  if (buffer->capacity > UINT32_MAX - SIDF_PLAN_GROWTH) return VORN_ERR_OUT_OF_MEMORY;
  return ReAllocVORNReadBuffer(buffer, buffer->capacity + SIDF_PLAN_GROWTH);
}

// Runs write(cursor, room, written) at the buffer's free space; on
// VORN_ERR_UINT64_OVERFLOW grows the buffer and writes again, at most three
// times. The used length rises only by a section written whole.
template <typename Write>
uint32_t WithGrowth(ReadBuffer *buffer, Write write) {
  for (uint32_t attempt = 1;; ++attempt) {
    // Taken afresh on each attempt, since growing may move the data and changes the capacity. The
    // writer gets the addresses of these locals, so whatever it does to them in a failed attempt
    // is dropped.
    uint8_t *cursor = buffer->data + buffer->used;
    uint32_t room = buffer->capacity - buffer->used;
    uint32_t written = 0;
    const uint32_t result = write(&cursor, &room, &written);
    if (result == 0) {
      buffer->used += written;
      return 0;
    }
    // The attempt limit is tested before growing, so three attempts mean two growths: a section
    // that starts with 100 free bytes is tried with 100, 4,196 and 8,292 before the overflow goes
    // back to the caller.
    if (result != VORN_ERR_UINT64_OVERFLOW || attempt == SIDF_PLAN_ATTEMPTS) return result;
    const uint32_t grown = Grow(buffer);
    if (grown != 0) return grown;
  }
}

// A 1,024-byte name field as a string (it need not hold a zero).
template <size_t N>
std::string Bounded(const char (&field)[N]) {
  // strnlen stops at N when the field is full, and the copy supplies the terminating zero that the
  // c_str() calls in StreamHeader depend on.
  return std::string(field, strnlen(field, N));
}

// used <= capacity is what keeps the room subtraction in WithGrowth from wrapping to a huge value.
bool BufferUsable(const ReadBuffer *buffer) {
  return buffer != nullptr && buffer->data != nullptr && buffer->used <= buffer->capacity;
}

uint32_t StreamHeader(ReadBuffer *buffer, const DataSetRecord *dataSet, uint32_t plan,
                      uint32_t index) {
  // Streams and extended attributes share one array, so the index runs over both: with 2 streams
  // and 3 attributes, 0 to 4 are accepted and 5 is an internal error.
  const uint32_t total = dataSet->fileHandle.streamCount + dataSet->fileHandle.eaCount;
  if (dataSet->fileHandle.streams == nullptr || index >= total) return VORN_ERR_INTERNAL;
  const StreamEntry &stream = dataSet->fileHandle.streams[index];
  const uint64_t size = stream.size;
  const std::string name = Bounded(stream.displayName);

  // One header, the first planned in this order.
  if ((plan & SIDF_PLAN_DATA_HEADER) != 0)
    return WithGrowth(buffer, [&](uint8_t **c, uint32_t *r, uint32_t *w) {
      return SIDF_InsertDataStreamHeaderOrTrailer(SIDF_WRITE_HEADER, SIDF_STREAM_TYPE_ORDINARY,
                                                  size, index, name.c_str(), c, r, w, 0, 0);
    });
  if ((plan & SIDF_PLAN_EA_HEADER) != 0) {
    const std::string utf8Key = Bounded(stream.utf8Name);
    const uint32_t access = stream.eaWord;
    // The lambda captures locals by reference; that holds because WithGrowth runs it to the end
    // before this block is left.
    return WithGrowth(buffer, [&](uint8_t **c, uint32_t *r, uint32_t *w) {
      return SIDF_InsertEAStreamHeaderOrTrailer(SIDF_WRITE_HEADER, size, name.c_str(),
                                                utf8Key.c_str(), access, c, r, w);
    });
  }
  if ((plan & SIDF_PLAN_SSI_HEADER) != 0)
    return WithGrowth(buffer, [&](uint8_t **c, uint32_t *r, uint32_t *w) {
      return SIDF_InsertSSIHeaderOrTrailer(SIDF_WRITE_HEADER, name.c_str(), size, c, r, w);
    });
  // The size is that of the indexed entry while the expanded size comes from entry 0, which exists
  // because index < total was checked above.
  if ((plan & SIDF_PLAN_COMPRESSED_HEADER) != 0) {
    // The expanded size is kept in stream 0.
    const uint64_t expanded = dataSet->fileHandle.streams[0].logicalSize;
    return WithGrowth(buffer, [&](uint8_t **c, uint32_t *r, uint32_t *w) {
      return SIDF_InsertCompressedHeaderOrTrailer(SIDF_WRITE_HEADER, size, index, expanded, c,
                                                  r, w, 0, 0);
    });
  }
  if ((plan & SIDF_PLAN_REMOTE_HEADER) != 0)
    return WithGrowth(buffer, [&](uint8_t **c, uint32_t *r, uint32_t *w) {
      return SIDF_InsertDataStreamHeaderOrTrailer(SIDF_WRITE_HEADER,
                                                  SIDF_STREAM_TYPE_SECONDARY_STORAGE, size,
                                                  index, name.c_str(), c, r, w, 0, 0);
    });
  if ((plan & SIDF_PLAN_SPARSE_HEADER) != 0) {
    const uint64_t allocated = stream.mappedBytes;
    const uint64_t blockSize = stream.blockSize;
    const uint8_t *map = stream.sparseMap;
    // A null map forces the length to 0, since the sparse writer refuses a null map with a nonzero
    // length.
    const uint64_t mapLength = map != nullptr ? stream.mapLength : 0;
    return WithGrowth(buffer, [&](uint8_t **c, uint32_t *r, uint32_t *w) {
      return SIDF_InsertSparseStreamHeader(SIDF_WRITE_HEADER, size, allocated, index,
                                           blockSize, map, mapLength, c, r, w);
    });
  }
  return 0;
}

}  // namespace

extern "C" {

uint32_t SIDF_ProcessHeaders(struct Connection *connection, ReadBuffer *buffer,
                             DataSetRecord *dataSet, uint32_t plan, uint32_t streamIndex,
                             uint32_t singleFile, ScanControl scanControl) {
  uint32_t result = 0;
  if (!BufferUsable(buffer) || dataSet == nullptr) {
    result = VORN_ERR_INTERNAL;
  } else {
    // The third argument selects the section: 1 here for the header, 0 in SIDF_ProcessTrailers for
    // the trailer.
    if ((plan & SIDF_PLAN_DSET_HEADER) != 0)
      result = SIDF_InsertDSetHeaderOrTrailer(buffer, dataSet, 1, scanControl);
    if (result == 0 && (plan & SIDF_PLAN_CHARACTERISTICS) != 0)
      result = SIDF_BackupCharacteristics(connection, buffer, dataSet, singleFile, scanControl);
    if (result == 0 && (plan & SIDF_PLAN_STREAM_HEADERS) != 0)
      result = StreamHeader(buffer, dataSet, plan, streamIndex);
  }
  VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 3, "SIDF_ProcessHeaders : sidfFlags : %x : cCode : %x\n",
                   plan, result);
  VORN_DEBUG_EXIT(result);
  return result;
}

// At most one stream trailer is written, data before EA before SSI when several bits are set. It
// precedes the data-set trailer so that the stream's section pair is closed inside the data set's.
uint32_t SIDF_ProcessTrailers(struct Connection *connection, ReadBuffer *buffer,
                              DataSetRecord *dataSet, uint32_t plan, uint32_t crc,
                              ScanControl scanControl) {
  (void)connection;
  uint32_t result = 0;
  if (!BufferUsable(buffer) || dataSet == nullptr) {
    result = VORN_ERR_INTERNAL;
  } else {
    const uint32_t generateCRC = scanControl.generateCRC != 0 ? 1 : 0;
    if ((plan & SIDF_PLAN_DATA_TRAILER) != 0)
      result = WithGrowth(buffer, [&](uint8_t **c, uint32_t *r, uint32_t *w) {
        // Type, size, index and name are placeholders here, because the writer's trailer branch
        // reads only the CRC pair.
        return SIDF_InsertDataStreamHeaderOrTrailer(SIDF_WRITE_TRAILER, 0, 0, 0, nullptr, c, r,
                                                    w, generateCRC, crc);
      });
    else if ((plan & SIDF_PLAN_EA_TRAILER) != 0)
      result = WithGrowth(buffer, [&](uint8_t **c, uint32_t *r, uint32_t *w) {
        return SIDF_InsertEAStreamHeaderOrTrailer(SIDF_WRITE_TRAILER, 0, nullptr, nullptr, 0, c,
                                                  r, w);
      });
    else if ((plan & SIDF_PLAN_SSI_TRAILER) != 0)
      result = WithGrowth(buffer, [&](uint8_t **c, uint32_t *r, uint32_t *w) {
        return SIDF_InsertSSIHeaderOrTrailer(SIDF_WRITE_TRAILER, nullptr, 0, c, r, w);
      });
    if (result == 0 && (plan & SIDF_PLAN_DSET_TRAILER) != 0)
      result = SIDF_InsertDSetHeaderOrTrailer(buffer, dataSet, 0, scanControl);
  }
  VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 3, "SIDF_ProcessTrailers : sidfFlags : %x : cCode : %x\n",
                   plan, result);
  VORN_DEBUG_EXIT(result);
  return result;
}

}  // extern "C"
