/* pelk_daemon.h: the daemon pelkd's switch variables, state and core calls
 * that libpelk keeps for it. The daemon's switch handlers fill the
 * variables; the transport (listeners, TLS, sessions) reads them when
 * InitializePELK and InitPelkSslServer run.
 *
 * Conventions:
 *  1. Text variables are NUL-terminated within their size; each switch
 *     handler forces a terminator at the last byte before it looks at one.
 *  2. Boolean switch variables are 16-bit words (the option library stores
 *     1, or 0 through the generated "--no" form).
 *  3. Calls return a 32-bit code from pelk_codes.h (0 = success) unless a
 *     comment says otherwise; no call throws.
 *  4. Thread-safety: the variables are written by the main thread during
 *     start-up only, before InitializePELK, and are read-only afterwards
 *     (except gSigInt, which a signal handler sets, and pelkState, which
 *     only the switch handlers change). The core calls below are made from
 *     the daemon's main thread.
 */
#ifndef INCLUDE_PELK_DAEMON_H_
#define INCLUDE_PELK_DAEMON_H_

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <assert.h>
#endif

#include "pelk.h"
#include "pelk_module.h"

#ifdef __cplusplus
extern "C" {
#endif

struct CmdLineHandlerParams; /* of the option library (cmdline.h) */

/* ---- Sizes of the switch buffers ---------------------------------------- */

#define PELK_SWITCH_WORD_SIZE   64    /* key types, TLS version, encryption mode */
#define PELK_SWITCH_PATH_SIZE   4096  /* key and certificate files */
#define PELK_SWITCH_TEXT_SIZE   2048  /* --autoload, --priority */
#define PELK_IP_TEXT_SIZE       256   /* --ip */
#define PELK_MAX_AUTOLOADS      12
#define PELK_PASSPHRASE_SIZE    1024

/* ---- Switch variables of the daemon -------------------------------------- */

/* --dataencryption: "optional" (default) or "mandatory" (plain sessions
 * refused). */
extern char cmdLnDataEncryption[PELK_SWITCH_WORD_SIZE];
/* --ip as given ("default" or empty: the primary address). The address the
 * listener binds is ipAddr (pelk.h): empty for the primary address. */
extern char cmdLnIPAddr[PELK_IP_TEXT_SIZE];
/* Scratch buffer of --autoload; the collected strings are below. */
extern char cmdLnModStr[PELK_SWITCH_TEXT_SIZE];
/* TLS key and certificate: types "pem" (default) or "der", and file paths
 * (an empty path: none given). */
extern char cmdLnPublicKeyType[PELK_SWITCH_WORD_SIZE];
extern char cmdLnPublicKey[PELK_SWITCH_PATH_SIZE];
extern char cmdLnPrivateKeyType[PELK_SWITCH_WORD_SIZE];
extern char cmdLnPrivateKey[PELK_SWITCH_PATH_SIZE];
/* --trustedcertificate(type): the certificate peers are verified with. */
extern char cmdLnTrustedCertificateType[PELK_SWITCH_WORD_SIZE];
extern char cmdLnTrustedCertificate[PELK_SWITCH_PATH_SIZE];
/* --tlsversion: the lowest TLS version accepted, "tlsv1_3" (default) or
 * "tlsv1_2". */
extern char cmdLnTlsVersion[PELK_SWITCH_WORD_SIZE];
/* --priority as given. */
extern char cmdLnPriorityStr[PELK_SWITCH_TEXT_SIZE];
/* --legacyconnections: 1 (default) accepts the older connect request. */
extern uint16_t cmdLnOldProtocol;
/* --slprefreshtime: minutes between re-advertisements (default 65535). */
extern uint32_t slpAdvertTimeInMins;
/* Non-zero in pelkd (InitializeCommandLine's argument). */
extern int32_t isDaemon;

/* Pass phrase of the TLS private key (--promptsslpasswd). Wiped by the
 * daemon after InitPelkSslServer. */
extern char privateKeyPasswd[PELK_PASSPHRASE_SIZE];

/* ---- Data requester state ------------------------------------------------ */

/* --slp, --hosts, --uds (16-bit Booleans). */
extern uint16_t slpEnabled;
extern uint16_t hostsEnabled;
extern uint16_t useUDS;

/* pelkState: bit 0 SLP advertisement on; bits 1-3 the SLP priority (1 =
 * first, 0 = none yet); bit 4 hosts-file lookup on; bits 5-7 the hosts
 * priority. */
#define PELK_STATE_SLP_ON          0x01u
#define PELK_STATE_SLP_PRIO_SHIFT  1
#define PELK_STATE_HOSTS_ON        0x10u
#define PELK_STATE_HOSTS_PRIO_SHIFT 5
#define PELK_STATE_PRIO_MASK       0x7u
#define PELK_STATE_DEFAULT         0x53u
extern uint32_t pelkState;

/* The --autoload strings (module name, blank, options), in the order
 * given; each is malloc'd and freed by the daemon once loaded. */
extern int32_t iNoOfAutoLoads;
extern char *cmdLnAutoLoadStrs[PELK_MAX_AUTOLOADS];

/* Termination request (SIGINT, SIGTERM); set by the daemon's signal
 * handler, acted on by its request loop. */
extern volatile uint64_t gSigInt;

/* The default resource the daemon joins (PELKResourceRecord layout: tag
 * PELK_RESOURCE_TARGET_ARRIVED, the primary address text, "TCP" kind 4 with
 * the IPv4 address, and with --uds "UDS" kind 0). Null until the daemon
 * builds it; owned by the daemon. */
extern PELKResourceRecord *defResource;

/* The data requester record. Only these fields are part of the contract:
 * the responder handle at byte 8 (what w32pelk_RegisterSvcTypes takes) and
 * the record's mutex at byte 32 (held around ProcessJoinEvent). */
typedef struct PELKResponder {
  uint32_t tag;             /* PELK_RESPONDER_TAG */
  uint32_t serviceTypes;    /* what w32pelk_RegisterSvcTypes registered; 0 = none */
} PELKResponder;
#define PELK_RESPONDER_TAG 0x52534550u /* "PESR" */

typedef struct PELKDataRequester {
  uint32_t tag;                 /* PELK_REQUESTER_TAG while the record is live */
  uint32_t flags;               /* bit 0: the default resource is joined */
  PELKResponder *responder;     /* byte 8 */
  uint8_t reserved1[16];
  pthread_mutex_t mutex;        /* byte 32 */
  PELKResourceRecord joined;    /* copy of the joined default resource */
  uint8_t reserved2[3];
} PELKDataRequester;
#define PELK_REQUESTER_TAG 0x4B4C4550u /* "PELK" */
#ifdef __cplusplus
static_assert(offsetof(PELKDataRequester, responder) == 8, "PELKDataRequester.responder");
static_assert(offsetof(PELKDataRequester, mutex) == 32, "PELKDataRequester.mutex");
#endif

/* The data requester record of this process; null after W32pelk_Delete. */
extern PELKDataRequester *pelk;

/* ---- Core calls ------------------------------------------------------------ */

/* Registers the responder's service types (types: 1, the agent service).
 * 0, or PELK_ERR_INVALID_PARAMETER for a null or foreign handle or types 0. */
uint32_t w32pelk_RegisterSvcTypes(PELKResponder *responder, uint32_t types);

/* Joins a resource record (reserved 0): checks its tag (0x567C430F) and
 * transport count (at most 8) and keeps a copy the listeners and the list
 * answer read. The caller holds pelk->mutex. 0, or
 * PELK_ERR_INVALID_PARAMETER. */
uint32_t ProcessJoinEvent(uint32_t reserved, const PELKResourceRecord *resource);

/* The joined default resource into *resource. 0, or PELK_ERR_ENTRY_NOT_FOUND
 * before a join. Thread-safe. */
uint32_t PELKGetJoinedResource(PELKResourceRecord *resource);

/* Removes the data requester record: forgets the join and the
 * registration; pelk becomes null. 0; PELK_ERR_INVALID_PARAMETER for a
 * record that is not this process's. */
uint32_t W32pelk_Delete(PELKDataRequester *record);

/* Ends the daemon: stops the transport (every session released), shuts
 * every loaded agent down (VORNShutdown, library closed), removes the
 * queue, the shared data, the pid file and the local socket, closes the
 * log and the debug output and exits with status & 0xFF. Never returns. */
void LNX_SigTermHandler(int32_t status) __attribute__((noreturn));

/* ---- Discovery priorities -------------------------------------------------- */

/* pelkState := 0x53 (SLP on with priority 1, hosts on with priority 2). */
void SetDefaultPriorities(void);
/* Gives each method that is on and has no priority the next free one, SLP
 * first. */
void SetPriorities(void);
/* Debug traces of the two priority fields. */
void PrintPriorities(void);

/* ---- Switch handlers of libpelk (option library handlers) ----------------- */

/* --priority: clears both priority fields, then numbers the methods named
 * in the comma-separated value ("slp", "hosts", any case) in order, then
 * SetPriorities. */
char *CmdLnPriority(struct CmdLineHandlerParams *params);
/* --krvdebug, --krvdebug2: take the stored value into the debug masks. */
char *CmdLnSetKrvDebug(struct CmdLineHandlerParams *params);
char *CmdLnSetKrvDebug2(struct CmdLineHandlerParams *params);
/* --debugfilename: terminates krvdebugfile and applies it. */
char *CmdLnSetDbgFile(struct CmdLineHandlerParams *params);
/* --promptsslpasswd: asks for the private key's pass phrase on the
 * terminal (echo off) into privateKeyPasswd. Stops switch processing when
 * no terminal can be read. */
char *GetPrivateKeyPasswd(struct CmdLineHandlerParams *params);

/* Overwrites privateKeyPasswd over its current length, first with zero
 * bytes, then with 'x', and terminates it. */
void PELKWipePassphrase(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* INCLUDE_PELK_DAEMON_H_ */
