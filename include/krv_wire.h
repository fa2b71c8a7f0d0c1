/* krv_wire.h: what the transport's two ends share: the frame layout, the
 * transport's own result codes and the sizes of the fixed records that
 * travel between clients and the daemon.
 *
 * Conventions:
 *  1. Every word on the wire is little-endian, whatever the host.
 *  2. A frame is a 12-byte header followed by `length` payload bytes. One
 *     request frame and one reply frame per call; the reply carries the
 *     same slot number and the call's 32-bit result. Replies come in the
 *     order of the requests; a client may send a request before the reply
 *     to its last one arrived.
 *  3. Every length inside a payload is checked against the bytes the frame
 *     holds before it is used; a frame whose header declares more than
 *     KRV_WIRE_MAX_PAYLOAD bytes ends the session.
 *  4. Versions. The bind names the version the client speaks. Version 1:
 *     call by call, nothing else. Version 2 adds streamed reads: after a
 *     successful open for backup the daemon goes on reading the data set
 *     (reads of the agreed size, within the agreed window of unconfirmed
 *     bytes) and sends each read's outputs as a KRV_FRAME_STREAM frame,
 *     until a read returns fewer bytes than asked or fails, or the client
 *     sends a call (which stops the stream for good: every stream frame
 *     sent before the daemon read that call precedes its reply). A daemon
 *     of version 1 answers a bind of version 2 KRV_ERR_BAD_REQUEST and
 *     waits for another bind, so a client then binds again with version 1.
 *     Version 3 adds chained calls (KRV_FRAME_CALL_CHAINED): a call whose
 *     data-set handle is the one the session's last open gave, so a client
 *     can send an open and the calls on its data set in one send without
 *     waiting for the handle. A daemon of version 2 refuses a bind of
 *     version 3 as unknown; the client then binds with 2, then with 1.
 */
#ifndef INCLUDE_KRV_WIRE_H_
#define INCLUDE_KRV_WIRE_H_

#include <stdint.h>

/* Frame header (12 bytes, little-endian):
 *   offset 0  u32 length   payload bytes after the header
 *   offset 4  u16 type     KRV_FRAME_*
 *   offset 6  u16 slot     operation slot (calls), else 0
 *   offset 8  u32 result   the call's result in replies; in requests 0, or
 *                          (version 2) the stream credit of KRV_FRAME_CREDIT */
#define KRV_WIRE_HEADER_SIZE 12u
/* Data bytes one read or write may carry; frames hold at least this much
 * besides the arguments. */
#define KRV_WIRE_MAX_DATA (1024u * 1024u)
#define KRV_WIRE_MAX_PAYLOAD (KRV_WIRE_MAX_DATA + 65536u)
/* The highest version this side speaks, and the call-by-call one. */
#define KRV_WIRE_VERSION 3u
#define KRV_WIRE_VERSION_CALLS 1u
/* Largest stream window a version-2 session may ask for. */
#define KRV_WIRE_MAX_WINDOW (16u * 1024u * 1024u)

#define KRV_FRAME_CALL        1  /* request: encoded arguments of one operation */
#define KRV_FRAME_CALL_REPLY  2  /* reply: the outputs of that operation */
#define KRV_FRAME_BIND        3  /* request: u32 version, text display name;
                                    version 2 and 3 also u32 read size, u32 window */
#define KRV_FRAME_BIND_REPLY  4  /* reply: u32 session flags (KRV_SESSION_*);
                                    version 2 and 3 also u32 read size, u32 window
                                    agreed (both 0: no streamed reads) */
#define KRV_FRAME_LIST        5  /* request: u32 version */
#define KRV_FRAME_LIST_REPLY  6  /* reply: u32 count, then that many texts */
/* Version 2. A stream frame: slot 10, result = the read's result; payload
 * u32 connection, u32 data-set handle, then the read's outputs as a reply
 * to that read carries them (u32 count, u32 byte count, bytes; nothing when
 * the read never reached the agent). */
#define KRV_FRAME_STREAM      7
/* Version 2, client to daemon, no reply: result = payload bytes of stream
 * frames the client took or dropped since it last said. A call's request
 * header carries the same count in its result word. */
#define KRV_FRAME_CREDIT      8
/* Version 3, with KRV_SESSION_CHAINS: a call like KRV_FRAME_CALL to an
 * operation whose first two arguments are a connection and a data-set
 * handle (u32 each, at payload offsets 0 and 4). The daemon puts in the
 * handle the session's last open (for backup or restore) gave on that
 * connection; when that open failed, or was on another connection, or none
 * was made, the call does not reach the agent and is answered
 * KRV_ERR_SKIPPED with an empty payload, as are calls that do not take a
 * data-set handle there. A chained write after a chained write to the same
 * open that did not answer 0 is not made either (a caller stops writing a
 * data set at its first failed write), so writes can go ahead of their
 * results. */
#define KRV_FRAME_CALL_CHAINED 9
/* Version 3, with KRV_SESSION_CHAINS. KRV_FRAME_CALL_AHEAD: a call like
 * KRV_FRAME_CALL sent ahead of the results of the calls before it. Client to
 * daemon, no reply, KRV_FRAME_STOP_CODE: result = a code (0: none); once a
 * call answers that code, no call sent ahead (KRV_FRAME_CALL_AHEAD or
 * KRV_FRAME_CALL_CHAINED) is made until the next KRV_FRAME_STOP_CODE: each
 * is answered KRV_ERR_SKIPPED. A caller whose run ends at that code can so
 * send the next data sets' calls before the results of the last ones. */
#define KRV_FRAME_CALL_AHEAD  10
#define KRV_FRAME_STOP_CODE   11

/* A text on the wire: u32 byte count (terminator excluded), the bytes, none
 * of them NUL (a text holding a NUL is answered KRV_ERR_BAD_REQUEST: cut at
 * it, it would name something else). */

/* Session flags of a bind reply. */
#define KRV_SESSION_SECURE  0x1u  /* TLS or the local socket: credentials allowed */
#define KRV_SESSION_STREAMS 0x2u  /* version 2 with streamed reads agreed */
#define KRV_SESSION_CHAINS  0x4u  /* version 3 with chained calls agreed */

/* The first byte a TCP client sends: it asks for TLS or for a plain
 * session; the daemon answers with the byte it accepts or KRV_TCP_REFUSED. */
#define KRV_TCP_WANT_TLS   'T'
#define KRV_TCP_WANT_PLAIN 'P'
#define KRV_TCP_REFUSED    'N'

/* Codes of the transport itself (agent codes pass unchanged):
 *   KRV_ERR_EMPTY_SLOT      the operation is not offered (empty slot, unknown
 *                           slot, or an operation the daemon does not carry)
 *   KRV_ERR_LINK_LOST       the session broke during or before the call
 *                           (reset, end of stream, failed read or write);
 *                           every later call of that session answers it
 *   KRV_ERR_REFUSED         the daemon or the peer refused the session or the
 *                           call: connection refused, TLS failed or not
 *                           trusted, encryption required, a credential on a
 *                           plain session, no more sessions
 *   KRV_ERR_TIMED_OUT       connecting or the TLS handshake took too long
 *   KRV_ERR_UNREACHABLE     no route, unknown host, no daemon socket
 *   KRV_ERR_MODULE_GONE     the module is not registered (any more) or is
 *                           being unloaded
 *   KRV_ERR_BAD_REQUEST     a frame whose lengths do not match its bytes, or
 *                           an argument larger than a frame carries
 *   KRV_ERR_SKIPPED         a chained call not made: the open it follows
 *                           failed; or a call sent ahead after the stop
 *                           code (nothing reached the agent)
 * The first six are the ones clients treat as a failover and retry. */
#define KRV_ERR_EMPTY_SLOT   0xFFFEFFFBu
#define KRV_ERR_LINK_LOST    0xFFFEFFFCu
#define KRV_ERR_REFUSED      0xFFFEFFCCu
#define KRV_ERR_TIMED_OUT    0xFFFEFFCDu
#define KRV_ERR_UNREACHABLE  0xFFFEFFCEu
#define KRV_ERR_MODULE_GONE  0xFFFEFFB1u
#define KRV_ERR_BAD_REQUEST  0xFFFEFFEEu
#define KRV_ERR_SKIPPED      0xFFFEFF9Du
/* The agent's answer for a connection handle it does not know; the daemon
 * gives it for a handle another session created. */
#define KRV_ERR_UNKNOWN_CONNECTION 0xFFFDFFE7u

/* Display names of modules: at most 79 bytes and a terminator. */
#define KRV_DISPLAY_NAME_SIZE 80u

/* Fixed records that travel whole. */
#define KRV_SCAN_CONTROL_SIZE     64u
#define KRV_SCAN_INFORMATION_SIZE 158u

#endif /* INCLUDE_KRV_WIRE_H_ */
