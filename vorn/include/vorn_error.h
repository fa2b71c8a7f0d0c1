/*
 * vorn_error.h: the agent's result codes and internal status words.
 *
 *  - VORNError: codes 0xFFFDFFFF down to 0xFFFDFFAB (85 codes) answered to
 *    engines. The text of a code is catalogue entry 256 + (0xFFFF - low 16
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

#define VORN_ERR_ACCESS_DENIED                          0xFFFDFFFFu
#define VORN_ERR_GET_DIRECTORY_OBJECT_NAME              0xFFFDFFFEu
#define VORN_ERR_BUFFER_UNDERFLOW                       0xFFFDFFFDu
#define VORN_ERR_ALLOCATE_DIRECTORY_HANDLE              0xFFFDFFFCu
#define VORN_ERR_CLOSE_BINDERY                          0xFFFDFFFBu
#define VORN_ERR_CREATE_DIRECTORY_ENTRY                 0xFFFDFFFAu
#define VORN_ERR_CREATE_FILE                            0xFFFDFFF9u
#define VORN_ERR_DATA_SET_NAME_IN_USE                   0xFFFDFFF8u
#define VORN_ERR_DATA_SET_EXCLUDED                      0xFFFDFFF7u
#define VORN_ERR_EXECUTE_ONLY                           0xFFFDFFF6u
#define VORN_ERR_DATA_SET_IN_USE                        0xFFFDFFF5u
#define VORN_ERR_TARGET_IS_NEWER                        0xFFFDFFF4u
#define VORN_ERR_DATA_SET_ALREADY_OPEN                  0xFFFDFFF3u
#define VORN_ERR_NO_DATA_SETS_FOUND                     0xFFFDFFF2u
#define VORN_ERR_DELETE_DATA_SET                        0xFFFDFFF1u
#define VORN_ERR_HEADER_NOT_FOUND                       0xFFFDFFF0u
#define VORN_ERR_TRAILER_NOT_FOUND                      0xFFFDFFEFu
#define VORN_ERR_GET_OBJECT_NAME                        0xFFFDFFEEu
#define VORN_ERR_GET_DATA_STREAM_NAME                   0xFFFDFFEDu
#define VORN_ERR_GET_ENTRY_INDEX                        0xFFFDFFECu
#define VORN_ERR_GET_NAME_SPACE_ENTRY_NAME              0xFFFDFFEBu
#define VORN_ERR_GET_NAME_SPACE_SIZE_INFO               0xFFFDFFEAu
#define VORN_ERR_GET_SERVER_INFO                        0xFFFDFFE9u
#define VORN_ERR_GET_VOLUME_NAME_SPACE_INFO             0xFFFDFFE8u
#define VORN_ERR_INVALID_CONNECTION                     0xFFFDFFE7u
#define VORN_ERR_INVALID_DATA                           0xFFFDFFE6u
#define VORN_ERR_INVALID_DATA_SET_HANDLE                0xFFFDFFE5u
#define VORN_ERR_INVALID_DATA_SET_NAME                  0xFFFDFFE4u
#define VORN_ERR_INVALID_DATA_SET_TYPE                  0xFFFDFFE3u
#define VORN_ERR_INVALID_HANDLE_TAG                     0xFFFDFFE2u
#define VORN_ERR_BLANK                                  0xFFFDFFE1u
#define VORN_ERR_INVALID_NAME_SPACE                     0xFFFDFFE0u
#define VORN_ERR_OBJECT_ID_MISMATCH                     0xFFFDFFDFu
#define VORN_ERR_OPEN_MODE_OUT_OF_RANGE                 0xFFFDFFDEu
#define VORN_ERR_INVALID_PARAMETER                      0xFFFDFFDDu
#define VORN_ERR_INVALID_PATH                           0xFFFDFFDCu
#define VORN_ERR_SCAN_TYPE_OUT_OF_RANGE                 0xFFFDFFDBu
#define VORN_ERR_INVALID_SELECTION_LIST_ENTRY           0xFFFDFFDAu
#define VORN_ERR_SELECTION_TYPE_OUT_OF_RANGE            0xFFFDFFD9u
#define VORN_ERR_INVALID_SEQUENCE_NUMBER                0xFFFDFFD8u
#define VORN_ERR_LOGIN_DENIED                           0xFFFDFFD7u
#define VORN_ERR_LOGOUT_FAILED                          0xFFFDFFD6u
#define VORN_ERR_NAME_SPACE_PATH_NOT_UPDATED            0xFFFDFFD5u
#define VORN_ERR_SERVER_NOT_READY                       0xFFFDFFD4u
#define VORN_ERR_NO_SUCH_CONNECTION                     0xFFFDFFD3u
#define VORN_ERR_NO_MORE_DATA                           0xFFFDFFD2u
#define VORN_ERR_NO_MORE_DATA_SETS                      0xFFFDFFD1u
#define VORN_ERR_NO_MORE_ENTRIES                        0xFFFDFFD0u
#define VORN_ERR_NO_SEARCH_RIGHT                        0xFFFDFFCFu
#define VORN_ERR_NO_SUCH_PROPERTY                       0xFFFDFFCEu
#define VORN_ERR_OPEN_DATA_STREAM                       0xFFFDFFCDu
#define VORN_ERR_OPEN_FILE                              0xFFFDFFCCu
#define VORN_ERR_OPEN_MODE_NOT_USED                     0xFFFDFFCBu
#define VORN_ERR_OUT_OF_DISK_SPACE                      0xFFFDFFCAu
#define VORN_ERR_OUT_OF_MEMORY                          0xFFFDFFC9u
#define VORN_ERR_UINT64_OVERFLOW                        0xFFFDFFC8u
#define VORN_ERR_READ_EXTENDED_ATTRIBUTES               0xFFFDFFC7u
#define VORN_ERR_READ_FILE                              0xFFFDFFC6u
#define VORN_ERR_RESOURCE_NOT_FOUND                     0xFFFDFFC5u
#define VORN_ERR_SCAN_FAILED                            0xFFFDFFC4u
#define VORN_ERR_SCAN_FILE_ENTRY                        0xFFFDFFC3u
#define VORN_ERR_RESOURCE_LIST_IN_USE                   0xFFFDFFC2u
#define VORN_ERR_SCAN_NAME_SPACE_INFO                   0xFFFDFFC1u
#define VORN_ERR_SCAN_TRUSTEES                          0xFFFDFFC0u
#define VORN_ERR_SCAN_TYPE_NOT_USED                     0xFFFDFFBFu
#define VORN_ERR_SELECTION_TYPE_NOT_USED                0xFFFDFFBEu
#define VORN_ERR_SET_FILE_INFORMATION                   0xFFFDFFBDu
#define VORN_ERR_TRANSPORT_FAILED                       0xFFFDFFBCu
#define VORN_ERR_REQUEST_TOO_LARGE                      0xFFFDFFBBu
#define VORN_ERR_INVALID_AGENT                          0xFFFDFFBAu
#define VORN_ERR_NOT_SUPPORTED                          0xFFFDFFB9u
#define VORN_ERR_VALID_PARENT_HANDLE                    0xFFFDFFB8u
#define VORN_ERR_WRITE_EXTENDED_ATTRIBUTE               0xFFFDFFB7u
#define VORN_ERR_WRITE_INCOMPLETE                       0xFFFDFFB6u
#define VORN_ERR_WRITE_FILE                             0xFFFDFFB5u
#define VORN_ERR_RECONNECT_REQUIRED                     0xFFFDFFB4u
#define VORN_ERR_NO_FREE_CONNECTION                     0xFFFDFFB3u
#define VORN_ERR_COMPRESSED_DATA_ON_UNCOMPRESSED_VOLUME 0xFFFDFFB2u
#define VORN_ERR_INTERNAL                               0xFFFDFFB1u
#define VORN_ERR_INVALID_MESSAGE_NUMBER                 0xFFFDFFB0u
#define VORN_ERR_CLUSTER_TARGET_GONE                    0xFFFDFFAFu
#define VORN_ERR_CLUSTER_TARGET_NO_VOLUMES              0xFFFDFFAEu
#define VORN_ERR_OPTION_NOT_SUPPORTED                   0xFFFDFFADu
#define VORN_ERR_QUOTA_EXCEEDED                         0xFFFDFFACu
#define VORN_ERR_HANDLE_LIMIT                           0xFFFDFFABu

#define VORN_ERR_FIRST 0xFFFDFFFFu  /* highest code of the family */
#define VORN_ERR_LAST  0xFFFDFFABu  /* lowest code of the family */
#define VORN_ERR_COUNT 85u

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
