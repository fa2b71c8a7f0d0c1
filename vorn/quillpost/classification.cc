// classification.cc: recognising a mail database by its path. A ".DB" file
// is a candidate whose signature the next open checks; it names a mail
// database when it lies in one of the mail directories or carries one of
// the database file names; in a post office's user directory it is a user
// database, whose transfers the engine is told about.

#include <cwchar>

#include "backup_job.h"
#include "convert_name_space.h"
#include "quillpost.h"
#include "quillpost_internal.h"

namespace {

struct Name {
  const wchar_t *text;
  size_t length;
};

// Both tables in the order they are tried.
const Name kMailDirectories[] = {{L"YRUSER", 6}, {L"YRMSG", 5}, {L"QPDMS", 5}};
const Name kDatabaseFiles[] = {{L"ZKDOMAIN.DB", 11}, {L"QPXGUARD.DB", 11}, {L"ZKHOST.DB", 9},
                               {L"QPXCHECK.DB", 11}, {L"QPAC.DB", 7},     {L"QPCACHE.DB", 10}};

// Characters before the last "." of a user database: separator, "YRUSER",
// separator, "USER" and three letters or digits.
constexpr size_t kUserTail = 15;

bool EndsWithDB(const wchar_t *path) {
  const wchar_t *dot = wcsrchr(path, L'.');
  return dot != nullptr && wcscmp(dot, L".DB") == 0;
}

bool IsAsciiAlnum(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9');
}

// Any occurrence of the name with the separator directly before and after.
bool ContainsDirectory(const wchar_t *path, const Name &name, wchar_t separator) {
  for (const wchar_t *at = wcsstr(path, name.text); at != nullptr; at = wcsstr(at + 1, name.text)) {
    if (at > path && at[-1] == separator && at[name.length] == separator) return true;
  }
  return false;
}

bool EndsWith(const wchar_t *path, size_t length, const Name &name) {
  return length >= name.length && wcscmp(path + length - name.length, name.text) == 0;
}

}  // namespace

extern "C" {

void DetectQuillpostDatabase(DataSetRecord *dataSet) {
  if (dataSet == nullptr || dataSet->isDirectory != 0 || dataSet->fileHandle.isDirectory != 0)
    return;
  const wchar_t *path = _GetQPUniFullPathUpper(dataSet);
  if (path == nullptr || !EndsWithDB(path)) return;
  uint32_t flags = dataSet->fileHandle.flags | QP_FLAG_CHECK_PENDING;
  wchar_t volume[NAME_SPACE_VOLUME_SEPARATOR_SIZE] = {}, separator[NAME_SPACE_PATH_SEPARATOR_SIZE] = {};
  if (quillpost::SeparatorsOf(dataSet, volume, separator)) {
    for (const Name &name : kMailDirectories) {
      if (ContainsDirectory(path, name, separator[0])) {
        flags |= QP_FLAG_DATABASE_PATH;
        break;
      }
    }
  }
  if ((flags & QP_FLAG_DATABASE_PATH) != 0) {
    if (IsQuillpostUserDatabase(dataSet) == 1) flags |= QP_FLAG_USER_DATABASE;
    dataSet->fileHandle.flags = flags;
    return;
  }
  size_t length = wcslen(path);
  for (const Name &name : kDatabaseFiles) {
    if (EndsWith(path, length, name)) {
      flags |= QP_FLAG_DATABASE_PATH;
      break;
    }
  }
  dataSet->fileHandle.flags = flags;
}

int32_t IsQuillpostUserDatabase(DataSetRecord *dataSet) {
  if (dataSet == nullptr) return 0;
  wchar_t volume[NAME_SPACE_VOLUME_SEPARATOR_SIZE] = {}, separator[NAME_SPACE_PATH_SEPARATOR_SIZE] = {};
  if (!quillpost::SeparatorsOf(dataSet, volume, separator)) return 0;
  const wchar_t *path = _GetQPUniFullPathUpper(dataSet);
  if (path == nullptr || !EndsWithDB(path)) return 0;
  const wchar_t *dot = wcsrchr(path, L'.');
  if (static_cast<size_t>(dot - path) < kUserTail) return 0;
  const wchar_t *tail = dot - kUserTail;
  const wchar_t sep = separator[0];
  bool ok = (tail[0] == sep || tail[0] == volume[0]) && wcsncmp(tail + 1, L"YRUSER", 6) == 0 &&
            tail[7] == sep && wcsncmp(tail + 8, L"USER", 4) == 0 && IsAsciiAlnum(tail[12]) &&
            IsAsciiAlnum(tail[13]) && IsAsciiAlnum(tail[14]);
  return ok ? 1 : 0;
}

}  // extern "C"
