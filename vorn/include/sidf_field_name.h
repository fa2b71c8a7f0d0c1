/*
 * sidf_field_name.h: names of SIDF field identifiers for diagnostics, as
 * the vocabulary (sidf_vocabulary.h) gives them. Read-only; safe from any
 * thread.
 */
#ifndef VORN_INCLUDE_SIDF_FIELD_NAME_H_
#define VORN_INCLUDE_SIDF_FIELD_NAME_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The vocabulary's name of an identifier; "INVALID_SIDF_TAG" for an
 * identifier the vocabulary does not hold (0 included). */
const char *GetSidfFieldName(uint32_t identifier);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_SIDF_FIELD_NAME_H_ */
