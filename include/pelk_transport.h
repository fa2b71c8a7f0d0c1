/* pelk_transport.h: the daemon side of the transport between clients and
 * the agents pelkd hosts (listeners, TLS, sessions, dispatch).
 *
 * Conventions:
 *  1. Every call returns a 32-bit code (0 = success) and never throws.
 *  2. The listeners read the daemon's switch variables (pelk_daemon.h) when
 *     InitializePELK and InitPelkSslServer run; later changes need a
 *     restart.
 *  3. Thread-safety: InitializePELK, InitPelkSslServer, DeinitPelkSslServer
 *     and PELKTransportShutdown are called from the daemon's main thread;
 *     readvertiseTargets and PELKTransportStopModule may be called from any
 *     thread (never from a signal handler).
 */
#ifndef INCLUDE_PELK_TRANSPORT_H_
#define INCLUDE_PELK_TRANSPORT_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The TCP port of the daemon's listener. */
#define PELK_TRANSPORT_PORT 413
/* The local socket of the daemon (root-owned, mode 0600). */
#define PELK_TRANSPORT_SOCKET_PATH "/var/opt/corvane/krv/pelkd.socket"

/* Starts the transport's session machinery and the local socket listener
 * (with --uds). The TCP listener starts in InitPelkSslServer, once TLS is
 * set up, so no TCP session is accepted before the daemon knows whether it
 * must speak TLS. 0, or a non-zero code when a listener cannot start. */
uint32_t InitializePELK(void);

/* Loads the key and certificate of the switches (PEM or DER), the lowest
 * TLS version, the trusted certificate used to verify peers, and starts the
 * TCP listener on --ip (default: the primary address), port 413. The pass
 * phrase in privateKeyPasswd is wiped after use. 0, or non-zero when the
 * keys cannot be loaded or the listener cannot bind. */
uint32_t InitPelkSslServer(void);

/* Stops the TCP listener and frees the TLS context. Safe to call more than
 * once and without a prior InitPelkSslServer. 0. */
uint32_t DeinitPelkSslServer(void);

/* Refreshes the answer the daemon gives to a list request (the module
 * display names registered now). 0. */
uint32_t readvertiseTargets(void);

/* Stops dispatch to the module of that module name (ignoring case): new
 * sessions and new calls to it are refused with a failover code, and the
 * call waits until no call is inside the module any more. 0, or
 * PELK_ERR_INVALID_PARAMETER for a null name. A name not registered is not
 * an error. */
uint32_t PELKTransportStopModule(const char *moduleName);

/* Lifts a PELKTransportStopModule: the daemon calls it once the unload is
 * done (the records are retracted by then) or has failed (the module stays
 * loaded and is served again). 0, or PELK_ERR_INVALID_PARAMETER. */
uint32_t PELKTransportResumeModule(const char *moduleName);

/* Ends every session (each session's connections are released through the
 * agent), stops all listeners and removes the local socket. 0. */
uint32_t PELKTransportShutdown(void);

/* ---- Listeners by parts (InitializePELK and InitPelkSslServer use these
 * with the daemon's switches; tests use them with private paths and
 * ports) ---------------------------------------------------------------- */

/* TLS material of the TCP listener. Types: non-zero = DER, 0 = PEM. */
typedef struct PELKTransportTls {
  const char *certificateFile;
  int32_t certificateDer;
  const char *privateKeyFile;
  int32_t privateKeyDer;
  const char *passphrase;      /* null when the key is not encrypted */
  const char *lowestVersion;   /* "tlsv1_2" or "tlsv1_3"; anything else: 1.3 */
  const char *trustedFile;     /* null or empty: clients need no certificate */
  int32_t trustedDer;
} PELKTransportTls;

/* Listens on the local socket at path: any leftover socket there is
 * removed (nothing else is), the socket is created owned by root with mode
 * 0600, and every peer's credentials must show uid 0. 0; PELK_ERR_IO when
 * the socket cannot be made; PELK_ERR_INVALID_PARAMETER for a null or too
 * long path or a local listener already running. */
uint32_t PELKTransportListenLocal(const char *path);

/* Listens on TCP at the dotted IPv4 address and port (0: a free port; the
 * port bound goes to *boundPort when it is not null). With tls, sessions
 * speak TLS; without, they are plain and never carry a credential, and
 * mandatory refuses them. 0; PELK_ERR_IO (bind failed), PELK_ERR_REFUSED
 * (TLS material unusable), PELK_ERR_INVALID_PARAMETER (bad address,
 * listener already running). */
uint32_t PELKTransportListenTcp(const char *address, uint16_t port, const PELKTransportTls *tls,
                                int32_t mandatory, uint16_t *boundPort);

/* Stops the TCP listener and frees its TLS context; sessions already
 * accepted run on. Safe without a listener. 0. */
uint32_t PELKTransportStopTcp(void);

/* Offers (non-zero) or withholds the older connect operation, slot 0.
 * Offered by default. */
void PELKTransportSetLegacyConnect(int32_t offered);

/* The highest wire version the daemon speaks to sessions accepted from now
 * on (krv_wire.h): 1 answers as a daemon without streamed reads (a bind
 * of version 2 is refused as unknown), 2 as one without chained calls;
 * the default is KRV_WIRE_VERSION. */
void PELKTransportSetWireVersion(uint32_t highest);

/* The largest window of streamed-read bytes a version-2 session may hold
 * unconfirmed (at most KRV_WIRE_MAX_WINDOW); 0 declines streamed reads
 * (such sessions go call by call). Default PELK_TRANSPORT_STREAM_WINDOW. */
#define PELK_TRANSPORT_STREAM_WINDOW (4u * 1024u * 1024u)
void PELKTransportSetStreamWindow(uint32_t bytes);

/* Offers (non-zero, the default) or declines chained calls to version-3
 * sessions accepted from now on; declined, they go as version 2 does. */
void PELKTransportSetChainedCalls(int32_t offered);

/* Sessions being served now. */
uint32_t PELKTransportSessionCount(void);

/* Bounds on what clients that have not logged in may hold. A client past
 * maxSessions, or past maxSessionsPerPeer from one TCP address, is answered
 * KRV_ERR_REFUSED ("no more sessions"); a session that has not bound within
 * bindSeconds of its accept (TCP: negotiation and TLS handshake included),
 * or not logged in within loginSeconds of its bind, is ended. A session
 * waiting for its client holds no thread. */
typedef struct PELKTransportLimits {
  uint32_t bindSeconds;         /* default 60 */
  uint32_t loginSeconds;        /* default 60 */
  uint32_t maxSessions;         /* default 1024 */
  uint32_t maxSessionsPerPeer;  /* default 256; local sessions (root) are not counted */
} PELKTransportLimits;

/* The limits in force. */
void PELKTransportGetLimits(PELKTransportLimits *limits);
/* Sets the limits; a field of 0 restores its default. Sessions admitted
 * before keep the deadlines they have. */
void PELKTransportSetLimits(const PELKTransportLimits *limits);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* INCLUDE_PELK_TRANSPORT_H_ */
