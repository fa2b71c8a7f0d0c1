// sidf_field_name.cc: lookup of SIDF field names for diagnostics.
// The default table (only the end record) is weak, so the backup path's
// vocabulary replaces it when that unit is linked.

#include "sidf_field_name.h"

extern "C" {

extern const SidfFieldName SidfFieldNameTable[] __attribute__((weak));
const SidfFieldName SidfFieldNameTable[] = {{0, "INVALID_SIDF_TAG"}};

const char *GetSidfFieldName(uint32_t identifier) {
  const SidfFieldName *record = SidfFieldNameTable;
  while (record->identifier != identifier && record->identifier != 0) ++record;
  return record->name;
}

}  // extern "C"
