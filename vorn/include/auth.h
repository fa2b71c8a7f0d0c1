/*
 * auth.h: who may connect, and who the connected user is.
 *
 * Holds the run-time binding of PAM, the login check of an engine's user
 * (password through PAM service "vornfs" or against the password and shadow
 * files; a principal of the authentication store through PAM only), the PAM
 * transaction kept for each connection, the first contact of a new user with
 * the DRAV file system, the reentrant user and group look-ups, and the
 * tree-to-tree name-mapping hook the restore path consults.
 *
 * Conventions:
 *  1. Results are 0 or a VORNError code unless a comment says otherwise.
 *  2. The core functions take what they need and fill out-parameters; the
 *     CONN_* forms below read and write the Connection record and only
 *     forward to them.
 *  3. A credential arrives as a record: a u16 byte count (host order, no
 *     alignment required) followed by that many bytes, not terminated. The
 *     agent copies it into a terminated text, and every copy it makes is
 *     wiped (explicit_bzero) before it is freed, on every path. No
 *     credential ever reaches the debug log.
 *  4. Memory handed to callers (user names, look-up buffers) comes from the
 *     sized allocator: free it with MemFree.
 *
 * Thread-safety: BindPAM, UnbindPAM, InitTreetoTreeMigration and
 * DestroyTreetoTreeMigration belong to start-up and shutdown. Everything else
 * may run on any number of threads at once: pam_authenticate runs under
 * "VORN Resource List Lock" (so PAM modules never authenticate in parallel),
 * the DRAV first contact takes that lock and then "File System Access Lock",
 * and the hook state is read and changed under "MapTreetoTree Mutex".
 */
#ifndef VORN_INCLUDE_AUTH_H_
#define VORN_INCLUDE_AUTH_H_

#include <grp.h>
#include <pwd.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include "tracked_lock.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AUTH_PAM_SERVICE        "vornfs"
#define AUTH_PAM_CONFIG_PATH    "/etc/pam.d/vornfs"
#define AUTH_PAM_LIBRARY        "libpam.so.0"
#define AUTH_PRINCIPAL_NAME     "HaskPrincipal"
#define AUTH_KIND_PASSWORD      1
#define AUTH_KIND_PRINCIPAL     5

/* Look-up buffers grow from the size the system recommends to 8,192 bytes
 * and then by doubling up to this size, so that groups with long member
 * lists still resolve. */
#define AUTH_LOOKUP_BUFFER_FIRST_GROWTH 8192u
#define AUTH_LOOKUP_BUFFER_MAX          (1024u * 1024u)

/* ---- PAM binding (process-wide) ---- */

struct pam_handle;
struct pam_conv;
struct pam_message;
struct pam_response;

/* The eight entry points, typed as libpam declares them. PAM is in use
 * exactly when `library` is not NULL; then every pointer is set. */
struct VornPamBinding {
  void *library;
  int (*pam_start)(const char *service, const char *user, const struct pam_conv *conv,
                   struct pam_handle **handle);
  int (*pam_end)(struct pam_handle *handle, int status);
  int (*pam_acct_mgmt)(struct pam_handle *handle, int flags);
  int (*pam_authenticate)(struct pam_handle *handle, int flags);
  int (*pam_setcred)(struct pam_handle *handle, int flags);
  int (*pam_open_session)(struct pam_handle *handle, int flags);
  int (*pam_close_session)(struct pam_handle *handle, int flags);
  int (*pam_get_item)(const struct pam_handle *handle, int itemType, const void **item);
};
extern struct VornPamBinding VornPam;

/* Binds PAM when AUTH_PAM_CONFIG_PATH exists and AUTH_PAM_LIBRARY and its
 * eight entry points resolve; otherwise PAM stays unbound and logins use the
 * password and shadow files. Nothing happens while PAM is bound. Reports
 * nothing. */
void BindPAM(void);
/* BindPAM with another configuration file and library: 0 bound (or already
 * bound), 1 the file is missing, 2 the library or an entry point is missing
 * (the library is closed again). */
int32_t BindPAMFrom(const char *configPath, const char *libraryName);
/* Unloads the library and forgets the entry points. */
void UnbindPAM(void);
/* 1 while PAM is bound, else 0. */
int32_t IsPAMBound(void);

/* ---- PAM conversation and transaction ---- */

/* The application data of the agent's PAM conversation: the credential text
 * (a sized-allocator block) while authentication runs, NULL after it, so a
 * later prompt gets no credential. Owned by the transaction; freed, wiped,
 * when the transaction ends. */
struct VornPamConversation {
  char *credential;
  uint32_t length;   /* bytes of the text, terminator not counted */
  uint32_t reserved;
};

/* The conversation: each prompt (PAM_PROMPT_ECHO_OFF, PAM_PROMPT_ECHO_ON)
 * gets a copy of the credential, each error or information text a response
 * "no" (its text goes to the debug log under KrvDebug 0x100000). Responses
 * are made with malloc, as PAM frees them. Answers PAM_SUCCESS with the
 * array stored in *responses, or PAM_CONV_ERR (19) with nothing stored and
 * everything it made wiped and freed: a count outside 1..PAM_MAX_NUM_MSG, a
 * missing argument, a prompt while no credential is held, an unknown style,
 * or no memory. `appData` is a struct VornPamConversation. */
int vorn_pam_convfn(int messageCount, const struct pam_message **messages,
                    struct pam_response **responses, void *appData);

/* Starts a transaction of service "vornfs" for the user, authenticates it
 * (under "VORN Resource List Lock"), checks the account (a required new
 * password is accepted), establishes credentials and opens the session.
 * 0 with the open transaction in *pamHandle, or VORN_ERR_LOGIN_DENIED with
 * NULL there (the transaction has been ended). Every byte of `password` up
 * to its terminator is set to 0 before the call returns, on every path.
 * VORN_ERR_LOGIN_DENIED also while PAM is unbound or an argument is NULL. */
uint32_t OpenPAMSession(void **pamHandle, char *password, const char *userName);
/* Closes the session, deletes the credentials and ends the transaction
 * (failures are traced), then frees the conversation data. NULL does
 * nothing. Always 0. */
uint32_t ClosePAMTransaction(void *pamHandle);

/* ---- Login check ---- */

/* Who the user is, as a successful login leaves it. */
struct AuthLogin {
  void *pamHandle;     /* the open PAM transaction, or NULL without PAM */
  char *userName;      /* login name as the password database gives it */
  uint32_t userId;     /* the user's id */
  uint32_t fsUserId;   /* the same id, for the identity switch */
  uint32_t fsGroupId;  /* the user's primary group */
  uint32_t reserved;
};

/* Checks the login of `userName` with the credential record for the kind:
 *  - kind 1: the name is resolved in the password database (unchanged;
 *    else ".cn=alice.o=org" style names reduced to "alice"; else that text
 *    moved from UTF-8 to the server's code set), then the credential is
 *    checked through PAM for the resolved name, or, while PAM is unbound,
 *    against the resolved user's shadow entry with crypt (a locked or
 *    unusable hash, an expired account or an aged password refuses);
 *  - kind 5: the user name must be "HaskPrincipal"; PAM checks the
 *    credential and names the user (separator ","); refused without PAM.
 * Results: 0 with *login filled (the caller owns pamHandle and userName);
 * VORN_ERR_OPTION_NOT_SUPPORTED another kind; VORN_ERR_INVALID_PARAMETER
 * kind 5 with another name, or a NULL argument; VORN_ERR_OUT_OF_MEMORY;
 * VORN_ERR_LOGIN_DENIED (refused, unknown user, a credential holding a NUL
 * byte); VORN_ERR_INTERNAL the supplementary groups cannot be dropped; a
 * conversion code of the name. On failure *login is zeroed and nothing
 * stays open. An unknown user costs the same work as a wrong credential
 * (a PAM authentication, or a crypt of the system's default method).
 * Also drops the process's supplementary groups and makes the DRAV file
 * system meet the user (AUTH_InitDRAVFSAccess; its result does not count). */
uint32_t AUTH_ValidateLogin(const void *credential, const char *userName, int32_t kind,
                            struct AuthLogin *login);
/* Frees what a successful AUTH_ValidateLogin left in *login (closes the PAM
 * transaction, frees the name) and zeroes it. NULL does nothing. */
void AUTH_ReleaseLogin(struct AuthLogin *login);

/* The first contact of a user with the DRAV file system: under "VORN
 * Resource List Lock" and "File System Access Lock", with the thread's
 * file-system user id switched to fsUserId, reads the status of the first
 * DRAV volume's mount point and of DravAdminMountPoint. 0 (also when there
 * is no DRAV volume), or VORN_ERR_INTERNAL when a lock or an id switch
 * fails. */
uint32_t AUTH_InitDRAVFSAccess(uint32_t fsUserId);
/* The status call the first contact uses; NULL puts stat back. The DRAV
 * layer installs the call that reaches its management paths. */
typedef int (*AuthStatFunction)(const char *path, struct stat *status);
void AUTH_SetDravStatFunction(AuthStatFunction function);

/* ---- Reentrant user and group look-ups ---- */

/* Fill `entry` for the id using the caller's buffer. When *buffer is NULL a
 * buffer of the recommended size is allocated (MemAlloc) and stored with its
 * size; a buffer that is too small is replaced by a larger one (first 8,192
 * bytes, then doubling up to AUTH_LOOKUP_BUFFER_MAX). The buffer stays with
 * the caller for later calls and must come from MemAlloc. 0 found; -1 not
 * found, a look-up error, no memory (size then 0) or the entry still does
 * not fit. */
int32_t GetPasswdByUid(uint32_t userId, struct passwd *entry, char **buffer, uint32_t *size);
int32_t GetGroupByGid(uint32_t groupId, struct group *entry, char **buffer, uint32_t *size);
/* The same by name: 0 found, 1 not found or a look-up error, -1 no memory. */
int32_t GetPasswdByName(const char *name, struct passwd *entry, char **buffer, uint32_t *size);

/* ---- Tree-to-tree name-mapping hook (process-wide) ---- */

/* Maps a name (byte string) into a 512-byte output; 0 on success. */
typedef int32_t (*TreetoTreeMapFunction)(const char *name, char *output);
/* Ends the mapping; its result is DeInitTreetoTreeMigration's. */
typedef int32_t (*TreetoTreeEndFunction)(int32_t reserved);

struct TreetoTreeMigrationState {
  TreetoTreeMapFunction fptrMapTreeFDNtoTreeFDN;  /* NULL: no mapping */
  TreetoTreeEndFunction fptrEndTreeFDNMapping;
  int32_t referenceCount;  /* the mapping is active while above 0 */
  uint32_t useUTF8;        /* 1: names go to the hook in UTF-8 */
  TrackedMutex *lock;      /* "MapTreetoTree Mutex"; NULL while down */
  void *library;           /* the hook's library, or NULL */
};
extern struct TreetoTreeMigrationState TreetoTreeMigration;

/* Resets the state (no hook, count 0, UTF-8) and creates its lock: 0 or -1. */
int32_t InitTreetoTreeMigration(void);
/* Under the lock: a count above 0 is lowered; when it reaches 0, or with
 * force, the end function (when there is one) is called with 0 and its
 * result answered, both functions are forgotten, the count set to 0 and the
 * hook library closed. A count of 0 without force does nothing. 0 while the
 * lock does not exist or the lock fails. */
int32_t DeInitTreetoTreeMigration(int32_t force);
/* DeInitTreetoTreeMigration with force, then destroys the lock. */
void DestroyTreetoTreeMigration(void);

/* ---- Connection forms ---- */

struct Connection;
/* AUTH_ValidateLogin for the connect: credential record, user name, kind;
 * on success fills pamHandle, userId, fsUserId, fsGroupId and userName. An
 * exit trace "CONN_ValidateAuthentication" ends every path. */
uint32_t CONN_ValidateAuthentication(struct Connection *connection, const void *credential,
                                     const char *userName, int32_t kind);
/* ClosePAMTransaction of the connection's pamHandle (left as it is: the
 * connection is being deleted). Always 0. */
uint32_t ClosePAMSession(struct Connection *connection);
/* AUTH_InitDRAVFSAccess with the connection's fsUserId. */
uint32_t InitDRAVFSConnection(struct Connection *connection);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(VornPamBinding) == 9 * sizeof(void *));
static_assert(sizeof(VornPamConversation) == 16);
static_assert(offsetof(VornPamConversation, length) == 8);
static_assert(sizeof(AuthLogin) == 32);
static_assert(offsetof(AuthLogin, userName) == 8);
static_assert(offsetof(AuthLogin, userId) == 16);
static_assert(offsetof(AuthLogin, fsUserId) == 20);
static_assert(offsetof(AuthLogin, fsGroupId) == 24);
static_assert(offsetof(TreetoTreeMigrationState, referenceCount) == 16);
static_assert(offsetof(TreetoTreeMigrationState, lock) == 24);
static_assert(sizeof(TreetoTreeMigrationState) == 40);
#endif

#endif  /* VORN_INCLUDE_AUTH_H_ */
