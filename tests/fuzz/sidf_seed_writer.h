// sidf_seed_writer.h: SIDF fields and sections for seeds, written with the
// framework's field writer (KRDFPutNextField), as the agent writes them.

#ifndef TESTS_FUZZ_SIDF_SEED_WRITER_H_
#define TESTS_FUZZ_SIDF_SEED_WRITER_H_

#include <string>

#include "fuzz_support.h"
#include "sidf_fields.h"

namespace fuzz {

// One field of `data`: a string field, or with code KRDF_SIZE_UINT an
// integer of data.size() bytes.
inline std::string Field(uint32_t fid, const std::string &data, uint8_t code = KRDF_SIZE_STRING) {
  uint8_t out[KRDF_MAX_FIELD_HEADER + 4096];
  KRDFField entry{};
  entry.fid = fid;
  entry.data = data.empty() ? nullptr : data.data();
  const uint32_t size = static_cast<uint32_t>(data.size());
  if (data.empty()) code = 0;
  if (KRDFPutNextField(out, sizeof out, &entry, code, size) != 0 || entry.overflow != 0)
    Broken("the field writer writes a seed field");
  return std::string(reinterpret_cast<const char *>(out), entry.bytesWritten);
}

// A section: its opening field (the sync bytes), the body, its closing one.
inline std::string Section(uint32_t fid, const std::string &body) {
  return Field(fid, "\xA5\x5A") + body + Field(fid, "");
}

// 16-bit little-endian units of an ASCII name, with the 0 unit.
inline std::string Units16(const std::string &ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out + std::string(2, '\0');
}

// One data set as the agent writes its metadata: full paths, the basic
// characteristics with an owner, trustees, a data stream of `data`.
inline std::string SeedDataSet(const std::string &path, const std::string &data) {
  const std::string paths =
      Section(0x10, Field(0x11, LE(4, 1), KRDF_SIZE_UINT) + Field(0x12, path + '\0'));
  const std::string characteristics =
      Section(0x13, Field(0x828023, LE(0, 2)) + Field(0x8119, Units16("owner")));
  const std::string trustees =
      Section(0x8131, Field(0x828023, LE(0, 2)) + Field(0x8118, Units16("bob")) +
                          Field(0x812F, LE(0x1FB, 2)));
  const std::string stream = Section(0x1D, Field(0x2C, LE(0, 1), KRDF_SIZE_UINT) +
                                               Field(0x2B, LE(0, 1), KRDF_SIZE_UINT) +
                                               Field(0x20, LE(data.size(), 4), KRDF_SIZE_UINT)) +
                             data + Section(0x1E, "");
  return Section(0x0E, "") + paths + characteristics + trustees + stream + Section(0x0F, "");
}

}  // namespace fuzz

#endif  // TESTS_FUZZ_SIDF_SEED_WRITER_H_
