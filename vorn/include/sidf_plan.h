/*
 * sidf_plan.h: which SIDF sections one read piece carries, and the writers
 * of the data-set header and trailer and of every stream header and
 * trailer.
 *
 * A read worker fills one read buffer with one piece of one stream:
 *   1. SIDF_GetSIDFFlagsAndSize gives the piece's plan (SIDF_PLAN_* bits)
 *      and the bytes to reserve for its sections;
 *   2. the worker allocates the reserve plus the piece's data length (no
 *      data length for stream 0 of a directory);
 *   3. SIDF_ProcessHeaders writes the sections before the data;
 *   4. the worker reads the data behind them (exactly the bytes that the
 *      stream header's DATA_STREAM_SIZE announces, over all pieces);
 *   5. SIDF_ProcessTrailers writes the sections after it.
 * The reserves are first estimates: every writer grows the buffer with
 * ReAllocVORNReadBuffer when they are not enough. The buffer's used length
 * counts only sections written whole.
 *
 * A stream carries its header and its trailer under one rule
 * (SIDF_StreamHasSections): a stream that gets no header (data streams
 * excluded, the entry's no-data word or its link flag 0x1 set, remote data
 * not to be recalled) gets no trailer
 * either, so a decoder never meets a lone trailer. The worker reads data
 * for such a stream only when the header was planned.
 *
 * Stream fields read (StreamEntry, fs_handle.h): size; kind as the flags
 * word (SIDF_STREAM_FLAG_*); displayName as the stream's name, an extended
 * attribute's key and a server-specific item's file name; utf8Name as an
 * attribute's UTF-8 key; eaWord as its access word; logicalSize of stream
 * 0 as the expanded size of a compressed stream; mappedBytes, sparseMap,
 * mapLength, blockSize of a sparse stream; and the read state below.
 *
 * Results are 0 or a VORNError code. Thread-safety: any number of read
 * workers may run the drivers at once for different pieces of one data
 * set; each writes only its own buffer and reads fields of the data set
 * that do not change while it is read.
 */
#ifndef VORN_INCLUDE_SIDF_PLAN_H_
#define VORN_INCLUDE_SIDF_PLAN_H_

#include <stddef.h>
#include <stdint.h>

#include "backup_job.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Connection;

/* SidfSectionPlan: the plan word of one piece. */
#define SIDF_PLAN_DSET_HEADER 0x1u           /* data-set header */
#define SIDF_PLAN_DSET_TRAILER 0x2u          /* data-set trailer: the piece ends the data set */
#define SIDF_PLAN_CHARACTERISTICS 0x10u      /* characteristics group */
#define SIDF_PLAN_DATA_HEADER 0x100u         /* data-stream header, type 0 */
#define SIDF_PLAN_DATA_TRAILER 0x200u        /* data-stream trailer */
#define SIDF_PLAN_EA_HEADER 0x1000u          /* extended-attribute stream header */
#define SIDF_PLAN_EA_TRAILER 0x2000u         /* extended-attribute stream trailer */
#define SIDF_PLAN_SSI_HEADER 0x10000u        /* server-specific stream header */
#define SIDF_PLAN_SSI_TRAILER 0x20000u       /* server-specific stream trailer */
#define SIDF_PLAN_SPARSE_HEADER 0x40000u     /* sparse-stream header */
#define SIDF_PLAN_COMPRESSED_HEADER 0x100000u /* compressed-stream header */
#define SIDF_PLAN_REMOTE_HEADER 0x200000u    /* data-stream header, type 3 */
#define SIDF_PLAN_STREAM_HEADERS                                                  \
  (SIDF_PLAN_DATA_HEADER | SIDF_PLAN_EA_HEADER | SIDF_PLAN_SSI_HEADER |           \
   SIDF_PLAN_SPARSE_HEADER | SIDF_PLAN_COMPRESSED_HEADER | SIDF_PLAN_REMOTE_HEADER)
#define SIDF_PLAN_STREAM_TRAILERS \
  (SIDF_PLAN_DATA_TRAILER | SIDF_PLAN_EA_TRAILER | SIDF_PLAN_SSI_TRAILER)

/* Reserves the plan adds. */
#define SIDF_RESERVE_FIRST_PIECE 8448u       /* data-set header with the characteristics */
#define SIDF_RESERVE_SSI_DSET 256u           /* server-specific data-set header */
#define SIDF_RESERVE_STREAM_HEADER 400u      /* (sparse: plus the map's length) */
#define SIDF_RESERVE_STREAM_TRAILER 32u
#define SIDF_RESERVE_DSET_TRAILER 256u

/* Growth of a buffer between attempts, and the attempts of one section. */
#define SIDF_PLAN_GROWTH 4096u
#define SIDF_PLAN_ATTEMPTS 3u

/* Kinds of the stream writers. */
#define SIDF_WRITE_HEADER 1u
#define SIDF_WRITE_TRAILER 2u

/* StreamEntry.kind read as the stream's flags word. */
#define SIDF_STREAM_FLAG_SPARSE 0x8u
#define SIDF_STREAM_FLAG_COMPRESSED 0x10u

/* Open-mode and scan-type bits the plan reads. */
#define SIDF_OPEN_EXCLUDE_DATA_STREAMS 0x100u
#define SIDF_OPEN_EXCLUDE_EXTENDED_ATTRIBUTES 0x200u
#define SIDF_OPEN_EXCLUDE_SECONDARY_STORAGE 0x20000u
#define SIDF_SCAN_EXCLUDE_EXTENDED_ATTRIBUTES 0x800u
#define SIDF_SCAN_EXCLUDE_DATA_STREAMS 0x1000u
#define SIDF_SCAN_EXCLUDE_SECONDARY_STORAGE 0x2000u
/* Scan-information attribute bit of an entry whose data is held remotely. */
#define SIDF_ATTR_REMOTE_DATA 0x400000u

/*
 * The backup read state of a stream, kept in its StreamEntry's 45-byte
 * per-stream area (restoreFields), which a backup data set's slots do not
 * otherwise use; the slots are allocated zero-filled. Packed and unaligned:
 * read and write it through SIDF_StreamReadState with memcpy-safe access
 * (the members are accessed through a packed pointer).
 *  - crc: running CRC of the bytes read so far, in stream order (starts at
 *    0xFFFFFFFF, QZKRGenerateCRC over each piece, never inverted); the
 *    read worker passes it to SIDF_ProcessTrailers.
 *  - currentBlock, runLeft: the sparse cut's position (block index; bytes
 *    left in the current run).
 *  - finalPiece, finalOffset: set when no allocated block follows; the piece
 *    at finalOffset is then the stream's last.
 */
struct __attribute__((packed)) StreamReadState {
  uint32_t crc;
  uint32_t currentBlock;
  uint64_t runLeft;
  uint8_t finalPiece;
  uint64_t finalOffset;
};
typedef struct StreamReadState StreamReadState;

/* The read state inside a stream slot (never NULL for a slot). */
static inline StreamReadState *SIDF_StreamReadState(StreamEntry *stream) {
  return (StreamReadState *)(void *)stream->restoreFields;
}

/* Non-zero when the stream's handle is open: a DRAV key other than 0, a
 * VFS descriptor other than -1. */
int32_t SIDF_IsStreamOpen(const StreamEntry *stream);

/* Non-zero when stream `streamIndex` of the data set carries a stream
 * header and trailer in this state (stateFlags: DSET_F_DATA_STREAMS or
 * DSET_F_EXTRA_STREAMS) and scan type; 0 for stream 0 of a directory. */
int32_t SIDF_StreamHasSections(const DataSetRecord *dataSet, uint32_t streamIndex,
                               uint32_t stateFlags, uint32_t scanType);

/* The plan of one piece into *plan; returns the bytes to reserve for its
 * sections (0 when dataSet or plan is NULL). offset: the piece's offset in
 * its stream; firstPiece non-zero for the first piece of its stream. */
uint32_t SIDF_GetSIDFFlagsAndSize(DataSetRecord *dataSet, uint64_t offset, uint64_t firstPiece,
                                  uint32_t streamIndex, uint32_t stateFlags,
                                  uint32_t pieceLength, uint32_t scanType, uint32_t *plan);

/* Writes the sections before the piece's data: data-set header (0x1), the
 * characteristics group (0x10, SIDF_BackupCharacteristics with singleFile),
 * then one stream header. 0 or the first failing writer's code;
 * VORN_ERR_INTERNAL without buffer (with a data area) or data set. */
uint32_t SIDF_ProcessHeaders(struct Connection *connection, ReadBuffer *buffer,
                             DataSetRecord *dataSet, uint32_t plan, uint32_t streamIndex,
                             uint32_t singleFile, ScanControl scanControl);

/* Writes the sections after the piece's data: one stream trailer (the
 * data-stream trailer carries crc when scanControl.generateCRC is set),
 * then the data-set trailer (0x2). The stream is the data set's current
 * one (dataSet->streamIndex is not read: the trailer fields do not depend
 * on it). 0 or a code. */
uint32_t SIDF_ProcessTrailers(struct Connection *connection, ReadBuffer *buffer,
                              DataSetRecord *dataSet, uint32_t plan, uint32_t crc,
                              ScanControl scanControl);

/* Appends the data-set header (header 1) or trailer (header 0) and raises
 * the used length. 0; VORN_ERR_OUT_OF_MEMORY; VORN_ERR_UINT64_OVERFLOW
 * after the third attempt; the code of a growth or of the encoder. */
uint32_t SIDF_InsertDSetHeaderOrTrailer(ReadBuffer *buffer, DataSetRecord *dataSet,
                                        uint32_t header, ScanControl scanControl);

/* The stream writers: write at *cursor with *room free, moving both and
 * *bytesWritten by what they wrote. 0; VORN_ERR_INVALID_PARAMETER for a
 * kind other than SIDF_WRITE_HEADER / SIDF_WRITE_TRAILER;
 * VORN_ERR_NOT_SUPPORTED (a data stream of a type other than 0 or 3, a
 * sparse trailer); a code of PutFieldInBuffer (VORN_ERR_UINT64_OVERFLOW:
 * grow and write again). */
uint32_t SIDF_InsertDataStreamHeaderOrTrailer(uint32_t kind, uint32_t streamType,
                                              uint64_t streamSize, uint32_t streamIndex,
                                              const char *name, uint8_t **cursor,
                                              uint32_t *room, uint32_t *bytesWritten,
                                              uint32_t generateCRC, uint32_t crc);
uint32_t SIDF_InsertCompressedHeaderOrTrailer(uint32_t kind, uint64_t streamSize,
                                              uint32_t streamIndex, uint64_t expandedSize,
                                              uint8_t **cursor, uint32_t *room,
                                              uint32_t *bytesWritten, uint32_t generateCRC,
                                              uint32_t crc);
uint32_t SIDF_InsertSparseStreamHeader(uint32_t kind, uint64_t logicalSize,
                                       uint64_t allocatedBytes, uint32_t streamIndex,
                                       uint64_t blockSize, const uint8_t *map,
                                       uint64_t mapLength, uint8_t **cursor, uint32_t *room,
                                       uint32_t *bytesWritten);
uint32_t SIDF_InsertEAStreamHeaderOrTrailer(uint32_t kind, uint64_t streamSize,
                                            const char *key, const char *utf8Key,
                                            uint32_t accessWord, uint8_t **cursor,
                                            uint32_t *room, uint32_t *bytesWritten);
uint32_t SIDF_InsertSSIHeaderOrTrailer(uint32_t kind, const char *fileName,
                                       uint64_t streamSize, uint8_t **cursor, uint32_t *room,
                                       uint32_t *bytesWritten);

/* The server-specific stream's name: "SYS:SYSTEM/" + the host name in 8.3
 * form + "/" + fileName, with its terminating zero, into out (capacity
 * bytes). 0; VORN_ERR_INVALID_PARAMETER when it does not fit. */
uint32_t SIDF_ServerSpecificStreamName(const char *hostName, const char *fileName, char *out,
                                       size_t capacity);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(StreamReadState) <= sizeof(((StreamEntry *)nullptr)->restoreFields));
#endif

#endif  /* VORN_INCLUDE_SIDF_PLAN_H_ */
