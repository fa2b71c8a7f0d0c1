/*
 * qlp_client.h: the agent's client of the QLP file server, which runs on the
 * same host and answers for the trustees and inherited rights filters of the
 * volumes it exports, and lists those volumes.
 *
 * Conventions:
 *  1. Every request opens its own connection to the abstract stream socket
 *     "/tmp/.qlpserv" (address length 16), sends one request and reads one
 *     reply; nothing is retried and no connection is kept.
 *  2. Results are 0 for success, -1 for a local failure (socket, peer,
 *     send, receive, framing, time-out, memory, an argument that does not
 *     fit), or the server's non-zero status.
 *  3. Integers on the socket are u32 in the host's byte order.
 *  4. Reply payloads handed to a caller (IPCServRequest, scanQlpTrustees)
 *     and volume items (IPCListVolumes) are sized-allocator blocks: the
 *     caller frees them with MemFree. A payload always carries one zero byte
 *     after its announced length, so XML text can be searched as a string.
 *  5. Every wait on the server is bounded: the whole reply must arrive
 *     within QLP_REPLY_TIMEOUT_MS, a reply may announce at most
 *     QLP_MAX_REPLY_LENGTH bytes, and only a server running as root (or as
 *     the agent's own user) is spoken to.
 *
 * Thread-safety: requests may run on any number of threads at once; the
 * client holds no lock of its own. ActiveRPCCount changes under the counter
 * mutex; the other two counters are relaxed atomic increments.
 */
#ifndef VORN_INCLUDE_QLP_CLIENT_H_
#define VORN_INCLUDE_QLP_CLIENT_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QLP_SOCKET_NAME        "/tmp/.qlpserv"  /* abstract, no terminator */
#define QLP_MAGIC              0xFEDCBA98u
#define QLP_TYPE_RPC           0x55554444u
#define QLP_TYPE_XML           0xDEADBEEFu
#define QLP_RPC_VERSION        1u
#define QLP_VERB_ADD_TRUSTEE   1
#define QLP_VERB_DELETE_TRUSTEE 2
#define QLP_VERB_SCAN_TRUSTEES 3
#define QLP_MAX_VOLUME_NAME    512  /* longer volume names are refused */

#ifndef QLP_REPLY_TIMEOUT_MS
#define QLP_REPLY_TIMEOUT_MS   10000  /* connect, send and the whole reply */
#endif
#ifndef QLP_MAX_REPLY_LENGTH
#define QLP_MAX_REPLY_LENGTH   (16u * 1024u * 1024u)
#endif

struct QLPRequestHeader {
  uint32_t magic;   /* QLP_MAGIC */
  uint32_t type;    /* QLP_TYPE_RPC or QLP_TYPE_XML */
  uint32_t length;  /* payload bytes that follow */
};

struct QLPReplyHeader {
  uint32_t magic;   /* must be QLP_MAGIC */
  uint32_t length;  /* payload bytes that follow */
  uint32_t status;  /* 0 success, else the server's error code */
};

#define QLP_TRUSTEE_RESERVED_SIZE 64
#define QLP_TRUSTEE_NAME_SIZE     1024
#define QLP_TRUSTEE_PATH_SIZE     4100

struct QLPTrusteeRecord {
  uint32_t scanSequence;
  uint32_t rights;
  char reserved[QLP_TRUSTEE_RESERVED_SIZE];
  char trusteeName[QLP_TRUSTEE_NAME_SIZE];
  char path[QLP_TRUSTEE_PATH_SIZE];
};

/* QLPRpcMessage: verb, version, message length, the message, 4 zero bytes. */
struct QLPRpcMessageHead {
  uint32_t verb;
  uint32_t version;
  uint32_t messageLength;
};
#define QLP_RPC_OVERHEAD 16u  /* the head and the 4 reserved bytes */

#define QLP_VOLUME_ITEM_NAME_SIZE  255
#define QLP_VOLUME_ITEM_MOUNT_SIZE 4096

struct QLPVolumeItem {
  char name[QLP_VOLUME_ITEM_NAME_SIZE];         /* NUL-terminated */
  char mountPoint[QLP_VOLUME_ITEM_MOUNT_SIZE];  /* NUL-terminated */
};

typedef struct QLPVolumeItem QLPVolumeItem;
typedef struct QLPTrusteeRecord QLPTrusteeRecord;

/* Request counters; they only feed the counters line. */
extern uint32_t ActiveRPCCount;
extern uint32_t TotalRPCCount;
extern uint32_t FailedRPCCount;

/* ---- Transport ---- */
/* A connected descriptor, or -1. */
int32_t IPCOpen(void);
/* The result of close; -1 for a negative descriptor. */
int32_t IPCClose(int32_t descriptor);
/* 0 when all bytes went out, else -1. */
int32_t IPCSend(int32_t descriptor, uint64_t length, const void *buffer);
int32_t IPCSendHeader(int32_t descriptor, uint32_t type, uint64_t length);
/* 0 with the status, the payload length and the payload (NULL when the
 * length is 0); -1 on a transport or format failure (outputs untouched). */
int32_t ReceiveReply(int32_t descriptor, int32_t *status, uint64_t *length, char **payload);
/* One complete request. The reply payload, when one arrived, goes to the
 * caller also when the result is the server's non-zero status. */
int32_t IPCServRequest(uint32_t type, uint64_t length, const void *payload,
                       uint64_t *replyLength, char **replyPayload);

/* ---- Trustee requests ---- */
int32_t QLPServerRPCTransaction(int32_t verb, int32_t messageLength, const void *message,
                                int32_t *replyLength, char **replyPayload);
int32_t addQlpTrustee(uint64_t rights, const char *volumeName, const char *path,
                      const char *trusteeName);
/* The reply (a u32 not used, a u32 count, then per trustee a u32 rights mask
 * and a NUL-terminated name) goes to the caller on success. */
int32_t scanQlpTrustees(uint64_t scanSequence, const char *volumeName, const char *path,
                        int32_t *replyLength, char **replyPayload);
int32_t deleteQlpTrustee(const char *path, const char *trusteeName);

/* ---- Console (XML) requests ---- */
int32_t IPCViewIRM(const char *volumeName, const char *path, uint64_t *rights, void *unused);
int32_t IPCModifyIRM(const char *volumeName, const char *path, uint64_t rights, void *unused);
/* items: an array of *count pointers (non-zero capacity). On success *count
 * holds the number of items filled (sized-allocator blocks the caller
 * frees); on failure no item stays allocated and *count is unchanged. */
int32_t IPCListVolumes(QLPVolumeItem **items, uint32_t *count);
/* The request text in a new sized-allocator block (not terminated in the
 * length; a terminator follows), or NULL. Volume and path are escaped for
 * XML ('&', '<', '>'). */
char *BuildViewIRMRequest(const char *volumeName, const char *path, uint64_t *textLength);
char *BuildModifyIRMRequest(const char *volumeName, const char *path, uint64_t rights,
                            uint64_t *textLength);
/* 0 with the rights and the offset after the filter element, or -1. */
int32_t ReadInheritedRightsReply(char *reply, uint64_t length, uint64_t *offset,
                                 uint64_t *rights);
/* "SRWECMAF" with a blank for each clear bit; returns buffer (9 bytes). */
char *FormatTrusteeRights(char *buffer, uint32_t rights);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(QLPRequestHeader) == 12);
static_assert(sizeof(QLPReplyHeader) == 12);
static_assert(offsetof(QLPReplyHeader, status) == 8);
static_assert(offsetof(QLPTrusteeRecord, reserved) == 8);
static_assert(offsetof(QLPTrusteeRecord, trusteeName) == 72);
static_assert(offsetof(QLPTrusteeRecord, path) == 1096);
static_assert(sizeof(QLPTrusteeRecord) == 5196);
static_assert(sizeof(QLPRpcMessageHead) == 12);
static_assert(offsetof(QLPVolumeItem, mountPoint) == 255);
static_assert(sizeof(QLPVolumeItem) == 4351);
#endif

#endif  /* VORN_INCLUDE_QLP_CLIENT_H_ */
