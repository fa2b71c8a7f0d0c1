// restore_selection_internal.h: how one restore selection entry is compared,
// shared by the restore step's question (ExcludedByRestoreSelectionList)
// and the engine's (IsDataSetExcluded).
//
// Entries are compared in their own name space, which must be a byte or a
// UTF-8 type (the resource name space -2 compares as 0); every text here is
// a byte string of that type.

#ifndef VORN_RESTORE_RESTORE_SELECTION_INTERNAL_H_
#define VORN_RESTORE_RESTORE_SELECTION_INTERNAL_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "krvut_names.h"

namespace restore_selection {

// The type an entry compares in, or -1 for a name space that is neither a
// byte nor a UTF-8 type.
int32_t CompareType(int32_t nameSpace);
// The name space's path separator ('/' or ':').
char PathSeparator(int32_t type);
std::string EntryText(const QZKRListEntry *entry);

// The entry names the volume or mount point the path lies on: the path
// begins with it, without regard to case, and the match ends at a
// separator or at the end of the path ("/home" holds "/home/a", never
// "/homework").
bool IsResourcePrefix(int32_t type, const std::string &entry, const std::string &path);
// A directory entry matches a directory path (the separator is appended
// when missing): the matcher answers "the same" or "inside".
bool MatchesDirectory(int32_t type, const std::string &entry, std::string path);
// A file-name pattern matches a name.
bool MatchesFileName(int32_t type, const std::string &pattern, const std::string &name);
// A path/file entry against a file's directory path and own name. An
// entry without a directory part names no file.
struct PathFileMatch {
  bool directoryMatched = false;
  bool bothMatched = false;
};
PathFileMatch MatchPathFile(int32_t type, const std::string &entry, const std::string &directory,
                            const std::string &name);

// Fills eight initialised lists (SEL_LIST_* order) from the engine's
// selection list: 0; VORN_ERR_INVALID_SELECTION_LIST_ENTRY for an entry
// that cannot be normalised or a file pattern that is a full path;
// VORN_ERR_OUT_OF_MEMORY; a name-list failure. The lists may be partly
// filled on failure: the caller discards them.
uint32_t BuildSelectionLists(QZKRList *lists, const void *selectionList);

// The engine's name list in the restore direction of the Talvex name
// conversion: 0 with *converted a new list (free() it) or NULL when the
// list is used as it is; or the conversion's failure.
uint32_t ConvertEngineList(const void *list, void **converted);

// A terminated, writable copy of a list name in its name space's width.
std::vector<uint8_t> NameCopy(const QZKRNameInfo &info);

}  // namespace restore_selection

#endif  // VORN_RESTORE_RESTORE_SELECTION_INTERNAL_H_
