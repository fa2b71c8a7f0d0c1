// krvtool_resources.cc: the listings of a target's resources: the volumes
// of a cluster resource (--list-cluster-volumes) and the extension records
// of the resource holding a path (--list-extensions). Both read the
// resource's extended information through the framework's extension
// reader.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "client_output.h"
#include "krv_wire_client.h"
#include "krvtool_flow.h"
#include "krvtool_messages.h"
#include "krvut_extension.h"

namespace {

// Lists a cluster target's volumes beside their resources, or the extension tags of the one
// resource that holds the run's path. Both listings reach the target through the table
// krvtoolResourceCalls points at and write to the stream KrvtoolListOutput gives. Extended
// information takes two calls, one without a buffer to learn the size and one to fill a buffer of
// that size, which the extension reader then walks through a handle.
constexpr uint32_t kResourceNameBytes = 513;  // room the agent may fill, terminator included
// All bits set, 0xFFFFFFFF as unsigned; ListClusterVolumes returns it when a resource reports a
// size of 0.
constexpr uint32_t kResultNoInformation = static_cast<uint32_t>(-1);
constexpr size_t kMaxResources = 65536;       // an agent that never ends its list

// The initialisers go by position, so they must stay in the field order of KrvtoolResourceCalls.
const KrvtoolResourceCalls kTargetCalls = {
    QZKRTSListTSResources,
    QZKRFreeNameList,
    QZKRTSScanTargetServiceResource,
    QZKRTSGetTargetResourceInfoEx,
};

// A resource holds a path when its name is the path or the path goes on
// with a separator after it ("/media/drav/VOL1" does not hold
// "/media/drav/VOL10/x").
bool Holds(const std::string &resource, const char *path) {
  // Equal over the full length means path has at least that many characters, so path[length] is at
  // worst its terminator. A resource ending in '/' or ':' brings its own separator: "VOL1:" holds
  // "VOL1:x". Names of one character, "/" among them, never match; ListExtensions falls back to
  // "/" itself.
  size_t length = resource.size();
  if (length <= 1 || strncmp(resource.c_str(), path, length) != 0) return false;
  char after = path[length];
  return after == '\0' || after == '/' || resource[length - 1] == '/' ||
         resource[length - 1] == ':';
}

// The lines carry their own line feed because they go out through fputs. Null for an unknown tag
// tells the caller to print the number instead.
const char *TagLine(uint32_t tag) {
  switch (tag) {
    case QZKR_RESOURCE_INFO_EXTN_TALVEX_TAG: return "QZKR_RESOURCE_INFO_EXTN_TALVEX_TAG\n";
    case QZKR_RESOURCE_INFO_EXTN_UNIX_TAG: return "QZKR_RESOURCE_INFO_EXTN_UNIX_TAG\n";
    case QZKR_RESOURCE_INFO_EXTN_UNSUPPORTED_TAG:
      return "QZKR_RESOURCE_INFO_EXTN_UNSUPPORTED_TAG\n";
    case QZKR_RESOURCE_INFO_EXTN_META_MODIFIED_TIME:
      return "QZKR_RESOURCE_INFO_EXTN_META_MODIFIED_TIME\n";
    default: return nullptr;
  }
}

}  // namespace

// The pointer can be set to another table, while the table itself is constant. Both listings read
// it once on entry, so a change takes effect with the next call.
const KrvtoolResourceCalls *krvtoolResourceCalls = &kTargetCalls;

// An agent whose name lacks "Cluster" has nothing to list, which counts as success. A failed size
// query, an empty answer or lack of memory ends the listing with a code; a failure after that
// leaves out the one resource and keeps result as it was.
uint32_t ListClusterVolumes(ClientContext *ctx) {
  if (strstr(ctx->agentName, "Cluster") == nullptr) return 0;
  const KrvtoolResourceCalls &calls = *krvtoolResourceCalls;
  const bool talvex = strstr(ctx->agentName, "Talvex") != nullptr;
  FILE *out = KrvtoolListOutput();
  QZKRList *resources = nullptr;
  uint32_t code = calls.ListTSResources(ctx->connection, &resources);
  if (code != 0) {
    ReportAPIError(code, "QZKRTSListTSResources", __LINE__, ctx);
    return code;
  }
  uint32_t result = 0;
  for (const QZKRListEntry *e = QZKRGetListHead(resources); e != nullptr; e = e->next) {
    if (krvtoolInterrupted) {
      result = KRVTOOL_STATUS_INTERRUPTED;
      break;
    }
    const char *name = e->name;
    // For these agents the resource name alone is the line: no extended information is read, and
    // the entry "Full Pool" is left out.
    if (talvex) {
      if (strcasecmp(name, "Full Pool") != 0) WriteKrvtoolName(out, "", name, strlen(name));
      continue;
    }
    uint32_t size = 0;
    code = calls.GetTargetResourceInfoEx(ctx->connection, name, &size, nullptr);
    if (code != 0) {
      ReportAPIError(code, "QZKRTSGetTargetResourceInfoEx", __LINE__, ctx);
      PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR,
                          "Unable to retrieve extended resource information:  0x%x", code);
      result = code;
      break;
    }
    if (size == 0) {
      result = kResultNoInformation;
      break;
    }
    std::vector<uint8_t> buffer;
    // The size comes from the target, so the allocation may fail. The exception is caught here and
    // the loop left by break, so the resource list is still freed.
    try {
      buffer.resize(size);
    } catch (...) {
      PrintKrvtoolMessageNumber(KRVTOOL_LEVEL_ERROR, KRVTOOL_MSG_NO_MEMORY);
      result = KRVTOOL_MSG_NO_MEMORY;
      break;
    }
    code = calls.GetTargetResourceInfoEx(ctx->connection, name, &size, buffer.data());
    if (code != 0) {
      ReportAPIError(code, "QZKRTSGetTargetResourceInfoEx", __LINE__, ctx);
      PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR,
                          "Unable to retrieve extended resource information: 0x%x", code);
      continue;
    }
    QZKRExtension unix{};
    QZKRExtensionHandle handle = nullptr;
    // The second call may have changed size, so the smaller of the two keeps the reader inside the
    // buffer.
    code = QZKRGetExtension(buffer.data(), size < buffer.size() ? size : buffer.size(),
                            QZKR_RESOURCE_INFO_EXTN_UNIX_TAG, &unix, &handle);
    // A record without texts is treated like a failed read, since text[0] is used below; the
    // message then shows 0x0.
    if (code != 0 || unix.textCount == 0) {
      ReportAPIError(code, "QZKRGetExtension", __LINE__, ctx);
      PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, "Unable to retrieve UNIX extension: 0x%x", code);
      QZKRCloseExtension(handle);
      continue;
    }
    // The volume (the record's first text) and the resource, tab apart.
    std::string line;
    // WriteKrvtoolName escapes the name but not the prefix, so the volume is escaped here. A tab
    // inside either becomes "\011", which leaves the one added below as the only real tab on the
    // line.
    AppendEscapedName(&line, unix.text[0], strlen(unix.text[0]));
    line.push_back('\t');
    WriteKrvtoolName(out, line.c_str(), name, strlen(name));
    QZKRCloseExtension(handle);
  }
  calls.FreeNameList(resources);
  return result;
}

uint32_t ListExtensions(ClientContext *ctx) {
  const KrvtoolResourceCalls &calls = *krvtoolResourceCalls;
  const char *path = krvtoolRun.sourcePath.c_str();
  FILE *out = KrvtoolListOutput();
  // The resource that holds the path: the longest whose name it begins with.
  std::string resource;
  uint32_t sequence = 0;
  char name[kResourceNameBytes];
  // Any nonzero answer ends the scan, an error as well as the end of the list, and the best match
  // so far is used.
  for (size_t i = 0; i < kMaxResources; ++i) {
    memset(name, 0, sizeof(name));
    if (calls.ScanTargetServiceResource(ctx->connection, &sequence, name) != 0) break;
    // Ends the string even if the agent filled all 513 bytes.
    name[sizeof(name) - 1] = '\0';
    std::string candidate = name;
    // The longest match wins whatever the order: for "/media/drav/VOL1/x", "/media/drav/VOL1" with
    // 16 characters replaces "/media" with 6, and never the reverse.
    if (Holds(candidate, path) && candidate.size() > resource.size()) resource = candidate;
  }
  if (resource.empty()) {
    // An absolute path that no resource holds is looked up under "/"; any other path is refused.
    if (path[0] != '/') {
      PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, "Invalid Path Specified\n");
      return KRVTOOL_INVALID_RESOURCE;
    }
    resource = "/";
  }
  uint32_t size = 0;
  uint32_t code = calls.GetTargetResourceInfoEx(ctx->connection, resource.c_str(), &size, nullptr);
  if (code != 0) {
    PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR,
                        "Unable to retrieve extended resource information :  0x%x", code);
    return code;
  }
  // No extended information is success with no output here, unlike in ListClusterVolumes.
  if (size == 0) return 0;
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(size);
  } catch (...) {
    PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR,
                        "Unable to allocate memory (%d bytes) to retrieve extended resource "
                        "information",
                        static_cast<int>(size));
    return KRVTOOL_MSG_NO_MEMORY;
  }
  code = calls.GetTargetResourceInfoEx(ctx->connection, resource.c_str(), &size, buffer.data());
  if (code == KRVTOOL_INVALID_RESOURCE) {
    PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, "Invalid Resource Path\n");
    return code;
  }
  if (code != 0) {
    PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR,
                        "Unable to retrieve extended resource information : 0x%x", code);
    return code;
  }
  // The second call may raise size, but the reader must not go beyond the bytes allocated.
  if (size > buffer.size()) size = static_cast<uint32_t>(buffer.size());
  QZKRExtension extension{};
  QZKRExtensionHandle handle = nullptr;
  code = QZKRGetFirstExtension(buffer.data(), size, &extension, &handle);
  if (code != 0) {
    PrintKrvtoolMessage(KRVTOOL_LEVEL_ERROR, "Unable to retrieve first extension : 0x%x", code);
    return code;
  }
  // The first record has already been read, so it is printed before the next is asked for. Any
  // nonzero answer from the reader ends the loop, and the listing still returns 0.
  do {
    const char *line = TagLine(extension.tag);
    if (line != nullptr)
      fputs(line, out);
    else
      fprintf(out, "Error: Unknown extension: %x\n", extension.tag);
  } while (QZKRGetNextExtension(handle, &extension) == 0);
  QZKRCloseExtension(handle);
  return 0;
}
