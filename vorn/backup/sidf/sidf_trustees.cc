// sidf_trustees.cc: the TRUSTEE_HEADER section: a name and the low 16 bits
// of the rights of every trustee of the entry.
//
// On a QLP volume the trustee scan gives each trustee's name as the file
// server knows it; elsewhere the name comes from the identity service by the
// trustee's GUID or SID. A trustee whose name cannot be had is left out and
// counted; the others still reach the stream. One table per trustee, so a
// growth of the buffer rewrites only the trustee that did not fit.

#include <cstring>

#include "convert_text.h"
#include "debug_log.h"
#include "error_log.h"
#include "krvut_names.h"
#include "krvut_strings.h"
#include "sidf_sections.h"
#include "sidf_vocabulary.h"
#include "sized_alloc.h"
#include "utf16_name.h"
#include "vorn_error.h"

static_assert(sizeof(GrowText) == sizeof(MessageBuffer) &&
                  offsetof(GrowText, length) == offsetof(MessageBuffer, length) &&
                  offsetof(GrowText, capacity) == offsetof(MessageBuffer, capacity),
              "a data set's log texts are message buffers");

namespace {

constexpr uint32_t kNameBufferSize = 1024;
constexpr uint32_t kMessageCannotScan = 107;
constexpr uint32_t kMessageTrusteesFailed = 101;
constexpr uint32_t kIdentityNotFound = 0xFFFFDCD7u;  // -9001

struct OwnedBlock {
  void *block = nullptr;
  ~OwnedBlock() { MemFree(block); }
};

// The data set's first name, as its log entries name it.
const char *DataSetName(const DataSetRecord *dataSet) {
  QZKRNameInfo info;
  const void *list = dataSet->nameList;
  if (list != nullptr && QZKRGetOneName(list, QZKRGetNameListSize(list), &info) == 0 &&
      info.name != nullptr && !QZKRIsNameSpaceUnicode(info.nameSpace))
    return info.name;
  return DSET_GetDisplayName(0, nullptr);
}

void LogToReadText(DataSetRecord *dataSet, uint32_t messageNumber, const char *name,
                   int32_t *count) {
  const uint32_t extra = static_cast<uint32_t>(strnlen(name, 4096));
  const bool locked =
      dataSet->logLock != nullptr && TrackedMutex_Lock(dataSet->logLock, __func__, __LINE__) == 0;
  auto *text = reinterpret_cast<MessageBuffer *>(&dataSet->readLog);
  if (count != nullptr) LogErrorToBuffer(text, extra, messageNumber, *count, name);
  else LogErrorToBuffer(text, extra, messageNumber, name);
  if (locked) TrackedMutex_Unlock(dataSet->logLock);
}

void FreeTrustees(ScanEntry &entry) {
  TrusteeNode *node = entry.trustees;
  entry.trustees = nullptr;
  entry.trusteeCount = 0;
  while (node != nullptr) {
    TrusteeNode *next = node->next;
    MemFree(node->name);
    MemFree(node);
    node = next;
  }
}

// The QLP trustee's name in 2-byte units with the terminating zero unit.
// The converted block itself is written, so a name longer than the name
// buffer is kept whole.
bool QlpTrusteeName(const TrusteeNode *node, OwnedBlock &utf16, uint32_t *size) {
  if (node->name == nullptr) return false;
  wchar_t *wide = nullptr;
  uint32_t length = 0;
  if (KRV_LocalToUnicode(node->name, &length, &wide) != 0 || wide == nullptr) return false;
  uint16_t *units = nullptr;
  const uint32_t code = FS_Fix4to2ByteUnicode(wide, &units);
  MemFree(wide);
  if (code != 0 || units == nullptr) return false;
  utf16.block = units;
  size_t count = 0;
  while (units[count] != 0) ++count;
  if ((count + 1) * 2 > UINT32_MAX) return false;
  *size = static_cast<uint32_t>((count + 1) * 2);
  return true;
}

// The name the identity service gives the trustee's GUID or SID.
bool IdentityTrusteeName(const FSTable *table, const DataSetRecord *dataSet,
                         const TrusteeNode *node, uint8_t *buffer, uint32_t *size) {
  uint64_t length = kNameBufferSize;
  FSIDToNameFn convert = node->isSid != 0 ? table->ConvertADIDToName : table->ConvertIDToName;
  const uint32_t code =
      convert != nullptr ? convert(node->id, buffer, &length) : FS_ERR_NOT_SUPPORTED;
  if (code != 0) {
    if (node->isSid != 0) {
      VORN_DEBUG_PRINT(DBG_CHARACTERISTICS, 1,
                       "Function FS_ConvertADIDToName failed to convert SID to name: %d\n",
                       static_cast<int32_t>(code));
    } else {
      VORN_DEBUG_PRINT(DBG_CHARACTERISTICS, 1,
                       "Function FS_ConvertIDToName failed to convert GUID to name: %d\n",
                       static_cast<int32_t>(code));
      if (code == kIdentityNotFound) (void)SIDF_logFilePath(dataSet->fileHandle.path);
    }
    return false;
  }
  // A length past the buffer would send bytes that are not the name.
  if (length > kNameBufferSize) return false;
  *size = static_cast<uint32_t>(length);
  return true;
}

}  // namespace

extern "C" uint32_t SIDF_BackupTrustees(struct Connection *, ReadBuffer *buffer,
                                        DataSetRecord *dataSet, uint8_t) {
  if (buffer == nullptr || dataSet == nullptr) return VORN_ERR_INTERNAL;
  const FSTable *table = reinterpret_cast<const FSTable *>(dataSet->fsTable);
  if (table == nullptr || table->ScanTrustees == nullptr) return VORN_ERR_INTERNAL;
  ScanEntry &entry = dataSet->scanEntry;

  uint32_t code = table->ScanTrustees(&dataSet->fileHandle, &entry);
  if (code == VORN_ERR_OUT_OF_MEMORY || code == UTIL_ERR_BUFFER_UNDERFLOW ||
      code == UTIL_ERR_OUT_OF_MEMORY) {
    FreeTrustees(entry);
    VORN_DEBUG_EXIT(code);
    return code;
  }
  if (code != 0) {
    LogToReadText(dataSet, kMessageCannotScan, DataSetName(dataSet), nullptr);
    FreeTrustees(entry);
  }
  if (entry.trusteeCount == 0) {
    FreeTrustees(entry);
    return 0;
  }

  uint64_t offsetAddress = 0;
  uint16_t offsetWidth = 0;
  SidfFieldEntry head[] = {SidfBegin(), SidfSection(TRUSTEE_HEADER), SidfOffsetToEnd(4),
                           SidfEnd()};
  uint32_t result = SIDF_PutTableGrowing(buffer, head, 0, 0, &offsetAddress, &offsetWidth);
  if (result != 0) {
    FreeTrustees(entry);
    VORN_DEBUG_EXIT(result);
    return result;
  }

  const bool qlp = dataSet->fileHandle.qlpHandle != 0;
  int32_t failed = 0;
  const TrusteeNode *node = entry.trustees;
  for (uint32_t i = 1; i <= entry.trusteeCount; ++i, node = node->next) {
    if (node == nullptr) {
      VORN_DEBUG_PRINT(DBG_CHARACTERISTICS, 1, "trusteeParser is NULL in iteration : %d\n", i);
      VORN_DEBUG_PRINT(DBG_CHARACTERISTICS, 1, "%s", "Internal Error\n");
      result = VORN_ERR_INTERNAL;
      break;
    }
    uint8_t nameBuffer[kNameBufferSize];
    OwnedBlock converted;
    const void *name = nameBuffer;
    uint32_t size = 0;
    const uint16_t adFlag = node->isSid != 0 ? 1 : 0;
    bool named;
    if (qlp) {
      named = QlpTrusteeName(node, converted, &size);
      name = converted.block;
    } else {
      named = IdentityTrusteeName(table, dataSet, node, nameBuffer, &size);
    }
    if (!named) {
      ++failed;
      continue;
    }
    const uint16_t rights = static_cast<uint16_t>(node->rights & 0xFFFFu);
    SidfFieldEntry trustee[] = {SidfBytes(AD_IDENTITY_FLAG, &adFlag, 2),
                                SidfString(TRUSTEE_NAME, name, size),
                                SidfBytes(TRUSTEE, &rights, 2), SidfEnd()};
    result = SIDF_PutTableGrowing(buffer, trustee, 0, 0, &offsetAddress, &offsetWidth);
    if (result != 0) break;
  }

  if (failed > 0) {
    VORN_DEBUG_PRINT(DBG_CHARACTERISTICS, 1, "Failed trustee count: %d\n", failed);
    LogToReadText(dataSet, kMessageTrusteesFailed, DataSetName(dataSet), &failed);
  }
  SidfFieldEntry closing[] = {SidfEnd()};
  code = SIDF_PutTableGrowing(buffer, closing, 1, TRUSTEE_HEADER, &offsetAddress, &offsetWidth);
  if (result == 0) result = code;
  FreeTrustees(entry);
  VORN_DEBUG_EXIT(result);
  return result;
}
