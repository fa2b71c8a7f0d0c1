// restore_selection_match.cc: how one restore selection entry is compared
// with a path or a name (resource prefixes, directories, file names,
// path/files), for the restore step and for the engine's question.

#include <cstring>
#include <string>
#include <vector>

#include "convert_name_space.h"
#include "krvut_strings.h"
#include "restore_selection_internal.h"
#include "selection_list.h"

namespace restore_selection {

namespace {

// Compares one entry with a path or name, both already byte strings of the same type, and keeps no
// state between calls. IsResourcePrefix does its own prefix test, while the directory, file and
// path/file tests prepare their texts and leave the pattern work to the library matchers. An empty
// resource, directory or file entry matches nothing.
bool IsSeparator(char c) { return c == '/' || c == ':' || c == '\\'; }

}  // namespace

int32_t CompareType(int32_t nameSpace) {
  // Mapped before the other tests, so a resource entry does not end as -1, which the judges treat
  // as a failure.
  if (nameSpace == QZKR_NAME_SPACE_RESOURCE) return NAME_SPACE_DOS;
  if (QZKRIsNameSpaceAscii(nameSpace) != 0 || QZKRIsNameSpaceUtf8(nameSpace) != 0) return nameSpace;
  return -1;
}

char PathSeparator(int32_t type) {
  return type == NAME_SPACE_MAC || type == NAME_SPACE_MAC + NAME_SPACE_UTF8_BASE ? ':' : '/';
}

std::string EntryText(const QZKRListEntry *entry) {
  // Stops at the first zero byte or at nameBytes, so a count that includes the terminator gives
  // the same text.
  return std::string(entry->name, strnlen(entry->name, entry->nameBytes));
}

bool IsResourcePrefix(int32_t type, const std::string &entry, const std::string &path) {
  const size_t n = entry.size();
  // Also keeps the index n - 1 below in range.
  if (n == 0 || path.size() < n) return false;
  if (StrNIEqu(type, entry.c_str(), path.c_str(), static_cast<uint32_t>(n)) == 0) return false;
  // For "VOL:" and "VOL:dir", n is 4 and the entry itself ends in a separator, so the path's next
  // character does not matter.
  return path.size() == n || IsSeparator(entry[n - 1]) || IsSeparator(path[n]);
}

bool MatchesDirectory(int32_t type, const std::string &entry, std::string path) {
  if (entry.empty()) return false;
  // The path is a by-value copy, so the added separator does not reach the cached string.
  if (path.empty() || path.back() != PathSeparator(type)) path.push_back(PathSeparator(type));
  std::vector<char> pattern(entry.begin(), entry.end());
  pattern.push_back('\0');
  path.push_back('\0');
  const uint32_t answer = MatchSelectionName(type, pattern.data(), path.data());
  return answer == QZKR_MATCH || answer == QZKR_MATCH_INSIDE;
}

bool MatchesFileName(int32_t type, const std::string &pattern, const std::string &name) {
  return !pattern.empty() && QZKRMatchName(type, pattern.c_str(), name.c_str(), 0) == QZKR_MATCH;
}

PathFileMatch MatchPathFile(int32_t type, const std::string &entry, const std::string &directory,
                            const std::string &name) {
  PathFileMatch match;
  std::vector<char> parent(entry.begin(), entry.end());
  parent.push_back('\0');
  std::vector<char> child(entry.size() + 1, '\0');  // sized from the entry, never cut
  if (QZKRStripPathChild(type, parent.data(), child.data(), static_cast<uint32_t>(child.size())) != 0)
    return match;
  if (parent[0] == '\0') return match;  // no directory part: names no file
  match.directoryMatched = QZKRMatchName(type, parent.data(), directory.c_str(), 0) == QZKR_MATCH;
  // The name is tried only after the directory matched, so bothMatched implies directoryMatched.
  match.bothMatched =
      match.directoryMatched && QZKRMatchName(type, child.data(), name.c_str(), 0) == QZKR_MATCH;
  return match;
}

}  // namespace restore_selection
