// sidf_characteristics_group.cc: the characteristics group of a data set's
// first read piece, in stream order, with the growth of the read buffer
// each section needs.
//
// Growth: the full paths and the NFS section have no fixed size (paths,
// ACLs), so they are written again after every growth until they fit, the
// step doubling after every second growth; the basic and MAC sections are
// bounded and get three attempts. The trustee and volume-restriction
// writers grow the buffer themselves.

#include <sched.h>

#include "debug_log.h"
#include "sidf_characteristics.h"
#include "sidf_sections.h"
#include "vorn_error.h"

namespace {

constexpr uint32_t kLargestStep = 1u << 30;

uint32_t Grow(ReadBuffer *buffer, uint32_t step) {
  if (buffer->capacity > UINT32_MAX - step) return VORN_ERR_OUT_OF_MEMORY;
  return ReAllocVORNReadBuffer(buffer, buffer->capacity + step);
}

// The growth of the unbounded sections: 4,096, 4,096, 8,192, 8,192, ...,
// yielding the processor whenever the step doubles.
class GrowthSchedule {
 public:
  uint32_t Next(ReadBuffer *buffer) {
    const uint32_t code = Grow(buffer, step_);
    if (code != 0) return code;
    if (++growths_ % 2 == 0 && step_ < kLargestStep) {
      step_ *= 2;
      sched_yield();
    }
    return 0;
  }

 private:
  uint32_t step_ = SIDF_GROWTH_STEP;
  uint32_t growths_ = 0;
};

// A section that leaves the used length alone when it fails, in at most
// three attempts.
template <typename Write>
uint32_t WithAttempts(ReadBuffer *buffer, Write write) {
  for (uint32_t attempt = 1;; ++attempt) {
    const uint32_t code = write();
    if (code != VORN_ERR_UINT64_OVERFLOW || attempt == SIDF_SECTION_ATTEMPTS) return code;
    const uint32_t grown = Grow(buffer, SIDF_GROWTH_STEP);
    if (grown != 0) return grown;
  }
}

uint32_t FullPaths(ReadBuffer *buffer, DataSetRecord *dataSet, ScanControl scanControl,
                   uint32_t singleFile) {
  GrowthSchedule growth;
  for (;;) {
    uint8_t *cursor = buffer->data + buffer->used;
    uint32_t room = buffer->capacity - buffer->used;
    uint32_t written = 0;
    uint32_t code =
        SIDF_InsertFullPaths(&cursor, &room, &written, dataSet, scanControl, singleFile);
    if (code == 0) {
      buffer->used += written;
      return 0;
    }
    if (code != VORN_ERR_UINT64_OVERFLOW) return code;
    code = growth.Next(buffer);
    if (code != 0) return code;
  }
}

uint32_t Nfs(struct Connection *connection, ReadBuffer *buffer, DataSetRecord *dataSet) {
  const uint32_t before = buffer->used;
  GrowthSchedule growth;
  for (;;) {
    buffer->used = before;
    uint32_t code = SIDF_BackupNFSCharacteristics(connection, buffer, dataSet);
    if (code == 0) return 0;
    buffer->used = before;
    if (code != VORN_ERR_UINT64_OVERFLOW) return code;
    code = growth.Next(buffer);
    if (code != 0) return code;
  }
}

uint32_t OpenModeOf(const DataSetRecord *dataSet) {
  return dataSet->openMode == OPEN_MODE_UNSET ? 0 : dataSet->openMode;
}

}  // namespace

extern "C" uint32_t SIDF_BackupCharacteristics(struct Connection *connection, ReadBuffer *buffer,
                                               DataSetRecord *dataSet, uint32_t singleFile,
                                               ScanControl scanControl) {
  if (buffer == nullptr || dataSet == nullptr || connection == nullptr) {
    VORN_DEBUG_PRINT(DBG_CHARACTERISTICS, 1,
                     "Failed parameter checking : readBuffer : %p : dSet : %p : connection : %p\n",
                     static_cast<void *>(buffer), static_cast<void *>(dataSet),
                     static_cast<void *>(connection));
    VORN_DEBUG_PRINT(DBG_CHARACTERISTICS, 1, "%s", "Internal Error\n");
    return VORN_ERR_INTERNAL;
  }
  if (buffer->data == nullptr || buffer->used > buffer->capacity) return VORN_ERR_INTERNAL;

  uint32_t result = FullPaths(buffer, dataSet, scanControl, singleFile);
  if (result == 0) {
    result = WithAttempts(buffer, [&] {
      return dataSet->volumeWord != 0
                 ? SIDF_BackupVolumeCharacteristics(buffer, dataSet)
                 : SIDF_BackupBasicCharacteristics(connection, buffer, dataSet, scanControl);
    });
  }
  if (result == 0 && SIDF_IsNameSpaceSelected(dataSet, 1))
    result = WithAttempts(
        buffer, [&] { return SIDF_BackupMACCharacteristics(connection, buffer, dataSet); });
  if (result == 0 && SIDF_IsNameSpaceSelected(dataSet, 2)) result = Nfs(connection, buffer, dataSet);

  const uint32_t openMode = OpenModeOf(dataSet);
  const uint32_t scanType = scanControl.scanType;
  const bool directory = dataSet->isDirectory != 0;
  const bool trusteesExcluded =
      directory ? (openMode & SIDF_OPEN_EXCLUDE_DIR_TRUSTEES) != 0 ||
                      (scanType & SIDF_SCAN_EXCLUDE_DIR_TRUSTEES) != 0
                : (openMode & SIDF_OPEN_EXCLUDE_FILE_TRUSTEES) != 0 ||
                      (scanType & SIDF_SCAN_EXCLUDE_FILE_TRUSTEES) != 0;
  if (result == 0 && !trusteesExcluded)
    result = SIDF_BackupTrustees(connection, buffer, dataSet, scanControl.generateCRC);

  const bool restrictionsExcluded = (openMode & SIDF_OPEN_EXCLUDE_VOLUME_RESTRICTIONS) != 0 ||
                                    (scanType & SIDF_SCAN_EXCLUDE_VOLUME_RESTRICTIONS) != 0;
  if (result == 0 && directory && !restrictionsExcluded)
    result = SIDF_BackupVolumeRestrictions(connection, buffer, dataSet, scanControl.generateCRC);
  VORN_DEBUG_EXIT(result);
  return result;
}
