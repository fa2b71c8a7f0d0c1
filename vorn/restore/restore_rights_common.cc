// restore_rights_common.cc: the section walk, names for the error log and
// the stream's 2-byte names, shared by the trustee and volume-restriction
// decoders.

#include "restore_rights_internal.h"

#include <cstdarg>
#include <cstring>

#include "connection.h"
#include "convert_text.h"
#include "error_log.h"
#include "krvut_codes.h"
#include "krvut_strings.h"
#include "message_catalogue.h"
#include "sized_alloc.h"
#include "vorn_error.h"

namespace restore_rights {

namespace {

// Reads fields one by one from a framed section and turns stream names into forms a request or a
// message can use. A decoder walks with SectionWalk, takes numbers through FieldValue and names
// through ReadStreamName, whose checked result then goes to Utf8FromUtf16 or LocalName. Failures
// reach the log of the job's connection by way of LogToConnection, with the data set's name worked
// out by DisplayName. Text the conversion library allocates is held by a small owner, so that it
// is freed on every return path.
struct AgentText {
  char *text = nullptr;
  ~AgentText() { MemFree(text); }
};

// An empty string stands for null input, a failed conversion and an empty name alike, so callers
// test for emptiness and then try another source.
std::string FromWide(const wchar_t *wide) {
  AgentText local;
  uint32_t length = 0;
  if (wide == nullptr || KRV_UnicodeToLocal(wide, &length, &local.text) != 0 ||
      local.text == nullptr)
    return std::string();
  return std::string(local.text);
}

std::string FromEntry(const QZKRListEntry *entry) {
  if (entry == nullptr || entry->name == nullptr) return std::string();
  if (QZKRIsNameSpaceUnicode(entry->nameSpace))
    return FromWide(reinterpret_cast<const wchar_t *>(entry->name));
  // The entry's byte count bounds the scan, so a name that fills its bytes without a terminator is
  // not read past its end.
  return std::string(entry->name, strnlen(entry->name, entry->nameBytes));
}

// Zero counts as a control character here, which is how ReadStreamName refuses a zero unit in the
// middle of a name.
bool IsControl(uint32_t c) { return c < 0x20 || c == 0x7F; }

}  // namespace

SectionWalk::SectionWalk(const DataSetRecord *dataSet)
    : position_(dataSet->sectionStart), end_(dataSet->sectionEnd) {
  // Missing or reversed bounds become an empty walk, so Next reports invalid data instead of
  // computing a huge remaining length.
  if (position_ == nullptr || end_ == nullptr || end_ < position_) position_ = end_ = nullptr;
}

uint32_t SectionWalk::Next(KRDFFieldInfo *field) {
  const uint64_t left = static_cast<uint64_t>(end_ - position_);
  if (left == 0 || left > UINT32_MAX) return VORN_ERR_INVALID_DATA;
  uint32_t code = KRDFGetNextField(position_, static_cast<uint32_t>(left), field);
  if (code == UTIL_ERR_BUFFER_UNDERFLOW) return VORN_ERR_INVALID_DATA;
  if (code != 0) return code;
  // A field of zero length would keep a caller's loop on the same spot for ever, and one longer
  // than the rest would carry position_ past end_. On failure the position does not move.
  if (field->consumed == 0 || field->consumed > left) return VORN_ERR_INVALID_DATA;
  position_ += field->consumed;
  return 0;
}

// Bytes 34 12 with width 4 give 0x1234, with width 1 they give 0x34. Width must not exceed 8, the
// bytes of the result.
uint64_t FieldValue(const KRDFFieldInfo &field, uint32_t width) {
  uint64_t value = 0;
  if (field.kind == KRDF_KIND_BIT) return field.sizeByte & 0x3Fu;
  const uint64_t size = field.dataSize < width ? field.dataSize : width;
  for (uint64_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(field.data[i]) << (8 * i);
  return value;
}

std::string DisplayName(const DataSetRecord *dataSet) {
  std::string name;
  if (dataSet->restoreName != nullptr) {
    if (QZKRIsNameSpaceUnicode(static_cast<int32_t>(dataSet->restoreNameSpace)))
      name = FromWide(static_cast<const wchar_t *>(dataSet->restoreName));
    else
      name = static_cast<const char *>(dataSet->restoreName);
  }
  if (name.empty()) name = FromEntry(QZKRGetListHead(&dataSet->bytePathList));
  if (name.empty()) name = FromEntry(QZKRGetListHead(&dataSet->widePathList));
  if (name.empty()) name = GetMessageTextAsStored(MSG_UNKNOWN);
  return name;
}

void LogToConnection(const DataSetRecord *dataSet, uint32_t extraSize, uint32_t number, ...) {
  Connection *connection = dataSet->job != nullptr ? dataSet->job->connection : nullptr;
  if (connection == nullptr) return;
  va_list arguments;
  va_start(arguments, number);
  LogErrorV(&connection->errorLog, connection->logLock, extraSize, number, arguments);
  va_end(arguments);
}

void LogFieldFailure(const DataSetRecord *dataSet, uint32_t code) {
  // The string has to stay alive until the log call returns, since only its character pointer is
  // passed on.
  const std::string name = DisplayName(dataSet);
  LogToConnection(dataSet, static_cast<uint32_t>(name.size()), kMessageNoField, name.c_str(),
                  code);
}

// On false, name may hold the units read so far and must not be used. Bytes 41 00 00 00 give two
// units, of which the trailing zero is dropped, leaving one.
bool ReadStreamName(const uint8_t *bytes, uint64_t size, std::u16string *name) {
  name->clear();
  if (bytes == nullptr || size == 0 || size % 2 != 0) return false;
  uint64_t units = size / 2;
  while (units > 0 && bytes[2 * units - 2] == 0 && bytes[2 * units - 1] == 0) --units;
  if (units == 0) return false;
  name->reserve(units);
  for (uint64_t i = 0; i < units; ++i) {
    const uint32_t unit = bytes[2 * i] | (static_cast<uint32_t>(bytes[2 * i + 1]) << 8);
    if (IsControl(unit)) return false;
    name->push_back(static_cast<char16_t>(unit));
  }
  for (size_t i = 0; i < name->size(); ++i) {
    const char16_t unit = (*name)[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= name->size() || (*name)[i + 1] < 0xDC00 || (*name)[i + 1] > 0xDFFF)
        return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

std::wstring WideFromUtf16(const std::u16string &name) {
  std::wstring wide;
  wide.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    uint32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size()) {
      // D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600. The second unit is not checked here,
      // so the pairs must already have passed ReadStreamName.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(name[i + 1]) - 0xDC00);
      ++i;
    }
    wide.push_back(static_cast<wchar_t>(c));
  }
  return wide;
}

bool Utf8FromUtf16(const std::u16string &name, std::string *utf8) {
  // Directly, not through the conversion library, which keeps only 16 bits
  // of a character: a name beyond them would reach the server as another.
  utf8->clear();
  for (wchar_t w : WideFromUtf16(name)) {
    const uint32_t c = static_cast<uint32_t>(w);
    if (c < 0x80) {
      utf8->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      utf8->push_back(static_cast<char>(0xC0 | (c >> 6)));
      utf8->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      utf8->push_back(static_cast<char>(0xE0 | (c >> 12)));
      utf8->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      // The character 0x20AC takes this branch and becomes E2 82 AC.
      utf8->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      utf8->push_back(static_cast<char>(0xF0 | (c >> 18)));
      utf8->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      utf8->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      utf8->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return !utf8->empty();
}

std::string LocalName(const std::u16string &name) {
  std::string local = FromWide(WideFromUtf16(name).c_str());
  return local.empty() ? std::string("NULL") : local;
}

bool MayChangeVolumeRights(const DataSetRecord *dataSet) {
  const Connection *connection = dataSet->job != nullptr ? dataSet->job->connection : nullptr;
  // A data set without a job or connection gets false, so a missing user is never taken for user
  // 0.
  return connection != nullptr && connection->userId == 0;
}

}  // namespace restore_rights
