// backup_names.cc: the name line printed for each data set by the backup,
// the restore and the archive listing.
//
// Lines follow the data-set report's choice of name and its cuts: a parent
// or a full path is shown whole up to 3,072 bytes, a child under the parent
// printed last, and longer names cut with " ... ".

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client_backup.h"
#include "client_messages.h"
#include "client_names.h"
#include "client_output.h"
#include "krvut_strings.h"
#include "toolkit_settings.h"

namespace {

constexpr int kNameLimit = CLIENT_REPORT_NAME_LIMIT;
constexpr int kChildLimit = CLIENT_REPORT_CHILD_LIMIT;

// One name line: to standard output in list mode, else at level 3.
void EmitLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
void EmitLine(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line;
  if (length > 0) {
    line.resize(static_cast<size_t>(length) + 1);
    vsnprintf(&line[0], line.size(), format, again);
    line.resize(static_cast<size_t>(length));
  }
  va_end(again);
  if (toolkitSettings.listMode != 0) {
    fputs(line.c_str(), stdout);
    fflush(stdout);
  } else {
    PrintMessage(CLIENT_LEVEL_NORMAL, "%s", line.c_str());
  }
}

bool NamesDirectoryTarget(const ClientContext *ctx) {
  return strstr(ctx->agentName, "Directory") != nullptr ||
         strstr(ctx->sourceName, "Directory") != nullptr;
}

// Text of a length-prefixed string: a u16 length, then the text.
int LengthStringText(const void *record, const char **text) {
  uint16_t n = 0;
  memcpy(&n, record, sizeof(n));
  *text = static_cast<const char *>(record) + sizeof(n);
  return n;
}

// What goes between a parent and a child's name: the parent a scan
// started from is named as given, so it may lack its closing separator.
const char *Joiner(const char *parent, const char *child) {
  size_t length = strlen(parent);
  return length != 0 && parent[length - 1] != '/' && child[0] != '\0' && child[0] != '/' ? "/"
                                                                                      : "";
}

// A full path too long to print whole: split by the target into a parent
// (cut to 3,072 bytes) and a child (cut to 256), or cut as a whole when the
// target cannot split it.
void EmitSplitFullPath(const ClientContext *ctx, const char *name) {
  void *parent = nullptr;
  void *child = nullptr;
  uint32_t code = GetBackupTargetCalls()->separateName(ctx->connection, ctx->nameSpace, name,
                                                       &parent, &child);
  if (code == 0 && parent != nullptr && child != nullptr) {
    const char *parentText = nullptr;
    const char *childText = nullptr;
    int parentLength = LengthStringText(parent, &parentText);
    int childLength = LengthStringText(child, &childText);
    EmitLine("\n%.*s ... %.*s", parentLength < kNameLimit ? parentLength : kNameLimit,
             parentText, childLength < kChildLimit ? childLength : kChildLimit, childText);
  } else {
    EmitLine("\n%.*s ... ", kNameLimit, name);
  }
  QZKRFreeString(parent);
  QZKRFreeString(child);
}

}  // namespace

extern "C" {

uint32_t PrintDataSetName(int32_t isParent, char **parentName, ClientContext *ctx,
                          int32_t isBackup, const void *nameList) {
  if (ctx == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  const char *name = nullptr;
  int32_t isUtf8 = 0;
  GetPreferredDataSetName(nameList, 1, &name, &isUtf8);
  if (name == nullptr) name = "";
  char *copy = nullptr;
  if (isUtf8 || AllocLocToUtf8(name, nullptr, &copy) != 0) copy = strdup(name);
  if (copy == nullptr) {
    PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(CLIENT_MSG_NO_MEMORY));
    return CLIENT_ERR_NO_MEMORY;
  }

  const char *remembered = parentName != nullptr ? *parentName : nullptr;
  bool fullPath = isBackup ? ctx->scanControl.childTerminalNameOnly == 0
                           : ctx->recordHeader.fullNameFlag != 0;
  size_t length = strlen(copy);
  if (isParent || fullPath) {
    if (length <= static_cast<size_t>(kNameLimit))
      EmitLine(toolkitSettings.listMode != 0 ? "\n%s ... " : "\n%s", copy);
    else if (isParent)
      EmitLine("\n%.*s ... ", kNameLimit, copy);
    else
      EmitSplitFullPath(ctx, copy);
  } else if (NamesDirectoryTarget(ctx)) {
    EmitLine("\n%s%s", copy, remembered != nullptr ? remembered : "");
  } else {
    const char *parent = remembered != nullptr ? remembered : "";
    if (strlen(parent) > static_cast<size_t>(kNameLimit))
      EmitLine("\n%.*s ... %.*s", kNameLimit, parent, kChildLimit, copy);
    else
      EmitLine("\n%s%s%.*s", parent, Joiner(parent, copy), kChildLimit, copy);
  }

  if (isParent && parentName != nullptr) {
    free(*parentName);
    *parentName = copy;
  } else {
    free(copy);
  }
  return 0;
}

}  // extern "C"
