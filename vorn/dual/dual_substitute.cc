// dual_substitute.cc: the components of a path as the name lists cut it,
// and the substitution of a leading part of a name (a volume for its mount
// point or back), longest part first.

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "convert_name_space.h"
#include "debug_log.h"
#include "dual_family.h"
#include "dual_names.h"
#include "krvut_names.h"
#include "krvut_strings.h"
#include "sized_alloc.h"
#include "vorn_codes.h"

namespace {

// Sizes a caller's position array for `count` positions (element 0 is the
// capacity); reuses it when it is large enough.
uint16_t *PositionArray(uint16_t *array, uint16_t count) {
  // An array passed in must be null or come from an earlier call, because its first element is
  // read as the capacity.
  if (array != nullptr && array[0] >= count) return array;
  MemFree(array);
  // Four spare positions let slightly longer paths reuse the array. A count of 4 gives capacity 8
  // and 9 elements, one being the capacity itself. Old positions are not carried over, and the old
  // pointer is dead once this returns a new one.
  uint32_t capacity = static_cast<uint32_t>(count) + 4;
  auto *fresh = static_cast<uint16_t *>(MemAlloc((capacity + 1) * sizeof(uint16_t)));
  if (fresh != nullptr) fresh[0] = static_cast<uint16_t>(capacity);
  return fresh;
}

uint32_t ParsePath(int32_t nameSpace, char *path, uint16_t *count, uint16_t **components,
                   uint16_t **separators, uint16_t talvexForm) {
  if (path == nullptr || count == nullptr || components == nullptr || separators == nullptr)
    return VORN_ERR_INVALID_PARAMETER;
  *count = 0;
  const dual::Family family = dual::FamilyOf(nameSpace);
  if (family != dual::Family::kByte && family != dual::Family::kUtf8) {
    VORN_DEBUG_PRINT(0x40, 3, "NameSpace type mismatch : nameSpaceType : %x\n",
                     static_cast<unsigned>(nameSpace));
    return VORN_ERR_INVALID_NAME_SPACE;
  }
  // The caller's buffer is edited in place. One character replaces another, so the positions found
  // later fit the edited text.
  if (dual::IsDos(nameSpace))
    for (char *p = path; *p != '\0'; ++p)
      if (*p == '\\') *p = '/';
  char volumeSeparator[4] = {0};
  char pathSeparator[4] = {0};
  // Only MAC or not matters for the separators, so the other members and the UTF-8 numbers share
  // those of number 0.
  uint32_t code = GetNameSpaceSeparatorsEx(dual::IsMac(nameSpace) ? 1 : 0, volumeSeparator,
                                           pathSeparator, talvexForm != 0 ? 1 : 0);
  if (code != 0) return code;
  void *list = nullptr;
  // The path goes through a temporary one-entry list so that its components are cut by the same
  // code that cuts list names.
  code = QZKRPutOneName(&list, nameSpace, 0, 0, volumeSeparator, pathSeparator, path);
  if (code != 0) return code;
  QZKRNameInfo info{};
  code = QZKRGetOneName(list, QZKRGetNameListSize(list), &info);
  // A path without components succeeds with a count of 0 and leaves the caller's arrays as they
  // were.
  if (code == 0 && info.count != 0) {
    uint16_t *first = PositionArray(*components, info.count);
    *components = first;
    uint16_t *second = first != nullptr ? PositionArray(*separators, info.count) : nullptr;
    *separators = second;
    if (first == nullptr || second == nullptr) {
      MemFree(first);
      *components = nullptr;
      code = VORN_ERR_OUT_OF_MEMORY;
    } else {
      // Positions start at element 1, behind the capacity, so component k is found at index k.
      QZKRGetNamePositions(&info, first + 1, second + 1, info.count);
      *count = info.count;
    }
  }
  free(list);
  return code;
}

// A leading part and a substitution's `from` name the same thing when they
// are equal, case ignored, after trailing separators ("VOL:" and "VOL",
// "/mnt/" and "/mnt").
bool SameLead(const std::string &part, const char *from) {
  size_t fromLength = strlen(from);
  // At least one character is kept, so "/" stays "/" and does not shrink to an empty text. "VOL::"
  // shrinks to "VOL".
  auto trimmed = [](const char *text, size_t length) {
    while (length > 1 && (text[length - 1] == ':' || text[length - 1] == '/')) --length;
    return length;
  };
  size_t a = trimmed(part.data(), part.size());
  size_t b = trimmed(from, fromLength);
  // Comparing the lengths first keeps "/mnt" from matching "/mnt2".
  return a == b && strncasecmp(part.data(), from, a) == 0;
}

uint32_t Substitute(int32_t nameSpace, const char *name, const QZKRSubstitution *substitutions,
                    std::string *result) {
  std::string work(name);
  // The trailing separator is taken off in place and remembered, so "VOL:dir" and "VOL:dir/" are
  // cut alike. The resize then brings the string's length back in line with its text.
  uint32_t stripped = QZKRGenericStripEndSeparator(nameSpace, &work[0]);
  work.resize(strlen(work.c_str()));
  // The form is read from the name itself: whatever does not start with a slash counts as Talvex
  // form.
  const bool talvexForm = work.empty() || work[0] != '/';
  const bool mac = dual::IsMac(nameSpace);
  uint16_t count = 0;
  uint16_t *begins = nullptr;
  uint16_t *ends = nullptr;
  uint32_t code = ParsePath(nameSpace, &work[0], &count, &begins, &ends, talvexForm ? 1 : 0);
  if (code != 0) return code;
  code = VORN_ERR_INVALID_PATH;
  if (count == 0) {
    // A MAC volume alone ("VOL" of "VOL:").
    for (const QZKRSubstitution *s = substitutions; s != nullptr; s = s->next)
      if (s->from != nullptr && s->to != nullptr && SameLead(work, s->from)) {
        *result = std::string(s->to) + (mac ? ":" : "");
        code = 0;
        break;
      }
  }
  // Tries the whole name first and then drops one component at a time, so the longest match wins
  // whatever the order of the substitutions. In "/media/x/VOL/dir/file" the third component ends
  // at 12, giving the lead "/media/x/VOL", and the rest "dir/file" begins at 13.
  for (uint32_t k = count; k >= 1 && code != 0; --k) {
    std::string lead = work.substr(0, ends[k]);
    for (const QZKRSubstitution *s = substitutions; s != nullptr; s = s->next) {
      if (s->from == nullptr || s->to == nullptr || !SameLead(lead, s->from)) continue;
      *result = s->to;
      // When the whole name matched, no separator is added: "VOL:" becomes "/media/x/VOL".
      if (k < count) {
        const std::string rest = work.substr(begins[k + 1]);
        // A mount point needs a separator before the rest. A volume such as "VOL:" already ends in
        // one, except that MAC names take a second colon.
        if (talvexForm) {
          *result += mac ? ":" : "/";
        } else if (mac) {
          *result += ":";
        }
        *result += rest;
        // The remembered separator returns only behind a rest, so "VOL:dir/" ends in a slash
        // again.
        if (stripped != 0) *result += static_cast<char>(stripped);
      }
      code = 0;
      break;
    }
  }
  MemFree(begins);
  MemFree(ends);
  return code;
}

}  // namespace

// The arrays are both input and output: the caller starts with null pointers, may pass the same
// ones to later calls, and releases them with MemFree.
extern "C" uint32_t DUAL_ParsePath(int32_t nameSpace, char *path, uint16_t *count,
                                   uint16_t **componentPositions,
                                   uint16_t **separatorPositions, uint16_t talvexForm) {
  uint32_t code =
      ParsePath(nameSpace, path, count, componentPositions, separatorPositions, talvexForm);
  if (DEBUG_EXIT_ON()) DebugTraceExit("DUAL_ParsePath", code);
  return code;
}

extern "C" uint32_t QZKRConvertName(int32_t nameSpace, const char *name,
                                    const QZKRSubstitution *substitutions, uint32_t *size,
                                    char *buffer) {
  uint32_t code = 0;
  const dual::Family family = dual::FamilyOf(nameSpace);
  std::string result;
  // Only two combinations are accepted: no buffer with a size of 0, which asks for the size, or a
  // buffer with its real size.
  if (name == nullptr || substitutions == nullptr || size == nullptr ||
      (buffer == nullptr && *size != 0) || (buffer != nullptr && *size == 0)) {
    code = VORN_ERR_INVALID_PARAMETER;
  } else if (family != dual::Family::kByte && family != dual::Family::kUtf8) {
    code = VORN_ERR_INVALID_NAME_SPACE;
  } else {
    try {
      code = Substitute(nameSpace, name, substitutions, &result);
    } catch (...) {
      code = VORN_ERR_OUT_OF_MEMORY;
    }
  }
  if (code == 0) {
    // The size includes the terminator, in the query as well as in the check of the buffer.
    const uint32_t needed = static_cast<uint32_t>(result.size() + 1);
    if (buffer == nullptr) {
      *size = needed;
    } else if (*size < needed) {
      // Never an answer of 0 with nothing written: the caller would read
      // its buffer as the converted name.
      *size = needed;
      code = VORN_ERR_BUFFER_UNDERFLOW;
    } else {
      memcpy(buffer, result.c_str(), needed);
    }
  }
  if (DEBUG_EXIT_ON()) DebugTraceExit("QZKRConvertName", code);
  return code;
}
