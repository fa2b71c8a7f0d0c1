// extract_lists.cc: the extract lists of a restore: entries that name a
// file select its directory and the file itself; entries of the object
// list select data sets by their whole name.

#include <string.h>

#include "client_names.h"
#include "client_restore.h"
#include "krvut_names.h"
#include "toolkit_settings.h"

namespace {

// Length of a path without one trailing separator (a lone "/" stays).
size_t Trimmed(const char *path) {
  size_t n = strlen(path);
  if (n > 1 && path[n - 1] == '/') --n;
  return n;
}

// Equal paths, a trailing separator on either side ignored: a directory
// may come with or without it.
bool SamePath(const char *a, const char *b) {
  size_t n = Trimmed(a);
  return n == Trimmed(b) && strncmp(a, b, n) == 0;
}

// An entry cut into its directory (with the separator that ends it) and
// its last element; false when the entry does not fit.
bool SplitEntry(const QZKRListEntry *entry, int32_t space, char (&parent)[CLIENT_SELECTION_PATH_SIZE],
                char (&child)[CLIENT_SELECTION_PATH_SIZE]) {
  if (entry->name == nullptr) return false;
  size_t n = strnlen(entry->name, sizeof(parent));
  if (n >= sizeof(parent)) return false;
  memcpy(parent, entry->name, n + 1);
  child[0] = '\0';
  return QZKRStripPathChild(space, parent, child, sizeof(child)) == 0;
}

const QZKRListEntry *Head(const void *list) {
  return QZKRGetListHead(static_cast<const QZKRList *>(list));
}

}  // namespace

extern "C" {

uint32_t MatchExtractFileList(int32_t isParent, ExtractFileMatch *match, const ClientContext *ctx,
                              const char *selectionName, int32_t *selected) {
  const void *list = toolkitSettings.extractFileList;
  if (list == nullptr || match == nullptr || selectionName == nullptr) return 0;
  const int32_t space = ctx != nullptr ? static_cast<int32_t>(ctx->nameSpace) : CLIENT_NS_NFS;
  char parent[CLIENT_SELECTION_PATH_SIZE];
  char child[CLIENT_SELECTION_PATH_SIZE];

  if (isParent) {
    match->directoryMatched = 0;
    match->start = nullptr;
    match->firstChildPending = 0;
    *selected = 0;
    for (const QZKRListEntry *e = Head(list); e != nullptr; e = e->next) {
      if (!SplitEntry(e, space, parent, child) || !SamePath(parent, selectionName)) continue;
      size_t n = strnlen(selectionName, sizeof(match->matchedDirectory) - 1);
      memcpy(match->matchedDirectory, selectionName, n);
      match->matchedDirectory[n] = '\0';
      match->directoryMatched = 1;
      match->firstChildPending = 1;
      match->start = e;
      *selected = 1;
      break;
    }
    return 0;
  }

  if (!match->directoryMatched) return 0;
  const QZKRListEntry *start = static_cast<const QZKRListEntry *>(match->start);
  if (match->firstChildPending) {
    match->firstChildPending = 0;
    if (SplitEntry(start, space, parent, child) && SamePath(child, selectionName)) {
      *selected = 1;
      return 0;
    }
  }
  *selected = 0;
  for (const QZKRListEntry *e = start; e != nullptr; e = e->next) {
    if (SplitEntry(e, space, parent, child) && SamePath(parent, match->matchedDirectory) &&
        SamePath(child, selectionName)) {
      *selected = 1;
      break;
    }
  }
  return 0;
}

uint32_t MatchExtractObjectList(const void *nameList, int32_t *selected) {
  const void *list = toolkitSettings.extractObjectList;
  if (list == nullptr) return 0;
  const char *name = nullptr;
  GetPreferredDataSetName(nameList, 1, &name, nullptr);
  *selected = 0;
  if (name == nullptr) return 0;
  for (const QZKRListEntry *e = Head(list); e != nullptr; e = e->next) {
    if (e->name != nullptr && strcmp(e->name, name) == 0) {
      *selected = 1;
      break;
    }
  }
  return 0;
}

}  // extern "C"
