// sidf_mac_characteristics.cc: the MAC_CHARACTERISTICS section of a data
// set backed up in the MAC name space. The template is already closed (its
// OFFSET_TO_END is fixed), so the section is the template with the finder
// information, the ProDOS information and the directory rights mask
// copied over its zero values.

#include <cstring>

#include "debug_log.h"
#include "sidf_characteristics.h"
#include "sidf_templates.h"
#include "vorn_error.h"

namespace {

constexpr uint32_t kMessageMacLabel = 123;  // "MACINTOSH"

}  // namespace

extern "C" uint32_t SIDF_BackupMACCharacteristics(struct Connection *, ReadBuffer *buffer,
                                                  DataSetRecord *dataSet) {
  if (buffer == nullptr || buffer->data == nullptr || dataSet == nullptr ||
      buffer->used > buffer->capacity)
    return VORN_ERR_INTERNAL;
  const uint8_t *bytes = nullptr;
  uint32_t length = 0;
  if (SIDF_GetTemplate(PREFORMAT_SIDF_MAC, &bytes, &length) != 0) return VORN_ERR_INTERNAL;
  const uint32_t room = buffer->capacity - buffer->used;
  if (room < length) {
    VORN_DEBUG_PRINT(DBG_CHARACTERISTICS, 1,
                     "Avbl. size in buffer less than required : bufferSize : %d : macCSize : %d\n",
                     static_cast<int32_t>(room), static_cast<int32_t>(length));
    return VORN_ERR_UINT64_OVERFLOW;
  }
  uint8_t record[SIDF_MAC_RECORD_SIZE];
  const uint32_t code = FS_SIDF_ConvertMACInfo(dataSet->entryInfo, record);
  if (code != 0) {
    SIDF_LogNameSpaceInfoError(dataSet, code, kMessageMacLabel);
    return 0;
  }
  uint8_t *section = buffer->data + buffer->used;
  memcpy(section, bytes, length);
  memcpy(section + SIDF_MAC_FINDER_INFO, record + SIDF_MAC_RECORD_FINDER_INFO, 32);
  memcpy(section + SIDF_MAC_PRO_DOS_INFO, record + SIDF_MAC_RECORD_PRO_DOS_INFO, 6);
  memcpy(section + SIDF_MAC_DIR_RIGHTS_MASK, record + SIDF_MAC_RECORD_DIR_RIGHTS_MASK, 4);
  buffer->used += length;
  return 0;
}
