/*
 * vorn_codes.h: the result codes the file-system agent answers to engines
 * and clients, 0xFFFDFFFF down to 0xFFFDFFAB (85 codes).
 *
 * One list for the agent, the client toolkit and the programs: a client
 * compares an answer with these names and never defines a value of its own.
 * Codes are macros so that the header also compiles as C (an enum constant
 * cannot hold 0xFFFDFFFF in C11).
 */
#ifndef INCLUDE_VORN_CODES_H_
#define INCLUDE_VORN_CODES_H_

/* Gives each failure its own 32-bit unsigned value, so one equality test identifies it and one
   range test recognises the whole family. The values fall by one from name to name without gaps or
   repeats, and each is a literal, so moving a line changes no code. The three macros at the end
   describe that run by its two ends and its length, and have to follow when the list grows. Zero
   lies outside the run. Both sides of the interface depend on the numbers, so a value once given
   out must stay with its name. */
#define VORN_ERR_ACCESS_DENIED                          0xFFFDFFFFu
#define VORN_ERR_GET_DIRECTORY_OBJECT_NAME              0xFFFDFFFEu
#define VORN_ERR_BUFFER_UNDERFLOW                       0xFFFDFFFDu
#define VORN_ERR_ALLOCATE_DIRECTORY_HANDLE              0xFFFDFFFCu
#define VORN_ERR_CLOSE_BINDERY                          0xFFFDFFFBu
#define VORN_ERR_CREATE_DIRECTORY_ENTRY                 0xFFFDFFFAu
/* Held in an int32_t, these codes are negative: 0xFFFDFFF9 reads as -131079. Comparing such a
   variable with the macro still matches, because the signed side converts to unsigned. A value
   sign-extended to 64 bits does not match, so narrow it to uint32_t first. */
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
/* Fills a place in the run like its neighbours, at distance 30 from the first code (0xFF - 0xE1).
   Dropping it would leave a hole, and the count would no longer equal the number of names. */
#define VORN_ERR_BLANK                                  0xFFFDFFE1u
#define VORN_ERR_INVALID_NAME_SPACE                     0xFFFDFFE0u
#define VORN_ERR_OBJECT_ID_MISMATCH                     0xFFFDFFDFu
/* The open mode, the scan type and the selection type have two codes each, one OUT_OF_RANGE and
   one NOT_USED, with values far apart. A test for one does not catch the other. */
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
/* Three separate codes begin with NO_MORE, and NO_DATA_SETS_FOUND is a fourth value. A loop that
   ends on one of them does not end on the others. */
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
/* An error like the rest despite the word VALID: its value lies inside the run, so a range test
   catches it. */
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
/* The next free value below is 0xFFFDFFAA. A code added there also needs VORN_ERR_LAST lowered to
   it and VORN_ERR_COUNT raised to 86. */
#define VORN_ERR_HANDLE_LIMIT                           0xFFFDFFABu

/* First in the list but the largest number, so a range test reads code >= VORN_ERR_LAST && code <=
   VORN_ERR_FIRST; with the ends swapped it would never hold. */
#define VORN_ERR_FIRST 0xFFFDFFFFu  /* highest code of the family */
#define VORN_ERR_LAST  0xFFFDFFABu  /* lowest code of the family */
/* Equals FIRST - LAST + 1, here 0x54 + 1. FIRST - code gives a table index from 0 to 84, for
   example 83 for VORN_ERR_QUOTA_EXCEEDED. In 32-bit unsigned arithmetic a code outside the family
   wraps or stays far above 84, so comparing that index with this count is a complete membership
   test. */
#define VORN_ERR_COUNT 85u

#endif  /* INCLUDE_VORN_CODES_H_ */
