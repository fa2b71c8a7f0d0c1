// name_space_map.cc: maps between the name-space families, and the volume
// and path separators of each name space.
//
// The separator texts are catalogue entries (18 ":", 19 "/", 23 "::"),
// looked up the first time a separator is asked for and kept for the life
// of the process. A function-local static makes that first lookup happen
// once even when threads race to it. Separators are ASCII, so the wide
// copies widen byte by byte.

#include "convert_name_space.h"

#include <cstring>

#include "krvut_strings.h"
#include "message_catalogue.h"
#include "vorn_error.h"

namespace {

// Moves name-space numbers between the byte, UTF-8 and Unicode families, which differ by a base
// added to the same byte numbers, and answers the separators of each name space. The number maps
// all go through Move. The separator getters first sort the number into a kind, refuse an unknown
// one, and then copy from one shared Separators object filled from the message catalogue on first
// use.
constexpr NameSpaceType kUtf8 = NAME_SPACE_UTF8_BASE;
constexpr NameSpaceType kUnicode = NAME_SPACE_UNICODE_BASE;

// DOS, MAC, NFS and LONG: the only numbers the maps move.
bool IsMappedByte(int64_t n) {
  return n == NAME_SPACE_DOS || n == NAME_SPACE_MAC || n == NAME_SPACE_NFS ||
         n == NAME_SPACE_LONG;
}

// 64-bit, so that no number near the ends of the range can wrap.
NameSpaceType Move(NameSpaceType n, NameSpaceType fromBase, NameSpaceType toBase) {
  // Taking off the source base leaves the byte number: kUnicode + NAME_SPACE_NFS becomes
  // NAME_SPACE_NFS, and adding kUtf8 gives the UTF-8 form. A number outside the source family
  // comes back unchanged, without an error.
  const int64_t byteForm = static_cast<int64_t>(n) - fromBase;
  return IsMappedByte(byteForm) ? static_cast<NameSpaceType>(byteForm + toBase) : n;
}

// Up to two characters of a catalogue text, terminated.
struct SeparatorText {
  char narrow[3];
  wchar_t wide[3];
};

// The zeroed struct supplies the terminators: "::" fills elements 0 and 1 and leaves 2 at zero. A
// null catalogue text gives empty separators.
SeparatorText CopyText(uint32_t number) {
  SeparatorText t{};
  const char *text = GetMessageText(number);
  for (int i = 0; text != nullptr && i < 2 && text[i] != '\0'; ++i) {
    t.narrow[i] = text[i];
    // Going through unsigned char keeps a byte above 0x7F from being sign-extended.
    t.wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
  }
  return t;
}

struct Separators {
  SeparatorText colon = CopyText(MSG_VOLUME_SEPARATOR);        // ":"
  SeparatorText slash = CopyText(MSG_PATH_SEPARATOR);          // "/"
  SeparatorText doubleColon = CopyText(MSG_MAC_SEPARATOR);     // "::"
};

const Separators &Texts() {
  // Built by the first caller and not refreshed, so a text that was null at that moment stays
  // empty.
  static const Separators separators;
  return separators;
}

// kSlash pairs volume ":" with path "/", kMac pairs "::" with ":", and kOther is refused by the
// getters.
enum class Kind { kSlash, kMac, kOther };

Kind NarrowKind(NameSpaceType n) {
  switch (n) {
    case NAME_SPACE_DOS: case NAME_SPACE_NFS: case NAME_SPACE_LONG:
    case kUtf8 + NAME_SPACE_DOS: case kUtf8 + NAME_SPACE_NFS: case kUtf8 + NAME_SPACE_LONG:
      return Kind::kSlash;
    case NAME_SPACE_MAC: case kUtf8 + NAME_SPACE_MAC:
      return Kind::kMac;
    default:
      return Kind::kOther;
  }
}

// Byte-family numbers are accepted here as well as Unicode ones, but the UTF-8 forms are not
// listed.
Kind WideKind(NameSpaceType n) {
  switch (n) {
    case NAME_SPACE_DOS: case NAME_SPACE_NFS: case NAME_SPACE_LONG:
    case kUnicode + NAME_SPACE_DOS: case kUnicode + NAME_SPACE_NFS: case kUnicode + NAME_SPACE_LONG:
      return Kind::kSlash;
    case NAME_SPACE_MAC: case kUnicode + NAME_SPACE_MAC:
      return Kind::kMac;
    default:
      return Kind::kOther;
  }
}

// One character and its terminator.
void PutNarrowChar(char *out, const SeparatorText &t) {
  out[0] = t.narrow[0];
  out[1] = '\0';
}

void PutWideChar(wchar_t *out, const SeparatorText &t) {
  out[0] = t.wide[0];
  out[1] = L'\0';
}

uint32_t NarrowSeparators(NameSpaceType nameSpace, char *volume, char *path, bool withVolume) {
  const Kind kind = NarrowKind(nameSpace);
  // Returns before any output is written, so the caller's buffers keep their old contents on this
  // error.
  if (kind == Kind::kOther) return VORN_ERR_INVALID_NAME_SPACE;
  const Separators &s = Texts();
  if (kind == Kind::kMac) {
    if (volume != nullptr) {
      // Clears the whole field, so a Mac caller must provide NAME_SPACE_VOLUME_SEPARATOR_SIZE
      // bytes even without a volume. The copy of "::" brings no terminator and relies on this
      // zeroing.
      std::memset(volume, 0, NAME_SPACE_VOLUME_SEPARATOR_SIZE);
      if (withVolume) std::memcpy(volume, s.doubleColon.narrow, 2);
    }
    if (path != nullptr) PutNarrowChar(path, s.colon);
  } else {
    if (volume != nullptr) {
      if (withVolume) {
        PutNarrowChar(volume, s.colon);
      } else {
        volume[0] = '\0';
      }
    }
    if (path != nullptr) PutNarrowChar(path, s.slash);
  }
  return 0;
}

}  // namespace

extern "C" {

NameSpaceType NameSpaceUnicodeToByte(NameSpaceType n) { return Move(n, kUnicode, 0); }
NameSpaceType NameSpaceByteToUnicode(NameSpaceType n) { return Move(n, 0, kUnicode); }
NameSpaceType NameSpaceUnicodeToUTF8(NameSpaceType n) { return Move(n, kUnicode, kUtf8); }
NameSpaceType NameSpaceUTF8ToUnicode(NameSpaceType n) { return Move(n, kUtf8, kUnicode); }
NameSpaceType NameSpaceUTF8ToByte(NameSpaceType n) { return Move(n, kUtf8, 0); }
NameSpaceType NameSpaceByteToUTF8(NameSpaceType n) { return Move(n, 0, kUtf8); }

uint32_t GetNameSpaceSeparators(NameSpaceType nameSpace, char *volumeSeparator,
                                char *pathSeparator) {
  // Without the volume flag, a volume buffer that is passed in comes back as an empty string.
  return NarrowSeparators(nameSpace, volumeSeparator, pathSeparator, false);
}

uint32_t GetNameSpaceSeparatorsEx(NameSpaceType nameSpace, char *volumeSeparator,
                                  char *pathSeparator, uint16_t withVolume) {
  return NarrowSeparators(nameSpace, volumeSeparator, pathSeparator, withVolume != 0);
}

uint32_t GetUniNameSpaceSeparators(NameSpaceType nameSpace, wchar_t *volumeSeparator,
                                   wchar_t *pathSeparator) {
  const Kind kind = WideKind(nameSpace);
  if (kind == Kind::kOther) return VORN_ERR_INVALID_NAME_SPACE;
  const Separators &s = Texts();
  const SeparatorText &volume = kind == Kind::kMac ? s.doubleColon : s.colon;
  if (volumeSeparator != nullptr) {
    // Copies all three wide characters even for ":", so this buffer needs room for three, while
    // the path buffer needs two.
    std::memcpy(volumeSeparator, volume.wide, sizeof volume.wide);
  }
  if (pathSeparator != nullptr) PutWideChar(pathSeparator, kind == Kind::kMac ? s.colon : s.slash);
  return 0;
}

uint32_t IsPathSeparatorChar(NameSpaceType kind, const void *ch) {
  return ch != nullptr && KRcheckChar(kind, ch, '/') ? 1 : 0;
}

uint32_t GetNameSpaceList(uint32_t *count, uint8_t *list) {
  if (count == nullptr || list == nullptr) return VORN_ERR_INVALID_PARAMETER;
  static const uint8_t kSupported[4] = {NAME_SPACE_DOS, NAME_SPACE_MAC, NAME_SPACE_NFS,
                                        NAME_SPACE_LONG};
  // Writes four bytes without looking at the incoming count, so the list must have room for them;
  // count is output only.
  std::memcpy(list, kSupported, sizeof kSupported);
  *count = sizeof kSupported;
  return 0;
}

uint32_t GetNameSpaceMask(uint32_t count, const uint8_t *list) {
  uint32_t mask = 0;
  // A null list gives mask 0 whatever the count. Duplicates set the same bit again, and unknown
  // numbers add nothing.
  for (uint32_t i = 0; list != nullptr && i < count; ++i) {
    switch (list[i]) {
      case NAME_SPACE_DOS: mask |= NAME_SPACE_MASK_DOS; break;
      case NAME_SPACE_LONG: mask |= NAME_SPACE_MASK_LONG; break;
      case NAME_SPACE_MAC: mask |= NAME_SPACE_MASK_MAC; break;
      case NAME_SPACE_NFS: mask |= NAME_SPACE_MASK_NFS; break;
      default: break;
    }
  }
  return mask;
}

}  // extern "C"
