// population_names.cc: the names of a backup data set for the engine: its
// paths per name space, and the data-set name list in the forms the scan
// control asks for (byte forms first, then UTF-8 forms).
//
// Runs on the scan worker's thread on a data set that is not queued yet.

#include <string.h>
#include <wchar.h>

#include "backup_job.h"
#include "connection.h"
#include "convert_name_space.h"
#include "convert_text.h"
#include "debug_log.h"
#include "krvut_strings.h"
#include "message_catalogue.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace {

// Builds the name list that describes a data set to the engine. DSET_ReturnNameToEngine first
// populates the paths of the used name spaces, then calls DSET_EnginePutName for each form wanted,
// byte forms in one pass and UTF-8 forms in the next. That method takes the stored wide path, has
// DSET_GenericConvertScanNames turn it into bytes, and appends the result to dataSet->nameList.
// One cursor is shared by the calls of a run, so the first name opens the list and later ones
// extend it.
constexpr uint32_t kUsedNameSpaces[] = {0, 1, 2, 4};
// Added to a byte name space 0 to 4 to give its UTF-8 form: 4 becomes 260. Subtracting it gives
// the index into the per-name-space arrays.
constexpr int32_t kUtf8Offset = 256;
constexpr int32_t kWideOffset = 512;
constexpr uint32_t kMsgSeparatorMac = 18;    // ":"
constexpr uint32_t kMsgSeparatorOther = 19;  // "/"

// The range takes in 3, although kUsedNameSpaces leaves it out.
bool IsByteNameSpace(int32_t ns) { return ns >= 0 && ns <= 4; }
bool IsUtf8NameSpace(int32_t ns) { return ns >= kUtf8Offset && ns <= kUtf8Offset + 4; }

// The result: text (bytes) with a separator appended on request, newly
// allocated.
uint32_t Finish(const char *text, bool appendSeparator, int32_t byteNameSpace, char **out) {
  const char *separator = "";
  if (appendSeparator) {
    separator = GetMessageText(byteNameSpace == NAME_SPACE_MAC ? kMsgSeparatorMac
                                                                : kMsgSeparatorOther);
    // Falls back to the literal when the catalogue has no text, so a requested separator is not
    // silently dropped.
    if (separator == nullptr || *separator == '\0')
      separator = byteNameSpace == NAME_SPACE_MAC ? ":" : "/";
  }
  size_t length = strlen(text), extra = strlen(separator);
  auto *result = static_cast<char *>(MemAlloc(length + extra + 1));
  if (result == nullptr) return VORN_ERR_OUT_OF_MEMORY;
  memcpy(result, text, length);
  // The extra byte copies the separator's terminator, which also ends the result when no separator
  // was asked for: "dir" with "/" takes 3 + 1 + 1 = 5 bytes.
  memcpy(result + length, separator, extra + 1);
  *out = result;
  return 0;
}

}  // namespace

extern "C" {

// On success *out is a new allocation that the caller releases with MemFree; on a failure past the
// pointer check it is left null.
uint32_t DSET_GenericConvertScanNames(const wchar_t *path, uint32_t childOnly, char **out,
                                      uint32_t appendSeparator, int32_t nameSpace,
                                      uint32_t version) {
  if (path == nullptr || out == nullptr) return VORN_ERR_INVALID_PATH;
  *out = nullptr;
  const bool utf8 = IsUtf8NameSpace(nameSpace);
  if (!utf8 && !IsByteNameSpace(nameSpace)) return VORN_ERR_INVALID_NAME_SPACE;
  const int32_t byteNameSpace = utf8 ? nameSpace - kUtf8Offset : nameSpace;
  (void)version;  // the conversion takes no table version today
  const wchar_t *source = path;
  if (childOnly != 0) {
    // The path is wide text, so the lookup gets the wide form of the name space: 4 is passed as
    // 516.
    source = static_cast<const wchar_t *>(QZKRGetPathChild(byteNameSpace + kWideOffset, path));
    if (source == nullptr) return VORN_ERR_INVALID_PATH;
  }
  char *converted = nullptr;
  uint32_t length = 0;
  // The two converters take the length and the output pointer in opposite order.
  uint32_t status = utf8 ? KRV_UnicodeToUTF8(source, &converted, &length)
                         : KRV_UnicodeToLocal(source, &length, &converted);
  if (status != 0) return status;
  status = Finish(converted, appendSeparator != 0, byteNameSpace, out);
  MemFree(converted);
  return status;
}

// The caller passes the same cursor to each call for one list, null before the first.
uint32_t DSET_EnginePutName(DataSetRecord *dataSet, uint32_t childOnly, uint32_t directory,
                            int32_t nameSpace, QZKRNameCursor **cursor) {
  if (dataSet == nullptr || cursor == nullptr) return VORN_ERR_INVALID_PARAMETER;
  int32_t byteNameSpace = IsUtf8NameSpace(nameSpace) ? nameSpace - kUtf8Offset : nameSpace;
  if (!IsByteNameSpace(byteNameSpace)) return VORN_ERR_INVALID_NAME_SPACE;
  // Both forms of a name space share one wide path: 4 and 260 each read widePaths[4].
  const wchar_t *path = dataSet->widePaths[byteNameSpace];
  if (path == nullptr) return VORN_ERR_INVALID_PATH;
  // A directory's path ends with its separator; the name carries one only
  // when asked (subdirectories), never for the resource's own root.
  size_t length = wcslen(path);
  wchar_t *trimmed = nullptr;
  // A path that is just "/" stays whole, as cutting it would leave an empty name.
  if (length > 1 && (path[length - 1] == L'/' || path[length - 1] == L':')) {
    // The zeroed allocation supplies the terminator: "/a/" has length 3, so 3 characters are
    // allocated and 2 copied. The copy leaves the data set's stored path unchanged.
    trimmed = static_cast<wchar_t *>(MemCalloc(length, sizeof(wchar_t)));
    if (trimmed == nullptr) return VORN_ERR_OUT_OF_MEMORY;
    wmemcpy(trimmed, path, length - 1);
    path = trimmed;
  }
  char *name = nullptr;
  uint32_t status = DSET_GenericConvertScanNames(path, childOnly, &name, directory, nameSpace,
                                                 dataSet->fsVersion);
  MemFree(trimmed);
  if (status != 0) return status;
  char volume[4] = {0}, separator[4] = {0};
  status = GetNameSpaceSeparators(nameSpace, volume, separator);
  if (status == 0) {
    // The first put receives the address of the cursor so that it can be set; the later ones only
    // use it.
    if (*cursor == nullptr)
      status = QZKRPutFirstName(&dataSet->nameList, nameSpace, 0, 0, "", separator, name, cursor);
    else
      status = QZKRPutNextName(&dataSet->nameList, *cursor, nameSpace, 0, 0, "", separator, name);
  }
  MemFree(name);
  return status;
}

// Requires job->scanControl to be set. The primary name space is tried first in each pass, and its
// failure ends the build.
uint32_t DSET_ReturnNameToEngine(JobRecord *job, DataSetRecord *dataSet, uint32_t rootMark,
                                 uint32_t primary) {
  if (job == nullptr || dataSet == nullptr || job->fsTable == nullptr)
    return VORN_ERR_INVALID_PARAMETER;
  const FSTable *table = job->fsTable;
  const void *info = dataSet->entryInfo;
  for (uint32_t j : kUsedNameSpaces) {
    if (dataSet->usedNameSpaces[j] == 0) continue;
    const wchar_t *name = nullptr;
    if (rootMark != 0) name = L"";
    else if (table->InfoGetReturnName != nullptr && info != nullptr)
      name = table->InfoGetReturnName(info, j);
    // A name space without a name is passed over here, not treated as an error.
    if (name == nullptr) continue;
    uint32_t status = DSET_PopulatePathNameSpaces(dataSet, job, name, j);
    if (status != 0) return status;
  }
  const ScanControl *control = job->scanControl;
  const int32_t returnType = control->returnNameSpace;
  uint32_t childOnly = 0, directory = 0;
  if (dataSet->scanEntry.isDirectory != 0) {
    // Only a subdirectory gets the trailing separator; the child-name-only option is applied to
    // non-directories alone.
    directory = dataSet->scanEntry.resourceRoot == 0 && rootMark == 0 ? 1 : 0;
  } else {
    childOnly = control->childTerminalNameOnly != 0 ? 1 : 0;
  }
  const bool emulation = job->connection != nullptr && job->connection->emulation == 1;
  QZKRNameCursor *cursor = nullptr;
  uint32_t result = 0, put = 0;
  // A nonzero result also stops this loop, so a break from the inner loop below skips the UTF-8
  // pass as well.
  for (int32_t bytePass = 1; bytePass >= 0 && result == 0; --bytePass) {
    const int32_t offset = bytePass != 0 ? 0 : kUtf8Offset;
    const int32_t prime = static_cast<int32_t>(primary);
    if ((prime == NAME_SPACE_NFS || emulation) && prime < static_cast<int32_t>(JOB_NAME_SPACES) &&
        dataSet->usedNameSpaces[prime] != 0 &&
        DSET_IsReturnNameSpace(returnType, prime, 1, bytePass) != 0) {
      uint32_t status = DSET_EnginePutName(dataSet, childOnly, directory, prime + offset, &cursor);
      if (status != 0) {
        VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 3,
                         "Scan return primary name population failed for name spacetype %x\n",
                         prime + offset);
        result = status;
        break;
      }
      ++put;
    }
    for (uint32_t c : kUsedNameSpaces) {
      // The primary was dealt with above; skipping it here avoids listing it twice.
      if (static_cast<int32_t>(c) == prime || dataSet->usedNameSpaces[c] == 0) continue;
      // Without emulation on the data set, NFS is the only name space left for this loop.
      if (c != NAME_SPACE_NFS && dataSet->emulation == 0) continue;
      if (DSET_IsReturnNameSpace(returnType, static_cast<int32_t>(c), 0, bytePass) == 0) continue;
      int32_t form = static_cast<int32_t>(c) + offset;
      uint32_t status = DSET_EnginePutName(dataSet, childOnly, directory, form, &cursor);
      if (status == 0) {
        ++put;
        continue;
      }
      // A DOS failure is returned to the caller, while other secondary name spaces are logged and
      // skipped, so the list may lack them and still succeed.
      if (c == NAME_SPACE_DOS) {  // the pass and the name building end
        result = status;
        break;
      }
      VORN_DEBUG_PRINT(DBG_BACKUP_PATH, 3,
                       "Scan return non primary name population failed for name spacetype %x\n",
                       form);
    }
  }
  QZKRCloseName(cursor);
  // Reached when no name space matched the requested type, or when each attempt failed in a way
  // the loop tolerates.
  if (result == 0 && put == 0) return VORN_ERR_INVALID_NAME_SPACE;
  if (result == 0 && dataSet->nameList == nullptr) {
    VORN_DEBUG_PRINT(DBG_API_ERRORS, 3, "%s", "No data, No Error to return.\n");
    return VORN_ERR_INTERNAL;
  }
  return result;
}

}  // extern "C"
