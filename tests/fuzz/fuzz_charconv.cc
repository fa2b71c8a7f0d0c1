// fuzz_charconv.cc: the conversion library under several code sets and
// with the C library's locale functions on and off. Every conversion is
// made as callers make it: the size query, then a heap buffer of exactly
// that size, which must hold the result with its terminator (AddressSanitizer
// sees any byte beyond it).
//
// Input: code set, locale and switches (one byte each), then the text: as
// wide characters (4 bytes each) and as bytes in the code set and in UTF-8.

#include <clocale>
#include <cwchar>

#include "charconv.h"
#include "fuzz_support.h"

namespace {

const char *const kCodesets[] = {"UTF-8", "ISO-8859-1", "EUC-JP", "SHIFT_JIS", "GB18030",
                                 "ISO-8859-15", "CP1252"};
const char *const kLocales[] = {"C", "C.UTF-8"};

using ToBytes = uint32_t (*)(char *, uint64_t *, const wchar_t *, void *, void *);
using BytesToBytes = uint32_t (*)(char *, uint64_t *, const char *, void *, void *);
using FromBytes = uint32_t (*)(wchar_t *, uint64_t *, const char *, void *, void *);

// Sizes of these three count the terminator.
void WideToBytes(ToBytes convert, const std::wstring &wide) {
  uint64_t size = 0;
  if (convert(nullptr, &size, wide.c_str(), nullptr, nullptr) != 0) return;
  fuzz::Expect(size >= 1, "a size query counts the terminator");
  std::vector<char> exact(size);
  uint64_t len = size;
  fuzz::Expect(convert(exact.data(), &len, wide.c_str(), nullptr, nullptr) == 0,
               "a buffer of the queried size holds the code-set text");
  fuzz::Expect(std::memchr(exact.data(), '\0', size) != nullptr, "code-set text terminated");
}

void BytesToOther(BytesToBytes convert, const std::string &text) {
  uint64_t size = 0;
  if (convert(nullptr, &size, text.c_str(), nullptr, nullptr) != 0) return;
  fuzz::Expect(size >= 1, "a size query counts the terminator");
  std::vector<char> exact(size);
  uint64_t len = size;
  fuzz::Expect(convert(exact.data(), &len, text.c_str(), nullptr, nullptr) == 0,
               "a buffer of the queried size holds the converted bytes");
  fuzz::Expect(std::memchr(exact.data(), '\0', size) != nullptr, "converted bytes terminated");
}

void BytesToWide(FromBytes convert, const std::string &text) {
  uint64_t size = 0;
  if (convert(nullptr, &size, text.c_str(), nullptr, nullptr) != 0) return;
  fuzz::Expect(size >= 1, "a size query counts the terminator");
  std::vector<wchar_t> exact(size);
  uint64_t len = size;
  fuzz::Expect(convert(exact.data(), &len, text.c_str(), nullptr, nullptr) == 0,
               "a buffer of the queried size holds the wide text");
  fuzz::Expect(std::wmemchr(exact.data(), L'\0', size) != nullptr, "wide text terminated");
}

// The library's own UTF-8 coder: sizes without the terminator.
void Utf8Coder(const std::wstring &wide, const std::string &utf8) {
  uint64_t size = 0;
  if (KRuni2utf8(nullptr, wide.c_str(), &size) == 0) {
    std::vector<char> exact(size + 1);
    uint64_t len = size + 1;
    fuzz::Expect(KRuni2utf8(exact.data(), wide.c_str(), &len) == 0 && len == size &&
                     exact[size] == '\0',
                 "UTF-8 of the queried size");
    // What the coder wrote it reads back as the same characters.
    uint64_t count = 0;
    fuzz::Expect(KRutf82uni(nullptr, exact.data(), &count) == 0 && count == wide.size(),
                 "the coder reads its own UTF-8");
  }
  if (KRutf82uni(nullptr, utf8.c_str(), &size) == 0) {
    std::vector<wchar_t> exact(size + 1);
    uint64_t len = size + 1;
    fuzz::Expect(KRutf82uni(exact.data(), utf8.c_str(), &len) == 0 && len == size &&
                     exact[size] == L'\0',
                 "wide text of the queried size");
  }
}

std::wstring WideOf(const std::string &bytes) {
  std::wstring wide;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + i, 4);
    if (v != 0) wide.push_back(static_cast<wchar_t>(v));
  }
  return wide;
}

std::string NoZeros(std::string text) {
  for (char &c : text)
    if (c == '\0') c = 'z';
  return text;
}

void WriteSeeds() {
  // Names as users have them, in the library's own forms: wide characters
  // from its UTF-8 coder, code-set bytes from its conversion.
  const char *const names[] = {"plain.txt", "\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC.doc",
                               "\xF0\x9F\x98\x80 tag\xF3\xA0\x81\x81", "a[4E2D]b", "caf\xE9"};
  setlocale(LC_CTYPE, "C.UTF-8");
  int n = 0;
  for (uint8_t set = 0; set < 3; ++set) {
    KRInitUniLibrary(kCodesets[set]);
    for (const char *name : names) {
      std::wstring wide(64, L'\0');
      uint64_t len = wide.size();
      if (KRutf82uni(wide.data(), name, &len) != 0) continue;
      wide.resize(len);
      std::string seed = {static_cast<char>(set), 1, 0};
      seed.append(reinterpret_cast<const char *>(wide.data()), wide.size() * sizeof(wchar_t));
      seed.append(4, '\0');
      char loc[256];
      uint64_t room = sizeof loc;
      if (KRuni2loc(loc, &room, wide.c_str(), nullptr, nullptr) == 0) seed += loc;
      seed += '\0';
      seed += name;
      fuzz::WriteSeed(std::to_string(n++).c_str(), seed);
    }
  }
}

}  // namespace

KRV_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  fuzz::Input in(data, size);
  const char *codeset = kCodesets[in.Byte() % (sizeof kCodesets / sizeof kCodesets[0])];
  const uint8_t switches = in.Byte();
  setlocale(LC_CTYPE, kLocales[switches & 1]);
  KRUseMbFunctions = (switches >> 1) & 1;
  if (KRInitUniLibrary(codeset) != 0) return 0;
  const size_t wideBytes = in.Byte() * 4u;
  const std::wstring wide = WideOf(in.Take(wideBytes));
  const std::string rest = in.Rest();
  const size_t cut = rest.find('\0');
  const std::string local = NoZeros(rest.substr(0, cut));
  const std::string utf8 = cut == std::string::npos ? local : NoZeros(rest.substr(cut + 1));

  WideToBytes(KRuni2loc, wide);
  WideToBytes(KRuni2locNoMap, wide);
  BytesToWide(KRloc2uni, local);
  BytesToWide(KRloc2uniNoMap, local);
  BytesToOther(KRloc2utf8, local);
  BytesToOther(KRutf82loc, utf8);
  Utf8Coder(wide, utf8);
  return 0;
}
