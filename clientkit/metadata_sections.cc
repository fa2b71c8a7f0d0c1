// metadata_sections.cc: the dumpers of the full-paths, characteristics,
// trustee and volume-restriction sections, and the data set's current name
// that the full paths set and the other three print under.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <limits>

#include "client_metadata_dump.h"
#include "client_names.h"
#include "metadata_dump_internal.h"
#include "sidf_fields.h"
#include "sidf_vocabulary.h"

namespace metadata_dump {
namespace {

constexpr uint32_t kLongNameSpace = 4;
constexpr uint32_t kNfsNameSpace = 2;
constexpr uint32_t kUtf8LongNameSpace = 260;
constexpr uint32_t kUtf8NfsNameSpace = 258;

// A mask that holds all of these grants everything worth showing.
constexpr uint64_t kAllRights = 0x1FB;

// Letters of the rights bits, in print order; 0x4 has none.
struct RightLetter {
  uint32_t bit;
  char letter;
};
constexpr RightLetter kRightLetters[] = {{0x1, 'R'},  {0x2, 'W'},  {0x8, 'C'},  {0x10, 'E'},
                                         {0x20, 'A'}, {0x40, 'F'}, {0x80, 'M'}, {0x100, 'S'}};

// The current name: a growable buffer, kept across data sets, so a data set
// without full paths lists under the name of the one before it.
char *currentName = nullptr;
size_t currentNameSize = 0;

uint32_t SetDumpName(const char *text, size_t length) {
  if (length + 1 > currentNameSize) {
    auto *grown = static_cast<char *>(realloc(currentName, length + 1));
    if (grown == nullptr) {
      fputs("Unable to allocate memory\n", stderr);
      return METADATA_DUMP_NO_MEMORY;
    }
    currentName = grown;
    currentNameSize = length + 1;
  }
  memcpy(currentName, text, length);
  currentName[length] = '\0';
  return 0;
}

// The text of a path field: its bytes up to the first zero.
size_t PathLength(const Field &field) {
  const void *zero = memchr(field.data, 0, field.dataSize);
  return zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(zero) - field.data)
                         : static_cast<size_t>(field.dataSize);
}

// A byte path in the server's code set becomes the name as UTF-8, or as it
// stands when it does not convert.
uint32_t SetNameFromCodeSet(const Field &field) {
  size_t length = PathLength(field);
  char *text = static_cast<char *>(malloc(length + 1));
  if (text == nullptr) {
    fputs("Unable to allocate memory\n", stderr);
    return METADATA_DUMP_NO_MEMORY;
  }
  memcpy(text, field.data, length);
  text[length] = '\0';
  char *utf8 = nullptr;
  uint32_t code = AllocLocToUtf8(text, nullptr, &utf8) == 0 ? SetDumpName(utf8, strlen(utf8))
                                                            : SetDumpName(text, length);
  free(utf8);
  free(text);
  return code;
}

void PrintRights(const char *label, uint64_t rights) {
  char letters[sizeof(kRightLetters) / sizeof(kRightLetters[0]) + 1];
  size_t n = 0;
  for (const RightLetter &right : kRightLetters) {
    if ((rights & right.bit) != 0) letters[n++] = right.letter;
  }
  letters[n] = '\0';
  printf("  %s: %s\n", label, letters);
}

// Walks the fields between the opening and the closing field of a section
// whose first field must be `fid`; visit(field) answers 0 to go on. A field
// that cannot be read inside the section ends the walk: the framing has
// found where the section ends, so the stream goes on after it.
template <typename Visit>
uint32_t WalkSection(const uint8_t *section, uint64_t length, uint32_t fid, Visit visit) {
  Field field;
  if (GetSidfFieldAt(section, 0, length, &field) != 0 || field.fid != fid)
    return METADATA_DUMP_INVALID_DATA;
  uint64_t position = field.next;
  while (position < length) {
    if (GetSidfFieldAt(section, position, length, &field) != 0 || field.fid == fid) break;
    uint32_t code = visit(field);
    if (code != 0) return code;
    position = field.next;
  }
  return 0;
}

// An identity line, with the file line before it unless *filePrinted says
// it is out already (null: the caller prints it). A name that does not
// convert prints nothing.
uint32_t DumpIdentity(const Field &field, const char *label, bool *filePrinted) {
  char *text = nullptr;
  uint32_t code = ConvertIdentity(field.data, static_cast<size_t>(field.dataSize), &text);
  if (code == METADATA_DUMP_NO_MEMORY) return code;
  if (code != 0) return 0;
  if (filePrinted != nullptr && !*filePrinted) {
    PrintFileLine(DumpName());
    *filePrinted = true;
  }
  PrintIdentityLine(label, text);
  free(text);
  return 0;
}

}  // namespace

uint32_t GetSidfFieldAt(const uint8_t *bytes, uint64_t position, uint64_t length, Field *field) {
  if (position >= length) return METADATA_DUMP_INCOMPLETE;
  uint64_t available = length - position;
  if (available > std::numeric_limits<uint32_t>::max()) available = std::numeric_limits<uint32_t>::max();
  KRDFFieldInfo info;
  uint32_t code = KRDFGetNextField(bytes + position, static_cast<uint32_t>(available), &info);
  if (code == UTIL_ERR_BUFFER_UNDERFLOW) return METADATA_DUMP_INCOMPLETE;
  if (code != 0) return METADATA_DUMP_MALFORMED;
  field->fid = info.fid;
  field->dataSize = info.dataSize;
  field->data = info.data;
  field->next = position + info.consumed;
  return 0;
}

uint64_t FieldValue(const Field &field) {
  uint64_t value = 0;
  KRDFGetUIntData(&value, field.data, field.dataSize < 8 ? field.dataSize : 8);
  return value;
}

uint32_t DumpPathSection(const uint8_t *section, uint64_t length) {
  // Which name is the data set's depends on whether the long name space is
  // there at all, so look before choosing.
  bool longPresent = false;
  uint32_t code = WalkSection(section, length, FULL_PATHS, [&](const Field &field) -> uint32_t {
    uint64_t nameSpace = FieldValue(field);
    if ((field.fid == NAME_SPACE_TYPE && nameSpace == kLongNameSpace) ||
        (field.fid == UTF8_NAME_SPACE_TYPE && nameSpace == kUtf8LongNameSpace))
      longPresent = true;
    return 0;
  });
  if (code != 0) return code;
  uint64_t nameSpace = std::numeric_limits<uint64_t>::max();
  return WalkSection(section, length, FULL_PATHS, [&](const Field &field) -> uint32_t {
    switch (field.fid) {
      case NAME_SPACE_TYPE:
      case UTF8_NAME_SPACE_TYPE:
        nameSpace = FieldValue(field);
        return 0;
      case PATH_NAME:
        if (nameSpace == (longPresent ? kLongNameSpace : kNfsNameSpace))
          return SetNameFromCodeSet(field);
        return 0;
      case UTF8_PATH_NAME:
        if (nameSpace == (longPresent ? kUtf8LongNameSpace : kUtf8NfsNameSpace))
          return SetDumpName(reinterpret_cast<const char *>(field.data), PathLength(field));
        return 0;
      default:
        return 0;
    }
  });
}

uint32_t DumpCharacteristics(const uint8_t *section, uint64_t length) {
  bool filePrinted = false;
  auto fileLine = [&] {
    if (!filePrinted) PrintFileLine(DumpName());
    filePrinted = true;
  };
  return WalkSection(section, length, CHARACTERISTICS, [&](const Field &field) -> uint32_t {
    if (field.dataSize == 0) return 0;
    switch (field.fid) {
      case OWNER_NAME:
        return DumpIdentity(field, "owner", &filePrinted);
      case MODIFIER_NAME:
        return DumpIdentity(field, "modifier", &filePrinted);
      case DIR_SPACE_RESTRICTIONS:
        // Unsigned and 64-bit: a restriction from 2^29 would print negative.
        fileLine();
        printf("  dir-quota: %llu\n", static_cast<unsigned long long>(FieldValue(field) * 4));
        return 0;
      case INHERITED_RIGHTS_MASK: {
        uint64_t mask = FieldValue(field) & 0xFFFFFFFFu;
        if (mask == 0 || (mask & kAllRights) == kAllRights) return 0;
        fileLine();
        PrintRights("mask", mask);
        return 0;
      }
      default:
        return 0;
    }
  });
}

uint32_t DumpTrustees(const uint8_t *section, uint64_t length) {
  return WalkSection(section, length, TRUSTEE_HEADER, [&](const Field &field) -> uint32_t {
    if (field.fid == TRUSTEE_NAME) {
      PrintFileLine(DumpName());
      return DumpIdentity(field, "trustee", nullptr);
    }
    if (field.fid == TRUSTEE) PrintRights("rights", FieldValue(field) & 0xFFFFu);
    return 0;
  });
}

uint32_t DumpUserQuotas(const uint8_t *section, uint64_t length) {
  return WalkSection(section, length, VOLUME_RESTRICTIONS, [&](const Field &field) -> uint32_t {
    if (field.fid == VOLUME_RSTRCTNS_NAME) {
      PrintFileLine(DumpName());
      return DumpIdentity(field, "trustee", nullptr);
    }
    // The whole limit (u64, up to 8 bytes), unsigned.
    if (field.fid == VOLUME_RSTRCTNS_LIMIT)
      printf("  user-quota: %llu\n", static_cast<unsigned long long>(FieldValue(field) * 4));
    return 0;
  });
}

uint64_t DataStreamSize(const uint8_t *section, uint64_t length) {
  uint64_t size = 0;
  WalkSection(section, length, DATA_STREAM_HEADER, [&](const Field &field) -> uint32_t {
    if (field.fid == DATA_STREAM_SIZE && field.dataSize <= 8) size = FieldValue(field);
    return 0;
  });
  return size;
}

const char *DumpName() { return currentName != nullptr ? currentName : ""; }

void FreeDumpName() {
  free(currentName);
  currentName = nullptr;
  currentNameSize = 0;
}

}  // namespace metadata_dump
