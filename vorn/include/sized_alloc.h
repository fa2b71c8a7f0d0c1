/*
 * sized_alloc.h: the agent's sized allocator.
 *
 * Every block is preceded by a header: a u32 holding the block's total size
 * (requested size plus header), followed by 12 unwritten bytes while the
 * 16-byte header is in force. The caller gets the address behind the header;
 * the u32 lies 4 (or 16) bytes before it. Blocks are 16-byte aligned: with
 * the 4-byte header, 12 unused bytes precede it in the system block.
 * The header size follows bit 0x10000 of KrvDebug2, but it is latched: it is
 * decided when a block is allocated while no block exists, and it cannot
 * change while any block lives, so a debug bit changed while the
 * configuration file is read can never make a block be freed with the wrong
 * header size.
 *
 * Sizes are checked in 64 bits: a request whose total with the header would
 * reach 2 GiB (0x80000000) is refused with NULL, and so is a count x size
 * that overflows or reaches that limit.
 *
 * The allocator counts the bytes in use (MemBytesInUse). Thread-safe.
 */
#ifndef VORN_INCLUDE_SIZED_ALLOC_H_
#define VORN_INCLUDE_SIZED_ALLOC_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIZED_ALLOC_LIMIT 0x80000000ull  /* totals must stay below this */

/* A block of size bytes, not cleared, or NULL. */
void *MemAlloc(size_t size);
void *MemAllocEx(size_t size);
/* A cleared block of count x size bytes, or NULL. The tag is not used. */
void *MemCalloc(size_t count, size_t size);
void *MemCallocEx(size_t count, size_t size, uint32_t tag);
/* Never shrinks: a block whose usable size already suffices comes back
 * unchanged. Size 0 frees the block and answers NULL. A refused size answers
 * NULL and leaves the block alone; a failed growth frees the old block and
 * answers NULL. */
void *MemRealloc(void *block, size_t size);
/* NULL does nothing. */
void MemFree(void *block);

/* Bytes of live blocks, headers included. */
uint64_t MemBytesInUse(void);
/* The header size in force: 4 or 16 while blocks exist; with no block, the
 * size the next block would get. */
uint32_t MemHeaderSize(void);
/* Usable bytes of a block (its stored total minus the header); 0 for NULL. */
size_t MemUsableSize(const void *block);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_SIZED_ALLOC_H_ */
