// drav_identity.cc: trustee identities (directory GUIDs and AD SIDs) to
// names and back through the identity translator.

#include <dlfcn.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "agent_globals.h"
#include "convert_text.h"
#include "debug_log.h"
#include "drav_fs.h"
#include "drav_internal.h"
#include "drav_names.h"
#include "utf16_name.h"
#include "vorn_error.h"

using drav::Owned;

namespace {

using FromGuid = int32_t (*)(const uint8_t *, uint32_t *, void *, void *, void *, char **);
using FromSid = int32_t (*)(const uint8_t *, void *, void *, void *, char **);
using FromName = int32_t (*)(const char *, uint32_t *, uint8_t *, uint8_t *, void *, void *);

constexpr int32_t kBusy = -9002;
constexpr uint32_t kZeroIdentity = 0xFFFFFDA7u;  // -601
// Counts the waits, not the calls. The loop in FS_ConvertNameToID makes up to 52 calls with 51
// waits of 100 ms between them, so a name that stays busy holds the caller for about 5.1 seconds
// or more.
constexpr int kBusyRepeats = 51;

// Gives null both when the library is not loaded and when it lacks the symbol, so callers test the
// result before the call. The cast is unchecked: Fn must match the real signature of the function.
template <typename Fn>
Fn Bound(const char *name) {
  return KUVLibraryHandle != nullptr ? reinterpret_cast<Fn>(dlsym(KUVLibraryHandle, name)) : nullptr;
}

bool AllZero(const uint8_t *bytes, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// Compares the first four bytes as a number in host order. On a little-endian machine the bytes 2,
// 0, 0, 0 read as 2, which is the form FS_ConvertNameToID writes through guid[0]. The other twelve
// bytes must be zero.
bool SpecialGuid(const uint8_t *guid, uint32_t first) {
  uint32_t word;
  memcpy(&word, guid, 4);
  return word == first && AllZero(guid + 4, 12);
}

// The first 16 bytes of the 68-byte identity for [Everyone]. FS_ConvertNameToADID fills the rest
// with zeros, while FS_ConvertADIDToName compares just these 16.
const uint8_t kEveryone[16] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};

// The UTF-16 form of a wide name into the caller's buffer: *size gets the
// bytes it needs with the terminator; copied only when it fits.
uint32_t Deliver(const wchar_t *wide, void *buffer, uint64_t *size, const char *tooLong) {
  Owned<uint16_t> units;
  uint32_t result = FS_Fix4to2ByteUnicode(wide, units.out());
  if (result != 0) return result;
  // The capacity is kept aside because *size is overwritten with the byte count of the name, also
  // when the name is then refused. "[Public]" has 8 units and sets it to 2 * (8 + 1) = 18. If the
  // conversion above fails, *size stays as it was.
  const uint64_t capacity = *size;
  const uint64_t needed = 2 * (wcslen(wide) + 1);
  size_t n = 0;
  while (units.get()[n] != 0) ++n;
  const uint64_t bytes = 2 * (n + 1);
  *size = bytes;
  (void)needed;
  if (bytes >= capacity) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, tooLong, 0, nullptr);
    return 0xFFFFFFFFu;
  }
  memcpy(buffer, units.get(), bytes);
  return 0;
}

// The name of a distinguished name ".admin.org.TREE.": "admin.org".
uint32_t StripTree(std::wstring *name) {
  // ".admin.org.TREE." becomes "admin.org.TREE.", then "admin.org.TREE" at the last dot, then
  // "admin.org" at the dot before the tree. The name must end in a dot: without it the first cut
  // already takes the tree and the second takes "org" as well. On failure the name may be partly
  // cut.
  if (!name->empty() && (*name)[0] == L'.') name->erase(0, 1);
  size_t trailing = name->rfind(L'.');
  if (trailing == std::wstring::npos) {
    VORN_DEBUG_PRINT(DBG_FILE_SYSTEM, 3, "%s", "Could not find trailing dot in FDN.\n");
    return 0xFFFFFFFFu;
  }
  name->resize(trailing);
  size_t tree = name->rfind(L'.');
  if (tree == std::wstring::npos) {
    VORN_DEBUG_PRINT(DBG_FILE_SYSTEM, 3, "%s", "Could not find dot just before tree name.\n");
    return 0xFFFFFFFFu;
  }
  name->resize(tree);
  return 0;
}

// A UTF-16 name of `length` bytes with its terminating unit, checked: an
// odd, short or unterminated length is refused.
bool ReadName(const void *name, uint32_t length, std::u16string *out) {
  // The length is in bytes and must cover the terminator. "[Public]" needs 18: that is 9 units,
  // with the 0 found at index 8. With 16 no terminator is seen and the name is refused. A length
  // of 2 holding just the terminator is accepted as an empty name.
  if (name == nullptr || length < 2 || length % 2 != 0) return false;
  const auto *units = static_cast<const char16_t *>(name);
  size_t n = length / 2;
  size_t used = 0;
  while (used < n && units[used] != 0) ++used;
  if (used == n) return false;  // no terminator inside the length
  out->assign(units, used);
  return true;
}

uint32_t ToUtf8(const std::u16string &units, Owned<char> *utf8) {
  // There is no direct step from UTF-16 to UTF-8 here, so the name passes through a wide string
  // that is freed on return. The caller owns the UTF-8 result.
  Owned<wchar_t> wide;
  uint32_t result = FS_Fix2to4ByteUnicodeName(reinterpret_cast<const uint16_t *>(units.c_str()), wide.out());
  if (result != 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "FS_Fix2to4ByteUnicodeName", result, nullptr);
    return result;
  }
  uint32_t length = 0;
  result = KRV_UnicodeToUTF8(wide.get(), utf8->out(), &length);
  if (result != 0) VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "KRV_UnicodeToUTF8", result, nullptr);
  return result;
}

}  // namespace

extern "C" {

uint32_t FS_ConvertIDToName(const void *id, void *buffer, uint64_t *size) {
  if (KUVLibraryHandle == nullptr) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "hOmbrinKUVLib", 0, nullptr);
    return FS_ERR_NOT_SUPPORTED;
  }
  if (id == nullptr || buffer == nullptr || size == nullptr) return 0xFFFFFFFFu;
  const auto *guid = static_cast<const uint8_t *>(id);
  if (AllZero(guid, 16)) return kZeroIdentity;
  uint32_t result;
  // The two special trustees are recognised before the library is asked. They are delivered as
  // they are, without StripTree, since they carry no tree name.
  if (SpecialGuid(guid, 2)) {
    result = Deliver(L"[Public]", buffer, size, "name greater than buffer size");
  } else if (SpecialGuid(guid, 3)) {
    result = Deliver(L"[Supervisor]", buffer, size, "name greater than buffer size");
  } else {
    auto fromGuid = Bound<FromGuid>("kuvlib_get_userinfo_from_guid");
    if (fromGuid == nullptr) return FS_ERR_NOT_SUPPORTED;
    uint32_t type = 1;
    char *utf8 = nullptr;
    // The library hands back the name in memory that is released with free, on the failure path
    // too, and not through the Owned holder used for the agent's own strings.
    int32_t status = fromGuid(guid, &type, nullptr, nullptr, nullptr, &utf8);
    if (status != 0) {
      free(utf8);
      VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "kuvlib_get_userinfo_from_guid", static_cast<uint32_t>(status), nullptr);
      return static_cast<uint32_t>(status);
    }
    Owned<wchar_t> wide;
    result = KRV_UTF8ToUnicode(utf8 != nullptr ? utf8 : "", wide.out(), nullptr);
    free(utf8);
    if (result != 0) {
      VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "KRV_UTF8ToUnicode", result, nullptr);
      return result;
    }
    std::wstring name(wide.get());
    // The library returns the full distinguished name, and callers get it without the tree.
    // FS_ConvertNameToID does the reverse and adds the tree again.
    result = StripTree(&name);
    if (result == 0) result = Deliver(name.c_str(), buffer, size, "name greater than buffer size");
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

uint32_t FS_ConvertADIDToName(const void *id, void *buffer, uint64_t *size) {
  if (KUVLibraryHandle == nullptr) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "hOmbrinKUVLib", 0, nullptr);
    return FS_ERR_NOT_SUPPORTED;
  }
  if (id == nullptr || buffer == nullptr || size == nullptr) {
    VORN_DEBUG_PRINT(DBG_FILE_SYSTEM, 3, "%s", "Either id or userName or size is NULL\n");
    return 0xFFFFFFFFu;
  }
  const auto *sid = static_cast<const uint8_t *>(id);
  // All 68 bytes are examined, so the caller's buffer must be that large even for a shorter SID.
  if (AllZero(sid, 68)) {
    VORN_DEBUG_PRINT(DBG_FILE_SYSTEM, 3, "%s", "Invalid GUID\n");
    return kZeroIdentity;
  }
  if (memcmp(sid, kEveryone, 16) == 0)
    return Deliver(L"[Everyone]", buffer, size, "name greater then buffer size");
  auto fromSid = Bound<FromSid>("kuvlib_get_userinfo_from_sid");
  if (fromSid == nullptr) return FS_ERR_NOT_SUPPORTED;
  char *utf8 = nullptr;
  int32_t status = fromSid(sid, nullptr, nullptr, nullptr, &utf8);
  if (status != 0) {
    free(utf8);
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "kuvlib_get_userinfo_from_sid", static_cast<uint32_t>(status), nullptr);
    return static_cast<uint32_t>(status);
  }
  Owned<wchar_t> wide;
  uint32_t result = KRV_UTF8ToUnicode(utf8 != nullptr ? utf8 : "", wide.out(), nullptr);
  free(utf8);
  if (result != 0) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "KRV_UTF8ToUnicode", result, nullptr);
    return result;
  }
  // Unlike the GUID case, the name goes out as the library gave it; no tree is cut off.
  return Deliver(wide.get(), buffer, size, "name greater then buffer size");
}

uint32_t FS_ConvertNameToID(const void *name, uint32_t length, void *id) {
  if (name == nullptr || length == 0 || id == nullptr) return 0xFFFFFFFFu;
  if (KUVLibraryHandle == nullptr) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "hOmbrinKUVLib", 0, nullptr);
    return FS_ERR_NOT_SUPPORTED;
  }
  std::u16string given;
  if (!ReadName(name, length, &given)) return 0xFFFFFFFFu;
  // Fetched on first need and then kept in the global. It is required even for the special names
  // below, so without a tree name they fail as well.
  if (ServerTreeName == nullptr) GetServerTreeName();
  if (ServerTreeName == nullptr) {
    syslog(LOG_ERR, "Failed to fetch tree name. Verify if vdxd is running...");
    return FS_ERR_NOT_SUPPORTED;
  }
  // A leading dot is added when missing, so "[Public]" and ".[Public]" both match below. The tests
  // compare the first 9 and 13 units, the lengths of the two dotted names, so text after the
  // closing bracket is ignored.
  std::u16string qualified = given.empty() || given[0] != u'.' ? u"." + given : given;
  auto *guid = static_cast<uint8_t *>(id);
  if (qualified.compare(0, 9, u".[Public]") == 0) {
    memset(guid, 0, 16);
    guid[0] = 2;
    return 0;
  }
  if (qualified.compare(0, 13, u".[Supervisor]") == 0) {
    memset(guid, 0, 16);
    guid[0] = 3;
    return 0;
  }
  // Builds the full name for the library. With a tree called TREE, "admin.org" becomes
  // ".admin.org.T=TREE.", and a name that already ends in a dot does not get a second one.
  if (qualified.back() != u'.') qualified += u'.';
  qualified += u"T=";
  qualified += reinterpret_cast<const char16_t *>(ServerTreeName);
  qualified += u'.';
  Owned<char> utf8;
  uint32_t result = ToUtf8(qualified, &utf8);
  if (result != 0) return result;
  auto fromName = Bound<FromName>("kuvlib_get_userinfo_from_name");
  if (fromName == nullptr) return FS_ERR_NOT_SUPPORTED;
  int32_t status = 0;
  // Only kBusy leads to another attempt; success or a different error ends the loop at once. The
  // type is set to 1 again each time because the call takes its address and may change it. There
  // is no wait after the last attempt.
  for (int attempt = 0; attempt <= kBusyRepeats; ++attempt) {
    uint32_t type = 1;
    status = fromName(utf8.get(), &type, guid, nullptr, nullptr, nullptr);
    if (status != kBusy) break;
    if (attempt < kBusyRepeats) usleep(100 * 1000);
  }
  if (status != 0)
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "kuvlib_get_userinfo_from_name", static_cast<uint32_t>(status), nullptr);
  VORN_DEBUG_EXIT(status);
  return static_cast<uint32_t>(status);
}

uint32_t FS_ConvertNameToADID(const void *name, uint32_t length, void *id) {
  if (KUVLibraryHandle == nullptr) {
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "hOmbrinKUVLib", 0, nullptr);
    return FS_ERR_NOT_SUPPORTED;
  }
  std::u16string given;
  // The length is only tested for 0: the name is read to its terminator,
  // at most as far as a name of the longest length goes.
  if (name == nullptr || length == 0 || id == nullptr || !ReadName(name, 2 * 4096, &given)) {
    VORN_DEBUG_PRINT(DBG_FILE_SYSTEM, 3, "%s", "Either id or userName or size is NULL\n");
    return 0xFFFFFFFFu;
  }
  auto *sid = static_cast<uint8_t *>(id);
  // The whole name must match here, not just its beginning. The buffer is cleared to 68 bytes
  // first, so the caller gets a full-sized identity.
  if (given == u"[Everyone]") {
    memset(sid, 0, 68);
    memcpy(sid, kEveryone, 16);
    return 0;
  }
  Owned<char> utf8;
  uint32_t result = ToUtf8(given, &utf8);
  if (result != 0) return result;
  auto fromName = Bound<FromName>("kuvlib_get_userinfo_from_name");
  if (fromName == nullptr) return FS_ERR_NOT_SUPPORTED;
  // Type 2 goes with the SID argument, and the GUID argument is null; FS_ConvertNameToID passes
  // type 1 and the reverse. The name is sent without a tree, and a busy answer is returned to the
  // caller without a repeat.
  uint32_t type = 2;
  int32_t status = fromName(utf8.get(), &type, nullptr, sid, nullptr, nullptr);
  if (status != 0)
    VORN_DEBUG_FAILURE(DBG_FILE_SYSTEM, "kuvlib_get_userinfo_from_name", static_cast<uint32_t>(status), nullptr);
  return static_cast<uint32_t>(status);
}

}  // extern "C"
