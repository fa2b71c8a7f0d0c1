// read_plan_fixture.h: a backup data set with stream slots and scan
// information for the piece plan and its sections, and a small read-worker
// loop that assembles the SIDF bytes of a data set piece by piece.

#ifndef VORN_BACKUP_SIDF_TESTS_READ_PLAN_FIXTURE_H_
#define VORN_BACKUP_SIDF_TESTS_READ_PLAN_FIXTURE_H_

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "section_fixture.h"
#include "sidf_plan.h"

namespace sidftest {

// A data set whose streams the tests describe; owns the slots, their
// sparse maps and the scan information.
class PieceDataSet {
 public:
  PieceDataSet() {
    ds_->openMode = OPEN_MODE_UNSET;
    ds_->scanInfo = static_cast<ScanInformation *>(MemCalloc(1, sizeof(ScanInformation)));
  }
  ~PieceDataSet() {
    FreeStreams();
    MemFree(ds_->scanInfo);
  }
  PieceDataSet(const PieceDataSet &) = delete;
  PieceDataSet &operator=(const PieceDataSet &) = delete;

  // dataStreams slots (primary included), then eaStreams attribute slots,
  // all of `size` bytes and open.
  void SetStreams(uint32_t dataStreams, uint32_t eaStreams, uint64_t size = 0) {
    FreeStreams();
    const uint32_t total = dataStreams + eaStreams;
    ds_->fileHandle.streams =
        static_cast<StreamEntry *>(MemCalloc(total > 0 ? total : 1, sizeof(StreamEntry)));
    ds_->fileHandle.streamCount = dataStreams;
    ds_->fileHandle.eaCount = eaStreams;
    for (uint32_t i = 0; i < total; ++i) {
      Stream(i).size = size;
      Stream(i).handle.vfs.fd = 3;
    }
  }
  StreamEntry &Stream(uint32_t i) { return ds_->fileHandle.streams[i]; }
  void SetName(uint32_t i, const char *name, const char *utf8 = nullptr) {
    strcpy(Stream(i).displayName, name);
    if (utf8 != nullptr) strcpy(Stream(i).utf8Name, utf8);
  }
  void SetSparse(uint32_t i, const Bytes &map, uint64_t blockSize, uint64_t allocated) {
    StreamEntry &s = Stream(i);
    MemFree(s.sparseMap);
    s.sparseMap = static_cast<uint8_t *>(MemAlloc(map.size()));
    memcpy(s.sparseMap, map.data(), map.size());
    s.mapLength = map.size();
    s.blockSize = blockSize;
    s.mappedBytes = allocated;
    s.kind = SIDF_STREAM_FLAG_SPARSE;
  }
  void SetRemote() {
    ds_->remoteData = 1;
    ds_->scanInfo->attributes |= SIDF_ATTR_REMOTE_DATA;
  }
  void Close(uint32_t i) {
    memset(&Stream(i).handle, 0, sizeof Stream(i).handle);
    Stream(i).handle.vfs.fd = -1;
  }

  TestDataSet &base() { return ds_; }
  DataSetRecord *get() { return ds_.get(); }
  DataSetRecord *operator->() { return ds_.get(); }

 private:
  void FreeStreams() {
    const uint32_t total = ds_->fileHandle.streamCount + ds_->fileHandle.eaCount;
    for (uint32_t i = 0; ds_->fileHandle.streams != nullptr && i < total; ++i)
      MemFree(ds_->fileHandle.streams[i].sparseMap);
    MemFree(ds_->fileHandle.streams);
    ds_->fileHandle.streams = nullptr;
  }
  TestDataSet ds_;
};

// One piece as the read scheduling cuts it.
struct Piece {
  uint32_t stream;
  uint64_t offset;
  uint32_t length;
  bool first;
};

// The pieces of every stream in order, cut in units of `unit` bytes (an
// empty stream still has its first piece).
inline std::vector<Piece> CutPieces(DataSetRecord *ds, uint32_t unit) {
  std::vector<Piece> pieces;
  const uint32_t total = ds->fileHandle.streamCount + ds->fileHandle.eaCount;
  for (uint32_t s = 0; s < total; ++s) {
    const uint64_t size = ds->fileHandle.streams[s].size;
    uint64_t offset = 0;
    do {
      pieces.push_back({s, offset, unit, offset == 0});
      offset += unit;
    } while (offset < size);
  }
  return pieces;
}

// What a read worker would hand on: for each piece its plan, reserve, and
// the bytes of headers, `fill` data bytes (the stream's index) and trailers.
// strip removes plan bits (the characteristics group, which needs a
// connection and its fakes).
struct Assembled {
  Bytes bytes;
  std::vector<uint32_t> plans;
  uint32_t code = 0;
};
inline Assembled Assemble(struct Connection *connection, DataSetRecord *ds,
                          const std::vector<Piece> &pieces, ScanControl control,
                          uint32_t strip = 0, uint32_t crc = 0) {
  Assembled out;
  for (const Piece &p : pieces) {
    const uint32_t state = p.stream < ds->fileHandle.streamCount ? DSET_F_DATA_STREAMS
                                                                   : DSET_F_EXTRA_STREAMS;
    uint32_t plan = 0;
    const uint32_t reserve = SIDF_GetSIDFFlagsAndSize(ds, p.offset, p.first, p.stream, state,
                                                      p.length, control.scanType, &plan);
    plan &= ~strip;
    out.plans.push_back(plan);
    const bool carriesData = (ds->isDirectory == 0 || p.stream != 0) &&
                             SIDF_StreamHasSections(ds, p.stream, state, control.scanType);
    const uint64_t size = ds->fileHandle.streams[p.stream].size;
    const uint32_t data =
        carriesData && p.offset < size
            ? static_cast<uint32_t>(std::min<uint64_t>(p.length, size - p.offset))
            : 0;
    ReadBuffer *buffer = NewReadBuffer();
    EXPECT_EQ(AllocVORNReadBuffer(buffer, reserve + data), 0u);
    uint32_t code = SIDF_ProcessHeaders(connection, buffer, ds, plan, p.stream, 0, control);
    if (code == 0) {
      EXPECT_LE(buffer->used + data, buffer->capacity) << "the reserve was too small";
      if (buffer->capacity - buffer->used < data)
        ReAllocVORNReadBuffer(buffer, buffer->used + data);
      memset(buffer->data + buffer->used, static_cast<int>('0' + p.stream), data);
      buffer->used += data;
      code = SIDF_ProcessTrailers(connection, buffer, ds, plan, crc, control);
    }
    out.bytes.insert(out.bytes.end(), buffer->data, buffer->data + buffer->used);
    FreeVORNReadBuffer(buffer);
    if (code != 0) {
      out.code = code;
      break;
    }
  }
  return out;
}

// The FIDs of a data set's SIDF bytes at the top level, with a raw-data
// marker (0) for the bytes a stream header announces.
inline std::vector<uint32_t> Outline(const Bytes &bytes) {
  std::vector<uint32_t> outline;
  size_t at = 0;
  while (at < bytes.size()) {
    KRDFFieldInfo info;
    if (KRDFGetNextField(bytes.data() + at, static_cast<uint32_t>(bytes.size() - at), &info) !=
        0) {
      ADD_FAILURE() << "unreadable field at " << at;
      break;
    }
    const uint32_t fid = info.fid;
    if (fid == 0x1D || fid == 0x10 || fid == 0x13 || fid == 0x26 || fid == 0x80800A ||
        fid == 0x8131 || fid == 0x81EFF7) {
      // A section with OFFSET_TO_END: skip to its close.
      const size_t open = at + info.consumed;
      KRDFFieldInfo offset;
      EXPECT_EQ(KRDFGetNextField(bytes.data() + open,
                                 static_cast<uint32_t>(bytes.size() - open), &offset),
                0u);
      uint64_t distance = 0;
      for (uint32_t i = offset.dataSize; i-- > 0;) distance = (distance << 8) | offset.data[i];
      const size_t close = open + offset.consumed + distance;
      const size_t closeLength = (fid > 0xFFFF ? 3 : fid > 0xFF ? 2 : 1) + 1;
      EXPECT_LE(close + closeLength, bytes.size());
      if (close + closeLength > bytes.size()) return outline;
      std::vector<Field> closing = Walk(bytes.data() + close, closeLength);
      EXPECT_TRUE(closing.size() == 1 && closing[0].fid == fid) << "no close at " << close;
      outline.push_back(fid);
      at = close + closeLength;
      if (fid == 0x1D) {
        // The raw data follows: DATA_STREAM_SIZE says how much.
        std::vector<Field> fields = Walk(bytes.data() + open, offset.consumed + distance);
        for (const Field &f : fields)
          if (f.fid == 0x20) {
            outline.push_back(0);
            at += LittleEndian(f.data);
          }
      }
      continue;
    }
    // A section without OFFSET_TO_END: to the next field with its FID.
    outline.push_back(fid);
    at += info.consumed;
    while (at < bytes.size()) {
      KRDFFieldInfo inner;
      if (KRDFGetNextField(bytes.data() + at, static_cast<uint32_t>(bytes.size() - at),
                           &inner) != 0) {
        ADD_FAILURE() << "unreadable field at " << at;
        return outline;
      }
      at += inner.consumed;
      if (inner.fid == fid) break;
    }
  }
  return outline;
}

}  // namespace sidftest

#endif  // VORN_BACKUP_SIDF_TESTS_READ_PLAN_FIXTURE_H_
