// metadata_dump.cc: framing the SIDF sections of the blocks a metadata-only
// backup reads, and handing the listed kinds to their dumpers.
//
// A block is parsed in place. Only a section cut by the block's end is
// copied, into the held bytes, which later blocks extend until it closes;
// the walk over it resumes where it stopped, so a long section costs one
// pass however many blocks it spans. The raw bytes of a data stream are
// counted off from its header's DATA_STREAM_SIZE, so file data is never
// read as sections (a file beginning with 0x13 would otherwise list).

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client_metadata_dump.h"
#include "client_output.h"
#include "metadata_dump_internal.h"
#include "sidf_fields.h"
#include "sidf_vocabulary.h"

namespace metadata_dump {
namespace {

// Progress of the walk over one section, kept while it is held.
struct SectionWalk {
  uint32_t kind = SIDF_SECTION_NONE;
  uint64_t next = 0;  // offset of the next field to read; 0: the opening one
  uint64_t end = 0;   // on success: offset after the closing field
};

struct DumpState {
  // The opening identifier of the section being framed. Kept from one
  // section to the next: a HEADER_DEBUG_STRING does not replace it, so its
  // section ends at the identifier already recorded.
  uint32_t opening = 0;
  uint8_t *held = nullptr;  // bytes of an incomplete section
  uint64_t heldLength = 0;
  uint64_t heldRoom = 0;
  SectionWalk walk;         // the walk over the held section
  uint64_t rawToSkip = 0;   // data-stream bytes still to pass over
};

DumpState state;

void DropHeld() {
  free(state.held);
  state.held = nullptr;
  state.heldLength = 0;
  state.heldRoom = 0;
  state.walk = SectionWalk{};
}

// Appends to the held bytes, growing them by doubling so that a section
// spread over many blocks is copied once on average.
bool Hold(const uint8_t *bytes, uint64_t length) {
  if (length == 0) return true;
  uint64_t need = state.heldLength + length;
  if (need > state.heldRoom) {
    uint64_t room = state.heldRoom < 4096 ? 4096 : state.heldRoom;
    while (room < need) room *= 2;
    auto *grown = static_cast<uint8_t *>(realloc(state.held, room));
    if (grown == nullptr) return false;
    state.held = grown;
    state.heldRoom = room;
  }
  memcpy(state.held + state.heldLength, bytes, length);
  state.heldLength = need;
  return true;
}

// True when the field at `position` is cut off but its header already
// claims an end no section can have (a long length of gigabytes): such a
// section is refused at once rather than held for blocks to come.
bool ClaimsTooMuch(const uint8_t *bytes, uint64_t position, uint64_t length) {
  // The FID's own bytes delimit it: 1 byte below 0x80, else 2 unless the
  // second byte is 0x80 or more too.
  uint64_t p = position;
  uint32_t fid = 0;
  for (int i = 0; i < 3; ++i) {
    if (p >= length) return false;
    uint8_t byte = bytes[p++];
    fid = (fid << 8) | byte;
    if (byte < 0x80 || i == 2) break;
  }
  if (KRDFFixedFieldSize(fid) != 0) return false;
  if (p + 9 > length || bytes[p] != KRDF_SIZE_LONG) return false;
  uint64_t size = 0;
  KRDFGetUIntData(&size, bytes + p + 1, 8);
  return size >= METADATA_DUMP_MAX_SECTION || p + 9 + size > METADATA_DUMP_MAX_SECTION;
}

// GetSidfFieldAt for the framing, refusing what ClaimsTooMuch finds.
uint32_t ReadFramingField(const uint8_t *bytes, uint64_t position, uint64_t length, Field *field) {
  uint32_t code = GetSidfFieldAt(bytes, position, length, field);
  if (code == METADATA_DUMP_INCOMPLETE && ClaimsTooMuch(bytes, position, length))
    return METADATA_DUMP_MALFORMED;
  return code;
}

// Frames the section at the start of `bytes`: 0 with walk->end and
// walk->kind; METADATA_DUMP_INCOMPLETE when it runs past `length` (walk
// keeps the progress, the call may be repeated with more bytes);
// METADATA_DUMP_MALFORMED.
uint32_t FindSidfSection(const uint8_t *bytes, uint64_t length, SectionWalk *walk) {
  Field field;
  uint32_t code;
  if (walk->next == 0) {
    if ((code = ReadFramingField(bytes, 0, length, &field)) != 0) return code;
    walk->kind = SidfSectionKindOf(field.fid);
    if (field.fid != HEADER_DEBUG_STRING) state.opening = field.fid;
    walk->next = field.next;
  }
  for (;;) {
    if ((code = ReadFramingField(bytes, walk->next, length, &field)) != 0) return code;
    if (field.fid == state.opening) {
      walk->end = field.next;
      return 0;
    }
    if (field.fid == OFFSET_TO_END) {
      if (field.dataSize > 8) {
        PrintMessage(CLIENT_LEVEL_DETAIL, "metadata dump: end offset of %llu bytes refused\n",
                     (unsigned long long)field.dataSize);
        return METADATA_DUMP_MALFORMED;
      }
      // The value counts from the end of this field to the closing one. A
      // distance no section can have is refused before anything is held.
      uint64_t distance = FieldValue(field);
      if (distance >= METADATA_DUMP_MAX_SECTION ||
          field.next + distance >= METADATA_DUMP_MAX_SECTION)
        return METADATA_DUMP_MALFORMED;
      Field closing;
      // Incomplete: walk->next stays on this field, which is read again.
      if ((code = ReadFramingField(bytes, field.next + distance, length, &closing)) != 0)
        return code;
      if (closing.fid != state.opening || closing.dataSize > 8) return METADATA_DUMP_MALFORMED;
      walk->end = closing.next;
      return 0;
    }
    walk->next = field.next;
  }
}

// The dumper of a framed section; a stream header sets the raw bytes that
// follow it.
uint32_t DumpSection(const uint8_t *section, uint64_t length, uint32_t kind) {
  switch (kind) {
    case SIDF_SECTION_FULL_PATHS:
      return DumpPathSection(section, length);
    case SIDF_SECTION_CHARACTERISTICS:
      return DumpCharacteristics(section, length);
    case SIDF_SECTION_TRUSTEES:
      return DumpTrustees(section, length);
    case SIDF_SECTION_VOLUME_RESTRICTIONS:
      return DumpUserQuotas(section, length);
    case SIDF_SECTION_DATA_STREAM:
      state.rawToSkip = DataStreamSize(section, length);
      return 0;
    default:
      return 0;
  }
}

// Completes the held section with the block's bytes from *position on.
// 0 with *position past the bytes that completed it (the held bytes are
// dropped), or with *position at the block's end while the section is still
// open; otherwise the code that ends the call.
uint32_t ContinueHeld(const uint8_t *block, uint64_t length, uint64_t *position) {
  uint64_t before = state.heldLength;
  if (!Hold(block + *position, length - *position)) {
    DropHeld();
    return METADATA_DUMP_NO_MEMORY;
  }
  uint32_t code = FindSidfSection(state.held, state.heldLength, &state.walk);
  if (code == METADATA_DUMP_INCOMPLETE) {
    *position = length;
    if (state.heldLength > METADATA_DUMP_MAX_SECTION) {
      DropHeld();
      return METADATA_DUMP_MALFORMED;
    }
    return 0;
  }
  if (code != 0) {
    DropHeld();
    return code;
  }
  code = DumpSection(state.held, state.walk.end, state.walk.kind);
  // The held bytes never complete a section, so its end lies in this block.
  *position += state.walk.end > before ? state.walk.end - before : 0;
  DropHeld();
  return code;
}

}  // namespace
}  // namespace metadata_dump

using namespace metadata_dump;

extern "C" {

uint32_t MetadataDump(const void *data, uint32_t length) {
  if (data == nullptr || length == 0) return 0;
  const auto *block = static_cast<const uint8_t *>(data);
  uint64_t position = 0;
  uint32_t code = 0;
  while (code == 0 && position < length) {
    if (state.rawToSkip > 0) {
      uint64_t step = length - position < state.rawToSkip ? length - position : state.rawToSkip;
      state.rawToSkip -= step;
      position += step;
      continue;
    }
    if (state.heldLength > 0) {
      code = ContinueHeld(block, length, &position);
      continue;
    }
    SectionWalk walk;
    code = FindSidfSection(block + position, length - position, &walk);
    if (code == METADATA_DUMP_INCOMPLETE) {
      // The section waits for the next block, from its first byte.
      if (length - position > METADATA_DUMP_MAX_SECTION) {
        code = METADATA_DUMP_MALFORMED;
      } else if (!Hold(block + position, length - position)) {
        code = METADATA_DUMP_NO_MEMORY;
      } else {
        state.walk = walk;
        code = 0;
      }
      break;
    }
    if (code == 0) {
      code = DumpSection(block + position, walk.end, walk.kind);
      position += walk.end;
    }
  }
  // A malformed section ends the block quietly; what follows it cannot be
  // framed, and the next block starts afresh.
  if (code == METADATA_DUMP_MALFORMED || code == METADATA_DUMP_INCOMPLETE) code = 0;
  fflush(stdout);
  return code;
}

void ReleaseDumpName(void) {
  FreeDumpName();
  DropHeld();
  state.rawToSkip = 0;
  state.opening = 0;
}

}  // extern "C"
