/*
 * scan_records.h: the two records of a backup scan as they travel between
 * an engine and the agent, byte for byte (little-endian, packed): the
 * engine's ScanControl and the ScanInformation the agent hands back with
 * each data set. One declaration for the agent and the client toolkit.
 */
#ifndef INCLUDE_SCAN_RECORDS_H_
#define INCLUDE_SCAN_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SCAN_CONTROL_SIZE 64u
struct __attribute__((packed)) ScanControl {
  uint16_t bufferSize;          /*  0 bytes of the record the engine sent */
  uint16_t controlSize;         /*  2 not read */
  uint32_t scanType;            /*  4 */
  uint32_t dateRanges[8];       /*  8 access, creation, modification, archive: first, last */
  uint8_t childTerminalNameOnly;/* 40 */
  uint8_t parentsOnly;          /* 41 */
  uint8_t childrenOnly;         /* 42 */
  uint8_t createSkippedDataSetsFile; /* 43 */
  uint8_t generateCRC;          /* 44 */
  uint8_t sixthFlag;            /* 45 not read */
  uint8_t reserved46[6];        /* 46 */
  int32_t scanChildNameSpace;   /* 52 -1 any */
  int32_t returnNameSpace;      /* 56 */
  uint8_t callScanFilter;       /* 60 not read */
  uint16_t otherInfoSize;       /* 61 not read */
  uint8_t pad63;                /* 63 */
};
typedef struct ScanControl ScanControl;

#define SCAN_INFO_SIZE 158u
#define SCAN_INFO_OTHER_OFFSET 50u
#define SCAN_INFO_EXT_VFS 1u      /* Unix mode, links, owner, group, ctime */
#define SCAN_INFO_EXT_DRAV_CTIME 5u
struct __attribute__((packed)) ScanInformation {
  uint16_t size;                /*   0 158 */
  uint16_t rest;                /*   2 156 */
  uint32_t attributes;          /*   4 */
  uint32_t creatorId;           /*   8 0 */
  uint32_t creatorNameSpace;    /*  12 */
  uint32_t primarySize;         /*  16 low 32 bits */
  uint32_t totalSize;           /*  20 4,096-byte units, rounded up */
  uint8_t modifyFlag;           /*  24 */
  uint8_t deleteFlag;           /*  25 */
  uint8_t parentFlag;           /*  26 */
  uint8_t reserved27[5];        /*  27 */
  uint32_t accessDateTime;      /*  32 DOS */
  uint32_t creationDateTime;    /*  36 */
  uint32_t modifyDateTime;      /*  40 */
  uint32_t archiveDateTime;     /*  44 */
  uint16_t otherInfoLength;     /*  48 */
  uint8_t otherInfo[108];       /*  50 */
};
typedef struct ScanInformation ScanInformation;

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(ScanControl) == 64);
static_assert(offsetof(ScanControl, scanType) == 4);
static_assert(offsetof(ScanControl, dateRanges) == 8);
static_assert(offsetof(ScanControl, childTerminalNameOnly) == 40);
static_assert(offsetof(ScanControl, generateCRC) == 44);
static_assert(offsetof(ScanControl, scanChildNameSpace) == 52);
static_assert(offsetof(ScanControl, returnNameSpace) == 56);
static_assert(offsetof(ScanControl, otherInfoSize) == 61);
static_assert(sizeof(ScanInformation) == SCAN_INFO_SIZE);
static_assert(offsetof(ScanInformation, attributes) == 4);
static_assert(offsetof(ScanInformation, creatorNameSpace) == 12);
static_assert(offsetof(ScanInformation, totalSize) == 20);
static_assert(offsetof(ScanInformation, parentFlag) == 26);
static_assert(offsetof(ScanInformation, accessDateTime) == 32);
static_assert(offsetof(ScanInformation, archiveDateTime) == 44);
static_assert(offsetof(ScanInformation, otherInfoLength) == 48);
static_assert(offsetof(ScanInformation, otherInfo) == SCAN_INFO_OTHER_OFFSET);
#else
_Static_assert(sizeof(ScanControl) == SCAN_CONTROL_SIZE, "scan control layout");
_Static_assert(sizeof(ScanInformation) == SCAN_INFO_SIZE, "scan information layout");
#endif

#endif  /* INCLUDE_SCAN_RECORDS_H_ */
