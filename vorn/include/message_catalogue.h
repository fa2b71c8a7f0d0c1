/*
 * message_catalogue.h: the agent's 345 numbered texts (0 to 344). Each text
 * is also its message identifier in the gettext domain "vornfs", so a text
 * without a translation shows itself. Empty entries are the empty text and
 * are never looked up (gettext would answer the catalogue's header for "").
 *
 * Only GetMessageText translates; error-log entries are formatted from the
 * texts as stored (GetMessageTextAsStored). Numbers above 344 give the empty
 * text. Thread-safe after MessageCatalogue_BindDomain.
 */
#ifndef VORN_INCLUDE_MESSAGE_CATALOGUE_H_
#define VORN_INCLUDE_MESSAGE_CATALOGUE_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MESSAGE_CATALOGUE_SIZE 345u
#define MESSAGE_DOMAIN "vornfs"
#define MESSAGE_LOCALE_DIR "/usr/share/locale"

/* Well-known entries. */
#define MSG_SYS_SYSTEM          1u
#define MSG_TEMP_FILE_PREFIX    2u
#define MSG_ERROR_LOG           16u
#define MSG_SKIPPED_DATA_SETS   17u
#define MSG_VOLUME_SEPARATOR    18u
#define MSG_PATH_SEPARATOR      19u
#define MSG_PATH_SEPARATORS     20u
#define MSG_ENTRY_END           22u
#define MSG_MAC_SEPARATOR       23u
#define MSG_TEMP_NUMBER_FORMAT  24u
#define MSG_LINUX               25u
#define MSG_LINE_BREAK          41u
#define MSG_INVALID_NAME_SPACE  47u
#define MSG_UNKNOWN             48u
#define MSG_SERVER_SPECIFIC     66u
#define MSG_DOT                 69u
#define MSG_FULL_POOL           82u
#define MSG_FIRST_ERROR_TEXT    256u

/* Binds "vornfs" to /usr/share/locale with code set UTF-8: 0, or -1. */
int32_t MessageCatalogue_BindDomain(void);
/* The translation of entry n (the option library's message callback). */
const char *GetMessageText(uint32_t number);
/* Entry n as stored, untranslated. */
const char *GetMessageTextAsStored(uint32_t number);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_MESSAGE_CATALOGUE_H_ */
