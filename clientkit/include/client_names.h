/* client_names.h: data-set names as the toolkit handles them: conversions
 * between the server's code set and UTF-8, the selection list, the rename
 * list, the name space of a target and the choice of a data set's name.
 *
 * Calls that reach the target service use ctx->connection and report a
 * failed call with ReportAPIError before returning its code unchanged.
 * Allocation failures print message 27 and return 27.
 * Strings handed out come from the system allocator; the caller frees them.
 */
#ifndef CLIENTKIT_INCLUDE_CLIENT_NAMES_H_
#define CLIENTKIT_INCLUDE_CLIENT_NAMES_H_

#include <stdint.h>

#include "client_context.h"
#include "krvut_names.h"
#include "vorn_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Returned by the allocation failures of the calls below. */
#define CLIENT_ERR_NO_MEMORY 27u
/* Returned by GetCheckpointParent when the checkpoint cannot be split. */
#define CLIENT_ERR_CHECKPOINT 138u
/* The agent's answer for a name space it does not have. */
#define CLIENT_VORN_ERR_INVALID_NAME_SPACE VORN_ERR_INVALID_NAME_SPACE

/* Name spaces. */
#define CLIENT_NS_DOS 0u
#define CLIENT_NS_MAC 1u
#define CLIENT_NS_NFS 2u
#define CLIENT_NS_LONG 4u
#define CLIENT_NS_UTF8_NFS 258u
#define CLIENT_NS_UTF8_LONG 260u
/* Return name-space word of a scan control for UTF-8 names. */
#define CLIENT_RETURN_NS_UTF8 (-6)

/* A new copy of `text` converted from the server's code set to UTF-8 (or
 * back) in *out, and its allocated size in *size (size may be null): 0.
 * Otherwise *out is null and the answer is the conversion's code (message
 * 34 printed) or 27 (message 27 printed). */
uint32_t AllocLocToUtf8(const char *text, uint64_t *size, char **out);
uint32_t AllocUtf8ToLoc(const char *text, uint64_t *size, char **out);

/* Appends one name (UTF-8) to ctx->selectionList. *cursor is the caller's
 * append position: null before the first entry, which starts a new list
 * (an earlier list is freed); the caller closes it with QZKRCloseName. */
uint32_t AddSelectionListEntry(ClientContext *ctx, const char *name, uint32_t nameSpace,
                               int32_t selectionType, QZKRNameCursor **cursor);

/* Fixes both names on the target and appends the pair to the rename list
 * of ctx->restoreOptions. */
uint32_t AddRenamePair(ClientContext *ctx, const char *oldName, const char *newName,
                       uint32_t nameSpace);
/* Links pair (with its next cleared) after the last node of *head. */
void AppendRenamePair(RenamePair **head, RenamePair *pair);
/* Frees every node with its two UTF-8 names; null is accepted. */
void FreeRenameList(RenamePair *head);

/* The name space for names on the target: 2 for a Linux agent, else what
 * its first resource supports (4 when it supports 4 or nothing is known). */
uint32_t GetTargetNameSpace(ClientContext *ctx);
/* Switches ctx to the UTF-8 name spaces when the target has name space
 * 260. Always 0. */
uint32_t ProbeUtf8NameSpace(ClientContext *ctx);
/* 0, 1, 2 and 4 to their UTF-8 name spaces 256, 257, 258 and 260; any
 * other number unchanged. */
uint32_t MapToUtf8NameSpace(uint32_t nameSpace);

/* The name of a data set from its name list, UTF-8 first (260, then 258),
 * else 4, then 2. *name points into the list (null when it has none);
 * *isUtf8 is 1 when a UTF-8 name was taken and wantUtf8 is set, else 0.
 * 0 when a name was found, else UTIL_ERR_END_OF_LIST or the list's code. */
uint32_t GetPreferredDataSetName(const void *nameList, int32_t wantUtf8, const char **name,
                                 int32_t *isUtf8);

/* A new copy of the parent of ctx->checkpointName in *out (the name itself
 * when it ends in '/'): 0, 138 (split failed, message 138) or 27. */
uint32_t GetCheckpointParent(ClientContext *ctx, char **out);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* CLIENTKIT_INCLUDE_CLIENT_NAMES_H_ */
