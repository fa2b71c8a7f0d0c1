// sidf_field_names.cc: the debug log's field-name table, built from the
// vocabulary's list (it replaces the core's default, which holds only the
// end record, when vorn_sidf is linked whole).

#include "sidf_field_name.h"
#include "sidf_vocabulary.h"

extern "C" {

const SidfFieldName SidfFieldNameTable[] = {
#define SIDF_NAME_ROW(name, fid, dataClass, width, flags) {(fid), #name},
    SIDF_VOCABULARY(SIDF_NAME_ROW)
#undef SIDF_NAME_ROW
    {0, "INVALID_SIDF_TAG"},
};

}  // extern "C"
