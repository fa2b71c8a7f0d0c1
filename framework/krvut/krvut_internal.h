// krvut_internal.h: helpers shared by the units of libkrvut: character
// width by name space, unaligned character access, the separators of a name
// space and the cutting of a name into elements. Nothing here is exported.

#ifndef FRAMEWORK_KRVUT_KRVUT_INTERNAL_H_
#define FRAMEWORK_KRVUT_KRVUT_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace krvut {

constexpr int32_t kUtf8Base = 256;
constexpr int32_t kWideBase = 512;
constexpr int32_t kFamilyEnd = 768;

inline bool IsWide(int32_t ns) { return ns >= kWideBase && ns < kFamilyEnd; }
inline uint32_t Width(int32_t ns) { return IsWide(ns) ? 4u : 1u; }

// The member of DOS..LONG within a family (0 to 4), or -1 outside the
// three families.
inline int32_t FamilyMember(int32_t ns) {
  if (ns < 0 || ns >= kFamilyEnd) return -1;
  return ns & 0xFF;
}
inline bool IsMac(int32_t ns) { return FamilyMember(ns) == 1; }
inline bool IsNfs(int32_t ns) { return FamilyMember(ns) == 2; }
inline bool IsDos(int32_t ns) { return FamilyMember(ns) == 0; }

// Character i of s in width w (1 or 4); no alignment needed.
inline uint32_t CharAt(const void *s, size_t i, uint32_t w) {
  const unsigned char *p = static_cast<const unsigned char *>(s);
  if (w == 1) return p[i];
  uint32_t c;
  std::memcpy(&c, p + i * 4, 4);
  return c;
}
inline void PutChar(void *s, size_t i, uint32_t w, uint32_t c) {
  unsigned char *p = static_cast<unsigned char *>(s);
  if (w == 1) {
    p[i] = static_cast<unsigned char>(c);
  } else {
    std::memcpy(p + i * 4, &c, 4);
  }
}
inline size_t Length(const void *s, uint32_t w) {
  if (w == 1) return std::strlen(static_cast<const char *>(s));
  size_t n = 0;
  while (CharAt(s, n, w) != 0) ++n;
  return n;
}
inline uint32_t FoldAscii(uint32_t c) {
  return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

// A separator of up to 7 characters, held as character values.
struct Separator {
  uint32_t chars[8] = {};
  uint32_t length = 0;
};

// Separator from a terminated string of width w; false when it is longer
// than 7 characters.
bool LoadSeparator(const void *text, uint32_t w, Separator *out);
// The separators a name space uses for paths when none are given:
// '/' and ':' ("::" and ':' for MAC).
void DefaultSeparators(int32_t ns, Separator *volume, Separator *path);

// Steps through the elements of s (len characters of width w): each call
// of Next gives the next non-empty element as [begin, end), end being the
// position of the separator that follows it, or len. No allocation, so the
// matcher can run per scanned entry.
class ElementIterator {
 public:
  ElementIterator(const void *s, size_t len, uint32_t w, const Separator &vol,
                  const Separator &path)
      : s_(s), len_(len), w_(w), vol_(vol), path_(path),
        volumeAllowed_(vol.length != 0 && !At(0, path)) {}

  bool Next(size_t *begin, size_t *end) {
    while (i_ < len_) {
      size_t skip = 0;
      if (volumeAllowed_ && At(i_, vol_)) {
        skip = vol_.length;
      } else if (At(i_, path_)) {
        skip = path_.length;
      }
      if (skip == 0) {
        ++i_;
        continue;
      }
      const size_t b = start_, e = i_;
      volumeAllowed_ = false;
      i_ += skip;
      start_ = i_;
      if (e > b) {
        *begin = b;
        *end = e;
        return true;
      }
    }
    if (len_ > start_) {
      *begin = start_;
      *end = len_;
      start_ = len_;
      return true;
    }
    return false;
  }

 private:
  bool At(size_t i, const Separator &sep) const {
    if (sep.length == 0 || i + sep.length > len_) return false;
    for (uint32_t k = 0; k < sep.length; ++k) {
      if (CharAt(s_, i + k, w_) != sep.chars[k]) return false;
    }
    return true;
  }

  const void *s_;
  size_t len_;
  uint32_t w_;
  const Separator &vol_;
  const Separator &path_;
  bool volumeAllowed_;
  size_t i_ = 0;
  size_t start_ = 0;
};

// Calls emit(begin, end) for each element; answers their number.
template <typename Emit>
uint32_t SplitElements(const void *s, size_t len, uint32_t w, const Separator &vol,
                       const Separator &path, Emit &&emit) {
  ElementIterator it(s, len, w, vol, path);
  uint32_t count = 0;
  size_t b, e;
  while (it.Next(&b, &e)) {
    emit(b, e);
    ++count;
  }
  return count;
}

}  // namespace krvut

#endif  // FRAMEWORK_KRVUT_KRVUT_INTERNAL_H_
