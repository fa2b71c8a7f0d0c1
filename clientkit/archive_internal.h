// archive_internal.h: what the archive writer and reader share inside the
// toolkit: whole-block I/O, the volume prompt, header-block parsing and the
// builders of the writer's header blocks. Nothing here leaves clientkit.

#ifndef CLIENTKIT_ARCHIVE_INTERNAL_H_
#define CLIENTKIT_ARCHIVE_INTERNAL_H_

#include <stdint.h>

#include "client_archive.h"
#include "client_output.h"

namespace archive {

constexpr uint16_t kSync = 0x5AA5;
constexpr uint16_t kOffsetPlaceholder = 256;
constexpr uint32_t kFidOffsetToEnd = 1;
constexpr uint32_t kFidBufferSize = 6;
constexpr uint32_t kFidUnused = 0x8000;
constexpr uint32_t kFidBufferNumber = 7;
constexpr uint32_t kBlockKB = CLIENT_HEADER_BLOCK_SIZE / 1024;
constexpr uint32_t kBufferKB = CLIENT_TRANSFER_BUFFER_SIZE / 1024;

// Rows of the client catalogue used here.
constexpr uint32_t kMsgNoMemory = 27;
constexpr uint32_t kMsgOpenFailed = 43;
constexpr uint32_t kMsgReadError = 69;
constexpr uint32_t kMsgFlushFailed = 71;
constexpr uint32_t kMsgCloseFailed = 92;
constexpr uint32_t kMsgBadTransferBuffer = 93;
constexpr uint32_t kMsgWriteError = 107;
constexpr uint32_t kMsgNotAnArchive = 112;
constexpr uint32_t kMsgInsertVolume = 123;
constexpr uint32_t kMsgWrongVolume = 126;
// The volume prompts are shown at every message level: the run waits for
// the answer, and a hidden prompt would look like a hang.
constexpr int32_t kVolumePromptLevel = CLIENT_LEVEL_ALWAYS;

// Prints catalogue row `number` at `level` with its arguments.
void PrintRow(int32_t level, uint32_t number, ...);

// Writes all `size` bytes (partial writes continued); the progress alarm
// is held off meanwhile when progress is on. Answers the bytes written.
uint32_t WriteWhole(int fd, const uint8_t *bytes, uint32_t size);
// Reads until `size` bytes, end of file or an error; *failed is set on an
// error. With stopAtTrailer, stops as soon as exactly one header block is
// in and it starts with the session trailer. Answers the bytes read.
uint32_t ReadWhole(int fd, uint8_t *bytes, uint32_t size, bool stopAtTrailer,
                   bool *failed);

// After the volume prompt was printed: 0 when the next volume is in place.
// An archive on standard input or output cannot change volumes (1).
uint32_t AwaitVolume(ClientContext *ctx, uint32_t volume);

// True when the block's first field is `fid`.
bool StartsWithField(const uint8_t *block, uint32_t size, uint32_t fid);
// The media header block's volume number: 0 with *value (and *data, the
// field's two data bytes, when not null); 1 when the block is not a media
// header or has no readable volume field.
uint32_t FindVolumeNumber(uint8_t *block, uint32_t size, uint16_t *value, uint8_t **data);
// Writes a little-endian value into bytes.
void StoreLE(uint8_t *bytes, uint32_t value, uint32_t width);

// Builders of the writer (archive_headers.cc); each answers 0 or a code.
// The media header block for `volume` around the media information.
uint32_t BuildMediaHeaderBlock(ClientContext *ctx, const uint8_t *info, uint32_t infoLength,
                               uint16_t volume);
// The transfer-buffer header template and the session header block.
uint32_t BuildTBHeader(ClientContext *ctx, const uint8_t *info, uint32_t infoLength);
// Turns the session header block into the block of a continuation volume.
uint32_t MakeContinuationBlock(ClientContext *ctx);
// The trailer block, from the template's copied session fields.
uint32_t BuildTrailerBlock(ClientContext *ctx);

}  // namespace archive

#endif  // CLIENTKIT_ARCHIVE_INTERNAL_H_
