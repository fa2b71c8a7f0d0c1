// data_set_error.cc: the report of a data set whose call failed, and the
// choice of the name it is reported under.
//
// Names can be as long as the target allows; the report keeps its lines
// readable by cutting a long parent to its first 3,072 bytes and a child
// to 256, marking each cut with "...".

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client_messages.h"
#include "client_names.h"
#include "client_output.h"
#include "krv_wire_client.h"
#include "krvut_time.h"
#include "toolkit_settings.h"

namespace {

constexpr int kNameLimit = CLIENT_REPORT_NAME_LIMIT;
constexpr int kChildLimit = CLIENT_REPORT_CHILD_LIMIT;

// A name that fits is printed whole, a longer one cut with "... ".
void PrintCut(const char *name) {
  if (strlen(name) <= static_cast<size_t>(kNameLimit))
    fputs(name, stderr);
  else
    fprintf(stderr, "%.*s... ", kNameLimit, name);
}

// Text of a length-prefixed string as the target's name calls give it:
// a u16 length, then the text.
const char *LengthStringText(const void *record, int *length) {
  uint16_t n = 0;
  memcpy(&n, record, sizeof(n));
  *length = n;
  return static_cast<const char *>(record) + sizeof(n);
}

// What goes between a parent and a child's name: the parent a scan
// started from is named as given, so it may lack its closing separator.
const char *Joiner(const char *parent, const char *child) {
  size_t length = strlen(parent);
  return length != 0 && parent[length - 1] != '/' && child[0] != '\0' && child[0] != '/' ? "/"
                                                                                      : "";
}

// A full path too long to print whole: its parent cut to 3,072 bytes and
// its child to 256, or the plain cut when the target cannot split it.
void PrintSplitFullPath(const ClientContext *ctx, const char *name) {
  void *parent = nullptr;
  void *child = nullptr;
  uint32_t code = QZKRTSSeparateDataSetName(ctx->connection, ctx->nameSpace, name, &parent,
                                            &child);
  if (code == 0 && parent != nullptr && child != nullptr) {
    int parentLength = 0, childLength = 0;
    const char *parentText = LengthStringText(parent, &parentLength);
    const char *childText = LengthStringText(child, &childLength);
    fprintf(stderr, "%.*s ... %.*s", parentLength < kNameLimit ? parentLength : kNameLimit,
            parentText, childLength < kChildLimit ? childLength : kChildLimit, childText);
  } else {
    PrintCut(name);
  }
  QZKRFreeString(parent);
  QZKRFreeString(child);
}

bool NamesDirectoryTarget(const ClientContext *ctx) {
  return strstr(ctx->agentName, "Directory") != nullptr ||
         strstr(ctx->sourceName, "Directory") != nullptr;
}

}  // namespace

extern "C" {

uint32_t GetPreferredDataSetName(const void *nameList, int32_t wantUtf8, const char **name,
                                 int32_t *isUtf8) {
  if (name != nullptr) *name = nullptr;
  if (isUtf8 != nullptr) *isUtf8 = 0;
  if (name == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  static const int32_t kUtf8[] = {CLIENT_NS_UTF8_LONG, CLIENT_NS_UTF8_NFS};
  static const int32_t kLocal[] = {CLIENT_NS_LONG, CLIENT_NS_NFS};
  uint32_t code = UTIL_ERR_END_OF_LIST;
  QZKRNameInfo info;
  for (int32_t ns : kUtf8) {
    memset(&info, 0, sizeof(info));
    code = QZKRGetDataSetName(nameList, ns, &info);
    if (code == 0 && info.name != nullptr) {
      *name = info.name;
      if (wantUtf8 != 0 && isUtf8 != nullptr) *isUtf8 = 1;
      return 0;
    }
  }
  for (int32_t ns : kLocal) {
    memset(&info, 0, sizeof(info));
    code = QZKRGetDataSetName(nameList, ns, &info);
    if (code == 0 && info.name != nullptr) {
      *name = info.name;
      return 0;
    }
  }
  return code != 0 ? code : UTIL_ERR_END_OF_LIST;
}

void ReportDataSetError(uint32_t code, const char *callName, int32_t isParent,
                        char **parentName, ClientContext *ctx, int32_t isBackup,
                        const void *nameList) {
  if (ctx == nullptr) return;
  ++toolkitDataSetErrors;
  char text[CLIENT_ERROR_TEXT_SIZE] = {};
  QZKRConvertError(ctx->connection, code, text, sizeof(text));
  fprintf(stderr, "\n%s",
          GetToolkitMessage(isBackup ? CLIENT_MSG_BACKUP_FAILED : CLIENT_MSG_RESTORE_FAILED));

  // The report shows UTF-8; a name that cannot be converted is shown as it
  // is rather than not at all. A list without a name reports an empty one,
  // so that the failing call's code is still shown.
  const char *name = nullptr;
  int32_t isUtf8 = 0;
  GetPreferredDataSetName(nameList, 1, &name, &isUtf8);
  if (name == nullptr) name = "";
  char *copy = nullptr;
  if (isUtf8 || AllocLocToUtf8(name, nullptr, &copy) != 0) copy = strdup(name);
  if (copy == nullptr) {
    fprintf(stderr, "%s", GetToolkitMessage(CLIENT_MSG_NO_MEMORY));
    return;
  }

  const char *remembered = parentName != nullptr ? *parentName : nullptr;
  bool fullPath = isBackup ? ctx->scanControl.childTerminalNameOnly == 0
                           : ctx->recordHeader.fullNameFlag != 0;
  if (isParent) {
    PrintCut(copy);
    if (parentName != nullptr) {
      free(*parentName);
      *parentName = copy;
      copy = nullptr;
    }
  } else if (fullPath) {
    if (strlen(copy) <= static_cast<size_t>(kNameLimit))
      fputs(copy, stderr);
    else
      PrintSplitFullPath(ctx, copy);
  } else if (NamesDirectoryTarget(ctx)) {
    fprintf(stderr, "%s%s", copy, remembered != nullptr ? remembered : "");
  } else if (remembered != nullptr) {
    if (strlen(remembered) > static_cast<size_t>(kNameLimit))
      fprintf(stderr, "%.*s... %.*s", kNameLimit, remembered, kChildLimit, copy);
    else
      fprintf(stderr, "%s%s%.*s", remembered, Joiner(remembered, copy), kChildLimit, copy);
  } else {
    PrintCut(copy);
  }
  free(copy);

  fprintf(stderr, GetToolkitMessage(CLIENT_MSG_RECEIVED_ERROR), code, text,
          callName != nullptr ? callName : "");
  fputc('\n', stderr);
}

}  // extern "C"
