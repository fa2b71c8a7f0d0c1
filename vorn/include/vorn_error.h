/*
 * vorn_error.h: the agent's result codes and internal status words.
 *
 *  - VORNError: codes 0xFFFDFFFF down to 0xFFFDFFAB (85 codes, vorn_codes.h)
 *    answered to engines. The text of a code is catalogue entry 256 + (0xFFFF - low 16
 *    bits), except the three cluster and option codes 0xFFFDFFAF to
 *    0xFFFDFFAD, which carry texts of their own (VORNErrorOwnText).
 *  - UtilityError: codes of the framework utility library (0xFFFB family)
 *    that pass through unchanged.
 *  - VORNStatus: words that never leave the agent.
 *
 * Codes are macros so that the header also compiles as C (an enum constant
 * cannot hold 0xFFFDFFFF in C11). Thread-safety: the lookups read constant
 * tables and may be called from any thread.
 */
#ifndef VORN_INCLUDE_VORN_ERROR_H_
#define VORN_INCLUDE_VORN_ERROR_H_

#include <stdint.h>

#include "vorn_codes.h"

/* Codes of the utility library that the agent passes on unchanged. */
#define UTIL_ERR_INVALID_PARAMETER 0xFFFBFFFDu
#define UTIL_ERR_END_OF_LIST       0xFFFBFFFCu  /* normal end of a name list */
#define UTIL_ERR_OUT_OF_MEMORY     0xFFFBFFFBu
#define UTIL_ERR_FIELD_BUFFER_FULL 0xFFFBFFFAu
#define UTIL_ERR_BUFFER_UNDERFLOW  0xFFFBFFF0u  /* restore: give me more data */

/* Internal status words; none ever reaches an engine. */
#define VORN_STATUS_NOT_OPENED_YET        0xA1A10000u
#define VORN_STATUS_CLOSE_LIST_THRESHOLD  0xA1A10001u
#define VORN_STATUS_CLOSE_LIST_FULL       0xA1A10002u
#define VORN_STATUS_OPEN_LIST_BELOW_LIMIT 0xA1A10003u
#define VORN_STATUS_OPEN_LIST_AT_MAXIMUM  0xA1A10004u
#define VORN_STATUS_OPEN_LIST_FULL        0xA1A10006u
#define VORN_STATUS_SCAN_QUEUE_FULL       0xA1A10008u
#define VORN_STATUS_DATA_SET_DISCARDED    0xA1A10009u
#define VORN_STATUS_NO_HANDLE             0xB1B1B1B1u
#define VORN_STATUS_NOTHING_TO_READ       0xC1C10001u
#define VORN_STATUS_WAIT_TIMED_OUT        4132u  /* 0x1024: a timed wait ran out */

/* Results of the debug log's own operations. */
#define DEBUG_LOG_ERR_NOT_STARTED 0xFFE1FFFDu
#define DEBUG_LOG_ERR_NO_MEMORY   0xFFE1FFFEu
#define DEBUG_LOG_ERR_NO_FILE     0xFFE1FFFFu

#ifdef __cplusplus
extern "C" {
#endif

/* One row of the code table: the code, its member name and the catalogue
 * number of its text (0 for the three codes with texts of their own). */
struct VORNErrorInfo {
  uint32_t code;
  uint32_t textNumber;
  const char *memberName;
};

/* The row of a code, or NULL for a code outside 0xFFFDFFAB..0xFFFDFFFF. */
const struct VORNErrorInfo *GetVORNErrorInfo(uint32_t code);
/* The texts of VORN_ERR_CLUSTER_TARGET_GONE, _NO_VOLUMES and
 * OPTION_NOT_SUPPORTED (each ends in a line feed); NULL for other codes. */
const char *VORNErrorOwnText(uint32_t code);
/* VORN_ERR_INTERNAL for VORN_ERR_INVALID_PARAMETER (noted as a message line
 * under KrvDebug 0x200000); every other code unchanged. */
uint32_t ConvertInternalCCodeToExternal(uint32_t code);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(VORNErrorInfo) == 16, "code table row");
#endif

#endif  /* VORN_INCLUDE_VORN_ERROR_H_ */
