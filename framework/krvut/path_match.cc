// path_match.cc: separators, path pieces and wildcard matching.
//
// Paths are cut into elements the way name lists cut them (krvut_names.h),
// so the matcher, CountPositions and the position arrays of a list always
// agree on what an element is.

#include <cstring>

#include "krvut_internal.h"
#include "krvut_strings.h"

using krvut::CharAt;
using krvut::Length;
using krvut::PutChar;
using krvut::Separator;
using krvut::Width;

namespace krvut {

// A null or empty text gives length 0, which ElementIterator treats as a separator that never
// occurs. A text that is too long leaves *out empty.
bool LoadSeparator(const void *text, uint32_t w, Separator *out) {
  *out = Separator{};
  if (!text) return true;
  size_t n = Length(text, w);
  if (n > 7) return false;
  for (size_t i = 0; i < n; ++i) out->chars[i] = CharAt(text, i, w);
  out->length = static_cast<uint32_t>(n);
  return true;
}

void DefaultSeparators(int32_t ns, Separator *volume, Separator *path) {
  *volume = Separator{};
  *path = Separator{};
  path->length = 1;
  if (IsMac(ns)) {
    path->chars[0] = ':';
    volume->chars[0] = volume->chars[1] = ':';
    volume->length = 2;
  } else {
    path->chars[0] = '/';
    volume->chars[0] = ':';
    volume->length = 1;
  }
}

}  // namespace krvut

namespace {

uint32_t PathSeparatorOf(int32_t ns) { return krvut::IsMac(ns) ? ':' : '/'; }

// The backslash separates only in the DOS member of a family; elsewhere it is an ordinary
// character of a name.
bool IsSeparatorChar(int32_t ns, uint32_t c) {
  if (c == PathSeparatorOf(ns)) return true;
  return krvut::IsDos(ns) && c == '\\';
}

// Position just after the last separator that is not the final character,
// or npos when there is none. A volume separator ':' counts for non-MAC
// names that do not begin with the path separator.
size_t ChildStart(int32_t ns, const void *path, size_t len, uint32_t w) {
  if (len == 0) return SIZE_MAX;
  size_t last = len - 1;  // a trailing separator belongs to the child
  const bool volumeAllowed = !krvut::IsMac(ns) && !IsSeparatorChar(ns, CharAt(path, 0, w));
  // Starts at the character before the final one. In "A/B/" it finds the '/' at 1 and answers 2,
  // so the child is "B/".
  for (size_t i = last; i-- > 0;) {
    uint32_t c = CharAt(path, i, w);
    if (IsSeparatorChar(ns, c)) return i + 1;
  }
  // Reached only when no path separator was found, so ':' decides just for names such as "VOL:A",
  // where the answer is 4.
  if (volumeAllowed) {
    for (size_t i = 0; i < last; ++i) {
      if (CharAt(path, i, w) == ':') return i + 1;
    }
  }
  return SIZE_MAX;
}

bool IsWholeElementEmpty(int32_t ns, const void *path, size_t from, size_t len,
                         uint32_t w) {
  if (from >= len) return true;
  // Only a separator left: "VOL:/" or "/" has no element after the cut.
  return from + 1 == len && (IsSeparatorChar(ns, CharAt(path, from, w)) ||
                             CharAt(path, from, w) == ':');
}

// Character positions in the half-open form that ElementIterator::Next delivers.
struct Element {
  size_t begin;
  size_t end;
};

// Glob match of one element: '*' any run, '?' one character. Iterative with
// one backtrack point, so the cost stays O(pattern x name).
bool MatchElement(const void *p, Element pe, const void *n, Element ne,
                  uint32_t w, bool foldCase) {
  auto fold = [&](uint32_t c) { return foldCase ? krvut::FoldAscii(c) : c; };
  size_t pi = pe.begin, ni = ne.begin;
  // starP is the latest '*' of the pattern, SIZE_MAX if none was met; starN is where the run it
  // covers ends for now.
  size_t starP = SIZE_MAX, starN = 0;
  while (ni < ne.end) {
    if (pi < pe.end) {
      uint32_t pc = CharAt(p, pi, w);
      // Tested before the comparison, so a '*' in the pattern is never taken literally. It first
      // covers an empty run.
      if (pc == '*') {
        starP = pi++;
        starN = ni;
        continue;
      }
      if (pc == '?' || fold(pc) == fold(CharAt(n, ni, w))) {
        ++pi;
        ++ni;
        continue;
      }
    }
    // On a mismatch the latest '*' takes one more character and the rest of the pattern is tried
    // again. "*B" on "ABAB" first matches the B at 1, finds name left over, and succeeds with the
    // B at 3. Earlier stars need no retry.
    if (starP == SIZE_MAX) return false;
    pi = starP + 1;
    ni = ++starN;
  }
  while (pi < pe.end && CharAt(p, pi, w) == '*') ++pi;
  // Stars left at the end match an empty run, so "AB*" accepts "AB"; anything else left over means
  // no match.
  return pi == pe.end;
}

}  // namespace

extern "C" {

// Removes only the name space's own separator, so a DOS path keeps a final backslash. A path of
// one character is left alone, which preserves "/".
uint32_t QZKRStripEndSeparator(int32_t ns, void *path) {
  if (!path) return 0;
  const uint32_t w = Width(ns);
  size_t n = Length(path, w);
  if (n < 2 || CharAt(path, n - 1, w) != PathSeparatorOf(ns)) return 0;
  PutChar(path, n - 1, w, 0);
  return 1;
}

// Accepts all three separators in every name space and answers the one removed, or 0 if nothing
// changed.
uint32_t QZKRGenericStripEndSeparator(int32_t ns, void *path) {
  if (!path) return 0;
  const uint32_t w = Width(ns);
  size_t n = Length(path, w);
  if (n < 2) return 0;
  uint32_t c = CharAt(path, n - 1, w);
  if (c != '/' && c != '\\' && c != ':') return 0;
  PutChar(path, n - 1, w, 0);
  return c;
}

// Moves the last element from path to child; the separator before it stays with the parent.
// "VOL:A/B" becomes "VOL:A/" and "B". The buffers must not overlap.
uint32_t QZKRStripPathChild(int32_t ns, void *path, void *child, uint32_t childBytes) {
  if (!path || !child || childBytes == 0) return UTIL_ERR_INVALID_PARAMETER;
  const uint32_t w = Width(ns);
  if (childBytes < w) return UTIL_ERR_FIELD_BUFFER_FULL;
  const size_t len = Length(path, w);
  size_t from = ChildStart(ns, path, len, w);
  // Without a separator the whole path is the child, and path becomes empty.
  if (from == SIZE_MAX) from = 0;
  if (len > 0 && from == 0 && IsWholeElementEmpty(ns, path, 0, len, w)) from = len;
  // For "VOL:/" the child is empty and the path stays whole; the line above does the same for a
  // lone "/".
  if (from != 0 && IsWholeElementEmpty(ns, path, from, len, w)) from = len;
  const size_t childChars = len - from;
  // Checked before either buffer is written, so path is intact when the child does not fit.
  if ((childChars + 1) * w > childBytes) return UTIL_ERR_FIELD_BUFFER_FULL;
  std::memcpy(child, static_cast<char *>(path) + from * w, childChars * w);
  PutChar(child, childChars, w, 0);
  if (childChars > 0) PutChar(path, from, w, 0);
  return UTIL_OK;
}

// Points into path instead of copying. Unlike QZKRStripPathChild, it answers null for a path with
// no separator.
void *QZKRGetPathChild(int32_t ns, const void *path) {
  if (!path) return nullptr;
  const uint32_t w = Width(ns);
  const size_t len = Length(path, w);
  size_t from = ChildStart(ns, path, len, w);
  if (from == SIZE_MAX || IsWholeElementEmpty(ns, path, from, len, w)) return nullptr;
  return const_cast<char *>(static_cast<const char *>(path) + from * w);
}

// One separator or ':' at any position is enough for 0: "A/B" gives 0, "A" and the empty path give
// 1.
int32_t QZKRPathIsNotFullyQualified(int32_t ns, const void *path) {
  if (!path) return 1;
  const uint32_t w = Width(ns);
  for (size_t i = 0;; ++i) {
    uint32_t c = CharAt(path, i, w);
    if (c == 0) return 1;
    if (IsSeparatorChar(ns, c) || c == ':') return 0;
  }
}

int32_t QZKRGenericIsWild(int32_t ns, const void *s) {
  if (!s) return 0;
  const uint32_t w = Width(ns);
  for (size_t i = 0;; ++i) {
    uint32_t c = CharAt(s, i, w);
    if (c == 0) return 0;
    if (c == '*' || c == '?') return 1;
  }
}

uint32_t CountPositions(int32_t ns, const void *path, const char *volumeSeparator,
                        const char *pathSeparator) {
  if (!path) return 0;
  const uint32_t w = Width(ns);
  Separator vol, sep;
  // The separators are narrow strings whatever the name space. They are held as character values,
  // so they still compare correctly with a wide path.
  if (!krvut::LoadSeparator(volumeSeparator, 1, &vol) ||
      !krvut::LoadSeparator(pathSeparator, 1, &sep)) {
    return 0;
  }
  return krvut::SplitElements(path, Length(path, w), w, vol, sep,
                              [](size_t, size_t) {});
}

uint32_t QZKRMatchName(int32_t ns, const void *pattern, const void *name, uint32_t mode) {
  if (!pattern || !name) return QZKR_MATCH_NONE;
  const uint32_t w = Width(ns);
  // Case is folded for ASCII letters only, and not at all in the NFS member.
  const bool foldCase = !krvut::IsNfs(ns);
  // The iterators keep references to these two, which must therefore outlive them.
  Separator vol, sep;
  krvut::DefaultSeparators(ns, &vol, &sep);
  krvut::ElementIterator pi(pattern, Length(pattern, w), w, vol, sep);
  krvut::ElementIterator ni(name, Length(name, w), w, vol, sep);
  // Pattern and name advance one element at a time, so a '*' never reaches across a separator.
  // Empty elements are skipped, which makes "A/B/" match "A/B".
  for (;;) {
    Element pe{}, ne{};
    const bool morePattern = pi.Next(&pe.begin, &pe.end);
    const bool moreName = ni.Next(&ne.begin, &ne.end);
    if (!morePattern && !moreName) return QZKR_MATCH;
    if (morePattern && moreName) {
      if (!MatchElement(pattern, pe, name, ne, w, foldCase)) return QZKR_MATCH_NONE;
      continue;
    }
    // One side ran out while everything before it matched. In mode 1, pattern "A/B" gives
    // QZKR_MATCH_INSIDE for "A/B/C" and QZKR_MATCH_ON_THE_WAY for "A".
    if (mode != 1) return QZKR_MATCH_NONE;
    return moreName ? QZKR_MATCH_INSIDE : QZKR_MATCH_ON_THE_WAY;
  }
}

}  // extern "C"
