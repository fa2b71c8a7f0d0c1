// selection_rename.cc: the selection list the engines scan with and the
// rename list the restore engine applies.

#include <stdlib.h>
#include <string.h>

#include "client_messages.h"
#include "client_names.h"
#include "client_output.h"
#include "krv_wire_client.h"

namespace {

// Text of a separator record, "" for none.
const char *SeparatorText(const QZKRString *record) {
  // A size of 2 or less counts as holding no text, the same test FixName makes, so callers get a
  // usable string even for a null record.
  return record != nullptr && record->size > 2 ? record->text : "";
}

// A copy of the fixed form of name on the target, or null with *code set
// (the failure reported).
char *FixName(const ClientContext *ctx, const char *name, uint32_t nameSpace, uint32_t *code) {
  QZKRString *fixed = nullptr;
  *code = QZKRTSFixDataSetName(ctx->connection, name, nameSpace, 1, 0, &fixed);
  if (*code != 0) {
    ReportAPIError(*code, "QZKRTSFixDataSetName", __LINE__, ctx);
    QZKRFreeString(fixed);
    return nullptr;
  }
  // An empty result still becomes an allocated "", so a null return means failure and *code is
  // then nonzero. The strdup copy outlives the record and can be released with free, which
  // FreeRenameList relies on.
  char *copy = strdup(fixed != nullptr && fixed->size > 2 ? fixed->text : "");
  QZKRFreeString(fixed);
  if (copy == nullptr) {
    PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(CLIENT_MSG_NO_MEMORY));
    *code = CLIENT_ERR_NO_MEMORY;
  }
  return copy;
}

}  // namespace

extern "C" {

// The caller keeps *cursor between calls: null starts a list, anything else extends the current
// one. Names arrive in UTF-8; they go in unchanged under the mapped UTF-8 name space, or converted
// to local form when utf8NameSpaces is off.
uint32_t AddSelectionListEntry(ClientContext *ctx, const char *name, uint32_t nameSpace,
                               int32_t selectionType, QZKRNameCursor **cursor) {
  if (ctx == nullptr || name == nullptr || cursor == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  const char *entryName = name;
  char *converted = nullptr;
  if (ctx->utf8NameSpaces) {
    nameSpace = MapToUtf8NameSpace(nameSpace);
  } else {
    uint32_t code = AllocUtf8ToLoc(name, nullptr, &converted);
    if (code != 0) return code;
    entryName = converted;
  }

  uint16_t reverseOrder = 0;
  QZKRString *volumeSeparator = nullptr;
  QZKRString *pathSeparator = nullptr;
  uint32_t code = QZKRTSGetNameSpaceTypeInfo(ctx->connection, nameSpace, &reverseOrder,
                                             &volumeSeparator, &pathSeparator);
  if (code != 0) {
    ReportAPIError(code, "QZKRTSGetNameSpaceTypeInfo", __LINE__, ctx);
  } else {
    const char *volume = SeparatorText(volumeSeparator);
    const char *path = SeparatorText(pathSeparator);
    if (*cursor == nullptr) {
      // A new list replaces one left without its cursor.
      free(ctx->selectionList);
      ctx->selectionList = nullptr;
      code = QZKRPutFirstName(&ctx->selectionList, static_cast<int32_t>(nameSpace),
                              selectionType, reverseOrder, volume, path, entryName, cursor);
    } else {
      code = QZKRPutNextName(&ctx->selectionList, *cursor, static_cast<int32_t>(nameSpace),
                             selectionType, reverseOrder, volume, path, entryName);
    }
    if (code != 0)
      PrintMessage(CLIENT_LEVEL_DETAIL, GetToolkitMessage(CLIENT_MSG_NAME_LIST_UPDATE), code);
  }

  // Reached on success and on failure after the conversion. converted is null in UTF-8 mode, which
  // free accepts.
  free(converted);
  QZKRFreeString(volumeSeparator);
  QZKRFreeString(pathSeparator);
  return code;
}

// Adds at the tail because order decides: ApplyRename stops at the first pair that matches. With
// /data to /x ahead of /data/a to /y, the name /data/a/b becomes /x/a/b. Walking a pointer to the
// link lets an empty list take the same path as a filled one.
void AppendRenamePair(RenamePair **head, RenamePair *pair) {
  if (head == nullptr || pair == nullptr) return;
  pair->next = nullptr;
  RenamePair **link = head;
  while (*link != nullptr) link = &(*link)->next;
  *link = pair;
}

void FreeRenameList(RenamePair *head) {
  while (head != nullptr) {
    RenamePair *next = head->next;
    free(head->oldNameUtf8);
    free(head->newNameUtf8);
    free(head);
    head = next;
  }
}

uint32_t AddRenamePair(ClientContext *ctx, const char *oldName, const char *newName,
                       uint32_t nameSpace) {
  if (ctx == nullptr || ctx->restoreOptions == nullptr || oldName == nullptr ||
      newName == nullptr)
    return UTIL_ERR_INVALID_PARAMETER;
  uint32_t code = 0;
  char *fixedOld = FixName(ctx, oldName, nameSpace, &code);
  if (fixedOld == nullptr) return code;
  char *fixedNew = FixName(ctx, newName, nameSpace, &code);
  if (fixedNew == nullptr) {
    free(fixedOld);
    return code;
  }
  // calloc leaves the fields not set below null; ApplyRename passes over a pair with no old name
  // in the form it reads.
  auto *pair = static_cast<RenamePair *>(calloc(1, sizeof(RenamePair)));
  if (pair == nullptr) {
    free(fixedOld);
    free(fixedNew);
    PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(CLIENT_MSG_NO_MEMORY));
    return CLIENT_ERR_NO_MEMORY;
  }
  pair->nameSpace = nameSpace;
  // From here the pair owns both strings; FreeRenameList releases them with it.
  pair->oldNameUtf8 = fixedOld;
  pair->newNameUtf8 = fixedNew;
  AppendRenamePair(&ctx->restoreOptions->renameList, pair);
  return 0;
}

}  // extern "C"
