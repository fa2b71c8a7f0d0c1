// restore_identity.cc: a backed-up name turned back into an identity of the
// target's file system (trustees, owners, archivers, modifiers), and the
// tree-to-tree name mapping that is asked first.
//
// The mapping hook is called outside "MapTreetoTree Mutex": only its user
// count is read under the lock. Nothing in the agent loads a hook, so the
// count stays 0 and the mapping answers nothing unless a host installs one.

#include <cstring>
#include <string>

#include "auth.h"
#include "connection.h"
#include "convert_text.h"
#include "debug_log.h"
#include "fs_table.h"
#include "restore_options.h"
#include "restore_rights_internal.h"
#include "sized_alloc.h"
#include "tracked_lock.h"
#include "vorn_error.h"

namespace {

constexpr uint32_t kDebugTrustees = 0x180u;

// Holds what a KRV_ converter allocates through the address of `text`, so each early return of the
// mapping frees it. It starts null because the destructor also runs when no conversion took place.
// A copy would free the same block twice.
struct AgentText {
  char *text = nullptr;
  ~AgentText() { MemFree(text); }
};
struct AgentWide {
  wchar_t *text = nullptr;
  ~AgentWide() { MemFree(text); }
};

const FSTable *TableOf(const DataSetRecord *dataSet) {
  return reinterpret_cast<const FSTable *>(dataSet->fsTable);
}

// Copies the hook and its text form in one locked read, so the caller works on a matching pair
// after the lock is released. With no lock set up, or one that cannot be taken, it answers false
// and leaves both outputs as they were.
bool MappingActive(TreetoTreeMapFunction *hook, uint32_t *useUTF8) {
  TreetoTreeMigrationState &state = TreetoTreeMigration;
  if (state.lock == nullptr ||
      TrackedMutex_Lock(state.lock, "GetNewFDNTreetoTreeMigration", __LINE__) != 0)
    return false;
  // The caller calls the hook without a null check of its own, so a positive count alone is not
  // enough.
  const bool active = state.referenceCount > 0 && state.fptrMapTreeFDNtoTreeFDN != nullptr;
  *hook = state.fptrMapTreeFDNtoTreeFDN;
  *useUTF8 = state.useUTF8;
  TrackedMutex_Unlock(state.lock);
  return active;
}

// The wide text as 2-byte units with a terminating unit (MemAlloc).
uint16_t *Utf16FromWide(const wchar_t *wide, uint32_t *size) {
  std::u16string units;
  for (const wchar_t *p = wide; *p != 0; ++p) {
    uint32_t c = static_cast<uint32_t>(*p);
    // A code point beyond 16 bits becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
    // upper bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
    if (c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else if (c < 0x10000) {
      units.push_back(static_cast<char16_t>(c));
    } else {
      // No UTF-16 form exists above 0x10FFFF; the whole name is given up, since a shortened one
      // could name another object.
      return nullptr;
    }
  }
  // The size counts the terminating unit: a name of three units gives 8 bytes.
  const uint32_t bytes = static_cast<uint32_t>((units.size() + 1) * 2);
  auto *out = static_cast<uint16_t *>(MemAlloc(bytes));
  if (out == nullptr) return nullptr;
  for (size_t i = 0; i < units.size(); ++i) out[i] = units[i];
  out[units.size()] = 0;
  *size = bytes;
  return out;
}

// The name as a terminated 2-byte copy and its size, for the table's slots.
std::u16string Terminated(const std::u16string &name) {
  // The added zero counts in size(), so "ab" is passed on as 3 units, 6 bytes, the same way
  // Utf16FromWide counts a mapped name.
  std::u16string copy = name;
  copy.push_back(0);
  return copy;
}

}  // namespace

// Null stands for every case without a mapped name, from no hook to a failed conversion, and the
// caller cannot tell them apart. A non-null result belongs to the caller, who releases it with
// MemFree; *size means something only then.
extern "C" uint16_t *GetNewFDNTreetoTreeMigration(const uint16_t *name, uint32_t nameBytes,
                                                  uint32_t *size) {
  TreetoTreeMapFunction hook = nullptr;
  uint32_t useUTF8 = 1;
  if (name == nullptr || size == nullptr || !MappingActive(&hook, &useUTF8)) return nullptr;
  *size = 0;
  std::u16string units;
  if (!restore_rights::ReadStreamName(reinterpret_cast<const uint8_t *>(name), nameBytes, &units))
    return nullptr;
  const std::wstring wide = restore_rights::WideFromUtf16(units);
  AgentText bytes;
  uint32_t length = 0;
  // The same flag picks the conversion back below: the hook answers in the encoding it was asked
  // in.
  uint32_t code = useUTF8 != 0 ? KRV_UnicodeToUTF8(wide.c_str(), &bytes.text, &length)
                               : KRV_UnicodeToLocal(wide.c_str(), &length, &bytes.text);
  if (code != 0 || bytes.text == nullptr) {
    VORN_DEBUG_PRINT(kDebugTrustees, 1, "Converting unicode to byte failed. Error=%u\n", code);
    return nullptr;
  }
  // The hook is told no size, so it has to keep to RESTORE_TREE_MAP_OUTPUT_SIZE by agreement.
  // Zeroed memory keeps a result written without its terminator readable as a string.
  char *output = static_cast<char *>(MemCalloc(1, RESTORE_TREE_MAP_OUTPUT_SIZE));
  if (output == nullptr) return nullptr;
  if (hook(bytes.text, output) != 0) {
    VORN_DEBUG_FAILURE(kDebugTrustees, "fptrMapTreeFDNtoTreeFDN", 1, nullptr);
    MemFree(output);
    return nullptr;
  }
  output[RESTORE_TREE_MAP_OUTPUT_SIZE - 1] = 0;  // a hook that fills it all is cut, not read past
  AgentWide mapped;
  code = useUTF8 != 0 ? KRV_UTF8ToUnicode(output, &mapped.text, &length)
                      : KRV_LocalToUnicode(output, &length, &mapped.text);
  MemFree(output);
  if (code != 0 || mapped.text == nullptr) return nullptr;
  return Utf16FromWide(mapped.text, size);
}

// Sets *found to 1 on success and otherwise leaves it alone, so the caller clears it beforehand.
// Only the output of the chosen route is required: adRecord with a non-zero adFlag, objectId
// without.
extern "C" uint32_t GetTrusteeObjectIDFromFid(DataSetRecord *dataSet, const uint16_t *name,
                                              uint32_t nameBytes, uint32_t *found,
                                              uint8_t *objectId, uint8_t *adRecord,
                                              uint16_t adFlag) {
  if (dataSet == nullptr || name == nullptr || found == nullptr) return VORN_ERR_INVALID_PARAMETER;
  const FSTable *table = TableOf(dataSet);
  if (table == nullptr) return VORN_ERR_INTERNAL;
  std::u16string units;
  if (!restore_rights::ReadStreamName(reinterpret_cast<const uint8_t *>(name), nameBytes, &units))
    return VORN_ERR_INVALID_DATA;
  uint32_t result;
  // The AD route looks up the name as the stream has it; the tree mapping is not asked.
  if (adFlag != 0) {
    const std::u16string copy = Terminated(units);
    result = adRecord == nullptr || table->ConvertNameToADID == nullptr
                 ? VORN_ERR_INVALID_PARAMETER
                 : table->ConvertNameToADID(copy.data(), static_cast<uint32_t>(copy.size() * 2),
                                            adRecord);
  } else {
    uint32_t mappedSize = 0;
    uint16_t *mapped = GetNewFDNTreetoTreeMigration(name, nameBytes, &mappedSize);
    const Connection *connection = dataSet->job != nullptr ? dataSet->job->connection : nullptr;
    // With treeMigrationWord set, a name without a mapping is refused, not looked up unchanged,
    // where it might match a different object of this tree. Without a job or connection the
    // stream's own name is used.
    if (mapped == nullptr && connection != nullptr && connection->treeMigrationWord != 0) {
      result = VORN_ERR_OBJECT_ID_MISMATCH;
    } else if (objectId == nullptr || table->ConvertNameToID == nullptr) {
      result = VORN_ERR_INVALID_PARAMETER;
    } else if (mapped != nullptr) {
      result = table->ConvertNameToID(mapped, mappedSize, objectId);
    } else {
      const std::u16string copy = Terminated(units);
      result = table->ConvertNameToID(copy.data(), static_cast<uint32_t>(copy.size() * 2),
                                      objectId);
    }
    // Reached by each outcome of this route, with `mapped` null when no mapping answered.
    MemFree(mapped);
  }
  if (result == 0) *found = 1;
  VORN_DEBUG_EXIT(result);
  return result;
}

// The null adRecord is never looked at, because an adFlag of 0 keeps to the object id route.
extern "C" uint32_t GetObjectIDFromFid(DataSetRecord *dataSet, const uint16_t *name,
                                       uint32_t nameBytes, uint32_t *found, uint8_t *objectId) {
  return GetTrusteeObjectIDFromFid(dataSet, name, nameBytes, found, objectId, nullptr, 0);
}
