// dual_lookup.cc: a volume's mount point and a mount point's volume, from
// the resource list (first match in list order, case ignored), and the
// fallback path of a volume that no resource has.

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <wchar.h>

#include "convert_text.h"
#include "debug_log.h"
#include "dual_family.h"
#include "dual_names.h"
#include "resource_list.h"
#include "sized_alloc.h"
#include "vorn_codes.h"

namespace {

// Searches the resource list under its lock, comparing one field of each entry and answering a
// copy of the other. The two exported lookups are this same search with the fields swapped. The
// family sets the widths: byte numbers take and give bytes, wide numbers take and give wide text,
// and UTF-8 numbers take wide text but give UTF-8. DUAL_ConvertVolumeToPath does not consult the
// list and builds a path from the volume's own text. Answers belong to the caller.
char *CopyBytes(const char *text) {
  size_t bytes = strlen(text) + 1;
  char *copy = static_cast<char *>(MemAlloc(bytes));
  if (copy != nullptr) memcpy(copy, text, bytes);
  return copy;
}

// The length counts characters including the terminator, so it is scaled for the allocation but
// not for wmemcpy.
wchar_t *CopyWide(const wchar_t *text) {
  size_t chars = wcslen(text) + 1;
  wchar_t *copy = static_cast<wchar_t *>(MemAlloc(chars * sizeof(wchar_t)));
  if (copy != nullptr) wmemcpy(copy, text, chars);
  return copy;
}

// Which field of an entry is compared and which is answered.
enum class Field { kDevice, kName };

const char *ByteField(const ResourceEntry *entry, Field field) {
  return field == Field::kDevice ? entry->device : entry->name;
}

const wchar_t *WideField(const ResourceEntry *entry, Field field) {
  return field == Field::kDevice ? entry->uniDevice : entry->uniName;
}

uint32_t Lookup(int32_t nameSpace, const char *argument, Field compared, Field answered,
                char **out) {
  if (out == nullptr) return VORN_ERR_INVALID_PARAMETER;
  *out = nullptr;
  if (argument == nullptr) return VORN_ERR_INVALID_PARAMETER;
  const dual::Family family = dual::FamilyOf(nameSpace);
  if (family == dual::Family::kNone) return VORN_ERR_INVALID_NAME_SPACE;
  // The arguments are checked before the lock is taken, so those returns need no unlock. From here
  // on the only way out is past UnlockResourceList, and the answer is copied while the lock is
  // still held.
  uint32_t code = LockResourceList();
  if (code != 0) return code;
  // This stays the result when the loop ends without a match.
  code = VORN_ERR_INVALID_PATH;
  for (int32_t i = 0; i < ResourceList.count; ++i) {
    const ResourceEntry *entry = ResourceList.entries[i];
    if (family == dual::Family::kByte) {
      // The whole field has to match: "data:" finds "DATA:", but "DATA" without its colon does
      // not.
      if (strcasecmp(ByteField(entry, compared), argument) != 0) continue;
      *out = CopyBytes(ByteField(entry, answered));
      code = *out != nullptr ? 0 : VORN_ERR_OUT_OF_MEMORY;
      break;
    }
    const wchar_t *wanted = reinterpret_cast<const wchar_t *>(argument);
    const wchar_t *have = WideField(entry, compared);
    const wchar_t *answer = WideField(entry, answered);
    // An entry lacking either wide field is passed over, and the search goes on with the next one.
    if (have == nullptr || answer == nullptr || wcscasecmp(have, wanted) != 0) continue;
    if (family == dual::Family::kWide) {
      *out = reinterpret_cast<char *>(CopyWide(answer));
      code = *out != nullptr ? 0 : VORN_ERR_OUT_OF_MEMORY;
    } else {
      code = KRV_UnicodeToUTF8(answer, out, nullptr);
      if (code != 0) *out = nullptr;
    }
    break;
  }
  UnlockResourceList();
  return code;
}

}  // namespace

extern "C" uint32_t GetMntPointFromVolume(int32_t nameSpace, const char *volume, char **out) {
  uint32_t code = Lookup(nameSpace, volume, Field::kDevice, Field::kName, out);
  if (DEBUG_EXIT_ON()) DebugTraceExit("GetMntPointFromVolume", code);
  return code;
}

extern "C" uint32_t GetVolumeFromMntPt(int32_t nameSpace, const char *mountPoint, char **out) {
  uint32_t code = Lookup(nameSpace, mountPoint, Field::kName, Field::kDevice, out);
  if (DEBUG_EXIT_ON()) DebugTraceExit("GetVolumeFromMntPt", code);
  return code;
}

extern "C" uint32_t DUAL_ConvertVolumeToPath(int32_t nameSpace, const char *name, char **out) {
  uint32_t code = VORN_ERR_INVALID_PARAMETER;
  if (out != nullptr) *out = nullptr;
  const dual::Family family = dual::FamilyOf(nameSpace);
  if (out == nullptr || name == nullptr) {
  } else if (family != dual::Family::kByte && family != dual::Family::kUtf8) {
    code = VORN_ERR_INVALID_NAME_SPACE;
  } else if (const char *colon = strchr(name, ':'); colon == nullptr) {
    code = VORN_ERR_INVALID_PATH;
  } else {
    // Only the text before the first colon is used: "OLD:dir" gives a part of 3 and an allocation
    // of 5 bytes for the slash, "OLD" and the terminator. What follows the colon is dropped.
    size_t part = static_cast<size_t>(colon - name);
    *out = static_cast<char *>(MemAlloc(part + 2));
    if (*out == nullptr) {
      code = VORN_ERR_OUT_OF_MEMORY;
    } else {
      (*out)[0] = '/';
      memcpy(*out + 1, name, part);
      (*out)[part + 1] = '\0';
      code = 0;
    }
  }
  if (DEBUG_EXIT_ON()) DebugTraceExit("DUAL_ConvertVolumeToPath", code);
  return code;
}
