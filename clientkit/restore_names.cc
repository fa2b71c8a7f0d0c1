// restore_names.cc: the names of a restore: the rename pairs applied to a
// data set's name, and the name its extract-file match uses.

#include <stdlib.h>
#include <string.h>

#include "client_messages.h"
#include "client_names.h"
#include "client_output.h"
#include "client_restore.h"
#include "krvut_names.h"

namespace {

constexpr uint32_t kMsgNoName = 39;
constexpr uint32_t kMsgNameSpaceInfo = 40;

// The data set's name in the first of `spaces` it has (a pointer into the
// list), or null.
const char *NameIn(const void *nameList, const uint32_t (&spaces)[2]) {
  for (uint32_t space : spaces) {
    QZKRNameInfo info;
    if (QZKRGetDataSetName(nameList, static_cast<int32_t>(space), &info) == 0 &&
        info.name != nullptr)
      return info.name;
  }
  return nullptr;
}

// The data set's name in the form the pairs hold (UTF-8 or local), newly
// allocated in *out; *out stays null when the list has no usable name.
uint32_t RenameSubject(const ClientContext *ctx, const void *nameList, char **out) {
  const bool utf8 = ctx->utf8NameSpaces != 0;
  const uint32_t same[2] = {utf8 ? CLIENT_NS_UTF8_LONG : CLIENT_NS_LONG,
                            utf8 ? CLIENT_NS_UTF8_NFS : CLIENT_NS_NFS};
  const uint32_t other[2] = {utf8 ? CLIENT_NS_LONG : CLIENT_NS_UTF8_LONG,
                             utf8 ? CLIENT_NS_NFS : CLIENT_NS_UTF8_NFS};
  *out = nullptr;
  if (const char *name = NameIn(nameList, same)) {
    *out = strdup(name);
    if (*out == nullptr) {
      PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(CLIENT_MSG_NO_MEMORY));
      return CLIENT_ERR_NO_MEMORY;
    }
    return 0;
  }
  const char *name = NameIn(nameList, other);
  if (name == nullptr) {
    PrintMessage(CLIENT_LEVEL_DETAIL, GetToolkitMessage(kMsgNoName), same[0]);
    return 0;
  }
  uint32_t code = utf8 ? AllocLocToUtf8(name, nullptr, out) : AllocUtf8ToLoc(name, nullptr, out);
  if (code != 0) PrintMessage(CLIENT_LEVEL_DETAIL, GetToolkitMessage(kMsgNoName), same[0]);
  return code;
}

// The old name is the whole name or a leading part of it that ends at a
// path element: /data/a renames /data/a/x but never /data/abc. A directory
// named with its closing separator (/data/a/) also renames the directory
// itself where its name lacks one (/data/a: the start of a backup as given).
size_t MatchedPrefix(const char *oldName, const char *name) {
  size_t n = strlen(oldName);
  if (n > 1 && oldName[n - 1] == '/' && strlen(name) == n - 1 && strncmp(oldName, name, n - 1) == 0)
    return n - 1;
  if (n == 0 || strncmp(oldName, name, n) != 0) return 0;
  if (oldName[n - 1] == '/' || name[n] == '\0' || name[n] == '/') return n;
  return 0;
}

}  // namespace

extern "C" {

uint32_t ApplyRename(ClientContext *ctx, const void *nameList, void **newName) {
  *newName = nullptr;
  if (ctx == nullptr || ctx->restoreOptions == nullptr) return 0;
  char *name = nullptr;
  uint32_t code = RenameSubject(ctx, nameList, &name);
  if (code != 0 || name == nullptr) return code;

  const bool utf8 = ctx->utf8NameSpaces != 0;
  const RenamePair *pair = ctx->restoreOptions->renameList;
  size_t prefix = 0;
  for (; pair != nullptr; pair = pair->next) {
    const char *oldName = utf8 ? pair->oldNameUtf8 : pair->oldNameLocal;
    if (oldName != nullptr && (prefix = MatchedPrefix(oldName, name)) != 0) break;
  }
  if (pair == nullptr) {
    free(name);
    return 0;
  }

  const char *replacement = utf8 ? pair->newNameUtf8 : pair->newNameLocal;
  char *joined = nullptr;
  code = QZKRCatStrings(&joined, replacement != nullptr ? replacement : "", name + prefix);
  free(name);
  if (code != 0) {
    PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(CLIENT_MSG_NO_MEMORY));
    return code;
  }
  const bool linux = strstr(ctx->agentName, "Linux") != nullptr;
  const uint32_t space = linux ? (utf8 ? CLIENT_NS_UTF8_NFS : CLIENT_NS_NFS)
                               : (utf8 ? CLIENT_NS_UTF8_LONG : CLIENT_NS_LONG);
  uint16_t reverse = 0;
  QZKRString *volumeSeparator = nullptr;
  QZKRString *pathSeparator = nullptr;
  code = GetRestoreTargetCalls()->getNameSpaceTypeInfo(ctx->connection, space, &reverse,
                                                       &volumeSeparator, &pathSeparator);
  if (code != 0) {
    PrintMessage(CLIENT_LEVEL_DETAIL, GetToolkitMessage(kMsgNameSpaceInfo), code);
  } else {
    code = QZKRPutOneName(newName, static_cast<int32_t>(space), 0, reverse,
                          volumeSeparator != nullptr ? volumeSeparator->text : nullptr,
                          pathSeparator != nullptr ? pathSeparator->text : nullptr, joined);
    if (code != 0) {
      PrintMessage(CLIENT_LEVEL_ERROR, GetToolkitMessage(CLIENT_MSG_NAME_LIST_UPDATE), code);
      *newName = nullptr;
    }
  }
  QZKRFreeString(volumeSeparator);
  QZKRFreeString(pathSeparator);
  free(joined);
  return code;
}

uint32_t GetSelectionName(int32_t isParent, const char *name, const ClientContext *ctx,
                          int32_t isUtf8, char **out) {
  *out = nullptr;
  if (name == nullptr) name = "";
  if (isUtf8 || AllocLocToUtf8(name, nullptr, out) != 0) *out = strdup(name);
  if (*out == nullptr) {
    PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(CLIENT_MSG_NO_MEMORY));
    return CLIENT_ERR_NO_MEMORY;
  }
  // A child's full path is matched by its last element, as the list's
  // entries are split into directory and element.
  const int32_t space = ctx != nullptr ? static_cast<int32_t>(ctx->nameSpace) : CLIENT_NS_NFS;
  if (!isParent && !QZKRPathIsNotFullyQualified(space, *out)) {
    char child[CLIENT_SELECTION_PATH_SIZE];
    if (QZKRStripPathChild(space, *out, child, sizeof(child)) == 0) memcpy(*out, child, strlen(child) + 1);
  }
  return 0;
}

}  // extern "C"
