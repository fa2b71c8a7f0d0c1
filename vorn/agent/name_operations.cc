// name_operations.cc: data-set names for engines: the separators of a name
// space, joining a parent and a child, splitting a name, the positions of
// its elements, and the normal form of a name a user typed.
//
// Names are byte strings of the byte or UTF-8 name spaces (one byte per
// character unit). A name beginning with "/" is a Linux path and has no
// volume separator; any other name may be volume-qualified ("VOL1:dir").
//
// Output buffers are allocated with the system allocator (the caller frees
// them) and replaced only once the new one exists, so a failed call never
// leaves the caller with a freed buffer.
//
// The operations share no state but the connection's use count.

#include <stdlib.h>
#include <string.h>

#include <string>

#include "agent_operations.h"
#include "connection.h"
#include "convert_name_space.h"
#include "debug_log.h"
#include "krvut_names.h"
#include "krvut_strings.h"
#include "vorn_error.h"

namespace {

constexpr size_t kMaxBufferBytes = 0xFFFF;  // a 16-bit size word
constexpr uint32_t kStripChildOffered = 256;
constexpr size_t kStripChildScratch = 300;

bool ListedNameSpace(uint32_t nameSpace) {
  switch (nameSpace) {
    case 0: case 1: case 2: case 4: case 256: case 257: case 258: case 260:
      return true;
    default:
      return false;
  }
}

bool IsMac(uint32_t nameSpace) { return nameSpace == 1 || nameSpace == 257; }
bool IsDos(uint32_t nameSpace) { return nameSpace == 0 || nameSpace == 256; }
bool IsNfs(uint32_t nameSpace) { return nameSpace == 2 || nameSpace == 258; }

bool AsciiOrUtf8(uint32_t nameSpace) {
  if (nameSpace == 0 || nameSpace == 1 || nameSpace == 2 || nameSpace == 3 || nameSpace == 4)
    return true;
  return nameSpace >= 256 && nameSpace <= 260;
}

struct Separators {
  char volume[NAME_SPACE_VOLUME_SEPARATOR_SIZE + 1] = "";
  char path[NAME_SPACE_PATH_SEPARATOR_SIZE + 1] = "";
};

// The volume separator applies only to names that do not begin with "/".
uint32_t SeparatorsFor(uint32_t nameSpace, bool withVolume, Separators *out) {
  return GetNameSpaceSeparatorsEx(static_cast<NameSpaceType>(nameSpace), out->volume, out->path,
                                  withVolume ? 1 : 0);
}

bool EndsWith(const std::string &text, const char *tail) {
  size_t n = strlen(tail);
  return n != 0 && text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// The frame with the default leave rule, or with the leave failure only
// logged.
template <typename Work>
uint32_t RunFrame(const char *function, uint32_t handle, bool leaveOnlyLogged, Work work) {
  return RunInVornFrame(function, handle, 0, leaveOnlyLogged ? VORN_LEAVE_LOGGED : VORN_LEAVE_FAILS,
                        work);
}

uint32_t CopyString(QZKRString **record, const std::string &text) {
  return QZKRCopyString(record, text.c_str(), -1) == 0 ? 0 : VORN_ERR_OUT_OF_MEMORY;
}

uint16_t ReadWord(const void *buffer) {
  uint16_t word;
  memcpy(&word, buffer, sizeof(word));
  return word;
}

void WriteWord(void *buffer, uint16_t word) { memcpy(buffer, &word, sizeof(word)); }

// A length-prefixed string for `part`: the caller's buffer when its length
// word allows, else a new one (NULL when it cannot be allocated).
uint8_t *LengthStringFor(void *current, size_t partLength, bool *allocated) {
  *allocated = false;
  if (current != nullptr && ReadWord(current) >= partLength + 3)
    return static_cast<uint8_t *>(current);
  *allocated = true;
  return static_cast<uint8_t *>(malloc(partLength + 3));
}

void FillLengthString(uint8_t *buffer, const char *text, size_t length) {
  WriteWord(buffer, static_cast<uint16_t>(length));
  memcpy(buffer + 2, text, length);
  buffer[2 + length] = '\0';
}

// Where the separators of a name lie. A volume separator is matched before
// a path separator at the same place, so the MAC "::" is never taken for
// two ":" path separators.
struct SeparatorScan {
  long lastPath = -1;      // start of the last path separator
  long previousPath = -1;  // start of the one before it
  long lastVolumeEnd = -1; // the byte after the last volume separator
};

SeparatorScan ScanSeparators(const char *name, size_t length, const Separators &separators) {
  SeparatorScan scan;
  size_t volumeLength = strlen(separators.volume);
  size_t pathLength = strlen(separators.path);
  for (size_t at = 0; at < length;) {
    if (volumeLength != 0 && strncmp(name + at, separators.volume, volumeLength) == 0) {
      at += volumeLength;
      scan.lastVolumeEnd = static_cast<long>(at);
    } else if (pathLength != 0 && strncmp(name + at, separators.path, pathLength) == 0) {
      scan.previousPath = scan.lastPath;
      scan.lastPath = static_cast<long>(at);
      at += pathLength;
    } else {
      ++at;
    }
  }
  return scan;
}

struct Split {
  size_t parentLength = 0;  // the parent is name[0, parentLength)
  size_t childStart = 0;    // the child is name[childStart, childStart + childLength)
  size_t childLength = 0;
};

Split SplitName(const char *name, bool childWanted, const Separators &separators) {
  size_t length = strlen(name);
  size_t pathLength = strlen(separators.path);
  SeparatorScan scan = ScanSeparators(name, length, separators);
  Split split;
  if (scan.lastPath >= 0 && static_cast<size_t>(scan.lastPath) + pathLength < length) {
    split.parentLength = static_cast<size_t>(scan.lastPath) + pathLength;
    split.childStart = split.parentLength;
    split.childLength = length - split.parentLength;
  } else if (scan.lastPath >= 0) {
    // A directory: the child excludes the trailing separator.
    size_t childEnd = static_cast<size_t>(scan.lastPath);
    if (scan.previousPath >= 0) {
      split.parentLength = static_cast<size_t>(scan.previousPath) + pathLength;
    } else if (scan.lastVolumeEnd >= 0 && static_cast<size_t>(scan.lastVolumeEnd) <= childEnd) {
      split.parentLength = static_cast<size_t>(scan.lastVolumeEnd);
    } else if (childEnd == 0) {
      // "/" alone: the root is its own parent and has no child.
      split.parentLength = length;
      split.childStart = length;
      return split;
    } else {
      split.parentLength = 0;  // "dir/": no parent, the child is "dir"
    }
    split.childStart = split.parentLength;
    split.childLength = childEnd - split.parentLength;
  } else if (scan.lastVolumeEnd >= 0) {
    split.parentLength = static_cast<size_t>(scan.lastVolumeEnd);
    split.childStart = split.parentLength;
    split.childLength = length - split.parentLength;
  } else if (childWanted) {
    split.childLength = length;
  } else {
    split.parentLength = length;
  }
  return split;
}

// Replaces a position array by one of count + 4 entries when the caller's
// holds fewer than count.
uint16_t *PositionArrayFor(void *current, uint16_t count, bool *allocated) {
  *allocated = false;
  if (current != nullptr && ReadWord(current) >= count) return static_cast<uint16_t *>(current);
  *allocated = true;
  auto *array = static_cast<uint16_t *>(malloc((static_cast<size_t>(count) + 5) * 2));
  if (array != nullptr) WriteWord(array, static_cast<uint16_t>(count + 4));
  return array;
}

// FixDataSetName for the path name spaces; `text` is the copy to normalise.
uint32_t FixPathName(const Connection *connection, uint32_t nameSpace, bool parentFlag,
                     bool wildcardsInLast, std::string *text) {
  std::string &s = *text;
  bool relativeVolumeForm = connection->emulation != 0 && (s.empty() || s[0] != '/');
  if (relativeVolumeForm) {
    size_t colon = s.find(':');
    if (IsDos(nameSpace)) {
      for (char &ch : s) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    } else if (colon != std::string::npos) {
      for (size_t i = 0; i < colon; ++i)
        s[i] = static_cast<char>(toupper(static_cast<unsigned char>(s[i])));
    }
    if (colon == std::string::npos) {
      if (parentFlag || s.find_first_of("*?:<>|") != std::string::npos) return VORN_ERR_INVALID_PATH;
      return 0;
    }
  }
  for (size_t i = 0; i + 1 < s.size();) {
    if (s[i] == '/' && s[i + 1] == '/') {
      s.erase(i + 1, 1);
      ++i;  // go on after the "/" that stays
    } else {
      ++i;
    }
  }
  if (!IsNfs(nameSpace))
    for (char &ch : s)
      if (ch == '\\') ch = '/';
  if (relativeVolumeForm) {
    size_t at = s.find(":/");
    if (at != std::string::npos) s.erase(at + 1, 1);
  }
  if (parentFlag && !(EndsWith(s, ":") || EndsWith(s, "/") || EndsWith(s, "\\"))) s += '/';
  int32_t ns = static_cast<int32_t>(nameSpace);
  if (!wildcardsInLast) return QZKRGenericIsWild(ns, s.c_str()) != 0 ? VORN_ERR_INVALID_PATH : 0;
  std::string rest = s;
  char child[kStripChildScratch] = "";
  uint32_t code = QZKRStripPathChild(ns, rest.data(), child, kStripChildOffered);
  if (code != 0) return code;
  rest.resize(strlen(rest.c_str()));
  if (QZKRGenericIsWild(ns, rest.c_str()) != 0) return VORN_ERR_INVALID_PATH;
  s = rest + child;
  return 0;
}

uint32_t FixMacName(const Connection *connection, bool parentFlag, std::string *text) {
  if (connection->emulation == 0) return 0;
  std::string &s = *text;
  size_t colon = s.find(':');
  if (colon == std::string::npos) return parentFlag ? VORN_ERR_INVALID_PATH : 0;
  if (colon + 1 >= s.size() || s[colon + 1] != ':') s.insert(colon, ":");
  if (parentFlag && !EndsWith(s, ":")) s += ':';
  return 0;
}

}  // namespace

extern "C" {

uint32_t GetNameSpaceTypeInfo(uint32_t connection, uint32_t nameSpace, uint16_t *reverseOrder,
                              QZKRString **volumeSeparator, QZKRString **pathSeparator) {
  const char *function = "GetNameSpaceTypeInfo";
  if (reverseOrder == nullptr || volumeSeparator == nullptr || pathSeparator == nullptr)
    return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  return RunFrame(function, connection, true, [&](Connection *c) {
    *reverseOrder = 0;
    Separators separators;
    uint32_t code = SeparatorsFor(nameSpace, c->emulation != 0, &separators);
    if (code != 0) return code;
    code = CopyString(volumeSeparator, separators.volume);
    if (code == 0) code = CopyString(pathSeparator, separators.path);
    return code;
  });
}

// The parent is taken to end with its separator already: nothing is put
// between parent and child.
uint32_t CatDataSetName(uint32_t connection, uint32_t nameSpace, const char *parent,
                        const char *child, uint32_t childIsParent, void **result) {
  const char *function = "CatDataSetName";
  if (parent == nullptr || child == nullptr || result == nullptr)
    return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  bool withVolume = parent[0] != '/';
  Separators separators;
  uint32_t code = SeparatorsFor(nameSpace, withVolume, &separators);
  if (code != 0) return VornFrameFinish(function, code);
  return RunFrame(function, connection, false, [&](Connection *) {
    size_t parentLength = strlen(parent);
    size_t childLength = strlen(child);
    if (parentLength == 0 && childLength == 0) return VORN_ERR_INVALID_PATH;
    bool volumeApplies = withVolume && separators.volume[0] != '\0';
    if (volumeApplies && strstr(parent, separators.volume) != nullptr &&
        strstr(child, separators.volume) != nullptr)
      return VORN_ERR_INVALID_PATH;  // two volumes cannot be joined
    std::string childText(child);
    bool append = (childIsParent & 0xFFFFu) != 0 && childLength != 0 &&
                  !EndsWith(childText, separators.path) &&
                  !(volumeApplies && EndsWith(childText, separators.volume));
    size_t separatorLength = append ? strlen(separators.path) : 0;
    size_t size = parentLength + childLength + separatorLength + 3;
    if (size > kMaxBufferBytes) return VORN_ERR_INVALID_PATH;
    auto *buffer = static_cast<uint8_t *>(*result);
    if (buffer == nullptr || ReadWord(buffer) < size) {
      auto *fresh = static_cast<uint8_t *>(malloc(size));
      if (fresh == nullptr) return VORN_ERR_OUT_OF_MEMORY;
      WriteWord(fresh, static_cast<uint16_t>(size));
      free(buffer);
      buffer = fresh;
      *result = fresh;
    }
    char *text = reinterpret_cast<char *>(buffer + 2);
    memcpy(text, parent, parentLength);
    memcpy(text + parentLength, child, childLength);
    memcpy(text + parentLength + childLength, separators.path, separatorLength);
    text[parentLength + childLength + separatorLength] = '\0';
    buffer[ReadWord(buffer) - 1] = '\0';
    return 0u;
  });
}

uint32_t SeparateDataSetName(uint32_t connection, uint32_t nameSpace, const char *name,
                             void **parent, void **child) {
  const char *function = "SeparateDataSetName";
  if (name == nullptr || (parent == nullptr && child == nullptr))
    return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  Separators separators;
  uint32_t code = SeparatorsFor(nameSpace, name[0] != '/', &separators);
  if (code != 0) return VornFrameFinish(function, code);
  return RunFrame(function, connection, false, [&](Connection *) {
    if (name[0] == '\0') return VORN_ERR_INVALID_PATH;
    if (strlen(name) + 3 > kMaxBufferBytes) return VORN_ERR_INVALID_PATH;
    Split split = SplitName(name, child != nullptr, separators);
    bool parentNew = false, childNew = false;
    uint8_t *parentBuffer = nullptr, *childBuffer = nullptr;
    if (parent != nullptr) {
      parentBuffer = LengthStringFor(*parent, split.parentLength, &parentNew);
      if (parentBuffer == nullptr) return VORN_ERR_OUT_OF_MEMORY;
    }
    if (child != nullptr) {
      childBuffer = LengthStringFor(*child, split.childLength, &childNew);
      if (childBuffer == nullptr) {
        if (parentNew) free(parentBuffer);
        return VORN_ERR_OUT_OF_MEMORY;
      }
    }
    if (parentBuffer != nullptr) {
      FillLengthString(parentBuffer, name, split.parentLength);
      if (parentNew) {
        free(*parent);
        *parent = parentBuffer;
      }
    }
    if (childBuffer != nullptr) {
      FillLengthString(childBuffer, name + split.childStart, split.childLength);
      if (childNew) {
        free(*child);
        *child = childBuffer;
      }
    }
    return 0u;
  });
}

uint32_t ParseDataSetName(uint32_t connection, uint32_t nameSpace, char *name, uint16_t *count,
                          void **namePositions, void **separatorPositions) {
  const char *function = "ParseDataSetName";
  if (name == nullptr || count == nullptr || namePositions == nullptr ||
      separatorPositions == nullptr)
    return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  return RunFrame(function, connection, false, [&](Connection *) {
    if (!AsciiOrUtf8(nameSpace) || !ListedNameSpace(nameSpace)) return VORN_ERR_INVALID_NAME_SPACE;
    if (IsDos(nameSpace))
      for (char *p = name; *p != '\0'; ++p)
        if (*p == '\\') *p = '/';
    Separators separators;
    uint32_t code = SeparatorsFor(nameSpace, name[0] != '/', &separators);
    if (code != 0) return code;
    void *list = nullptr;
    code = QZKRPutOneName(&list, static_cast<int32_t>(nameSpace), 0, 0, separators.volume,
                          separators.path, name);
    if (code != 0) return code;
    QZKRNameInfo info{};
    code = QZKRGetOneName(list, QZKRGetNameListSize(list), &info);
    if (code == 0) {
      *count = info.count;
      if (info.count != 0) {
        bool namesNew = false, separatorsNew = false;
        uint16_t *names = PositionArrayFor(*namePositions, info.count, &namesNew);
        uint16_t *seps = names == nullptr
                             ? nullptr
                             : PositionArrayFor(*separatorPositions, info.count, &separatorsNew);
        if (names == nullptr || seps == nullptr) {
          if (namesNew) free(names);
          code = VORN_ERR_OUT_OF_MEMORY;
        } else {
          QZKRGetNamePositions(&info, names + 1, seps + 1, info.count);
          if (namesNew) {
            free(*namePositions);
            *namePositions = names;
          }
          if (separatorsNew) {
            free(*separatorPositions);
            *separatorPositions = seps;
          }
        }
      }
    }
    free(list);
    return code;
  });
}

uint32_t FixDataSetName(uint32_t connection, const char *name, uint32_t nameSpace,
                        uint32_t parentFlag, uint32_t wildcardsInLastElement,
                        QZKRString **result) {
  const char *function = "FixDataSetName";
  if (name == nullptr || result == nullptr)
    return VornFrameFinish(function, VORN_ERR_INVALID_PARAMETER);
  return RunFrame(function, connection, false, [&](Connection *c) {
    if (!AsciiOrUtf8(nameSpace)) return VORN_ERR_INVALID_NAME_SPACE;
    std::string text(name);
    uint32_t code = CopyString(result, text);
    if (code != 0) return code;
    bool parent = (parentFlag & 0xFFFFu) != 0;
    if (IsMac(nameSpace)) {
      code = FixMacName(c, parent, &text);
    } else if (nameSpace <= 4 || nameSpace == 256 || nameSpace == 258 || nameSpace == 260) {
      code = FixPathName(c, nameSpace, parent, (wildcardsInLastElement & 0xFFFFu) != 0, &text);
    }
    if (code == 0) code = CopyString(result, text);
    if (code != 0 && *result != nullptr && (*result)->size > 2) (*result)->text[0] = '\0';
    return code;
  });
}

}  // extern "C"
