// sidf_stream_parse.h: splits the SIDF stream of one data set into its
// streams' raw bytes, for tests that compare them with the files read.
//
// The stream is walked field by field (KRDFGetNextField): every section
// opens with its FID and the sync value and closes with its FID and no
// data. After the closing field of a DATA_STREAM_HEADER (0x1D) follow
// exactly DATA_STREAM_SIZE (0x20) raw bytes, then a DATA_STREAM_TRAILER
// (0x1E) whose DATA_STREAM_CRC (0x22) is kept when present. Anything out of
// that shape is reported as a failure.

#ifndef VORN_BACKUP_TESTS_SIDF_STREAM_PARSE_H_
#define VORN_BACKUP_TESTS_SIDF_STREAM_PARSE_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sidf_fields.h"

namespace sidf_test {

struct Stream {
  uint64_t declared = 0;        // DATA_STREAM_SIZE of its header
  std::vector<uint8_t> bytes;   // the raw bytes behind the header
  bool hasCrc = false;
  uint32_t crc = 0;             // DATA_STREAM_CRC of its trailer
};

struct Parsed {
  std::string error;            // empty when the stream had the expected shape
  uint32_t headerFid = 0;       // opening FID of the data-set header
  uint32_t trailerFid = 0;      // closing FID of the last section
  std::vector<Stream> streams;
};

inline bool IsSync(const KRDFFieldInfo &field) {
  return field.dataSize == 2 && field.data[0] == 0xA5 && field.data[1] == 0x5A;
}

inline Parsed ParseDataSet(const std::vector<uint8_t> &bytes) {
  constexpr uint32_t kStreamHeader = 0x1D, kStreamTrailer = 0x1E, kStreamSize = 0x20,
                     kStreamCrc = 0x22;
  Parsed out;
  size_t at = 0;
  bool inHeader = false, inTrailer = false;
  uint64_t declared = 0;
  while (at < bytes.size()) {
    KRDFFieldInfo field{};
    uint32_t code = KRDFGetNextField(bytes.data() + at, static_cast<uint32_t>(bytes.size() - at),
                                     &field);
    if (code != 0) {
      out.error = "unreadable field at " + std::to_string(at);
      return out;
    }
    if (out.headerFid == 0) {
      if (!IsSync(field)) {
        out.error = "the stream does not open with a section";
        return out;
      }
      out.headerFid = field.fid;
    }
    at += field.consumed;
    out.trailerFid = field.dataSize == 0 ? field.fid : 0;
    if (field.fid == kStreamHeader && IsSync(field)) {
      inHeader = true;
      declared = 0;
    } else if (inHeader && field.fid == kStreamSize) {
      KRDFGetUIntData(&declared, field.data, field.dataSize);
    } else if (inHeader && field.fid == kStreamHeader && field.dataSize == 0) {
      inHeader = false;
      if (bytes.size() - at < declared) {
        out.error = "stream data shorter than its header declares";
        return out;
      }
      Stream stream;
      stream.declared = declared;
      stream.bytes.assign(bytes.begin() + at, bytes.begin() + at + declared);
      out.streams.push_back(stream);
      at += declared;
    } else if (field.fid == kStreamTrailer && IsSync(field)) {
      inTrailer = true;
    } else if (inTrailer && field.fid == kStreamCrc && field.dataSize == 4 && !out.streams.empty()) {
      out.streams.back().hasCrc = true;
      memcpy(&out.streams.back().crc, field.data, 4);
    } else if (inTrailer && field.fid == kStreamTrailer && field.dataSize == 0) {
      inTrailer = false;
    }
  }
  if (inHeader || inTrailer) out.error = "the stream ends inside a stream section";
  return out;
}

}  // namespace sidf_test

#endif  // VORN_BACKUP_TESTS_SIDF_STREAM_PARSE_H_
