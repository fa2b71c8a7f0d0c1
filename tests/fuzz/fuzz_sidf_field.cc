// fuzz_sidf_field.cc: KRDFGetNextField over arbitrary bytes, as restore
// streams and archive files deliver them. Fields are walked to the end of
// the input; every reported data byte is read, and every field is written
// again with KRDFPutNextField, which must give back exactly its bytes.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sidf_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1u << 20) return 0;
  // A copy of exactly `size` bytes, so ASan sees any read beyond them.
  std::vector<uint8_t> buf(data, data + size);
  const uint8_t *p = buf.data();
  uint32_t left = static_cast<uint32_t>(size);
  std::vector<uint8_t> out;
  uint32_t sink = 0;
  while (left > 0) {
    KRDFFieldInfo info;
    const uint32_t rc = KRDFGetNextField(p, left, &info);
    if (rc != UTIL_OK) {
      if (rc != UTIL_ERR_BUFFER_UNDERFLOW && rc != UTIL_ERR_MALFORMED) __builtin_trap();
      break;
    }
    if (info.consumed == 0 || info.consumed > left) __builtin_trap();
    for (uint64_t i = 0; i < info.dataSize; ++i) sink += info.data[i];

    KRDFField entry{};
    entry.fid = info.fid;
    uint8_t sizeCode;
    uint32_t n = 0;
    switch (info.kind) {
      case KRDF_KIND_BIT: sizeCode = info.sizeByte; break;
      case KRDF_KIND_LONG:
        sizeCode = KRDF_SIZE_LONG;
        entry.longSize = info.dataSize;
        entry.data = info.data;
        break;
      default:
        sizeCode = static_cast<uint8_t>(info.dataSize);
        n = static_cast<uint32_t>(info.dataSize);
        entry.data = info.dataSize ? info.data : nullptr;
        break;
    }
    out.assign(info.consumed + 16, 0);
    if (KRDFPutNextField(out.data(), static_cast<uint32_t>(out.size()), &entry, sizeCode, n) != UTIL_OK ||
        entry.overflow != 0 || entry.bytesWritten != info.consumed ||
        std::memcmp(out.data(), p, info.consumed) != 0) {
      __builtin_trap();
    }
    uint64_t v;
    if (info.kind != KRDF_KIND_BIT && info.dataSize <= 8) KRDFGetUIntData(&v, info.data, info.dataSize);
    p += info.consumed;
    left -= static_cast<uint32_t>(info.consumed);
  }
  asm volatile("" : : "r"(sink));  // keep the reads
  return 0;
}
