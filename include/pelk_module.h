/* pelk_module.h: the records an agent exports to the data requester, and the
 * module registry that keeps them.
 *
 * Conventions:
 *  1. Records are byte-packed, in the machine's byte order, with the exact
 *     layouts below; the asserts under each record are the contract.
 *  2. An agent exports a ModuleRecord by address. The registry keeps the
 *     address (it does not copy the record), so the record and the
 *     OperationTable it points to must stay valid until they are retracted.
 *  3. Every call returns a 32-bit code (pelk_codes.h) and fills only its
 *     out-parameters; no call throws.
 *  4. All calls are thread-safe: one registry mutex guards the slots, the
 *     event queue and every useCount change the registry makes.
 */
#ifndef INCLUDE_PELK_MODULE_H_
#define INCLUDE_PELK_MODULE_H_

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <assert.h>
#endif

#include "pelk_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PELK_OPERATION_SLOTS   64   /* slots of an OperationTable */
#define PELK_MODULE_SLOTS      16   /* module records the registry holds at once */
#define PELK_DISPLAY_NAME_SIZE 80

/* One target-service operation. The real signature depends on the slot;
 * the dispatcher casts by slot number. */
typedef void (*PELKOperation)(void);

typedef struct __attribute__((packed)) OperationSlot {
  PELKOperation entry;       /* null for an empty slot */
  uint16_t operationNumber;  /* equal to the slot number; 0 when empty */
  uint16_t pad;              /* 0 */
} OperationSlot;
static_assert(sizeof(OperationSlot) == 12, "OperationSlot layout");
static_assert(offsetof(OperationSlot, entry) == 0, "OperationSlot.entry");
static_assert(offsetof(OperationSlot, operationNumber) == 8, "OperationSlot.operationNumber");
static_assert(offsetof(OperationSlot, pad) == 10, "OperationSlot.pad");

typedef struct __attribute__((packed)) OperationTable {
  OperationSlot slots[PELK_OPERATION_SLOTS];
} OperationTable;
static_assert(sizeof(OperationTable) == 768, "OperationTable layout");

/* The 474-byte registration record. Text fields are NUL-terminated within
 * their size. useCount is the data requester's count of sessions bound to
 * the module; the registry changes it under its mutex, the agent and the
 * daemon only read it. */
typedef struct __attribute__((packed)) ModuleRecord {
  uint32_t header;                              /* 0 */
  char displayName[PELK_DISPLAY_NAME_SIZE];     /* e.g. "Linux File System" */
  uint8_t idLength;                             /* length of id in bytes */
  char id[31];                                  /* e.g. "vorn_LNXFS" */
  uint8_t marker;                               /* 1 */
  uint8_t operationCount;                       /* slots used, at most 64 */
  uint64_t reserved;                            /* 0 */
  OperationTable *operations;                   /* the agent's table */
  char moduleName[256];                         /* e.g. "vornfs" */
  uint8_t moduleMajor;
  uint8_t moduleMinor;
  uint16_t moduleRevision;
  char systemName[64];                          /* e.g. "Linux" */
  uint8_t systemMajor;
  uint8_t systemMinor;
  uint16_t systemRevision;
  uint32_t clusterWord;                         /* 0 local, 0xFFFFFFFF cluster */
  uint32_t flags;                               /* 0x20000 */
  uint32_t useCount;                            /* sessions bound to the module */
} ModuleRecord;
static_assert(sizeof(ModuleRecord) == 474, "ModuleRecord layout");
static_assert(offsetof(ModuleRecord, header) == 0, "ModuleRecord.header");
static_assert(offsetof(ModuleRecord, displayName) == 4, "ModuleRecord.displayName");
static_assert(offsetof(ModuleRecord, idLength) == 84, "ModuleRecord.idLength");
static_assert(offsetof(ModuleRecord, id) == 85, "ModuleRecord.id");
static_assert(offsetof(ModuleRecord, marker) == 116, "ModuleRecord.marker");
static_assert(offsetof(ModuleRecord, operationCount) == 117, "ModuleRecord.operationCount");
static_assert(offsetof(ModuleRecord, reserved) == 118, "ModuleRecord.reserved");
static_assert(offsetof(ModuleRecord, operations) == 126, "ModuleRecord.operations");
static_assert(offsetof(ModuleRecord, moduleName) == 134, "ModuleRecord.moduleName");
static_assert(offsetof(ModuleRecord, moduleMajor) == 390, "ModuleRecord.moduleMajor");
static_assert(offsetof(ModuleRecord, moduleMinor) == 391, "ModuleRecord.moduleMinor");
static_assert(offsetof(ModuleRecord, moduleRevision) == 392, "ModuleRecord.moduleRevision");
static_assert(offsetof(ModuleRecord, systemName) == 394, "ModuleRecord.systemName");
static_assert(offsetof(ModuleRecord, systemMajor) == 458, "ModuleRecord.systemMajor");
static_assert(offsetof(ModuleRecord, systemMinor) == 459, "ModuleRecord.systemMinor");
static_assert(offsetof(ModuleRecord, systemRevision) == 460, "ModuleRecord.systemRevision");
static_assert(offsetof(ModuleRecord, clusterWord) == 462, "ModuleRecord.clusterWord");
static_assert(offsetof(ModuleRecord, flags) == 466, "ModuleRecord.flags");
static_assert(offsetof(ModuleRecord, useCount) == 470, "ModuleRecord.useCount");

/* A resource announcement: the daemon's default resource and the agent's
 * cluster events share this 365-byte layout. Fields the sender does not
 * set stay zero; the sender always passes all 365 bytes. */
#define PELK_RESOURCE_TARGET_ARRIVED   0x567C430Fu
#define PELK_RESOURCE_TARGET_LEFT      0x567C431Fu
#define PELK_RESOURCE_TARGET_ARRIVED_2 0x567C432Fu
#define PELK_RESOURCE_TRANSPORTS       8

typedef struct __attribute__((packed)) PELKTransportEntry {
  char name[8];         /* "TCP", "UDS" */
  uint32_t kind;        /* 4 TCP (IPv4 address length), 0 UDS */
  uint8_t address[16];  /* IPv4 address (network order) in the first 4 bytes */
} PELKTransportEntry;
static_assert(sizeof(PELKTransportEntry) == 28, "PELKTransportEntry layout");
static_assert(offsetof(PELKTransportEntry, kind) == 8, "PELKTransportEntry.kind");
static_assert(offsetof(PELKTransportEntry, address) == 12, "PELKTransportEntry.address");

typedef struct __attribute__((packed)) PELKResourceRecord {
  uint32_t tag;                                      /* PELK_RESOURCE_* */
  char name[129];                                    /* address text or virtual server name */
  PELKTransportEntry transports[PELK_RESOURCE_TRANSPORTS];
  uint32_t transportCount;
  uint8_t unused[4];
} PELKResourceRecord;
static_assert(sizeof(PELKResourceRecord) == 365, "PELKResourceRecord layout");
static_assert(offsetof(PELKResourceRecord, name) == 4, "PELKResourceRecord.name");
static_assert(offsetof(PELKResourceRecord, transports) == 133, "PELKResourceRecord.transports");
static_assert(offsetof(PELKResourceRecord, transportCount) == 357, "PELKResourceRecord.transportCount");
static_assert(offsetof(PELKResourceRecord, unused) == 361, "PELKResourceRecord.unused");

/* The agent's cluster event record is a resource record. */
typedef PELKResourceRecord ClusterEventRecord;

/* Event types of QZKRNotifyEvent. */
#define PELK_EVENT_TARGET_ARRIVED   1
#define PELK_EVENT_TARGET_LEFT      2
#define PELK_EVENT_TARGET_ARRIVED_2 3

/* One recorded event, as the daemon takes it from the queue. */
#define PELK_EVENT_QUEUE_SIZE 256
typedef struct PELKEvent {
  char displayName[PELK_DISPLAY_NAME_SIZE];  /* of the record that sent it */
  ModuleRecord *module;                      /* the sender's record */
  uint32_t type;                             /* PELK_EVENT_* */
  PELKResourceRecord record;                 /* copy of the caller's record */
  uint8_t pad[3];
} PELKEvent;
static_assert(sizeof(PELKEvent) == 464, "PELKEvent layout");
static_assert(offsetof(PELKEvent, module) == 80, "PELKEvent.module");
static_assert(offsetof(PELKEvent, type) == 88, "PELKEvent.type");
static_assert(offsetof(PELKEvent, record) == 92, "PELKEvent.record");

/* Registers a module record. 0; PELK_ERR_MODULE_REGISTERED when a record
 * of the same displayName (ignoring case) is registered;
 * PELK_ERR_INVALID_PARAMETER for a null record, an empty display name, no
 * operation table or more than 64 operations; PELK_ERR_TABLE_FULL when 16
 * records are registered. A registration is logged at level 6
 * ("Module record \"NAME\" registered"). */
uint32_t QZKRExportModuleToPELK(ModuleRecord *record);

/* Withdraws the record registered at this address (logged at level 6,
 * "... withdrawn"). 0, or PELK_ERR_MODULE_NOT_FOUND when that address is
 * not registered. */
uint32_t QZKRRetractModuleFromPELK(ModuleRecord *record);

/* Records an event of a registered module (type 1 arrived, 2 left, 3
 * arrived in the second form) with a copy of its 365-byte record. 0;
 * PELK_ERR_INVALID_PARAMETER for a null argument; PELK_ERR_MODULE_NOT_FOUND
 * for a record that is not registered. When the queue holds 256 events the
 * oldest is dropped and counted (PELKDroppedEventCount). */
uint32_t QZKRNotifyEvent(ModuleRecord *record, uint32_t type, void *eventRecord);

/* Takes the oldest recorded event into *event. 0, or PELK_ERR_NO_EVENT. */
uint32_t PELKTakeEvent(PELKEvent *event);

/* Number of events dropped because the queue was full. */
uint32_t PELKDroppedEventCount(void);

/* Takes the oldest recorded event as one line of text for a requester on
 * the daemon's queue:
 *   "<type> <dropped> <record> <display name>"
 * type as in QZKRNotifyEvent, dropped = PELKDroppedEventCount, record =
 * the 365 bytes of the event record as 730 upper-case hex digits, then the
 * sender's display name (which may hold blanks) to the end. 0 with the
 * text; PELK_ERR_NO_EVENT (text empty) when none is queued;
 * PELK_ERR_INVALID_PARAMETER for a null text or one of fewer than
 * PELK_EVENT_TEXT_SIZE bytes (nothing taken). */
#define PELK_EVENT_TEXT_SIZE 1024
uint32_t PELKTakeEventText(char *text, size_t size);

/* Finds the registered record whose displayName equals the given name
 * (ignoring case). 0 with the record's address in *record and its use
 * count in *useCount (either out-pointer may be null);
 * PELK_ERR_MODULE_NOT_FOUND otherwise. */
uint32_t PELKFindModule(const char *displayName, ModuleRecord **record, uint32_t *useCount);

/* The display name of the index-th registered record, in slot order with
 * empty slots skipped, copied into displayName (at most size - 1 bytes,
 * always terminated). 0, or PELK_ERR_MODULE_NOT_FOUND past the last one;
 * PELK_ERR_INVALID_PARAMETER without a buffer. */
uint32_t PELKEnumerateModules(uint32_t index, char *displayName, uint32_t size);

/* The active-connection count of a module by module name (ignoring case,
 * at most 80 characters): the first non-zero useCount among the registered
 * records of that module, else 0 (also for a module not registered). */
uint32_t PELKGetActiveConnectionCount(const char *moduleName);

/* A session binds to a module: finds it as PELKFindModule does and raises
 * its useCount by one. 0 with the record, or PELK_ERR_MODULE_NOT_FOUND. */
uint32_t PELKAcquireModule(const char *displayName, ModuleRecord **record);

/* Ends a binding made by PELKAcquireModule: lowers the useCount (never
 * below 0). 0, or PELK_ERR_MODULE_NOT_FOUND when the record has been
 * retracted meanwhile (its count is then left alone). */
uint32_t PELKReleaseModule(ModuleRecord *record);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* INCLUDE_PELK_MODULE_H_ */
