// sidf_stream_sections.cc: the header and trailer sections of one stream
// (ordinary or secondary-storage data, compressed, sparse, extended
// attribute, server-specific item). Each writer writes one closed section
// at the caller's cursor; the caller grows its buffer and calls again on
// VORN_ERR_UINT64_OVERFLOW.

#include <cstdint>
#include <cstring>
#include <string>

#include "agent_globals.h"
#include "debug_log.h"
#include "message_catalogue.h"
#include "sidf_plan.h"
#include "sidf_vocabulary.h"
#include "sidf_writer.h"
#include "vorn_error.h"

namespace {

// Header: begin, 0x1D with sync, OFFSET_TO_END of 4 bytes, the fields, the
// closing 0x1D; the offset is patched by the close.
template <size_t N>
uint32_t WriteHeader(const SidfFieldEntry (&fields)[N], uint8_t **cursor, uint32_t *room,
                     uint32_t *bytesWritten) {
  // The four extra entries are begin, section id, offset and end. With N = 4 the table has 8
  // entries: the fields sit at 3 to 6 and the end at 7. Skipped fields count towards N as well.
  SidfFieldEntry table[N + 4];
  table[0] = SidfBegin();
  table[1] = SidfSection(DATA_STREAM_HEADER);
  table[2] = SidfOffsetToEnd(4);
  for (size_t i = 0; i < N; ++i) table[3 + i] = fields[i];
  table[N + 3] = SidfEnd();
  // The close is asked for in the same call, so no offset position has to be carried over to a
  // later one.
  return PutFieldInBuffer(cursor, room, table, bytesWritten, 1, DATA_STREAM_HEADER, nullptr,
                          nullptr);
}

// Trailer: 0x1E with sync, [DATA_STREAM_CRC], the closing 0x1E.
uint32_t WriteTrailer(const uint32_t *crc, uint8_t **cursor, uint32_t *room,
                      uint32_t *bytesWritten) {
  // A null crc puts a skip entry in the CRC's place, so the table keeps its shape and the trailer
  // goes out without a checksum.
  SidfFieldEntry table[] = {SidfBegin(), SidfSection(DATA_STREAM_TRAILER),
                            crc != nullptr ? SidfBytes(DATA_STREAM_CRC, crc, 4) : SidfSkip(),
                            SidfEnd()};
  return PutFieldInBuffer(cursor, room, table, bytesWritten, 1, DATA_STREAM_TRAILER, nullptr,
                          nullptr);
}

// Shared first check of the section writers. As it admits just the two kinds, a writer that has
// ruled out the trailer can treat what is left as a header. It looks at the pointers, not at how
// much room there is; too little room is left for PutFieldInBuffer to report.
bool CheckArguments(uint32_t kind, uint8_t **cursor, uint32_t *room, uint32_t *bytesWritten) {
  return (kind == SIDF_WRITE_HEADER || kind == SIDF_WRITE_TRAILER) && cursor != nullptr &&
         *cursor != nullptr && room != nullptr && bytesWritten != nullptr;
}

// The 8.3 form of a host name: whole up to 8 characters, else its first 8,
// the dot and its next 3.
std::string HostName83(const char *host) {
  const std::string name(host != nullptr ? host : "");
  if (name.size() <= 8) return name;
  // A 12-character "FILESERVER01" becomes "FILESERV", the dot and "ER0", dropping the last
  // character. A 9-character name keeps everything, with one character after the dot, because
  // substr stops at the end of the string.
  return name.substr(0, 8) + GetMessageTextAsStored(MSG_DOT) + name.substr(8, 3);
}

}  // namespace

extern "C" {

// Writes the header or trailer of an ordinary or secondary-storage stream. The trailer branch
// comes before the stream type test, so a trailer call may pass 0 for the type, as
// SIDF_ProcessTrailers does. Any other type in a header call gives VORN_ERR_NOT_SUPPORTED and
// writes nothing.
uint32_t SIDF_InsertDataStreamHeaderOrTrailer(uint32_t kind, uint32_t streamType,
                                              uint64_t streamSize, uint32_t streamIndex,
                                              const char *name, uint8_t **cursor,
                                              uint32_t *room, uint32_t *bytesWritten,
                                              uint32_t generateCRC, uint32_t crc) {
  uint32_t result = 0;
  if (!CheckArguments(kind, cursor, room, bytesWritten)) {
    result = VORN_ERR_INVALID_PARAMETER;
  } else if (kind == SIDF_WRITE_TRAILER) {
    // The flag, not the checksum's value, decides whether the field appears, so a CRC of 0 is
    // still written when generateCRC is set.
    result = WriteTrailer(generateCRC != 0 ? &crc : nullptr, cursor, room, bytesWritten);
  } else if (streamType != SIDF_STREAM_TYPE_ORDINARY &&
             streamType != SIDF_STREAM_TYPE_SECONDARY_STORAGE) {
    VORN_DEBUG_PRINT(DBG_DATA_STREAMS, 1, "Stream type mismatch : dataStreamType : %d\n",
                     static_cast<int>(streamType));
    result = VORN_ERR_NOT_SUPPORTED;
  } else {
    const size_t nameLength = name != nullptr ? strlen(name) : 0;
    // Stream 0 goes out without a name even if one is passed; a later stream is named only if its
    // name is not empty. The length leaves out the terminating zero, unlike the names in the EA
    // and server-specific headers.
    const bool named = streamIndex > 0 && nameLength > 0;
    // The entries take the addresses of the parameters, so those must stay unchanged until
    // WriteHeader returns, and each width must match its variable: 4 bytes for type and number, 8
    // for the size.
    const SidfFieldEntry fields[] = {
        SidfUInt(DATA_STREAM_TYPE, &streamType, 4),
        SidfUInt(DATA_STREAM_NUMBER, &streamIndex, 4),
        SidfUInt(DATA_STREAM_SIZE, &streamSize, 8),
        named ? SidfString(DATA_STREAM_NAME, name, static_cast<uint32_t>(nameLength))
              : SidfSkip()};
    result = WriteHeader(fields, cursor, room, bytesWritten);
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

// Works like the ordinary writer but fixes the stream type itself and adds the compression type
// and the expanded size. A stream of 3,000 bytes that expands to 10,000 gets 3,000 in
// DATA_STREAM_SIZE and 10,000 in DATA_STREAM_EXPANDED_SIZE. It takes no name.
uint32_t SIDF_InsertCompressedHeaderOrTrailer(uint32_t kind, uint64_t streamSize,
                                              uint32_t streamIndex, uint64_t expandedSize,
                                              uint8_t **cursor, uint32_t *room,
                                              uint32_t *bytesWritten, uint32_t generateCRC,
                                              uint32_t crc) {
  uint32_t result = 0;
  if (!CheckArguments(kind, cursor, room, bytesWritten)) {
    result = VORN_ERR_INVALID_PARAMETER;
  } else if (kind == SIDF_WRITE_TRAILER) {
    result = WriteTrailer(generateCRC != 0 ? &crc : nullptr, cursor, room, bytesWritten);
  } else {
    const uint32_t type = SIDF_STREAM_TYPE_COMPRESSED;
    const uint32_t compressType = SIDF_COMPRESS_TYPE;
    const SidfFieldEntry fields[] = {SidfUInt(DATA_STREAM_TYPE, &type, 4),
                                     SidfUInt(DATA_STREAM_NUMBER, &streamIndex, 4),
                                     SidfUInt(DATA_STREAM_SIZE, &streamSize, 8),
                                     SidfUInt(DATA_STREAM_COMPRESS_TYPE, &compressType, 4),
                                     SidfUInt(DATA_STREAM_EXPANDED_SIZE, &expandedSize, 8)};
    result = WriteHeader(fields, cursor, room, bytesWritten);
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

// DATA_STREAM_SIZE carries the allocated bytes here and the logical size goes to
// DATA_STREAM_EXPANDED_SIZE: a stream of 1,000,000 logical bytes with 65,536 allocated is
// announced as 65,536, expanding to 1,000,000. Swapping the two arguments would compile without a
// word, as both are uint64_t.
uint32_t SIDF_InsertSparseStreamHeader(uint32_t kind, uint64_t logicalSize,
                                       uint64_t allocatedBytes, uint32_t streamIndex,
                                       uint64_t blockSize, const uint8_t *map,
                                       uint64_t mapLength, uint8_t **cursor, uint32_t *room,
                                       uint32_t *bytesWritten) {
  uint32_t result = 0;
  // Map length and block size arrive as 64-bit values but are written as 32-bit ones, so anything
  // above 4,294,967,295 is refused instead of cut off. A null map is accepted when its length is
  // 0.
  if (!CheckArguments(kind, cursor, room, bytesWritten) ||
      (mapLength > 0 && map == nullptr) || mapLength > UINT32_MAX || blockSize > UINT32_MAX) {
    result = VORN_ERR_INVALID_PARAMETER;
  } else if (kind != SIDF_WRITE_HEADER) {
    // A sparse stream ends with the ordinary data-stream trailer.
    VORN_DEBUG_PRINT(DBG_DATA_STREAMS, 1, "Stream type mismatch : dataStreamType : %d\n",
                     static_cast<int>(SIDF_STREAM_TYPE_SPARSE));
    result = VORN_ERR_NOT_SUPPORTED;
  } else {
    const uint32_t type = SIDF_STREAM_TYPE_SPARSE;
    const uint32_t block = static_cast<uint32_t>(blockSize);  // a u32 field
    const SidfFieldEntry fields[] = {
        SidfUInt(DATA_STREAM_TYPE, &type, 4),
        SidfUInt(DATA_STREAM_NUMBER, &streamIndex, 4),
        SidfUInt(DATA_STREAM_SIZE, &allocatedBytes, 8),
        SidfUInt(DATA_STREAM_EXPANDED_SIZE, &logicalSize, 8),
        SidfUInt(SPARSE_DATA_BLOCK_SIZE, &block, 4),
        SidfString(SPARSE_DATA_STREAM_MAP, map, static_cast<uint32_t>(mapLength))};
    result = WriteHeader(fields, cursor, room, bytesWritten);
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

// An extended attribute is written as an ordinary stream under the fixed number
// SIDF_EA_STREAM_NUMBER, so the caller passes no index; the keys tell attributes apart. Its
// trailer never carries a CRC.
uint32_t SIDF_InsertEAStreamHeaderOrTrailer(uint32_t kind, uint64_t streamSize,
                                            const char *key, const char *utf8Key,
                                            uint32_t accessWord, uint8_t **cursor,
                                            uint32_t *room, uint32_t *bytesWritten) {
  uint32_t result = 0;
  if (!CheckArguments(kind, cursor, room, bytesWritten)) {
    result = VORN_ERR_INVALID_PARAMETER;
  } else if (kind == SIDF_WRITE_TRAILER) {
    result = WriteTrailer(nullptr, cursor, room, bytesWritten);
  } else {
    // The keys go with their terminating zero, always in the long form.
    if (key == nullptr) key = "";
    // A null key is written as an empty one, a single zero byte, so both key fields are present in
    // every EA header. An 8-character key takes 9 bytes.
    if (utf8Key == nullptr) utf8Key = "";
    const uint32_t type = SIDF_STREAM_TYPE_ORDINARY;
    const uint32_t number = SIDF_EA_STREAM_NUMBER;
    const SidfFieldEntry fields[] = {
        SidfUInt(DATA_STREAM_TYPE, &type, 4),
        SidfUInt(DATA_STREAM_NUMBER, &number, 4),
        SidfUInt(DATA_STREAM_SIZE, &streamSize, 8),
        SidfLong(EA_KEY, key, static_cast<uint32_t>(strlen(key) + 1)),
        SidfUInt(EA_ACCESS, &accessWord, 4),
        SidfLong(EA_UTF8_KEY, utf8Key, static_cast<uint32_t>(strlen(utf8Key) + 1))};
    result = WriteHeader(fields, cursor, room, bytesWritten);
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

// Joins the system text, the 8.3 host name, the separator and the file name into out. The string
// is built in full first and copied only if it fits, so out is untouched on failure; a null host
// or file name counts as empty.
uint32_t SIDF_ServerSpecificStreamName(const char *hostName, const char *fileName, char *out,
                                       size_t capacity) {
  if (out == nullptr || capacity == 0) return VORN_ERR_INVALID_PARAMETER;
  const std::string name = std::string(GetMessageTextAsStored(MSG_SYS_SYSTEM)) +
                           HostName83(hostName) + GetMessageTextAsStored(MSG_PATH_SEPARATOR) +
                           (fileName != nullptr ? fileName : "");
  // The + 1 is the terminating zero: a capacity of 100 takes a name of 99 characters and refuses
  // one of 100.
  if (name.size() + 1 > capacity) return VORN_ERR_INVALID_PARAMETER;
  memcpy(out, name.c_str(), name.size() + 1);
  return 0;
}

// The header holds the type, the built name and the size, but no stream number. The trailer branch
// comes before the name is built, so it accepts a null file name.
uint32_t SIDF_InsertSSIHeaderOrTrailer(uint32_t kind, const char *fileName, uint64_t streamSize,
                                       uint8_t **cursor, uint32_t *room,
                                       uint32_t *bytesWritten) {
  uint32_t result = 0;
  if (!CheckArguments(kind, cursor, room, bytesWritten)) {
    result = VORN_ERR_INVALID_PARAMETER;
  } else if (kind == SIDF_WRITE_TRAILER) {
    result = WriteTrailer(nullptr, cursor, room, bytesWritten);
  } else {
    // 11 + 12 + 1 characters around a file name of at most a stream name.
    char name[FS_STREAM_NAME_SIZE + 32];
    // Bounded by the array's size, so a server name that fills the array without a zero is not
    // read past its end.
    const std::string host(LocalServerName, strnlen(LocalServerName, sizeof LocalServerName));
    // A name that does not fit returns VORN_ERR_INVALID_PARAMETER, not the overflow code, so
    // WithGrowth does not retry: a larger output buffer would not help.
    result = SIDF_ServerSpecificStreamName(host.c_str(), fileName, name, sizeof name);
    if (result == 0) {
      const uint32_t type = SIDF_STREAM_TYPE_ORDINARY;
      // The name's length includes its terminating zero, here and in the EA keys but not in the
      // ordinary stream header.
      const SidfFieldEntry fields[] = {
          SidfUInt(DATA_STREAM_TYPE, &type, 4),
          SidfString(DATA_STREAM_NAME, name, static_cast<uint32_t>(strlen(name) + 1)),
          SidfUInt(DATA_STREAM_SIZE, &streamSize, 8)};
      result = WriteHeader(fields, cursor, room, bytesWritten);
    }
  }
  VORN_DEBUG_EXIT(result);
  return result;
}

}  // extern "C"
