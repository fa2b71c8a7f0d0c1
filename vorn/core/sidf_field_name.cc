// sidf_field_name.cc: lookup of SIDF field names for diagnostics.

#include "sidf_field_name.h"

#include "sidf_vocabulary.h"

extern "C" const char *GetSidfFieldName(uint32_t identifier) {
  const SidfVocabularyEntry *entry = identifier != 0 ? SidfFindField(identifier) : nullptr;
  return entry != nullptr ? entry->name : "INVALID_SIDF_TAG";
}
