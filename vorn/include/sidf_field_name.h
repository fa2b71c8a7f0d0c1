/*
 * sidf_field_name.h: names of SIDF field identifiers for diagnostics.
 *
 * The table is a list of {identifier, name} records ended by
 * {0, "INVALID_SIDF_TAG"}; the backup path supplies the vocabulary by
 * defining SidfFieldNameTable (a default holding only the end record is
 * linked when it does not). Read-only; safe from any thread.
 */
#ifndef VORN_INCLUDE_SIDF_FIELD_NAME_H_
#define VORN_INCLUDE_SIDF_FIELD_NAME_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct SidfFieldName {
  uint32_t identifier;  /* 0 ends the table */
  char name[32];
};

extern const struct SidfFieldName SidfFieldNameTable[];

/* The name of the first record whose identifier matches or is 0, so an
 * unknown identifier yields "INVALID_SIDF_TAG". */
const char *GetSidfFieldName(uint32_t identifier);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(SidfFieldName) == 36);
static_assert(offsetof(SidfFieldName, name) == 4);
#endif

#endif  /* VORN_INCLUDE_SIDF_FIELD_NAME_H_ */
