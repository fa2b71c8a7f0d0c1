/*
 * zul_records.h: the cluster SDK's calls and the parts of its records that
 * the agent reads ("libzulsdk.so.1", bound at run time). The SDK owns the
 * records' other bytes; only the offsets below are relied on.
 */
#ifndef INCLUDE_ZUL_RECORDS_H_
#define INCLUDE_ZUL_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZUL_LIBRARY_NAME        "libzulsdk.so.1"
#define ZUL_REGISTRATION_NAME   "krv-vornfs"
#define ZUL_EVENT_RESOURCE      1
#define ZUL_STATE_OFFLINE       4
#define ZUL_STATE_ONLINE        5

/* Given to the event callback. */
typedef struct ZULResourceRecord {
  char name[728];      /* the cluster resource name, terminated */
  int32_t state;       /* ZUL_STATE_* */
  uint8_t reserved1[4];
  uint32_t location;   /* the node where the resource is */
  uint8_t reserved2[4];
} ZULResourceRecord;

/* One volume of a pool. */
typedef struct ZULVolumeRecord {
  uint8_t reserved[516];
  char name[128];      /* the volume name, terminated */
} ZULVolumeRecord;

/* One pool, as ZUL_WhereVolumeObjects fills an array of them. */
typedef struct ZULPoolRecord {
  uint8_t reserved1[1032];
  char virtualServerFdn[516];    /* directory name of the virtual server */
  char resourceName[128];        /* the pool's cluster resource name */
  char poolFdn[128];             /* the pool's directory name */
  uint32_t volumeCount;
  uint32_t node;                 /* the node where the pool is */
  uint32_t address;              /* the resource's IPv4 address */
  uint8_t reserved2[8];
  ZULVolumeRecord *volumes;      /* volumeCount records the caller allocates */
} ZULPoolRecord;

typedef int32_t (*ZULEventCallback)(int32_t type, ZULResourceRecord *resource, void *context);
typedef int32_t (*ZULEpochCallback)(uint64_t handle, int32_t epoch, uint32_t members,
                                    uint32_t failedMask, uint32_t masterMask);

typedef int32_t (*ZUL_ClusterName_t)(uint64_t handle, char *name, uint32_t size);
typedef int32_t (*ZUL_NodeNumber_t)(uint64_t handle, uint32_t *node);
typedef int32_t (*ZUL_Register_t)(ZULEventCallback events, const char *name,
                                  ZULEpochCallback epochs, uint32_t reserved1,
                                  uint32_t reserved2, uint64_t *handle);
typedef int32_t (*ZUL_Deregister_t)(uint64_t handle);
typedef int32_t (*ZUL_NumVolumeObjects_t)(uint64_t handle, uint32_t *count);
typedef int32_t (*ZUL_WhereVolumeObjects_t)(uint64_t handle, uint32_t *count,
                                            ZULPoolRecord *pools);
typedef int32_t (*ZUL_WhatVolumeObjects_t)(uint64_t handle, ZULPoolRecord *pool);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(offsetof(ZULResourceRecord, state) == 728, "ZULResourceRecord.state");
static_assert(offsetof(ZULResourceRecord, location) == 736, "ZULResourceRecord.location");
static_assert(sizeof(ZULVolumeRecord) == 644, "ZULVolumeRecord size");
static_assert(offsetof(ZULVolumeRecord, name) == 516, "ZULVolumeRecord.name");
static_assert(offsetof(ZULPoolRecord, virtualServerFdn) == 1032, "ZULPoolRecord.fdn");
static_assert(offsetof(ZULPoolRecord, resourceName) == 1548, "ZULPoolRecord.resourceName");
static_assert(offsetof(ZULPoolRecord, poolFdn) == 1676, "ZULPoolRecord.poolFdn");
static_assert(offsetof(ZULPoolRecord, volumeCount) == 1804, "ZULPoolRecord.volumeCount");
static_assert(offsetof(ZULPoolRecord, node) == 1808, "ZULPoolRecord.node");
static_assert(offsetof(ZULPoolRecord, address) == 1812, "ZULPoolRecord.address");
static_assert(offsetof(ZULPoolRecord, volumes) == 1824, "ZULPoolRecord.volumes");
static_assert(sizeof(ZULPoolRecord) == 1832, "ZULPoolRecord size");
#endif

#endif  /* INCLUDE_ZUL_RECORDS_H_ */
