// metadata_dump_internal.h: what the framing, the section dumpers and the
// printers of the metadata dump share. Every reader here takes the bytes of
// one section (or block) with their length and never looks outside them.

#ifndef CLIENTKIT_METADATA_DUMP_INTERNAL_H_
#define CLIENTKIT_METADATA_DUMP_INTERNAL_H_

#include <stddef.h>
#include <stdint.h>

namespace metadata_dump {

// One field found in a run of bytes.
struct Field {
  uint32_t fid;
  uint64_t dataSize;     // 1 for a bit value (its data is the size byte)
  const uint8_t *data;   // the position after the field when dataSize is 0
  uint64_t next;         // offset of the byte after the field
};

// The field at `position` of the `length` bytes: 0; METADATA_DUMP_INCOMPLETE
// when it runs past them; METADATA_DUMP_MALFORMED for a size byte no coding
// uses or a long length the coding refuses.
uint32_t GetSidfFieldAt(const uint8_t *bytes, uint64_t position, uint64_t length, Field *field);

// A field's data as a little-endian integer of at most 8 bytes (longer data
// gives its first 8).
uint64_t FieldValue(const Field &field);

// The dumpers of the four listed kinds; `section` runs from the opening
// field to the end of the closing one. 0; METADATA_DUMP_INVALID_DATA when
// the section is not of their kind; METADATA_DUMP_NO_MEMORY. A field that
// cannot be read ends the section's lines.
uint32_t DumpPathSection(const uint8_t *section, uint64_t length);
uint32_t DumpCharacteristics(const uint8_t *section, uint64_t length);
uint32_t DumpTrustees(const uint8_t *section, uint64_t length);
uint32_t DumpUserQuotas(const uint8_t *section, uint64_t length);
// The DATA_STREAM_SIZE of a data-stream header section: the raw bytes that
// follow it (0 when it has none).
uint64_t DataStreamSize(const uint8_t *section, uint64_t length);

// The current data-set name (empty before the first full paths).
const char *DumpName();
void FreeDumpName();

// The identity name of `length` bytes of 16-bit units as UTF-8 in *text
// (malloc, the caller frees): 0, METADATA_DUMP_BAD_NAME or
// METADATA_DUMP_NO_MEMORY (*text null).
uint32_t ConvertIdentity(const void *value, size_t length, char **text);
// "  label: ..." for a converted name, changing its '.' to ',' when it
// holds '='.
void PrintIdentityLine(const char *label, char *text);

}  // namespace metadata_dump

#endif  // CLIENTKIT_METADATA_DUMP_INTERNAL_H_
