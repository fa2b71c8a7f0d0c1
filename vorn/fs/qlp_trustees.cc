// qlp_trustees.cc: the binary trustee requests of the QLP client (add,
// delete, scan), each one QLPTrusteeRecord wrapped in a QLPRpcMessage.
//
// Names and paths must fit their record fields with their terminator; one
// that does not is refused instead of being cut, since a cut path would name
// another entry on the server.

#include "qlp_client.h"

#include <cstring>

#include "debug_log.h"
#include "sized_alloc.h"

namespace {

// Turns trustee calls into fixed-size binary records and sends them to the QLP server. Add, delete
// and scan each start from a zeroed record, copy in their strings and pass it to
// QLPServerRPCTransaction, which frames it and hands the block to IPCServRequest. A null or
// oversized argument ends the call with -1 before anything is sent; otherwise the result of the
// transaction is returned. Only scan asks for the reply payload, which its caller then owns.
constexpr int32_t kTrusteeMessageLength = sizeof(QLPTrusteeRecord);  // 5,196

// Copies text into a field of capacity bytes; false when it does not fit.
bool copy_field(char *field, size_t capacity, const char *text) {
  // A null text counts as success and leaves the field untouched, so callers that require a value
  // test for null themselves.
  if (text == nullptr) return true;
  size_t length = std::strlen(text);
  // The terminator needs a byte of its own: a 4,100-byte field takes 4,099 characters and refuses
  // 4,100.
  if (length >= capacity) return false;
  std::memcpy(field, text, length + 1);
  return true;
}

const char *printable(const char *text) { return text != nullptr ? text : "(null)"; }

}  // namespace

// Frames the message as head, message and a closing zero word, sends it, and passes the reply on
// only when the result is 0. The caller then frees the payload with MemFree. Its own refusals
// return -1; otherwise the result is that of IPCServRequest.
extern "C" int32_t QLPServerRPCTransaction(int32_t verb, int32_t messageLength,
                                           const void *message, int32_t *replyLength,
                                           char **replyPayload) {
  // Cleared before the first early return, so a failed call never leaves old values in the
  // outputs.
  if (replyLength != nullptr) *replyLength = 0;
  if (replyPayload != nullptr) *replyPayload = nullptr;
  // A negative length must stop here, as the cast to size_t below would turn it into a huge one.
  if (messageLength < 0 || (messageLength > 0 && message == nullptr)) return -1;

  // Widened before the addition, so a length near the int32_t maximum cannot overflow. A trustee
  // record gives 5,196 + 16 = 5,212 bytes.
  const size_t total = static_cast<size_t>(messageLength) + QLP_RPC_OVERHEAD;
  char *request = static_cast<char *>(MemCalloc(1, total));
  if (request == nullptr) {
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "Unable to allocate memory!\n");
    return -1;
  }
  QLPRpcMessageHead head{static_cast<uint32_t>(verb), QLP_RPC_VERSION,
                         static_cast<uint32_t>(messageLength)};
  std::memcpy(request, &head, sizeof(head));
  if (messageLength > 0) std::memcpy(request + sizeof(head), message, messageLength);
  // The last 4 bytes stay zero (the cleared block).

  VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 0,
                   "sending ... %d size data , version %d, msglen %d, msgverb %d\n",
                   static_cast<int>(total), static_cast<int>(QLP_RPC_VERSION), messageLength,
                   verb);
  uint64_t received = 0;
  char *reply = nullptr;
  int32_t result = IPCServRequest(QLP_TYPE_RPC, total, request, &received, &reply);
  VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 0, "Successfully came out from IPCServRequest\n");
  MemFree(request);

  // A nonzero status can still come with a payload, so the reply is freed unless the call
  // succeeded and both outputs were supplied.
  if (result == 0 && reply != nullptr && replyLength != nullptr && replyPayload != nullptr) {
    // The transport caps a reply far below 2 GiB, so the length fits.
    *replyLength = static_cast<int32_t>(received);
    *replyPayload = reply;
  } else {
    MemFree(reply);
  }
  return result;
}

// Sends path, trustee name and rights; volumeName appears only in the debug line, so the path
// alone has to identify the entry.
extern "C" int32_t addQlpTrustee(uint64_t rights, const char *volumeName, const char *path,
                                 const char *trusteeName) {
  VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 0, "dn=\"%s\" vn=\"%s\" path=\"%s\" rights=0x%0lx",
                   printable(trusteeName), printable(volumeName), printable(path),
                   static_cast<unsigned long>(rights));
  QLPTrusteeRecord record{};
  // The record field has 32 bits, so bits above 31 of the argument are not sent.
  record.rights = static_cast<uint32_t>(rights);
  int32_t result = -1;
  // The null tests come first because copy_field accepts null; without them a request with an
  // empty path or name would go out.
  if (path != nullptr && trusteeName != nullptr &&
      copy_field(record.path, sizeof(record.path), path) &&
      copy_field(record.trusteeName, sizeof(record.trusteeName), trusteeName)) {
    result = QLPServerRPCTransaction(QLP_VERB_ADD_TRUSTEE, kTrusteeMessageLength, &record,
                                     nullptr, nullptr);
  }
  if (result != 0)
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, " QLPServerRPCTransaction rc=%d", result);
  VORN_DEBUG_EXIT(result);
  return result;
}

extern "C" int32_t scanQlpTrustees(uint64_t scanSequence, const char *volumeName,
                                   const char *path, int32_t *replyLength, char **replyPayload) {
  VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "vn=\"%s\" path=\"%s\"\n", printable(volumeName),
                   printable(path));
  // Cleared here as well, because a refused path never reaches QLPServerRPCTransaction, which
  // would otherwise do it.
  if (replyLength != nullptr) *replyLength = 0;
  if (replyPayload != nullptr) *replyPayload = nullptr;
  QLPTrusteeRecord record{};
  record.scanSequence = static_cast<uint32_t>(scanSequence);
  int32_t result = -1;
  // Both outputs are required: a scan without a place for its reply is refused, not sent.
  if (path != nullptr && replyLength != nullptr && replyPayload != nullptr &&
      copy_field(record.path, sizeof(record.path), path)) {
    result = QLPServerRPCTransaction(QLP_VERB_SCAN_TRUSTEES, kTrusteeMessageLength, &record,
                                     replyLength, replyPayload);
  }
  if (result != 0)
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "QLPServerRPCTransaction rc=%d\n", result);
  VORN_DEBUG_EXIT(result);
  return result;
}

// Identifies the entry by path and trustee name; the rights field stays zero from the record's
// initialisation.
extern "C" int32_t deleteQlpTrustee(const char *path, const char *trusteeName) {
  VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 0, "%s: dn=\"%s\" path=\"%s\"", "deleteQlpTrustee",
                   printable(trusteeName), printable(path));
  QLPTrusteeRecord record{};
  int32_t result = -1;
  if (path != nullptr && trusteeName != nullptr &&
      copy_field(record.path, sizeof(record.path), path) &&
      copy_field(record.trusteeName, sizeof(record.trusteeName), trusteeName)) {
    result = QLPServerRPCTransaction(QLP_VERB_DELETE_TRUSTEE, kTrusteeMessageLength, &record,
                                     nullptr, nullptr);
  }
  if (result != 0)
    VORN_DEBUG_PRINT(DBG_TRUSTEES_QLP, 1, "QLPServerRPCTransaction failed rc=%d", result);
  VORN_DEBUG_EXIT(result);
  return result;
}

// Writes eight columns and a terminator, so buffer must hold at least 9 bytes. The order of
// kRights fixes the column of each letter, and bits outside the table are ignored. For example,
// 0x1fb gives "SRWECMAF", while 0x21 gives R in column 1, A in column 6 and blanks elsewhere.
extern "C" char *FormatTrusteeRights(char *buffer, uint32_t rights) {
  if (buffer == nullptr) return nullptr;
  static constexpr struct {
    char letter;
    uint32_t bit;
  } kRights[] = {{'S', 0x100}, {'R', 0x1},  {'W', 0x2},  {'E', 0x10},
                 {'C', 0x8},   {'M', 0x80}, {'A', 0x20}, {'F', 0x40}};
  size_t i = 0;
  for (const auto &right : kRights) buffer[i++] = (rights & right.bit) ? right.letter : ' ';
  buffer[i] = '\0';
  return buffer;
}
