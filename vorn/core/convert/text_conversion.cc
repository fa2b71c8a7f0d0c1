// text_conversion.cc: the KRV_ text conversions, each a measure-then-convert
// wrapper around one conversion of the character-set library.
//
// Every member first asks the library for the size of the result, then
// checks the caller's buffer or allocates one, then converts. The room
// handed to the conversion never exceeds the buffer it writes: an
// allocated buffer of n units gets room n, a caller's buffer gets room
// min(its capacity, measured + 1), so a measurement and a conversion that
// disagree can only fail, never overrun. A caller's buffer is the caller's:
// on failure it is neither freed nor forgotten.

#include "convert_text.h"

#include <algorithm>
#include <cstdint>

#include "charconv.h"
#include "debug_log.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

// Results larger than this many bytes are refused as out of memory: the
// sized allocator stops below 2 GiB and the length argument is 32 bits.
constexpr uint64_t kMaxResultBytes = 0x7FFFFFF0u;

template <typename Dst, typename Src>
using CodesetConversion = uint32_t (*)(Dst *, uint64_t *, const Src *, void *, void *);

// The five code-set members. Their size queries count the terminator, so
// `measured` units hold the whole result; the allocated buffer keeps one
// unit more, as it always has.
template <typename Dst, typename Src>
uint32_t ConvertCodeset(CodesetConversion<Dst, Src> convert, const Src *text, uint32_t *length,
                        Dst **out, const void *mapContext) {
  if (out == nullptr || (*out != nullptr && length == nullptr)) return VORN_ERR_INVALID_PARAMETER;
  void *context = const_cast<void *>(mapContext);
  uint64_t measured = 0;
  if (text == nullptr || convert(nullptr, &measured, text, context, nullptr) != 0) {
    return VORN_ERR_INVALID_PATH;
  }
  const uint64_t needed = std::max<uint64_t>(measured, 1);
  if (needed >= kMaxResultBytes / sizeof(Dst)) return VORN_ERR_OUT_OF_MEMORY;

  uint64_t room = measured + 1;
  const bool allocated = *out == nullptr;
  if (allocated) {
    *out = static_cast<Dst *>(MemCalloc(room, sizeof(Dst)));
    if (*out == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  } else {
    const uint64_t capacity = *length / sizeof(Dst);
    if (capacity < needed) return VORN_ERR_OUT_OF_MEMORY;
    room = std::min(room, capacity);
  }

  uint64_t reported = room;
  if (convert(*out, &reported, text, context, nullptr) != 0) {
    if (allocated) {
      MemFree(*out);
      *out = nullptr;
    }
    return VORN_ERR_INVALID_PATH;
  }
  if (length != nullptr) *length = static_cast<uint32_t>(reported);
  return 0;
}

template <typename Dst, typename Src>
using Utf8Conversion = uint32_t (*)(Dst *, const Src *, uint64_t *);

// The UTF-8 pair. Their size queries leave the terminator out, so the
// result needs measured + 1 units. The caller's capacity is in *length
// (bytes), the same rule as the code-set members.
template <typename Dst, typename Src>
uint32_t ConvertUtf8(Utf8Conversion<Dst, Src> convert, const Src *text, Dst **out,
                     uint32_t *length, bool refuseEmpty) {
  if (out == nullptr || (*out != nullptr && length == nullptr)) return VORN_ERR_INVALID_PARAMETER;
  uint64_t measured = 0;
  if (text == nullptr || convert(nullptr, text, &measured) != 0 ||
      (refuseEmpty && measured == 0)) {
    return VORN_ERR_INVALID_PATH;
  }
  if (measured + 1 >= kMaxResultBytes / sizeof(Dst)) return VORN_ERR_OUT_OF_MEMORY;

  uint64_t room = measured + 1;
  const bool allocated = *out == nullptr;
  if (allocated) {
    *out = static_cast<Dst *>(MemAlloc(room * sizeof(Dst)));
    if (*out == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  } else if (*length / sizeof(Dst) < room) {
    return VORN_ERR_OUT_OF_MEMORY;
  }

  uint64_t reported = room;
  if (convert(*out, text, &reported) != 0) {
    if (allocated) {
      MemFree(*out);
      *out = nullptr;
    }
    return VORN_ERR_INVALID_PATH;
  }
  if (length != nullptr) *length = static_cast<uint32_t>(reported);
  return 0;
}

}  // namespace

extern "C" {

uint32_t KRV_UnicodeToLocal(const wchar_t *text, uint32_t *length, char **out,
                            const void *mapContext) {
  return ConvertCodeset<char, wchar_t>(KRuni2loc, text, length, out, mapContext);
}

uint32_t KRV_LocalToUnicode(const char *text, uint32_t *length, wchar_t **out,
                            const void *mapContext) {
  return ConvertCodeset<wchar_t, char>(KRloc2uni, text, length, out, mapContext);
}

uint32_t KRV_UnicodeToLocalNoMap(const wchar_t *text, uint32_t *length, char **out,
                                 const void *mapContext) {
  return ConvertCodeset<char, wchar_t>(KRuni2locNoMap, text, length, out, mapContext);
}

uint32_t KRV_LocalToUnicodeNoMap(const char *text, uint32_t *length, wchar_t **out,
                                 const void *mapContext) {
  return ConvertCodeset<wchar_t, char>(KRloc2uniNoMap, text, length, out, mapContext);
}

uint32_t KRV_LocalToUTF8(const char *text, uint32_t *length, char **out, const void *mapContext) {
  return ConvertCodeset<char, char>(KRloc2utf8, text, length, out, mapContext);
}

uint32_t KRV_UnicodeToUTF8(const wchar_t *text, char **out, uint32_t *length) {
  const uint32_t rc = ConvertUtf8<char, wchar_t>(KRuni2utf8, text, out, length, true);
  if (DEBUG_EXIT_ON()) DebugTraceExit("KRV_UnicodeToUTF8", rc);
  return rc;
}

uint32_t KRV_UTF8ToUnicode(const char *text, wchar_t **out, uint32_t *length) {
  const uint32_t rc = ConvertUtf8<wchar_t, char>(KRutf82uni, text, out, length, false);
  if (DEBUG_EXIT_ON()) DebugTraceExit("KRV_UTF8ToUnicode", rc);
  return rc;
}

}  // extern "C"
