// cbackup_names.cc: the names a backup starts from (path arguments, the
// lines of the -T file or of standard input) and the selection list of a
// run (the archive itself, the exclude lists, the extract directories).

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "cbackup_job.h"
#include "cbackup_settings.h"
#include "client_names.h"
#include "client_output.h"
#include "krv_wire_client.h"
#include "relative_paths.h"
#include "toolkit_settings.h"

namespace {

// Selection types of the list.
constexpr int32_t kExcludePath = 16;
constexpr int32_t kExcludeDirectory = 4;
constexpr int32_t kExcludeFiles = 8;
constexpr int32_t kIncludeDirectory = 5;

const char kUncompressMark[] = "--uncompress";

const char *SeparatorText(const QZKRString *record) {
  return record != nullptr && record->size > 2 ? record->text : "";
}

// One line of the file without its line end (a "\n", and a "\r" before
// it); false at the end of the file. *line is getline's buffer.
bool ReadLine(FILE *file, char **line, size_t *capacity) {
  ssize_t length = getline(line, capacity, file);
  if (length < 0) return false;
  if (length > 0 && (*line)[length - 1] == '\n') (*line)[--length] = '\0';
  if (length > 0 && (*line)[length - 1] == '\r') (*line)[--length] = '\0';
  return true;
}

// The next raw text of the sources: a path-list entry, else a line of the
// -T file, else a line of standard input. False when they are exhausted.
bool NextText(QZKRList *paths, char **line, size_t *capacity, const char **text) {
  CbackupJobState &job = cbackupJob;
  CbackupSettings &s = cbackupSettings;
  const QZKRListEntry *head = paths != nullptr ? QZKRGetListHead(paths) : nullptr;
  if (head != nullptr) {
    if (job.nameRestart) {
      job.nameCursor = head;
      job.nameRestart = 0;
    } else if (job.nameCursor != nullptr) {
      job.nameCursor = job.nameCursor->next;
    }
    if (job.nameCursor != nullptr) {
      *text = job.nameCursor->name;
      return true;
    }
    if (s.inputFile[0] == '\0') return false;
  }
  if (s.inputFile[0] != '\0') {
    if (s.inputFileHandle == nullptr) return false;
    if (ReadLine(s.inputFileHandle, line, capacity)) {
      *text = *line;
      return true;
    }
    fclose(s.inputFileHandle);
    s.inputFileHandle = nullptr;
    return false;
  }
  if (!ReadLine(stdin, line, capacity)) return false;
  *text = *line;
  return true;
}

// The name a text asks for: after leading blanks; for a "--uncompress"
// line its second tab-separated field, which marks the name for expansion.
const char *NameOfText(const char *text, bool *expand) {
  while (isspace(static_cast<unsigned char>(*text))) ++text;
  *expand = false;
  if (strstr(text, kUncompressMark) == nullptr) return text;
  const char *tab = strchr(text, '\t');
  if (tab == nullptr) return "";
  *expand = true;
  return tab + 1;
}

// Everything up to the next tab.
char *CopyField(const char *text) {
  const char *tab = strchr(text, '\t');
  size_t length = tab != nullptr ? static_cast<size_t>(tab - text) : strlen(text);
  return strndup(text, length);
}

bool IsResourceName(ClientContext *ctx, const char *name) {
  CbackupJobState &job = cbackupJob;
  if (!job.resourcesFetched) {
    job.resourcesFetched = 1;
    if (QZKRTSListTSResources(ctx->connection, &job.resources) != 0) job.resources = nullptr;
  }
  for (const QZKRListEntry *e = QZKRGetListHead(job.resources); e != nullptr; e = e->next)
    if (e->name != nullptr && strcasecmp(e->name, name) == 0) return true;
  return false;
}

// Builds the start-name list of one name; 0 or the failing code.
uint32_t PutStartName(ClientContext *ctx, const char *name, uint16_t nameSpaceType,
                      const QZKRString *volumeSeparator, const QZKRString *pathSeparator) {
  int32_t nameSpace = IsResourceName(ctx, name) ? QZKR_NAME_SPACE_RESOURCE
                                                 : static_cast<int32_t>(ctx->nameSpace);
  char *converted = nullptr;
  if (!ctx->utf8NameSpaces) {
    uint32_t code = AllocUtf8ToLoc(name, nullptr, &converted);
    if (code != 0) return code;
    name = converted;
  }
  uint32_t code = QZKRPutOneName(&ctx->backupOptions->startNames, nameSpace, 0, nameSpaceType,
                                 SeparatorText(volumeSeparator), SeparatorText(pathSeparator),
                                 name);
  if (code != 0) ReportAPIError(code, "QZKRPutOneName", 0, ctx);
  free(converted);
  return code;
}

}  // namespace

int32_t GetNextBackupName(ClientContext *ctx, QZKRList *paths, uint16_t nameSpaceType,
                          const QZKRString *volumeSeparator, const QZKRString *pathSeparator,
                          uint32_t *error) {
  if (ctx == nullptr || ctx->backupOptions == nullptr || error == nullptr) return 0;
  *error = 0;
  char *line = nullptr;
  size_t capacity = 0;
  int32_t produced = 0;
  const char *text = nullptr;
  while (produced == 0 && NextText(paths, &line, &capacity, &text)) {
    bool expand = false;
    char *name = CopyField(NameOfText(text, &expand));
    if (name == nullptr) {
      *error = CLIENT_ERR_NO_MEMORY;
      produced = 1;
      break;
    }
    if (name[0] == '\0') {
      free(name);
      continue;
    }
    cbackupSettings.expandCompressedThisPath =
        expand && !cbackupSettings.expandCompressedSwitch ? 1 : 0;
    free(ctx->backupOptions->startNames);
    ctx->backupOptions->startNames = nullptr;
    if (name[0] != '/') {
      char *absolute = MakeAbsoluteName(name);
      free(name);
      if (absolute == nullptr) break;
      name = absolute;
    }
    *error = PutStartName(ctx, name, nameSpaceType, volumeSeparator, pathSeparator);
    free(name);
    produced = 1;
  }
  free(line);
  return produced;
}

uint32_t FillSelectionList(ClientContext *ctx) {
  if (ctx == nullptr) return UTIL_ERR_INVALID_PARAMETER;
  const CbackupSettings &s = cbackupSettings;
  free(ctx->selectionList);
  ctx->selectionList = nullptr;
  QZKRNameCursor *cursor = nullptr;
  uint32_t code = 0;

  // The archive is not backed up into itself when it lies on this host.
  char host[256] = "";
  if (gethostname(host, sizeof(host)) != 0) host[0] = '\0';
  host[sizeof(host) - 1] = '\0';
  if (s.create && ctx->archiveName[0] != '\0' && strstr(ctx->agentName, "Directory") == nullptr &&
      host[0] != '\0' && strncasecmp(ctx->agentName, host, strlen(host)) == 0) {
    char *archive = MakeAbsoluteName(ctx->archiveName);
    if (archive == nullptr) return CLIENT_ERR_NO_MEMORY;
    code = AddSelectionListEntry(ctx, archive, ctx->nameSpace, kExcludePath, &cursor);
    free(archive);
  }
  struct {
    const QZKRList *list;
    int32_t type;
  } const lists[] = {{&s.excludePaths, kExcludeDirectory},
                     {&s.excludeFiles, kExcludeFiles},
                     {&s.extractDirs, kIncludeDirectory}};
  for (const auto &l : lists) {
    for (const QZKRListEntry *e = QZKRGetListHead(l.list); e != nullptr && code == 0; e = e->next)
      code = AddSelectionListEntry(ctx, e->name, ctx->nameSpace, l.type, &cursor);
  }
  QZKRCloseName(cursor);
  return code;
}
