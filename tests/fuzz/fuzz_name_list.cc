// fuzz_name_list.cc: name lists from arbitrary bytes, as engines and log
// files deliver them. The list is copied into a buffer of exactly its
// declared size, so any read past the size word is caught; every name handed
// out is read whole, and the matcher and path calls run over it.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "krvut.h"

namespace {

void Touch(const QZKRNameInfo &info) {
  const uint32_t w = KRsizeOfChar(info.nameSpace);
  uint32_t sink = 0;
  for (uint32_t i = 0; i <= info.nameLength; ++i) sink += static_cast<unsigned char>(info.name[i]);
  for (uint32_t i = 0; i <= info.volumeSeparatorLength; ++i) sink += static_cast<unsigned char>(info.volumeSeparator[i]);
  for (uint32_t i = 0; i <= info.pathSeparatorLength; ++i) sink += static_cast<unsigned char>(info.pathSeparator[i]);
  std::vector<uint16_t> names(info.count + 1), seps(info.count + 1);
  QZKRGetNamePositions(&info, names.data(), seps.data(), info.count);
  for (uint32_t i = 0; i < info.count; ++i) {
    // Positions are promised to lie inside the name.
    if (seps[i] > info.nameLength / w || names[i] >= seps[i]) __builtin_trap();
  }
  asm volatile("" : : "r"(sink));  // keep the reads
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  QZKRNameInfo info;
  QZKRGetOneName(data, static_cast<uint32_t>(size > 0xFFFFFFFF ? 0xFFFFFFFF : size), &info);
  if (size < 2) return 0;
  uint16_t declared;
  std::memcpy(&declared, data, 2);
  if (declared > size) return 0;
  // Exactly the declared bytes (at least the size word itself, which every
  // holder of a list has read), aligned as a heap list would be.
  const size_t held = declared < 2 ? 2 : declared;
  uint8_t *list = static_cast<uint8_t *>(std::malloc(held));
  std::memcpy(list, data, held);

  QZKRNameCursor *cursor = nullptr;
  std::vector<QZKRNameInfo> names;
  if (QZKRGetFirstName(list, &info, &cursor) == UTIL_OK) {
    do {
      Touch(info);
      names.push_back(info);
    } while (names.size() < 4096 && QZKRGetNextName(cursor, &info) == UTIL_OK);
  }
  QZKRCloseName(cursor);
  if (QZKRGetOneName(list, declared, &info) == UTIL_OK) Touch(info);
  for (int32_t ns : {0, 2, 4, 258, 514, -2}) {
    if (QZKRGetDataSetName(list, ns, &info) == UTIL_OK && info.name) Touch(info);
  }

  // Names that came out of a list go back into one and out again unchanged;
  // wide names are copied to aligned storage first.
  if (names.size() >= 1) {
    const QZKRNameInfo &a = names[0];
    const QZKRNameInfo &b = names.size() > 1 ? names[1] : names[0];
    if (KRsizeOfChar(a.nameSpace) == KRsizeOfChar(b.nameSpace)) {
      const uint32_t w = KRsizeOfChar(a.nameSpace);
      std::vector<uint32_t> pa((a.nameLength + 4) / 4 + 1, 0), pb((b.nameLength + 4) / 4 + 1, 0);
      std::memcpy(pa.data(), a.name, a.nameLength);
      std::memcpy(pb.data(), b.name, b.nameLength);
      QZKRMatchName(a.nameSpace, pa.data(), pb.data(), 1);
      QZKRGetPathChild(a.nameSpace, pb.data());
      QZKRPathIsNotFullyQualified(a.nameSpace, pb.data());
      std::vector<uint32_t> child((b.nameLength + 8) / 4 + 1, 0);
      QZKRStripPathChild(a.nameSpace, pb.data(), child.data(), static_cast<uint32_t>(child.size() * 4));
      std::vector<uint32_t> vol(8, 0), sep(8, 0);
      std::memcpy(vol.data(), a.volumeSeparator, a.volumeSeparatorLength);
      std::memcpy(sep.data(), a.pathSeparator, a.pathSeparatorLength);
      void *again = nullptr;
      if (QZKRPutOneName(&again, a.nameSpace, a.selectionType, a.reverseOrder, vol.data(),
                         sep.data(), pa.data()) == UTIL_OK) {
        QZKRNameInfo back;
        if (QZKRGetOneName(again, QZKRGetNameListSize(again), &back) != UTIL_OK ||
            back.nameLength != a.nameLength || std::memcmp(back.name, a.name, a.nameLength) != 0) {
          __builtin_trap();
        }
        (void)w;
      }
      std::free(again);
    }
  }
  std::free(list);
  return 0;
}
