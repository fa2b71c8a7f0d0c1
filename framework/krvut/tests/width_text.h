// width_text.h: test helper turning ASCII into a terminated string in the
// width of a name space, and back.

#ifndef FRAMEWORK_KRVUT_TESTS_WIDTH_TEXT_H_
#define FRAMEWORK_KRVUT_TESTS_WIDTH_TEXT_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "krvut_strings.h"

// Storage kept 4-byte aligned for wide strings.
struct WidthText {
  int32_t ns;
  std::vector<uint32_t> store;
  WidthText(int32_t nameSpace, const std::string &ascii, size_t extraChars = 0) : ns(nameSpace) {
    const size_t w = KRsizeOfChar(ns);
    store.assign(((ascii.size() + 1 + extraChars) * w + 3) / 4 + 1, 0);
    GenericString(ns, ascii.c_str(), store.data(), static_cast<uint32_t>(store.size() * 4));
  }
  void *p() { return store.data(); }
  char *at(size_t chars) { return reinterpret_cast<char *>(store.data()) + chars * KRsizeOfChar(ns); }
  std::string str() const { return Ascii(ns, store.data()); }
  static std::string Ascii(int32_t ns, const void *s) {
    std::string out;
    if (!s) return "<null>";
    for (size_t i = 0;; ++i) {
      uint32_t c = GenericChar(ns, static_cast<const char *>(s) + i * KRsizeOfChar(ns));
      if (!c) return out;
      out.push_back(static_cast<char>(c));
    }
  }
};

#endif  // FRAMEWORK_KRVUT_TESTS_WIDTH_TEXT_H_
