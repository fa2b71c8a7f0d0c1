// target_names.cc: what the toolkit asks the target about names: its name
// space, whether it speaks UTF-8 names, and the parent of a checkpoint.

#include <stdlib.h>
#include <string.h>

#include "client_messages.h"
#include "client_names.h"
#include "client_output.h"
#include "krv_wire_client.h"

namespace {

// Settles name questions by asking over ctx->connection, and frees the lists and strings the
// replies bring. A failed name space query is reported but not passed on: GetTargetNameSpace falls
// back to CLIENT_NS_LONG, and ProbeUtf8NameSpace returns 0 whatever the reply, leaving its finding
// in the context. GetCheckpointParent alone returns error codes; its result is a heap copy the
// caller must free.
constexpr uint32_t kResourceNameSize = 512;

}  // namespace

extern "C" {

// A value outside the four cases comes back unchanged.
uint32_t MapToUtf8NameSpace(uint32_t nameSpace) {
  switch (nameSpace) {
    case CLIENT_NS_DOS: return 256;
    case CLIENT_NS_MAC: return 257;
    case CLIENT_NS_NFS: return CLIENT_NS_UTF8_NFS;
    case CLIENT_NS_LONG: return CLIENT_NS_UTF8_LONG;
    default: return nameSpace;
  }
}

uint32_t GetTargetNameSpace(ClientContext *ctx) {
  if (ctx == nullptr) return CLIENT_NS_LONG;
  // Matches anywhere in the agent name, as in "host1.Linux File System", and answers without a
  // request to the target.
  if (strstr(ctx->agentName, "Linux") != nullptr) return CLIENT_NS_NFS;
  char resource[kResourceNameSize] = {};
  uint32_t sequence = 0;
  uint32_t code = QZKRTSScanTargetServiceResource(ctx->connection, &sequence, resource);
  if (code != 0) {
    ReportAPIError(code, "QZKRTSScanTargetServiceResource", __LINE__, ctx);
    return CLIENT_NS_LONG;
  }
  QZKRList *list = nullptr;
  code = QZKRTSListSupportedNameSpaces(ctx->connection, resource, &list);
  if (code != 0) {
    ReportAPIError(code, "QZKRTSListSupportedNameSpaces", __LINE__, ctx);
    QZKRFreeNameList(list);
    return CLIENT_NS_LONG;
  }
  uint32_t result = CLIENT_NS_LONG;
  bool any = false, hasLong = false;
  for (const QZKRListEntry *e = QZKRGetListHead(list); e != nullptr; e = e->next) {
    any = true;
    result = static_cast<uint32_t>(e->nameSpace);
    if (result == CLIENT_NS_LONG) hasLong = true;
  }
  QZKRFreeNameList(list);
  // CLIENT_NS_LONG wins wherever it stands in the list, and also when the list is empty. Otherwise
  // the last entry counts: NFS then MAC gives MAC.
  return (!any || hasLong) ? CLIENT_NS_LONG : result;
}

uint32_t ProbeUtf8NameSpace(ClientContext *ctx) {
  if (ctx == nullptr) return 0;
  uint16_t reverseOrder = 0;
  QZKRString *volumeSeparator = nullptr;
  QZKRString *pathSeparator = nullptr;
  // The call serves as a yes-or-no test: success alone marks the context, and the order and
  // separators it returns are not used.
  uint32_t code = QZKRTSGetNameSpaceTypeInfo(ctx->connection, CLIENT_NS_UTF8_LONG, &reverseOrder,
                                             &volumeSeparator, &pathSeparator);
  if (code == 0) {
    ctx->scanControl.returnNameSpace = CLIENT_RETURN_NS_UTF8;
    ctx->utf8NameSpaces = 1;
  } else if (code != CLIENT_VORN_ERR_INVALID_NAME_SPACE) {
    ReportAPIError(code, "QZKRTSGetNameSpaceTypeInfo", __LINE__, ctx);
  }
  QZKRFreeString(volumeSeparator);
  QZKRFreeString(pathSeparator);
  return 0;
}

uint32_t GetCheckpointParent(ClientContext *ctx, char **out) {
  // Cleared first, so that every error return leaves the caller a null pointer.
  if (out != nullptr) *out = nullptr;
  const char *name = ctx != nullptr ? ctx->checkpointName : nullptr;
  if (name == nullptr || out == nullptr) {
    PrintMessage(CLIENT_LEVEL_ERROR, GetToolkitMessage(CLIENT_MSG_CHECKPOINT),
                 name != nullptr ? name : "");
    return CLIENT_ERR_CHECKPOINT;
  }
  size_t length = strlen(name);
  // A name such as "/home/" is its own parent and needs no request. The length test keeps an empty
  // name from being read at index -1.
  if (length != 0 && name[length - 1] == '/') {
    *out = strdup(name);
  } else {
    void *parent = nullptr;
    void *child = nullptr;
    uint32_t code = QZKRTSSeparateDataSetName(ctx->connection, ctx->nameSpace, name, &parent,
                                              &child);
    if (code != 0 || parent == nullptr) {
      QZKRFreeString(parent);
      QZKRFreeString(child);
      PrintMessage(CLIENT_LEVEL_ERROR, GetToolkitMessage(CLIENT_MSG_CHECKPOINT), name);
      return CLIENT_ERR_CHECKPOINT;
    }
    // The parent comes as a u16 length, then the text.
    uint16_t parentLength = 0;
    // memcpy reads the length whatever the alignment of the buffer. The length also bounds the
    // copy, so the text needs no terminator.
    memcpy(&parentLength, parent, sizeof(parentLength));
    *out = strndup(static_cast<const char *>(parent) + sizeof(parentLength), parentLength);
    QZKRFreeString(parent);
    QZKRFreeString(child);
  }
  // Catches a failed copy from either branch.
  if (*out == nullptr) {
    PrintMessage(CLIENT_LEVEL_ERROR, "%s", GetToolkitMessage(CLIENT_MSG_NO_MEMORY));
    return CLIENT_ERR_NO_MEMORY;
  }
  return 0;
}

}  // extern "C"
