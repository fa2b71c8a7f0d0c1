// dual_family.h: the three name-space families the conversions know.

#ifndef VORN_DUAL_DUAL_FAMILY_H_
#define VORN_DUAL_DUAL_FAMILY_H_

#include <stdint.h>

namespace dual {

enum class Family { kNone, kByte, kUtf8, kWide };

// Only the numbers of the families' members (DOS, MAC, NFS, LONG) count.
inline Family FamilyOf(int32_t nameSpace) {
  int32_t member = nameSpace & 0xFF;
  if (nameSpace < 0 || nameSpace > 0x2FF || (member != 0 && member != 1 && member != 2 &&
                                             member != 4))
    return Family::kNone;
  switch (nameSpace >> 8) {
    case 0: return Family::kByte;
    case 1: return Family::kUtf8;
    case 2: return Family::kWide;
  }
  return Family::kNone;
}

inline bool IsMac(int32_t nameSpace) { return (nameSpace & 0xFF) == 1; }
inline bool IsDos(int32_t nameSpace) { return (nameSpace & 0xFF) == 0; }

}  // namespace dual

#endif  // VORN_DUAL_DUAL_FAMILY_H_
