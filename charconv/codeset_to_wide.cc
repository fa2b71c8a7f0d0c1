// codeset_to_wide.cc: the server's code set to wide strings, with escapes
// read back.
//
// Names on disk are user data.  An escape "[XXXX]" is read back only for a
// value the code set cannot hold (the only values the wide-to-code-set
// direction ever escapes), and never for NUL, "/", "\\", ":" or a control
// character.  So a file named "x[002F]..[002F]etc" or "a[0000]b" comes
// through literally and can never turn into a path or a cut name, and
// "[00E9]" under ISO-8859-1 does not alias the file named with that letter,
// nor "[DCE9]" the file whose name holds the byte 0xE9 outside the code set.

#include <cerrno>
#include <cstring>

#include "charconv_internal.h"

namespace charconv {
namespace {

uint32_t hex_value(const char *digits) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    char c = digits[i];
    uint32_t d = c <= '9' ? static_cast<uint32_t>(c - '0')
                          : static_cast<uint32_t>((c | 0x20) - 'a' + 10);
    v = (v << 4) | d;
  }
  return v;
}

// Decides whether an escape stands for its value.  The descriptor towards
// the code set is opened on the first escape of a name only.
class EscapeReader {
 public:
  bool decodes(uint32_t value) {
    if (value < 0x20 || (value >= 0x7F && value <= 0x9F) || value == '/' || value == '\\' ||
        value == ':')
      return false;
    // Surrogates never: one of them is a kept byte (is_kept_byte), so a
    // file named "[DCE9]" would alias the one whose name holds the byte.
    if (value >= 0xD800 && value <= 0xDFFF) return false;
    if (!cd_.open(kr_current_codeset, "WCHAR_T")) return false;
    cd_.reset();
    wchar_t wc = static_cast<wchar_t>(value);
    char *in = reinterpret_cast<char *>(&wc);
    size_t inleft = sizeof wc;
    char scratch[16];
    char *out = scratch;
    size_t outleft = sizeof scratch;
    size_t r = iconv(cd_.get(), &in, &inleft, &out, &outleft);
    return r == static_cast<size_t>(-1) && (errno == EILSEQ || errno == EINVAL);
  }

 private:
  Iconv cd_;
};

bool has_escape(const char *s) {
  for (const char *p = std::strchr(s, '['); p != nullptr; p = std::strchr(p + 1, '['))
    if (isSpecialSequence(p)) return true;
  return false;
}

// Character by character: an escape that decodes gives one wide character
// and consumes six bytes; anything else goes through iconv one character
// at a time (an output room of one wide character makes iconv stop after
// exactly one), which keeps the walk on character boundaries in code sets
// whose second bytes can look like "[".
uint32_t convert_with_escapes(wchar_t *dst, uint64_t capacity, const char *src) {
  Iconv cd("WCHAR_T", kr_current_codeset);
  if (!cd.ok()) return UTIL_ERR_INVALID_PARAMETER;
  EscapeReader escapes;
  char *in = const_cast<char *>(src);
  size_t inleft = std::strlen(src);
  uint64_t used = 0;
  while (inleft > 0) {
    if (used >= capacity) return UTIL_ERR_FIELD_BUFFER_FULL;
    if (isSpecialSequence(in)) {
      uint32_t value = hex_value(in + 1);
      if (escapes.decodes(value)) {
        dst[used++] = static_cast<wchar_t>(value);
        in += 6;
        inleft -= 6;
        continue;
      }
    }
    char *out = reinterpret_cast<char *>(&dst[used]);
    size_t outleft = sizeof(wchar_t);
    const size_t before = inleft;
    size_t r = iconv(cd.get(), &in, &inleft, &out, &outleft);
    if (outleft == 0) {
      ++used;
      continue;
    }
    if (r == static_cast<size_t>(-1)) {
      return errno == E2BIG ? UTIL_ERR_FIELD_BUFFER_FULL : UTIL_ERR_INVALID_PARAMETER;
    }
    if (inleft == before) return UTIL_ERR_INVALID_PARAMETER;  // no progress
  }
  if (used >= capacity) return UTIL_ERR_FIELD_BUFFER_FULL;
  dst[used] = L'\0';
  return 0;
}

}  // namespace

uint32_t locs2unisize_locked(const char *src, uint64_t *size) {
  uint64_t bytes = 0;
  uint32_t rc = iconv_measure_locked("WCHAR_T", kr_current_codeset, src, std::strlen(src) + 1, &bytes);
  if (rc == 0) *size = bytes / sizeof(wchar_t);
  return rc;
}

uint32_t locs2unis_locked(wchar_t *dst, uint64_t *len, const char *src, uint32_t map) {
  const uint64_t capacity = *len;
  if (map != 0 && has_escape(src)) return convert_with_escapes(dst, capacity, src);
  if (use_mb_functions()) {
    mbstate_t state{};
    const char *s = src;
    size_t n = mbsrtowcs(dst, &s, static_cast<size_t>(capacity), &state);
    if (n != static_cast<size_t>(-1)) {
      if (s != nullptr) return UTIL_ERR_FIELD_BUFFER_FULL;
      *len = n;
      return 0;
    }
    // An invalid sequence for the locale: iconv decides.
  }
  if (capacity > UINT64_MAX / sizeof(wchar_t)) return UTIL_ERR_INVALID_PARAMETER;
  return iconv_whole_locked("WCHAR_T", kr_current_codeset, src, std::strlen(src) + 1,
                            reinterpret_cast<char *>(dst), capacity * sizeof(wchar_t));
}

}  // namespace charconv

// The size query does not read escapes back; it counts every byte of one
// as a character, which bounds the result from above.
extern "C" uint32_t kr_locs2unisize(const char *src, uint64_t *size, uint32_t /*map*/) {
  if (src == nullptr || size == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  charconv::ConversionUse hold;
  return charconv::locs2unisize_locked(src, size);
}

extern "C" uint32_t kr_locs2unis(wchar_t *dst, uint64_t *len, const char *src, uint32_t map) {
  if (dst == nullptr || src == nullptr || len == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  charconv::ConversionUse hold;
  return charconv::locs2unis_locked(dst, len, src, map);
}

extern "C" uint32_t KRloc2uni(wchar_t *dst, uint64_t *len, const char *src, void *, void *) {
  if (src == nullptr || len == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  return dst == nullptr ? kr_locs2unisize(src, len, 1) : kr_locs2unis(dst, len, src, 1);
}

extern "C" uint32_t KRloc2uniNoMap(wchar_t *dst, uint64_t *len, const char *src, void *, void *) {
  if (src == nullptr || len == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  return dst == nullptr ? kr_locs2unisize(src, len, 0) : kr_locs2unis(dst, len, src, 0);
}
