// fuzz_agent_services.cc: the agent services that the fuzzed restore units
// call besides what they are fuzzed for, in their plainest working form:
// the debug log off, the system allocator, one resource "/vol" (id 7), no
// error log, a tree-to-tree hook never installed, and code-point
// conversions between wide text and UTF-8 or Latin-1. Each has its own
// tests against the real unit; here they only keep the fuzzed code's paths
// reachable.

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "agent_globals.h"
#include "auth.h"
#include "convert_text.h"
#include "debug_log.h"
#include "error_log.h"
#include "fs_table.h"
#include "resource_list.h"
#include "space_restriction.h"
#include "sized_alloc.h"
#include "tracked_lock.h"

namespace {

// Value-initialisation zeroes the fields not set here, so each of them reads as zero or null.
ResourceEntry MakeVolume() {
  ResourceEntry entry{};
  strcpy(entry.name, "/vol");
  wcscpy(entry.uniName, L"/vol");
  entry.id = 7;
  entry.kind = RESOURCE_KIND_DRAV;
  strcpy(entry.device, "vol1:");  // its volume name, for names in the volume form
  return entry;
}
// The lookups by name and ResourceList hand out pointers to this one object, not copies. A caller
// that writes through one changes what later inputs in the same process see.
ResourceEntry g_volume = MakeVolume();

// Here count is in elements, not bytes, and leaves out the terminator, which is added. The result
// is a malloc block the caller owns, or null when memory runs out.
template <typename T>
T *Copy(const T *text, size_t count) {
  T *out = static_cast<T *>(malloc((count + 1) * sizeof(T)));
  if (out != nullptr) {
    memcpy(out, text, count * sizeof(T));
    out[count] = 0;
  }
  return out;
}

// Stops at the first zero character. For example, U+00E9 takes the two-byte branch and gives C3
// A9, while U+65E5 takes the last one and gives E6 97 A5.
std::string Utf8(const wchar_t *text) {
  std::string out;
  for (; *text != 0; ++text) {
    // Where wchar_t is signed, a negative value would pass the test below 0x80 and count as ASCII;
    // the unsigned cast prevents that.
    uint32_t c = static_cast<uint32_t>(*text);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | ((c >> 12) & 0xF)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

extern "C" {

uint32_t KrvDebug = 0;
uint32_t KrvDebug2 = 0;
char LocalServerName[LOCAL_SERVER_NAME_SIZE + 1] = "fuzzhost";
uint16_t SwitchTrusteeOptimization = 0;
FSTable DRAVFSTable;
struct TreetoTreeMigrationState TreetoTreeMigration = {nullptr, nullptr, 0, 1, nullptr, nullptr};

void DebugPrint(const char *, uint32_t, const char *, uint32_t) {}
void DebugPrintf(const char *, uint32_t, uint32_t, const char *, ...) {}
void DebugTraceExit(const char *, uint64_t) {}
void DebugTraceFailure(const char *, uint32_t, const char *, uint32_t, const char *) {}

// malloc(0) may return null, which a caller could take for lack of memory, so a zero size asks for
// one byte.
void *MemAlloc(size_t size) { return malloc(size != 0 ? size : 1); }
void *MemCalloc(size_t count, size_t size) { return calloc(count != 0 ? count : 1, size != 0 ? size : 1); }
// Plain free, so it also releases the blocks that Copy and the conversions get straight from
// malloc.
void MemFree(void *block) { free(block); }

// Reports success without taking anything, so it gives no exclusion between threads.
int32_t TrackedMutex_Lock(TrackedMutex *, const char *, uint32_t) { return 0; }
int32_t TrackedMutex_Unlock(TrackedMutex *) { return 0; }

void LogErrorV(TempFile *, TrackedMutex *, uint32_t, uint32_t, va_list) {}
// The DRAV layer's quota call (the restore target installs its own).
uint32_t AddUserSpaceRestriction(uint32_t, const uint16_t *, uint64_t, uint32_t) {
  return 0xFFFDFFB1u;
}

ResourceListTable ResourceList = {{&g_volume}, 1};
uint32_t LockResourceList(void) { return 0; }
uint32_t UnlockResourceList(void) { return 0; }
ResourceEntry *GetResourceByName(const char *name) {
  // The whole name must match: "/vol/dir" finds nothing here, though GetPrimaryResource accepts it
  // as a path.
  return name != nullptr && strcmp(name, g_volume.name) == 0 ? &g_volume : nullptr;
}
ResourceEntry *GetResourceByUniName(const wchar_t *name) {
  return name != nullptr && wcscmp(name, g_volume.uniName) == 0 ? &g_volume : nullptr;
}
int32_t GetResourceIdByName(const char *name) {
  return GetResourceByName(name) != nullptr ? static_cast<int32_t>(g_volume.id) : -1;
}
// Compares only the first four characters, so "/vol/dir/a" yields "/vol". The output is cleared
// first and stays null on failure; on success the caller owns the block.
uint32_t GetPrimaryResource(const char *path, int32_t, char **resourceName) {
  *resourceName = nullptr;
  if (path == nullptr || strncmp(path, "/vol", 4) != 0) return 0xFFFDFFDCu;
  *resourceName = static_cast<char *>(MemAlloc(5));
  if (*resourceName != nullptr) strcpy(*resourceName, "/vol");
  return *resourceName != nullptr ? 0 : 0xFFFDFFC9u;
}
// The return value and the output are the same block, to be released once. Null means either no
// match or no memory.
wchar_t *GetPrimaryResourceUni(const wchar_t *const *path, int32_t, wchar_t **resourceName) {
  *resourceName = nullptr;
  if (path == nullptr || *path == nullptr || wcsncmp(*path, L"/vol", 4) != 0) return nullptr;
  *resourceName = Copy(L"/vol", 4);
  return *resourceName;
}

// Empty text is refused here, whereas KRV_UnicodeToLocal turns it into an empty string. A refusal
// leaves the outputs untouched, and the length leaves out the terminator.
uint32_t KRV_UnicodeToUTF8(const wchar_t *text, char **out, uint32_t *length) {
  if (text == nullptr || out == nullptr || *text == 0) return 0xFFFDFFDCu;
  const std::string bytes = Utf8(text);
  *out = Copy(bytes.c_str(), bytes.size());
  if (length != nullptr) *length = static_cast<uint32_t>(bytes.size());
  return *out != nullptr ? 0 : 0xFFFDFFC9u;
}
// Each character gives exactly one byte: U+00E9 stays E9, U+65E5 becomes '?'.
uint32_t KRV_UnicodeToLocal(const wchar_t *text, uint32_t *length, char **out, const void *) {
  if (text == nullptr || out == nullptr) return 0xFFFDFFDDu;
  std::string bytes;
  for (const wchar_t *p = text; *p != 0; ++p)
    bytes.push_back(static_cast<uint32_t>(*p) < 0x100 ? static_cast<char>(*p) : '?');
  *out = Copy(bytes.c_str(), bytes.size());
  if (length != nullptr) *length = static_cast<uint32_t>(bytes.size());
  return *out != nullptr ? 0 : 0xFFFDFFC9u;
}
uint32_t KRV_LocalToUnicode(const char *text, uint32_t *length, wchar_t **out, const void *) {
  if (text == nullptr || out == nullptr) return 0xFFFDFFDDu;
  const size_t n = strlen(text);
  *out = static_cast<wchar_t *>(malloc((n + 1) * sizeof(wchar_t)));
  if (*out == nullptr) return 0xFFFDFFC9u;
  // Going through unsigned char keeps byte E9 as U+00E9; a signed char would be sign-extended into
  // a different wide value.
  for (size_t i = 0; i < n; ++i) (*out)[i] = static_cast<unsigned char>(text[i]);
  (*out)[n] = 0;
  if (length != nullptr) *length = static_cast<uint32_t>(n);
  return 0;
}
uint32_t KRV_UTF8ToUnicode(const char *text, wchar_t **out, uint32_t *length) {
  // The length and output arguments swap places in this call. C3 A9 comes back as two characters,
  // U+00C3 and U+00A9, so non-ASCII text does not survive a round trip through KRV_UnicodeToUTF8.
  return KRV_LocalToUnicode(text, length, out, nullptr);  // bytes as code points suffice here
}

}  // extern "C"
