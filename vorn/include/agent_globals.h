/*
 * agent_globals.h: the agent's life-cycle word, the figures and switch values
 * that start-up sets, and the libraries bound at run time.
 *
 * Every value here is written during VORNInit (defaults, configuration file,
 * load arguments) and read by the rest of the agent afterwards; only the
 * switch handlers and the configure operation change some of them later.
 * Boolean switch values are 16-bit words because that is what the option
 * library stores into a Boolean row's variable.
 *
 * Thread-safety: AgentState is read in a yielding loop by the connect
 * operation and written only by VORNInit (atomic accesses); the other words
 * are plain and written before the first operation runs.
 */
#ifndef VORN_INCLUDE_AGENT_GLOBALS_H_
#define VORN_INCLUDE_AGENT_GLOBALS_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- life cycle ---- */
#define AGENT_STATE_NOT_STARTED 0u
#define AGENT_STATE_STARTING    1u
#define AGENT_STATE_RUNNING     2u
#define AGENT_STATE_START_FAILED 4u
#define AGENT_STATE_SHUT_DOWN   8u
extern uint32_t AgentState;

#define VORN_MODULE_NAME "vornfs"
#define VORN_CONFIG_FILE_PATH "/etc/opt/corvane/krv/vornfs.conf"
#define LOCAL_SERVER_NAME_SIZE 48
#define REFRESH_TARGET_NAME_SIZE 256
#define VORN_MODE_SIZE 49
#define USE_CODESET_SIZE 49

/* ---- figures ---- */
extern uint64_t SystemPageSize;
extern uint64_t PhysicalMemorySize;
extern uint64_t CacheMemoryThresholdBytes;
extern uint32_t ReadThreadsPerDataSet;
/* The host name, at most 48 characters and a terminator (a longer host
 * name is kept in its first 48); compared in those 48 ignoring case. */
extern char LocalServerName[LOCAL_SERVER_NAME_SIZE + 1];
extern uint32_t LocaleIsUTF8;
extern uint64_t OptionErrorSeen;
extern uint64_t HelpShown;
extern uint64_t CachingDisabled;
extern char RefreshTargetName[REFRESH_TARGET_NAME_SIZE];
/* UTF-16 tree name (sized allocator) and its length in bytes with the
 * terminator, or NULL and 0. */
extern uint16_t *ServerTreeName;
extern uint32_t ServerTreeNameLength;

/* ---- switch values (the rows of the agent's switch table point here) ---- */
extern uint16_t SwitchSkipIDs;                 /* --skipIDs */
extern uint32_t SwitchKrvDebug;                /* --KrvDebug */
extern uint32_t SwitchKrvDebug2;               /* --KrvDebug2 */
extern uint16_t SwitchSkipMetaDataArchive;     /* --skipMetaDataArchive */
extern uint16_t SwitchDoReadAheadDuringOpen;   /* --doReadAheadDuringOpen */
extern uint32_t SwitchReadBufferSize;          /* --ReadBufferSize */
extern uint32_t SwitchReadThreadsPerJob;       /* --ReadThreadsPerJob */
extern uint32_t SwitchReadThreadAllocation;    /* --ReadThreadAllocation */
extern uint32_t SwitchReadAheadThrottle;       /* --ReadAheadThrottle */
extern uint32_t SwitchCacheMemoryThreshold;    /* --CacheMemoryThreshold */
extern uint16_t SwitchCluster;                 /* --Cluster */
extern uint16_t SwitchShowClusterVolumesOnNode;
extern uint32_t SwitchDirQuotaState;           /* --DirQuotaState */
extern uint16_t SwitchCachingMode;             /* --CachingMode */
extern uint16_t SwitchLogWriteBuffers;         /* --logWriteBuffers */
extern uint16_t SwitchEnableQP;                /* --EnableQP */
extern uint16_t SwitchThreadOptimization;
extern uint16_t SwitchThreadPooling;
extern uint16_t SwitchDoNotDemigrate;
extern uint16_t SwitchUseVfsForDravBackup;
extern uint16_t SwitchEnableROrestore;
extern uint16_t SwitchUseTimedWait;
extern uint16_t SwitchVfsACL;
extern uint16_t SwitchVfsQLPACL;
extern uint16_t SwitchVfsJEVACL;
extern char SwitchVornMode[VORN_MODE_SIZE];    /* --vornMode */
extern char SwitchUseCodeset[USE_CODESET_SIZE];/* --useCodeset, "" = locale */
extern uint32_t SwitchSetVFSResourceReadThreadCount;
extern uint16_t SwitchTrusteeOptimization;

/* --vornMode decoded (ignoring case). */
#define VORN_MODE_UNKNOWN 0
#define VORN_MODE_LINUX   1
#define VORN_MODE_TALVEX  2
#define VORN_MODE_DUAL    3
int32_t GetVornMode(void);

/* ---- libraries bound at run time; a null pointer disables its feature ---- */
typedef int32_t (*QLPMapGUIDToDNFn)(const void *guid, char *dn, uint32_t size);
typedef int32_t (*QLPMapDNToGUIDFn)(const char *dn, void *guid);
typedef int32_t (*QLPMapUIDToGUIDFn)(uint32_t uid, void *guid);
typedef int32_t (*QLPServLibFn)(void);
struct QLPApis {
  void *handle;
  QLPMapGUIDToDNFn mapGUIDToDN;
  QLPMapDNToGUIDFn mapDNToGUID;
  QLPMapUIDToGUIDFn mapUIDToGUID;
  QLPServLibFn openServLib;
  QLPServLibFn closeServLib;
};
extern struct QLPApis QLPApi;

#define ACL_SYMBOL_COUNT 19
/* Symbols in binding order: acl_get_file, acl_get_entry, acl_get_tag_type,
 * acl_get_permset, acl_get_qualifier, acl_init, acl_create_entry,
 * acl_set_tag_type, acl_set_permset, acl_set_qualifier, acl_delete_entry,
 * acl_calc_mask, acl_set_file, acl_free, acl_entries, acl_add_perm,
 * acl_delete_perm, acl_dup, acl_get_fd. Callers cast to the ACL library's
 * types. */
struct ACLApis {
  void *handle;
  uint64_t available;
  void *symbols[ACL_SYMBOL_COUNT];
};
extern struct ACLApis ACLApi;
enum ACLSymbol {
  ACL_GET_FILE, ACL_GET_ENTRY, ACL_GET_TAG_TYPE, ACL_GET_PERMSET, ACL_GET_QUALIFIER, ACL_INIT,
  ACL_CREATE_ENTRY, ACL_SET_TAG_TYPE, ACL_SET_PERMSET, ACL_SET_QUALIFIER, ACL_DELETE_ENTRY,
  ACL_CALC_MASK, ACL_SET_FILE, ACL_FREE, ACL_ENTRIES, ACL_ADD_PERM, ACL_DELETE_PERM, ACL_DUP,
  ACL_GET_FD
};

typedef int (*Ext2GetFlagsFn)(const char *name, unsigned long *flags);
typedef int (*Ext2SetFlagsFn)(const char *name, unsigned long flags);
struct Ext2Apis {
  void *handle;
  uint64_t available;
  Ext2GetFlagsFn fgetflags;
  Ext2SetFlagsFn fsetflags;
};
extern struct Ext2Apis Ext2Api;

/* The user-name library writes at most 511 bytes and a terminator into a
 * 512-byte buffer. */
typedef int32_t (*WexUserFDNFn)(const char *user, char *fdn);
typedef int32_t (*WexUserFDNFromUIDFn)(uint32_t uid, char *fdn);
struct WEXApis {
  void *handle;
  uint32_t bound;
  WexUserFDNFn getUserFDN;
  WexUserFDNFromUIDFn getUserFDNfromUID;
  WexUserFDNFromUIDFn getUserFDNfromUIDCacheOnly;
};
extern struct WEXApis WEXApi;

/* The identity translator: only its handle is kept. */
extern void *KUVLibraryHandle;

/* Binding operations of start-up and shutdown. ImportWEXApis binds once,
 * under a mutex, so the connect may call it from any thread. */
void ImportQLPApis(void);
void UnloadQLPApis(void);
void ImportACLApis(void);
void UnloadACLApis(void);
void ImportExt2Apis(void);
void UnloadExt2Apis(void);
void ImportWEXApis(void);
void UnloadWEXApis(void);
void ImportKUVApis(void);
void CloseKUVLibrary(void);
void GetServerTreeName(void);
int32_t CheckLocaleCodeset(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_AGENT_GLOBALS_H_ */
