/* krv_wire_client.h: the client calls that reach agents through the daemon
 * (part of libkrvut).
 *
 * Conventions:
 *  1. Every call returns a 32-bit code: 0, the agent's own code (passed on
 *     unchanged), or one of the transport's codes of krv_wire.h. A call on
 *     a session that broke answers KRV_ERR_LINK_LOST at once.
 *  2. Handles. QZKRConnectToVORN gives a session handle. A connect
 *     operation (QZKRTSConnectToTargetService[Ex]) takes that handle in its
 *     in/out word and, on success, replaces it with a connection handle,
 *     which every other QZKRTS call takes. On failure the word keeps the
 *     session handle, so the caller can try another login.
 *     QZKRTSReleaseTargetService releases the agent's connection, ends the
 *     session and sets the word to 0 (also when it fails);
 *     QZKRReleaseVORN ends a session that never logged in.
 *  3. Null pointers travel as null: the agent sees the same nulls as the
 *     caller passed. Pointers to words are read and written as the agent
 *     does.
 *  4. Out texts need room for the bytes the agent may write: 512 for
 *     resource and target names, 256 for name-space names, 60 for option
 *     texts, 300 for error texts, 64 for the target type and version.
 *  5. Buffers the agent owns (the scan information and data-set names of a
 *     scan) come back as pointers into copies this library keeps per scan;
 *     they stay valid until the next call of the same scan replaces them or
 *     the session ends; never free them. Buffers the agent allocates or
 *     grows (name buffers, length-prefixed strings, position arrays,
 *     QZKRString buffers) follow the agent's rule on the caller's side: a
 *     null pointer gets a new buffer, one too small is freed and replaced,
 *     one large enough is written into; the caller frees them with free()
 *     or QZKRFreeString.
 *  6. A credential (the authentication record: u16 length, then the
 *     bytes) is only ever sent over TLS or the local socket; a session
 *     without either answers KRV_ERR_REFUSED without sending it.
 *  7. The daemon is found at "/var/opt/corvane/krv/pelkd.socket" for this
 *     host (when that socket exists), else on TCP port 413 with TLS. The
 *     daemon's certificate is verified against the file named by the
 *     environment variable KRV_TRUSTED_CERTIFICATE (PEM), else the system's
 *     trust store, and must name the host (or address) connected to;
 *     KRV_CLIENT_CERTIFICATE and KRV_CLIENT_KEY name our own certificate
 *     and key (PEM) for daemons that verify clients.
 *  8. Thread-safe. Calls on one session are carried one at a time; calls on
 *     different sessions run in parallel.
 */
#ifndef INCLUDE_KRV_WIRE_CLIENT_H_
#define INCLUDE_KRV_WIRE_CLIENT_H_

#include <stdint.h>

#include "krv_wire.h"
#include "krvut_codes.h"
#include "krvut_names.h"
#include "krvut_strings.h"

KRVUT_BEGIN_DECLS

/* The agent's records, defined with the agent; they travel whole
 * (KRV_SCAN_CONTROL_SIZE and KRV_SCAN_INFORMATION_SIZE bytes). */
struct ScanControl;
struct ScanInformation;

/* ---- Agents ------------------------------------------------------------ */

/* The agents whose "<host>.<displayName>" matches the pattern ('*' any
 * run, '?' one character, case ignored), in host order, then in each
 * daemon's order. Hosts come from the hosts file (every name of every
 * line, this host's own name first); a pattern whose host part has no
 * wildcard asks that host alone. A host without a reachable daemon is
 * skipped. 0 with a new list in *list (entries: the name, name space 0;
 * possibly empty), released with QZKRFreeNameList;
 * UTIL_ERR_INVALID_PARAMETER or UTIL_ERR_OUT_OF_MEMORY otherwise. */
KRVUT_API uint32_t QZKRListVORNs(const char *pattern, QZKRList **list);
/* Releases a list of this family; null is accepted. 0. */
KRVUT_API uint32_t QZKRFreeNameList(QZKRList *list);

/* Connects to the agent "<host>.<displayName>" (split at the last '.').
 * 0 with a session handle in *connection; a failover code when the daemon
 * cannot be reached or has no such module. */
KRVUT_API uint32_t QZKRConnectToVORN(const char *vornName, uint32_t *connection);
/* Ends the session of the handle and sets *connection to 0; 0, or
 * KRV_ERR_UNKNOWN_CONNECTION for a handle that is not ours. */
KRVUT_API uint32_t QZKRReleaseVORN(uint32_t *connection);

/* ---- Target service (each reaches the agent operation of its name) ---- */

KRVUT_API uint32_t QZKRTSConnectToTargetService(uint32_t *connection, const char *targetName,
                                                const char *userName,
                                                const void *authentication);
KRVUT_API uint32_t QZKRTSConnectToTargetServiceEx(uint32_t *connection, const char *targetName,
                                                  const char *userName,
                                                  const void *authentication,
                                                  int32_t authenticationType);
KRVUT_API uint32_t QZKRTSReleaseTargetService(uint32_t *connection);

KRVUT_API uint32_t QZKRTSScanDataSetBegin(uint32_t connection, const void *resourceNames,
                                          const struct ScanControl *scanControl,
                                          const void *selectionList, uint32_t *sequence,
                                          struct ScanInformation **scanInformation,
                                          void **dataSetNames);
KRVUT_API uint32_t QZKRTSScanNextDataSet(uint32_t connection, uint32_t *sequence,
                                         struct ScanInformation **scanInformation,
                                         void **dataSetNames);
KRVUT_API uint32_t QZKRTSScanDataSetEnd(uint32_t connection, uint32_t *sequence,
                                        struct ScanInformation **scanInformation,
                                        void **dataSetNames);
KRVUT_API uint32_t QZKRTSScanDataSetContinue(uint32_t connection, const void *resourceNames,
                                             const struct ScanControl *scanControl,
                                             const void *selectionList, const void *cursorNames,
                                             uint32_t *sequence,
                                             struct ScanInformation **scanInformation,
                                             void **dataSetNames);
KRVUT_API uint32_t QZKRTSPreScanSize(uint32_t connection, const void *resourceNames,
                                     const void *selectionList, uint64_t *totalSize);
KRVUT_API uint32_t QZKRTSReturnToParent(uint32_t connection, uint32_t *sequence);

KRVUT_API uint32_t QZKRTSOpenDataSetForBackup(uint32_t connection, uint32_t sequence,
                                              uint32_t openMode, uint32_t *handle);
/* Delivers exactly the bytes the agent gave (at most bytesRequested, which
 * may be up to KRV_WIRE_MAX_DATA). */
KRVUT_API uint32_t QZKRTSReadDataSet(uint32_t connection, uint32_t handle,
                                     uint32_t bytesRequested, uint32_t *bytesRead, void *buffer);
KRVUT_API uint32_t QZKRTSCloseDataSet(uint32_t connection, uint32_t handle);
/* A close whose result the caller takes later, so that it travels with the
 * caller's next call (in one send) instead of costing a round trip of its
 * own. The agent sees it before any later call of the session, as a
 * QZKRTSCloseDataSet. KRVSendCloseDataSet answers 0 once the close is on
 * its way, or the code the close answers at once (a broken session, an
 * unknown connection: nothing is owed then). KRVTakeCloseResult answers the
 * result of the oldest close sent so on the connection and not taken yet,
 * sending it and reading its reply now when no call since brought it; 0
 * when none was sent. */
KRVUT_API uint32_t KRVSendCloseDataSet(uint32_t connection, uint32_t handle);
KRVUT_API uint32_t KRVTakeCloseResult(uint32_t connection);
KRVUT_API uint32_t QZKRTSSetArchiveStatus(uint32_t connection, uint32_t handle, uint32_t setFlag,
                                          uint32_t archiveDateAndTime);
KRVUT_API uint32_t QZKRTSDeleteDataSet(uint32_t connection, uint32_t handle);

KRVUT_API uint32_t QZKRTSSetRestoreOptions(uint32_t connection, uint32_t checkCRC,
                                           uint32_t doNotCheckSelection,
                                           const void *selectionList);
KRVUT_API uint32_t QZKRTSOpenDataSetForRestore(uint32_t connection, uint32_t parentHandle,
                                               const void *dataSetNames, uint32_t openMode,
                                               uint32_t *handle);
KRVUT_API uint32_t QZKRTSWriteDataSet(uint32_t connection, uint32_t handle, uint32_t bytes,
                                      const void *buffer);
/* Restore calls sent without waiting, so that a data set's open, its
 * writes and its close (and the close before it) travel in one send; the
 * agent sees them, in order, as the QZKRTS calls of their names. Each
 * answers 0 once the call is on its way, or the code it answers at once.
 * KRVSendOpenDataSetForRestore writes *handle when its result is taken
 * (handle must stay valid until then); the write's bytes are copied at
 * once. A chained write or close goes to the data set the connection's
 * last open (sent so or not) opened; when that open failed it is not made
 * and its result is KRV_ERR_SKIPPED. KRVTakeSentResult answers the result
 * of the oldest call sent so on the connection and not taken yet (reading
 * replies now when none came yet); 0 when none was sent. A daemon without
 * chained calls gets a chained call once the open's reply is read. */
KRVUT_API uint32_t KRVSendOpenDataSetForRestore(uint32_t connection, uint32_t parentHandle,
                                                const void *dataSetNames, uint32_t openMode,
                                                uint32_t *handle);
KRVUT_API uint32_t KRVSendWriteDataSet(uint32_t connection, uint32_t handle, uint32_t bytes,
                                       const void *buffer);
KRVUT_API uint32_t KRVSendChainedWrite(uint32_t connection, uint32_t bytes, const void *buffer);
KRVUT_API uint32_t KRVSendChainedClose(uint32_t connection);
KRVUT_API uint32_t KRVTakeSentResult(uint32_t connection);
/* From now on, once a call on the connection's session answers `code` (0:
 * none), the calls sent without waiting after it are not made: their
 * results are KRV_ERR_SKIPPED, until the next KRVSetStopCode. 0, or
 * KRV_ERR_EMPTY_SLOT when the session cannot (a daemon without chained
 * calls, or a client making every call at once). */
KRVUT_API uint32_t KRVSetStopCode(uint32_t connection, uint32_t code);
KRVUT_API uint32_t QZKRTSIsDataSetExcluded(uint32_t connection, uint32_t isParent,
                                           const void *dataSetNames);
KRVUT_API uint32_t QZKRTSBeginRestoreSession(uint32_t connection);

KRVUT_API uint32_t QZKRTSScanTargetServiceName(uint32_t connection, uint32_t *sequence,
                                               const char *pattern, char *targetName);
KRVUT_API uint32_t QZKRTSScanTargetServiceResource(uint32_t connection, uint32_t *sequence,
                                                   char *resourceName);
KRVUT_API uint32_t QZKRTSScanSupportedNameSpaces(uint32_t connection, uint32_t *sequence,
                                                 const char *resourceName, uint32_t *nameSpace,
                                                 char *nameSpaceName);
KRVUT_API uint32_t QZKRTSBuildResourceList(uint32_t connection);
KRVUT_API uint32_t QZKRTSGetTargetResourceInfo(uint32_t connection, const char *resourceName,
                                               uint16_t *blockSize, uint32_t *totalBlocks,
                                               uint32_t *freeBlocks, uint16_t *reserved16,
                                               uint32_t *reserved1, uint32_t *reserved2,
                                               uint32_t *reserved3, uint32_t *reserved4,
                                               uint32_t *reserved5);
KRVUT_API uint32_t QZKRTSGetTargetResourceInfoEx(uint32_t connection, const char *resourceName,
                                                 uint32_t *length, void *buffer);

KRVUT_API uint32_t QZKRTSGetTargetScanTypeString(uint32_t connection, uint8_t bit, char *text,
                                                 uint32_t *requiredMask, uint32_t *excludedMask);
KRVUT_API uint32_t QZKRTSGetTargetSelectionTypeStr(uint32_t connection, uint8_t selectionType,
                                                   char *excludeText, char *includeText);
KRVUT_API uint32_t QZKRTSGetOpenModeOptionString(uint32_t connection, uint8_t bit, char *text);
KRVUT_API uint32_t QZKRTSGetUnsupportedOptions(uint32_t connection, uint32_t *firstMask,
                                               uint32_t *secondMask);
/* The agent's text of one of its own codes (0xFFFD....). */
KRVUT_API uint32_t QZKRTSConvertVORNError(uint32_t connection, uint32_t code, char *text);
KRVUT_API uint32_t QZKRTSGetTargetServiceType(uint32_t connection, const char *targetName,
                                              char *type, char *version);
KRVUT_API uint32_t QZKRTSGetTargetServiceAPIVersion(uint32_t connection, uint32_t *major,
                                                    uint32_t *minor);
KRVUT_API uint32_t QZKRTSGetTargetServiceApiVersion(uint32_t connection, uint32_t *major,
                                                    uint32_t *minor);
KRVUT_API uint32_t QZKRTSGetSupportedNameTypes(uint32_t connection, uint32_t *types);
/* argument: a u64 for actions 0x1xxxx (null when the action takes none), a
 * terminated text (path, code-set name) for actions 0x2xxxx. */
KRVUT_API uint32_t QZKRTSConfigureTargetService(uint32_t connection, uint32_t action,
                                                const void *argument);

KRVUT_API uint32_t QZKRTSGetNameSpaceTypeInfo(uint32_t connection, uint32_t nameSpace,
                                              uint16_t *reverseOrder,
                                              QZKRString **volumeSeparator,
                                              QZKRString **pathSeparator);
KRVUT_API uint32_t QZKRTSCatDataSetName(uint32_t connection, uint32_t nameSpace,
                                        const char *parent, const char *child,
                                        uint16_t childIsParent, void **result);
KRVUT_API uint32_t QZKRTSParseDataSetName(uint32_t connection, uint32_t nameSpace, char *name,
                                          uint16_t *count, void **namePositions,
                                          void **separatorPositions);
KRVUT_API uint32_t QZKRTSSeparateDataSetName(uint32_t connection, uint32_t nameSpace,
                                             const char *name, void **parent, void **child);
KRVUT_API uint32_t QZKRTSFixDataSetName(uint32_t connection, const char *name,
                                        uint32_t nameSpace, uint16_t parentFlag,
                                        uint16_t wildcardsInLastElement, QZKRString **fixed);
KRVUT_API uint32_t QZKRTSRenameDataSet(uint32_t connection, uint32_t sequence,
                                       uint32_t nameSpace, const char *newName);

/* ---- Lists built from the scanning operations -------------------------- */

/* Target services matching the pattern (ScanTargetServiceName until its
 * end): entries of name space 0. */
KRVUT_API uint32_t QZKRTSListTargetServices(uint32_t connection, const char *pattern,
                                            QZKRList **list);
/* Resources (ScanTargetServiceResource until its end): name space -2. */
KRVUT_API uint32_t QZKRTSListTSResources(uint32_t connection, QZKRList **list);
/* Name spaces of a resource (ScanSupportedNameSpaces until its end): the
 * name-space name with its number as the entry's name space. */
KRVUT_API uint32_t QZKRTSListSupportedNameSpaces(uint32_t connection, const char *resourceName,
                                                 QZKRList **list);

KRVUT_END_DECLS

#endif /* INCLUDE_KRV_WIRE_CLIENT_H_ */
