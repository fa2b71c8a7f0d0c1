/*
 * zinfo.h: the entry information record (zInfo).
 *
 * The record in which the DRAV module describes an entry, and in which the
 * VFS layer describes a Linux entry (version 5, built from lstat). The layout
 * is the module's, so every offset is fixed: the fixed part is bytes 0..1075,
 * the variable area (names, the name table, the trustee array) runs from 1076
 * to the buffer's size word. Offsets stored inside the record are byte
 * offsets from its start; no writer goes past the size word. All integers
 * little-endian.
 *
 * Thread-safety: a record belongs to its caller; the accessors keep no state.
 */
#ifndef VORN_INCLUDE_ZINFO_H_
#define VORN_INCLUDE_ZINFO_H_

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZINFO_VARIABLE_AREA     1076u  /* first byte of the variable area */
#define ZINFO_VERSION_VFS       5u
#define ZINFO_VERSION_REFUSED   6u     /* accessors refuse this and above */
#define ZINFO_RESTORE_SIZE      1588u  /* a zeroed version-5 record */
#define ZINFO_RESTORE_BUFFER    1592u  /* + the inherited rights mask at 1588 */
#define ZINFO_IRM_OFFSET        1588u
#define ZINFO_STATUS_NO_ROOM    20004u /* a name or table does not fit */
#define ZINFO_STATUS_BAD_INDEX  20425u

/* Information groups (mask at 16, request masks). */
#define ZINFO_MASK_STANDARD     0x1ull
#define ZINFO_MASK_NAME         0x2ull
#define ZINFO_MASK_NAME_TABLE   0x4ull
#define ZINFO_MASK_NAME_SPACE   0x8ull
#define ZINFO_MASK_SIZES        0x80ull
#define ZINFO_MASK_BLOCK_SIZE   0x100ull
#define ZINFO_MASK_LINK_COUNT   0x200ull
#define ZINFO_MASK_EA_COUNT     0x400ull
#define ZINFO_MASK_MAC          0x2000ull
#define ZINFO_MASK_UNIX         0x4000ull
#define ZINFO_MASK_VOLUME       0x10000ull
#define ZINFO_MASK_SCAN         0x8FFFFull
#define ZINFO_MASK_VFS_CLEARED  0xF3800ull /* never answered by the VFS layer */

/* Attribute bits of the word at 76. */
#define ZATTR_READ_ONLY         0x1u
#define ZATTR_HIDDEN            0x2u
#define ZATTR_SYSTEM            0x4u
#define ZATTR_EXECUTE_ONLY      0x8u
#define ZATTR_DIRECTORY         0x10u
#define ZATTR_ARCHIVE           0x20u
#define ZATTR_SHAREABLE         0x80u
#define ZATTR_FIFO              0x4000u
#define ZATTR_INHIBIT_RENAME    0x20000u
#define ZATTR_INHIBIT_DELETE    0x40000u
#define ZATTR_INHIBIT_COPY      0x80000u
#define ZATTR_SYMBOLIC_LINK     0x200000u
#define ZATTR_REMOTE_DATA       0x400000u
#define ZATTR_COMPRESSED        0x4000000u
#define ZATTR_HARD_LINKS        0x10000000u

/* Name-space indexes of the name table. */
#define ZNAME_DOS    0u
#define ZNAME_MAC    1u
#define ZNAME_NFS    2u
#define ZNAME_FTAM   3u
#define ZNAME_LONG   4u
#define ZNAME_STREAM 6u
#define ZNAME_EA     7u

#define ZINFO_SID_SIZE 68u

/* The fixed part. Packed: the module puts 64-bit fields at offsets that are
 * not multiples of 8 (700, 708). Read fields by value. */
struct __attribute__((packed)) zInfo {
  uint32_t version;              /*    0 */
  uint32_t size;                 /*    4 size of the buffer */
  uint32_t nextFree;             /*    8 next free byte of the variable area */
  uint32_t identityKinds;        /*   12 1 owner, 2 modifier, 4 metadata, 8 archiver: SID */
  uint64_t mask;                 /*   16 groups held */
  uint64_t objectId;             /*   24 */
  uint8_t  reserved32[16];       /*   32 */
  uint64_t dataSize;             /*   48 logical end of file */
  uint64_t device;               /*   56 VFS: st_dev */
  uint64_t inode;                /*   64 VFS: st_ino */
  uint32_t vfsWord;              /*   72 VFS: 1 */
  uint32_t attributes;           /*   76 ZATTR_* */
  uint32_t attributeChangeMask;  /*   80 0xFFFFFFFF: apply whole */
  uint8_t  reserved84[4];        /*   84 */
  uint64_t allocatedSize;        /*   88 mask 0x80 */
  uint64_t sizeField2;           /*   96 mask 0x80 */
  uint64_t sizeField3;           /*  104 mask 0x80 */
  uint32_t nameSpace;            /*  112 mask 0x8 */
  uint32_t nameOffset;           /*  116 mask 0x2 */
  uint32_t nameTableCount;       /*  120 mask 0x4 */
  uint32_t nameTableOffset;      /*  124 */
  uint64_t creationTime;         /*  128 seconds since 1970 (the stream carries 0 to 2^32-1) */
  uint64_t archiveTime;          /*  136 */
  uint64_t modifyTime;           /*  144 */
  uint64_t accessTime;           /*  152 */
  uint64_t metadataModifyTime;   /*  160 */
  uint8_t  owner[16];            /*  168 */
  uint8_t  archiver[16];         /*  184 */
  uint8_t  modifier[16];         /*  200 */
  uint8_t  metadataModifier[16]; /*  216 */
  uint32_t blockSize;            /*  232 mask 0x100 */
  uint32_t word236;              /*  236 mask 0x100 */
  uint32_t word240;              /*  240 mask 0x200 */
  uint32_t linkCount;            /*  244 mask 0x200 */
  uint8_t  reserved248[16];      /*  248 */
  uint32_t eaCount;              /*  264 mask 0x400 */
  uint32_t word268;              /*  268 mask 0x400 */
  uint64_t word272;              /*  272 mask 0x400 */
  uint8_t  reserved280[24];      /*  280 */
  uint8_t  finderInfo[32];       /*  304 MAC, mask 0x2000 */
  uint8_t  proDOSInfo[6];        /*  336 */
  uint8_t  reserved342[2];       /*  342 */
  uint32_t directoryRightsMask;  /*  344 */
  uint32_t unixMode;             /*  348 Unix, mask 0x4000: st_mode */
  uint32_t unixRdev;             /*  352 device number of a device file */
  uint32_t nfsFlags;             /*  356 */
  uint32_t unixUid;              /*  360 */
  uint32_t unixGid;              /*  364 */
  uint32_t unixUid2;             /*  368 */
  uint32_t unixGid2;             /*  372 */
  uint32_t unixCarried[4];       /*  376 carried unchanged */
  uint8_t  aclFlags;             /*  392 */
  uint8_t  firstCreator;         /*  393 VFS: 0xFF */
  uint8_t  reserved394[46];      /*  394 */
  uint64_t volumeAttributes;     /*  440 mask 0x10000, version 1 */
  uint8_t  reserved448[248];     /*  448 */
  uint32_t eaWord;               /*  696 */
  int64_t  dirSpaceRestriction;  /*  700 bytes; 0x7FFF... or negative: none */
  int64_t  dirSpaceCompanion;    /*  708 */
  uint8_t  reserved716[4];       /*  716 */
  uint32_t trusteeCount;         /*  720 mask 0x200000 */
  uint32_t trusteeOffset;        /*  724 */
  uint64_t hardLinkId;           /*  728 mask 0x1, version 4 */
  uint8_t  ownerSid[ZINFO_SID_SIZE];            /*  736 */
  uint8_t  archiverSid[ZINFO_SID_SIZE];         /*  804 */
  uint8_t  modifierSid[ZINFO_SID_SIZE];         /*  872 */
  uint8_t  metadataModifierSid[ZINFO_SID_SIZE]; /*  940 */
  uint8_t  reserved1008[68];                    /* 1008 */
};
typedef struct zInfo zInfo;

/* One trustee of the array at 724 (76 bytes). */
struct __attribute__((packed)) zInfoTrustee {
  uint8_t  identity[ZINFO_SID_SIZE];  /*  0 GUID (16 bytes) or SID */
  uint32_t isSid;                     /* 68 */
  uint32_t rights;                    /* 72 */
};

/* The name of a name-space index: null when the version is 6 or above, the
 * index is not below the count at 120, there is no table, the entry is 0,
 * or the table or the name lies outside the size word. The name is UTF-16
 * in a record from DRAV, wide after FS_InfoConvertToUniNames and in records
 * of the VFS layer. */
const void *zInfoGetFileName(const void *info, uint64_t index);

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(zInfo) == ZINFO_VARIABLE_AREA);
static_assert(sizeof(zInfoTrustee) == 76);
static_assert(offsetof(zInfo, version) == 0);
static_assert(offsetof(zInfo, size) == 4);
static_assert(offsetof(zInfo, nextFree) == 8);
static_assert(offsetof(zInfo, identityKinds) == 12);
static_assert(offsetof(zInfo, mask) == 16);
static_assert(offsetof(zInfo, objectId) == 24);
static_assert(offsetof(zInfo, dataSize) == 48);
static_assert(offsetof(zInfo, device) == 56);
static_assert(offsetof(zInfo, inode) == 64);
static_assert(offsetof(zInfo, vfsWord) == 72);
static_assert(offsetof(zInfo, attributes) == 76);
static_assert(offsetof(zInfo, attributeChangeMask) == 80);
static_assert(offsetof(zInfo, allocatedSize) == 88);
static_assert(offsetof(zInfo, sizeField2) == 96);
static_assert(offsetof(zInfo, sizeField3) == 104);
static_assert(offsetof(zInfo, nameSpace) == 112);
static_assert(offsetof(zInfo, nameOffset) == 116);
static_assert(offsetof(zInfo, nameTableCount) == 120);
static_assert(offsetof(zInfo, nameTableOffset) == 124);
static_assert(offsetof(zInfo, creationTime) == 128);
static_assert(offsetof(zInfo, archiveTime) == 136);
static_assert(offsetof(zInfo, modifyTime) == 144);
static_assert(offsetof(zInfo, accessTime) == 152);
static_assert(offsetof(zInfo, metadataModifyTime) == 160);
static_assert(offsetof(zInfo, owner) == 168);
static_assert(offsetof(zInfo, archiver) == 184);
static_assert(offsetof(zInfo, modifier) == 200);
static_assert(offsetof(zInfo, metadataModifier) == 216);
static_assert(offsetof(zInfo, blockSize) == 232);
static_assert(offsetof(zInfo, word236) == 236);
static_assert(offsetof(zInfo, word240) == 240);
static_assert(offsetof(zInfo, linkCount) == 244);
static_assert(offsetof(zInfo, eaCount) == 264);
static_assert(offsetof(zInfo, word268) == 268);
static_assert(offsetof(zInfo, word272) == 272);
static_assert(offsetof(zInfo, finderInfo) == 304);
static_assert(offsetof(zInfo, proDOSInfo) == 336);
static_assert(offsetof(zInfo, directoryRightsMask) == 344);
static_assert(offsetof(zInfo, unixMode) == 348);
static_assert(offsetof(zInfo, unixRdev) == 352);
static_assert(offsetof(zInfo, nfsFlags) == 356);
static_assert(offsetof(zInfo, unixUid) == 360);
static_assert(offsetof(zInfo, unixGid) == 364);
static_assert(offsetof(zInfo, unixUid2) == 368);
static_assert(offsetof(zInfo, unixGid2) == 372);
static_assert(offsetof(zInfo, unixCarried) == 376);
static_assert(offsetof(zInfo, aclFlags) == 392);
static_assert(offsetof(zInfo, firstCreator) == 393);
static_assert(offsetof(zInfo, volumeAttributes) == 440);
static_assert(offsetof(zInfo, eaWord) == 696);
static_assert(offsetof(zInfo, dirSpaceRestriction) == 700);
static_assert(offsetof(zInfo, dirSpaceCompanion) == 708);
static_assert(offsetof(zInfo, trusteeCount) == 720);
static_assert(offsetof(zInfo, trusteeOffset) == 724);
static_assert(offsetof(zInfo, hardLinkId) == 728);
static_assert(offsetof(zInfo, ownerSid) == 736);
static_assert(offsetof(zInfo, archiverSid) == 804);
static_assert(offsetof(zInfo, modifierSid) == 872);
static_assert(offsetof(zInfo, metadataModifierSid) == 940);
static_assert(offsetof(zInfoTrustee, isSid) == 68);
static_assert(offsetof(zInfoTrustee, rights) == 72);
#endif

#endif  /* VORN_INCLUDE_ZINFO_H_ */
