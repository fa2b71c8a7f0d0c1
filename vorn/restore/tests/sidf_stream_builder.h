// sidf_stream_builder.h: the restore tests' SIDF streams, built field by
// field with the framework's field writer as the backup encoder lays them
// out.

#ifndef VORN_RESTORE_TESTS_SIDF_STREAM_BUILDER_H_
#define VORN_RESTORE_TESTS_SIDF_STREAM_BUILDER_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sidf_fields.h"
#include "sidf_vocabulary.h"

namespace restore_test {

// Builds a stream field by field as the backup encoder lays it out.
struct Stream {
  // The stream so far. Methods append at its end and return the builder, so the order of chained
  // calls is the order of fields in the stream.
  std::vector<uint8_t> bytes;
  Stream &Field(uint32_t fid, const void *data, uint32_t size) {
    // Room for the largest header plus 4096 data bytes; longer content belongs in Raw, which has
    // no such limit.
    uint8_t buffer[KRDF_MAX_FIELD_HEADER + 4096];
    KRDFField f{};
    f.fid = fid;
    f.data = data;
    f.longSize = size;
    const uint32_t fixed = KRDFFixedFieldSize(fid);
    // Without a fixed size, a length below 128 is its own size code, while a longer one is passed
    // beside KRDF_SIZE_LONG: 127 gives code 127, 128 gives KRDF_SIZE_LONG.
    uint8_t code = fixed != 0 ? static_cast<uint8_t>(size)
                              : (size < 128 ? static_cast<uint8_t>(size) : KRDF_SIZE_LONG);
    EXPECT_EQ(KRDFPutNextField(buffer, sizeof buffer, &f, code, size), 0u) << std::hex << fid;
    bytes.insert(bytes.end(), buffer, buffer + f.bytesWritten);
    return *this;
  }
  Stream &U32(uint32_t fid, uint32_t v) { return Field(fid, &v, 4); }
  Stream &U64(uint32_t fid, uint64_t v) { return Field(fid, &v, 8); }
  // With `zero` the terminator counts as data: "ab" takes 3 bytes, or 2 without it.
  Stream &Text(uint32_t fid, const std::string &t, bool zero = true) {
    return Field(fid, t.c_str(), static_cast<uint32_t>(t.size() + (zero ? 1 : 0)));
  }
  Stream &Open(uint32_t fid) {
    const uint8_t sync[2] = {0xA5, 0x5A};
    return Field(fid, sync, 2);
  }
  Stream &Close(uint32_t fid) { return Field(fid, nullptr, 0); }
  // Appends bytes with no field header, so a size field written earlier must announce their
  // length.
  Stream &Raw(const std::string &data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
  Stream &Time(uint32_t fid, int32_t when) {
    QZKRECMATime stamp;
    UnixTimeToECMATime(when, &stamp);
    return Field(fid, &stamp, sizeof stamp);
  }
  // Leaves the section open for further fields; the caller must add Close(NFS_CHARACTERISTICS).
  Stream &Nfs(uint32_t mode, uint32_t uid, uint32_t gid) {
    return Open(NFS_CHARACTERISTICS).U32(NFS_FILE_ACCESS_MODE, mode).U32(NFS_USER_ID, uid)
        .U32(NFS_GROUP_OWNER_ID, gid);
  }
  Stream &Data(const std::string &data, uint32_t number = 0, const std::string &name = "") {
    Open(DATA_STREAM_HEADER).U32(DATA_STREAM_TYPE, 0).U32(DATA_STREAM_NUMBER, number)
        .U64(DATA_STREAM_SIZE, data.size());
    // The name goes in without a terminator, and an empty one leaves the field out.
    if (!name.empty()) Text(DATA_STREAM_NAME, name, false);
    Close(DATA_STREAM_HEADER);
    return Raw(data).Open(DATA_STREAM_TRAILER).Close(DATA_STREAM_TRAILER);
  }
  Stream &U16(uint32_t fid, uint16_t v) { return Field(fid, &v, 2); }
  // The size is in bytes, two per code unit and no terminator: u"abc" gives 6.
  Stream &Utf16(uint32_t fid, const std::u16string &name) {
    return Field(fid, name.data(), static_cast<uint32_t>(name.size() * 2));
  }
  // Laid out like Data, but as stream number 10 and with the key's terminator included.
  Stream &Attribute(const std::string &name, const std::string &value) {
    Open(DATA_STREAM_HEADER).U32(DATA_STREAM_TYPE, 0).U32(DATA_STREAM_NUMBER, 10)
        .U64(DATA_STREAM_SIZE, value.size()).Text(EA_UTF8_KEY, name).Close(DATA_STREAM_HEADER);
    return Raw(value).Open(DATA_STREAM_TRAILER).Close(DATA_STREAM_TRAILER);
  }
};

}  // namespace restore_test

#endif  // VORN_RESTORE_TESTS_SIDF_STREAM_BUILDER_H_
