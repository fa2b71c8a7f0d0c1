// char_stepping.cc: stepping over characters of the server's code set.
//
// Without the locale functions the length of a character is found by
// converting its first 1, 2, 3, ... bytes to UTF-8 until that succeeds.
// QZPrevChar walks forward from the start of the string, because a code
// set's bytes cannot in general be read backwards; the walk keeps one iconv
// descriptor for all its steps.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "charconv_internal.h"

namespace charconv {
namespace {

// Longest character tried when the locale cannot tell (MB_CUR_MAX speaks
// for the locale, not for the configured code set).
constexpr size_t kLongestChar = MB_LEN_MAX;

class Stepper {
 public:
  Stepper() : use_mb_(use_mb_functions()) {}

  // kr_mblen's rule: 0 for an empty string, -1 when the code set cannot be
  // opened, 1 when unsure.
  int32_t iconv_length(const char *s, size_t maxlen) {
    if (*s == '\0') return 0;
    if (!cd_.open("UTF-8", kr_current_codeset)) return -1;
    const size_t limit = strnlen(s, maxlen);
    for (size_t n = 1; n <= limit; ++n) {
      cd_.reset();
      char *in = const_cast<char *>(s);
      size_t inleft = n;
      char scratch[16];
      char *out = scratch;
      size_t outleft = sizeof scratch;
      size_t r = iconv(cd_.get(), &in, &inleft, &out, &outleft);
      if (r != static_cast<size_t>(-1) && inleft == 0) return static_cast<int32_t>(n);
      if (r == static_cast<size_t>(-1) && errno != EINVAL) return 1;
    }
    return 1;
  }

  // QZCharType's rule: the length of the character at s, at least 1.
  int32_t char_length(const char *s) {
    int32_t n;
    if (use_mb_) {
      mbstate_t state{};
      size_t r = mbrlen(s, strnlen(s, MB_CUR_MAX), &state);
      n = r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2) ? 0 : static_cast<int32_t>(r);
    } else {
      n = iconv_length(s, kLongestChar);
    }
    return n > 0 ? n : 1;
  }

  bool single_byte() const { return use_mb_ && MB_CUR_MAX == 1; }

 private:
  bool use_mb_;
  Iconv cd_;
};

}  // namespace
}  // namespace charconv

extern "C" int32_t kr_mblen(const char *s, uint64_t maxlen) {
  if (s == nullptr) return 0;
  charconv::ConversionUse hold;
  charconv::Stepper stepper;
  return stepper.iconv_length(s, maxlen > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(maxlen));
}

extern "C" int32_t QZCharType(const char *s) {
  if (s == nullptr) return 1;
  charconv::ConversionUse hold;
  charconv::Stepper stepper;
  return stepper.char_length(s);
}

extern "C" char *QZNextChar(const char *s) {
  if (s == nullptr) return nullptr;
  return const_cast<char *>(s) + QZCharType(s);
}

// A null start cannot be walked from; it steps back one byte, as a
// single-byte code set would.
extern "C" char *QZPrevChar(const char *start, const char *pos) {
  if (pos == nullptr) return nullptr;
  if (start == nullptr) return const_cast<char *>(pos - 1);
  if (pos <= start) return const_cast<char *>(start);
  charconv::ConversionUse hold;
  charconv::Stepper stepper;
  if (stepper.single_byte()) return const_cast<char *>(pos - 1);
  const char *p = start;
  for (;;) {
    const char *next = p + stepper.char_length(p);
    if (next >= pos) return const_cast<char *>(p);
    p = next;
  }
}
