/* client_messages.h: the client message catalogue, the numbered texts of
 * cbackup and of the client toolkit, and the one lookup the toolkit prints
 * its own texts through.
 *
 * The catalogue holds 173 rows, numbered 0 to 172. Each row is also its
 * message identifier in the gettext domain "cbackup", so a row without a
 * translation shows itself. Leading and trailing blanks belong to the rows:
 * the per-data-set trace lines rely on them for their spacing.
 *
 * Which texts a host sees:
 *  - cbackup's own lookup (its option-library callback) is
 *    GetClientMessageTranslated; cbackup binds the domain at start-up.
 *  - The toolkit prints its own texts through GetToolkitMessage, in every
 *    host. krvtool and krvls number their own texts differently, so the
 *    toolkit never asks those programs' lookups for its rows: without a
 *    source installed it gives the rows as stored; cbackup installs its
 *    translating lookup with SetToolkitMessageSource.
 *
 * Numbers outside 0 to 172 give the empty text (never a null pointer).
 * Thread-safety: lookups may run on any thread; set the source once at
 * start-up, before other threads print.
 */
#ifndef CLIENTKIT_INCLUDE_CLIENT_MESSAGES_H_
#define CLIENTKIT_INCLUDE_CLIENT_MESSAGES_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CLIENT_MESSAGE_COUNT 173u
#define CLIENT_MESSAGE_DOMAIN "cbackup"

/* Rows the toolkit prints. */
#define CLIENT_MSG_NO_MEMORY            27u  /* "error allocating memory" */
#define CLIENT_MSG_OPEN_TARGET_RETRY    33u
#define CLIENT_MSG_UTF8_CONVERSION      34u  /* code (%x), data-set name (%s) */
#define CLIENT_MSG_FAIL_OVER            35u
#define CLIENT_MSG_RECONNECTING         36u
#define CLIENT_MSG_RECONNECT_FAILED     37u
#define CLIENT_MSG_NAME_LIST_UPDATE     41u  /* code (%x) */
#define CLIENT_MSG_CHECKPOINT           138u /* data-set name (%s) */
#define CLIENT_MSG_BACKUP_FAILED        144u
#define CLIENT_MSG_RESTORE_FAILED       145u
#define CLIENT_MSG_RECEIVED_ERROR       146u /* code (%x), its text, call name */

/* The rows, as stored. */
extern const char *const ClientMessageCatalogue[CLIENT_MESSAGE_COUNT];

/* Row n as stored; "" for a number outside the catalogue. */
const char *GetClientMessageAsStored(uint32_t number);
/* Row n translated in CLIENT_MESSAGE_DOMAIN, or the row itself when there
 * is no translation; "" for a number outside the catalogue. */
const char *GetClientMessageTranslated(uint32_t number);

/* A host's lookup of the toolkit's rows: given a row number, its text. */
typedef const char *(*ToolkitMessageSource)(uint32_t number);
/* Installs the lookup GetToolkitMessage goes through; null restores the
 * rows as stored. */
void SetToolkitMessageSource(ToolkitMessageSource source);
/* The text of a toolkit row: through the installed source (a null answer
 * counts as the empty text), else as stored; "" outside the catalogue. */
const char *GetToolkitMessage(uint32_t number);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* CLIENTKIT_INCLUDE_CLIENT_MESSAGES_H_ */
