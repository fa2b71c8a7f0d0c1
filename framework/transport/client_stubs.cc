// client_stubs.cc: one line per agent operation. Each passes its slot and
// its arguments; the operation table says what each argument is.

#include "client_call.h"
#include "krv_wire_client.h"

using krv::Call;

extern "C" {

// Slot 0 takes the connection by address because the login creates it. The words must stay in the
// order of the operation's row, which the dispatcher walks to decode them. It also logs the last
// text before the credential as the user of a refused login, so target, user and auth cannot
// change places.
uint32_t QZKRTSConnectToTargetService(uint32_t* c, const char* target, const char* user,
                                      const void* auth) {
  return Call(0, c, target, user, auth);
}
// Passes the address of the handle, not its value, because the agent clears the word on release.
// Dispatcher::ReleaseAll builds the word for slot 1 the same way for connections a session leaves
// open.
uint32_t QZKRTSReleaseTargetService(uint32_t* c) { return Call(1, c); }
uint32_t QZKRTSScanDataSetBegin(uint32_t c, const void* res, const ScanControl* sc,
                                const void* sel, uint32_t* seq, ScanInformation** info,
                                void** names) {
  return Call(2, c, res, sc, sel, seq, info, names);
}
// The scan's state travels in seq, info and names, so the caller hands back the same three
// variables it gave slot 2, and later gives them to slot 4 to end the scan.
uint32_t QZKRTSScanNextDataSet(uint32_t c, uint32_t* seq, ScanInformation** info, void** names) {
  return Call(3, c, seq, info, names);
}
uint32_t QZKRTSScanDataSetEnd(uint32_t c, uint32_t* seq, ScanInformation** info, void** names) {
  return Call(4, c, seq, info, names);
}
uint32_t QZKRTSSetRestoreOptions(uint32_t c, uint32_t crc, uint32_t noCheck, const void* sel) {
  return Call(5, c, crc, noCheck, sel);
}
// A successful open for backup can start a stream of reads made ahead; its frames are kept under
// the connection and the handle returned in h.
uint32_t QZKRTSOpenDataSetForBackup(uint32_t c, uint32_t seq, uint32_t mode, uint32_t* h) {
  return Call(6, c, seq, mode, h);
}
uint32_t QZKRTSOpenDataSetForRestore(uint32_t c, uint32_t parent, const void* names,
                                     uint32_t mode, uint32_t* h) {
  return Call(7, c, parent, names, mode, h);
}
uint32_t QZKRTSRenameDataSet(uint32_t c, uint32_t seq, uint32_t ns, const char* name) {
  return Call(8, c, seq, ns, name);
}
uint32_t QZKRTSSetArchiveStatus(uint32_t c, uint32_t h, uint32_t set, uint32_t when) {
  return Call(9, c, h, set, when);
}
// May be answered without a round trip: ServeStreamedRead takes the words of slot 10 and serves
// them from kept frames. When the call does go out, want has to precede buf, since the dispatcher
// sizes the buffer from a word it has already decoded.
uint32_t QZKRTSReadDataSet(uint32_t c, uint32_t h, uint32_t want, uint32_t* got, void* buf) {
  return Call(10, c, h, want, got, buf);
}
// n precedes buf because the dispatcher compares the length of the data that arrived with that
// earlier word and answers KRV_ERR_BAD_REQUEST when they differ.
uint32_t QZKRTSWriteDataSet(uint32_t c, uint32_t h, uint32_t n, const void* buf) {
  return Call(11, c, h, n, buf);
}
uint32_t QZKRTSScanTargetServiceName(uint32_t c, uint32_t* seq, const char* pattern, char* out) {
  return Call(12, c, seq, pattern, out);
}
uint32_t QZKRTSScanTargetServiceResource(uint32_t c, uint32_t* seq, char* out) {
  return Call(13, c, seq, out);
}
uint32_t QZKRTSGetTargetScanTypeString(uint32_t c, uint8_t bit, char* text, uint32_t* req,
                                       uint32_t* excl) {
  return Call(14, c, bit, text, req, excl);
}
uint32_t QZKRTSGetTargetSelectionTypeStr(uint32_t c, uint8_t type, char* excl, char* incl) {
  return Call(15, c, type, excl, incl);
}
uint32_t QZKRTSConvertVORNError(uint32_t c, uint32_t code, char* text) {
  return Call(16, c, code, text);
}
uint32_t QZKRTSIsDataSetExcluded(uint32_t c, uint32_t parent, const void* names) {
  return Call(17, c, parent, names);
}
uint32_t QZKRTSDeleteDataSet(uint32_t c, uint32_t h) { return Call(18, c, h); }
uint32_t QZKRTSReturnToParent(uint32_t c, uint32_t* seq) { return Call(19, c, seq); }
uint32_t QZKRTSScanSupportedNameSpaces(uint32_t c, uint32_t* seq, const char* res, uint32_t* ns,
                                       char* name) {
  return Call(20, c, seq, res, ns, name);
}
uint32_t QZKRTSBuildResourceList(uint32_t c) { return Call(21, c); }
uint32_t QZKRTSCatDataSetName(uint32_t c, uint32_t ns, const char* parent, const char* child,
                              uint16_t isParent, void** result) {
  return Call(22, c, ns, parent, child, isParent, result);
}
uint32_t QZKRTSParseDataSetName(uint32_t c, uint32_t ns, char* name, uint16_t* count,
                                void** names, void** seps) {
  return Call(23, c, ns, name, count, names, seps);
}
uint32_t QZKRTSSeparateDataSetName(uint32_t c, uint32_t ns, const char* name, void** parent,
                                   void** child) {
  return Call(24, c, ns, name, parent, child);
}
// With eleven arguments this is the widest call here, so kMaxOperationArgs can never drop below
// 11: the dispatcher keeps one store and one word per argument in arrays of that size.
uint32_t QZKRTSGetTargetResourceInfo(uint32_t c, const char* res, uint16_t* bs, uint32_t* total,
                                     uint32_t* free, uint16_t* r16, uint32_t* r1, uint32_t* r2,
                                     uint32_t* r3, uint32_t* r4, uint32_t* r5) {
  return Call(25, c, res, bs, total, free, r16, r1, r2, r3, r4, r5);
}
uint32_t QZKRTSGetNameSpaceTypeInfo(uint32_t c, uint32_t ns, uint16_t* reverse, QZKRString** vol,
                                    QZKRString** path) {
  return Call(26, c, ns, reverse, vol, path);
}
uint32_t QZKRTSCloseDataSet(uint32_t c, uint32_t h) { return Call(27, c, h); }
// Does not wait for the close's result; the caller collects it later with KRVTakeCloseResult or
// KRVTakeSentResult.
uint32_t KRVSendCloseDataSet(uint32_t c, uint32_t h) {
  krv::ArgWord w[krv::kMaxOperationArgs] = {c, h};
  return krv::SendWithoutWaiting(27, w);
}
uint32_t KRVTakeCloseResult(uint32_t c) { return krv::TakeOwedResult(c, 27); }
// The reply is applied only when the caller takes the result, so h must stay valid until then and
// holds no usable handle before. A write or close wanted earlier goes through the chained calls
// below.
uint32_t KRVSendOpenDataSetForRestore(uint32_t c, uint32_t parent, const void* names,
                                      uint32_t mode, uint32_t* h) {
  krv::ArgWord w[krv::kMaxOperationArgs] = {c, parent, krv::ToWord(names), mode, krv::ToWord(h)};
  return krv::SendWithoutWaiting(7, w);
}
uint32_t KRVSendWriteDataSet(uint32_t c, uint32_t h, uint32_t bytes, const void* buffer) {
  krv::ArgWord w[krv::kMaxOperationArgs] = {c, h, bytes, krv::ToWord(buffer)};
  return krv::SendWithoutWaiting(11, w);
}
// The handle word is 0 because the caller need not know it yet: the final true marks the call as
// chained, and it then takes the handle of the connection's last open. An open for restore, a
// chained write and a chained close can so be sent back to back.
uint32_t KRVSendChainedWrite(uint32_t c, uint32_t bytes, const void* buffer) {
  krv::ArgWord w[krv::kMaxOperationArgs] = {c, 0, bytes, krv::ToWord(buffer)};
  return krv::SendWithoutWaiting(11, w, true);
}
// Chained like the write above, with 0 standing in for the handle; its result is still owed and
// has to be taken like that of any call sent without waiting.
uint32_t KRVSendChainedClose(uint32_t c) {
  krv::ArgWord w[krv::kMaxOperationArgs] = {c, 0};
  return krv::SendWithoutWaiting(27, w, true);
}
// Accepts a result of whichever slot, unlike KRVTakeCloseResult, which names slot 27. Replies come
// in the order of the calls, so the caller has to remember what it sent and in which order.
uint32_t KRVTakeSentResult(uint32_t c) { return krv::TakeOwedResult(c, krv::kAnySlot); }
uint32_t KRVSetStopCode(uint32_t c, uint32_t code) { return krv::SetStopCode(c, code); }
uint32_t QZKRTSGetOpenModeOptionString(uint32_t c, uint8_t bit, char* text) {
  return Call(28, c, bit, text);
}
uint32_t QZKRTSGetTargetServiceType(uint32_t c, const char* target, char* type, char* version) {
  return Call(29, c, target, type, version);
}
// Slot numbers skip from here on. Each is the index into the module's operations table, so they
// must not be renumbered to close the gaps.
uint32_t QZKRTSGetUnsupportedOptions(uint32_t c, uint32_t* first, uint32_t* second) {
  return Call(31, c, first, second);
}
uint32_t QZKRTSFixDataSetName(uint32_t c, const char* name, uint32_t ns, uint16_t parent,
                              uint16_t wild, QZKRString** fixed) {
  return Call(34, c, name, ns, parent, wild, fixed);
}
uint32_t QZKRTSBeginRestoreSession(uint32_t c) { return Call(35, c); }
// The words of slot 2 with cursor put in between sel and seq; the outputs keep their order after
// it.
uint32_t QZKRTSScanDataSetContinue(uint32_t c, const void* res, const ScanControl* sc,
                                   const void* sel, const void* cursor, uint32_t* seq,
                                   ScanInformation** info, void** names) {
  return Call(38, c, res, sc, sel, cursor, seq, info, names);
}
// The action decides what arg points at: the dispatcher decodes it as a text when ActionTakesText
// says so and as an eight-byte word otherwise. It looks at the action first, so action must stay
// ahead of arg.
uint32_t QZKRTSConfigureTargetService(uint32_t c, uint32_t action, const void* arg) {
  return Call(51, c, action, arg);
}
uint32_t QZKRTSConnectToTargetServiceEx(uint32_t* c, const char* target, const char* user,
                                        const void* auth, int32_t type) {
  return Call(52, c, target, user, auth, type);
}
uint32_t QZKRTSPreScanSize(uint32_t c, const void* res, const void* sel, uint64_t* total) {
  return Call(53, c, res, sel, total);
}
uint32_t QZKRTSGetTargetServiceAPIVersion(uint32_t c, uint32_t* major, uint32_t* minor) {
  return Call(54, c, major, minor);
}
// Differs from the function above only in the case of its name. Both are exported and share slot
// 54, so a change to one belongs in the other.
uint32_t QZKRTSGetTargetServiceApiVersion(uint32_t c, uint32_t* major, uint32_t* minor) {
  return Call(54, c, major, minor);
}
uint32_t QZKRTSGetSupportedNameTypes(uint32_t c, uint32_t* types) { return Call(55, c, types); }
// len comes before buf because the dispatcher finds the room of a sized buffer in an argument it
// has already decoded.
uint32_t QZKRTSGetTargetResourceInfoEx(uint32_t c, const char* res, uint32_t* len, void* buf) {
  return Call(56, c, res, len, buf);
}

}  // extern "C"
