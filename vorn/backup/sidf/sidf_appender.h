// sidf_appender.h: fields appended to a section whose head was copied from
// a template, at a cursor of their own, so that the buffer's used length
// takes them only once the section is closed.

#ifndef VORN_BACKUP_SIDF_SIDF_APPENDER_H_
#define VORN_BACKUP_SIDF_SIDF_APPENDER_H_

#include <cstdint>

#include "sidf_writer.h"

struct SidfAppender {
  uint8_t *cursor;
  uint32_t room;
  uint32_t written = 0;

  uint32_t Put(SidfFieldEntry *table, uint32_t closeFlag = 0, uint32_t closingFid = 0,
               uint64_t *offsetAddress = nullptr, uint16_t *offsetWidth = nullptr) {
    return PutFieldInBuffer(&cursor, &room, table, &written, closeFlag, closingFid, offsetAddress,
                            offsetWidth);
  }
  // One field.
  uint32_t Put(SidfFieldEntry field) {
    SidfFieldEntry table[] = {field, SidfEnd()};
    return Put(table);
  }
  // Closes the section whose OFFSET_TO_END data lies at offsetData.
  uint32_t Close(uint32_t sectionFid, uint8_t *offsetData, uint16_t offsetWidth) {
    uint64_t offsetAddress = reinterpret_cast<uintptr_t>(offsetData);
    SidfFieldEntry closing[] = {SidfEnd()};
    return Put(closing, 1, sectionFid, &offsetAddress, &offsetWidth);
  }
};

#endif  // VORN_BACKUP_SIDF_SIDF_APPENDER_H_
