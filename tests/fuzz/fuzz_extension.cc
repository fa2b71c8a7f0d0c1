// fuzz_extension.cc: extension records from arbitrary bytes, as an agent's
// resource information and scan information deliver them. The bytes are
// copied into a buffer of exactly their size; every record handed out is
// read whole (data, words and texts), both by walking and by tag.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "krvut.h"

namespace {

void Touch(const QZKRExtension &e) {
  uint32_t sink = e.tag + e.count;
  for (uint32_t i = 0; i < e.length; ++i) sink += e.data[i];
  uint32_t word = 0;
  for (uint32_t i = 0; QZKRGetExtensionWord(&e, i, &word) == UTIL_OK; ++i) sink += word;
  for (uint32_t i = 0; i < e.textCount; ++i) sink += static_cast<uint32_t>(strlen(e.text[i]));
  asm volatile("" : : "r"(sink));  // keep the reads
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  auto *exact = static_cast<uint8_t *>(malloc(size ? size : 1));
  if (size != 0) memcpy(exact, data, size);
  QZKRExtension e;
  QZKRExtensionHandle h = nullptr;
  uint32_t code = QZKRGetFirstExtension(exact, static_cast<uint32_t>(size), &e, &h);
  for (int n = 0; code == UTIL_OK && n < 100000; ++n) {
    Touch(e);
    code = QZKRGetNextExtension(h, &e);
  }
  QZKRCloseExtension(h);
  for (uint32_t tag = 1; tag <= 5; ++tag) {
    if (QZKRGetExtension(exact, static_cast<uint32_t>(size), tag, &e, &h) != UTIL_OK) continue;
    Touch(e);
    QZKRCloseExtension(h);
  }
  free(exact);
  return 0;
}
