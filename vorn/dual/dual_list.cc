// dual_list.cc: a data-set name list, or one name, converted between the
// Talvex form and mount-point paths, name by name.

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include "convert_name_space.h"
#include "convert_text.h"
#include "debug_log.h"
#include "dual_family.h"
#include "dual_names.h"
#include "krvut_names.h"
#include "resource_choice.h"
#include "resource_list.h"
#include "sized_alloc.h"
#include "vorn_codes.h"

namespace {

// Turns each name's leading part into its counterpart on the other side, a volume into a mount
// point or back, and keeps the rest of the name. ConvertList walks the input list, decides per
// entry whether to convert, and writes every result to a new list. ConvertOne first finds the part
// and its replacement through the resource lookups, then has QZKRConvertName do the splice. Wide
// names take the UTF-8 route and are widened again at the end. DUAL_ConvertName wraps a single
// name in a one-entry list, so both entry points share the same rules.
constexpr int32_t kSelectionTypeNeverConverted1 = 8;
constexpr int32_t kSelectionTypeNeverConverted2 = 9;

// Agent-allocated strings released at scope end.
struct AgentText {
  // Calls that allocate fill a typed local pointer, which is stored here before their code is
  // tested, so an early return still releases it. An instance must not be copied, because both
  // destructors would release the same pointer.
  void *p = nullptr;
  ~AgentText() { MemFree(p); }
  char *bytes() const { return static_cast<char *>(p); }
  wchar_t *wide() const { return static_cast<wchar_t *>(p); }
};

// Both parts are owned copies, so they outlive the AgentText objects they were read from.
struct Replacement {
  std::string from;
  std::string to;
};

// The leading part of a byte-family name and what replaces it.
uint32_t ByteReplacement(int32_t nameSpace, const char *name, int32_t direction, bool fallback,
                         Replacement *out) {
  AgentText to;
  // For "/media/x/VOL/dir" the part found is the mount point "/media/x/VOL", and the lookup
  // answers "VOL:". The lookup compares whole strings, so the part has to be exactly a resource's
  // name, apart from case.
  if (direction == DUAL_TO_VOLUME_FORM) {
    AgentText resource;
    char *found = nullptr;
    uint32_t code = GetPrimaryResource(name, nameSpace, &found);
    resource.p = found;
    if (code != 0) return code;
    char *volume = nullptr;
    code = GetVolumeFromMntPt(nameSpace, found, &volume);
    to.p = volume;
    if (code != 0) return code;
    out->from = found;
  } else {
    // The volume part keeps its colon ("VOL:"), since that is the spelling the resource entries
    // are compared with.
    char volume[RESOURCE_CHOICE_VOLUME_MAX + 1];
    const char *rest = name;
    if (SplitVolumeFromPath(&rest, dual::IsMac(nameSpace) ? 1 : 0, volume) == nullptr)
      return VORN_ERR_INVALID_PATH;
    char *mountPoint = nullptr;
    uint32_t code = GetMntPointFromVolume(nameSpace, volume, &mountPoint);
    // Only "no entry matched" leads to the fallback, which makes "/OLD" from "OLD:". Other errors,
    // such as a failed allocation, are returned as they are.
    if (code == VORN_ERR_INVALID_PATH && fallback)
      code = DUAL_ConvertVolumeToPath(nameSpace, volume, &mountPoint);
    to.p = mountPoint;
    if (code != 0) return code;
    out->from = volume;
  }
  out->to = to.bytes();
  return 0;
}

// The same for a UTF-8 name: the part is found in the wide form and looked
// up wide under the UTF-8 number, which answers UTF-8.
uint32_t Utf8Replacement(int32_t nameSpace, const char *name, int32_t direction, bool fallback,
                         Replacement *out) {
  AgentText wide;
  wchar_t *converted = nullptr;
  uint32_t code = KRV_UTF8ToUnicode(name, &converted, nullptr);
  wide.p = converted;
  if (code != 0) return code;
  AgentText part;
  const wchar_t *cursor = converted;
  if (direction == DUAL_TO_VOLUME_FORM) {
    wchar_t *found = nullptr;
    // The results of the two wide searches are not looked at; a part that is still null afterwards
    // is what signals failure, for both directions.
    GetPrimaryResourceUni(&cursor, NameSpaceUTF8ToUnicode(nameSpace), &found);
    part.p = found;
  } else {
    wchar_t *found = nullptr;
    SplitVolumeFromUniPath(&cursor, dual::IsMac(nameSpace) ? 1 : 0, &found);
    part.p = found;
  }
  if (part.p == nullptr) return VORN_ERR_INVALID_PATH;
  AgentText partUtf8;
  char *text = nullptr;
  code = KRV_UnicodeToUTF8(part.wide(), &text, nullptr);
  partUtf8.p = text;
  if (code != 0) return code;
  AgentText to;
  char *found = nullptr;
  // The lookups declare a char pointer but read wide characters for any family other than the byte
  // one, so the wide part is passed through a cast.
  const char *wideArgument = reinterpret_cast<const char *>(part.wide());
  if (direction == DUAL_TO_VOLUME_FORM) {
    code = GetVolumeFromMntPt(nameSpace, wideArgument, &found);
  } else {
    code = GetMntPointFromVolume(nameSpace, wideArgument, &found);
    // The fallback gets the UTF-8 text, not the wide part, because it searches for the colon byte
    // by byte.
    if (code == VORN_ERR_INVALID_PATH && fallback)
      code = DUAL_ConvertVolumeToPath(nameSpace, text, &found);
  }
  to.p = found;
  if (code != 0) return code;
  out->from = text;
  out->to = to.bytes();
  return 0;
}

// Runs QZKRConvertName twice: with no buffer and a size of 0 to learn the size, then to fill a
// buffer of that size. "VOL:dir" becoming "/media/x/VOL/dir" asks for 17 bytes, 16 characters and
// the terminator.
uint32_t Substituted(int32_t nameSpace, const char *name, const Replacement &replacement,
                     std::string *out) {
  // The substitution only borrows the strings of `replacement`, which must therefore stay
  // unchanged through both calls.
  QZKRSubstitution one{replacement.from.c_str(), replacement.to.c_str(), nullptr};
  uint32_t size = 0;
  uint32_t code = QZKRConvertName(nameSpace, name, &one, &size, nullptr);
  if (code != 0) return code;
  std::string buffer(size, '\0');
  code = QZKRConvertName(nameSpace, name, &one, &size, &buffer[0]);
  if (code != 0) return code;
  *out = buffer.c_str();
  return 0;
}

// One name of the list; *text receives the output in the name's width.
uint32_t ConvertOne(const QZKRNameInfo &info, int32_t nameSpace, int32_t direction,
                    bool convert, bool fallback, std::string *text) {
  const dual::Family family = dual::FamilyOf(nameSpace);
  // A name that is not converted needs no lookup, so an unknown volume in it is no error.
  if (!convert) {
    size_t bytes = info.nameLength;
    text->assign(info.name, bytes);
    return 0;
  }
  // A wide name is converted through its UTF-8 twin.
  std::string utf8;
  // The number must change together with the text: once the name is UTF-8, the lookups and
  // QZKRConvertName have to see the UTF-8 number, as QZKRConvertName refuses wide ones.
  int32_t textSpace = nameSpace;
  if (family == dual::Family::kWide) {
    char *converted = nullptr;
    uint32_t code = KRV_UnicodeToUTF8(reinterpret_cast<const wchar_t *>(info.name), &converted,
                                      nullptr);
    if (code != 0) return code;
    utf8 = converted;
    MemFree(converted);
    textSpace = NameSpaceUnicodeToUTF8(nameSpace);
  } else {
    utf8 = info.name;
  }
  Replacement replacement;
  uint32_t code = family == dual::Family::kByte
                      ? ByteReplacement(textSpace, utf8.c_str(), direction, fallback, &replacement)
                      : Utf8Replacement(textSpace, utf8.c_str(), direction, fallback, &replacement);
  if (code != 0) return code;
  std::string result;
  code = Substituted(textSpace, utf8.c_str(), replacement, &result);
  if (code != 0) return code;
  if (family != dual::Family::kWide) {
    *text = result;
    return 0;
  }
  wchar_t *wide = nullptr;
  code = KRV_UTF8ToUnicode(result.c_str(), &wide, nullptr);
  if (code != 0) return code;
  // The string carries the raw bytes of the wide characters, so its length is counted in bytes.
  // The terminator is left to ConvertList.
  text->assign(reinterpret_cast<const char *>(wide), wcslen(wide) * sizeof(wchar_t));
  MemFree(wide);
  return 0;
}

// Tells a mount-point path from a Talvex name. An empty name counts as not beginning with a slash.
bool BeginsWithSlash(const QZKRNameInfo &info, dual::Family family) {
  if (info.nameLength == 0) return false;
  if (family == dual::Family::kWide) {
    wchar_t first;
    memcpy(&first, info.name, sizeof(first));
    return first == L'/';
  }
  return info.name[0] == '/';
}

// The wide search runs to the terminator, while the byte search is bounded by nameLength.
bool HasColon(const QZKRNameInfo &info, dual::Family family) {
  if (family == dual::Family::kWide)
    return wcschr(reinterpret_cast<const wchar_t *>(info.name), L':') != nullptr;
  return memchr(info.name, ':', info.nameLength) != nullptr;
}

uint32_t ConvertList(void *list, void **converted, int32_t direction) {
  QZKRNameInfo info{};
  QZKRNameCursor *in = nullptr;
  // Any failure to read a first name is reported as an invalid path, whatever code the reader
  // gave.
  if (QZKRGetFirstName(list, &info, &in) != 0) return VORN_ERR_INVALID_PATH;
  QZKRNameCursor *outCursor = nullptr;
  void *out = nullptr;
  bool fallback = false;
  uint32_t code = 0;
  try {
    for (bool first = true; code == 0; first = false) {
      const bool resource = info.nameSpace == QZKR_NAME_SPACE_RESOURCE;
      // A resource name has no family of its own, so it is handled as number 0 in direction
      // DUAL_TO_PATH_FORM and as 2 toward volume form.
      int32_t nameSpace = resource ? (direction == DUAL_TO_PATH_FORM ? 0 : 2) : info.nameSpace;
      const dual::Family family = dual::FamilyOf(nameSpace);
      if (family == dual::Family::kNone) {
        code = VORN_ERR_INVALID_NAME_SPACE;
        break;
      }
      bool convert;
      // Names already in the target form are left alone: "/dir" when going to paths, "VOL:dir"
      // when going to volumes. A name with neither a leading slash nor a colon is copied in both
      // directions.
      if (direction == DUAL_TO_VOLUME_FORM) {
        convert = BeginsWithSlash(info, family);
      } else {
        convert = !BeginsWithSlash(info, family) && HasColon(info, family);
        // The fallback direction is turned into the plain path direction plus a flag on the first
        // entry. The flag is never reset, so it holds for the rest of the list.
        if (direction == DUAL_TO_PATH_FALLBACK) {
          direction = DUAL_TO_PATH_FORM;
          fallback = true;
        }
      }
      // This comes after the direction tests so that it overrides them: entries of these two
      // selection types are copied even when their form calls for conversion.
      if (info.selectionType == kSelectionTypeNeverConverted1 ||
          info.selectionType == kSelectionTypeNeverConverted2)
        convert = false;
      std::string text;
      code = ConvertOne(info, nameSpace, direction, convert, fallback, &text);
      if (code != 0) break;
      text.append(sizeof(wchar_t), '\0');  // terminated in any width
      char volumeSeparator[4] = {0};
      char pathSeparator[4] = {0};
      if (family != dual::Family::kWide) {
        // The separators describe the name being written, so the Talvex set is asked for when the
        // output is in volume form.
        code = GetNameSpaceSeparatorsEx(nameSpace, volumeSeparator, pathSeparator,
                                        direction == DUAL_TO_VOLUME_FORM ? 1 : 0);
        if (code != 0) break;
      }
      const int32_t outSpace = resource ? QZKR_NAME_SPACE_RESOURCE : nameSpace;
      code = first ? QZKRPutFirstName(&out, outSpace, info.selectionType, info.reverseOrder,
                                      volumeSeparator, pathSeparator, text.data(), &outCursor)
                   : QZKRPutNextName(&out, outCursor, outSpace, info.selectionType,
                                     info.reverseOrder, volumeSeparator, pathSeparator,
                                     text.data());
      if (code != 0) break;
      code = QZKRGetNextName(in, &info);
    }
  } catch (...) {
    // The strings can throw on allocation. The cursors and the output list are declared outside
    // the try block, so the cleanup below still reaches them.
    code = VORN_ERR_OUT_OF_MEMORY;
  }
  // Running off the end is how the loop normally finishes, so only this code turns into success.
  if (code == UTIL_ERR_END_OF_LIST) code = 0;
  QZKRCloseName(in);
  QZKRCloseName(outCursor);
  // One failed name discards the whole output, including the names already converted. Lists are
  // released with free, unlike converted names, which take MemFree.
  if (code != 0) {
    free(out);
    out = nullptr;
  }
  *converted = out;
  return code;
}

}  // namespace

extern "C" uint32_t DUAL_ConvertDataSetNameList(void *list, void **converted,
                                                int32_t direction) {
  uint32_t code = VORN_ERR_INVALID_PARAMETER;
  // Cleared before the arguments are checked, so a caller that passes a place for the answer finds
  // null there after any failure.
  if (converted != nullptr) *converted = nullptr;
  if (list != nullptr && converted != nullptr && direction >= DUAL_TO_VOLUME_FORM &&
      direction <= DUAL_TO_PATH_FALLBACK)
    code = ConvertList(list, converted, direction);
  if (DEBUG_EXIT_ON()) DebugTraceExit("DUAL_ConvertDataSetNameList", code);
  return code;
}

extern "C" uint32_t DUAL_ConvertName(int32_t nameSpace, const void *name, void **converted,
                                     int32_t direction) {
  uint32_t code = VORN_ERR_INVALID_PARAMETER;
  if (converted != nullptr) *converted = nullptr;
  const dual::Family family = dual::FamilyOf(nameSpace);
  void *in = nullptr;
  void *out = nullptr;
  AgentText utf8;
  const void *text = name;
  int32_t textSpace = nameSpace;
  // Missing arguments fall through with the invalid-parameter code set at the top. The direction
  // is not checked here but by the list conversion.
  if (name == nullptr || converted == nullptr) {
  } else if (family == dual::Family::kNone) {
    code = VORN_ERR_INVALID_NAME_SPACE;
  } else {
    code = 0;
    // A wide name is turned into UTF-8 before the list is built, so the list never holds wide text
    // on this path.
    if (family == dual::Family::kWide) {
      char *bytes = nullptr;
      code = KRV_UnicodeToUTF8(static_cast<const wchar_t *>(name), &bytes, nullptr);
      utf8.p = bytes;
      text = bytes;
      textSpace = NameSpaceUnicodeToUTF8(nameSpace);
    }
    char volumeSeparator[4] = {0};
    char pathSeparator[4] = {0};
    // The flag is the reverse of the one in ConvertList because these separators describe the
    // input: a name on its way to a path is still in Talvex form.
    if (code == 0)
      code = GetNameSpaceSeparatorsEx(textSpace, volumeSeparator, pathSeparator,
                                      direction != DUAL_TO_VOLUME_FORM ? 1 : 0);
    if (code == 0)
      code = QZKRPutOneName(&in, textSpace, 0, 0, volumeSeparator, pathSeparator, text);
    if (code == 0) code = DUAL_ConvertDataSetNameList(in, &out, direction);
    QZKRNameInfo info{};
    QZKRNameCursor *cursor = nullptr;
    if (code == 0) code = QZKRGetFirstName(out, &info, &cursor);
    QZKRCloseName(cursor);
    // The answer has the width of the argument, so a wide caller gets the UTF-8 result widened
    // again.
    if (code == 0 && family == dual::Family::kWide) {
      wchar_t *wide = nullptr;
      code = KRV_UTF8ToUnicode(info.name, &wide, nullptr);
      *converted = wide;
    } else if (code == 0) {
      size_t bytes = strlen(info.name) + 1;
      // The caller releases the answer with MemFree, while the list it is read from is freed
      // below, so the text needs its own allocation.
      char *copy = static_cast<char *>(MemAlloc(bytes));
      if (copy == nullptr) {
        code = VORN_ERR_OUT_OF_MEMORY;
      } else {
        memcpy(copy, info.name, bytes);
        *converted = copy;
      }
    }
  }
  free(in);
  free(out);
  if (DEBUG_EXIT_ON()) DebugTraceExit("DUAL_ConvertName", code);
  return code;
}
