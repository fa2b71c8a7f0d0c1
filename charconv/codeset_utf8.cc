// codeset_utf8.cc: the server's code set <-> UTF-8, and the two iconv
// loops the other code-set conversions share.
//
// Each conversion opens and closes its own iconv descriptor, so threads
// share nothing but the code-set name, read under the shared hold.  Size
// queries and conversions alike convert into a fixed stack scratch,
// restarting at its beginning each time it fills; the query counts what
// was produced, the conversion copies it out.

#include <cerrno>
#include <cstring>

#include "charconv_internal.h"

namespace charconv {

uint32_t iconv_pass(iconv_t cd, const char *src, size_t srclen, PassSource source,
                    ByteSink &sink) {
  char scratch[kByteScratch];
  char *in = const_cast<char *>(src);
  size_t inleft = srclen;
  for (;;) {
    char *out = scratch;
    size_t outleft = sizeof scratch;
    const size_t r = iconv(cd, &in, &inleft, &out, &outleft);
    const int error = errno;
    if (!sink.put(scratch, sizeof scratch - outleft)) return UTIL_ERR_FIELD_BUFFER_FULL;
    if (r != static_cast<size_t>(-1)) break;
    if (error == E2BIG) continue;
    // Invalid or incomplete input is bad input (0xFFFBFFFD), never "buffer
    // too small": a caller that grows and retries on that code would loop
    // for ever on a name in another code set.
    if ((error != EILSEQ && error != EINVAL) || source == PassSource::kBytes ||
        inleft < sizeof(wchar_t))
      return UTIL_ERR_INVALID_PARAMETER;
    wchar_t wc;
    std::memcpy(&wc, in, sizeof wc);
    if (is_kept_byte(wc)) {
      const char byte = static_cast<char>(static_cast<uint32_t>(wc) - kKeptByteBase);
      if (!sink.put(&byte, 1)) return UTIL_ERR_FIELD_BUFFER_FULL;
    } else if (source == PassSource::kWideEscapes) {
      char escape[kEscapeMax + 1];
      if (!sink.put(escape, format_escape(escape, wc))) return UTIL_ERR_FIELD_BUFFER_FULL;
    } else {
      return UTIL_ERR_INVALID_PARAMETER;
    }
    in += sizeof(wchar_t);
    inleft -= sizeof(wchar_t);
  }
  char *out = scratch;
  size_t outleft = sizeof scratch;
  iconv(cd, nullptr, nullptr, &out, &outleft);  // a closing shift, if any
  return sink.put(scratch, sizeof scratch - outleft) ? 0 : UTIL_ERR_FIELD_BUFFER_FULL;
}

uint32_t iconv_measure_locked(const char *to, const char *from, const char *src, size_t srclen,
                              uint64_t *bytes) {
  Iconv cd(to, from);
  if (!cd.ok()) return UTIL_ERR_INVALID_PARAMETER;
  ByteSink count;
  const uint32_t rc = iconv_pass(cd.get(), src, srclen, PassSource::kBytes, count);
  if (rc == 0) *bytes = count.used;
  return rc;
}

uint32_t iconv_whole_locked(const char *to, const char *from, const char *src, size_t srclen,
                            char *dst, uint64_t capacity) {
  Iconv cd(to, from);
  if (!cd.ok()) return UTIL_ERR_INVALID_PARAMETER;
  ByteSink copy{dst, capacity};
  return iconv_pass(cd.get(), src, srclen, PassSource::kBytes, copy);
}

}  // namespace charconv

// The whole source travels with its terminator, so sizes include it.

extern "C" uint32_t kr_locs2utfsize(const char *src, uint64_t *size) {
  if (src == nullptr || size == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  charconv::ConversionUse hold;
  return charconv::iconv_measure_locked("UTF-8", kr_current_codeset, src, std::strlen(src) + 1,
                                        size);
}

extern "C" uint32_t kr_locs2utfs(char *dst, uint64_t *len, const char *src) {
  if (dst == nullptr || src == nullptr || len == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  charconv::ConversionUse hold;
  return charconv::iconv_whole_locked("UTF-8", kr_current_codeset, src, std::strlen(src) + 1, dst,
                                      *len);
}

extern "C" uint32_t kr_utfs2locsize(const char *src, uint64_t *size) {
  if (src == nullptr || size == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  charconv::ConversionUse hold;
  return charconv::iconv_measure_locked(kr_current_codeset, "UTF-8", src, std::strlen(src) + 1,
                                        size);
}

extern "C" uint32_t kr_utfs2locs(char *dst, uint64_t *len, const char *src) {
  if (dst == nullptr || src == nullptr || len == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  charconv::ConversionUse hold;
  return charconv::iconv_whole_locked(kr_current_codeset, "UTF-8", src, std::strlen(src) + 1, dst,
                                      *len);
}

extern "C" uint32_t KRloc2utf8(char *dst, uint64_t *len, const char *src, void *, void *) {
  if (src == nullptr || len == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  return dst == nullptr ? kr_locs2utfsize(src, len) : kr_locs2utfs(dst, len, src);
}

extern "C" uint32_t KRutf82loc(char *dst, uint64_t *len, const char *src, void *, void *) {
  if (src == nullptr || len == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  return dst == nullptr ? kr_utfs2locsize(src, len) : kr_utfs2locs(dst, len, src);
}
